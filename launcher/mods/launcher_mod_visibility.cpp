// Which mod features and packages the launcher lists: hidden features stay out of the lists while the provider
// conceals them; with concealment off a hidden feature shows only while it is switched on.
#include "launcher/mods/launcher_mod_visibility.h"

#include <cstring>

bool launcher_mod_feature_concealed(const KorviLauncherCModProvider* provider, const KorviLauncherCModFeature* feature) {
    return feature && feature->hidden && provider && provider->hide_hidden_features;
}

bool launcher_mod_feature_listed(const KorviLauncherCModProvider* provider, const KorviLauncherCModFeature* feature) {
    if (!feature) return false;
    if (!feature->hidden) return true;
    const bool concealing = provider && provider->hide_hidden_features;
    return !concealing && feature->enabled;
}

bool launcher_mod_package_listed(const KorviLauncherCModProvider* provider, const char* id) {
    if (!provider || !provider->feature_count || !provider->feature_get || !id || !provider->hide_hidden_features)
        return true;
    const int count = int(provider->feature_count(provider->user));
    bool hidden_seen = false;
    for (int i = 0; i < count; i++) {
        KorviLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (!provider->feature_get(provider->user, i, &f) || std::strcmp(f.package_id, id) != 0) continue;
        if (!f.hidden) return true;
        hidden_seen = true;
    }
    return !hidden_seen;
}

int launcher_mod_listed_feature_count(const KorviLauncherCModProvider* provider) {
    if (!provider || !provider->feature_count || !provider->feature_get) return 0;
    const int count = int(provider->feature_count(provider->user));
    int listed = 0;
    for (int i = 0; i < count; i++) {
        KorviLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (provider->feature_get(provider->user, i, &f) && launcher_mod_feature_listed(provider, &f)) listed++;
    }
    return listed;
}

// The room's mod plan, the player's mod offer and the installed check of the launcher's netplay back-end.
#include "launch/launch_netplay_mods.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launch/launch_adapters.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_scope.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"
#include "net/qarn_text.h"

std::string g_lnch_mod_plan_error;

namespace {

const KorviLauncherCModProvider* g_provider_override = nullptr;

constexpr size_t kFeatsBytes = sizeof(PsxLobbyModPkg::feats);  // 384

bool fail(const char* text) {
    g_lnch_mod_plan_error = text;
    return false;
}

bool lists_packages(const KorviLauncherCModProvider* p) { return p && p->package_count && p->package_get; }
bool lists_features(const KorviLauncherCModProvider* p) { return p && p->feature_count && p->feature_get; }

// "feature" followed by its options, cut to the entry's width.
void feature_entry(const KorviLauncherCModProvider* p, const KorviLauncherCModFeature& f, char (&out)[kFeatsBytes]) {
    std::snprintf(out, sizeof out, "%s", f.id);
    ae_append_feature_options(out, sizeof out, p, f);
}

int entry_index(const PsxLobbyMatchCaps* caps, const char* id) {
    for (int i = 0; i < caps->mod_count; ++i)
        if (!std::strcmp(caps->mods[i].id, id)) return i;
    return -1;
}

// The profile names a settings package and no loading feature: the plan is that package with its settings feature.
bool settings_package_plan(const DOZUreNetplayProfile& profile, PsxLobbyMatchCaps* caps) {
    const KorviLauncherCModProvider* p = ae_np_mod_provider();
    KorviLauncherCModPackage package{};
    if (!lists_features(p) || !ae_mod_package_get_by_id(profile.settings_package_id, &package))
        return fail("Title netplay settings package is unavailable");
    const char* feature_id = profile.settings_feature_id ? profile.settings_feature_id : "";
    KorviLauncherCModFeature feature{};
    bool found = false;
    for (uint32_t i = 0, n = p->feature_count(p->user); i < n && !found; ++i) {
        feature = KorviLauncherCModFeature{};
        found = p->feature_get(p->user, int(i), &feature) && !std::strcmp(feature.package_id, package.id) &&
                !std::strcmp(feature.id, feature_id);
    }
    if (!found) return fail("Title netplay settings feature is unavailable");
    PsxLobbyModPkg& entry = caps->mods[0];
    ae_fill_lobby_mod_pkg_from_package(&entry, package);
    feature_entry(p, feature, entry.feats);
    caps->mod_count = 1;
    std::string fingerprint, error;
    if (!VexlanV4::mod_runtime_netplay_settings_fingerprint(caps, fingerprint, &error)) {
        g_lnch_mod_plan_error = error.empty() ? "Title netplay settings fingerprint failed" : error;
        return false;
    }
    qarn_put(caps->mod_plan_fp, fingerprint.c_str());
    return true;
}

// Every enabled feature peers share, grouped by package in provider order; without feature operations every package
// with an enabled feature.
bool collect_plan(PsxLobbyMatchCaps* caps, bool loading_only) {
    const KorviLauncherCModProvider* p = ae_np_mod_provider();
    if (!lists_packages(p)) return true;
    if (lists_features(p)) {
        for (uint32_t i = 0, n = p->feature_count(p->user); i < n; ++i) {
            KorviLauncherCModFeature f{};
            if (!p->feature_get(p->user, int(i), &f) || !f.enabled) continue;
            if (VexlanV4::mod_runtime_feature_host_only(f.package_id, f.id)) continue;
            if (loading_only && !psx_mod_netplay_loading_feature(f.package_id, f.id)) continue;
            int at = entry_index(caps, f.package_id);
            if (at < 0) {
                if (caps->mod_count == PSX_LOBBY_MAX_MODS) return fail("too many enabled mods for lobby caps");
                at = caps->mod_count++;
                KorviLauncherCModPackage package{};
                if (ae_mod_package_get_by_id(f.package_id, &package)) {
                    ae_fill_lobby_mod_pkg_from_package(&caps->mods[at], package);
                } else {
                    qarn_put(caps->mods[at].id, f.package_id);
                    qarn_put(caps->mods[at].ver, f.version);
                }
            }
            char (&feats)[kFeatsBytes] = caps->mods[at].feats;
            const size_t used = std::strlen(feats);
            if (used > kFeatsBytes - 2) continue;
            char token[kFeatsBytes];
            feature_entry(p, f, token);
            std::snprintf(feats + used, kFeatsBytes - used, "%s%.*s", used ? "," : "", int(kFeatsBytes - 1 - used), token);
        }
        return true;
    }
    if (loading_only) return true;
    for (uint32_t i = 0, n = p->package_count(p->user); i < n && caps->mod_count < PSX_LOBBY_MAX_MODS; ++i) {
        KorviLauncherCModPackage package{};
        if (p->package_get(p->user, int(i), &package) && package.has_enabled_feature)
            ae_fill_lobby_mod_pkg_from_package(&caps->mods[caps->mod_count++], package);
    }
    return true;
}

}  // namespace

void ae_np_set_mod_provider(const KorviLauncherCModProvider* provider) { g_provider_override = provider; }

const KorviLauncherCModProvider* ae_np_mod_provider() {
    if (g_provider_override) return g_provider_override;
    return VexlanV4::mod_runtime_initialized() ? VexlanV4::mod_runtime_launcher_provider() : nullptr;
}

void ae_append_feature_options(char* text, size_t capacity, const KorviLauncherCModProvider* p,
                               const KorviLauncherCModFeature& feature) {
    if (!text || !capacity || !p || !p->feature_option_get) return;
    const size_t start = std::strlen(text);
    size_t used = start;
    bool first = true;
    for (int i = 0; i < feature.option_count; ++i) {
        KorviLauncherCModOption option{};
        if (!p->feature_option_get(p->user, feature.package_id, feature.id, i, &option) || !option.id[0]) continue;
        option.id[sizeof option.id - 1] = option.value[sizeof option.value - 1] = 0;
        const int n = std::snprintf(text + used, capacity - used, "%c%s~%s", first ? '=' : '+', option.id, option.value);
        if (n < 0 || size_t(n) >= capacity - used) {
            text[start] = 0;
            return;
        }
        used += size_t(n);
        first = false;
    }
}

int ae_mod_package_get_by_id(const char* id, KorviLauncherCModPackage* out) {
    const KorviLauncherCModProvider* p = ae_np_mod_provider();
    if (!id || !id[0] || !out || !lists_packages(p)) return 0;
    for (uint32_t i = 0, n = p->package_count(p->user); i < n; ++i) {
        KorviLauncherCModPackage package{};
        if (!p->package_get(p->user, int(i), &package)) continue;
        package.id[sizeof package.id - 1] = 0;
        if (std::strcmp(package.id, id)) continue;
        *out = package;
        return 1;
    }
    return 0;
}

void ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* entry, const KorviLauncherCModPackage& package) {
    *entry = PsxLobbyModPkg{};
    std::snprintf(entry->id, sizeof entry->id, "%.*s", int(sizeof package.id), package.id);
    std::snprintf(entry->ver, sizeof entry->ver, "%.*s", int(sizeof package.version), package.version);
    std::snprintf(entry->name, sizeof entry->name, "%.*s", int(std::min(sizeof entry->name - 1, sizeof package.name)), package.name);
    entry->builtin = package.removable ? 0 : 1;
}

bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps) {
    g_lnch_mod_plan_error.clear();
    if (!caps) return fail("no match settings to carry the mod plan");
    caps->mod_plan_fp[0] = 0;
    caps->mod_count = 0;
    std::memset(caps->mods, 0, sizeof caps->mods);
    const DOZUreNetplayProfile* profile = psx_mod_netplay_profile();
    const bool loading_only = profile && profile->loading_feature_id;
    if (profile && !loading_only) {
        if (!profile->settings_package_id) return true;
        return settings_package_plan(*profile, caps);
    }
    if (!profile) {
        std::string error;
        if (!VexlanV4::mod_runtime_prepare_resources(g_launcher_disc_path, &error))
            return fail(error.empty() ? "the mods' resources could not be prepared" : error.c_str());
    }
    if (!collect_plan(caps, loading_only)) return false;
    if (caps->mod_count == 0) return true;
    const std::string fingerprint = VexlanV4::mod_runtime_plan_fingerprint_portable(g_launcher_disc_path, nullptr);
    if (fingerprint.empty()) return fail("enabled mods did not produce a portable netplay fingerprint");
    qarn_put(caps->mod_plan_fp, fingerprint.c_str());
    return true;
}

void ae_np_refresh_mod_offer() {
    if (!g_netplay_content_negotiation) return;
    const KorviLauncherCModProvider* p = ae_np_mod_provider();
    if (!lists_packages(p)) {
        psx_lobby_set_mod_offer(nullptr);
        return;
    }
    PsxLobbyModOffer offer{};
    offer.enabled = 1;
    for (uint32_t i = 0, n = p->package_count(p->user); i < n && offer.count < PSX_LOBBY_MAX_MODS; ++i) {
        KorviLauncherCModPackage package{};
        if (!p->package_get(p->user, int(i), &package) || !package.id[0]) continue;
        package.id[sizeof package.id - 1] = 0;
        if (!p->version_count || !p->version_get) {
            ae_fill_lobby_mod_pkg_from_package(&offer.pkgs[offer.count++], package);
            continue;
        }
        for (uint32_t v = 0, m = p->version_count(p->user, package.id); v < m && offer.count < PSX_LOBBY_MAX_MODS; ++v) {
            KorviLauncherCModVersion version{};
            if (!p->version_get(p->user, package.id, int(v), &version) || !version.version[0]) continue;
            PsxLobbyModPkg& entry = offer.pkgs[offer.count++];
            ae_fill_lobby_mod_pkg_from_package(&entry, package);
            std::snprintf(entry.ver, sizeof entry.ver, "%.*s", int(sizeof version.version), version.version);
            entry.builtin = version.removable ? 0 : 1;
        }
    }
    psx_lobby_set_mod_offer(&offer);
}

int ae_mod_pkg_installed(const PsxLobbyModPkg* entry, char* reason, size_t capacity) {
    auto say = [&](const char* text) {
        if (reason && capacity) std::snprintf(reason, capacity, "%s", text);
        return 0;
    };
    if (reason && capacity) reason[0] = 0;
    if (!entry || !entry->id[0]) return 0;
    KorviLauncherCModPackage package{};
    if (!ae_mod_package_get_by_id(entry->id, &package)) return say("not installed");
    package.version[sizeof package.version - 1] = package.issue[sizeof package.issue - 1] = 0;
    if (entry->ver[0] && std::strcmp(entry->ver, package.version)) {
        const KorviLauncherCModProvider* p = ae_np_mod_provider();
        bool found = false;
        const uint32_t versions = p->version_count && p->version_get ? p->version_count(p->user, package.id) : 0;
        for (uint32_t v = 0; v < versions && !found; ++v) {
            KorviLauncherCModVersion version{};
            if (!p->version_get(p->user, package.id, int(v), &version)) continue;
            version.version[sizeof version.version - 1] = 0;
            found = !std::strcmp(version.version, entry->ver);
        }
        if (!found) return say("version mismatch");
    }
    if (package.has_issue) return say(package.issue[0] ? package.issue : "does not match your game image");
    return 1;
}

namespace {

// The room's caps outside LAN lobbies, or a LAN lobby's own; null when they are not valid.
const PsxLobbyMatchCaps* room_caps() {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps && caps->valid ? caps : nullptr;
}

}  // namespace

int ae_np_lobby_mods_count() {
    const PsxLobbyMatchCaps* caps = room_caps();
    return caps && caps->mod_count > 0 ? std::min<int>(caps->mod_count, PSX_LOBBY_MAX_MODS) : 0;
}

int ae_np_lobby_mods_get(int index, KorviLauncherCNetplayLobbyMod* out) {
    const PsxLobbyMatchCaps* caps = room_caps();
    if (!out || !caps || index < 0 || index >= ae_np_lobby_mods_count()) return 0;
    const PsxLobbyModPkg& e = caps->mods[index];
    *out = KorviLauncherCNetplayLobbyMod{};
    qarn_put(out->package_id, e.id);
    qarn_put(out->version, e.ver);
    qarn_put(out->name, e.name);
    out->installed = ae_mod_pkg_installed(&e, out->reason, sizeof out->reason);
    out->built_in = e.builtin ? 1 : 0;
    out->count = int32_t(e.size);
    // What the host runs of the package, one feature entry per line.
    qarn_put(out->host_runs, e.feats);
    for (char* c = out->host_runs; *c; ++c)
        if (*c == ',') *c = '\n';
    return 1;
}

int ae_np_lobby_mods_missing() {
    int missing = 0;
    for (int i = 0, n = ae_np_lobby_mods_count(); i < n; ++i)
        missing += ae_mod_pkg_installed(&room_caps()->mods[i], nullptr, 0) ? 0 : 1;
    return missing;
}

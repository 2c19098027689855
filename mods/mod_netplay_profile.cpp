// The title netplay profile and its session state; the session id and content identity peers compare.
#include "mods/mod_netplay_profile.h"

#include <cstring>
#include <string>

#include "base/sha256.h"

namespace {

struct ProfileState {
    const DOZUreNetplayProfile* profile = nullptr;
    int aspect = 0;
    int active = 0;
    int loading = 0;
    char options_identity[65] = "";
};

ProfileState g_profile;

bool set(const char* text) { return text && text[0]; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 64 hex digits lowered into `out`; false for any other text.
bool lowered_hex64(const char* text, char* out) {
    if (std::strlen(text) != 64) return false;
    for (int i = 0; i < 64; i++) {
        if (!hex_digit(text[i])) return false;
        out[i] = char(text[i] >= 'A' && text[i] <= 'F' ? text[i] - 'A' + 'a' : text[i]);
    }
    out[64] = 0;
    return true;
}

bool well_formed(const DOZUreNetplayProfile& p) {
    if (!set(p.id) || !set(p.version) || std::strlen(p.version) >= 64 || p.aspect_modes > 7) return false;
    if (p.renderer_plugin_id && !p.renderer_plugin_id[0]) return false;
    const bool settings_package = set(p.settings_package_id);
    if ((p.settings_package_id || p.settings_feature_id) && !(settings_package && set(p.settings_feature_id)))
        return false;
    if ((p.renderer_option_id || p.renderer_option_value) &&
        !(set(p.renderer_option_id) && set(p.renderer_option_value) && set(p.renderer_plugin_id) && settings_package))
        return false;
    if ((p.loading_package_id || p.loading_feature_id || p.loading_plugin_id) &&
        !(set(p.loading_package_id) && set(p.loading_feature_id) && set(p.loading_plugin_id) && !p.settings_package_id))
        return false;
    return true;
}

int profile_active() { return g_profile.profile && g_profile.active; }

void hash_text(PsxSha256Ctx& ctx, const char* text) {
    if (!text) text = "";
    psx_sha256_update(&ctx, text, std::strlen(text) + 1);
}

}  // namespace

extern "C" {

int psx_mod_register_netplay_profile(const DOZUreNetplayProfile* profile) {
    if (!profile || !well_formed(*profile)) return 0;
    if (g_profile.profile) return g_profile.profile == profile ? 1 : 0;
    g_profile.profile = profile;
    const uint32_t modes = profile->aspect_modes;
    g_profile.aspect = (modes == 0 || (modes & 1)) ? 0 : (modes & 2) ? 1 : 2;
    return 1;
}

void psx_mod_netplay_profile_reset(void) { g_profile = ProfileState{}; }

const DOZUreNetplayProfile* psx_mod_netplay_profile(void) { return g_profile.profile; }

const char* psx_mod_netplay_version(const char* fallback) {
    return g_profile.profile ? g_profile.profile->version : fallback;
}

int32_t psx_mod_netplay_rollback_supported(void) {
    return g_profile.profile ? g_profile.profile->rollback_supported != 0 : 1;
}

int32_t psx_mod_netplay_savestates_supported(void) {
    return profile_active() ? g_profile.profile->savestates_supported != 0 : 1;
}

void psx_mod_netplay_set_active(int active) { g_profile.active = active && g_profile.profile ? 1 : 0; }

int psx_mod_netplay_is_active(void) { return g_profile.active; }

int psx_mod_netplay_set_aspect(int mode) {
    if (!g_profile.profile || mode < 0 || mode > 2 || !((g_profile.profile->aspect_modes >> mode) & 1)) return 0;
    g_profile.aspect = mode;
    return 1;
}

int psx_mod_netplay_aspect(void) { return g_profile.aspect; }

void psx_mod_netplay_set_loading(int loading) { g_profile.loading = loading != 0; }

int psx_mod_netplay_loading(void) { return g_profile.loading; }

int psx_mod_netplay_loading_feature(const char* package_id, const char* feature_id) {
    const DOZUreNetplayProfile* p = g_profile.profile;
    if (!p || !p->loading_package_id || !package_id || !feature_id) return 0;
    return std::strcmp(package_id, p->loading_package_id) == 0 && std::strcmp(feature_id, p->loading_feature_id) == 0;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    if (!identity[0]) {
        g_profile.options_identity[0] = 0;
        return 1;
    }
    const DOZUreNetplayProfile* p = g_profile.profile;
    char lowered[65];
    if (!p || !(p->settings_package_id || p->loading_plugin_id) || !lowered_hex64(identity, lowered)) return 0;
    std::memcpy(g_profile.options_identity, lowered, sizeof lowered);
    return 1;
}

const char* psx_mod_netplay_options_identity(void) { return g_profile.options_identity; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
    const DOZUreNetplayProfile* p = g_profile.profile;
    if (!p) return base;
    uint32_t h = 0x811C9DC5u;
    for (const char* c = p->version; *c; c++) h = (h ^ uint8_t(*c)) * 0x01000193u;
    if (p->aspect_modes) h = (h ^ uint32_t(g_profile.aspect)) * 0x01000193u;
    if (p->loading_plugin_id) h = (h ^ uint32_t(g_profile.loading)) * 0x01000193u;
    return base ^ h;
}

int psx_mod_netplay_content_identity(const char* plan_fingerprint, char* out) {
    if (!out) return 0;
    char fingerprint[65] = "";
    if (plan_fingerprint && plan_fingerprint[0] && !lowered_hex64(plan_fingerprint, fingerprint)) return 0;
    const DOZUreNetplayProfile* p = g_profile.profile;
    if (!p) {
        std::memcpy(out, fingerprint, sizeof fingerprint);
        return 1;
    }
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    hash_text(ctx, "psx-trusted-netplay-profile-v1");
    hash_text(ctx, fingerprint);
    hash_text(ctx, p->id);
    hash_text(ctx, p->version);
    const uint8_t flags[6] = {uint8_t(p->aspect_modes), uint8_t(p->aspect_modes ? g_profile.aspect : 0),
                              uint8_t(p->rollback_supported != 0), uint8_t(p->savestates_supported != 0),
                              uint8_t(p->disable_bios_hle != 0), uint8_t(p->requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    hash_text(ctx, g_profile.aspect != 0 && p->renderer_plugin_id ? p->renderer_plugin_id : "");
    if (p->settings_package_id) {
        for (const char* text : {p->settings_package_id, p->settings_feature_id,
                                 static_cast<const char*>(g_profile.options_identity), p->renderer_plugin_id,
                                 p->renderer_option_id, p->renderer_option_value})
            hash_text(ctx, text);
    }
    if (p->loading_plugin_id) {
        const uint8_t loading = g_profile.loading ? 1 : 0;
        psx_sha256_update(&ctx, &loading, 1);
        for (const char* text : {p->loading_package_id, p->loading_feature_id, p->loading_plugin_id,
                                 static_cast<const char*>(g_profile.options_identity)})
            hash_text(ctx, text);
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[64] = 0;
    return 1;
}

int psx_mod_netplay_has_state_digest(void) { return profile_active() && g_profile.profile->state_digest; }

uint32_t psx_mod_netplay_state_digest(void) {
    return psx_mod_netplay_has_state_digest() ? g_profile.profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    return g_profile.profile && g_profile.profile->requires_texture_banks;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
    return psx_mod_netplay_requires_texture_banks() ? renderer == 1 : 1;
}
}

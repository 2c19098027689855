// The title's netplay profile: what a title plugin declares about online play (version peers share, rollback and
// save states, aspect modes, shared settings, loading feature, game-state digest), and the state a netplay session
// adds to it. The record stays the plugin's; the runtime keeps a pointer. Main thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DOZUreNetplayProfile {
    const char* id;
    const char* version;  // 1 to 63 characters
    uint32_t rollback_supported;
    uint32_t savestates_supported;
    uint32_t disable_bios_hle;
    uint32_t aspect_modes;  // bit 0 4:3, bit 1 16:9, bit 2 21:9; 0: not negotiated
    const char* renderer_plugin_id;
    uint32_t (*state_digest)(void);
    uint32_t requires_texture_banks;
    const char* settings_package_id;
    const char* settings_feature_id;
    const char* renderer_option_id;
    const char* renderer_option_value;
    const char* loading_package_id;
    const char* loading_feature_id;
    const char* loading_plugin_id;
} DOZUreNetplayProfile;

int psx_mod_register_netplay_profile(const DOZUreNetplayProfile* profile);
// No profile and no session state: the state before any title plugin registered.
void psx_mod_netplay_profile_reset(void);
const DOZUreNetplayProfile* psx_mod_netplay_profile(void);
const char* psx_mod_netplay_version(const char* fallback);
int32_t psx_mod_netplay_rollback_supported(void);
int32_t psx_mod_netplay_savestates_supported(void);
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
int psx_mod_netplay_set_aspect(int mode);
int psx_mod_netplay_aspect(void);
void psx_mod_netplay_set_loading(int loading);
int psx_mod_netplay_loading(void);
int psx_mod_netplay_loading_feature(const char* package_id, const char* feature_id);
int psx_mod_netplay_set_options_identity(const char* identity);
const char* psx_mod_netplay_options_identity(void);
uint32_t psx_mod_netplay_session_id(uint32_t base);
// `out`: 65 bytes, 64 lower-case hex digits (or the empty text) and a terminator.
int psx_mod_netplay_content_identity(const char* plan_fingerprint, char* out);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
// renderer 0 software, 1 OpenGL, 2 Vulkan.
int psx_mod_netplay_renderer_allowed(int renderer);

#ifdef __cplusplus
}
#endif

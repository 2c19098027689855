// The functions through which the title's plugins, mod packages and the debug server change presentation and session
// policies while a session runs, and the per-session state they set. Each setter validates its arguments, stores the
// value, prints one "vexlan: mod selected" line (standard output) or "vexlan: mod rejected" line (standard error) and
// returns 1 or 0; a rejected call changes nothing. Whatever a mod set lasts until the next session start puts the
// player's values back (host/mods/mod_session.h). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/mods/mod_controller.h"

// What the mods of the running session chose; the session start resets it (mod_interface_reset_session).
struct HostModState {
    int32_t display_num, display_den;        // display aspect
    int32_t adaptive_view;                   // the view follows the window between 4:3 and the maximum
    uint32_t adaptive_max_num, adaptive_max_den;  // 0:0 no upper limit
    int32_t native_wide;
    int32_t interpolation_fps;               // presents per second, 0 the display refresh
    uint32_t interpolation_blend, interpolation_source;
    int32_t renderer_request;                // -1 none, 1 OpenGL (interpolation, bezel)
    std::string bezel_path;
    int32_t texture_filter;                  // -1 not mod-owned
    int32_t smooth_60fps;
    int32_t scanlines;
    float scanline_strength;
    int32_t load_wall_multiplier, load_release_frames;  // -1 none; multiplier 0 uncapped
    int32_t disc_speed_divisor, disc_instant_budget;    // -1 none
    uint32_t direct_shortcut_mask;           // bit i: pad hotkey i acts without Back
};

const HostModState& host_mod_state(void);
// Defaults of everything a mod may set, before the session's mods activate.
void mod_interface_reset_session(void);
// A rematch starts on 4:3: the aspect the last match's mods fixed is theirs to choose again.
void mod_interface_display_aspect_4_3(void);
// The player's interpolation rate (presents per second, 0 the display refresh) before the session's mods run.
void mod_interface_set_interpolation_fps(int32_t fps);
// The session's configuration file, as the tools' movie-skip report names it (empty: none).
const char* mod_interface_config_path(void);

extern "C" {
extern uint8_t g_mod_native_vblank_rate;  // a mod chose native guest vblank pacing this session
extern int32_t g_mod_controller_mode_override[5];  // -1 none, 1 analog, 2 digital
extern ModControllerPolicy g_mod_controller_policy[5];

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_debug_display_aspect(uint32_t num, uint32_t den, int adaptive);
int psx_mod_set_widescreen_hud_size(uint32_t n);
int psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);

int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t fps);
int psx_mod_set_frame_interpolation_blend(uint32_t mode);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_texture_filter(int filter);
int psx_smooth_60fps_set(int on);
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength);

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, ModControllerPolicyFn fn, uint32_t initial_mode,
                                               int config_capable);
int psx_mod_allow_direct_shortcut(uint32_t index);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);

int psx_debug_window_size(int width, int height);
int psx_debug_toggle_key(const char* name, char* buffer, size_t size);
// The automatic movie-skip flag, the guest addresses of the movies' frame-total table and of the current movie's
// identifier, the no-XA hold frames, and the active configuration file ("(null)" when none).
int debug_get_fmv_config(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                         char* config_path, size_t config_path_size);
int stack_profile_json(char* buffer, size_t size);
}

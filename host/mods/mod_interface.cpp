#include "host/mods/mod_interface.h"

#include <cstdio>
#include <cstring>

#include "host/host_cadence.h"
#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_present_rings.h"
#include "host/host_widescreen.h"
#include "host/psx_rewind.h"
#include "host/sdl/psx_sdl.h"
#include "host/savestate.h"
#include "mods/mod_runtime.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "render/gpu_gl_renderer.h"
#include "render/gpu_vk_renderer.h"

extern "C" {
uint8_t g_mod_native_vblank_rate = 0;
int32_t g_mod_controller_mode_override[5] = {-1, -1, -1, -1, -1};
ModControllerPolicy g_mod_controller_policy[5] = {{nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0},
                                                  {nullptr, 1, 0}, {nullptr, 1, 0}};
}

namespace {

constexpr int kPlayers = 5;
constexpr uint32_t kStackSampleStride = 128;
constexpr uint32_t kStackSamples = 512;  // the ring of host/host_present_rings

HostModState initial_state() {
    HostModState s;
    s.display_num = 4;
    s.display_den = 3;
    s.adaptive_view = 0;
    s.adaptive_max_num = 16;
    s.adaptive_max_den = 9;
    s.native_wide = 0;
    s.interpolation_fps = 0;
    s.interpolation_blend = 0;
    s.interpolation_source = 0;
    s.renderer_request = -1;
    s.texture_filter = -1;
    s.smooth_60fps = 0;
    s.scanlines = 0;
    s.scanline_strength = 0.5f;
    s.load_wall_multiplier = s.load_release_frames = -1;
    s.disc_speed_divisor = s.disc_instant_budget = -1;
    s.direct_shortcut_mask = 0;
    return s;
}

HostModState s_mod = initial_state();

// At least 4:3, and both terms two digits at most.
bool fixed_aspect_valid(uint32_t num, uint32_t den) {
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 3ull * num >= 4ull * den;
}

// Guest timing stays as it is but the display no longer waits on vsync.
void force_vsync_off() {
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
}

void renderers_take_aspect(int num, int den) {
    if (g_gl_active) gl_renderer_set_display_aspect(num, den);
    if (g_vk_active) vk_renderer_set_display_aspect(num, den);
}

}  // namespace

const HostModState& host_mod_state(void) { return s_mod; }

void mod_interface_reset_session(void) {
    const int32_t num = s_mod.display_num, den = s_mod.display_den;
    const int32_t smooth = s_mod.smooth_60fps, scanlines = s_mod.scanlines;
    const float strength = s_mod.scanline_strength;
    const int32_t native_wide = s_mod.native_wide;
    const int32_t interpolation_fps = s_mod.interpolation_fps;
    s_mod = initial_state();
    s_mod.interpolation_fps = interpolation_fps;  // the pacing baseline puts the player's back
    // The display aspect and the look switches are the player's as well as the mods': they are not mod-owned values
    // the session start puts back.
    s_mod.display_num = num;
    s_mod.display_den = den;
    s_mod.smooth_60fps = smooth;
    s_mod.scanlines = scanlines;
    s_mod.scanline_strength = strength;
    s_mod.native_wide = native_wide;
    for (int p = 0; p < kPlayers; p++) {
        g_mod_controller_mode_override[p] = -1;
        g_mod_controller_policy[p] = ModControllerPolicy{nullptr, 1, 0};
    }
}

void mod_interface_display_aspect_4_3(void) {
    s_mod.display_num = 4;
    s_mod.display_den = 3;
    renderers_take_aspect(4, 3);
}

void mod_interface_set_interpolation_fps(int32_t fps) { s_mod.interpolation_fps = fps; }

const char* mod_interface_config_path(void) { return g_active_config_path.c_str(); }

extern "C" {

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
    if (!fixed_aspect_valid(num, den)) {
        std::fprintf(stderr, "vexlan: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    s_mod.display_num = int32_t(num);
    s_mod.display_den = int32_t(den);
    s_mod.adaptive_view = 0;
    renderers_take_aspect(int(num), int(den));
    std::printf("vexlan: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
    const bool unlimited = max_num == 0 && max_den == 0;
    if (!unlimited && !fixed_aspect_valid(max_num, max_den)) {
        std::fprintf(stderr, "vexlan: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return 0;
    }
    s_mod.adaptive_view = 1;
    s_mod.adaptive_max_num = max_num;
    s_mod.adaptive_max_den = max_den;
    if (unlimited)
        std::printf("vexlan: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    s_mod.display_num, s_mod.display_den);
    else
        std::printf("vexlan: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    s_mod.display_num, s_mod.display_den, max_num, max_den);
    return 1;
}

int psx_debug_display_aspect(uint32_t num, uint32_t den, int adaptive) {
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    if (!psx_mod_set_fixed_display_aspect(num, den)) return 0;
    gl_renderer_set_display_aspect(int(num), int(den));
    vk_renderer_set_display_aspect(int(num), int(den));
    host_present_set_display_aspect(int(num), int(den));
    host_widescreen_reconfigure();
    return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t n) {
    if (n > 1) return 0;
    gpu_ws_set_auto_ui_proportional(int32_t(n));
    return 1;
}

int psx_ws_set_native_wide(int on) {
    s_mod.native_wide = on ? 1 : 0;
    host_widescreen_reconfigure();
    return 1;
}

int psx_ws_get_native_wide(void) { return s_mod.native_wide; }

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "vexlan: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = 1;
    if (fps == 0) {
        g_guest_frame_period_ms = 0.0;
        g_frame_period_ms = 0.0;
        force_vsync_off();
        std::printf("vexlan: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    const double period = 1000.0 / fps;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    if (fps != 60) force_vsync_off();
    std::printf("vexlan: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t fps) {
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "vexlan: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    s_mod.renderer_request = GR_BACKEND_OPENGL;
    force_vsync_off();
    g_video_frame_interpolation = 1;
    s_mod.interpolation_fps = int32_t(fps);
    if (fps == 0)
        std::printf("vexlan: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    else
        std::printf("vexlan: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                    "stock (no motion vectors)\n",
                    fps);
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
    static const char* const kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    if (mode > 2) {
        std::fprintf(stderr, "vexlan: mod rejected invalid frame-interpolation blend %u\n", mode);
        return 0;
    }
    s_mod.interpolation_blend = mode;
    if (g_gl_active) gl_renderer_set_interpolation_blend(int(mode));
    std::printf("vexlan: frame-interpolation blend = %s\n", kNames[mode]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "vexlan: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    s_mod.interpolation_source = source;
    std::printf("vexlan: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on < 0 || on > 1) {
        std::fprintf(stderr, "vexlan: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("vexlan: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "vexlan: mod rejected empty bezel artwork path\n");
        return 0;
    }
    s_mod.bezel_path = path;
    s_mod.renderer_request = GR_BACKEND_OPENGL;
    std::printf("vexlan: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_texture_filter(int filter) {
    if (filter < 0 || filter >= 3) return 0;
    s_mod.texture_filter = filter;
    gr_set_texture_filter(filter);
    return 1;
}

int psx_smooth_60fps_set(int on) {
    s_mod.smooth_60fps = on ? 1 : 0;
    return s_mod.smooth_60fps;
}

int psx_video_set_scanlines(int on, float strength) {
    s_mod.scanlines = on ? 1 : 0;
    if (strength >= 0.0f && strength <= 1.0f) s_mod.scanline_strength = strength;
    gl_renderer_set_scanlines(s_mod.scanlines, s_mod.scanline_strength);
    return 1;
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = s_mod.scanline_strength;
    return s_mod.scanlines;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "vexlan: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                     release_frames);
        return 0;
    }
    s_mod.load_wall_multiplier = int32_t(multiplier);
    s_mod.load_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const bool by_divisor = divisor >= 1 && divisor <= 1024;
    const bool by_budget = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
    if (!by_divisor && !by_budget) {
        std::fprintf(stderr, "vexlan: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    s_mod.disc_speed_divisor = by_divisor ? int32_t(divisor) : -1;
    s_mod.disc_instant_budget = by_budget ? int32_t(instant_budget) : -1;
    return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    if (player >= kPlayers || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "vexlan: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = int32_t(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(uint32_t player, ModControllerPolicyFn fn, uint32_t initial_mode,
                                               int config_capable) {
    if (player >= kPlayers || !fn || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "vexlan: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    g_mod_controller_policy[player] = ModControllerPolicy{fn, int32_t(initial_mode), config_capable ? 1 : 0};
    return 1;
}

int psx_mod_allow_direct_shortcut(uint32_t index) {
    if (index > 3) return 0;
    s_mod.direct_shortcut_mask |= 1u << index;
    return 1;
}

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked ? 1 : 0); }
int psx_mod_set_savestate_blocked(int blocked) { return savestate_set_title_blocked(blocked ? 1 : 0); }

int psx_debug_window_size(int width, int height) {
    if (width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    return psx_sdl_window_set_size(width, height) == 0 ? 1 : 0;
}

int psx_debug_toggle_key(const char*, char* buffer, size_t size) {
    static const char kText[] = "unavailable (debug tools not built)";
    if (buffer && size >= sizeof kText) std::memcpy(buffer, kText, sizeof kText);
    return 0;
}

int debug_get_fmv_config(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                         char* config_path, size_t config_path_size) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (total_table) *total_table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path && config_path_size) {
        const char* path = mod_interface_config_path();
        std::snprintf(config_path, config_path_size, "%s", path && *path ? path : "(null)");
    }
    return 1;
}

int stack_profile_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    size_t used = 0;
    auto put = [&](int n) {
        if (n > 0) used = used + size_t(n) < size ? used + size_t(n) : size - 1;
    };
    const uint32_t count = g_stack_prof_seq < kStackSamples ? g_stack_prof_seq : kStackSamples;
    put(std::snprintf(buffer, size, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                      uint32_t(s_frame_count), 0u, 0u, kStackSampleStride, count));
    for (uint32_t i = 0; i < count && size - used >= 48; i++) {
        StackProfileRecord sample{};
        stack_profile_get(g_stack_prof_seq - count + i, &sample);
        put(std::snprintf(buffer + used, size - used, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", sample.frame,
                          sample.used_kb));
    }
    put(std::snprintf(buffer + used, size - used, "]}"));
    return int(used);
}

}  // extern "C"

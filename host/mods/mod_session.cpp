#include "host/mods/mod_session.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "config/config_loader.h"
#include "host/host_audio.h"
#include "host/host_cadence.h"
#include "host/host_osd.h"
#include "host/host_rumble.h"
#include "host/mods/mod_controller.h"
#include "host/mods/mod_interface.h"
#include "host/netplay/netplay_viewport.h"
#include "host/psx_input_map.h"
#include "host/psx_keybinds.h"
#include "host/psx_rewind.h"
#include "host/savestate.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/sio/memcard.h"
#include "mods/host_enhancements.h"
#include "mods/mod_disc.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_services.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_scope.h"
#include "mods/texture_banks.h"
#include "runtime/exec/func_override.h"
#include "runtime/mod_memory.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_ram_geometry.h"

ModOwnedBaseline g_mod_owned_baseline;
int32_t g_turbo_audio_sink;

namespace {

constexpr int32_t kDefaultReleaseFrames = 6;

// Pacing and presentation: captured once per process, put back at every later session start. The two frame periods
// come back only after a mod paced the guest itself; otherwise they follow the video standard as they are.
void restore_pacing_baseline() {
    ModOwnedBaseline& b = g_mod_owned_baseline;
    if (!b.captured) {
        b = ModOwnedBaseline{1,
                             g_video_vsync,
                             g_video_frame_interpolation,
                             host_mod_state().interpolation_fps,
                             g_auto_skip_fmv,
                             g_guest_frame_period_ms,
                             g_frame_period_ms};
        return;
    }
    g_video_vsync = b.vsync;
    g_video_frame_interpolation = b.frame_interpolation;
    mod_interface_set_interpolation_fps(b.frame_interpolation_fps);
    g_auto_skip_fmv = b.auto_skip_fmv;
    if (g_mod_native_vblank_rate) {
        g_guest_frame_period_ms = b.guest_frame_period_ms;
        g_frame_period_ms = b.frame_period_ms;
    }
}

bool s_session_started;  // a session start ran before in this process

}  // namespace

void mod_session_reset_process(void) {
    g_mod_owned_baseline = ModOwnedBaseline{};
    s_session_started = false;
}

bool setup_session_mods(bool netplay, SessionModSetup& setup) {
    const bool later_session = s_session_started;
    s_session_started = true;
    // A plugin reading a long disc file while the mod runtime works keeps the watchdog fed.
    mod_runtime_set_progress_hook(starvation_watchdog_heartbeat);
    psx_audio_sync_set_enabled(0);

    // Controllers: overrides, sources, transforms, shortcuts, rumble, claimed buttons and policies.
    mod_interface_reset_session();
    mod_controller_source_reset();
    mod_pad_transform_reset();
    host_rumble_mod_clear();
    g_p1_claimed_buttons = 0;

    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);

    // Loading back to the player's.
    g_turbo_audio_sink = setup.turbo_audio_sink ? 1 : 0;
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = kDefaultReleaseFrames;

    psx_mod_internal_resolution_reset();
    memcard_set_extension_codec(nullptr, nullptr);
    debug_server_request(0);
    psx_keybinds_clear_session_players();

    restore_pacing_baseline();
    g_mod_native_vblank_rate = 0;
    gr_set_texture_filter(setup.texture_filter);
    if (later_session) psx_ram_reset_size_request();

    // Widescreen and scene hooks back to the player's (the mod runtime drops the scene predicates as it activates).
    gpu_ws_set_auto_ui_proportional(setup.auto_ui_proportional ? 1 : 0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_guest_cycle_scale_gate_open(0);

    psx_host_enh_reset();
    // The first session has no banks of an earlier one to drop.
    const int banks_ok = mod_texture_banks_begin_session(later_session ? 1 : 0);
    if (!banks_ok || !psx_mod_memory_begin_session(1)) {
        std::fprintf(stderr, "vexlan: cannot reset enhancement resources at session start\n");
        return false;
    }
    // Own-view mods of a match widen only this player's local view.
    gpu_ws_set_local_view_only(netplay && VexlanV4::mod_runtime_netplay_view_active() ? 1 : 0);
    psx_mod_immediate_begin_session(netplay ? 1 : 0);

    try {
        mod_runtime_activate_plugins();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexlan: mod plugin activation failed: %s\n", e.what());
        return false;
    }
    if (const char* error = mod_runtime_activation_error()) {
        std::fprintf(stderr, "vexlan: %s\n", error);
        return false;
    }
    // Save states of this session only meet the content they were made with.
    std::string scope, scope_error;
    if (!VexlanV4::mod_runtime_savestate_scope(scope, &scope_error)) {
        savestate_set_content_scope("invalid");
        std::fprintf(stderr, "vexlan: cannot establish save-state scope: %s\n", scope_error.c_str());
        return false;
    }
    savestate_set_content_scope(scope.c_str());
    // The drive reads the disc as the plan and the activated plugins present it from here on.
    mod_runtime_enable_disc_patches();
    setup.audio_sync_target = psx_audio_sync_target(setup.audio_sync);
    func_override_install();
    if (!psx_mod_immediate_session_valid()) {
        std::fprintf(stderr, "vexlan: immediate-selector enhancements are offline-only\n");
        return false;
    }
    if (netplay && memcard_extension_codec_active()) {
        std::fprintf(stderr, "vexlan: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return false;
    }
    // Every peer of a match shows the aspect the title's netplay profile agreed on.
    const DOZUreNetplayProfile* profile = netplay ? psx_mod_netplay_profile() : nullptr;
    if (profile && profile->aspect_modes) {
        static const uint32_t kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
        const int mode = psx_mod_netplay_aspect();
        const uint32_t* aspect = kAspects[mode >= 0 && mode <= 2 ? mode : 0];
        psx_mod_set_fixed_display_aspect(aspect[0], aspect[1]);
    }

    apply_netplay_local_viewport_aspect(netplay ? 1 : 0);
    apply_session_mod_choices(setup);
    return true;
}

void apply_session_mod_choices(SessionModSetup& setup) {
    for (int p = 0; p < 5; p++)
        if (g_mod_controller_mode_override[p] >= 0) setup.controller_modes[p] = g_mod_controller_mode_override[p];

    const HostModState& mod = host_mod_state();
    if (mod.load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = mod.load_wall_multiplier;
        g_turbo_load_release_frames = mod.load_release_frames;
        g_turbo_audio_sink = mod.load_wall_multiplier > 1;
        if (mod.load_wall_multiplier)
            std::printf("vexlan: mod selected %dx load acceleration (%d release frames)\n", mod.load_wall_multiplier,
                        mod.load_release_frames);
        else
            std::printf("vexlan: mod selected uncapped load acceleration (%d release frames)\n",
                        mod.load_release_frames);
    }
    // A mod's disc speed replaces the configured one for this session.
    if (mod.disc_speed_divisor >= 0) cdrom_set_game_speed(mod.disc_speed_divisor);
    if (mod.disc_instant_budget >= 0) {
        cdrom_set_game_speed(0);
        cdrom_set_instant_rate(mod.disc_instant_budget);
    }
}

void on_disc_changed(void* context, int disc_number, const char* image_path) {
    auto* ctx = static_cast<DiscChangeContext*>(context);
    const std::string path = image_path ? image_path : "";
    if (ctx) {
        if (ctx->current_disc) *ctx->current_disc = disc_number;
        if (ctx->disc_path) *ctx->disc_path = path;
        if (ctx->resolved_disc_path) *ctx->resolved_disc_path = path;
        if (!ctx->settings_path.empty()) {
            // A settings file that does not parse is the player's to fix: it is not rewritten from defaults.
            VexlanV4::UserSettings settings = VexlanV4::load_user_settings(ctx->settings_path);
            if (!settings.parse_failed) {
                settings.has_disc_selected = true;
                settings.disc_selected = disc_number;
                settings.has_disc_path = true;
                settings.disc_path = path;
                if (!VexlanV4::save_user_settings(ctx->settings_path, settings))
                    std::fprintf(stderr, "vexlan: %s: the inserted disc could not be remembered\n",
                                 ctx->settings_path.c_str());
            }
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc_number);
    host_osd_push(text, 2500);
}

// The session start puts everything mods set back to the player's values (with the pacing baseline captured at the
// first session start of the process), applies the load acceleration and controller modes plugins chose, and the disc
// tray's host hook remembers an inserted disc in settings.toml unless that file is broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config_loader.h"
#include "host/host_cadence.h"
#include "host/host_osd.h"
#include "host/mods/mod_controller.h"
#include "host/mods/mod_interface.h"
#include "host/mods/mod_session.h"
#include "host/psx_rewind.h"
#include "host/savestate.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "mod_package_fixture.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_scope.h"
#include "mods/texture_banks.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_ram_geometry.h"
#include "test_support.h"

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string setup(bool netplay, SessionModSetup& s, bool* ok) {
    testing::internal::CaptureStdout();
    *ok = setup_session_mods(netplay, s);
    return testing::internal::GetCapturedStdout();
}

int32_t never_called(const DOZUrePadFrame*, DOZUrePadOutput*) { return 1; }
uint32_t digital_policy(const ControllerPolicyQuery*) { return 2; }

TEST(mod_interface_session, reset_restores_the_baseline_and_defaults) {
    mod_session_reset_process();
    g_video_vsync = 1;
    g_video_frame_interpolation = 0;
    g_auto_skip_fmv = 0;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    SessionModSetup s;
    bool ok = false;
    setup(false, s, &ok);  // the first session captures the baseline
    ASSERT_TRUE(ok);
    EXPECT_EQ(g_mod_owned_baseline.captured, 1);

    // Everything a mod may set, set during the session.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_mod_set_native_vblank_rate(120);
    psx_mod_set_frame_interpolation(90);
    psx_mod_set_frame_interpolation_blend(2);
    psx_mod_set_frame_interpolation_source(1);
    psx_mod_set_auto_skip_fmv(1);
    psx_mod_set_bezel_artwork("/x/bezel.png");
    psx_mod_set_texture_filter(2);
    psx_mod_set_adaptive_display_aspect(21, 9);
    psx_mod_set_load_acceleration(4, 2);
    psx_mod_set_disc_speed(2, 0);
    psx_mod_set_controller_mode_override(2, 2);
    psx_mod_set_controller_presentation_policy(1, digital_policy, 2, 1);
    psx_mod_allow_direct_shortcut(1);
    psx_mod_set_rewind_blocked(1);
    psx_mod_set_savestate_blocked(1);
    const DOZUrePadTransform d{sizeof d, 0x3, 1, {}, never_called};
    psx_mod_set_pad_transform(0, &d);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    g_video_vsync = 0;  // the player changed it between sessions too: the baseline wins

    const std::string out = setup(false, s, &ok);
    ASSERT_TRUE(ok);
    const HostModState& m = host_mod_state();
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_video_frame_interpolation, 0);
    EXPECT_EQ(m.interpolation_fps, 0);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    // The mod paced the guest itself: both periods come back from the baseline.
    EXPECT_NEAR(g_guest_frame_period_ms, 1000.0 / 59.94, 1e-9);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 59.94, 1e-9);
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(m.interpolation_blend, 0u);
    EXPECT_EQ(m.interpolation_source, 0u);
    EXPECT_TRUE(m.bezel_path.empty());
    EXPECT_EQ(m.renderer_request, -1);
    EXPECT_EQ(m.texture_filter, -1);
    EXPECT_EQ(m.adaptive_view, 0);
    EXPECT_EQ(m.adaptive_max_num, 16u);
    EXPECT_EQ(m.adaptive_max_den, 9u);
    EXPECT_EQ(m.load_wall_multiplier, -1);
    EXPECT_EQ(m.disc_speed_divisor, -1);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_mod_controller_mode_override[2], -1);
    EXPECT_EQ(g_mod_controller_policy[1].fn, nullptr);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 1);
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 0);
    EXPECT_EQ(m.direct_shortcut_mask, 0u);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
    EXPECT_EQ(s.controller_modes[2], 1);
    EXPECT_EQ(out, "");
    // The removed transform still delivers its one neutral pad.
    DOZUrePadFrame f{sizeof f, 0, 0, {}, 1, 0, 0, 0};
    DOZUrePadOutput o{};
    EXPECT_EQ(mod_pad_transform_run(0, &f, nullptr, &o), 1);
    EXPECT_EQ(o.buttons, 0xFFFFu);
    EXPECT_EQ(mod_pad_transform_run(0, &f, nullptr, &o), 0);
}

// Engine switches a mod may have flipped in the last session: each is the player's again at the next session start.
TEST(mod_interface_session, engine_switches_return_to_the_players) {
    struct Case {
        const char* name;
        void (*set_by_mod)();
        int (*value)();
        int player;  // the value after the next session start
    };
    const bool configured_proportional = true;
    const Case cases[] = {
        {"draw-distance clamp", [] { psx_mod_set_draw_distance_clamp(1); }, [] { return int(g_psx_draw_distance_clamp); },
         0},
        {"adaptive backdrop preload", [] { gpu_ws_set_adaptive_backdrop_preload(1); }, [] { return int(g_ws_bd_margin); },
         0},
        {"guest cycle scale gate", [] { psx_guest_cycle_scale_gate_open(1); },
         [] {
             PsxGuestCycleScaleSnapshot gates{};
             psx_guest_cycle_scale_snapshot(&gates);
             return int(gates.mod_gate_open);
         },
         0},
        {"HUD sizing", [] { psx_mod_set_widescreen_hud_size(0); }, [] { return int(ws_auto_ui_proportional_enabled()); },
         configured_proportional},
    };
    for (const Case& c : cases) {
        mod_session_reset_process();
        SessionModSetup s;
        s.auto_ui_proportional = configured_proportional;
        bool ok = false;
        setup(false, s, &ok);
        c.set_by_mod();
        ASSERT_NE(c.value(), c.player) << c.name << ": the mod's value took";
        setup(false, s, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(c.value(), c.player) << c.name;
    }
    gpu_ws_set_auto_ui_proportional(0);
}

// Texture banks a plugin defined live for its session only; the first session has none of an earlier one to drop.
TEST(mod_interface_session, texture_banks_last_one_session) {
    mod_session_reset_process();
    const uint16_t pixels[4] = {1, 2, 3, 4};
    uint32_t w = 0, h = 0;
    ASSERT_EQ(psx_mod_define_texture_bank(7, 2, 2, pixels), 1);
    SessionModSetup s;
    bool ok = false;
    setup(false, s, &ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(mod_texture_bank_pixels(7, &w, &h), nullptr) << "first session";
    setup(false, s, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr) << "second session";
}

// A match shows the aspect the title's netplay profile agreed on; a session without netplay keeps the player's.
TEST(mod_interface_session, netplay_fixes_the_profiles_aspect) {
    static const DOZUreNetplayProfile profile = [] {
        DOZUreNetplayProfile p{};
        p.id = "title";
        p.version = "1.0";
        p.aspect_modes = 7;  // 4:3, 16:9 and 21:9
        return p;
    }();
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    struct Case {
        int mode;
        bool netplay;
        const char* out;
    };
    for (const Case& c : {Case{0, true, "vexlan: mod selected fixed display aspect 4:3\n"},
                          Case{1, true, "vexlan: mod selected fixed display aspect 16:9\n"},
                          Case{2, true, "vexlan: mod selected fixed display aspect 21:9\n"},
                          Case{2, false, ""}}) {
        mod_session_reset_process();
        ASSERT_EQ(psx_mod_netplay_set_aspect(c.mode), 1);
        SessionModSetup s;
        bool ok = false;
        EXPECT_EQ(setup(c.netplay, s, &ok), c.out) << c.mode;
        EXPECT_TRUE(ok);
    }
}

// Own-view mods of a match widen only this player's local view; without them, or offline, the whole picture.
TEST(mod_interface_session, own_view_mods_of_a_match_widen_only_the_local_view) {
    ASSERT_TRUE(VexlanV4::mod_register_vblank_plugin("test.session.view", [] {}));
    const std::filesystem::path root = vexlan_test::fresh_mods_root("session_view");
    vexlan_test::write_mod_package(
        root, "installed", "view", "1.0.0",
        vexlan_test::mod_manifest("view", "1.0.0",
                                  "[[feature]]\nid = \"f\"\nname = \"f\"\ndefault_enabled = true\n"
                                  "[[plugin]]\nfeature = \"f\"\nid = \"test.session.view\"\nnetplay = \"local_view\"\n"));
    std::string error;
    ASSERT_TRUE(VexlanV4::mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    struct Case {
        bool netplay, own_view;
        int32_t local_only;
    };
    for (const Case& c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
        SCOPED_TRACE(std::to_string(c.netplay) + " " + std::to_string(c.own_view));
        mod_session_reset_process();
        gpu_ws_set_local_view_only(c.local_only ? 0 : 1);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c.own_view ? VexlanV4::commit_netplay_own_features({}, &error, false)
                               : VexlanV4::mod_runtime_clear_for_netplay(&error));
        testing::internal::GetCapturedStdout();
        SessionModSetup s;
        bool ok = false;
        setup(c.netplay, s, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(gpu_ws_local_view_only(), c.local_only);
    }
    gpu_ws_set_local_view_only(0);
    vexlan_test::reset_mod_runtime();
}

TEST(mod_interface_session, periods_stay_without_native_pacing) {
    mod_session_reset_process();
    g_guest_frame_period_ms = g_frame_period_ms = 20.0;
    SessionModSetup s;
    bool ok = false;
    setup(false, s, &ok);
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;  // the guest switched video standard
    setup(false, s, &ok);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 59.94, 1e-9);
}

TEST(mod_interface_session, plugin_choices_apply_at_session_start) {
    struct Case {
        uint32_t multiplier;
        const char* line;
        int sink;
    };
    for (const Case& c : {Case{1, "vexlan: mod selected 1x load acceleration (3 release frames)\n", 0},
                          Case{0, "vexlan: mod selected uncapped load acceleration (3 release frames)\n", 0},
                          Case{8, "vexlan: mod selected 8x load acceleration (3 release frames)\n", 1}}) {
        mod_session_reset_process();
        SessionModSetup s;
        bool ok = false;
        setup(false, s, &ok);
        // What the session's plugins chose while they activated.
        psx_mod_set_load_acceleration(c.multiplier, 3);
        psx_mod_set_controller_mode_override(4, 2);
        testing::internal::CaptureStdout();
        apply_session_mod_choices(s);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(g_turbo_loads_enabled, 1);
        EXPECT_EQ(g_turbo_load_wall_multiplier, int32_t(c.multiplier));
        EXPECT_EQ(g_turbo_load_release_frames, 3);
        EXPECT_EQ(g_turbo_audio_sink, c.sink) << c.multiplier;
        EXPECT_EQ(s.controller_modes[4], 2);
        EXPECT_EQ(s.controller_modes[3], 1);
    }
}

TEST(mod_interface_session, first_session_keeps_the_ram_size_request) {
    mod_session_reset_process();
    SessionModSetup s;
    bool ok = false;
    psx_mod_set_main_ram_8mb(1);
    setup(false, s, &ok);
    psx_ram_apply_size_request();
    EXPECT_EQ(psx_ram_8mb_active(), 1);
    setup(false, s, &ok);
    psx_ram_apply_size_request();
    EXPECT_EQ(psx_ram_8mb_active(), 0);
}

TEST(mod_interface_session, disc_change_persists_unless_settings_are_broken) {
    const auto dir = vexlan_test::temp_dir("mod_session_disc");
    const auto settings = dir / "settings.toml";
    int32_t disc = 1;
    std::string path = "/old.cue", resolved = "/old.cue";
    DiscChangeContext ctx{&disc, &path, &resolved, settings.string()};

    write_text(settings, "[video]\nvsync = \"on\"\n");
    host_osd_reset();
    on_disc_changed(&ctx, 2, "/games/disc2.cue");
    EXPECT_EQ(disc, 2);
    EXPECT_EQ(path, "/games/disc2.cue");
    EXPECT_EQ(resolved, "/games/disc2.cue");
    const VexlanV4::UserSettings saved = VexlanV4::load_user_settings(settings);
    EXPECT_TRUE(saved.has_disc_selected);
    EXPECT_EQ(saved.disc_selected, 2);
    EXPECT_EQ(saved.disc_path, "/games/disc2.cue");
    EXPECT_TRUE(saved.has_vsync);  // the rest of the file stays
    EXPECT_EQ(host_osd_needs_present(), 1);

    const std::string broken = "[video\nvsync = on\n";
    write_text(settings, broken);
    host_osd_reset();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    on_disc_changed(&ctx, 3, "/games/disc3.cue");
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(disc, 3);
    EXPECT_EQ(read_text(settings), broken);
    EXPECT_EQ(host_osd_needs_present(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace

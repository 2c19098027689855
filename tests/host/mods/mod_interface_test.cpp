// The functions mods and tools steer the frontend with: every setter's accepted and refused values, the line each
// prints, and that a refused call changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host_cadence.h"
#include "host/host_present.h"
#include "host/host_present_rings.h"
#include "host/mods/mod_interface.h"
#include "host/psx_rewind.h"
#include "host/sdl/psx_sdl.h"
#include "host/savestate.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "mods/mod_runtime_internal.h"
#include "tests/host/virtual_gamepad.h"

namespace {

struct Outcome {
    int result;
    std::string out, err;
};

Outcome run(const std::function<int()>& call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = call();
    Outcome o{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return o;
}

struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    const char* out;  // the whole standard output
    const char* err;  // the whole standard error
};

// Session defaults, and the display at 4:3 (the display aspect is not put back by the session reset).
void fresh() {
    mod_interface_reset_session();
    run([] { return psx_mod_set_fixed_display_aspect(4, 3); });
}

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        fresh();
        const Outcome o = run(c.call);
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_EQ(o.out, c.out) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
    }
}

TEST(mod_interface_setters, display_aspect_table) {
    check({
        {"4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "vexlan: mod selected fixed display aspect 4:3\n", ""},
        {"16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1,
         "vexlan: mod selected fixed display aspect 16:9\n", ""},
        {"99:1", [] { return psx_mod_set_fixed_display_aspect(99, 1); }, 1,
         "vexlan: mod selected fixed display aspect 99:1\n", ""},
        {"3:4", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0, "",
         "vexlan: mod rejected invalid display aspect 3:4\n"},
        {"0:9", [] { return psx_mod_set_fixed_display_aspect(0, 9); }, 0, "",
         "vexlan: mod rejected invalid display aspect 0:9\n"},
        {"100:9", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0, "",
         "vexlan: mod rejected invalid display aspect 100:9\n"},
        {"4:0", [] { return psx_mod_set_fixed_display_aspect(4, 0); }, 0, "",
         "vexlan: mod rejected invalid display aspect 4:0\n"},
        {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
         "vexlan: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", ""},
        {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
         "vexlan: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", ""},
        {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
         "vexlan: mod rejected invalid adaptive display aspect 0:9\n"},
        {"adaptive 1:1", [] { return psx_mod_set_adaptive_display_aspect(1, 1); }, 0, "",
         "vexlan: mod rejected invalid adaptive display aspect 1:1\n"},
        {"debug fixed", [] { return psx_debug_display_aspect(16, 9, 0); }, 1,
         "vexlan: mod selected fixed display aspect 16:9\n", ""},
        {"debug adaptive", [] { return psx_debug_display_aspect(0, 0, 1); }, 1,
         "vexlan: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", ""},
        {"debug refused", [] { return psx_debug_display_aspect(2, 3, 0); }, 0, "",
         "vexlan: mod rejected invalid display aspect 2:3\n"},
        {"hud 1", [] { return psx_mod_set_widescreen_hud_size(1); }, 1, "", ""},
        {"hud 2", [] { return psx_mod_set_widescreen_hud_size(2); }, 0, "", ""},
    });
}

TEST(mod_interface_setters, display_aspect_state) {
    fresh();
    run([] { return psx_mod_set_adaptive_display_aspect(21, 9); });
    EXPECT_EQ(host_mod_state().adaptive_view, 1);
    run([] { return psx_mod_set_fixed_display_aspect(3, 4); });  // refused: the adaptive view stays
    EXPECT_EQ(host_mod_state().adaptive_view, 1);
    EXPECT_EQ(host_mod_state().display_num, 4);
    run([] { return psx_mod_set_fixed_display_aspect(16, 9); });
    EXPECT_EQ(host_mod_state().adaptive_view, 0);
    EXPECT_EQ(host_mod_state().display_num, 16);
    EXPECT_EQ(host_mod_state().display_den, 9);
    // The initial aspect of a later adaptive choice is the current one.
    EXPECT_EQ(run([] { return psx_mod_set_adaptive_display_aspect(0, 0); }).out,
              "vexlan: mod selected adaptive display aspect (initial 16:9, fit to window, no upper aspect limit)\n");

    // HUD sizing is the widescreen engine's; a refused value leaves it.
    for (const uint32_t n : {1u, 2u, 0u, 2u}) {
        const int before = ws_auto_ui_proportional_enabled();
        psx_mod_set_widescreen_hud_size(n);
        EXPECT_EQ(ws_auto_ui_proportional_enabled(), n <= 1 ? int(n) : before) << n;
    }
}

// The debug aspect widens the software presenter's logical area, and a 4:3 frame is pillarboxed in its middle.
TEST(mod_interface_setters, debug_aspect_widens_the_software_presenter) {
    fresh();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const SdlSession sdl;  // SDL ends with the test: a later session picks its own video driver
    ASSERT_EQ(psx_sdl_init_video_gamepad(), 0);
    ASSERT_EQ(psx_sdl_window_create("aspect", 640, 480, 1, 0), 0);
    ASSERT_EQ(psx_sdl_renderer_create(0), 0);
    const struct {
        uint32_t num, den;
        int width, x;
    } cases[] = {{16, 9, 853, 106}, {21, 9, 1120, 240}, {4, 3, 640, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(run([&] { return psx_debug_display_aspect(c.num, c.den, 0); }).result, 1);
        int w = 0, h = 0;
        ASSERT_EQ(psx_sdl_renderer_target_size(psx_sdl_renderer(), &w, &h), 0);
        EXPECT_EQ(w, c.width) << c.num << ":" << c.den;
        EXPECT_EQ(h, 480);
        int destination[4];
        host_present_destination(host_present_logical_width(), 1, 240, 1, destination);
        EXPECT_EQ(destination[0], c.x) << c.num << ":" << c.den << " pillarbox";
        EXPECT_EQ(destination[2], 640);
    }
    psx_sdl_window_destroy();
    fresh();
}

TEST(mod_interface_setters, pacing_and_presentation_table) {
    check({
        {"vblank 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "vexlan: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", ""},
        {"vblank 1000", [] { return psx_mod_set_native_vblank_rate(1000); }, 1,
         "vexlan: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", ""},
        {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "vexlan: mod selected uncapped native guest VBlank pacing\n", ""},
        {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
         "vexlan: mod rejected invalid native VBlank rate 59 FPS\n"},
        {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
         "vexlan: mod rejected invalid native VBlank rate 1001 FPS\n"},
        {"interp 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
         "vexlan: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock (no "
         "motion vectors)\n",
         ""},
        {"interp 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
         "vexlan: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
         "motion vectors)\n",
         ""},
        {"interp 30", [] { return psx_mod_set_frame_interpolation(30); }, 0, "",
         "vexlan: mod rejected invalid interpolated frame rate 30 FPS\n"},
        {"blend 0", [] { return psx_mod_set_frame_interpolation_blend(0); }, 1,
         "vexlan: frame-interpolation blend = linear crossfade\n", ""},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "vexlan: frame-interpolation blend = motion-adaptive clarity\n", ""},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "vexlan: frame-interpolation blend = hold (render passes supply in-between frames)\n", ""},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
         "vexlan: mod rejected invalid frame-interpolation blend 3\n"},
        {"source 0", [] { return psx_mod_set_frame_interpolation_source(0); }, 1,
         "vexlan: frame-interpolation source = every guest VBlank\n", ""},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "vexlan: frame-interpolation source = guest frame flips\n", ""},
        {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
         "vexlan: mod rejected invalid frame-interpolation source 2\n"},
        {"fmv 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "vexlan: mod enabled automatic FMV skipping\n", ""},
        {"fmv 0", [] { return psx_mod_set_auto_skip_fmv(0); }, 1, "vexlan: mod disabled automatic FMV skipping\n", ""},
        {"fmv 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
         "vexlan: mod rejected invalid auto-skip-FMV value 2\n"},
        {"fmv -1", [] { return psx_mod_set_auto_skip_fmv(-1); }, 0, "",
         "vexlan: mod rejected invalid auto-skip-FMV value -1\n"},
        {"bezel", [] { return psx_mod_set_bezel_artwork("/a/b.png"); }, 1,
         "vexlan: mod selected bezel artwork /a/b.png\n", ""},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
         "vexlan: mod rejected empty bezel artwork path\n"},
        {"bezel null", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
         "vexlan: mod rejected empty bezel artwork path\n"},
        {"filter 2", [] { return psx_mod_set_texture_filter(2); }, 1, "", ""},
        {"filter 3", [] { return psx_mod_set_texture_filter(3); }, 0, "", ""},
        {"filter -1", [] { return psx_mod_set_texture_filter(-1); }, 0, "", ""},
    });
}

TEST(mod_interface_setters, native_vblank_rate_owns_pacing) {
    mod_interface_reset_session();
    g_video_vsync = 1;
    g_mod_native_vblank_rate = 0;
    run([] { return psx_mod_set_native_vblank_rate(60); });
    EXPECT_EQ(g_video_vsync, 1);  // 60 keeps vsync
    EXPECT_EQ(g_mod_native_vblank_rate, 1);
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 60, 1e-9);
    run([] { return psx_mod_set_native_vblank_rate(120); });
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_NEAR(g_guest_frame_period_ms, 1000.0 / 120, 1e-9);
    run([] { return psx_mod_set_native_vblank_rate(0); });
    EXPECT_EQ(g_frame_period_ms, 0.0);
    EXPECT_EQ(g_guest_frame_period_ms, 0.0);
    g_video_vsync = 1;
    g_frame_period_ms = 20.0;
    run([] { return psx_mod_set_native_vblank_rate(59); });  // refused: nothing changes
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_frame_period_ms, 20.0);
}

// The mod runtime learns which running feature turned vsync off (the launcher shows it); keeping 60 FPS turns
// nothing off.
TEST(mod_interface_setters, forcing_vsync_off_is_noted_for_the_running_feature) {
    const struct {
        const char* package;
        std::function<int()> call;
        bool noted;
    } cases[] = {
        {"keeps", [] { return psx_mod_set_native_vblank_rate(60); }, false},
        {"paces", [] { return psx_mod_set_native_vblank_rate(120); }, true},
        {"blends", [] { return psx_mod_set_frame_interpolation(0); }, true},
    };
    for (const auto& c : cases) {
        mod_interface_reset_session();
        g_video_vsync = 1;
        VexlanV4::ModResolution::Plugin plugin;
        plugin.id = std::string(c.package) + ".plugin";
        plugin.package = c.package;
        plugin.feature = "f";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        VexlanV4::mod_call_plugin(&plugin, nullptr, [&] { c.call(); });
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(VexlanV4::mod_runtime_feature_forces_vsync_off(c.package, "f"), c.noted) << c.package;
    }
    mod_interface_reset_session();
    g_video_vsync = 1;
}

TEST(mod_interface_setters, scanlines_keep_strength_outside_range) {
    mod_interface_reset_session();
    psx_video_set_scanlines(1, 0.25f);
    float strength = 0;
    EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    psx_video_set_scanlines(1, 1.5f);
    EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    psx_video_set_scanlines(0, -0.5f);
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_EQ(psx_smooth_60fps_set(0), 0);
    EXPECT_EQ(psx_ws_set_native_wide(7), 1);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
}

TEST(mod_interface_setters, loading_and_disc_speed_table) {
    check({
        {"accel 1024/60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", ""},
        {"accel 0/0", [] { return psx_mod_set_load_acceleration(0, 0); }, 1, "", ""},
        {"accel 1025", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
         "vexlan: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
        {"accel 61", [] { return psx_mod_set_load_acceleration(4, 61); }, 0, "",
         "vexlan: mod rejected load acceleration (multiplier 4, release frames 61)\n"},
        {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
         "vexlan: mod rejected disc speed (divisor 0, instant budget 0)\n"},
        {"disc 2000/1", [] { return psx_mod_set_disc_speed(2000, 1); }, 0, "",
         "vexlan: mod rejected disc speed (divisor 2000, instant budget 1)\n"},
        {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
         "vexlan: mod rejected disc speed (divisor 0, instant budget 257)\n"},
        {"disc 0/256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", ""},
        {"disc 1024/9", [] { return psx_mod_set_disc_speed(1024, 9); }, 1, "", ""},
    });
    mod_interface_reset_session();
    psx_mod_set_disc_speed(0, 32);
    EXPECT_EQ(host_mod_state().disc_instant_budget, 32);
    EXPECT_EQ(host_mod_state().disc_speed_divisor, -1);
    psx_mod_set_disc_speed(4, 32);  // a divisor clears the budget
    EXPECT_EQ(host_mod_state().disc_speed_divisor, 4);
    EXPECT_EQ(host_mod_state().disc_instant_budget, -1);
    run([] { return psx_mod_set_disc_speed(0, 0); });
    EXPECT_EQ(host_mod_state().disc_speed_divisor, 4);
    psx_mod_set_load_acceleration(8, 3);
    EXPECT_EQ(host_mod_state().load_wall_multiplier, 8);
    EXPECT_EQ(host_mod_state().load_release_frames, 3);
}

uint32_t analog_policy(const ControllerPolicyQuery*) { return 1; }

TEST(mod_interface_setters, controllers_and_shortcuts_table) {
    check({
        {"mode p0 1", [] { return psx_mod_set_controller_mode_override(0, 1); }, 1, "", ""},
        {"mode p4 2", [] { return psx_mod_set_controller_mode_override(4, 2); }, 1, "", ""},
        {"mode p5", [] { return psx_mod_set_controller_mode_override(5, 1); }, 0, "",
         "vexlan: mod rejected controller-mode override (player 5, mode 1)\n"},
        {"mode 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0, "",
         "vexlan: mod rejected controller-mode override (player 0, mode 3)\n"},
        {"mode 0", [] { return psx_mod_set_controller_mode_override(1, 0); }, 0, "",
         "vexlan: mod rejected controller-mode override (player 1, mode 0)\n"},
        {"policy", [] { return psx_mod_set_controller_presentation_policy(2, analog_policy, 2, 1); }, 1, "", ""},
        {"policy null", [] { return psx_mod_set_controller_presentation_policy(2, nullptr, 1, 0); }, 0, "",
         "vexlan: mod rejected controller-presentation policy (player 2, initial mode 1)\n"},
        {"policy mode 0", [] { return psx_mod_set_controller_presentation_policy(1, analog_policy, 0, 0); }, 0, "",
         "vexlan: mod rejected controller-presentation policy (player 1, initial mode 0)\n"},
        {"policy p7", [] { return psx_mod_set_controller_presentation_policy(7, analog_policy, 1, 0); }, 0, "",
         "vexlan: mod rejected controller-presentation policy (player 7, initial mode 1)\n"},
        {"shortcut 3", [] { return psx_mod_allow_direct_shortcut(3); }, 1, "", ""},
        {"shortcut 4", [] { return psx_mod_allow_direct_shortcut(4); }, 0, "", ""},
    });
    mod_interface_reset_session();
    psx_mod_set_controller_mode_override(3, 2);
    psx_mod_set_controller_presentation_policy(1, analog_policy, 2, 1);
    psx_mod_allow_direct_shortcut(0);
    psx_mod_allow_direct_shortcut(2);
    run([] { return psx_mod_set_controller_mode_override(3, 7); });
    EXPECT_EQ(g_mod_controller_mode_override[3], 2);
    EXPECT_EQ(g_mod_controller_policy[1].fn, analog_policy);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2);
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 1);
    EXPECT_EQ(host_mod_state().direct_shortcut_mask, 0x5u);
}

TEST(mod_interface_setters, title_blocks_rewind_and_save_states) {
    psx_mod_set_rewind_blocked(1);
    psx_mod_set_savestate_blocked(1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    psx_mod_set_rewind_blocked(0);
    psx_mod_set_savestate_blocked(0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    EXPECT_EQ(savestate_title_blocked(), 0);
}

TEST(mod_interface_tools, window_toggle_key_and_stack_profile) {
    EXPECT_EQ(psx_debug_window_size(63, 480), 0);
    EXPECT_EQ(psx_debug_window_size(640, 16385), 0);
    EXPECT_EQ(psx_debug_window_size(640, 480), 0);  // no window in the tests

    char text[64] = "x";
    EXPECT_EQ(psx_debug_toggle_key("wireframe", text, sizeof text), 0);
    EXPECT_STREQ(text, "unavailable (debug tools not built)");
    char small[8] = "x";
    psx_debug_toggle_key("wireframe", small, sizeof small);
    EXPECT_STREQ(small, "x");

    for (uint64_t frame = 1; frame <= 128 * 600; frame++) stack_profile_note(frame);
    std::vector<char> json(40000);
    const int length = stack_profile_json(json.data(), json.size());
    const std::string text_json(json.data(), size_t(length));
    EXPECT_NE(text_json.find("\"max_kb\":0,\"stride\":128,\"count\":512,\"samples\":[{\"f\":" +
                             std::to_string(128 * (600 - 511)) + ",\"kb\":0},"),
              std::string::npos)
        << text_json.substr(0, 120);
    const std::string tail = "{\"f\":76800,\"kb\":0}]}";
    EXPECT_EQ(text_json.substr(text_json.size() - tail.size()), tail);
    // A short buffer stops the samples early and still closes the record.
    char shortbuf[160];
    const int short_length = stack_profile_json(shortbuf, sizeof shortbuf);
    ASSERT_LT(short_length, int(sizeof shortbuf));
    EXPECT_EQ(std::string(shortbuf + short_length - 2), "]}");
}

}  // namespace

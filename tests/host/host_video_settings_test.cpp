// The video settings' rules: the internal-resolution code to render scale rule, and which changes apply live and
// which need a relaunch.
#include "host/host_video_settings.h"
#include "mods/host_enhancements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include "host/host_look.h"
#include "host/host_present.h"
#include "host/psx_rewind.h"
#include "host/host_startup.h"
#include "render/gl_depth.h"
#include "render/gpu_gl_renderer.h"
#include "tests/bios/cd_boot_disc.h"

namespace {

TEST(video_render_scale, codes_give_the_scales_of_their_lines) {
    const struct {
        int32_t code, ref, target, cap, ss, match_max, title, mod_ss, scale;
    } cases[] = {
        {1080, 240, 0, 32, 1000, 0, 1, 0, 5},     // ceil(1080/240)
        {1080, 240, 0, 32, 1500, 0, 1, 0, 7},     // ceil(1620/240)
        {1080, 240, 0, 4, 1500, 0, 1, 0, 4},      // capped
        {1080, 0, 0, 32, 1000, 0, 1, 0, 5},       // no reference: 240
        {240, 240, 0, 32, 1000, 0, 1, 0, 1},      // not above the reference
        {241, 240, 0, 32, 1000, 0, 1, 0, 2},
        {8640, 240, 0, 32, 4000, 0, 1, 0, 32},    // 34,560,000 exactly: 34,560 lines, capped
        {8640, 240, 0, 64, 4000, 0, 1, 0, 64},    // past it the lines stay 34,560 (144x), capped at 64
        {-101, 240, 0, 32, 1000, 0, 1, 0, 1},     // 1x
        {-104, 240, 0, 32, 1000, 0, 1, 0, 4},     // 4x
        {-132, 240, 0, 8, 1000, 0, 1, 0, 8},      // 32x capped
        {-104, 240, 0, 32, 1500, 0, 1, 1, 6},     // mod supersampling: ceil(4 x 1.5)
        {-104, 240, 0, 4, 1500, 0, 1, 1, 4},
        {-104, 240, 0, 32, 1500, 0, 1, 0, 4},     // without the mod's choice supersampling does not multiply
        {1, 240, 0, 2, 2500, 0, 1, 1, 3},         // native with the mod's supersampling: not capped
        {0, 240, 0, 32, 2000, 0, 3, 1, 6},        // the title's scale times supersampling
        {0, 240, 0, 32, 2000, 0, 0, 1, 2},        // title scale not set: 1
        {0, 240, 0, 32, 1000, 0, 3, 0, 1},        // not set, no mod: 1
        {1, 240, 0, 32, 1000, 0, 3, 0, 1},        // native
        {-7, 240, 0, 32, 1000, 0, 3, 0, 1},       // an unknown negative
        {-1, 240, 2160, 32, 1000, 1080, 1, 0, 5}, // match display on 2160 lines, capped at 1080 lines
        {-1, 240, 2160, 32, 1000, 0, 1, 0, 9},
        {-2, 240, 1080, 32, 1000, 0, 1, 0, 5},    // automatic follows the display too
        {-1, 240, 0, 32, 1500, 0, 1, 0, 1},       // no display with supersampling: 1
        {-1, 240, 1080, 32, 1500, 0, 1, 0, 7},    // ceil(1620/240)
        {-1, 240, 1080, 32, 1000, 240, 1, 0, 1},  // a match cap at the reference: 1
        {-1, 240, 1080, 32, 1000, 1, 1, 0, 1},
        {-1, 240, 1080, 32, 500, 0, 1, 0, 5},     // supersampling below 1000 counts as 1000
        {1080, 240, 0, 32, 9000, 0, 1, 0, 18},    // and above 4000 as 4000
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_host_enh_render_scale(c.code, c.ref, c.target, c.cap, c.ss, c.match_max, c.title, c.mod_ss),
                  c.scale)
            << "code " << c.code << " target " << c.target << " cap " << c.cap << " ss " << c.ss << " match "
            << c.match_max << " mod " << c.mod_ss;
}

TEST(video_restart_bits, live_and_restart_changes_are_told_apart) {
    const PsxHostVideoSettings base{0, 0, 1, 0, 2, 0, 0, 1000, 1};
    const struct {
        const char* what;
        void (*change)(PsxHostVideoSettings&);
        uint32_t live, restart, backend_no_live;
    } cases[] = {
        {"nothing", [](PsxHostVideoSettings&) {}, 0, 0, 0},
        {"renderer", [](PsxHostVideoSettings& v) { v.renderer = 0; }, 0, 1, 1},
        {"scale", [](PsxHostVideoSettings& v) { v.scale = 3; }, 0, 2, 2},
        {"render thread", [](PsxHostVideoSettings& v) { v.render_thread = 1; }, 0, 4, 4},
        {"present thread", [](PsxHostVideoSettings& v) { v.present_thread = 1; }, 0, 4, 4},
        {"fullscreen", [](PsxHostVideoSettings& v) { v.fullscreen = 2; }, 1, 0, 0},
        {"frame generation", [](PsxHostVideoSettings& v) { v.frame_generation = 1; }, 64, 0, 0},
        {"internal resolution", [](PsxHostVideoSettings& v) { v.internal_resolution = 1080; }, 128, 0, 2},
        {"supersampling", [](PsxHostVideoSettings& v) { v.supersample = 2000; }, 128, 0, 2},
        {"vsync", [](PsxHostVideoSettings& v) { v.vsync = -1; }, 256, 0, 0},
        {"renderer and vsync", [](PsxHostVideoSettings& v) { v.renderer = 2, v.vsync = 0; }, 256, 1, 1},
    };
    for (const auto& c : cases) {
        PsxHostVideoSettings r = base;
        c.change(r);
        EXPECT_EQ(psx_host_video_live_changes(&base, &r), c.live) << c.what;
        EXPECT_EQ(psx_host_video_restart_bits(&base, &r), c.restart) << c.what;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &r, 0), c.backend_no_live) << c.what;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &r, 1), c.restart) << c.what << " (live allowed)";
    }
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0u);
    EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0u);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, &base, 0), 0u);
}

TEST(video_supersample_text, the_environments_supersampling) {
    const struct {
        const char* text;
        int32_t milli;  // 0: rejected
    } cases[] = {
        {"2", 2000},      {"2.5x", 2500}, {"2.5X", 2500}, {"1.0005", 1000}, {"1.9999", 1999}, {"4", 4000},
        {"4.0", 4000},    {"1", 1000},    {"4.1", 0},     {"4.001", 0},     {"0.999", 0},     {"x2", 0},
        {"", 0},          {"2.", 0},      {".5", 0},      {"2xx", 0},       {"2 ", 0},        {"0002", 0},
        {"-2", 0},        {"2.5y", 0},
    };
    for (const auto& c : cases) {
        int32_t milli = -1;
        EXPECT_EQ(psx_parse_supersample(c.text, &milli), c.milli ? 1 : 0) << "'" << c.text << "'";
        EXPECT_EQ(milli, c.milli ? c.milli : -1) << "'" << c.text << "'";
    }
}

TEST(video_window_size, the_window_follows_the_aspect_and_fits_the_usable_area) {
    const struct {
        int32_t usable_w, usable_h, setting, num, den, w, h;
    } cases[] = {
        {1920, 1050, 0, 4, 3, 640, 480},     // below 1080 lines: two 240-line steps
        {2560, 1400, 0, 4, 3, 960, 720},     // three steps
        {1280, 700, 0, 16, 9, 853, 479},     // below 720 lines: two steps, wider than 640
        {3840, 2160, 0, 16, 9, 2560, 1440},  // six steps
        {800, 1400, 0, 4, 3, 800, 600},      // limited to the usable width
        {3000, 700, 1600, 4, 3, 933, 699},   // the setting, then limited by the usable height
        {1920, 1080, 1024, 4, 3, 1024, 768}, // the setting
        {1920, 1080, 300, 4, 3, 640, 480},   // the setting is at least 640
        {0, 0, 0, 4, 3, 640, 480},           // no usable area: two steps, unlimited
        {0, 0, 0, 21, 9, 1120, 480},
        {0, 0, 5000, 16, 9, 5000, 2812},
        {1920, 0, 0, 16, 9, 853, 479},       // an area without height is no usable area
    };
    for (const auto& c : cases) {
        int32_t w = -1, h = -1;
        psx_host_window_size(c.usable_w, c.usable_h, c.setting, c.num, c.den, &w, &h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h << " setting " << c.setting << " " << c.num << ":" << c.den;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h << " setting " << c.setting << " " << c.num << ":" << c.den;
    }
}

TEST(session_renderer_plan, netplay_keeps_the_software_authority) {
    const std::string dual = "vexlan: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n"
                             "vexlan: renderer backend requested: opengl (netplay dual-raster)\n";
    const std::string vk_fallback =
        "vexlan: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n";
    const std::string sim = "vexlan: renderer backend requested: software (netplay sim)\n";
    const struct {
        int renderer;
        bool netplay, allows, headless, headless_gl;
        int want_renderer, want_backend;
        bool dual;
        std::string out;
    } cases[] = {
        {1, true, true, false, false, 1, 1, true, dual},
        {2, true, true, false, false, 0, 0, false, vk_fallback + sim},
        {0, true, true, false, false, 0, 0, false, sim},
        {0, false, true, false, false, 0, 0, false, "vexlan: renderer backend requested: software\n"},
        {2, false, true, false, false, 2, 2, false, "vexlan: renderer backend requested: vulkan\n"},
        {1, false, true, true, false, 1, 0, false, "vexlan: renderer backend requested: opengl (headless)\n"},
        {0, false, true, true, true, 1, 1, false, "vexlan: renderer backend requested: opengl (hidden context)\n"},
        {7, false, true, false, false, 0, 0, false, "vexlan: renderer backend requested: software\n"},
    };
    for (const auto& c : cases) {
        const auto p = psx_session_renderer_plan(c.renderer, c.netplay, c.allows, c.headless, c.headless_gl);
        EXPECT_FALSE(p.refused);
        EXPECT_EQ(p.renderer, c.want_renderer) << c.out;
        EXPECT_EQ(p.backend, c.want_backend) << c.out;
        EXPECT_EQ(p.dual_raster, c.dual) << c.out;
        EXPECT_EQ(p.out + p.diag, c.out);
        EXPECT_EQ(p.diag.rfind("vexlan: renderer backend requested: ", 0), 0u) << p.diag;
    }
    // A profile that needs the OpenGL renderer refuses the others for a match only.
    const auto refused = psx_session_renderer_plan(0, true, false, false, false);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(psx_session_renderer_plan(0, false, false, false, false).refused);
    EXPECT_EQ(refused.error, "vexlan: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                             "renderer\n");
}

TEST(session_scale, limits_and_netplay_rules) {
    const struct {
        int renderer, setting;
        bool netplay, mirror, pinned;
        int scale, requested;
        bool applies;
        const char* out;
    } cases[] = {
        {1, 8, false, false, false, 8, 8, true, ""},
        {2, 8, false, false, false, 4, 4, true, "vexlan: supersampling 8x clamped to 4x (vulkan maximum)\n"},
        {0, 5, false, false, false, 4, 4, true, "vexlan: supersampling 5x clamped to 4x (software maximum)\n"},
        {1, 40, false, false, false, 32, 32, true, "vexlan: supersampling 40x clamped to 32x (opengl maximum)\n"},
        {1, 0, false, false, false, 1, 1, true, ""},
        {1, 4, true, true, false, 4, 4, true, "vexlan: netplay GL present supersampling 4x (SW authority stays 1x)\n"},
        {1, 1, true, true, false, 1, 1, true, ""},
        {1, 4, true, false, false, 1, 4, false,
         "vexlan: netplay sim supersampling clamped to 1x (settings 4x kept for offline)\n"},
        {0, 1, true, false, false, 1, 1, false, ""},
        {1, 3, false, false, true, 1, 3, false,
         "vexlan: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"},
    };
    for (const auto& c : cases) {
        const auto r = psx_session_scale(c.renderer, c.setting, c.netplay, c.mirror, c.pinned);
        const std::string where = std::to_string(c.renderer) + " " + std::to_string(c.setting) + "x";
        EXPECT_EQ(r.scale, c.scale) << where;
        EXPECT_EQ(r.requested, c.requested) << where;
        EXPECT_EQ(r.applies, c.applies) << where;
        EXPECT_EQ(r.out, c.out) << where;
    }
}

// A mod's internal-resolution request is named from the preset table; a line count outside it is "?".
TEST(session_video_environment, a_mods_resolution_request_is_named) {
    const struct {
        int32_t request;
        const char* line;
    } cases[] = {
        {1080, "vexlan: host enhancements: Internal Resolution 1080p\n"},
        {-104, "vexlan: host enhancements: Internal Resolution 4x\n"},
        {-2, "vexlan: host enhancements: Internal Resolution Auto\n"},
        {-1, "vexlan: host enhancements: Internal Resolution Match display\n"},
        {999, "vexlan: host enhancements: Internal Resolution ?\n"},
        {0, ""},  // keep the title's: nothing to name
    };
    for (const auto& c : cases) {
        psx_host_enh_reset();
        psx_host_enh_request_resolution(c.request);
        testing::internal::CaptureStdout();
        host_resolution_apply_live();
        EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, std::string(c.line).size()), c.line) << c.request;
    }
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    host_resolution_apply_live();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("host enhancements"), std::string::npos) << "no request";
}

// The game executable reads the two overrides at session start.
TEST(session_video_environment, overrides_are_read_and_a_value_not_understood_is_reported) {
    const auto dir = vexlan_test::temp_dir("session_video_environment");
    const struct {
        std::string env;
        const char* line;
    } cases[] = {
        {"PSX_INTERNAL_RESOLUTION=bogus",
         "vexlan: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
         "lines)\n"},
        {"PSX_SUPERSAMPLE=4.5", "vexlan: PSX_SUPERSAMPLE=4.5 not understood (1.0..4.0)\n"},
        {"PSX_SUPERSAMPLE=2.5x", "vexlan: supersample 2.5x on the internal-resolution target\n"},
    };
    for (const auto& c : cases) {
        const auto r = vexlan_test::run_command("cd " + dir.string() + " && PSX_MAX_FRAMES=2 " + c.env + " " +
                                                std::string(VEXLAN_PRODUCT) + " --headless 2>&1");
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.env << "\n" << r.output;
    }
    std::filesystem::remove_all(dir);
}

// Session start hands the title's precise-geometry extras, texture sampling, blending and dithering to the OpenGL
// renderer; each environment variable, when set to a value it understands, replaces its setting.
TEST(session_gl_look, the_settings_reach_the_renderer_and_the_environment_replaces_them) {
    using Set = std::function<void(HostVideoPrefs&)>;
    using Get = std::function<double()>;
    const Get depth = [] { return double(gl_renderer_get_pgxp_depth()); };
    const Get seam = [] { return double(gl_renderer_get_pgxp_seam()); };
    const Get aniso = [] { return double(gl_renderer_anisotropy()); };
    const Get threshold = [] { return double(glr::s_pgxp_depth_threshold); };
    const struct {
        const char* env;
        const char* value;  // nullptr: unset
        Set set;
        Get get;
        double expected;
    } cases[] = {
        {"PSX_PGXP_DEPTH", nullptr, [](HostVideoPrefs& v) { v.pgxp_depth = true; }, depth, 1},
        {"PSX_PGXP_DEPTH", "0", [](HostVideoPrefs& v) { v.pgxp_depth = true; }, depth, 0},
        {"PSX_PGXP_DEPTH", "1", [](HostVideoPrefs& v) { v.pgxp_depth = false; }, depth, 1},
        {"PSX_PGXP_COLOR", nullptr, [](HostVideoPrefs& v) { v.pgxp_color = true; },
         [] { return double(gl_renderer_get_pgxp_color_perspective()); }, 1},
        {"PSX_PGXP_COLOR", "yes", [](HostVideoPrefs& v) { v.pgxp_color = false; },
         [] { return double(gl_renderer_get_pgxp_color_perspective()); }, 1},
        {"PSX_PGXP_SEAM", nullptr, [](HostVideoPrefs& v) { v.pgxp_seam = 2; }, seam, 2},
        {"PSX_PGXP_SEAM", "1", [](HostVideoPrefs& v) { v.pgxp_seam = 2; }, seam, 1},
        {"PSX_PGXP_SEAM", "wide", [](HostVideoPrefs& v) { v.pgxp_seam = 2; }, seam, 2},
        {"PSX_TEXTURE_LOD", nullptr, [](HostVideoPrefs& v) { v.texture_lod = true; },
         [] { return double(gl_renderer_texture_lod()); }, 1},
        {"PSX_TEXTURE_LOD", "0", [](HostVideoPrefs& v) { v.texture_lod = true; },
         [] { return double(gl_renderer_texture_lod()); }, 0},
        {"PSX_ANISO", nullptr, [](HostVideoPrefs& v) { v.anisotropy = 8; }, aniso, 8},
        {"PSX_ANISO", "4", [](HostVideoPrefs& v) { v.anisotropy = 8; }, aniso, 4},
        {"PSX_ACCURATE_BLENDING", nullptr, [](HostVideoPrefs& v) { v.accurate_blending = false; },
         [] { return double(gl_renderer_accurate_blending()); }, 0},
        {"PSX_ACCURATE_BLENDING", "1", [](HostVideoPrefs& v) { v.accurate_blending = false; },
         [] { return double(gl_renderer_accurate_blending()); }, 1},
        {"PSX_DITHERING", nullptr, [](HostVideoPrefs& v) { v.dithering = 2; },
         [] { return double(gl_renderer_dithering()); }, 2},
        {"PSX_DITHERING", "0", [](HostVideoPrefs& v) { v.dithering = 2; },
         [] { return double(gl_renderer_dithering()); }, 0},
        {"PSX_FMV_CHROMA", "1", [](HostVideoPrefs& v) { v.fmv_chroma_smoothing = false; },
         [] { return double(gl_renderer_fmv_chroma_smoothing()); }, 1},
        {"PSX_PGXP_DEPTH_THRESHOLD", nullptr, [](HostVideoPrefs& v) { v.pgxp_depth_threshold = 100.0f; }, threshold, 100},
        {"PSX_PGXP_DEPTH_THRESHOLD", "2.5", [](HostVideoPrefs& v) { v.pgxp_depth_threshold = 100.0f; }, threshold, 2.5},
        {"PSX_PGXP_DEPTH_THRESHOLD", "2.5x", [](HostVideoPrefs& v) { v.pgxp_depth_threshold = 100.0f; }, threshold, 100},
    };
    for (const auto& c : cases) {
        HostStartupState st;
        c.set(st.video);
        if (c.value) setenv(c.env, c.value, 1);
        else unsetenv(c.env);
        host_gl_apply_look(st);
        unsetenv(c.env);
        EXPECT_EQ(c.get(), c.expected) << c.env << "=" << (c.value ? c.value : "(unset)");
    }
    host_gl_apply_look(HostStartupState{});  // the defaults again
}

// The OpenGL window asks for full pixel density when the internal resolution in force at its opening draws above 1x
// on the display, or follows the display; PSX_INTERNAL_RESOLUTION, when understood, replaces the setting.
TEST(video_window_density, the_window_asks_for_full_density_when_the_picture_can_use_it) {
    psx_host_enh_reset();
    const struct {
        const char* env;  // nullptr: unset
        int32_t setting, display_lines;
        bool high_density;
    } cases[] = {
        {nullptr, 0, 1080, false},       // native, title scale 1
        {nullptr, -104, 1080, true},     // 4x
        {nullptr, -101, 1080, false},    // 1x
        {nullptr, -1, 1080, true},       // match display
        {nullptr, -2, 0, true},          // automatic
        {nullptr, 720, 1080, true},      // 720 lines: 3x
        {nullptr, 240, 1080, false},     // 240 lines: 1x
        {"4x", 0, 1080, true},
        {"native", -104, 1080, false},   // the environment wins
        {"bogus", -104, 1080, true},     // not understood: the setting
    };
    for (const auto& c : cases) {
        if (c.env) setenv("PSX_INTERNAL_RESOLUTION", c.env, 1);
        else unsetenv("PSX_INTERNAL_RESOLUTION");
        HostStartupState st;
        st.video.internal_resolution = c.setting;
        EXPECT_EQ(host_video_wants_high_density(st, c.display_lines), c.high_density)
            << (c.env ? c.env : "(unset)") << " " << c.setting;
    }
    unsetenv("PSX_INTERNAL_RESOLUTION");
}

// Session start names the internal resolution in force and the scale it draws at, and the supersampling when it
// is 2x or more or textures are filtered.
TEST(video_resolution_lines, the_resolution_in_force_is_named) {
    const struct {
        int32_t code, reference, scale;
        bool aa, filter;
        const char* out;
    } cases[] = {
        {0, 240, 1, true, false, ""},
        {0, 240, 1, false, true, "vexlan: supersampling 1x (antialiasing off, texture filter bilinear)\n"},
        {-104, 240, 4, true, false,
         "vexlan: internal resolution 4x (reference 240 lines): 4x requested\n"
         "vexlan: supersampling 4x (antialiasing on, texture filter nearest)\n"},
        {1080, 0, 5, false, true,
         "vexlan: internal resolution 1080p (reference 240 lines): 5x requested\n"
         "vexlan: supersampling 5x (antialiasing off, texture filter bilinear)\n"},
        {999, 480, 1, true, false, "vexlan: internal resolution 999 lines (reference 480 lines): 1x requested\n"},
        {-1, 240, 1, true, false,
         "vexlan: internal resolution Match display (reference 240 lines): measured when the game window opens\n"},
        {-2, 240, 3, true, false,
         "vexlan: internal resolution Auto (reference 240 lines): 3x requested\n"
         "vexlan: supersampling 3x (antialiasing on, texture filter nearest)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_video_resolution_lines(c.code, c.reference, c.scale, c.aa, c.filter), c.out) << c.code;
}

// A scale measured on the window's display is named with the display's lines and the supersampling used.
TEST(video_resolution_lines, the_scale_measured_on_the_display_is_named) {
    const struct {
        int32_t code, px, scale, supersample;
        const char* out;
    } cases[] = {
        {-1, 1440, 6, 1000, "vexlan: internal resolution Match display: 1440 px -> 6x requested (supersample 1x)\n"},
        {1080, 2160, 9, 2000, "vexlan: internal resolution 1080p: 2160 px -> 9x requested (supersample 2x)\n"},
        {999, 1200, 5, 1500, "vexlan: internal resolution custom: 1200 px -> 5x requested (supersample 1.5x)\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_video_display_scale_line(c.code, c.px, c.scale, c.supersample), c.out) << c.code;
}

// The look of a session: the title's, with what the selected CRT filter, image filtering and post-processing
// features ask for (-1 keeps the title's value; a feature not selected changes nothing), then the environment.
TEST(session_host_look, the_selected_features_and_the_environment_change_the_titles_look) {
    HostLook title;
    title.scanline_percent = 50;
    title.sharpness = 70;
    title.bloom = 0.5f;
    title.shader = "title.glsl";
    using Edit = std::function<void(PsxHostEnhRequests&, HostLookEnvironment&, HostLook&)>;
    const struct {
        const char* what;
        Edit edit;  // the requests and environment, and what they change in the title's look
    } cases[] = {
        {"nothing selected", [](PsxHostEnhRequests&, HostLookEnvironment&, HostLook&) {}},
        {"CRT screen, scanlines kept",
         [](PsxHostEnhRequests& r, HostLookEnvironment&, HostLook& l) {
             r.crt_set = 1, r.crt_screen = 2, r.crt_scanlines = -1, r.crt_strength = 30;
             l.screen = 2;
         }},
        {"CRT scanlines on at their strength",
         [](PsxHostEnhRequests& r, HostLookEnvironment&, HostLook& l) {
             r.crt_set = 1, r.crt_screen = -1, r.crt_scanlines = 1, r.crt_strength = 30;
             l.scanlines = true, l.scanline_percent = 30;
         }},
        {"CRT values without the feature",
         [](PsxHostEnhRequests& r, HostLookEnvironment&, HostLook&) { r.crt_screen = 3, r.crt_scanlines = 1; }},
        {"image filtering",
         [](PsxHostEnhRequests& r, HostLookEnvironment&, HostLook& l) {
             r.image_set = 1, r.image_smoothing = 0, r.image_texture_filter = 1, r.image_fmv_filter = 2;
             r.image_dithering = 2, r.image_upscaler = 1, r.image_fsr_sharpness = 40;
             l.antialiasing = false, l.texture_filter = 1, l.fmv_filter = 2, l.dithering = 2, l.upscaler = 1;
             l.sharpness = 40;
         }},
        {"image filters kept, upscaler off",
         [](PsxHostEnhRequests& r, HostLookEnvironment&, HostLook&) {
             r.image_set = 1, r.image_smoothing = r.image_texture_filter = r.image_fmv_filter = -1;
             r.image_dithering = -1, r.image_upscaler = 0, r.image_fsr_sharpness = 40;
         }},
        {"environment",
         [](PsxHostEnhRequests&, HostLookEnvironment& e, HostLook& l) {
             e.dithering = "0", e.upscaler = "fsr1", e.sharpness = "12";
             l.dithering = 0, l.upscaler = 1, l.sharpness = 12;
         }},
        {"environment not understood",
         [](PsxHostEnhRequests& r, HostLookEnvironment& e, HostLook&) {
             r.image_set = 1, r.image_smoothing = r.image_texture_filter = r.image_fmv_filter = -1;
             r.image_dithering = -1, r.image_upscaler = -1;
             e.dithering = "two", e.upscaler = "xbr", e.sharpness = "";
         }},
        {"post-processing",
         [](PsxHostEnhRequests& r, HostLookEnvironment&, HostLook& l) {
             r.post_set = 1, r.post_antialiasing = 2, r.post_bloom = 1, r.post_bloom_strength = 150;
             r.post_shader = 1;
             std::snprintf(r.post_shader_path, sizeof r.post_shader_path, "mod.glsl");
             l.post_aa = 2, l.bloom = 1.5f, l.shader = "mod.glsl";
         }},
        {"post-processing off, PSX_AA_MODE over it",
         [](PsxHostEnhRequests& r, HostLookEnvironment& e, HostLook& l) {
             r.post_set = 1, r.post_antialiasing = 2, r.post_bloom = 0, r.post_shader = 0;
             e.post_aa = 1;
             l.post_aa = 1, l.bloom = 0.0f, l.shader.clear();
         }},
    };
    for (const auto& c : cases) {
        PsxHostEnhRequests requests{};
        HostLookEnvironment env;
        HostLook expected = title;
        c.edit(requests, env, expected);
        const HostLook got = host_look_resolve(title, requests, env);
        const auto fields = [](const HostLook& l) {
            return std::make_tuple(l.screen, l.scanlines, l.scanline_percent, l.antialiasing, l.texture_filter,
                                   l.fmv_filter, l.dithering, l.upscaler, l.sharpness, l.post_aa, l.bloom, l.shader);
        };
        EXPECT_EQ(fields(got), fields(expected)) << c.what;
    }
    // A feature selected while the game runs changes the look at once.
    psx_host_enh_reset();
    host_look_session_start(HostStartupState{});
    EXPECT_EQ(host_look_current().screen, 0);
    psx_host_enh_request_crt(2, -1, 50);
    EXPECT_EQ(psx_host_enh_apply_live(), 1);
    EXPECT_EQ(host_look_current().screen, 2);
    psx_host_enh_reset();
    psx_host_enh_apply_live();
}

// Rewind runs in a session only when its feature is selected, with the feature's depth and interval.
TEST(session_host_look, rewind_follows_its_feature) {
    unsetenv("PSX_REWIND");
    psx_rewind_reset_settings();  // the switch is read again: only the feature decides
    for (const bool selected : {true, false}) {
        psx_host_enh_reset();
        if (selected) psx_host_enh_request_rewind(100, 8);
        host_look_session_start(HostStartupState{});
        EXPECT_EQ(psx_rewind_configure(0, 0), selected ? 1 : 0) << selected;
        EXPECT_EQ(psx_rewind_enabled(), selected ? 1 : 0) << selected;
        psx_rewind_shutdown();
    }
    psx_host_enh_reset();
}

// Without the feature the player's own rewind setting decides, with its depth and interval.
TEST(session_host_look, rewind_follows_the_players_setting_without_the_feature) {
    unsetenv("PSX_REWIND");
    psx_host_enh_reset();
    for (const bool on : {true, false}) {
        psx_rewind_reset_settings();
        HostStartupState st;
        st.rewind = on;
        st.rewind_depth = 150;
        st.rewind_interval = 4;
        host_look_session_start(st);
        EXPECT_EQ(psx_rewind_configure(0, 0), on ? 1 : 0) << on;
        EXPECT_EQ(psx_rewind_enabled(), on ? 1 : 0) << on;
        int interval = 0, fmv = 0, depth = 0;
        psx_rewind_settings(&interval, &fmv, &depth);
        if (on) {
            EXPECT_EQ(std::make_pair(interval, depth), std::make_pair(4, 150));
        }
        psx_rewind_shutdown();
    }
}

}  // namespace

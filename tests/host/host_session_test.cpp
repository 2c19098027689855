// Sessions on the built-in BIOS with guest programs: the real executable headless, a windowed session on SDL's dummy
// drivers presenting frames, the refusals before the guest runs, and the exit trace.
#include "host/host_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_startup.h"
#include "host/host_video_settings.h"
#include "host/mods/mod_interface.h"
#include "hw/gpu/gpu_render.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/exec/fntrace.h"
#include "png_read.h"
#include "scoped_state.h"
#include "test_support.h"
#include "x_display.h"

namespace {

std::string guest(const char* name) { return (vexlan_test::guest_dir() / (std::string(name) + ".exe")).string(); }

vexlan_test::CommandResult run_product(const std::string& env, const std::string& args) {
    const auto dir = vexlan_test::temp_dir("session_product");
    return vexlan_test::run_command("cd " + dir.string() +
                                    " && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
                                    " LSAN_OPTIONS=suppressions=" VEXLAN_LSAN_SUPPRESSIONS " " + env +
                                    " " + std::string(VEXLAN_PRODUCT) + " " + args + " 2>&1");
}

TEST(session_headless, the_executable_boots_the_builtin_bios_and_runs_a_guest_to_its_exit) {
    const auto r = run_product("PSX_SESSION_DIAG=1", "--headless --disc " + guest("vblank"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line : {"vexlan: headless frontend enabled\n", "vexlan runtime: executing from PC=0xBFC00000\n",
                             "vblank events 60, handler calls 60", "vexlan runtime: guest called exit(0)\n",
                             "vexlan runtime: execution completed, PC="})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// The product's start-up passes its boot-timing marks, printed when boot timing is asked for.
TEST(startup_order_product, the_start_up_marks_print_when_boot_timing_is_on) {
    // The marks come before the disc is looked at: a missing one ends the run after them.
    const auto r = run_product("PSX_LAUNCHER_BOOT_TIMING=1", "--headless --disc /nonexistent/game.cue");
    size_t at = 0;
    for (const char* label : {"host:main_enter\n", "host:crash_handlers\n", "host:game_config_done\n",
                              "host:pre_overlay_worker\n"}) {
        at = r.output.find(label, at);
        EXPECT_NE(at, std::string::npos) << label << "\n" << r.output;
    }
}

TEST(session_headless, an_exit_halt_stops_at_the_end_of_the_run_instead_of_exiting) {
    const auto r = run_product("PSX_EXIT_HALT=1 PSX_SESSION_DIAG=1", "--headless --disc " + guest("vblank"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("FATAL: top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("vexlan runtime: execution completed"), std::string::npos) << r.output;
}

TEST(session_headless, a_frame_limit_ends_a_guest_that_never_exits) {
    const auto r = run_product("PSX_HEADLESS=1 PSX_MAX_FRAMES=30", "--disc " + guest("spin"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("vexlan: stopping after 30 frames (PSX_MAX_FRAMES)\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("guest called exit"), std::string::npos);
}

TEST(session_headless, refusals_before_the_guest_runs) {
    // A 512 KiB image no linked backend was built from.
    const auto bios_dir = vexlan_test::temp_dir("session_bios");
    vexlan_test::write_file(bios_dir / "scph1001.bin", std::vector<uint8_t>(524288, 0));
    // A sheet naming a file that is not there: the empty image beside it is mounted in its place, and fails.
    vexlan_test::write_file(bios_dir / "game.cue", {'F', 'I', 'L', 'E', ' ', 'g', '.', 'b', 'i', 'n', ' ', 'B', 'I',
                                                    'N', 'A', 'R', 'Y', '\n'});
    vexlan_test::write_file(bios_dir / "game.img", {});
    const std::string sheet = (bios_dir / "game.cue").string();
    // A disc that cannot be played is refused in one line with status 2; the other refusals end with status 1.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"--headless --bios /nonexistent/bios.bin --disc " + guest("hello"), 1, "vexlan: no BIOS selected; exiting.\n"},
        {"--headless --disc /nonexistent/game.cue", 2, "vexlan: cannot play /nonexistent/game.cue: no such file\n"},
        {"--headless --disc " + sheet, 2,
         "vexlan: cannot play " + sheet + ": " + (bios_dir / "game.img").string() +
             ": the image file is empty (The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; "
             "falling back to \"game.img\". CD audio tracks described by the cue will not be available.)\n"},
        {"--headless --bios " + (bios_dir / "scph1001.bin").string() + " --disc " + guest("hello"), 1,
         "BIOS Mismatch: That BIOS (524288 bytes, CRC32 "},
    };
    for (const auto& c : cases) {
        const auto r = run_product("PSX_SESSION_DIAG=1", c.args);  // a guest that ran would say where it started
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("executing from PC"), std::string::npos);
    }
}

// The trace switches, read by each session: the parity trace arms the device-event trace with it; either is on
// unless empty or "0".
TEST(session_headless, the_trace_switches_arm_their_traces) {
    const char* device = "vexlan: device-event trace ARMED\n";
    const struct {
        const char* env;
        const char* parity;  // the parity trace's line; null: none
        bool device;
    } cases[] = {
        {"", nullptr, false},
        {"PSX_DEVTRACE=1", nullptr, true},
        {"PSX_DEVTRACE=0", nullptr, false},
        {"PSX_DEVTRACE=", nullptr, false},
        {"PSX_PARITY_TRACE=1 PSX_PARITY_WATCH=0x80010000,0x80020000",
         "vexlan: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (2 watch)\n", true},
        {"PSX_PARITY_TRACE=0 PSX_DEVTRACE=yes", nullptr, true},
    };
    for (const auto& c : cases) {
        // The scheduler's line, the anchor the device trace is armed after, is a diagnostic one.
        const auto r = run_product(std::string("PSX_SESSION_DIAG=1 ") + c.env, "--headless --disc " + guest("hello"));
        EXPECT_EQ(r.status, 0) << c.env << "\n" << r.output;
        EXPECT_EQ(r.output.find(c.parity ? c.parity : "parity trace ARMED") != std::string::npos, c.parity != nullptr)
            << c.env << "\n" << r.output;
        EXPECT_EQ(r.output.find(device) != std::string::npos, c.device) << c.env << "\n" << r.output;
        // Armed by the session, once its CPU is ready to run.
        if (c.device) {
            EXPECT_GT(r.output.find(device), r.output.find("vexlan: thread scheduler = ")) << c.env << "\n" << r.output;
        }
    }
}

// An in-process windowed session of the host_frames guest on the given SDL video driver, counters cleared.
HostStartupState window_session(const std::filesystem::path& dir, const char* video_driver) {
    setenv("SDL_VIDEODRIVER", video_driver, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("PSX_MAX_FRAMES");
    HostStartupState st;
    st.exe_dir = dir.string();
    st.writable_dir = dir.string();
    st.cmd.bios_given = true;
    st.cmd.bios_path = (std::filesystem::path(VEXLAN_BINARY_DIR) / "bios" / "openbios.bin").string();
    st.cmd.has_disc = true;
    st.cmd.disc_path = guest("host_frames");
    st.players[0].device = "keyboard";
    g_headless = 0;
    g_present_count = g_present_blank_count = 0;
    return st;
}

TEST(session_window, frames_are_presented_through_the_software_path) {
    const auto dir = vexlan_test::temp_dir("session_window");
    HostStartupState st = window_session(dir, "dummy");
    EXPECT_EQ(psx_session_main(st), 0);
    EXPECT_EQ(g_session_guest_exited, 1);
    EXPECT_EQ(g_session_guest_status, 0u);
    // The guest waits 20 vblanks with its display on; the BIOS boot before it shows a blank display once.
    EXPECT_GE(g_present_count - g_present_blank_count, 20u);
    EXPECT_LE(g_present_blank_count, 2u);
    // The input map and keybinds are written beside the executable when missing.
    EXPECT_TRUE(std::filesystem::exists(dir / "input.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keybinds.ini"));
}

// A second session in the process is a rematch: its BIOS lines say so and name the image it activated.
TEST(session_window, a_rematch_names_the_bios_it_activated) {
    const auto dir = vexlan_test::temp_dir("session_rematch");
    HostStartupState st = window_session(dir, "dummy");
    setenv("PSX_SESSION_DIAG", "1", 1);  // the loading lines are the developer's
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_session_main(st), 0);
    // A live resolution change the first session could not make (no OpenGL on the dummy driver) leaves a relaunch
    // pending; the next session starts from the applied resolution it boots with.
    EXPECT_EQ(video_resolution_apply_live(-104, 0, 2000), 0);
    // The aspect the last match's mods fixed does not carry into the rematch.
    ASSERT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    HostStartupState again = window_session(dir, "dummy");
    EXPECT_EQ(psx_session_main(again), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_SESSION_DIAG");
    int32_t code = -1, supersample = 0, capable = -1, restart_pending = -1;
    psx_video_resolution_applied(&code, &supersample, &capable, &restart_pending);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(supersample, 1000);
    EXPECT_EQ(capable, 0);
    EXPECT_EQ(restart_pending, 0);
    EXPECT_EQ(host_video_boot_mode(), -1);  // noted only once an OpenGL context runs
    EXPECT_EQ(host_mod_state().display_num, 4);
    EXPECT_EQ(host_mod_state().display_den, 3);
    ASSERT_NE(psx_bios_active, nullptr);
    const PsxBiosImage& image = *psx_bios_active->image;
    char line[256];
    std::snprintf(line, sizeof line,
                  "vexlan: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                  image.image_id, int(image.bundled), unsigned(image.deliver_event_ret),
                  unsigned(image.shell_entry_phys));
    const std::string loading = "vexlan runtime: loading BIOS from " + st.cmd.bios_path + " (rematch)\n";
    const size_t at = out.rfind(loading);
    ASSERT_NE(at, std::string::npos) << out;
    // The activation line follows the loading line of the same session.
    EXPECT_NE(out.find(line, at), std::string::npos) << out;
    const auto count = [&](const char* text) {
        size_t n = 0;
        for (size_t p = out.find(text); p != std::string::npos; p = out.find(text, p + 1)) n++;
        return n;
    };
    // One activation line for each rematch session, and none for a first session.
    const size_t rematches = count(" (rematch)\n"), lines = count("rematch BIOS activated");
    EXPECT_EQ(lines, rematches);
}

// This process's threads, or its open file descriptors with what they point at.
std::vector<std::string> proc_entries(const char* dir, bool links) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        out.push_back(e.path().filename().string() + (links ? " -> " + std::filesystem::read_symlink(e.path(), ec).string() : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += e + "\n";
    return s;
}

// SDL's video subsystem stays up for the process (the launcher of a rematch uses it) and keeps its device watcher;
// everything a session starts on top of it (window, renderer, audio device thread, gamepads, debug server, disc and
// card files) must be gone when it ends, so repeated sessions leave the process as the first one left it.
TEST(session_teardown, start_up_and_teardown_leave_no_thread_or_file_handle_behind) {
    const auto dir = vexlan_test::temp_dir("session_teardown");
    size_t threads = 0;
    std::vector<std::string> fds;
    for (int session = 0; session < 3; session++) {
        HostStartupState st = window_session(dir, "dummy");
        ASSERT_EQ(psx_session_main(st), 0);
        ASSERT_GE(g_present_count, 20u);  // the window, renderer, audio device and input ran
        const size_t threads_now = proc_entries("/proc/self/task", false).size();
        const std::vector<std::string> fds_now = proc_entries("/proc/self/fd", true);
        if (session > 0) {
            EXPECT_EQ(threads_now, threads) << "session " << session;
            EXPECT_EQ(fds_now.size(), fds.size()) << "before:\n" << joined(fds) << "after:\n" << joined(fds_now);
        }
        threads = threads_now;
        fds = fds_now;
    }
}

uint32_t read_stack_word(uint32_t address) { return address ^ 0xA5A5A5A5u; }

TEST(exit_trace, tail_and_stack_layout) {
    std::vector<FnTraceEntry> ring(1000);
    for (uint32_t k = 0; k < 1000; k++) ring[k] = FnTraceEntry{k / 10, 0x80010000u + k, 0x80020000u, 0, 0, 0, 0, 0, 0x801FFF00u};
    FnTraceEntry* const saved_ring = g_fntrace_ring;
    const uint64_t saved_seq = g_fntrace_seq;
    g_fntrace_ring = ring.data();
    g_fntrace_seq = 1000;
    CPUState cpu{};
    cpu.pc = 0x80012345;
    cpu.gpr[31] = 0x80054321;
    cpu.gpr[29] = 0x801FFF02;  // not a multiple of 4
    cpu.read_word = read_stack_word;
    const auto path = vexlan_test::temp_dir("exit_trace") / "psx_cps_exit_trace.json";
    ASSERT_EQ(psx_write_exit_trace(cpu, path.c_str()), 1);
    g_fntrace_ring = saved_ring;
    g_fntrace_seq = saved_seq;

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u + 128u + 2u + 40u + 2u);
    EXPECT_EQ(lines[1], "  \"final_pc\": \"0x80012345\",");
    EXPECT_EQ(lines[3], "  \"final_sp\": \"0x801FFF02\",");
    EXPECT_EQ(lines[4], "  \"fntrace_seq\": 1000,");
    EXPECT_EQ(lines[6], "    {\"seq\":872,\"frame\":87,\"target\":\"0x80010368\",\"ra\":\"0x80020000\",\"sp\":\"0x801FFF00\","
                        "\"a0\":\"0x00000000\",\"a1\":\"0x00000000\"},");
    EXPECT_EQ(lines[133].substr(0, 15), "    {\"seq\":999,");
    EXPECT_EQ(lines[133].back(), '}');
    EXPECT_EQ(lines[136], "    {\"addr\":\"0x801FFEC0\",\"val\":\"0x25BA5B65\"},");
    EXPECT_EQ(lines[175], "    {\"addr\":\"0x801FFF5C\",\"val\":\"0x25BA5AF9\"}");
    EXPECT_EQ(lines[177], "}");
}

// The OpenGL renderer on SDL's offscreen driver (EGL on Mesa): the session draws and presents through it. (In a
// process of its own: Mesa's rasterizer threads outlive the session, which LeakSanitizer's exit scan trips over
// when it runs inside a test process.)
TEST(session_window, opengl_draws_and_presents_frames) {
    const auto r = run_product("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy",
                               "--renderer opengl --hidden-window --disc " + guest("host_frames"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line : {"vexlan: renderer = opengl (opengl)\n", "vexlan: GL GPU pipeline ready (internal scale 1x",
                             "vexlan runtime: guest called exit(0)\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_EQ(r.output.find("falling back"), std::string::npos) << r.output;
}

// Without an OpenGL context (SDL's dummy driver has none) the session says so and runs on the software renderer.
TEST(session_window, opengl_that_cannot_start_falls_back_to_software) {
    const auto r = run_product("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_MAX_FRAMES=30 PSX_SESSION_DIAG=1",
                               "--renderer opengl --hidden-window --disc " + guest("spin"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line : {"vexlan: renderer backend requested: opengl\n", "vexlan: OpenGL window failed (",
                             "vexlan: renderer = opengl requested but unavailable — falling back to software\n",
                             "vexlan: stopping after 30 frames (PSX_MAX_FRAMES)\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// Without a window system for Vulkan or OpenGL the session says so once for each and runs on the software renderer.
TEST(session_window, vulkan_falls_back_to_opengl_then_software_with_one_line_each) {
    const auto r = run_product("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_MAX_FRAMES=30",
                               "--renderer vulkan --hidden-window --disc " + guest("spin"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string line : {"vexlan: renderer = vulkan unavailable — falling back to opengl\n",
                                   "vexlan: renderer = opengl requested but unavailable — falling back to software\n"}) {
        ASSERT_NE(r.output.find(line), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(line), r.output.rfind(line)) << r.output;
    }
    EXPECT_NE(r.output.find("vexlan: stopping after 30 frames (PSX_MAX_FRAMES)\n"), std::string::npos) << r.output;
}

// On a private X server with lavapipe the Vulkan renderer draws and presents the session, and the screenshot at the
// end (CPU VRAM read back from the GPU) shows what the software renderer shows.
TEST(session_window, a_vulkan_session_presents_frames_and_its_screenshot_matches_software) {
    // The display is handed to the product runs of this case only: with DISPLAY set, a later case's product would
    // open a D-Bus connection its leak check reports.
    const vexlan_test::ScopedEnv display_env("DISPLAY");
    const std::string display = vexlan_test::private_x_display();
    if (display.empty()) GTEST_SKIP() << "Xvfb cannot be started on this machine";
    const auto dir = vexlan_test::temp_dir("session_vulkan");
    auto run = [&](const char* renderer) {
        const std::string shot = (dir / (std::string(renderer) + ".png")).string();
        // The Vulkan driver is unloaded at exit, so what it keeps cannot be attributed: leaks are checked elsewhere.
        const auto r = run_product("ASAN_OPTIONS=detect_leaks=0 DISPLAY=" + display +
                                       " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy PSX_MAX_FRAMES=40",
                                   std::string("--no-launcher --renderer ") + renderer + " --screenshot " + shot + " --disc " +
                                       guest("gpu_flat"));
        EXPECT_EQ(r.status, 0) << r.output;
        return std::make_pair(r.output, vexlan_test::read_file(shot));
    };
    const auto [vk_log, vk_png] = run("vulkan");
    EXPECT_NE(vk_log.find("vexlan: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << vk_log;
    EXPECT_EQ(vk_log.find("falling back"), std::string::npos) << vk_log;
    const auto [sw_log, sw_png] = run("software");
    const vexlan_test::PngImage shots[2] = {vexlan_test::png_read_rgb24(vk_png), vexlan_test::png_read_rgb24(sw_png)};
    ASSERT_TRUE(shots[0].error.empty() && shots[1].error.empty())
        << shots[0].error << " / " << shots[1].error << ": screenshots in " << dir;
    ASSERT_EQ(shots[0].width, shots[1].width);
    ASSERT_EQ(shots[0].height, shots[1].height);
    const uint8_t* pixels[2] = {shots[0].rgb.data(), shots[1].rgb.data()};
    // The same picture but for the pixels sloped top edges pass exactly (gpu_vram tests count them) and the last
    // bit of a blend.
    int far = 0, lit = 0;
    for (int i = 0; i < shots[0].width * shots[0].height; i++) {
        bool differs = false;
        for (int c = 0; c < 3; c++) differs = differs || std::abs(int(pixels[0][3 * i + c]) - int(pixels[1][3 * i + c])) > 16;
        far += differs;
        lit += pixels[1][3 * i] || pixels[1][3 * i + 1] || pixels[1][3 * i + 2];
    }
    EXPECT_GT(lit, 1000);
    EXPECT_LE(far, 50) << "screenshots in " << dir;
}

// The look switches of the environment reach the OpenGL renderer: a post-effect preset that cannot be read and an
// unknown anti-aliasing mode are reported, and the session runs on.
// Session start hands the interpolation switch and rates to the OpenGL renderer's temporal blending.
TEST(session_window, opengl_temporal_blending_follows_the_interpolation_switch) {
    const struct {
        const char* env;
        const char* line;
    } cases[] = {
        {"", "vexlan: GL temporal frame blending disabled"},
        {"PSX_FRAME_INTERPOLATION=1 PSX_FRAME_INTERPOLATION_FPS=120",
         "vexlan: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s"},
    };
    for (const auto& c : cases) {
        const auto r = run_product(std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_MAX_FRAMES=10 ") + c.env,
                                   "--renderer opengl --hidden-window --disc " + guest("spin"));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.line << "\n" << r.output;
    }
}

TEST(session_window, opengl_takes_the_look_switches_of_the_environment) {
    const auto r = run_product("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_MAX_FRAMES=10 PSX_AA_MODE=smooth "
                               "PSX_POST_SHADER=absent.pfx PSX_SCANLINES=1",
                               "--renderer opengl --hidden-window --disc " + guest("spin"));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line : {"vexlan: GL GPU pipeline ready", "vexlan: PSX_AA_MODE=smooth not understood (off, fxaa, fxaa_hq)\n",
                             "vexlan: post effect 'absent.pfx' not loaded: cannot open 'absent.pfx'\n",
                             "vexlan: stopping after 10 frames (PSX_MAX_FRAMES)\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// An internal resolution that follows the display is measured on the display that holds the OpenGL window, with one
// line; a fixed one, or a session without OpenGL, has nothing to measure.
TEST(session_window, opengl_measures_a_display_following_resolution_on_the_windows_display) {
    // (The software session runs on SDL's dummy driver: the offscreen one would load Mesa for its renderer.)
    const struct {
        const char* env;
        const char* renderer;
        bool line;
    } cases[] = {
        {"SDL_VIDEODRIVER=offscreen PSX_INTERNAL_RESOLUTION=display", "opengl", true},
        {"SDL_VIDEODRIVER=offscreen PSX_INTERNAL_RESOLUTION=1080p", "opengl", false},
        {"SDL_VIDEODRIVER=dummy PSX_INTERNAL_RESOLUTION=display", "software", false},
    };
    for (const auto& c : cases) {
        const auto r = run_product(std::string("SDL_AUDIODRIVER=dummy PSX_MAX_FRAMES=5 ") + c.env,
                                   std::string("--renderer ") + c.renderer + " --hidden-window --disc " + guest("spin"));
        EXPECT_EQ(r.status, 0) << r.output;
        const size_t at = r.output.find(" px -> ");
        EXPECT_EQ(at != std::string::npos, c.line) << c.env << " " << c.renderer << "\n" << r.output;
        if (at != std::string::npos) {
            const size_t begin = r.output.rfind('\n', at) + 1;
            const std::string line = r.output.substr(begin, r.output.find('\n', at) - begin);
            EXPECT_EQ(line.rfind("vexlan: internal resolution Match display: ", 0), 0u) << line;
            EXPECT_NE(line.find("x requested (supersample 1x)"), std::string::npos) << line;
        }
    }
}

TEST(session_headless, hidden_opengl_validation_runs_or_refuses_to_fall_back) {
    const struct {
        const char* driver;
        int status;
        const char* line;
    } cases[] = {
        {"offscreen", 0, "vexlan: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"},
        // No OpenGL window on the dummy driver: the window itself is what fails.
        {"dummy", 1, "vexlan: hidden OpenGL window failed: "},
    };
    for (const auto& c : cases) {
        const auto r = run_product(std::string("PSX_SESSION_DIAG=1 SDL_VIDEODRIVER=") + c.driver,
                                   "--headless-opengl --disc " + guest("vblank"));
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("vexlan: renderer backend requested: opengl (hidden context)\n"), std::string::npos);
    }
}

}  // namespace

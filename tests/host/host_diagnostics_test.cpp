// The opt-in diagnostics of the per-vblank work: their settings are checked and bad values reported, the bench
// window reports once over the frames it names, and the runtime cadence line gives rates over each interval.
#include "host/host_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_host_clock.h"
#include "fake_netplay_start.h"
#include "host/host_globals.h"
#include "host/host_osd.h"
#include "host/host_present_rings.h"
#include "host/sdl/psx_sdl.h"
#include "runtime/video_telemetry.h"
#include "scoped_state.h"
#include "virtual_gamepad.h"

namespace {

// The diagnostics and the presenter's rings read their switches once and keep counting: each case starts, and leaves
// them, as a session starts.
struct diagnostics_session : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        present_session_reset();
        host_diagnostics_reset();
    }
};
using diagnostics_bench = diagnostics_session;
using diagnostics_cadence = diagnostics_session;
using diagnostics_fps = diagnostics_session;

TEST(diagnostics_settings, perf_interval_is_a_whole_number_of_milliseconds_within_limits) {
    const struct {
        const char* text;
        bool ok;
        uint32_t ms;
    } cases[] = {{"5000", true, 5000}, {"100", true, 250},     {"999999", true, 600000}, {"250", true, 250},
                 {"5s", false, 0},     {"", false, 0},         {" 300", false, 0},      {"300 ", false, 0},
                 {"-1", true, 250},    {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        uint32_t ms = 7;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << "'" << c.text << "'";
        if (c.ok) EXPECT_EQ(ms, c.ms) << "'" << c.text << "'";
        else EXPECT_EQ(ms, 7u) << "an invalid value changes nothing";
    }
}

TEST(diagnostics_settings, bench_window_needs_a_start_before_its_end) {
    const struct {
        const char* text;
        bool ok;
        uint64_t start, end;
    } cases[] = {{"1:2", true, 1, 2}, {"10:10", false, 0, 0}, {"0:5", false, 0, 0}, {"5:4", false, 0, 0},
                 {"3:", false, 0, 0}, {":3", false, 0, 0},   {"1:2x", false, 0, 0}, {"+1:2", false, 0, 0},
                 {"12", false, 0, 0}, {"", false, 0, 0},     {"60:3600", true, 60, 3600}};
    for (const auto& c : cases) {
        uint64_t start = 0, end = 0;
        EXPECT_EQ(runtime_perf_parse_bench_window(c.text, &start, &end), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end);
        }
    }
}

TEST_F(diagnostics_bench, a_window_from_1_to_2_reports_one_frame_once) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);
    setenv("PSX_BENCH_WINDOW", "1:2", 1);
    testing::internal::CaptureStdout();
    for (uint64_t frame = 1; frame <= 4; frame++) {
        s_frame_count = frame;
        host_diagnostics_vblank_begin();
        host_diagnostics_vblank_end();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    unsetenv("PSX_BENCH_WINDOW");
    s_frame_count = 0;
    EXPECT_NE(out.find("vexlan: runtime perf diagnostics enabled: interval=250 ms, bench=1:2\n"), std::string::npos)
        << out;
    const size_t bench = out.find("[BENCH] window=1:2 frames=1 wall_ms=");
    ASSERT_NE(bench, std::string::npos) << out;
    EXPECT_EQ(out.find("[BENCH]", bench + 1), std::string::npos) << "once per session";
    EXPECT_NE(out.find("capture_last_dispatch_delta=0\n"), std::string::npos) << out;
}

TEST_F(diagnostics_cadence, the_cadence_line_gives_rates_per_second_and_growths) {
    RuntimeCadenceSample a{};
    a.now = 5000000;
    a.frame = 100;
    a.sections[PERF_GUEST_WORK] = 1000;
    a.spu_frames = 1000;
    a.underruns = 3;
    a.overflows = 9;
    a.dirty_insns = 10;
    RuntimeCadenceSample b = a;
    b.now += 2000000;  // two seconds at 1 MHz
    b.frame += 120;
    b.sections[PERF_GUEST_WORK] += 1500000;
    b.sections[PERF_PACER] += 400000;
    b.spu_frames += 88200;
    b.underruns += 2;
    b.dirty_insns += 2000000;
    b.dirty_dispatches += 30;
    b.audio_fill_ms = 42.5;
    b.correction = 0.00125;
    const std::string line = runtime_cadence_line(a, b, 1000000);
    for (const char* part : {"vexlan: runtime cadence: guest=60.00 Hz, spu=44100.0 Hz, audio_fill=42.5 ms, underruns=+2, "
                             "overflows=+0, corr=+0.00125; ",
                             "; work guest=750.0 pacer=200.0 autocapture=0.0 provider_poll=0.0 ms/s, dirty=1000000 "
                             "insn/s 15 dispatch/s; "})
        EXPECT_NE(line.find(part), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    // No time between the samples: every rate is 0, not a division by zero.
    const std::string still = runtime_cadence_line(a, a, 1000000);
    EXPECT_NE(still.find("guest=0.00 Hz, spu=0.0 Hz"), std::string::npos) << still;
}

TEST_F(diagnostics_cadence, the_line_comes_once_per_interval_of_counter_time) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);  // raised to 250
    setenv("PSX_BENCH_WINDOW", "1:2", 1);
    vexlan_test::FakeHostClock clock;
    testing::internal::CaptureStdout();
    for (uint64_t frame = 1; frame <= 13; frame++) {
        s_frame_count = frame;
        host_diagnostics_vblank_begin();
        host_diagnostics_vblank_end();
        clock.advance(100000);  // 100 ms a frame
    }
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    unsetenv("PSX_BENCH_WINDOW");
    s_frame_count = 0;
    // A baseline, then a line every third frame (300 ms >= 250 ms): 10 frames a second.
    size_t lines = 0, last = std::string::npos;
    for (size_t at = out.find("vexlan: runtime cadence: "); at != std::string::npos;
         at = out.find("vexlan: runtime cadence: ", at + 1)) {
        lines++;
        last = at;
    }
    EXPECT_GE(lines, 3u) << out;
    EXPECT_LE(lines, 5u) << out;
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(out.compare(last, 45, "vexlan: runtime cadence: guest=10.00 Hz, spu="), 0) << out.substr(last);
}

// The FPS readout: nothing at all while a match loads, then, a counter second after its first stamp, the window
// title carries the game's rate followed by the presents of the last second, and the log line follows.
TEST_F(diagnostics_fps, the_readout_waits_out_a_load_barrier_then_titles_the_window) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const SdlSession sdl;  // SDL ends with the test: a later session picks its own video driver
    const vexlan_test::Restore<int32_t> windowed(g_headless, 0);
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    ASSERT_EQ(psx_sdl_init_video_gamepad(), 0);
    ASSERT_EQ(psx_sdl_window_create("game", 640, 480, 1, 0), 0);
    // The last session's presents: the reset a session starts with forgets them.
    for (const uint64_t us : {1000u, 17000u, 33000u}) psx_video_telemetry_present_at(1, us);
    host_diagnostics_reset();
    vexlan_test::FakeHostClock clock;
    const auto run = [&](uint64_t first, uint64_t last) {
        testing::internal::CaptureStderr();
        for (uint64_t frame = first; frame <= last; frame++) {
            s_frame_count = frame;
            host_diagnostics_vblank_begin();
            host_diagnostics_vblank_end();
            clock.advance(100000);  // 100 ms a frame
        }
        return testing::internal::GetCapturedStderr();
    };
    vexlan_fake::netplay_barrier.in_load = 1;
    const std::string loading = run(1, 30);
    vexlan_fake::netplay_barrier.in_load = 0;
    EXPECT_EQ(loading.find("[FPS]"), std::string::npos) << loading;
    EXPECT_STREQ(psx_sdl_window_title(), "game");
    const std::string playing = run(31, 42);
    const std::string title = psx_sdl_window_title();
    psx_sdl_window_destroy();
    unsetenv("PSX_FPS_TELEMETRY");
    s_frame_count = 0;
    EXPECT_NE(playing.find("[FPS] game: 10.0 fps (0.17x) | frames: 41\n"), std::string::npos) << playing;
    EXPECT_EQ(title, "game  [Game 10 fps 0.17x] [Present 0.0 fps, 0 hitch, max 0 ms]");
    host_diagnostics_reset();  // the next session
    EXPECT_EQ(host_osd_set_status(nullptr), 0) << "the readout's line outlived its session";
}

// With match timing on, the readout adds the guest and admission time per admitted frame, the replay share and the
// present gaps, then starts counting again.
TEST_F(diagnostics_fps, a_timed_match_adds_its_frame_costs_to_the_readout) {
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    const int32_t headless = g_headless;
    g_headless = 1;
    vexlan_test::FakeHostClock clock;
    testing::internal::CaptureStderr();
    for (uint64_t frame = 1; frame <= 24; frame++) {
        s_frame_count = frame;
        host_diagnostics_vblank_begin();
        netplay_timing_note_frame(frame <= 12 ? 20000 : 30000, 5000);  // 20 ms then 30 ms of guest, 5 ms waiting
        host_diagnostics_vblank_end();
        clock.advance(100000);
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    g_headless = headless;
    s_frame_count = 0;
    unsetenv("PSX_FPS_TELEMETRY");
    unsetenv("PSX_NETPLAY_TIMING");
    EXPECT_NE(lines.find("[FPS] game: 10.0 fps (0.17x) | frames: 11 | guest=20.00 ms/f admit=5.00 ms/f replay=0% "
                         "present_gap_p95=0 ms max=0 ms (n=10)\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("| frames: 21 | guest=28.00 ms/f admit=5.00 ms/f replay=0% present_gap_p95=0 ms max=0 ms "
                         "(n=10)\n"),
              std::string::npos)
        << lines;
}

// A rematch's frame numbers start again at 1: its readout counts from them, not from the last session's.
TEST_F(diagnostics_fps, a_new_session_rates_its_own_frames) {
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    const int32_t headless = g_headless;
    g_headless = 1;
    vexlan_test::FakeHostClock clock;
    const auto run = [&](uint64_t last) {
        testing::internal::CaptureStderr();
        for (uint64_t frame = 1; frame <= last; frame++) {
            s_frame_count = frame;
            host_diagnostics_vblank_begin();
            host_diagnostics_vblank_end();
            clock.advance(100000);
        }
        return testing::internal::GetCapturedStderr();
    };
    run(50);
    host_diagnostics_reset();  // as the session start does
    const std::string again = run(12);
    g_headless = headless;
    s_frame_count = 0;
    unsetenv("PSX_FPS_TELEMETRY");
    EXPECT_EQ(again.find("[FPS]"), again.find("[FPS] game: 10.0 fps (0.17x) | frames: 11\n")) << again;
    EXPECT_NE(again.find("[FPS]"), std::string::npos) << again;
}

}  // namespace

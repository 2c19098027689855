// The opt-in diagnostics of the per-vblank work: their settings are checked and bad values reported, and the bench
// window reports once over the frames it names.
#include "host/host_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_globals.h"

namespace {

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

TEST(diagnostics_bench, a_window_from_1_to_2_reports_one_frame_once) {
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
    EXPECT_EQ(out.find("[BENCH]", bench + 1), std::string::npos) << "once per process";
    EXPECT_NE(out.find("capture_last_dispatch_delta=0\n"), std::string::npos) << out;
}

}  // namespace

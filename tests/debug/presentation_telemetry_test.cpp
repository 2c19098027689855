// Presentation telemetry: the present cadence from the intervals between successful presents, the composition a
// presenter reported, and the per-frame latency ring; and the perf and latency commands that report them.
#include "runtime/latency_ring.h"
#include "runtime/video_telemetry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server_fixture.h"

namespace {

using nlohmann::json;

// Restarts the interval count: a query with reset, then one present that records no interval for itself.
uint64_t restart_cadence(uint64_t at_us) {
    PSXVideoCadenceStats s;
    psx_video_telemetry_cadence(0, 1, &s);
    psx_video_telemetry_present_at(1, at_us);
    return at_us;
}

uint64_t present_intervals(uint64_t at_us, const std::vector<uint32_t>& intervals) {
    for (uint32_t interval : intervals) {
        at_us += interval;
        psx_video_telemetry_present_at(1, at_us);
    }
    return at_us;
}

TEST(presentation_telemetry, cadence_statistics_over_the_stored_intervals) {
    const struct {
        std::vector<uint32_t> intervals;
        int window_ms;
        uint32_t swaps, mean, p50, p95, p99, max, hitches;
        double span_ms, fps;
    } cases[] = {
        {{10000, 10000, 10000, 40000}, 0, 4, 17500, 10000, 10000, 10000, 40000, 1, 70.0, 57.142857},
        // A window that holds no whole interval collects nothing and still reads consistently.
        {{16667, 16667, 16667}, 15, 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0},
        // The window keeps the newest intervals whose sum fits: 30 ms of 10 ms intervals after a 50 ms one.
        {{50000, 10000, 10000, 10000}, 30, 3, 10000, 10000, 10000, 10000, 10000, 0, 30.0, 100.0},
        // One and a half medians exactly is no hitch; a microsecond more is.
        {{10000, 10000, 10000, 15000}, 0, 4, 11250, 10000, 10000, 10000, 15000, 0, 45.0, 88.888889},
        {{10000, 10000, 10000, 15001}, 0, 4, 11250, 10000, 10000, 10000, 15001, 1, 45.001, 88.88691},
    };
    uint64_t now = 1000000;
    for (const auto& c : cases) {
        now = present_intervals(restart_cadence(now + 1000000), c.intervals);
        PSXVideoCadenceStats s;
        const double fps = psx_video_telemetry_cadence(c.window_ms, 0, &s);
        SCOPED_TRACE(c.intervals.size());
        EXPECT_EQ(s.valid, 1u);
        EXPECT_EQ(s.swaps, c.swaps);
        EXPECT_EQ(s.mean_us, c.mean);
        EXPECT_EQ(s.p50_us, c.p50);
        EXPECT_EQ(s.p95_us, c.p95);
        EXPECT_EQ(s.p99_us, c.p99);
        EXPECT_EQ(s.max_us, c.max);
        EXPECT_EQ(s.hitches, c.hitches);
        EXPECT_NEAR(s.span_ms, c.span_ms, 1e-9);
        EXPECT_NEAR(s.fps, c.fps, 1e-4);
        EXPECT_EQ(fps, s.fps);
    }
}

TEST(presentation_telemetry, presents_errors_and_resets_follow_the_reports) {
    PSXVideoTelemetrySnapshot before, after;
    psx_video_telemetry_snapshot(&before);
    uint64_t now = restart_cadence(5000000);
    PSXVideoCadenceStats s;
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 0u) << "the first present after a restart records no interval";
    now = present_intervals(now, {16000});
    psx_video_telemetry_present_at(0, now + 50000);  // a failed present: no interval, the last time stays
    now = present_intervals(now, {17000});
    psx_video_telemetry_present_at(1, now);          // the same time again records nothing
    psx_video_telemetry_present_at(1, now - 10);     // nor does an earlier one
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 2u);
    EXPECT_EQ(s.max_us, 17000u);
    psx_video_telemetry_snapshot(&after);
    EXPECT_EQ(after.presents - before.presents, 5u);
    EXPECT_EQ(after.errors - before.errors, 1u);
    EXPECT_EQ(after.status_available, 1u);

    // A reading with reset: until the next present, and right after it, nothing is counted.
    psx_video_telemetry_cadence(0, 1, &s);
    EXPECT_EQ(s.swaps, 2u) << "the reading itself still sees the intervals";
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.swaps, 0u);
    now = present_intervals(now, {16000});
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 0u);
    present_intervals(now, {16000});
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 1u);
}

TEST(presentation_telemetry, the_ring_keeps_the_newest_4096_intervals) {
    uint64_t now = restart_cadence(1000);
    for (int i = 0; i < 5000; i++) now = present_intervals(now, {uint32_t(i < 904 ? 99000 : 1000)});
    PSXVideoCadenceStats s;
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 4096u);
    EXPECT_EQ(s.max_us, 1000u) << "the 904 oldest intervals were overwritten";
}

TEST(presentation_telemetry, the_composition_is_read_back_in_snapshot_order) {
    psx_video_telemetry_compose(2, 3, 1280, 960, 1920, 1080, 640, 480);
    PSXVideoTelemetrySnapshot t;
    psx_video_telemetry_snapshot(&t);
    EXPECT_EQ(t.composition_valid, 1u);
    const uint32_t got[8] = {t.composition0, t.composition1, t.composition2, t.composition3,
                             t.composition4, t.composition5, t.composition6, t.composition7};
    const uint32_t want[8] = {2, 3, 1280, 960, 1920, 1080, 640, 480};
    for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], want[i]) << i;
}

TEST(presentation_telemetry, the_latency_ring_stamps_each_frame_in_order) {
    latency_ring_reset();
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);  // before any frame: ignored
    char text[16384];
    latency_ring_summary_json(text, sizeof text, 0);
    json summary = json::parse(text);
    EXPECT_EQ(summary["frames"], 0);
    EXPECT_EQ(summary["backend"], "?");
    EXPECT_EQ(summary["present_mode"], 1);
    EXPECT_EQ(summary["swap_block"], json::parse(
        R"({"mean_us":0.0,"min_us":0.0,"max_us":0.0,"p50_us":0.0,"p95_us":0.0,"n":0})"));

    latency_ring_set_backend("a-renderer-name-longer-than-fifteen");
    latency_ring_set_present_mode(0);
    // Frame 0: fully stamped. Frame 1: paced only, with marks 0 and 4 refused. Frame 2: swap stamps only.
    latency_ring_frame_begin();
    latency_ring_mark(LATENCY_MARK_PACED);
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    latency_ring_frame_begin();
    latency_ring_mark(0);
    latency_ring_mark(4);
    latency_ring_mark(LATENCY_MARK_PACED);
    latency_ring_frame_begin();
    latency_ring_restamp_input();
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    latency_ring_mark(LATENCY_MARK_SWAP_END);

    latency_ring_dump_json(text, sizeof text, 0);
    const json frames = json::parse(text);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0]["f"], 0);
    EXPECT_EQ(frames[0]["input"], 0.0);
    const char* marks[] = {"input", "paced", "swap_begin", "swap_end"};
    const bool stamped[3][4] = {{true, true, true, true}, {true, true, false, false}, {true, false, true, true}};
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ(frames[f]["f"], f);
        double last = 0.0;
        for (int m = 0; m < 4; m++) {
            const double at = frames[f][marks[m]];
            if (!stamped[f][m]) {
                EXPECT_EQ(at, -1.0) << f << " " << marks[m];
                continue;
            }
            EXPECT_GE(at, last) << f << " " << marks[m];  // stamps of one frame never run backwards
            last = at;
        }
    }
    latency_ring_dump_json(text, sizeof text, 1);
    const json newest = json::parse(text);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0]["f"], 2);
    EXPECT_EQ(newest[0]["input"], 0.0) << "the first frame listed is the base";
    EXPECT_EQ(newest[0]["paced"], -1.0);

    latency_ring_summary_json(text, sizeof text, 240);
    summary = json::parse(text);
    EXPECT_EQ(summary["backend"], "a-renderer-name");
    EXPECT_EQ(summary["present_mode"], 0);
    EXPECT_EQ(summary["frames"], 3);
    EXPECT_EQ(summary["frame_period"]["n"], 2);     // frames 1 and 2 have a predecessor
    EXPECT_EQ(summary["input_to_swap"]["n"], 2);    // frames 0 and 2
    EXPECT_EQ(summary["swap_block"]["n"], 2);
    EXPECT_EQ(summary["input_to_paced"]["n"], 2);   // frames 0 and 1
    for (const char* stat : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"}) {
        const json& s = summary[stat];
        EXPECT_LE(double(s["min_us"]), double(s["p50_us"])) << stat;
        EXPECT_LE(double(s["p50_us"]), double(s["max_us"])) << stat;
        EXPECT_GE(double(s["min_us"]), 0.0) << stat;
    }
    latency_ring_summary_json(text, sizeof text, 1);
    EXPECT_EQ(json::parse(text)["input_to_paced"]["n"], 0) << "a window of one frame holds only frame 2";
}

using presentation_telemetry_commands = DebugServerFixture;

TEST_F(presentation_telemetry_commands, perf_and_latency_answer_from_the_stores) {
    latency_ring_reset();
    uint64_t now = restart_cadence(9000000);
    now = present_intervals(now, {10000, 10000, 10000, 40000});
    json perf = ask(R"({"cmd":"perf","id":3})");
    EXPECT_EQ(perf, json::parse(R"({"id":3,"ok":true,"valid":true,"measurement":"host_api_completion","swaps":4,
        "span_ms":70.0,"fps":57.14,"mean_us":17500,"p50_us":10000,"p95_us":10000,"p99_us":10000,"max_us":40000,
        "hitches":1})"));
    EXPECT_EQ(ask(R"({"cmd":"perf","window_ms":25})")["swaps"], 0) << "the newest interval alone is 40 ms";
    EXPECT_EQ(ask(R"({"cmd":"perf","window_ms":45,"reset":1})")["swaps"], 1);
    perf = ask(R"({"cmd":"perf"})");
    EXPECT_EQ(perf["valid"], true);
    EXPECT_EQ(perf["swaps"], 0);
    now = present_intervals(now, {16000, 16000});
    EXPECT_EQ(ask(R"({"cmd":"perf"})")["swaps"], 1);

    for (int i = 0; i < 5; i++) {
        latency_ring_frame_begin();
        latency_ring_mark(LATENCY_MARK_PACED);
    }
    json latency = ask(R"({"cmd":"latency","window":3})");
    EXPECT_FALSE(latency.contains("frames"));
    EXPECT_EQ(latency["summary"]["frames"], 5);
    EXPECT_EQ(latency["summary"]["input_to_paced"]["n"], 3);
    EXPECT_EQ(latency["summary"]["input_to_swap"]["n"], 0);
    latency = ask(R"({"cmd":"latency","raw":1,"count":2})");
    ASSERT_EQ(latency["frames"].size(), 2u);
    EXPECT_EQ(latency["frames"][0]["f"], 3);
    EXPECT_EQ(latency["frames"][1]["swap_end"], -1.0);
    EXPECT_EQ(ask(R"({"cmd":"latency","raw":1})")["frames"].size(), 5u);
}

}  // namespace

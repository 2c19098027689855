// The stereo frame trace: its configuration from the environment, recording into the ring, and the three exports;
// and the frame_trace command that embeds an export.
#include "runtime/frame_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "hw/gpu/gpu.h"
#include "render/render_pass.h"
#include "runtime/bus/memory.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

uint64_t s_clock_ms;
uint64_t test_clock() { return s_clock_ms; }

// A fresh trace read from the given environment, switched on, on the test clock.
void start_trace(const char* cap) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    if (cap) setenv("PSX_FRAME_TRACE_CAP", cap, 1);
    else unsetenv("PSX_FRAME_TRACE_CAP");
    psx_frame_trace_configure_from_env();
    unsetenv("PSX_FRAME_TRACE");
    unsetenv("PSX_FRAME_TRACE_CAP");
    psx_frame_trace_reset();
    psx_frame_trace_set_clock(test_clock);
    s_clock_ms = 1000;
}

void commit_timed(uint32_t us) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(FRAME_TRACE_PAIR_TOTAL, us);
    psx_frame_trace_commit();
}

std::string export_with(int (*fn)(char*, int, int), int max) {
    const int length = fn(nullptr, 0, max);
    std::string text(size_t(length) + 1, '\0');
    EXPECT_EQ(fn(text.data(), length + 1, max), length);
    text.resize(size_t(length));
    return text;
}

TEST(frame_trace, capacity_from_the_environment) {
    const struct { const char* value; uint32_t capacity; } cases[] = {
        {nullptr, 2048}, {"", 2048}, {"63", 2048}, {"64", 64}, {"65", 128}, {"100", 128},
        {"0x100", 256}, {"0200", 128}, {"5000", 4096}, {"100000", 4096},
    };
    for (const auto& c : cases) {
        start_trace("64");  // a capacity the next reading must not keep
        start_trace(c.value);
        EXPECT_EQ(psx_frame_trace_capacity(), c.capacity) << (c.value ? c.value : "unset");
    }
    setenv("PSX_FRAME_TRACE", "0", 1);
    psx_frame_trace_configure_from_env();
    unsetenv("PSX_FRAME_TRACE");
    EXPECT_EQ(psx_frame_trace_enabled(), 0);
    EXPECT_EQ(psx_frame_trace_open(), 0) << "a disabled trace opens nothing";
    EXPECT_EQ(psx_frame_trace_set_enabled(7), 1);
    EXPECT_EQ(psx_frame_trace_open(), 1);
}

TEST(frame_trace, records_keep_what_the_pair_reported) {
    start_trace(nullptr);
    psx_frame_trace_session("runtime \"one\"", 16683);
    // 1: published. 2: failed on eye 1, stale. 3: shed without stage time. 4: nothing reported at all.
    ASSERT_EQ(psx_frame_trace_open(), 1);
    EXPECT_EQ(psx_frame_trace_open(), 0) << "one record at a time";
    psx_frame_trace_add(FRAME_TRACE_EYE_GUEST_L, 4000000000u);
    psx_frame_trace_add(FRAME_TRACE_EYE_GUEST_L, 4000000000u);
    psx_frame_trace_add(29, 5);  // no such stage
    psx_frame_trace_ids(77, 123456);
    psx_frame_trace_draw(0, 10, 4);
    psx_frame_trace_draw(1, 12, 6);
    psx_frame_trace_draw(2, 99, 99);
    psx_frame_trace_eye_cycles(1, 5000);
    psx_frame_trace_gpu(1u << 20, 0xFFFFFFF0u);
    psx_frame_trace_gpu(1u << 20, 0x20);
    psx_frame_trace_xr_cadence(11111, 1);
    psx_frame_trace_note("a \"quoted\" note that is longer than the record keeps");
    psx_frame_trace_result(1, 41, -7, "ignored when published");
    psx_frame_trace_source(5);  // the source is already set by the publish
    psx_frame_trace_commit();

    s_clock_ms = 900;  // the clock went back: the open time never does
    commit_timed(0);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(FRAME_TRACE_PAIR_TOTAL, 800);
    psx_frame_trace_result(0, 42, 1, "eye 1 failed");
    psx_frame_trace_xr_cadence(5, 0);
    psx_frame_trace_commit();

    s_clock_ms = 1030;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_attempt(3, 2, 17);
    psx_frame_trace_result(0, 43, -1, "");
    psx_frame_trace_commit();
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_io(nullptr);
    psx_frame_trace_commit();

    std::vector<FrameTraceRecord> r(8);
    ASSERT_EQ(psx_frame_trace_read(r.data(), r.size()), 5u);
    EXPECT_EQ(psx_frame_trace_committed(), 5u);
    EXPECT_EQ(psx_frame_trace_missing(), 2u) << "the untimed record 2 and record 5; the shed record 4 is not missing";
    EXPECT_EQ(r[0].stage_us[FRAME_TRACE_EYE_GUEST_L], 0xFFFFFFFFu);
    EXPECT_EQ(r[0].prims, 12u);
    EXPECT_EQ(r[0].prims_l, 10u);
    EXPECT_EQ(r[0].tex_prims_r, 6u);
    EXPECT_EQ(r[0].cycles_r, 5000u);
    EXPECT_EQ(r[0].tex_bytes, 2u << 20);
    EXPECT_EQ(r[0].vram_leaks, 0xFFFFFFFFu);
    EXPECT_EQ(r[0].eye_failed, -1);
    EXPECT_EQ(r[0].source, 1);
    EXPECT_EQ(r[0].flags, uint32_t(FRAME_TRACE_PUBLISHED));
    EXPECT_STREQ(r[0].note, "a \"quoted\" note that is");
    EXPECT_EQ(r[1].flags, uint32_t(FRAME_TRACE_NO_TELEMETRY));
    EXPECT_EQ(r[1].open_ms, 1000u);
    EXPECT_EQ(r[2].flags, uint32_t(FRAME_TRACE_STALE | FRAME_TRACE_FAILED | FRAME_TRACE_XR_REPEAT));
    EXPECT_EQ(r[2].eye_failed, 1);
    EXPECT_STREQ(r[2].failure, "eye 1 failed");
    EXPECT_EQ(r[3].flags, uint32_t(FRAME_TRACE_STALE | FRAME_TRACE_SHED)) << "an empty failure text is no failure";
    EXPECT_EQ(r[3].pair_age_ms, 30u);
    EXPECT_EQ(r[3].shed_ms, 17u);
    EXPECT_EQ(r[4].flags, uint32_t(FRAME_TRACE_IO | FRAME_TRACE_NO_TELEMETRY));

    char names[64];
    EXPECT_STREQ(psx_frame_trace_flag_names(0x9, names, sizeof names), "published|failed");
    EXPECT_STREQ(psx_frame_trace_flag_names(0x9, nullptr, 0), "");
    EXPECT_STREQ(psx_frame_trace_stage_name(28), "game_select");
    EXPECT_STREQ(psx_frame_trace_stage_name(29), "?");

    const json exported = json::parse(export_with(psx_frame_trace_to_json, 0));
    EXPECT_EQ(exported["runtime"], "runtime \"one\"");
    EXPECT_EQ(exported["target_period_us"], 16683);
    EXPECT_EQ(exported["missing"], 2);
    ASSERT_EQ(exported["records"].size(), 5u);
    EXPECT_EQ(exported["records"][0]["note"], "a \"quoted\" note that is");
    EXPECT_EQ(exported["records"][0]["stages_us"]["eye_guest_l"], 4294967295u);
    EXPECT_EQ(exported["records"][0]["stages_us"].size(), 29u);
    EXPECT_EQ(exported["records"][2]["flags"], 0x20A);

    const std::string csv = export_with(psx_frame_trace_to_csv, 0);
    EXPECT_EQ(csv.substr(0, csv.find('\n')).find(",streak_ms,"), std::string("seq,open_ms,guest_frame,guest_cycle,attempt,"
                                                                            "pair_id,pair_age_ms,source,eye_failed,flags,shed").size());
    EXPECT_NE(csv.find(",\"stale|failed|xr_repeat\","), std::string::npos);
    EXPECT_NE(csv.find("\"a \"quoted\" note that is\"\n"), std::string::npos) << "CSV keeps the note unescaped";
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);

    // Measuring and refusing: a size that cannot hold the text still reports its whole length.
    const int length = psx_frame_trace_to_json(nullptr, 0, 0);
    char small[16];
    EXPECT_EQ(psx_frame_trace_to_json(small, sizeof small, 0), length);
    EXPECT_EQ(std::string(small), export_with(psx_frame_trace_to_json, 0).substr(0, 15));
    EXPECT_EQ(psx_frame_trace_to_json(small, 0, 0), 0);
    EXPECT_EQ(psx_frame_trace_to_json(nullptr, -1, 0), 0);
}

TEST(frame_trace, the_ring_drops_the_oldest_and_exports_the_newest) {
    start_trace("64");
    for (int i = 0; i < 100; i++) commit_timed(100);
    EXPECT_EQ(psx_frame_trace_dropped(), 36u);
    const struct { int max; uint64_t first, last; } cases[] = {{0, 37, 100}, {10, 91, 100}, {1000, 37, 100}};
    for (const auto& c : cases) {
        const json exported = json::parse(export_with(psx_frame_trace_to_json, c.max));
        EXPECT_EQ(exported["dropped"], 36);
        EXPECT_EQ(exported["count"], 100);
        ASSERT_EQ(exported["records"].size(), c.last - c.first + 1) << c.max;
        EXPECT_EQ(exported["records"].front()["seq"], c.first);
        EXPECT_EQ(exported["records"].back()["seq"], c.last);
        const std::string csv = export_with(psx_frame_trace_to_csv, c.max);
        EXPECT_EQ(uint64_t(std::count(csv.begin(), csv.end(), '\n')), c.last - c.first + 2);
    }
}

TEST(frame_trace, chrome_events_follow_each_other_within_a_record) {
    start_trace(nullptr);
    s_clock_ms = 7;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_attempt(9, 0, 0);
    psx_frame_trace_add(FRAME_TRACE_EYE_BEGIN_L, 300);
    psx_frame_trace_add(FRAME_TRACE_EYE_GUEST_L, 500);
    psx_frame_trace_result(1, 4, -1, nullptr);
    psx_frame_trace_commit();
    commit_timed(0);  // no stage time: no event
    const json trace = json::parse(export_with(psx_frame_trace_to_chrome_json, 0));
    EXPECT_EQ(trace, json::parse(R"({"traceEvents":[
        {"name":"eye_begin_l","ph":"X","ts":7000,"dur":300,"pid":1,"tid":1,
         "args":{"seq":1,"attempt":9,"pair_id":4,"flags":"published"}},
        {"name":"eye_guest_l","ph":"X","ts":7300,"dur":500,"pid":1,"tid":1,
         "args":{"seq":1,"attempt":9,"pair_id":4,"flags":"published"}}]})"));
}

int paint_eye(CPUState* cpu, void* user, uint32_t eye) {
    psx_write_word(0x1F801810u, 0x02000000u | (eye ? 0xF80000u : 0x0000F8u));  // fill 64 x 64 at 0, 0
    psx_write_word(0x1F801810u, 0);
    psx_write_word(0x1F801810u, (64u << 16) | 64u);
    cpu->gpr[8] = eye + 1;
    return int(eye) != *static_cast<int*>(user);
}

TEST(frame_trace, stereo_pairs_commit_one_record_each) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    setenv("PSX_STEREO_SHED", "0", 1);
    CPUState cpu;
    vexlan_test::boot_bus();
    gpu_init();
    render_pass_reset_session();  // reads the trace's environment and starts it empty
    unsetenv("PSX_FRAME_TRACE");
    unsetenv("PSX_STEREO_SHED");
    vexlan_test::cpu_fixture_init_bus(&cpu);
    s_frame_count = 12;
    RenderPairRequest r{16u, 1u, 0, 0, 64, 64};
    int refuse_eye = -1;
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &r, paint_eye, &refuse_eye), 1);
    refuse_eye = 1;
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &r, paint_eye, &refuse_eye), 0);
    const RenderPairRequest no_width{16u, 1u, 0, 0, 0, 64};
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &no_width, paint_eye, &refuse_eye), 0) << "refused: no record";

    RenderStereoStats st;
    render_stereo_get_stats(&st);
    FrameTraceRecord rec[4];
    ASSERT_EQ(psx_frame_trace_read(rec, 4), 2u);
    EXPECT_EQ(rec[0].seq, 1u);
    EXPECT_EQ(rec[0].guest_frame, 12u);
    EXPECT_EQ(rec[0].attempt, 1u);
    EXPECT_EQ(rec[0].pair_id, 1u);
    EXPECT_EQ(rec[0].flags & (FRAME_TRACE_PUBLISHED | FRAME_TRACE_STALE), uint32_t(FRAME_TRACE_PUBLISHED));
    EXPECT_EQ(rec[0].eye_failed, -1);
    EXPECT_EQ(rec[0].cycles_l, rec[0].cycles_r);
    EXPECT_EQ(rec[1].attempt, 2u);
    EXPECT_EQ(rec[1].flags & (FRAME_TRACE_PUBLISHED | FRAME_TRACE_STALE | FRAME_TRACE_FAILED),
              uint32_t(FRAME_TRACE_STALE | FRAME_TRACE_FAILED));
    EXPECT_EQ(rec[1].eye_failed, 1);
    EXPECT_STREQ(rec[1].failure, "eye_refused_or_discarde") << "the reason, cut to the record's text";
    EXPECT_GE(rec[1].open_ms, rec[0].open_ms);
}

using frame_trace_command = DebugServerFixture;

TEST_F(frame_trace_command, the_export_is_embedded_in_the_reply) {
    start_trace(nullptr);
    for (int i = 0; i < 3; i++) commit_timed(250);
    const json reply = ask(R"({"cmd":"frame_trace","max":2,"id":5})");
    EXPECT_EQ(reply["id"], 5);
    EXPECT_EQ(reply["enabled"], 1);
    EXPECT_EQ(reply["capacity"], 2048);
    EXPECT_EQ(reply["count"], 3);
    EXPECT_EQ(reply["format"], "json");
    EXPECT_EQ(reply["max"], 2);
    ASSERT_EQ(reply["trace"]["records"].size(), 2u);
    EXPECT_EQ(reply["trace"]["records"][0]["seq"], 2);
    EXPECT_EQ(ask(R"({"cmd":"frame_trace","max":-4})")["trace"]["records"].size(), 3u);
    const json chrome = ask(R"({"cmd":"frame_trace","format":"chrome"})");
    EXPECT_EQ(chrome["format"], "chrome");
    ASSERT_EQ(chrome["trace"]["traceEvents"].size(), 3u);
    EXPECT_EQ(chrome["trace"]["traceEvents"][2]["args"]["seq"], 3);
}

}  // namespace

// The interpreter's probes: the crossing probe's watch list, threshold and JSON, the entry statistics and their
// JSON, the call/return window and the log marker.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/exec/dirty_ram_interp.h"

extern "C" uint64_t s_frame_count;

namespace {

using nlohmann::json;

TEST(xprobe, watch_list_parsing) {
    dirty_ram_xprobe_watch_set("0x8001A954, 0x80046264;x 0x80010000");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2) << "parsing stops at the letter";
    uint32_t a = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &a), 1);
    EXPECT_EQ(a, 0x0001A954u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &a), 1);
    EXPECT_EQ(a, 0x00046264u);
    a = 7;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &a), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &a), 0);
    EXPECT_EQ(a, 7u) << "nothing written out of range";
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, nullptr), 1);

    dirty_ram_xprobe_watch_set("\t17 ,010;0x20");  // decimal, octal, hex
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 3);
    const uint32_t expected[] = {17, 8, 0x20};
    for (int i = 0; i < 3; i++) {
        dirty_ram_xprobe_watch_get(i, &a);
        EXPECT_EQ(a, expected[i]);
    }
    std::string many;
    for (int i = 0; i < 40; i++) many += std::to_string(4 * i + 4) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
}

TEST(xprobe, crossing_json_parses_and_counts_per_frame) {
    CPUState cpu{};
    dirty_ram_xprobe_watch_set("0x8001A954");
    dirty_ram_xprobe_arm(0, 0, 0);
    s_frame_count = 4;
    cpu.gpr[4] = 0x11;
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80020008u, 0);
    cpu.gpr[2] = 0x22;
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80020008u, 1);
    dirty_ram_xprobe_call_note(&cpu, 0x80050000u, 0x80020010u, 0);  // not watched: ignored
    s_frame_count = 5;
    dirty_ram_xprobe_call_note(&cpu, 0xA001A954u, 0x80020008u, 0);  // another segment of the same address

    std::vector<char> buf(1 << 20);
    const int32_t len = dirty_ram_xprobe_json(buf.data(), int32_t(buf.size()));
    ASSERT_GT(len, 0);
    const json j = json::parse(std::string(buf.data(), size_t(len)));
    EXPECT_EQ(j["tripped"], 0);
    EXPECT_EQ(j["trip_frame"], 5);
    ASSERT_EQ(j["watched"].size(), 3u);
    EXPECT_EQ(j["watched"][0]["op"], "RES");
    EXPECT_EQ(j["watched"][0]["site"], 20);
    EXPECT_EQ(j["watched"][0]["ds"], "0x00000011");
    EXPECT_EQ(j["watched"][1]["site"], 21);
    EXPECT_EQ(j["watched"][1]["ds"], "0x00000022");
    EXPECT_EQ(j["watched"][0]["src"], "0x80020008");
    ASSERT_GE(j["summary"].size(), 2u);
    const json& frame4 = j["summary"][j["summary"].size() - 2];
    EXPECT_EQ(frame4["f"], 4);
    EXPECT_EQ(frame4["cr"], 2);
    EXPECT_EQ(frame4["a954"], 2);
    EXPECT_TRUE(j["detail"].back().contains("ist"));

    // A small buffer is never overrun and the count stays inside it.
    char small[64];
    const int32_t n = dirty_ram_xprobe_json(small, int32_t(sizeof small));
    EXPECT_LT(n, int32_t(sizeof small));
    EXPECT_EQ(small[n], '\0');
}

TEST(xprobe, frame_trip_halts_on_the_crossing_over_the_threshold) {
    EXPECT_EXIT(
        {
            CPUState cpu{};
            dirty_ram_xprobe_watch_set("0x80046264");
            dirty_ram_xprobe_arm(3, 0, 0);
            s_frame_count = 2;
            for (int i = 0; i < 3; i++) dirty_ram_xprobe_call_note(&cpu, 0x80046264u, 0x80020008u, 0);
            std::fprintf(stderr, "three crossings pass\n");
            dirty_ram_xprobe_call_note(&cpu, 0x80046264u, 0x80020008u, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "three crossings pass\n(.|\n)*xprobe: interp<->compiled boundary onset trip");
}

TEST(xprobe, entry_statistics_json) {
    s_frame_count = 10;
    dirty_ram_entry_stats_note(0x80046264u);
    dirty_ram_entry_stats_note(0x80046264u);
    dirty_ram_entry_stats_note(0x80046265u);  // not one of the two
    s_frame_count = 11;
    dirty_ram_entry_stats_note(0x80046264u);
    char buf[4096];
    const int32_t len = dirty_ram_re954_json(buf, int32_t(sizeof buf));
    std::string members(buf, size_t(len));
    ASSERT_GE(members.size(), 2u);
    ASSERT_EQ(members.substr(members.size() - 2), ",\n");
    const json j = json::parse("{" + members.substr(0, members.size() - 2) + "}");
    const json& s = j["dispatch_80046264"];
    EXPECT_EQ(s["max_per_frame"], 2);
    EXPECT_EQ(s["cur_frame"], 11);
    EXPECT_EQ(s["cur_count"], 1);
    ASSERT_EQ(s["history"].size(), 1u);
    EXPECT_EQ(s["history"][0]["f"], 10);
    EXPECT_EQ(s["history"][0]["n"], 2);
    EXPECT_EQ(j["reentry_interp_8001A954"]["cur_frame"], 0xFFFFFFFFu);
    EXPECT_EQ(j["dispatch_8001A954"]["history"].size(), 0u);
}

TEST(xprobe, callret_window_and_log_marker) {
    CPUState cpu{};
    g_callret_lo = 0x800A0000u;
    g_callret_hi = 0x800A0100u;
    ASSERT_EQ(callret_armed(), 1);
    const uint64_t seq = g_callret_seq;
    EXPECT_EQ(callret_open(&cpu, 0x800B0000u, 0x80010000u), 0u) << "outside the window";
    EXPECT_EQ(g_callret_seq, seq);
    cpu.gpr[29] = 0x801FFF00u;
    const uint32_t slot = callret_open(&cpu, 0x800A0010u, 0x80010000u);
    ASSERT_NE(slot, 0u);
    cpu.gpr[2] = 99;
    callret_close(&cpu, slot - 1, 13);
    const CallRetRecord& r = g_callret_ring[slot - 1];
    EXPECT_EQ(r.pc, 0x800A0010u);
    EXPECT_EQ(r.tgt, 0x80010000u);
    EXPECT_EQ(r.sp_b, 0x801FFF00u);
    EXPECT_EQ(r.path, 13u);
    EXPECT_EQ(r.v0_a, 99u);
    g_callret_lo = g_callret_hi = 0;

    s_frame_count = 0x100000003ull;
    g_insn_log_frozen = 0;  // a dispatch to 0 in an earlier case may have frozen the log
    const uint64_t log_seq = g_dirty_ram_insn_log_seq;
    dirty_ram_log_marker(0x80010000u, 0x80020000u, 0x39);
    EXPECT_EQ(g_dirty_ram_insn_log.seq, log_seq);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
    EXPECT_EQ(g_dirty_ram_insn_log.target, 0x80020000u);
    EXPECT_EQ(g_dirty_ram_insn_log.frame, 3u);
    EXPECT_EQ(g_dirty_ram_insn_log.transferred, 1u);
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(1, 2, 3);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, log_seq + 1) << "a frozen log takes no marker";
    g_insn_log_frozen = 0;
}

}  // namespace

// The dispatch and function-trace commands: windows over the function trace, the dispatch tail's bounds, the
// function-entry ring's stale slots, and the environment forms of the filter and the armed list.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debug/fn_rings.h"
#include "runtime/exec/fntrace.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

class debug_server_fntrace : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        ring_before = g_fntrace_ring;
        seq_before = g_fntrace_seq;
        // Five traced dispatches to 0x80010000, 0x80020000, ... 0x80050000.
        for (uint32_t i = 0; i < 5; i++) trace[i] = FnTraceEntry{i, 0x80010000u + i * 0x10000u, 0, 0, 0, 0, 0, 0, 0};
        g_fntrace_ring = trace;
        g_fntrace_seq = 5;
    }
    void TearDown() override {
        g_fntrace_ring = ring_before;
        g_fntrace_seq = seq_before;
        ask(R"({"cmd":"fntrace_arm_clear"})");
        DebugServerFixture::TearDown();
    }

    FnTraceEntry trace[5] = {};
    FnTraceEntry* ring_before = nullptr;
    uint64_t seq_before = 0;
};

TEST_F(debug_server_fntrace, the_function_trace_window_is_bounded_by_what_was_recorded) {
    const struct {
        const char* request;
        std::vector<uint64_t> seqs;
        uint64_t seq_lo, seq_hi;
    } cases[] = {
        {R"({"cmd":"fntrace_dump"})", {4, 3, 2, 1, 0}, 0, 0},                                    // newest first
        {R"({"cmd":"fntrace_dump","count":2})", {4, 3}, 0, 0},
        {R"({"cmd":"fntrace_dump","target_lo":"80020000","target_hi":"80040000"})", {2, 1}, 0, 0},
        {R"({"cmd":"fntrace_dump","seq_lo":"1","seq_hi":"3"})", {1, 2}, 1, 3},                     // oldest first
        {R"({"cmd":"fntrace_dump","seq_hi":"0"})", {0, 1, 2, 3, 4}, 0, 5},                        // 0 is the total
        {R"({"cmd":"fntrace_dump","seq_lo":"9"})", {}, 5, 5},
        {R"({"cmd":"fntrace_dump","seq_lo":"3","seq_hi":"99"})", {3, 4}, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const json r = ask(c.request);
        EXPECT_EQ(seqs(r), c.seqs);
        EXPECT_EQ(r["emitted"], c.seqs.size());
        EXPECT_EQ(r["seq_lo"], c.seq_lo);
        EXPECT_EQ(r["seq_hi"], c.seq_hi);
        EXPECT_EQ(r["available"], 5);
    }
    EXPECT_EQ(ask(R"({"cmd":"fntrace_dump","seq_lo":"4"})")["entries"][0]["target"], "0x80050000");
}

TEST_F(debug_server_fntrace, the_dispatch_tail_lists_at_most_its_ring) {
    const uint64_t tail_before = g_disp_tail_seq;
    g_disp_tail_seq = 1000;
    for (uint32_t i = 0; i < FNTRACE_DISP_TAIL_SIZE; i++) g_disp_tail[i] = FnTraceDispTail{i, 0x80000000u + i, 0, 0};
    const struct {
        int count;
        size_t listed;
        uint64_t first_seq;
    } cases[] = {{500, 128, 872}, {0, 1, 999}, {3, 3, 997}};
    for (const auto& c : cases) {
        const json r = ask(R"({"cmd":"disp_ring","count":)" + std::to_string(c.count) + "}");
        ASSERT_EQ(r["entries"].size(), c.listed) << c.count;
        EXPECT_EQ(r["entries"][0]["seq"], c.first_seq);
        EXPECT_EQ(r["entries"].back()["target"], "0x80000067") << "seq 999 is slot 999 mod 128";
    }
    g_disp_tail_seq = tail_before;
}

TEST_F(debug_server_fntrace, the_entry_tail_skips_slots_that_do_not_hold_their_sequence) {
    for (uint64_t seq = 0; seq < 4; seq++) {
        g_fn_rings.entries[seq] = FnEntryRecord{};
        g_fn_rings.entries[seq].seq = seq;
        g_fn_rings.entries[seq].func = 0x80010000u + uint32_t(seq);
    }
    g_fn_rings.entries[2].seq = 77;  // overwritten by a later record
    g_fn_rings.entry_total = 4;
    EXPECT_EQ(seqs(ask(R"({"cmd":"fn_entry_tail","count":3})")), (std::vector<uint64_t>{1, 3}));
    const json window = ask(R"({"cmd":"fn_entry_dump","addr_lo":"80010001","addr_hi":"80010003"})");
    EXPECT_EQ(seqs(window), (std::vector<uint64_t>{1, 77})) << "a window lists every slot whose func is in range";
    ask(R"({"cmd":"fn_clear"})");
    EXPECT_EQ(g_fn_rings.entries[1].func, 0u);
    EXPECT_EQ(ask(R"({"cmd":"fn_entry_dump"})")["emitted"], 0);
}

TEST_F(debug_server_fntrace, arming_zero_clears_and_a_request_without_target_is_refused) {
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm","target":"80010000"})")["armed"], 1);
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm","target":"0"})"), json::parse(R"({"id":0,"ok":true})"));
    EXPECT_EQ(ask(R"({"cmd":"fntrace_armed"})")["count"], 0);
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm"})")["error"], "missing target");
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm","target":"FFFFFFFF"})")["armed"], 0);
    EXPECT_EQ(fntrace_record_all_get(), 1);
    ask(R"({"cmd":"fntrace_arm_clear"})");
    EXPECT_EQ(fntrace_record_all_get(), 0);
    EXPECT_EQ(ask(R"({"cmd":"dispatch_check","addr":"0x80165000"})"),
              json::parse(R"({"id":0,"ok":true,"addr":"0x80165000","found":false,"total":0})"));
    EXPECT_EQ(ask(R"({"cmd":"dispatch_check","addr":"0"})")["found"], true) << "an empty slot holds 0";
}

TEST(debug_server_fntrace_env, the_filter_text_takes_two_numbers_in_order) {
    const struct {
        const char* text;
        bool ok;
        uint32_t lo, hi;
    } cases[] = {
        {"0x80010000:0x80020000", true, 0x80010000u, 0x80020000u},
        {"16 - 32", true, 16, 32},
        {"0x10;\t0x20", true, 16, 32},
        {"1,2", true, 1, 2},
        {"32:16", false, 0, 0},
        {"5:5", false, 0, 0},
        {"5", false, 0, 0},
        {"5/6", false, 0, 0},
        {"x:6", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(debug_parse_fn_filter(c.text, &lo, &hi), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(lo, c.lo) << c.text;
        EXPECT_EQ(hi, c.hi) << c.text;
    }
}

TEST(debug_server_fntrace_env, the_armed_list_reads_every_token) {
    const struct {
        const char* text;
        std::vector<uint32_t> armed;
        int record_all;
    } cases[] = {
        {"0x80010000, 0x80020000;0x80010000", {0x80010000u, 0x80020000u}, 0},
        {"junk 0x80030000\tALL", {0x80030000u}, 1},
        {"allx 0x80030000 0 0x80040000", {0x80040000u}, 0},  // "allx" is no keyword; 0 clears what came before
        {"0xFFFFFFFF", {}, 1},
    };
    for (const auto& c : cases) {
        debug_fntrace_arm_target(0);
        debug_fntrace_arm_from_text(c.text);
        std::vector<uint32_t> armed;
        for (uint32_t i = 0; i < fntrace_arm_count(); i++) armed.push_back(fntrace_arm_get(i));
        EXPECT_EQ(armed, c.armed) << c.text;
        EXPECT_EQ(fntrace_record_all_get(), c.record_all) << c.text;
    }
    debug_fntrace_arm_target(0);
    EXPECT_EQ(fntrace_arm_get(0), 0u);
}

}  // namespace

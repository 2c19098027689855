// The saved-register trace's search and dump windows and the I/O read ranges' limit, over the debug server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug/io_traces.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

constexpr uint32_t kYield = 0x800171D4u;

class debug_server_iotrace : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        ask(R"({"cmd":"sreg_trace_clear"})");
    }
    void TearDown() override {
        ask(R"({"cmd":"sreg_trace_clear"})");
        DebugServerFixture::TearDown();
    }
    // 300 snapshots, one a frame from frame 0; every 100th one a yield with s0 and s1 zero.
    void record_snapshots() {
        for (uint32_t i = 0; i < 300; i++) {
            SregTraceRecord& r = g_iotrace.sreg[i];
            r = SregTraceRecord{};
            r.seq = i;
            r.frame = i;
            r.tcb = 0x100 + (i & 1);
            r.func = i % 100 == 50 ? kYield : 0x80040000u;
            r.s0 = i % 100 == 50 ? 0 : 1;
        }
        g_iotrace.sreg_count = 300;
    }
};

TEST_F(debug_server_iotrace, a_search_finds_the_first_match_and_lists_its_neighbours) {
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_find"})"), json::parse(R"({"id":0,"ok":true,"found":false,"total":0,"entries":[]})"));
    record_snapshots();
    const struct {
        const char* request;
        bool found;
        uint64_t match;
        size_t listed;
    } cases[] = {
        {R"({"cmd":"sreg_trace_find","window":0})", true, 50, 1},
        {R"({"cmd":"sreg_trace_find","window":80})", true, 50, 131},  // the window starts at the oldest
        {R"({"cmd":"sreg_trace_find","newest":1,"window":2})", true, 250, 5},
        {R"({"cmd":"sreg_trace_find","frame_lo":"60","window":200})", true, 150, 161},  // window 80 at most
        {R"({"cmd":"sreg_trace_find","zero":0,"yield_only":0,"frame_lo":"7","window":0})", true, 7, 1},
        {R"({"cmd":"sreg_trace_find","tcb":"101"})", false, 0, 0},  // every yield runs on thread 0x100
        {R"({"cmd":"sreg_trace_find","tcb":"100","window":3})", true, 50, 3},  // the window keeps the thread's own
        {R"({"cmd":"sreg_trace_find","frame_hi":"49"})", false, 0, 0},
    };
    for (const auto& c : cases) {
        const json r = ask(c.request);
        EXPECT_EQ(r["found"], c.found) << c.request;
        EXPECT_EQ(r["entries"].size(), c.listed) << c.request;
        if (c.found) {
            EXPECT_EQ(r["match_seq"], c.match) << c.request;
        }
    }
    EXPECT_EQ(seqs(ask(R"({"cmd":"sreg_trace_find","tcb":"100","window":3})")), (std::vector<uint64_t>{48, 50, 52}));
}

TEST_F(debug_server_iotrace, a_filtered_dump_searches_from_the_oldest_snapshot) {
    record_snapshots();
    const struct {
        const char* request;
        std::vector<uint64_t> seqs;
    } cases[] = {
        {R"({"cmd":"sreg_trace_dump","count":2})", {298, 299}},
        {R"({"cmd":"sreg_trace_dump","count":2,"frame_hi":"9"})", {0, 1}},
        {R"({"cmd":"sreg_trace_dump","count":2,"seq_lo":"100"})", {100, 101}},
        {R"({"cmd":"sreg_trace_dump","count":2,"newest":1})", {299, 298}},
        {R"({"cmd":"sreg_trace_dump","count":3,"func_lo":"800171D4","func_hi":"800171D5"})", {50, 150, 250}},
        {R"({"cmd":"sreg_trace_dump","seq_lo":"999"})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(seqs(ask(c.request)), c.seqs) << c.request;
}

TEST_F(debug_server_iotrace, the_read_ranges_hold_eight) {
    for (int slot = 2; slot < 8; slot++)
        EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"1F801100","hi":"1F801110"})")["slot"], slot);
    EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"1F801100","hi":"1F801110"})")["error"], "max ranges reached");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_ranges"})")["ranges"].size(), 8u);
    debug_server_shutdown();
    port = vexlan_test::start_debug_server();
    EXPECT_EQ(ask(R"({"cmd":"rtrace_stats"})")["ranges"], 2) << "a server start presets the ranges again";
    EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"1F801100"})")["error"], "missing hi");
}

}  // namespace

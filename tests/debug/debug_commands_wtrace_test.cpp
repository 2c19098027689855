// The write-trace commands over the debug server: the range-list parsers, the boot store's per-address summary, a
// wrapped ring listed both ways, and the range table's limits.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "debug/write_traces.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

class debug_server_wtrace : public DebugServerFixture {
protected:
    void boot_writes(uint32_t addr, std::initializer_list<uint32_t> values) {
        for (const uint32_t v : values) {
            WriteTraceRecord& r = g_wtrace.boot[g_wtrace.boot_stored];
            r = WriteTraceRecord{};
            r.seq = g_wtrace.boot_total;
            r.addr = addr;
            r.new_value = v;
            r.pc = 0x80010000u + g_wtrace.boot_stored * 4;
            g_wtrace.boot_stored++;
            g_wtrace.boot_total++;
        }
    }
};

TEST_F(debug_server_wtrace, a_boot_series_is_summarised_per_address) {
    boot_writes(0x7000, {0, 5, 5, 0xFF, 5});
    const json r = ask(R"({"cmd":"wtrace_boot_summary"})");
    ASSERT_EQ(r["entries"].size(), 1u);
    const json& s = r["entries"][0];
    EXPECT_EQ(s["writes"], 5);
    EXPECT_EQ(s["transitions"], json::parse(R"(["0x00000000","0x00000005","0x000000FF","0x00000005"])"));
    EXPECT_EQ(s["transition_count"], 4);
    EXPECT_EQ(s["nonzero_writes"], 4);
    EXPECT_EQ(s["min_new"], "0x00000000");
    EXPECT_EQ(s["max_new"], "0x000000FF");
    EXPECT_EQ(s["or_new"], "0x000000FF");
    EXPECT_EQ(s["has_ff"], true);
    EXPECT_EQ(s["has_ffff"], false);
    EXPECT_EQ(s["first_nonzero_seq"], 1);
    EXPECT_EQ(s["first_nonzero_pc"], "0x80010004");
    EXPECT_EQ(s["last_pc"], "0x80010010");

    boot_writes(0x7004, {1});
    const json capped = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":1})");
    EXPECT_EQ(capped["distinct"], 1);
    EXPECT_EQ(capped["overflow"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_summary","addr_lo":"7004"})")["entries"][0]["addr"], "0x00007004");

    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_dump","count":0})")["entries"].size(), 1u);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_dump","newest":1,"count":2})")["entries"][0]["addr"], "0x00007004");
    ask(R"({"cmd":"wtrace_boot_reset"})");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_boot_summary"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"));
}

TEST_F(debug_server_wtrace, a_wrapped_ring_lists_from_its_head) {
    // Two more writes than the ring holds: slots 0 and 1 hold the newest, slot 2 the oldest.
    for (uint64_t seq = 0; seq < kWriteRingSize + 2; seq++)
        if (seq < 3 || seq >= kWriteRingSize) g_wtrace.ring[seq % kWriteRingSize].seq = seq;
    g_wtrace.ring_count = kWriteRingSize + 2;
    g_wtrace.ring_head = 2;
    EXPECT_EQ(seqs(ask(R"({"cmd":"wtrace_dump","count":1})")), (std::vector<uint64_t>{2}));
    EXPECT_EQ(seqs(ask(R"({"cmd":"wtrace_dump","count":3,"newest":1})")),
              (std::vector<uint64_t>{kWriteRingSize + 1, kWriteRingSize, 0}))
        << "slot 262143 was never written here";
    const json stats = ask(R"({"cmd":"wtrace_stats"})");
    EXPECT_EQ(stats["oldest_seq"], 2);
    EXPECT_EQ(stats["newest_seq"], kWriteRingSize + 1);
    ask(R"({"cmd":"wtrace_reset"})");
    EXPECT_EQ(g_wtrace.ring[1].seq, 0u) << "a reset empties every slot the ring used";
}

TEST_F(debug_server_wtrace, the_range_table_holds_64_ranges) {
    ask(R"({"cmd":"wtrace_disarm_all"})");
    for (int i = 0; i < 64; i++) ASSERT_EQ(ask(R"({"cmd":"wtrace_add","lo":"5000","hi":"10"})")["slot"], i);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_add","lo":"5000","hi":"10"})")["error"], "max ranges reached (8)");
    const json listed = ask(R"({"cmd":"wtrace_ranges"})");
    EXPECT_EQ(listed["ranges"].size(), 64u);
    EXPECT_EQ(listed["ranges"][63]["lo"], "0x00005000");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_range","hi":"10"})")["error"], "missing lo");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_add"})")["error"], "max ranges reached (8)");
    ask(R"({"cmd":"wtrace_disarm_all"})");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_add","lo":"5000"})")["error"], "missing hi");
}

TEST(debug_server_wtrace_ranges, a_range_list_is_parsed_or_refused) {
    const struct {
        const char* text;
        int32_t max, result;
        std::vector<uint32_t> bounds;
    } cases[] = {
        {" 0x80001000 , 0x80002000 ; 0x3000,0x4000 ", 4, 2, {0x1000, 0x2000, 0x3000, 0x4000}},
        {"010,0x10", 4, 1, {8, 16}},
        {"   ", 4, 0, {}},
        {"0x1000,0x2000;", 4, -1, {}},
        {"-1,0x2000", 4, -1, {}},
        {"0x1000", 4, -1, {}},
        {"0x1000,", 4, -1, {}},
        {"0x2000,0x1000", 4, -1, {}},
        {"0xA0001000,0x80001000", 4, -1, {}},  // the same physical address
        {"0x100000000,0x1", 4, -1, {}},
        {"0x1000,0x2000 x", 4, -1, {}},
        {"1,2;3,4", 1, -2, {}},
        {"1,2", -1, -1, {}},
    };
    for (const auto& c : cases) {
        TraceRange out[4] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.max), c.result) << c.text;
        for (size_t i = 0; i + 1 < c.bounds.size(); i += 2) {
            EXPECT_EQ(out[i / 2].lo, c.bounds[i]) << c.text;
            EXPECT_EQ(out[i / 2].hi, c.bounds[i + 1]) << c.text;
        }
    }
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, nullptr, 1), -1);
}

TEST(debug_server_wtrace_ranges, the_boot_range_variable_is_checked) {
    const struct {
        const char* text;
        int result;
        const char* error;
    } cases[] = {
        {"1000-2000,3000-4000", 2, ""},
        {" 1000 - 2000 ,\t80003000-80004000 ", 2, ""},
        {"2000-1000", -1, "range 1: hi must exceed lo (physical)"},
        {"1000-2000,A0001000-1000", -1, "range 2: hi must exceed lo (physical)"},
        {"1000", -1, "range 1: expected hex lo-hi"},
        {"1000-2000 x", -1, "range 1: expected hex lo-hi"},
        {"1000-2000,", -1, "range 2: expected hex lo-hi"},
        {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", 8, ""},
        {"1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", -1, "more than 8 ranges"},
    };
    for (const auto& c : cases) {
        char error[96] = "";
        EXPECT_EQ(debug_wtrace_parse_boot_ranges(c.text, error, sizeof error), c.result) << c.text;
        EXPECT_STREQ(error, c.error) << c.text;
    }
}

TEST(debug_server_wtrace_ranges, a_valid_boot_range_variable_widens_the_boot_and_transition_ranges) {
    CPUState cpu = {};
    vexlan_test::boot_bus();
    debug_server_set_cpu(&cpu);
    const struct {
        const char* value;
        int env_ranges, ranges;
        const char* error;
    } cases[] = {
        {"1000-2000,3000-4000", 2, 3, ""},
        {"2000-1000", 0, 1, "range 1: hi must exceed lo (physical)"},
    };
    for (const auto& c : cases) {
        setenv("PSX_WTRACE_BOOT_RANGES", c.value, 1);
        const int port = vexlan_test::start_debug_server();
        const json boot = debug_request(port, R"({"cmd":"wtrace_boot_stats"})");
        const json trans = debug_request(port, R"({"cmd":"wtrace_trans_stats"})");
        debug_server_shutdown();
        EXPECT_EQ(boot["env_ranges"], c.env_ranges) << c.value;
        EXPECT_EQ(boot["ranges"], c.ranges) << c.value;
        EXPECT_EQ(trans["ranges"], c.ranges) << c.value;
        EXPECT_EQ(trans["env_error"], c.error) << c.value;
    }
    unsetenv("PSX_WTRACE_BOOT_RANGES");
}

}  // namespace

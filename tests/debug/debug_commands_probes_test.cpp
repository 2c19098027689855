// The probe commands over the debug server: the cycle watch between two addresses, the program-counter probe list's
// limits, and the call/return window's spellings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/psx_cycles.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

using debug_server_probes = DebugServerFixture;

TEST_F(debug_server_probes, a_region_watch_counts_the_cycles_from_anchor_to_end) {
    ASSERT_EQ(ask(R"({"cmd":"cyc_watch","pc":"80010000","end":"80010100","n":2})")["region"], 1);
    const struct {
        uint32_t target;
        uint64_t advance;  // guest cycles before this dispatch
    } dispatches[] = {
        {0x80010100u, 5},   // an end outside a region counts nothing
        {0x80010000u, 10},  // opens
        {0x80010000u, 0},   // an anchor inside the region changes nothing
        {0x80010100u, 40},  // closes: 40 cycles
        {0x80010000u, 7},
        {0x80010100u, 3},   // second hit: the limit, the watch disarms
        {0x80010000u, 1},
        {0x80010100u, 1},
    };
    for (const auto& d : dispatches) {
        if (d.advance) psx_advance_cycles(uint32_t(d.advance));
        debug_server_dirty_break_maybe_pause(d.target, nullptr);
    }
    const json r = ask(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(r["hits"], 2);
    EXPECT_EQ(r["armed"], 0);
    EXPECT_EQ(r["entries"], json::parse(R"([{"hit_index":0,"pc":"0x00010100","cycles":40},
                                            {"hit_index":1,"pc":"0x00010100","cycles":3}])"));
    EXPECT_EQ(ask(R"({"cmd":"cyc_watch","end":"80010100"})")["error"], "cyc_watch requires pc");
    EXPECT_EQ(ask(R"({"cmd":"cyc_watch","pc":"80010000","n":5000})")["max_hits"], 1024);
}

TEST_F(debug_server_probes, the_probe_list_keeps_sixteen_distinct_addresses) {
    const struct {
        const char* request;
        int n_pcs;
        const char* first;
    } cases[] = {
        {R"({"cmd":"pc_probe_arm","nd_intro":9})", 9, "0x00044580"},  // any other list number: list 1
        {R"({"cmd":"pc_probe_arm","nd_intro":3,"pcs":"0x8006A52C"})", 8, "0x0006A52C"},
        {R"({"cmd":"pc_probe_arm","pcs":"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18"})", 16, "0x00000001"},
        {R"({"cmd":"pc_probe_arm","pcs":"0x80001000 0xA0001000\t0x00001000"})", 1, "0x00001000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.request)["n_pcs"], c.n_pcs) << c.request;
        EXPECT_EQ(ask(R"({"cmd":"pc_probe_dump"})")["slots"][0]["pc"], c.first) << c.request;
    }
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_arm","pcs":"0"})")["error"], "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_dump"})")["armed"], 0);
}

TEST_F(debug_server_probes, the_call_return_window_is_armed_only_by_both_bounds) {
    g_callret_seq = 5;
    const json empty = ask(R"({"cmd":"callret_watch","lo":"80010000","hi":"80010000"})");
    EXPECT_EQ(empty["armed"], false);
    EXPECT_EQ(empty["note"], "empty window (hi <= lo) - NOT recording");
    EXPECT_EQ(g_callret_seq, 0u) << "the ring is reset even for an empty window";

    ASSERT_EQ(ask(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})")["armed"], true);
    const json lone = ask(R"({"cmd":"callret_watch","lo":"80030000"})");
    EXPECT_EQ(lone["error"], "lo without hi");
    EXPECT_EQ(lone["lo"], "0x80010000") << "the window is left unchanged";
    const json legacy = ask(R"({"cmd":"callret_watch","lo":"0"})");
    EXPECT_EQ(legacy["armed"], false);
    EXPECT_EQ(legacy["note"], "disarmed (legacy lo=0 spelling; prefer disarm=true)");
    EXPECT_EQ(callret_armed(), 0);

    EXPECT_EQ(ask(R"({"cmd":"xprobe_watch","targets":""})")["note"],
              "no targets watched - the xprobe watched dump will be empty regardless of what the game calls; pass "
              "targets=0x... to watch");
}

}  // namespace

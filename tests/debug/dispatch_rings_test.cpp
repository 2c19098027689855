// The unknown-dispatch and segment-miss rings: fed by the runtime's real unknown-dispatch path, read through the
// socket by ping, dispatch_stats, unknown_dispatch_log and segment_misses, and by the run report.
#include "debug/dispatch_rings.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "debug/debug_server.h"
#include "debug_request.h"
#include "runtime/cpu/traps.h"
#include "test_support.h"

namespace {

using nlohmann::json;

int has_code_in_kseg0(uint32_t address) { return address >= 0x80000000u && address < 0xA0000000u; }

struct debug_server_dispatch_rings : ::testing::Test {
    void SetUp() override { psx_dispatch_rings_reset(); }
};

// A dispatch to an address without code is counted everywhere a tool looks: before, ping and the run report said 0.
TEST_F(debug_server_dispatch_rings, a_miss_shows_in_ping_the_logs_and_the_run_report) {
    const auto dir = vexlan_test::temp_dir("dispatch_rings");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vexlan_test::boot_bus();
    CPUState cpu;
    vexlan_test::cpu_fixture_init_bus(&cpu);
    cpu.gpr[31] = 0x80010008u;
    cpu.gpr[4] = 0x11u;
    cpu.gpr[5] = 0x22u;
    psx_unknown_dispatch_set_fail_fast(0);
    s_frame_count = 9;
    psx_unknown_dispatch(&cpu, 0x80123450u, 0x00123450u);
    psx_unknown_dispatch(&cpu, 0x80123450u, 0x00123450u);
    psx_unknown_dispatch(&cpu, 0x80200000u, 0x00200000u);
    EXPECT_EQ(psx_segment_miss_note(0x00030000u, has_code_in_kseg0, 0x80010008u, 0x801FFF00u, 9), 0x80030000u);

    const int port = vexlan_test::start_debug_server();
    const json ping = debug_request(port, "ping");
    EXPECT_EQ(ping["dispatch_miss_total"], 3);
    EXPECT_EQ(ping["dispatch_miss_unique"], 2);
    EXPECT_EQ(ping["segment_miss_total"], 1);
    const json stats = debug_request(port, R"({"cmd":"dispatch_stats"})");
    EXPECT_EQ(stats["miss_total"], 3);
    EXPECT_EQ(stats["segment_miss_unique"], 1);

    const json tail = debug_request(port, R"({"cmd":"unknown_dispatch_log","tail":2})");
    ASSERT_EQ(tail["tail"], 2);
    EXPECT_EQ(tail["entries"][1], json::parse(R"({"seq":2,"addr":"0x80200000","phys":"0x00200000","ra":"0x80010008",
                                                  "a0":"0x00000011","a1":"0x00000022","frame":9})"));
    // A summary spends its counts and re-counts the table from the ring, so a second one lists the same counts.
    const json expected = json::parse(R"([{"phys":"0x00123450","count":2},{"phys":"0x00200000","count":1}])");
    EXPECT_EQ(debug_request(port, R"({"cmd":"unknown_dispatch_log"})")["summary"], expected);
    EXPECT_EQ(debug_request(port, R"({"cmd":"unknown_dispatch_log"})")["summary"], expected);

    const json misses = debug_request(port, R"({"cmd":"segment_misses","tail":10})");
    EXPECT_EQ(misses["tail"], 1);
    EXPECT_EQ(misses["entries"][0]["home"], "0x80030000");
    EXPECT_EQ(misses["entries"][0]["kind"], "game");
    debug_server_shutdown();

    psx_crash_trace_dump("check", 0);
    const auto bytes = vexlan_test::read_file(dir / "psx_last_run_report.json");
    const json report = json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["unknown_dispatch_tail"]["total"], 3);
    EXPECT_EQ(report["unknown_dispatch_tail"]["entries"].size(), 3u);
    EXPECT_EQ(report["unknown_dispatch_tail"]["entries"][0]["addr"], "0x80123450");
    EXPECT_EQ(report["segment_misses"]["top"],
              json::parse(R"([{"pc":"0x00030000","home":"0x80030000","count":1,"kind":"game"}])"));
    EXPECT_EQ(report["ce_profile"]["cur_frame"], 4294967295u);
}

TEST_F(debug_server_dispatch_rings, rings_keep_the_newest_records_and_tables_rank_them) {
    // 2,000 distinct targets: the ring keeps the newest 65,536 records, the table stops at 1,024 targets.
    for (uint32_t i = 0; i < 70000; i++) psx_unknown_dispatch_record(0x80000000u + i, (i % 2000 + 1) * 4, 0, 0, 0);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 70000u);
    EXPECT_EQ(crash_trace_unknown_unique(), 1024u);
    UnknownDispatchRecord r;
    crash_trace_unknown_get(&r, 4463);
    EXPECT_EQ(r.seq, 69999u);
    EXPECT_EQ(r.addr, 0x80000000u + 69999);

    for (const uint32_t pc : {0x80001000u, 0x80000800u, 0x80002000u, 0x80001000u, 0x80000800u, 0x80002000u, 0x80002000u})
        psx_segment_miss_record_kind(pc, pc & 0x1FFFFFFFu, 0, 0, 0, pc == 0x80002000u);
    uint32_t pcs[4], kinds[4];
    uint64_t counts[4];
    ASSERT_EQ(psx_segment_miss_summary(pcs, nullptr, counts, kinds, 4), 3u);
    EXPECT_EQ(pcs[0], 0x80002000u);  // three misses
    EXPECT_EQ(std::string(psx_segment_miss_kind_name(kinds[0])), "bios");
    EXPECT_EQ(pcs[1], 0x80000800u);  // two each: the lower address first
    EXPECT_EQ(pcs[2], 0x80001000u);
    EXPECT_EQ(counts[2], 2u);
    EXPECT_EQ(psx_segment_miss_summary(pcs, nullptr, nullptr, nullptr, 1), 1u);

    // Aliases are tried as KUSEG, KSEG0, KSEG1; a pc with code of its own is no miss.
    EXPECT_EQ(psx_segment_miss_home(0xA0001000u, [](uint32_t) { return 1; }), 0x00001000u);
    EXPECT_EQ(psx_segment_miss_home(0x00001000u, nullptr), 0u);
    EXPECT_EQ(psx_segment_miss_note(0x80001000u, has_code_in_kseg0, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_total(), 7u);
    psx_dispatch_rings_reset();
    EXPECT_EQ(psx_segment_miss_total(), 0u);
    EXPECT_EQ(psx_segment_miss_summary(pcs, nullptr, nullptr, nullptr, 4), 0u);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 0u);
    EXPECT_EQ(crash_trace_unknown_unique(), 0u);
    crash_trace_unknown_get(&r, 0);
    EXPECT_EQ(r.addr, 0u);
}

}  // namespace

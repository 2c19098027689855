// The parity and device traces, fed through their producers' entry points and read back through the commands.
#include "debug/parity_trace.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug_request.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

namespace {

using nlohmann::json;

std::map<uint32_t, uint32_t> g_words;  // guest words the trace reads; absent ones read 0
uint32_t read_guest(CPUState*, uint32_t address) { return g_words.count(address) ? g_words[address] : 0u; }

constexpr uint32_t kWatchedTcb = 0x1000, kOtherTcb = 0x2000, kTrigger = 0x80099990u;

void run_thread(uint32_t tcb) {
    g_words[0x108] = 0x500;  // the kernel's process block, whose first word is the current TCB
    g_words[0x500] = tcb;
}

TEST(debug_server_parity_trace, a_watched_thread_is_traced_until_the_trigger) {
    vexlan_test::boot_bus();
    const int port = vexlan_test::start_debug_server();
    json empty = debug_request(port, R"({"cmd":"parity_dump","count":0})");
    EXPECT_EQ(empty["count"], 0);
    EXPECT_TRUE(empty["entries"].empty());
    EXPECT_EQ(empty["emitted"], 0);

    const uint32_t watch[] = {0x80020000u, 0x80020004u};
    parity_trace_config(kWatchedTcb, kTrigger, 0x88, 0, watch, 2);
    EXPECT_EQ(debug_request(port, R"({"cmd":"parity_ctl","arm":1})")["armed"], 1);
    g_words[kWatchedTcb + 0x88] = 0x80031234u;
    g_words[0x80020000u] = 7;
    // Another thread runs and writes across both watched words: the writes are that thread's.
    run_thread(kOtherTcb);
    parity_trace_record(PARITY_DISPATCH, 0x80040000u, 0, 0, 0x80040000u, read_guest, nullptr);
    parity_trace_note_write(0xA0020002u, 4, 0x80050000u);
    EXPECT_EQ(parity_trace_total(), 0u);

    run_thread(kWatchedTcb);
    for (int i = 0; i < 10; i++)
        parity_trace_record(PARITY_DISPATCH, 0x80030000u, 0x80030100u, 0x801FFF00u, 0x80030000u, read_guest, nullptr);
    parity_trace_record(PARITY_YIELD, 0x80030010u, 0, 0, 0x3000, read_guest, nullptr);
    parity_trace_record(PARITY_DISPATCH, kTrigger, 0, 0, kTrigger, read_guest, nullptr);
    parity_trace_record(PARITY_DISPATCH, 0x80030000u, 0, 0, 0x80030000u, read_guest, nullptr);  // frozen: dropped
    parity_trace_note_write(0x80020000u, 4, 0x80060000u);                                      // frozen: ignored

    const json all = debug_request(port, R"({"cmd":"parity_dump"})");
    EXPECT_EQ(all["total"], 12);
    EXPECT_EQ(all["frozen"], 1);
    ASSERT_EQ(all["emitted"], 12);
    const json first = all["entries"][0];
    EXPECT_EQ(first["cur_tcb"], "0x00001000");
    EXPECT_EQ(first["epc"], "0x80031234");
    EXPECT_EQ(first["w"][0], "0x00000007");
    EXPECT_EQ(first["wwpc"][0], "0x80050000");
    EXPECT_EQ(first["wwpc"][1], "0x80050000");
    EXPECT_EQ(first["wwt"][1], "0x00002000");
    EXPECT_EQ(first["wwpc"][2], "0x00000000");
    EXPECT_EQ(all["entries"][11]["kind"], "trigger");

    const json runs = debug_request(port, R"({"cmd":"parity_dump","transitions":1})");
    ASSERT_EQ(runs["emitted"], 3);
    EXPECT_EQ(runs["entries"][0]["reps"], 10);
    EXPECT_EQ(runs["entries"][0]["seq"], 9);  // a run prints its last record
    EXPECT_EQ(runs["entries"][1]["kind"], "yield");
    EXPECT_EQ(runs["entries"][1]["reps"], 1);
    EXPECT_EQ(runs["entries"][2]["reps"], 1);

    // Arming does not unfreeze; an arm value other than 0 or 1 changes nothing; reset comes before arm.
    EXPECT_EQ(debug_request(port, R"({"cmd":"parity_ctl","arm":2})"),
              json::parse(R"({"id":0,"ok":true,"armed":1,"frozen":1,"total":12})"));
    EXPECT_EQ(debug_request(port, R"({"cmd":"parity_ctl","reset":1,"arm":0})"),
              json::parse(R"({"id":0,"ok":true,"armed":0,"frozen":0,"total":0})"));
    debug_server_shutdown();
}

// The dispatcher skips the trace hook's work while its gate is closed, and the bus tells the trace of RAM stores only
// while it is armed: arming must open both ways in.
TEST(debug_server_parity_trace, arming_opens_the_dispatch_gate_and_the_store_path) {
    vexlan_test::boot_bus();
    const int port = vexlan_test::start_debug_server();
    const uint32_t watch[] = {0x80020000u};
    parity_trace_config(kWatchedTcb, kTrigger, 0x88, 0, watch, 1);
    debug_request(port, R"({"cmd":"parity_ctl","reset":1,"arm":1})");
    EXPECT_NE(g_psx_dispatch_gate & PSX_DISPATCH_GATE_PARITY, 0u);
    run_thread(kWatchedTcb);
    g_debug_last_store_pc = 0x80012340u;
    psx_write_word(0x80020000u, 5);  // a guest store through the bus
    parity_trace_record(PARITY_DISPATCH, 0x80030000u, 0, 0, 0x80030000u, read_guest, nullptr);
    const json dump = debug_request(port, R"({"cmd":"parity_dump"})");
    ASSERT_EQ(dump["emitted"], 1);
    EXPECT_EQ(dump["entries"][0]["wwpc"][0], "0x80012340");
    debug_request(port, R"({"cmd":"parity_ctl","reset":1,"arm":0})");
    EXPECT_EQ(g_psx_dispatch_gate & PSX_DISPATCH_GATE_PARITY, 0u);
    debug_server_shutdown();
}

TEST(debug_server_parity_trace, the_device_trace_lists_raised_interrupts_by_source_and_cycle) {
    vexlan_test::boot_bus();
    const int port = vexlan_test::start_debug_server();
    psx_irq_raise(PSX_IRQ_VBLANK, 0);  // disarmed: not recorded
    EXPECT_EQ(debug_request(port, R"({"cmd":"devtrace_ctl","arm":1})"),
              json::parse(R"({"id":0,"ok":true,"armed":1,"total":0})"));
    const uint64_t start = psx_get_cycle_count();
    for (uint32_t line : {4u, 2u, 4u}) psx_irq_raise(line, int32_t(line * 10));
    const json timers = debug_request(port, R"({"cmd":"devtrace_dump","src":4})");
    EXPECT_EQ(timers["total"], 3);
    ASSERT_EQ(timers["emitted"], 2);
    EXPECT_EQ(timers["events"][0]["src"], "timer0");
    EXPECT_EQ(timers["events"][1]["seq"], 2);
    EXPECT_EQ(timers["events"][1]["detail"], 40);
    const std::string below = "\"" + std::to_string(start) + "\"";
    EXPECT_EQ(debug_request(port, R"({"cmd":"devtrace_dump","cyc_hi":)" + below + "}")["emitted"], 0);  // exclusive
    EXPECT_EQ(debug_request(port, R"({"cmd":"devtrace_dump","cyc_lo":)" + below + "}")["emitted"], 3);
    EXPECT_EQ(debug_request(port, R"({"cmd":"devtrace_ctl","reset":1})")["total"], 0);
    debug_server_shutdown();
}

}  // namespace

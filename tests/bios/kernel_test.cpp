// The built-in BIOS's kernel, checked end to end by guest programs run in the headless runner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "psx_run_driver.h"

namespace {

using vexlan_test::guest_exe;
using RunResult = vexlan_test::CommandResult;
using vexlan_test::tty_text;

constexpr double kFrameCycles = 571212.0;  // NTSC: 263 lines of 3413 video clocks

RunResult run_guest(const char* name, const std::string& env = "") {
    return vexlan_test::run_psx_run("--max-frames 600 --dump-regs " + guest_exe(name), env);
}

unsigned long long final_cycles(const std::string& output) {
    size_t at = output.find("cycles=");
    return at == std::string::npos ? 0 : std::stoull(output.substr(at + 7));
}

TEST(guest_events, event_functions_on_the_control_blocks) {
    RunResult r = run_guest("events.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tty_text(r.output),
              "opened 16, first f1000000, last f100000f, full ffffffff\n"
              "close 3: 1, reopen f1000003\n"
              "disabled: test 0, calls 0\n"
              "enabled, nothing delivered: test 0\n"
              "delivered: test 1 then 0, calls 1\n"
              "handler disabled: calls 1, mark ready 1\n"
              "out of range: close 0, test 0, enable 0\n");
}

// Sixty vblank interrupts reach both a polled and a handler event, and the wait ends within a frame of 60 frames.
TEST(guest_vblank, sixty_events_in_sixty_frames) {
    RunResult r = run_guest("vblank.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tty_text(r.output), "vblank events 60, handler calls 60\n");
    EXPECT_NEAR(double(final_cycles(r.output)), 60 * kFrameCycles, kFrameCycles) << r.output;
}

// The high-level scheduler and the fiber scheduler switch the same threads in the same order, with vblank
// interrupts taken in both threads.
TEST(guest_threads, same_interleaving_with_either_scheduler) {
    const std::string expected =
        "opened ff000001\nmain 0, vblanks 1\nworker 0, vblanks 2\nmain 1, vblanks 3\nworker 1, vblanks 4\n"
        "main 2, vblanks 5\nworker 2, vblanks 6\nclosed 1\nto a closed thread 0\n";
    for (const char* env : {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"}) {
        RunResult r = run_guest("threads.exe", env);
        EXPECT_EQ(r.status, 0) << env << "\n" << r.output;
        EXPECT_EQ(tty_text(r.output), expected) << env;
    }
}

TEST(guest_syscall, critical_sections_and_a_custom_syscall) {
    RunResult r = run_guest("syscall.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tty_text(r.output),
              "critical section: enter 1, nested enter 0\n"
              "vblank inside: 0\n"
              "vblank after exit: 1\n"
              "syscall handler calls 1, value kept 1\n");
}

// Interrupt counts over 30 frames match the programmed periods: 0xC000 cycles, and 0x1000 ticks of cycles / 8.
TEST(guest_timers, interrupt_counts_match_the_programmed_rates) {
    RunResult r = run_guest("timers.exe");
    ASSERT_EQ(r.status, 0) << r.output;
    int count0 = -1, count2 = -1, below = -1, after0 = -1, after2 = -1;
    std::string text = tty_text(r.output);
    ASSERT_EQ(std::sscanf(text.c_str(), "rcnt0 %d, rcnt2 %d over 30 frames\nbelow target %d, after stop %d %d",
                          &count0, &count2, &below, &after0, &after2),
              5)
        << text;
    EXPECT_LE(std::fabs(count0 - 30 * kFrameCycles / 0xC000), 1.0) << text;
    EXPECT_LE(std::fabs(count2 - 30 * kFrameCycles / (8 * 0x1000)), 1.0) << text;
    EXPECT_EQ(below, 1);
    EXPECT_EQ(after0, 0);
    EXPECT_EQ(after2, 0);
}

TEST(guest_dma_otc, fills_the_ordering_table) {
    RunResult r = run_guest("dma_otc.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tty_text(r.output), "otc busy after start 0, bad entries 0\n");
}

TEST(guest_kernel_lib, printf_and_the_string_and_memory_helpers) {
    RunResult r = run_guest("kernel_lib.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tty_text(r.output),
              "[-42|7|4294967295|beef|BEEF|q|str|%|   12|-0012|00ab|1234ABCD|(null)|99|  x]\n"
              "printed 77\n"
              "strlen 6, strcmp 1 1 1\n"
              "mem 010123459xxxxxx, memcmp 1 1\n"
              "patched strlen 101, put back 6\n");
}

// Rewritten code runs after FlushCache, and the flush's isolated stores never reach RAM.
TEST(guest_flush_cache, rewritten_code_runs_and_low_ram_survives) {
    RunResult r = run_guest("flush_cache.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tty_text(r.output), "function 1 then 2, SR kept 1, vectors kept 1\n");
}

}  // namespace

#include "runtime/exec/fntrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "cpu_fixture.h"
#include "fake_machine.h"
#include "hw/cdrom/cdrom.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"

namespace {

constexpr uint32_t kRegSp = 29, kRegRa = 31;

class fntrace : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::cpu_fixture_init(&cpu);
        vexlan_fake::reset();
        fntrace_set_game_range(0);
        fntrace_set_record_all(0);
        fntrace_disarm_all();
        g_insn_log_frozen = 0;
        dirty_ram_clear_text_image();  // no game text to compare with: the game's start cleans every code page
        // Each case starts as a process does, before any trace ring exists.
        ring_before = std::exchange(g_fntrace_ring, nullptr);
    }
    void TearDown() override {
        psx_game_dispatch_register(nullptr, 0);
        if (g_fntrace_ring != ring_before) std::free(g_fntrace_ring);
        g_fntrace_ring = ring_before;
    }
    CPUState cpu;
    FnTraceEntry* ring_before = nullptr;
};

void no_code(CPUState*) {}

TEST_F(fntrace, entry_dispatch_marks_the_game_started_once) {
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(ram, 0x5A, 32);
    dirty_ram_mark_executable_range(0x30000, 0x1000);  // game code the BIOS loaded
    ASSERT_EQ(dirty_ram_is_dirty(0x80030000), 1);
    static const PsxDispatchEntry kGameTable[] = {{0x30000, no_code}};  // translated game code is linked in
    psx_game_dispatch_register(kGameTable, 1);

    fntrace_restore_game_started(1);
    fntrace_set_game_range(0x80010000);
    EXPECT_EQ(fntrace_is_game_started(), 0) << "a new entry clears the mark";

    // The drive switches to the game's disc speed when the game starts, and only then.
    auto divisor = [] {
        CdromDebugSnapshot snap;
        cdrom_debug_snapshot(&snap);
        return snap.speed_divisor;
    };
    cdrom_set_speed(1);
    cdrom_set_game_speed(4);
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    EXPECT_EQ(divisor(), 1);
    fntrace_record(&cpu, 0xA0010000);  // the entry through another segment
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(divisor(), 4);
    cdrom_set_speed(1);
    EXPECT_EQ(ram[0], 0);
    EXPECT_EQ(ram[15], 0);
    EXPECT_EQ(ram[16], 0x5A) << "only the low boot scratch words are cleared";
    EXPECT_EQ(dirty_ram_is_dirty(0x80030000), 0) << "the game's code pages are its baseline";

    fntrace_record(&cpu, 0x80010000);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000);
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(divisor(), 1);

    // A restored mark has no side effects.
    fntrace_restore_game_started(0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(divisor(), 1);
    cdrom_set_game_speed(1);
}

// Without translated game code nothing native stands for the loaded pages: they stay dirty, to be interpreted.
TEST_F(fntrace, a_start_without_translated_code_leaves_the_loaded_pages_dirty) {
    dirty_ram_mark_executable_range(0x30000, 0x1000);
    fntrace_set_game_range(0x80030000);
    fntrace_record(&cpu, 0x80030000);
    ASSERT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80030000), 1);
}

TEST_F(fntrace, a_dispatch_to_zero_freezes_the_function_trace) {
    EXPECT_EQ(g_fntrace_ring, nullptr) << "no memory before tracing is armed";
    fntrace_record(&cpu, 0x80010000);
    EXPECT_EQ(g_fntrace_ring, nullptr);

    ASSERT_EQ(fntrace_arm(0x80010000), 1);
    ASSERT_EQ(fntrace_arm(0x00000000), 1);
    const uint64_t seq = g_fntrace_seq;
    cpu.gpr[kRegRa] = 0x80011234;
    fntrace_record(&cpu, 0x80010000);
    fntrace_record(&cpu, 0x80010100);  // not armed
    ASSERT_NE(g_fntrace_ring, nullptr);
    EXPECT_EQ(g_fntrace_seq, seq + 1);
    EXPECT_EQ(g_fntrace_ring[seq].pc, 0x80010000u);
    EXPECT_EQ(g_fntrace_ring[seq].ra, 0x80011234u);

    fntrace_record(&cpu, 0x00000000);  // still traced, and freezes the trace
    EXPECT_EQ(g_insn_log_frozen, 1);
    EXPECT_EQ(g_fntrace_seq, seq + 2);
    fntrace_set_record_all(1);
    fntrace_record(&cpu, 0x80010000);
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(g_fntrace_seq, seq + 2);
    g_insn_log_frozen = 0;
    fntrace_record(&cpu, 0x80020000);
    EXPECT_EQ(g_fntrace_seq, seq + 3);

    // Only the first 64 bytes count as a null jump.
    g_insn_log_frozen = 0;
    fntrace_record(&cpu, 0x80000040);
    EXPECT_EQ(g_insn_log_frozen, 0);
    fntrace_record(&cpu, 0xA000003C);
    EXPECT_EQ(g_insn_log_frozen, 1);
}

TEST_F(fntrace, a_stack_switch_adds_one_stack_domain_entry) {
    cpu.gpr[kRegSp] = 0x801FFF00;
    fntrace_record(&cpu, 0x80010000);
    const uint64_t seq = g_spdom_seq;
    cpu.gpr[kRegSp] = 0x801F0010;  // moves within the same 64 KiB
    fntrace_record(&cpu, 0x80010100);
    EXPECT_EQ(g_spdom_seq, seq);

    std::memcpy(memory_get_ram_ptr() + PSX_KERNEL_PCB_PTR, "\x00\x02\x00\x80", 4);  // process block 0x80000200
    std::memcpy(memory_get_ram_ptr() + 0x200, "\x00\x00\x05\x80", 4);              // current TCB 0x80050000
    cpu.gpr[kRegSp] = 0x1F8003F0;
    fntrace_record(&cpu, 0x80010200);
    ASSERT_EQ(g_spdom_seq, seq + 1);
    const FnTraceSpDom& entry = g_spdom_ring[seq % FNTRACE_SPDOM_SIZE];
    EXPECT_EQ(entry.prev_sp, 0x801FFF00u);
    EXPECT_EQ(entry.new_sp, 0x1F8003F0u);
    EXPECT_EQ(entry.pc, 0x80010200u);
    EXPECT_EQ(entry.tcb, 0x80050000u);
    std::memset(memory_get_ram_ptr(), 0, 0x400);

    const FnTraceDispTail& tail = g_disp_tail[(g_disp_tail_seq - 1) % FNTRACE_DISP_TAIL_SIZE];
    EXPECT_EQ(tail.pc, 0x80010200u);
    EXPECT_EQ(tail.sp, 0x1F8003F0u);
}

TEST_F(fntrace, a_flattened_bail_enters_the_ledger) {
    psx_bail_ledger_reset();
    fntrace_record(&cpu, 0x80010000);  // notes the current count
    g_psx_bail_flattened++;
    g_debug_current_func_addr = 0x12340;
    cpu.gpr[kRegSp] = 0x801FFF00;
    cpu.gpr[kRegRa] = 0x80015550;
    fntrace_record(&cpu, 0x80020000);
    fntrace_record(&cpu, 0x80020000);  // unchanged: nothing more
    uint32_t site = 0, wild = 0, site_sp = 0, guest_sp = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&site, &wild, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(site, 0x12340u);
    EXPECT_EQ(wild, 0x80020000u);
    EXPECT_EQ(site_sp, 0x801FFF00u);
    EXPECT_EQ(guest_sp, 0x80015550u);
    EXPECT_EQ(count, 1u);
}

}  // namespace

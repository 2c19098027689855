#include "runtime/cpu/cpu_state.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "cpu_fixture.h"

// The record is shared with separately compiled code: pin every offset.
static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, read_word) == 528);
static_assert(offsetof(CPUState, write_word) == 536);
static_assert(offsetof(CPUState, read_half) == 544);
static_assert(offsetof(CPUState, write_half) == 552);
static_assert(offsetof(CPUState, read_byte) == 560);
static_assert(offsetof(CPUState, write_byte) == 568);
static_assert(offsetof(CPUState, muldiv_busy_until) == 576);
static_assert(offsetof(CPUState, gte_busy_until) == 584);
static_assert(offsetof(CPUState, read_absorb) == 592);
static_assert(offsetof(CPUState, read_absorb_which) == 625);
static_assert(offsetof(CPUState, read_fudge) == 626);
static_assert(offsetof(CPUState, load_delay_reg) == 627);
static_assert(offsetof(CPUState, load_delay_absorb) == 628);
static_assert(sizeof(CPUState) == 632);
static_assert(PSX_CPU_ARCH_WORDS * 4 == offsetof(CPUState, gte_ctrl) + sizeof(uint32_t[32]));

TEST(cpu_state, dispatchable_pcs) {
    EXPECT_FALSE(psx_is_dispatchable(0));
    EXPECT_FALSE(psx_is_dispatchable(0x80000048u));
    EXPECT_TRUE(psx_is_dispatchable(0xBFC00000u));
    EXPECT_TRUE(psx_is_dispatchable(0x80000080u));
}

TEST(cpu_state, tcb_validity) {
    struct Case {
        uint32_t base, size, tcb;
        bool valid;
    };
    const uint32_t base = 0x80010000u, size = 4 * PSX_TCB_SIZE;
    const Case cases[] = {
        {base, size, base, true},
        {base, size, base + 192, true},
        {base, size, base + 3 * 192, true},
        {base, size, base + 4 * 192, false},  // one past the array
        {base, size, base + 96, false},       // inside an element
        {base, size, base - 192, false},      // below the array (the offset wraps)
        {0, size, 0, false},                  // no array yet
        {base, 0, base, false},
        {0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(psx_tcb_valid_in(c.base, c.size, c.tcb)), c.valid)
            << std::hex << "base " << c.base << " size " << c.size << " tcb " << c.tcb;
}

TEST(cpu_state, tcb_validity_reads_the_kernel_words) {
    CPUState cpu;
    vexlan_test::cpu_fixture_init(&cpu);
    EXPECT_FALSE(psx_tcb_is_valid(&cpu, 0));  // fresh boot: words 0x110 and 0x114 are still 0
    vexlan_test::guest_word_set(PSX_KERNEL_TCB_BASE, 0x80010000u);
    vexlan_test::guest_word_set(PSX_KERNEL_TCB_SIZE, 2 * PSX_TCB_SIZE);
    EXPECT_TRUE(psx_tcb_is_valid(&cpu, 0x800100C0u));
    EXPECT_FALSE(psx_tcb_is_valid(&cpu, 0x80010180u));
}

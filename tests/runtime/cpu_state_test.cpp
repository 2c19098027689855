#include "runtime/cpu_state.h"

#include <gtest/gtest.h>

#include <cstddef>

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

// The executor's own rules on small programs in guest RAM: the load delay where it is kept, the address errors it
// raises itself, delay-slot rules, COP0 writes, immediate patching and the divide corner cases.
#include "runtime/exec/dirty_ram_exec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <vector>

#include "fake_spies.h"
#include "pgxp_shadow.h"
#include "quiet_devices.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/exec/dirty_ram_exec_decode.h"
#include "runtime/exec/exec_services.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycles.h"

namespace {

// Encoders for the few instructions the cases need.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t lw(uint32_t rt, int16_t off, uint32_t base) { return i_type(MIPS_OP_LW, base, rt, (uint16_t)off); }
constexpr uint32_t lwl(uint32_t rt, int16_t off, uint32_t base) { return i_type(MIPS_OP_LWL, base, rt, (uint16_t)off); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, MIPS_FN_ADDU); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) { return i_type(MIPS_OP_ADDIU, rs, rt, (uint16_t)imm); }
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, MIPS_FN_JR); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int16_t words) { return i_type(MIPS_OP_BEQ, rs, rt, (uint16_t)words); }
constexpr uint32_t j(uint32_t target) { return (MIPS_OP_J << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return (MIPS_OP_COP0 << 26) | (MIPS_COP_MT << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t div_(uint32_t rs, uint32_t rt, bool u) { return r_type(rs, rt, 0, 0, u ? MIPS_FN_DIVU : MIPS_FN_DIV); }
constexpr uint32_t kNop = 0;

using vexlan_test::Shadow;
using vexlan_test::shadow_of;

CPUState* g_follow_cpu = nullptr;  // the record a follow callback reads pc from

// A loop's follow that counts the transfers handed to it and goes on quietly.
struct QuietFollow {
    uint32_t calls = 0;
    static int32_t after(void* ctx, uint32_t) {
        ++static_cast<QuietFollow*>(ctx)->calls;
        return DIRTY_RAM_FOLLOW_QUIET;
    }
};

class exec_edge : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override {
        cpu.load_delay_reg = 32;
        cpu.read_word = psx_read_word;
        cpu.write_word = psx_write_word;
        cpu.read_half = psx_read_half;
        cpu.write_half = psx_write_half;
        cpu.read_byte = psx_read_byte;
        cpu.write_byte = psx_write_byte;
        std::memset(g_psx_ram, 0, g_psx_ram_size);
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = 0;
        vexlan_fake::reset_spies();
    }
    void TearDown() override {
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = 0;
        g_psx_mod_immediate_live = 0;
        g_psx_mod_instruction_hooks = 0;
    }

    // A record with the timing fields at rest and the bus's accessors.
    static CPUState fresh_cpu() {
        CPUState fresh{};
        fresh.load_delay_reg = 32;
        fresh.read_absorb_which = 0;
        fresh.read_fudge = 32;
        fresh.read_word = psx_read_word;
        fresh.write_word = psx_write_word;
        fresh.read_byte = psx_read_byte;
        fresh.write_byte = psx_write_byte;
        fresh.read_half = psx_read_half;
        fresh.write_half = psx_write_half;
        return fresh;
    }
    static void put(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(g_psx_ram + (address & g_psx_ram_mask), &w, 4);
            address += 4;
        }
    }
    static uint32_t word_at(uint32_t address) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (address & g_psx_ram_mask), 4);
        return w;
    }
    // Executes n instructions from address, following control decisions; returns where execution continues.
    uint32_t run(uint32_t address, int n) {
        for (int i = 0; i < n; ++i) {
            uint32_t next = 0;
            const int32_t r = exec_one_fetched(&cpu, address, word_at(address), &next);
            address = r ? cpu.pc : next;
        }
        return address;
    }
    // What a run leaves that the same instructions stepped one by one must leave too: the clock since start, where
    // the devices were last walked to (~0 for none: no event is due after a walk) and the record.
    struct Outcome {
        uint64_t cycles;
        uint64_t walked;
        CPUState cpu;
    };
    Outcome outcome(uint64_t start, uint64_t synced) const {
        const uint64_t walked = psx_devices_synced_cycle();
        return {psx_get_cycle_count() - start, walked != synced ? walked - start : ~0ull, cpu};
    }
    static void expect_same(const Outcome& burst, const Outcome& steps) {
        EXPECT_EQ(burst.cycles, steps.cycles);
        EXPECT_EQ(burst.walked, steps.walked);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(burst.cpu.gpr[i], steps.cpu.gpr[i]) << "register " << i;
    }
    // What a run of stores made as straight runs and as single steps must agree on: the cycles, the bus's count
    // and last store, the guard's record and the registers.
    template <class Result>
    static void expect_same_stores(const Result& burst, const Result& steps) {
        EXPECT_EQ(burst.cycles, steps.cycles);
        EXPECT_EQ(burst.stores, steps.stores);
        EXPECT_EQ(burst.guard_seq, steps.guard_seq);
        EXPECT_EQ(burst.last_store_pc, steps.last_store_pc);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(burst.cpu.gpr[i], steps.cpu.gpr[i]) << "register " << i;
    }
    // A straight run from address that follows its transfers quietly, within budget: where execution goes on and the
    // instructions it ran.
    struct Followed {
        uint32_t stop, ran;
    };
    Followed run_followed(uint32_t address, uint32_t budget) {
        QuietFollow f;
        uint64_t mark = 0;
        uint32_t next = 0;
        const DirtyRamFollow follow{&QuietFollow::after, &f, 1, 0, 0, &mark, &next, nullptr};
        int32_t decided = -1;
        const uint32_t ran = exec_run_straight(&cpu, address, 0, budget, &decided, &follow);
        return {decided ? cpu.pc : next, ran};
    }
    // Runs from address to end: a straight run first (with no follow) when asked, then single steps.
    void run_to(uint32_t address, uint32_t end, bool straight) {
        if (straight) {
            int32_t decided = -1;
            const uint32_t ran = exec_run_straight(&cpu, address, 0, 1000, &decided, nullptr);
            EXPECT_GT(ran, 0u);
            address = decided ? cpu.pc : address + 4 * ran;
        }
        while (address != end) address = run(address, 1);
    }
    // With the precision shadows on in CPU mode from nothing, from a fresh record with the register base_reg at base:
    // from code to end by the exact path, every instruction alone, or by a straight run and the fast path's single
    // steps after it. The cycles it took.
    uint64_t precise_run(uint32_t code, uint32_t end, bool exact, uint32_t base_reg, uint32_t base) {
        pgxp_reset();
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
        EXPECT_TRUE(pgxp_active());
        cpu = fresh_cpu();
        cpu.gpr[base_reg] = base;
        const uint64_t start = psx_get_cycle_count();
        if (exact) {
            g_psx_mod_instruction_hooks = 1;
            for (uint32_t x = code; x != end;) x = run(x, 1);
            g_psx_mod_instruction_hooks = 0;
        } else {
            const uint64_t fast0 = g_dirty_ram_fast_insns;
            run_to(code, end, true);
            EXPECT_GT(g_dirty_ram_fast_insns, fast0);
        }
        return psx_get_cycle_count() - start;
    }
};

TEST_F(exec_edge, load_delay_only_in_kernel_area) {
    struct Case {
        uint32_t code;
        uint32_t r3_expected;  // what the instruction right after the load sees
    };
    for (const Case c : {Case{0x80001000u, 0xAAAAu}, Case{0x80020000u, 0x12345678u}}) {
        SetUp();
        put(0x80030000u, {0x12345678u});
        put(c.code, {lw(2, 0, 4), addu(3, 2, 0), addu(5, 2, 0)});
        cpu.gpr[2] = 0xAAAA;
        cpu.gpr[4] = 0x80030000u;
        run(c.code, 3);
        EXPECT_EQ(cpu.gpr[3], c.r3_expected) << std::hex << c.code;
        EXPECT_EQ(cpu.gpr[5], 0x12345678u) << std::hex << c.code;
        EXPECT_EQ(cpu.gpr[2], 0x12345678u) << std::hex << c.code;
    }
}

TEST_F(exec_edge, lwl_in_load_delay_slot_merges_into_loaded_word) {
    put(0x80030000u, {0x12345678u, 0xCAFEF00Du});
    put(0x80001000u, {lw(2, 0, 4), lwl(2, 5, 4)});  // LWL at byte 1 of the next word: keeps the low half of r2
    cpu.gpr[2] = 0xAAAAAAAAu;
    cpu.gpr[4] = 0x80030000u;
    run(0x80001000u, 2);
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[2], 0xF00D5678u);
}

TEST_F(exec_edge, write_in_load_delay_slot_wins_over_the_load) {
    put(0x80030000u, {0x12345678u});
    put(0x80001000u, {lw(2, 0, 4), addiu(2, 0, 7), addu(3, 2, 0)});
    cpu.gpr[4] = 0x80030000u;
    run(0x80001000u, 3);
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(cpu.gpr[3], 7u);
}

// The jump is taken as the CPU takes it: JALR links, the delay slot runs, and pc is the misaligned target, whose
// fetch raises the address error (the dispatcher delivers it, EPC and BadVaddr the target). Nothing is raised here.
TEST_F(exec_edge, jr_to_misaligned_target_raises_adel_before_the_slot) {
    constexpr uint32_t jalr_t0 = r_type(5, 0, 8, 0, MIPS_FN_JALR);
    for (const uint32_t jump : {jr(5), jalr_t0}) {
        SetUp();
        put(0x80010000u, {jump, addiu(6, 0, 1)});
        cpu.gpr[5] = 0x80020002u;
        cpu.cop0[12] = 0x0000000Du;
        cpu.cop0[13] = 0x00000300u;
        EXPECT_EQ(run(0x80010000u, 1), 0x80020002u);
        EXPECT_EQ(cpu.gpr[6], 1u) << "the delay slot runs";
        EXPECT_EQ(cpu.gpr[8], jump == jalr_t0 ? 0x80010008u : 0u) << "JALR links";
        EXPECT_EQ(cpu.cop0[13], 0x00000300u);
        EXPECT_EQ(cpu.cop0[12], 0x0000000Du);
    }
}

TEST_F(exec_edge, address_error_in_delay_slot_is_reported_at_the_branch) {
    put(0x80010000u, {beq(0, 0, 8), lw(2, 2, 4)});
    cpu.gpr[4] = 0x80030000u;
    EXPECT_EQ(run(0x80010000u, 1), 0x80000080u);
    EXPECT_EQ(cpu.cop0[14], 0x80010000u);
    EXPECT_EQ(cpu.cop0[8], 0x80030002u);
    EXPECT_EQ(cpu.cop0[13], 0x80000000u | (4u << 2));
}

TEST_F(exec_edge, jump_in_branch_delay_slot_is_flagged_not_run) {
    put(0x80010000u, {beq(0, 0, 4), j(0x80040000u)});
    EXPECT_EQ(run(0x80010000u, 1), 0x80010014u);
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_EQ(g_unsupported_pc, 0x80010004u);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
}

TEST_F(exec_edge, mtc0_cause_changes_only_software_interrupt_bits) {
    put(0x80010000u, {mtc0(2, 13)});
    cpu.gpr[2] = 0xFFFFFFFFu;
    cpu.cop0[13] = 0x0000041Cu;
    run(0x80010000u, 1);
    EXPECT_EQ(cpu.cop0[13], 0x0000071Cu);
}

TEST_F(exec_edge, patched_immediate_changes_the_result_hooks_see_fetched_word) {
    const uint32_t fetched = addiu(3, 0, 5);
    put(0x80010000u, {fetched});
    DOZUreImmediateSite site{};
    site.address = 0x80010000u;
    site.expected = fetched;
    site.selector_slot = 2;
    site.value_count = 1;
    site.values[0] = 40;
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(psx_mod_set_immediate_selector(2, 1), 1);
    psx_mod_immediate_end_activation();
    g_psx_mod_instruction_hooks = 1;
    run(0x80010000u, 1);
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
    EXPECT_EQ(cpu.gpr[3], 40u);
    ASSERT_EQ(vexlan_fake::mod.instructions.size(), 1u);
    EXPECT_EQ(vexlan_fake::mod.instructions[0].second, fetched);
}

TEST_F(exec_edge, divide_corner_cases) {
    struct Case {
        bool unsigned_form;
        uint32_t n, d, lo, hi;
    };
    const Case cases[] = {
        {false, (uint32_t)-5, 0, 1, (uint32_t)-5},
        {false, 5, 0, 0xFFFFFFFFu, 5},
        {false, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {false, (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},
        {true, 5, 0, 0xFFFFFFFFu, 5},
        {true, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    };
    for (const Case& c : cases) {
        SetUp();
        put(0x80010000u, {div_(4, 5, c.unsigned_form)});
        cpu.gpr[4] = c.n;
        cpu.gpr[5] = c.d;
        run(0x80010000u, 1);
        EXPECT_EQ(cpu.lo, c.lo) << std::hex << c.n << " / " << c.d;
        EXPECT_EQ(cpu.hi, c.hi) << std::hex << c.n << " % " << c.d;
    }
}

// An unknown SPECIAL function does nothing. The coprocessor instructions and loads and stores raise coprocessor
// unusable (Cause.CE naming the coprocessor) while the CU bit is clear, COP0's own only in user mode; with the bit set
// those of the absent coprocessors 1 and 3 do nothing. An undefined primary opcode raises reserved instruction.
TEST_F(exec_edge, unknown_special_is_nop_cop1_is_unsupported) {
    put(0x80010000u, {r_type(1, 2, 3, 0, 1)});
    cpu.gpr[1] = 1;
    cpu.gpr[2] = 2;
    uint32_t next = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, 0x80010000u, word_at(0x80010000u), &next), 0);
    EXPECT_EQ(next, 0x80010004u);
    EXPECT_EQ(g_unsupported_seen, 0);

    constexpr uint32_t kCu1 = 0x20000000u, kKuc = 2u, kNone = 0xFFu;
    const struct {
        uint32_t word, sr, excode, ce;  // excode kNone: nothing raised
    } cases[] = {
        {i_type(MIPS_OP_COP1, 0, 2, 0), 0, 11, 1},
        {i_type(MIPS_OP_COP1, 0, 2, 0), kCu1, kNone, 0},
        {i_type(MIPS_OP_COP3, 0, 2, 0), 0, 11, 3},
        {i_type(MIPS_OP_COP2, 0, 2, 0), 0, 11, 2},
        {i_type(MIPS_OP_SWC2, 4, 1, 0), 0, 11, 2},
        {i_type(MIPS_OP_LWC2, 4, 1, 0), 0, 11, 2},
        {i_type(MIPS_OP_SWC0, 4, 1, 0), 0, 11, 0},  // the CU bit, even in kernel mode
        {i_type(MIPS_OP_SWC0, 4, 1, 0), 0x10000000u, kNone, 0},
        {i_type(MIPS_OP_SWC3, 4, 1, 0), kCu1 << 2, kNone, 0},
        {0x40027800u, 0, kNone, 0},     // mfc0 v0, $15 in kernel mode
        {0x40027800u, kKuc, 11, 0},     // and in user mode
        {0x43E00000u, 0, kNone, 0},     // an undefined COP0 operation
        {63u << 26, 0, 10, 0},
    };
    for (const auto& c : cases) {
        put(0x80010004u, {c.word});
        cpu.gpr[4] = 0x80011000u;
        cpu.cop0[12] = c.sr;
        cpu.cop0[13] = 0;
        cpu.cop0[14] = 0;
        const uint32_t before = cpu.gpr[2];
        exec_one_fetched(&cpu, 0x80010004u, word_at(0x80010004u), &next);
        EXPECT_EQ(g_unsupported_seen, 0) << std::hex << c.word;
        if (c.excode == kNone) {
            EXPECT_EQ(cpu.cop0[14], 0u) << std::hex << c.word;
            continue;
        }
        EXPECT_EQ(cpu.cop0[14], 0x80010004u) << std::hex << c.word;
        EXPECT_EQ(cpu.cop0[13], c.excode << 2 | c.ce << 28) << std::hex << c.word;
        EXPECT_EQ(cpu.pc, 0x80000080u) << std::hex << c.word;
        EXPECT_EQ(cpu.cop0[12] & 0x3Fu, (c.sr << 2) & 0x3Cu) << std::hex << c.word;
        EXPECT_EQ(cpu.gpr[2], before) << std::hex << c.word;
    }
}

TEST_F(exec_edge, executed_words_are_marked) {
    const uint32_t a = 0x00045678u & ~3u;
    g_dirty_ram_exec_pc_bitmap[a >> 7] = 0;
    g_dirty_ram_exec_page_bitmap[a >> 17] &= ~(1u << ((a >> 12) & 31));
    put(0x80000000u | a, {kNop});
    run(0x80000000u | a, 1);
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[a >> 7] & (1u << ((a >> 2) & 31)));
    EXPECT_TRUE(g_dirty_ram_exec_page_bitmap[a >> 17] & (1u << ((a >> 12) & 31)));
}

// A straight run marks every word it ran, whatever the bitmap already held around them, and ends at the first of its
// bounds: the page's last word, the word before the return address, the budget.
TEST_F(exec_edge, straight_runs_mark_what_they_ran_and_stop_at_their_bounds) {
    const uint32_t page = 0x80012000u, start = 0x80012F00u, a = start & 0x1FFFFFFFu;
    for (uint32_t x = page; x < page + 0x1000u; x += 4) put(x, {addiu(8, 8, 1)});
    struct Case {
        const char* what;
        uint32_t stop, budget, ran;
    } cases[] = {
        {"page end", 0, 1000, 63},
        {"return address", start + 0x40u, 1000, 15},
        {"return address off the word grid", start + 0x42u, 1000, 63},
        {"return address behind the start", start - 0x100u, 1000, 63},
        {"budget", 0, 7, 7},
        {"budget past the page", 0, 0xFFFFFFF0u, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marked words with a gap among them, where the run begins.
        g_dirty_ram_exec_pc_bitmap[a >> 7] = 0xEFu;
        g_dirty_ram_exec_pc_bitmap[(a >> 7) + 1] = 0;
        cpu.gpr[8] = 0;
        int32_t decided = -1;
        EXPECT_EQ(exec_run_straight(&cpu, start, c.stop, c.budget, &decided, nullptr), c.ran);
        EXPECT_EQ(decided, 0);
        EXPECT_EQ(cpu.gpr[8], c.ran);
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t w = (a >> 2) + i;
            const bool marked = (g_dirty_ram_exec_pc_bitmap[w >> 5] >> (w & 31)) & 1u;
            EXPECT_EQ(marked, i < c.ran || (i < 8 && ((0xEFu >> i) & 1u))) << "word " << i;
        }
    }
}

// A straight run given the loop's follow goes on across its transfers: each decided one is handed over with the
// count so far and the run goes on at pc while the follow agrees and the budget lasts; a word the follow rewrote
// (a store elsewhere, as far as the run knows) runs as rewritten.
TEST_F(exec_edge, straight_runs_follow_transfers) {
    constexpr uint32_t loop = 0x80012000u;
    constexpr uint32_t kSyscall = MIPS_FN_SYSCALL;  // not straight-line: ends the run without a decision
    struct Follow {
        uint32_t agree_calls;  // the follow returns 1 this many times, then 0
        uint32_t rewrite_at;   // at this call (1-based) the loop's first word becomes addiu t0, t0, 16; 0: never
        uint32_t calls = 0;
        uint32_t ran[8] = {};
        uint32_t pc[8] = {};
        static int32_t after(void* ctx, uint32_t ran) {
            Follow& f = *static_cast<Follow*>(ctx);
            if (f.calls < 8) {
                f.ran[f.calls] = ran;
                f.pc[f.calls] = g_follow_cpu->pc;
            }
            if (++f.calls == f.rewrite_at) put(loop, {addiu(8, 8, 16)});
            return f.calls <= f.agree_calls ? 1 : 0;
        }
    };
    struct Case {
        const char* what;
        uint32_t agree_calls, rewrite_at, budget;
        uint32_t ran, calls;
        int32_t decided;
        uint32_t t0;
    };
    // Three passes of: addiu t0, t0, 1; addiu t1, t1, -1; bne t1, zero, loop; addiu t2, t2, 1; then a syscall. The
    // count is the loop's: a branch with its delay slot is one.
    const Case cases[] = {
        {"followed to the end", 99, 0, 1000, 9, 3, 0, 3},
        {"the follow ends it", 1, 0, 1000, 6, 2, 2, 2},
        {"budget spent at a transfer", 99, 0, 3, 3, 1, 2, 1},
        {"rewritten after the first pass", 99, 1, 1000, 9, 3, 0, 1 + 16 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(loop, {addiu(8, 8, 1), addiu(9, 9, -1), i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-3), addiu(10, 10, 1), kSyscall});
        cpu.gpr[8] = 0;
        cpu.gpr[9] = 3;
        cpu.gpr[10] = 0;
        Follow f{c.agree_calls, c.rewrite_at};
        g_follow_cpu = &cpu;
        const DirtyRamFollow follow{&Follow::after, &f, 0, 0, 0, nullptr, nullptr, nullptr};
        int32_t decided = -1;
        EXPECT_EQ(exec_run_straight(&cpu, loop, 0, c.budget, &decided, &follow), c.ran);
        EXPECT_EQ(decided, c.decided);
        EXPECT_EQ(f.calls, c.calls);
        for (uint32_t i = 0; i < f.calls && i < 3; ++i) {
            EXPECT_EQ(f.ran[i], 3 * (i + 1)) << "call " << i;  // a transfer and its slot count as one
            EXPECT_EQ(f.pc[i], i < 2 ? loop : loop + 16) << "call " << i;
        }
        EXPECT_EQ(cpu.gpr[8], c.t0);
        EXPECT_EQ(cpu.gpr[10], f.calls);  // every delay slot ran once
    }
}

// A straight run that follows its transfers charges, marks and computes what the same instructions stepped one by
// one do, with the clock's fast window open (each cycle only adds to the counter) and with the instruction-cache
// tags in use, whether the follow reports its work quiet or not.
TEST_F(exec_edge, straight_runs_charge_and_mark_as_single_steps_do) {
    constexpr uint32_t loop = 0x80014000u, sub = 0x80014100u, a = loop & 0x1FFFFFFFu;
    // Four passes of a loop whose transfers all have ALU delay slots: a J to a block that returns by JR, a BEQ taken
    // only on the last pass (to a syscall, which ends the run), a BNE back.
    put(loop, {addiu(8, 8, 3), j(sub), addiu(9, 9, -1), beq(9, 0, 4), addu(10, 10, 8), addiu(11, 11, 1),
               i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-7), addu(12, 12, 9), MIPS_FN_SYSCALL});
    put(sub, {addiu(13, 13, 5), jr(14), addu(15, 15, 13)});
    struct Follow {
        int32_t answer;
        static int32_t after(void* ctx, uint32_t) { return static_cast<Follow*>(ctx)->answer; }
    };
    struct Case {
        const char* what;
        int32_t answer, icache;
        uint32_t miss;  // a word whose first fetch misses the instruction cache, 0 for none
    };
    const Case cases[] = {
        {"quiet follow", DIRTY_RAM_FOLLOW_QUIET, 0, 0},
        {"busy follow", 1, 0, 0},
        {"quiet follow, cache tags", DIRTY_RAM_FOLLOW_QUIET, 1, 0},
        {"quiet follow, a miss in the loop", DIRTY_RAM_FOLLOW_QUIET, 1, loop + 20},
        {"quiet follow, a miss in the block called", DIRTY_RAM_FOLLOW_QUIET, 1, sub + 4},
        {"quiet follow, a miss at a delay slot", DIRTY_RAM_FOLLOW_QUIET, 1, loop + 28},
    };
    const int32_t saved_icache = g_psx_icache_active;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    uint32_t saved_tags[PSX_ICACHE_WORDS];
    std::memcpy(saved_tags, g_psx_icache_tv, sizeof saved_tags);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_psx_icache_active = c.icache;
        struct Result {
            uint64_t cycles;
            uint32_t gpr[32];
            uint32_t marks[2];
        } results[2];
        for (int single = 0; single < 2; ++single) {
            for (uint32_t x = loop; x < sub + 12; x += 4) g_psx_icache_tv[(x >> 2) & 0x3FFu] = x;  // fetches hit
            if (c.miss) g_psx_icache_tv[(c.miss >> 2) & 0x3FFu] = ~0u;
            cpu = fresh_cpu();
            cpu.gpr[9] = 4;
            cpu.gpr[14] = loop + 12;
            // With a miss the words ran before: a stretch reaches past the first word only over marked words.
            g_dirty_ram_exec_pc_bitmap[a >> 7] = c.miss ? 0xFFu << ((a >> 2) & 31) : 0;
            g_dirty_ram_exec_pc_bitmap[(sub & 0x1FFFFFFFu) >> 7] = c.miss ? 0x7u << ((sub >> 2) & 31) : 0;
            const uint64_t start = psx_get_cycle_count();
            g_psx_cycle_fast_limit = start + 100000u;
            if (single) {
                uint32_t x = loop;
                while (x != loop + 32) x = run(x, 1);
            } else {
                Follow f{c.answer};
                const DirtyRamFollow follow{&Follow::after, &f, 0, 0, 0, nullptr, nullptr, nullptr};
                int32_t decided = -1;
                // A transfer and its delay slot count as one.
                EXPECT_EQ(exec_run_straight(&cpu, loop, 0, 1000, &decided, &follow), 3u * 7u + 5u);
                EXPECT_EQ(decided, 0);
            }
            Result& r = results[single];
            r.cycles = psx_get_cycle_count() - start;
            std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
            r.marks[0] = g_dirty_ram_exec_pc_bitmap[a >> 7];
            r.marks[1] = g_dirty_ram_exec_pc_bitmap[(sub & 0x1FFFFFFFu) >> 7];
        }
        EXPECT_EQ(results[0].cycles, results[1].cycles);
        if (!c.miss) { EXPECT_EQ(results[1].cycles, 3u * 11u + 8u); }  // every instruction and delay slot one cycle
        for (int i = 0; i < 32; ++i) EXPECT_EQ(results[0].gpr[i], results[1].gpr[i]) << "register " << i;
        EXPECT_EQ(results[1].gpr[12], 3u + 2u + 1u);  // the last pass leaves by the BEQ
        EXPECT_EQ(results[0].marks[0], results[1].marks[0]);
        EXPECT_EQ(results[0].marks[1], results[1].marks[1]);
        EXPECT_EQ(results[1].marks[0] >> ((a >> 2) & 31), 0xFFu);  // the loop's eight words, not the syscall
    }
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
    std::memcpy(g_psx_icache_tv, saved_tags, sizeof saved_tags);
}

// Given the loop's facts, a straight run follows a transfer within its page itself only where the loop's work there
// would be quiet: the interrupt check idle (taken from the grant), not the return address, not the debug server's
// poll. Every other transfer goes to the follow. Either way the words it runs are marked, a loop head below the
// words it started in too.
// addiu t0, t0, 1; addiu t1, t1, -1; bne t1, zero, loop; addiu t2, t2, 1; syscall (which ends a run without a
// decision).
void put_counting_loop(uint32_t loop) {
    const uint32_t words[] = {addiu(8, 8, 1), addiu(9, 9, -1), i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-3),
                              addiu(10, 10, 1), MIPS_FN_SYSCALL};
    std::memcpy(g_psx_ram + (loop & g_psx_ram_mask), words, sizeof words);
}

// The set-up of the follow cases: no cache model, the idle skip decided off (an undecided idle skip makes every check
// a full one); the fast window as the case sets it. Put back when the case ends.
struct FollowChecksSetUp {
    const int32_t saved_icache = g_psx_icache_active, saved_idle_skip = g_idle_skip_enabled;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    FollowChecksSetUp() {
        g_psx_icache_active = 0;
        g_idle_skip_enabled = 0;
    }
    ~FollowChecksSetUp() {
        g_psx_cycle_fast_limit = saved_limit;
        g_psx_icache_active = saved_icache;
        g_idle_skip_enabled = saved_idle_skip;
    }
};

// With the precision shadows on, a straight run and the fast single steps after it note every instruction to them
// as the exact path does: the same registers, clock and shadows (of registers and of the word stored) either way.
TEST_F(exec_edge, straight_runs_note_to_the_precision_shadows_as_exact_steps_do) {
    constexpr uint32_t code = 0x80014000u, data = 0x80030000u, end = code + 44;
    struct Shadow {
        int live;
        uint32_t value, flags, z;
        int32_t x, y;
        bool operator==(const Shadow&) const = default;
    };
    struct Result {
        uint64_t cycles;
        uint32_t gpr[32];
        Shadow shadows[35];  // registers 0 to 33 (HI, LO), then the stored word
    } results[2];
    uint32_t saved_tags[PSX_ICACHE_WORDS];
    std::memcpy(saved_tags, g_psx_icache_tv, sizeof saved_tags);
    for (int exact = 0; exact < 2; ++exact) {
        SetUp();
        for (uint32_t x = code; x < end; x += 4) g_psx_icache_tv[(x >> 2) & 0x3FFu] = x;  // every fetch hits
        // ALU words, a store and a load, a taken BEQ with an ALU delay slot that skips one word, then ALU words.
        put(code, {i_type(MIPS_OP_LUI, 0, 4, 0x12), i_type(MIPS_OP_ORI, 4, 4, 0x3456), addu(5, 4, 4),
                   r_type(0, 5, 6, 3, MIPS_FN_SLL), i_type(MIPS_OP_SW, 7, 6, 0), lw(8, 0, 7), addiu(9, 8, 1),
                   beq(0, 0, 2), r_type(9, 4, 10, 0, MIPS_FN_XOR), addiu(11, 0, 7),
                   r_type(10, 5, 12, 0, MIPS_FN_SUBU)});
        Result& r = results[exact];
        r.cycles = precise_run(code, end, exact, 7, data);
        std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
        for (uint32_t k = 0; k < 35; ++k) {
            Shadow& sh = r.shadows[k];
            sh = {};
            EXPECT_EQ(pgxp_debug_shadow(k < 34 ? 1 : 0, k < 34 ? k : data, &sh.live, &sh.value, &sh.flags, &sh.x,
                                        &sh.y, &sh.z),
                      1);
        }
        pgxp_reset();
    }
    std::memcpy(g_psx_icache_tv, saved_tags, sizeof saved_tags);
    EXPECT_EQ(results[0].cycles, results[1].cycles);
    EXPECT_EQ(results[0].gpr[11], 0u);  // the skipped word
    for (int i = 0; i < 32; ++i) EXPECT_EQ(results[0].gpr[i], results[1].gpr[i]) << "register " << i;
    for (int k = 0; k < 35; ++k) EXPECT_TRUE(results[0].shadows[k] == results[1].shadows[k]) << "shadow " << k;
    // The shadows followed the values: each register written, and the word stored.
    for (int k : {4, 5, 6, 8, 9, 10, 12}) EXPECT_EQ(results[0].shadows[k].value, results[0].gpr[k]) << "shadow " << k;
    EXPECT_EQ(results[0].shadows[34].value, results[0].gpr[6]);
}

// With the precision shadows on, a straight run notes every load, store and ALU word it makes itself (delay slots
// too) as the exact path notes them: the same vector and scalar shadows of every register and of each word stored,
// with the coordinate rules of CPU mode (halves moved by 16, additions, bitwise words) and halfword and byte moves.
TEST_F(exec_edge, straight_runs_note_memory_and_slots_to_the_precision_shadows_as_exact_steps_do) {
    constexpr uint32_t code = 0x80015000u, data = 0x80031000u;
    const auto ori = [](uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(MIPS_OP_ORI, rs, rt, imm); };
    const auto mem = [](uint32_t op, uint32_t rt, int16_t off) { return i_type(op, 16, rt, (uint16_t)off); };
    const std::vector<uint32_t> program = {
        i_type(MIPS_OP_LUI, 0, 4, 0x0012), ori(4, 4, 0x3456), addiu(5, 4, 16), r_type(0, 5, 6, 16, MIPS_FN_SLL),
        r_type(0, 6, 7, 16, MIPS_FN_SRA), addiu(9, 0, 16), r_type(9, 5, 10, 0, MIPS_FN_SLLV),
        mem(MIPS_OP_SW, 4, 0), mem(MIPS_OP_SH, 5, 4), mem(MIPS_OP_SB, 6, 6), mem(MIPS_OP_SW, 10, 12),
        mem(MIPS_OP_LW, 11, 0), mem(MIPS_OP_LH, 12, 4), mem(MIPS_OP_LHU, 13, 6), mem(MIPS_OP_LBU, 14, 6),
        mem(MIPS_OP_LB, 15, 8), mem(MIPS_OP_LWL, 17, 15), mem(MIPS_OP_LWR, 17, 12), addu(18, 11, 12),
        r_type(18, 5, 19, 0, MIPS_FN_SUBU), r_type(19, 4, 20, 0, MIPS_FN_XOR), r_type(12, 0, 21, 0, MIPS_FN_OR),
        r_type(4, 13, 22, 0, MIPS_FN_AND), r_type(5, 4, 23, 0, MIPS_FN_SLT),
        beq(0, 0, 2), mem(MIPS_OP_SW, 18, 16), addiu(24, 0, 1),                        // taken, a store in the slot
        i_type(MIPS_OP_BNE, 0, 0, 1), mem(MIPS_OP_LW, 24, 16), addiu(25, 24, -3),      // not taken, a load in the slot
        beq(0, 0, 2), r_type(25, 19, 2, 0, MIPS_FN_ADDU), addiu(3, 0, 5), addiu(8, 2, 1)};  // an ALU slot
    const uint32_t end = code + 4 * (uint32_t)program.size();
    uint32_t saved_tags[PSX_ICACHE_WORDS];
    std::memcpy(saved_tags, g_psx_icache_tv, sizeof saved_tags);
    constexpr uint32_t kWords = 5;  // the data words stored
    struct Result {
        Shadow regs[34], words[kWords];
        uint32_t gpr[32];
        uint64_t cycles;
    } results[2];
    for (int exact = 0; exact < 2; ++exact) {
        SetUp();
        for (uint32_t x = code; x < end; x += 4) g_psx_icache_tv[(x >> 2) & 0x3FFu] = x;  // every fetch hits
        for (uint32_t i = 0; i < program.size(); ++i) put(code + 4 * i, {program[i]});
        put(data, {0x11112222u, 0x33334444u, 0x55556666u, 0x77778888u, 0x9999AAAAu});
        // The words ran before: a straight stretch may reach over them without a look of its own.
        for (uint32_t k = 0; k < 2; ++k) g_dirty_ram_exec_pc_bitmap[((code & 0x1FFFFFFFu) >> 7) + k] = ~0u;
        Result& r = results[exact];
        r.cycles = precise_run(code, end, exact, 16, data);
        std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
        for (uint32_t k = 0; k < 34 + kWords; ++k) {
            Shadow& sh = k < 34 ? r.regs[k] : r.words[k - 34];
            EXPECT_EQ(pgxp_debug_shadow(k < 34 ? 1 : 0, k < 34 ? k : data + 4 * (k - 34), &sh.live, &sh.value,
                                        &sh.flags, &sh.x, &sh.y, &sh.z),
                      1);
            if (k < 34) { EXPECT_EQ(pgxp_debug_scalar(k, &sh.scalar_live, &sh.scalar_value, &sh.scalar), 1); }
        }
        pgxp_reset();
        for (uint32_t k = 0; k < 2; ++k) g_dirty_ram_exec_pc_bitmap[((code & 0x1FFFFFFFu) >> 7) + k] = 0;
    }
    std::memcpy(g_psx_icache_tv, saved_tags, sizeof saved_tags);
    EXPECT_EQ(results[0].cycles, results[1].cycles);
    EXPECT_EQ(results[0].gpr[24], results[0].gpr[18]);  // the slot's load of the slot's store, not the skipped word
    EXPECT_EQ(results[0].gpr[3], 0u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(results[0].gpr[i], results[1].gpr[i]) << "register " << i;
    for (int k = 0; k < 34; ++k) EXPECT_TRUE(results[0].regs[k] == results[1].regs[k]) << "register shadow " << k;
    for (uint32_t k = 0; k < kWords; ++k) EXPECT_TRUE(results[0].words[k] == results[1].words[k]) << "word " << k;
    // The rules had something to carry: coordinates through the halfword load and the shift, a scalar through the
    // addition, every word stored (the byte into a word with a shadow) with a live shadow.
    EXPECT_EQ(results[0].regs[12].flags & (PGXP_X_VALID | PGXP_Y_VALID), PGXP_X_VALID | PGXP_Y_VALID);
    EXPECT_EQ(results[0].regs[6].flags & PGXP_Y_VALID, PGXP_Y_VALID);
    EXPECT_EQ(results[0].regs[18].scalar_live, 1);
    for (uint32_t k : {0u, 1u, 3u, 4u}) EXPECT_EQ(results[0].words[k].live, 1) << "word " << k;
}

TEST_F(exec_edge, straight_runs_follow_in_page_only_where_the_loop_would_be_quiet) {
    constexpr uint32_t loop = 0x80016000u, a = loop & 0x1FFFFFFFu;
    constexpr uint32_t kPasses = 4;
    // The run starts at the loop's second word: the first pass runs three of its words, the others four.
    put_counting_loop(loop);
    struct Case {
        const char* what;
        uint32_t ret, i_base, pending_irq;
        uint64_t grant;
        uint32_t calls;        // transfers handed to the follow (of kPasses)
        uint64_t grant_after;  // the grant left: one taken per transfer followed in the run
        uint64_t checked_at = 0;  // cycles from the start to the last check, made at the loop head (0: long before)
    };
    const Case cases[] = {
        {"idle: every transfer followed in the run", 0, 0, 0, 100, 0, 100 - kPasses},
        {"an interrupt pending", 0, 0, 1, 100, kPasses, 100},
        {"the grant used up after one", 0, 0, 0, 1, kPasses - 1, 0},
        {"the return address at the loop head", loop, 0, 0, 100, kPasses - 1, 100 - 1},
        {"the debug server's poll at the second", 0, 4096 - 5, 0, 100, 1, 100 - (kPasses - 1)},
        {"checked already at the second's cycle and target", 0, 0, 0, 100, 0, 100 - (kPasses - 1), 7},
        {"checked already at the cycle before the second's", 0, 0, 0, 100, 0, 100 - kPasses, 6},
    };
    const FollowChecksSetUp checks_set_up;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu.read_fudge = 32;
        cpu.read_absorb_which = 0;
        cpu.gpr[8] = cpu.gpr[10] = 0;
        cpu.gpr[9] = kPasses;
        g_dirty_ram_exec_pc_bitmap[a >> 7] = 0xEu << ((a >> 2) & 31);  // the loop's words after the head
        i_mask = c.pending_irq ? 1u : 0u;
        i_stat = c.pending_irq ? 1u : 0u;
        g_psx_irq_inline_checks = c.grant;
        g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
        // The first transfer comes 3 cycles into the run, the second 4 after it.
        g_psx_irq_last_check_cycle = c.checked_at ? psx_get_cycle_count() + c.checked_at : 0;
        g_psx_irq_last_check_pc = loop;
        QuietFollow f;
        uint64_t mark = 0;
        uint32_t next = 0;
        const DirtyRamFollow follow{&QuietFollow::after, &f, 1, c.ret, c.i_base, &mark, &next, nullptr};
        int32_t decided = -1;
        const uint64_t insns_before = g_dirty_ram_insns_run;
        // Three passes of three (a transfer and its slot count as one), minus the head of the first.
        EXPECT_EQ(exec_run_straight(&cpu, loop + 4, 0, 1000, &decided, &follow), 3u * kPasses - 1);
        EXPECT_EQ(decided, 0);
        EXPECT_EQ(next, loop + 16);  // stopped at the syscall
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(g_psx_irq_inline_checks, c.grant_after);
        if (c.calls < kPasses) { EXPECT_GT(mark, insns_before); }  // the loop's check mark moved with its checks
        EXPECT_EQ(cpu.gpr[8], kPasses - 1);
        EXPECT_EQ(cpu.gpr[10], kPasses);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[a >> 7] >> ((a >> 2) & 31), 0xFu);  // the head too, not the syscall
    }
    i_stat = i_mask = 0;
    g_psx_irq_inline_checks = 0;
}

// A loop run as one decided block pass after pass: each transfer is followed from block to block as the loop's
// work would allow it at that transfer (the idle check's grant, its free check at the last full check's cycle and
// address, the debug server's poll), and handed to the follow otherwise; the loop's check mark names the last
// transfer followed in the run.
TEST_F(exec_edge, straight_runs_follow_block_to_block_where_the_loop_would) {
    constexpr uint32_t loop = 0x80017000u, a = loop & 0x1FFFFFFFu;
    constexpr uint32_t kPasses = 12;
    // 4 cycles and 3 counted (a transfer and its slot count as one) a pass; the fall-through after the last is a
    // transfer too.
    put_counting_loop(loop);
    struct Case {
        const char* what;
        uint32_t i_base;
        uint64_t grant;
        uint32_t calls;           // transfers handed to the follow (of kPasses)
        uint64_t grant_after;     // one taken per transfer followed in the run but the free one
        uint32_t last_followed;   // the last transfer followed in the run (1 to kPasses; 0: none)
        uint64_t checked_at = 0;  // cycles from the start to the last full check, made at the loop head (0: long before)
        uint32_t pending_irq = 0;
    };
    const Case cases[] = {
        {"idle: every transfer followed", 0, 100, 0, 100 - kPasses, kPasses},
        {"the grant used up after six", 0, 6, kPasses - 6, 0, 6},
        {"the grant used up after one", 0, 1, kPasses - 1, 0, 1},
        {"the debug server's poll at the seventh", 4096 - 7 * 3, 100, 1, 100 - (kPasses - 1), kPasses},
        {"checked already at the eighth's cycle and target", 0, 100, 0, 100 - (kPasses - 1), kPasses, 8 * 4},
        {"checked already at the cycle before the eighth's", 0, 100, 0, 100 - kPasses, kPasses, 8 * 4 - 1},
        {"checked already at the eighth's cycle, a grant of seven", 0, 7, kPasses - 8, 0, 8, 8 * 4},
        {"an interrupt pending: none followed", 0, 100, kPasses, 100, 0, 0, 1},
    };
    const FollowChecksSetUp checks_set_up;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu = fresh_cpu();
        cpu.gpr[9] = kPasses;
        g_dirty_ram_exec_pc_bitmap[a >> 7] = ~0u;  // every word marked: the first pass runs as a block too
        i_stat = i_mask = c.pending_irq;
        g_psx_irq_inline_checks = c.grant;
        psx_advance_cycles(0);  // nothing batched
        g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
        g_psx_irq_last_check_cycle = c.checked_at ? psx_get_cycle_count() + c.checked_at : 0;
        g_psx_irq_last_check_pc = loop;
        QuietFollow f;
        uint64_t mark = 0;
        uint32_t next = 0;
        const DirtyRamFollow follow{&QuietFollow::after, &f, 1, 0, c.i_base, &mark, &next, nullptr};
        int32_t decided = -1;
        const uint64_t insns_before = g_dirty_ram_insns_run, cycles_before = psx_get_cycle_count();
        EXPECT_EQ(exec_run_straight(&cpu, loop, 0, 1000, &decided, &follow), 3u * kPasses);
        EXPECT_EQ(decided, 0);
        EXPECT_EQ(next, loop + 16);  // stopped at the syscall
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(g_psx_irq_inline_checks, c.grant_after);
        EXPECT_EQ(mark, c.last_followed ? insns_before + 4 * c.last_followed : 0);  // up to it, its slot too
        EXPECT_EQ(g_dirty_ram_insns_run - insns_before, 4u * kPasses);
        EXPECT_EQ(psx_get_cycle_count() - cycles_before, 4u * kPasses);
        EXPECT_EQ(cpu.pc, loop + 16);
        EXPECT_EQ(cpu.gpr[8], kPasses);
        EXPECT_EQ(cpu.gpr[9], 0u);
        EXPECT_EQ(cpu.gpr[10], kPasses);
    }
    i_stat = i_mask = 0;
    g_psx_irq_inline_checks = 0;
    g_psx_irq_last_check_cycle = 0;
}

// A loop of two blocks, one jumping to the other and that one branching back: the debug server's poll falls at
// whichever transfer the count reaches it, from either block, and only that one is handed to the follow.
TEST_F(exec_edge, straight_runs_follow_between_blocks_to_the_poll) {
    constexpr uint32_t loop = 0x80017400u, a = loop & 0x1FFFFFFFu;
    constexpr uint32_t kPasses = 12, kTransfers = 2 * kPasses;  // the fall-through after the last pass is one too
    // Each block counts 2 (its word, and its transfer with the slot) and takes 3 cycles.
    const uint32_t words[] = {addiu(8, 8, 1),   (MIPS_OP_J << 26) | (((loop + 16) >> 2) & 0x3FFFFFFu),
                              addiu(10, 10, 1), MIPS_FN_SYSCALL,
                              addiu(9, 9, -1),  i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-6),
                              addiu(11, 11, 1), MIPS_FN_SYSCALL};
    std::memcpy(g_psx_ram + (loop & g_psx_ram_mask), words, sizeof words);
    struct Case {
        const char* what;
        uint32_t at;  // the transfer the poll falls at (1 to kTransfers; 0: none)
    };
    const Case cases[] = {
        {"no poll in the run", 0},
        {"the poll at a jump to the second block", 9},
        {"the poll at a branch back to the first", 10},
        {"the poll at the first transfer", 1},
        {"the poll at the last pass's branch back", kTransfers - 2},
    };
    const FollowChecksSetUp checks_set_up;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu = fresh_cpu();
        cpu.gpr[9] = kPasses;
        g_dirty_ram_exec_pc_bitmap[a >> 7] = ~0u;  // every word marked: the first pass runs in blocks too
        g_psx_irq_inline_checks = 1000;
        psx_advance_cycles(0);  // nothing batched
        g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
        g_psx_irq_last_check_cycle = 0;
        QuietFollow f;
        uint64_t mark = 0;
        uint32_t next = 0;
        const uint32_t i_base = c.at ? 4096 - 2 * c.at : 0;
        const DirtyRamFollow follow{&QuietFollow::after, &f, 1, 0, i_base, &mark, &next, nullptr};
        int32_t decided = -1;
        const uint64_t insns_before = g_dirty_ram_insns_run, cycles_before = psx_get_cycle_count();
        EXPECT_EQ(exec_run_straight(&cpu, loop, 0, 1000, &decided, &follow), 4u * kPasses);
        EXPECT_EQ(f.calls, c.at ? 1u : 0u);
        EXPECT_EQ(g_psx_irq_inline_checks, 1000u - kTransfers + (c.at ? 1u : 0u));
        // Stopped at the syscall after the loop, with each pass's words run and charged once.
        const std::array<uint64_t, 8> got = {(uint64_t)decided, next, cpu.pc, g_dirty_ram_insns_run - insns_before,
                                             psx_get_cycle_count() - cycles_before, cpu.gpr[8], cpu.gpr[9],
                                             cpu.gpr[10] + cpu.gpr[11]};
        const std::array<uint64_t, 8> want = {0, loop + 28, loop + 28, 6u * kPasses, 6u * kPasses, kPasses, 0,
                                              2u * kPasses};
        EXPECT_EQ(got, want);
    }
    g_psx_irq_inline_checks = 0;
}

// Given the loop's dirty test, a straight run follows transfers into other pages where the test says the loop would
// interpret them, asking once for each page it enters; without the test, or where it says no, every transfer that
// leaves its page goes to the follow. Registers and the stop address are the same either way.
uint32_t g_pages_asked = 0;
TEST_F(exec_edge, straight_runs_follow_into_other_pages_the_loop_would_interpret) {
    constexpr uint32_t a_page = 0x80017000u, b_page = 0x8001A000u;
    constexpr uint32_t kPasses = 4;
    // A: addiu t0, t0, 1; addiu t1, t1, -1; j B; addiu t2, t2, 1
    // B: addiu t3, t3, 1; bne t1, zero, A; addiu t4, t4, 1; syscall
    put(a_page, {addiu(8, 8, 1), addiu(9, 9, -1), j(b_page), addiu(10, 10, 1)});
    put(b_page, {addiu(11, 11, 1), i_type(MIPS_OP_BNE, 9, 0, (uint16_t)((a_page - b_page - 8) / 4)), addiu(12, 12, 1),
                 MIPS_FN_SYSCALL});
    struct Case {
        const char* what;
        int32_t (*test)(uint32_t);
        uint32_t calls, asked;
    };
    const Case cases[] = {
        {"the loop interprets the other page", [](uint32_t) { return ++g_pages_asked, 1; }, 0, 2},
        {"the loop does not", [](uint32_t) { return ++g_pages_asked, 0; }, 2 * kPasses - 1, 2 * kPasses - 1},
        {"no dirty test", nullptr, 2 * kPasses - 1, 0},
    };
    const int32_t saved_icache = g_psx_icache_active, saved_idle_skip = g_idle_skip_enabled;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    g_psx_icache_active = 0;
    g_idle_skip_enabled = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu = fresh_cpu();
        cpu.gpr[9] = kPasses;
        g_pages_asked = 0;
        g_psx_irq_inline_checks = 100;
        g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
        QuietFollow f;
        uint64_t mark = 0;
        uint32_t next = 0;
        const DirtyRamFollow follow{&QuietFollow::after, &f, 1, 0, 0, &mark, &next, c.test};
        int32_t decided = -1;
        // Five a pass (a transfer and its slot count as one).
        EXPECT_EQ(exec_run_straight(&cpu, a_page, 0, 1000, &decided, &follow), 5u * kPasses);
        EXPECT_EQ(decided, 0);
        EXPECT_EQ(next, b_page + 12);  // stopped at the syscall
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(g_pages_asked, c.asked);
        for (uint32_t r = 8; r <= 12; ++r) EXPECT_EQ(cpu.gpr[r], r == 9 ? 0u : kPasses) << "register " << r;
    }
    g_psx_irq_inline_checks = 0;
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
    g_idle_skip_enabled = saved_idle_skip;
}

// A loop of three blocks in two pages, the first and the one in the other page 16 KiB apart, so that they take
// turns in one slot of the decoded blocks: each transfer into either finds the other there and runs its own words.
TEST_F(exec_edge, straight_runs_follow_blocks_that_take_turns_in_one_slot) {
    constexpr uint32_t a1 = 0x80017000u, b1 = a1 + 0x4000u, a2 = a1 + 0x100u;
    constexpr uint32_t kPasses = 6;
    // A1: addiu t0, t0, 1; j B1; addiu t2, t2, 1
    // B1: addiu t3, t3, 1; j A2; addiu t4, t4, 1
    // A2: addiu t1, t1, -1; bne t1, zero, A1; addiu t5, t5, 1; syscall
    put(a1, {addiu(8, 8, 1), j(b1), addiu(10, 10, 1)});
    put(b1, {addiu(11, 11, 1), j(a2), addiu(12, 12, 1)});
    put(a2, {addiu(9, 9, -1), i_type(MIPS_OP_BNE, 9, 0, (uint16_t)((a1 - a2 - 8) / 4)), addiu(13, 13, 1),
             MIPS_FN_SYSCALL});
    const int32_t saved_icache = g_psx_icache_active, saved_idle_skip = g_idle_skip_enabled;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    g_psx_icache_active = 0;
    g_idle_skip_enabled = 0;
    cpu = fresh_cpu();
    cpu.gpr[9] = kPasses;
    g_psx_irq_inline_checks = 100;
    g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
    psx_next_service_cycle = psx_get_cycle_count() + 100000u;
    QuietFollow f;
    uint64_t mark = 0;
    uint32_t next = 0;
    const DirtyRamFollow follow{&QuietFollow::after, &f, 1, 0, 0, &mark, &next, [](uint32_t) { return 1; }};
    int32_t decided = -1;
    const uint64_t cycles_before = psx_get_cycle_count();
    // Six a pass (a transfer and its slot count as one), nine cycles.
    EXPECT_EQ(exec_run_straight(&cpu, a1, 0, 1000, &decided, &follow), 6u * kPasses);
    EXPECT_EQ(decided, 0);
    EXPECT_EQ(next, a2 + 12);  // stopped at the syscall
    EXPECT_EQ(f.calls, 0u);
    EXPECT_EQ(psx_get_cycle_count() - cycles_before, 9u * kPasses);
    for (uint32_t r = 8; r <= 13; ++r) EXPECT_EQ(cpu.gpr[r], r == 9 ? 0u : kPasses) << "register " << r;
    g_psx_irq_inline_checks = 0;
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
    g_idle_skip_enabled = saved_idle_skip;
}

// Code rewritten after straight runs ran it: the next run runs the new words, whether they were written behind the
// bus's back between two runs (as a DMA transfer or a snapshot load writes RAM; the words stay marked executed) or
// by a guest store, ahead of the pc in the page being run or from another page into a loop that ran before.
TEST_F(exec_edge, straight_runs_run_rewritten_code_as_rewritten) {
    constexpr uint32_t loop = 0x8001C000u, other = 0x8001E000u;
    constexpr uint32_t kPasses = 4, kSyscall = MIPS_FN_SYSCALL;
    auto sw = [](uint32_t rt, int16_t off, uint32_t base) { return i_type(MIPS_OP_SW, base, rt, (uint16_t)off); };
    auto bne_to = [](uint32_t at, uint32_t to) { return i_type(MIPS_OP_BNE, 9, 0, (uint16_t)((to - at - 4) / 4)); };
    struct Follow {
        uint32_t rewrite_at;  // at this call (1-based) the word at loop + 4 becomes addiu t3, t3, 16; 0: never
        uint32_t calls = 0;
        static int32_t after(void* ctx, uint32_t) {
            Follow& f = *static_cast<Follow*>(ctx);
            if (++f.calls == f.rewrite_at) put(loop + 4, {addiu(11, 11, 16)});
            return 1;
        }
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> words, other_words;
        uint32_t rewrite_at, t3;
    };
    // Every loop counts its passes in t1 (down from kPasses) and t2 (its delay slot); t3 shows which words ran.
    const Case cases[] = {
        {"written behind the bus after the second pass",
         {addiu(8, 8, 1), addiu(11, 11, 1), addiu(9, 9, -1), bne_to(loop + 12, loop), addiu(10, 10, 1), kSyscall},
         {},
         2,
         1 + 1 + 16 + 16},
        {"a store ahead of the pc in the page being run",  // pass k runs addiu t3, t3, k
         {addiu(8, 8, 1), sw(13, 12, 14), addiu(13, 13, 1), addiu(11, 11, 0), addiu(9, 9, -1),
          bne_to(loop + 20, loop), addiu(10, 10, 1), kSyscall},
         {},
         0,
         1 + 2 + 3 + 4},
        {"a store from another page into the loop",  // the loop runs addiu t3, t3, 1, then k - 1 in pass k
         {addiu(8, 8, 1), addiu(11, 11, 1), addiu(9, 9, -1), j(other), addiu(10, 10, 1)},
         {sw(13, 4, 14), addiu(13, 13, 1), bne_to(other + 8, loop), addiu(12, 12, 1), kSyscall},
         0,
         1 + 1 + 2 + 3},
    };
    const int32_t saved_icache = g_psx_icache_active, saved_idle_skip = g_idle_skip_enabled;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    g_psx_icache_active = 0;
    g_idle_skip_enabled = 0;
    vexlan_test::quiet_devices_install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dirty_ram_reset_for_boot();
        for (size_t i = 0; i < c.words.size(); ++i) put(loop + 4 * (uint32_t)i, {c.words[i]});
        for (size_t i = 0; i < c.other_words.size(); ++i) put(other + 4 * (uint32_t)i, {c.other_words[i]});
        cpu = fresh_cpu();
        cpu.gpr[9] = kPasses;
        cpu.gpr[13] = addiu(11, 11, 1);  // the word the stores write, its immediate one up after each
        cpu.gpr[14] = loop;
        g_psx_irq_inline_checks = 100;
        g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
        psx_next_service_cycle = psx_get_cycle_count() + 100000u;
        Follow f{c.rewrite_at};
        uint64_t mark = 0;
        uint32_t next = 0;
        // Transfers in the page are followed in the run unless the follow must see them to rewrite the loop.
        const DirtyRamFollow follow{&Follow::after, &f, c.rewrite_at ? 0 : 1, 0, 0, &mark, &next,
                                    [](uint32_t) { return 1; }};
        int32_t decided = -1;
        uint32_t x = loop;
        for (int runs = 0; runs < 64 && word_at(x) != kSyscall; ++runs) {
            const uint32_t ran = exec_run_straight(&cpu, x, 0, 1000, &decided, &follow);
            x = decided ? cpu.pc : next;
            if (ran == 0) x = run(x, 1);  // what a run does not take: one step
        }
        EXPECT_EQ(word_at(x), kSyscall);
        EXPECT_EQ(cpu.gpr[9], 0u);
        EXPECT_EQ(cpu.gpr[8], kPasses);
        EXPECT_EQ(cpu.gpr[10], kPasses);
        EXPECT_EQ(cpu.gpr[11], c.t3);
    }
    vexlan_test::quiet_devices_remove();
    g_psx_irq_inline_checks = 0;
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
    g_idle_skip_enabled = saved_idle_skip;
}

// Loads from RAM inside a straight run: registers, the load-timing fields, the clock and the device walks end as
// single steps leave them, whatever the load, whatever follows it (more loads, a reader of the loaded register, a
// branch in its overlap, the page's end), in a branch's delay slot and wherever the device deadline falls; so do
// stores in a delay slot and the multiply unit's words (with its waits) among the loads.
TEST_F(exec_edge, straight_runs_load_as_single_steps_do) {
    constexpr uint32_t data = 0x80031000u, page_end = 0x80019000u;
    constexpr uint32_t kSyscall = MIPS_FN_SYSCALL;  // where every program ends
    auto ld = [](uint32_t op, uint32_t rt, int16_t off) { return i_type(op, 4, rt, (uint16_t)off); };
    const uint32_t bne_over = i_type(MIPS_OP_BNE, 2, 0, 2);  // over one instruction after its slot
    struct Case {
        const char* what;
        uint32_t at;
        std::vector<uint32_t> words;
        uint32_t deadline;  // cycles from the start to the device deadline
        bool fast_window;   // one-cycle charges may pass the deadline without a walk
    };
    const std::vector<uint32_t> kinds = {ld(MIPS_OP_LB, 2, 1), addu(3, 2, 0), ld(MIPS_OP_LBU, 5, 1),
                                         ld(MIPS_OP_LH, 6, 2), ld(MIPS_OP_LHU, 7, 2), ld(MIPS_OP_LW, 8, 4),
                                         ld(MIPS_OP_LWL, 9, 5), ld(MIPS_OP_LWR, 9, 10), addu(10, 9, 8),
                                         addiu(11, 11, 1), addiu(11, 11, 1), kSyscall};
    const std::vector<uint32_t> overlap = {ld(MIPS_OP_LW, 2, 0), ld(MIPS_OP_LW, 3, 4), addiu(12, 12, 1),
                                           addiu(12, 12, 1), ld(MIPS_OP_LBU, 5, 3), addiu(12, 12, 1),
                                           addiu(12, 12, 1), addiu(12, 12, 1), addiu(12, 12, 1), addiu(12, 12, 1),
                                           addiu(12, 12, 1), addu(13, 5, 2), ld(MIPS_OP_LW, 0, 8),
                                           addiu(12, 12, 1), ld(MIPS_OP_LW, 4, 0), addu(14, 4, 0), kSyscall};
    const std::vector<uint32_t> branch = {ld(MIPS_OP_LW, 2, 0), bne_over, addiu(12, 12, 1), addiu(13, 13, 1),
                                          addiu(14, 14, 1), addiu(15, 15, 1), kSyscall};
    const std::vector<uint32_t> across = {addiu(12, 12, 1), ld(MIPS_OP_LW, 2, 0), addu(3, 2, 0), addiu(12, 12, 1),
                                          kSyscall};
    // A taken branch with a load or a store in its delay slot; the word stored is read back.
    const std::vector<uint32_t> load_slot = {addiu(2, 0, 1), addiu(12, 12, 1), bne_over, ld(MIPS_OP_LW, 3, 4),
                                             addiu(13, 13, 1), addu(14, 3, 0), addiu(15, 15, 1), kSyscall};
    const std::vector<uint32_t> store_slot = {addiu(2, 0, 1), addiu(12, 12, 7), bne_over, i_type(MIPS_OP_SW, 4, 12, 8),
                                              addiu(13, 13, 1), addiu(14, 14, 1), ld(MIPS_OP_LW, 15, 8), kSyscall};
    auto fn = [](uint32_t rs, uint32_t rt, uint32_t rd, uint32_t f) { return r_type(rs, rt, rd, 0, f); };
    const std::vector<uint32_t> muldiv = {addiu(5, 0, 7),           ld(MIPS_OP_LW, 6, 4),
                                          fn(5, 6, 0, MIPS_FN_MULT),  addiu(12, 12, 1),
                                          fn(0, 0, 7, MIPS_FN_MFLO),  fn(6, 5, 0, MIPS_FN_DIVU),
                                          fn(0, 0, 8, MIPS_FN_MFHI),  fn(5, 0, 0, MIPS_FN_MTLO),
                                          fn(0, 0, 9, MIPS_FN_MFLO),  fn(5, 6, 0, MIPS_FN_MULTU),
                                          addiu(13, 13, 1),           fn(0, 0, 10, MIPS_FN_MFHI),
                                          kSyscall};
    const Case cases[] = {
        {"every kind of load", 0x80018000u, kinds, 100000, true},
        {"the multiply unit's words", 0x80018000u, muldiv, 100000, true},
        {"the deadline inside a divide's wait", 0x80018000u, muldiv, 30, true},
        {"loads in each other's overlap", 0x80018000u, overlap, 100000, true},
        {"a branch in the overlap", 0x80018000u, branch, 100000, true},
        {"the reader beyond the page's end", page_end - 8, across, 100000, true},
        {"a load in a branch's delay slot", 0x80018000u, load_slot, 100000, true},
        {"a store in a branch's delay slot", 0x80018000u, store_slot, 100000, true},
        {"the deadline inside a delay slot's load", 0x80018000u, load_slot, 4, true},
        {"the deadline inside the first load, fast window", 0x80018000u, overlap, 5, true},
        {"the deadline inside a later load, fast window", 0x80018000u, overlap, 12, true},
        {"the deadline inside a later load", 0x80018000u, overlap, 12, false},
        {"the deadline among the kinds", 0x80018000u, kinds, 20, true},
    };
    put(data, {0x8899AABBu, 0x11223344u, 0x55667788u});
    const int32_t saved_icache = g_psx_icache_active;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    g_psx_icache_active = 0;
    vexlan_test::quiet_devices_install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(g_psx_ram + ((c.at - 8) & g_psx_ram_mask), 0, 4 * c.words.size() + 16);
        for (size_t i = 0; i < c.words.size(); ++i) put(c.at + 4 * (uint32_t)i, {c.words[i]});
        const uint32_t end = c.at + 4 * (uint32_t)(c.words.size() - 1);
        struct Result {
            Outcome out;
            uint32_t batch_limit;
        } results[2];
        for (int single = 0; single < 2; ++single) {
            cpu = fresh_cpu();
            cpu.gpr[4] = data;
            cpu.gpr[9] = 0xA5A5A5A5u;
            psx_advance_cycles(0);  // nothing batched
            const uint64_t start = psx_cycle_count;
            psx_next_service_cycle = start + c.deadline;
            g_psx_cycle_fast_limit = c.fast_window ? start + 100000u : 0;
            g_psx_cyc_batch_limit = 77;
            const uint64_t synced = psx_devices_synced_cycle();
            run_to(c.at, end, !single);
            results[single] = {outcome(start, synced), g_psx_cyc_batch_limit};
        }
        const Outcome& burst = results[0].out;
        const Outcome& steps = results[1].out;
        expect_same(burst, steps);
        EXPECT_EQ(results[0].batch_limit, results[1].batch_limit);
        for (int i = 0; i < 33; ++i) EXPECT_EQ(burst.cpu.read_absorb[i], steps.cpu.read_absorb[i]) << "absorb " << i;
        EXPECT_EQ(burst.cpu.read_absorb_which, steps.cpu.read_absorb_which);
        EXPECT_EQ(burst.cpu.read_fudge, steps.cpu.read_fudge);
        EXPECT_EQ(burst.cpu.load_delay_reg, steps.cpu.load_delay_reg);
        EXPECT_EQ(burst.cpu.load_delay_absorb, steps.cpu.load_delay_absorb);
        if (c.deadline < 100) { EXPECT_LT(steps.walked, steps.cycles); }  // a walk inside the run
    }
    vexlan_test::quiet_devices_remove();
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
}

// A loop whose body runs as one decoded block, pass after pass in one straight run: the registers, the clock, the
// load-timing fields, the device walks and where the run stops end as single steps leave them wherever the device
// deadline or the budget falls among the passes, a JR whose target turns misaligned on the last pass is taken with
// its slot (the fetch at the target faults after the run), and a load or store whose address turns misaligned raises
// the address error at it. Bodies with a load in
// them end its overlap by reading the loaded register or by running out its five absorbed cycles, among the words,
// at the closing branch, in its delay slot or not within the pass. With the precision shadows on (CPU mode, two
// registers and the words they were stored to carrying coordinates), the blocks leave every shadow of the registers,
// the engine's data registers and the data words as the single steps do.
TEST_F(exec_edge, straight_runs_repeat_blocks_as_single_steps_do) {
    constexpr uint32_t loop = 0x8001A000u, a = loop & 0x1FFFFFFFu, data = 0x80031000u;
    constexpr uint32_t kSyscall = MIPS_FN_SYSCALL;  // ends the run without a decision
    constexpr uint32_t kPasses = 12;
    // t1 counts the passes down; t2, t3 and v0 move every pass; BNE back with an ALU delay slot.
    const std::vector<uint32_t> bne_loop = {addiu(9, 9, -1), addu(10, 10, 9), addiu(11, 11, 3),
                                            i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-4), addiu(2, 2, 1), kSyscall};
    // t3 = (t1 == 0), t4 = loop + t3: the JR back is misaligned on the last pass.
    const std::vector<uint32_t> jr_loop = {addiu(9, 9, -1), i_type(MIPS_OP_SLTIU, 9, 11, 1), addu(12, 13, 11), jr(12),
                                           addiu(2, 2, 1)};
    auto ld = [](uint32_t op, uint32_t rt, uint32_t base, int16_t off) { return i_type(op, base, rt, (uint16_t)off); };
    const uint32_t back = (uint32_t)(MIPS_OP_BNE << 26) | (9u << 21);  // BNE t1, zero; the offset added below
    // A byte at a time, the loaded register read right after the word that follows the load (a CRC's byte step).
    auto byte_loop = [&](uint32_t op) {
        return std::vector<uint32_t>{ld(op, 8, 4, 0), addiu(4, 4, 1), addu(2, 2, 8), addiu(9, 9, -1), back | 0xFFFBu,
                                     addiu(11, 11, 3), kSyscall};
    };
    // Halfwords, the overlap run out by words that never read the register, a NOP among them.
    auto half_loop = [&](uint32_t op) {
        return std::vector<uint32_t>{addiu(12, 12, 1), ld(op, 10, 4, 2), addiu(4, 4, 4), addiu(11, 11, 1), kNop,
                                     addiu(11, 11, 1), addiu(11, 11, 1), addiu(11, 11, 1), addu(2, 2, 10),
                                     addiu(9, 9, -1), back | 0xFFF6u, addiu(14, 14, 1), kSyscall};
    };
    const std::vector<uint32_t> lb_loop = byte_loop(MIPS_OP_LB), lbu_loop = byte_loop(MIPS_OP_LBU);
    const std::vector<uint32_t> lh_loop = half_loop(MIPS_OP_LH), lhu_loop = half_loop(MIPS_OP_LHU);
    // Loads whose overlap ends only in the closing branch (a word at a time to the first zero word: t1 stays) or in
    // its delay slot.
    const std::vector<uint32_t> zero_loop = {ld(MIPS_OP_LW, 2, 4, 0), addiu(4, 4, 4),
                                             i_type(MIPS_OP_BNE, 2, 0, (uint16_t)-3), addiu(11, 11, 1), kSyscall};
    const std::vector<uint32_t> slot_loop = {addiu(9, 9, -1), addiu(4, 4, 2), ld(MIPS_OP_LHU, 10, 4, 0),
                                             back | 0xFFFCu, addu(2, 2, 10), kSyscall};
    // A load whose overlap outlasts the pass: nothing in it reads the register.
    const std::vector<uint32_t> long_loop = {addiu(9, 9, -1), ld(MIPS_OP_LW, 10, 4, 0), addiu(4, 4, 4),
                                             addiu(12, 12, 1), back | 0xFFFBu, addiu(11, 11, 1), kSyscall};
    // Words, then a word whose address is misaligned on the last pass (t4 = a0 + (t1 == 0)).
    const std::vector<uint32_t> word_loop = {addiu(9, 9, -1), i_type(MIPS_OP_SLTIU, 9, 11, 1), addu(12, 4, 11),
                                             ld(MIPS_OP_LW, 10, 12, 0), addiu(4, 4, 4), addu(2, 2, 10),
                                             back | 0xFFF9u, addiu(14, 14, 1), kSyscall};
    // Stores whose address is misaligned on the last pass by a byte, the word store's a0 kept 8-aligned and the
    // halfword store's 4-aligned: the address error comes at the store.
    auto misaligned_store_loop = [&](uint32_t op, int16_t step) {
        return std::vector<uint32_t>{addiu(9, 9, -1),           i_type(MIPS_OP_SLTIU, 9, 11, 1), addu(12, 4, 11),
                                     i_type(op, 12, 2, 0),      addiu(4, 4, step),              addu(2, 2, 9),
                                     back | 0xFFF9u,            addiu(14, 14, 1),               kSyscall};
    };
    const std::vector<uint32_t> sw_loop = misaligned_store_loop(MIPS_OP_SW, 8);
    const std::vector<uint32_t> sh_loop = misaligned_store_loop(MIPS_OP_SH, 4);
    // Loads and stores among the words of one block: each pass adds the pass count to a word and stores it over
    // the next, which the next pass loads (the stores reach the loads), and the bytes of the next two words, loaded
    // and stored in the closing branch's delay slot.
    auto st = [](uint32_t op, uint32_t rt, uint32_t base, int16_t off) { return i_type(op, base, rt, (uint16_t)off); };
    const std::vector<uint32_t> copy_loop = {ld(MIPS_OP_LW, 10, 4, 0),   addiu(4, 4, 4),           addu(10, 10, 9),
                                             st(MIPS_OP_SW, 10, 4, 0),   ld(MIPS_OP_LBU, 12, 4, 5), addu(2, 2, 10),
                                             ld(MIPS_OP_LHU, 14, 4, 6),  addiu(9, 9, -1),          back | 0xFFF7u,
                                             st(MIPS_OP_SB, 12, 4, 7),   kSyscall};
    // Unaligned words by LWL and LWR, three bytes on each pass.
    const std::vector<uint32_t> unaligned_loop = {ld(MIPS_OP_LWL, 10, 4, 3), ld(MIPS_OP_LWR, 10, 4, 0),
                                                  addiu(4, 4, 3),            addu(2, 2, 10),
                                                  addiu(9, 9, -1),           back | 0xFFFAu,
                                                  addiu(11, 11, 1),          kSyscall};
    // Unaligned words stored by SWL and SWR, three bytes on from the last each pass, and the word a byte on read back.
    const std::vector<uint32_t> unaligned_store_loop = {st(MIPS_OP_SWL, 10, 4, 3), st(MIPS_OP_SWR, 10, 4, 0),
                                                        ld(MIPS_OP_LWL, 12, 4, 4), ld(MIPS_OP_LWR, 12, 4, 1),
                                                        addu(2, 2, 12),            addiu(10, 10, 0x123),
                                                        addiu(4, 4, 3),            addiu(9, 9, -1),
                                                        back | 0xFFF7u,            addiu(11, 11, 1),
                                                        kSyscall};
    // Shifts by 16 (an amount and a register) and immediates of both signs on the registers that carry coordinates
    // with the shadows on (t2, t4), one in the closing branch's delay slot; the moves wrap in 16.16 (t4's 0x7788
    // becomes 0xE788 by XORI and by ADDIU).
    const std::vector<uint32_t> shift_loop = {i_type(MIPS_OP_ORI, 0, 25, 16),        r_type(0, 10, 11, 16, MIPS_FN_SLL),
                                              r_type(25, 12, 13, 0, MIPS_FN_SRAV),   i_type(MIPS_OP_ANDI, 12, 14, 0xFFF0),
                                              i_type(MIPS_OP_ORI, 10, 15, 0x8001),   addiu(24, 12, 0x7000),
                                              addiu(10, 10, -8),                     addu(2, 2, 13),
                                              addiu(9, 9, -1),                       back | 0xFFF6u,
                                              i_type(MIPS_OP_XORI, 12, 12, 0x9000),  kSyscall};
    // A load from the scratchpad (which the bus must make) after a load from RAM: the block stops before it.
    const std::vector<uint32_t> scratch_loop = {ld(MIPS_OP_LW, 10, 4, 0), i_type(MIPS_OP_LUI, 0, 15, 0x1F80),
                                                addu(2, 2, 10),           ld(MIPS_OP_LW, 12, 15, 0),
                                                addiu(4, 4, 4),           addu(2, 2, 12),
                                                addiu(9, 9, -1),          back | 0xFFF8u,
                                                addiu(11, 11, 1),         kSyscall};
    // The multiply unit's words: a product's wait by its operand, a product read on its last busy cycle (which
    // overlaps the read), a move into HI in the delay slot, and a loop that reads LO first in each pass while a
    // divide from the pass before (its delay slot), or from before the run, keeps the unit busy.
    auto fn = [](uint32_t rs, uint32_t rt, uint32_t rd, uint32_t f) { return r_type(rs, rt, rd, 0, f); };
    const std::vector<uint32_t> mul_loop = {
        ld(MIPS_OP_LW, 10, 4, 0),  addiu(4, 4, 4),   fn(10, 9, 0, MIPS_FN_MULT), fn(0, 0, 11, MIPS_FN_MFLO),
        addu(2, 2, 11),            fn(9, 10, 0, MIPS_FN_MULTU), addiu(12, 12, 1), addiu(12, 12, 1),
        addiu(12, 12, 1),          addu(2, 2, 11),   addiu(9, 9, -1),            fn(0, 0, 14, MIPS_FN_MFHI),
        addu(2, 2, 14),            back | 0xFFF2u,   fn(9, 0, 0, MIPS_FN_MTHI),  kSyscall};
    const std::vector<uint32_t> div_loop = {fn(0, 0, 11, MIPS_FN_MFLO), addu(2, 2, 11), addiu(9, 9, -1),
                                            back | 0xFFFCu, fn(2, 9, 0, MIPS_FN_DIV), kSyscall};
    // The geometry engine's words: moves in both directions, a command that waits for the one before, a result
    // read once the engine is done and used at once, and a command in the delay slot that the next pass's first
    // move waits for; then a loop whose read finds the engine still busy, and which stops at a scratchpad load
    // after a read in the same block.
    auto cop2 = [](uint32_t rs, uint32_t rt, uint32_t rd) {
        return (MIPS_OP_COP2 << 26) | (rs << 21) | (rt << 16) | (rd << 11);
    };
    const uint32_t kNclip = (MIPS_OP_COP2 << 26) | 1u << 25 | 0x1400006u;
    const uint32_t kAvsz3 = (MIPS_OP_COP2 << 26) | 1u << 25 | 0x158002Du;
    const std::vector<uint32_t> gte_loop = {
        cop2(MIPS_COP_CT, 9, 29), cop2(MIPS_COP_MT, 9, 12), cop2(MIPS_COP_MT, 2, 13), kNclip,
        kAvsz3,                   cop2(MIPS_COP_MT, 10, 0), addiu(10, 10, 1),         addiu(10, 10, 1),
        addiu(10, 10, 1),         addiu(10, 10, 1),         addiu(10, 10, 1),         cop2(MIPS_COP_MF, 11, 24),
        addu(2, 2, 11),           cop2(MIPS_COP_CF, 12, 29), addiu(9, 9, -1),         back | 0xFFF0u,
        kAvsz3,                   kSyscall};
    const std::vector<uint32_t> gte_busy_loop = {
        cop2(MIPS_COP_CF, 12, 29), i_type(MIPS_OP_LUI, 0, 15, 0x1F80), ld(MIPS_OP_LW, 14, 15, 0),
        cop2(MIPS_COP_MT, 9, 12),  kNclip,                             cop2(MIPS_COP_MF, 11, 24),
        addu(2, 2, 11),            addiu(9, 9, -1),                    back | 0xFFF7u,
        addiu(10, 10, 1),          kSyscall};
    // Reads that find the engine busy: the wait becomes the read's overlap, which the words after it absorb until
    // one names the register; a command and a read come in that overlap (the second read waits too), and the
    // block after it starts once no register has overlap left. Then a read into r0 whose overlap no word ends.
    const std::vector<uint32_t> gte_wait_loop = {
        cop2(MIPS_COP_MT, 9, 12), cop2(MIPS_COP_MT, 2, 13), kNclip,           kNop,
        cop2(MIPS_COP_MF, 11, 24), kNop,                    addiu(12, 12, 1), kAvsz3,
        cop2(MIPS_COP_MF, 13, 7),  addiu(10, 10, 1),        addu(2, 2, 11),   addiu(10, 10, 1),
        addu(2, 2, 13),            addiu(9, 9, -1),         back | 0xFFF1u,   addiu(14, 14, 1),
        kSyscall};
    const std::vector<uint32_t> gte_wait_r0_loop = {
        cop2(MIPS_COP_MT, 9, 12), kNclip,          cop2(MIPS_COP_MF, 0, 24), addiu(10, 10, 1),
        addiu(12, 12, 1),         addiu(9, 9, -1), back | 0xFFF9u,           addiu(14, 14, 1),
        kSyscall};
    // Reads that find the engine busy whose overlaps outlast words that name neither register: the absorbing
    // set (both reads' registers together) has none left, so those words absorb nothing; then a load, and the
    // registers named only after it. The first word a NOP, or a load that sets the absorbing set the reads start
    // from (t7: the reads' overlaps are never absorbed).
    auto gte_wait_long = [&](uint32_t first) {
        return std::vector<uint32_t>{first,
                                     cop2(MIPS_COP_MT, 9, 12),
                                     cop2(MIPS_COP_MT, 2, 13),
                                     kNclip,
                                     kNop,
                                     cop2(MIPS_COP_MF, 5, 24),
                                     kNop,
                                     kAvsz3,
                                     cop2(MIPS_COP_MF, 10, 7),
                                     kNop,
                                     cop2(MIPS_COP_MF, 7, 12),
                                     kNop,
                                     addiu(12, 12, 1),
                                     ld(MIPS_OP_LW, 14, 4, 0),
                                     addiu(13, 13, 1),
                                     r_type(0, 5, 5, 4, MIPS_FN_SRL),
                                     addu(2, 2, 5),
                                     addu(2, 2, 10),
                                     addiu(9, 9, -1),
                                     back | 0xFFECu,
                                     addu(2, 2, 14),
                                     kSyscall};
    };
    const std::vector<uint32_t> gte_wait_long_loop = gte_wait_long(kNop);
    const std::vector<uint32_t> gte_wait_long_load_loop = gte_wait_long(ld(MIPS_OP_LW, 15, 4, 8));
    // Reads into the upper registers whose overlaps outlast words that name none of them (the absorbing set, s7,
    // has none left), all three named after a load: every register's overlap ends in the pass.
    const std::vector<uint32_t> gte_wait_upper_loop = {
        cop2(MIPS_COP_MT, 9, 12),  cop2(MIPS_COP_MT, 2, 13), kNclip,           kNop,
        cop2(MIPS_COP_MF, 17, 24), kNop,                     kAvsz3,           cop2(MIPS_COP_MF, 20, 7),
        kNop,                      cop2(MIPS_COP_MF, 18, 12), kNop,            addiu(12, 12, 1),
        ld(MIPS_OP_LW, 14, 4, 0),  addiu(13, 13, 1),         r_type(0, 17, 17, 4, MIPS_FN_SRL),
        addu(2, 2, 17),            addu(2, 2, 20),           addu(2, 2, 18),   addiu(9, 9, -1),
        back | 0xFFECu,            addu(2, 2, 14),           kSyscall};
    // After a read that waits: a wait for a divide whose own step the read's overlap absorbs (the wait uses the
    // overlap up), a load, a store, and a read in the closing branch's delay slot (where the run stops: the slot is
    // no straight-line word).
    const std::vector<uint32_t> gte_wait_mix_loop = {
        fn(9, 9, 0, MIPS_FN_DIV), cop2(MIPS_COP_MT, 9, 12), kNclip,          cop2(MIPS_COP_MF, 11, 24),
        addiu(14, 14, 1),         fn(0, 0, 12, MIPS_FN_MFLO), addu(2, 2, 12), ld(MIPS_OP_LW, 10, 4, 0),
        st(MIPS_OP_SW, 11, 4, 4), addiu(4, 4, 4),             addiu(9, 9, -1), back | 0xFFF3u,
        cop2(MIPS_COP_MF, 13, 24), kSyscall};
    // Two blocks that follow each other every pass, each ending in a transfer into the other (a BEQ always taken
    // over a word never run, then the BNE back), a byte load in the first: the transfers between them are followed
    // block to block without the one-block loop's passes.
    const std::vector<uint32_t> chain_loop = {ld(MIPS_OP_LBU, 8, 4, 0), addiu(4, 4, 1),
                                              i_type(MIPS_OP_BEQ, 0, 0, 2), addu(2, 2, 8),
                                              addiu(11, 11, 100),      addiu(9, 9, -1),
                                              back | 0xFFF9u,          addiu(12, 12, 3),
                                              kSyscall};
    // A JR whose target moves between two blocks from pass to pass (t4 = loop + 32 + 8 * (t1 & 1)), each going back
    // by BNE: the blocks the transfer leads to are found again at each.
    const std::vector<uint32_t> jr_chain_loop = {i_type(MIPS_OP_ANDI, 9, 12, 1), r_type(0, 12, 12, 3, MIPS_FN_SLL),
                                                 addu(12, 12, 13),               addiu(12, 12, 32),
                                                 jr(12),                         addiu(9, 9, -1),
                                                 addiu(14, 14, 7),               addiu(14, 14, 7),
                                                 back | 0xFFF7u,                 addiu(2, 2, 1),
                                                 back | 0xFFF5u,                 addiu(11, 11, 1),
                                                 kSyscall};
    struct Case {
        const char* what;
        const std::vector<uint32_t>& words;
        uint32_t deadline;  // cycles from the start to the device deadline
        bool fast_window;   // one-cycle charges may pass the deadline without a walk
        uint32_t budget;    // a transfer and its slot count as one
        uint32_t passes_left;  // t1 where the run stops (0: the loop's end)
        bool marked = false;   // the words marked executed before: the first pass runs as a block too
        uint32_t busy = 0;     // cycles the multiply unit stays busy from the start
        bool cop2_off = false;  // coprocessor 2 unusable
        bool isolated = false;  // the cache isolated: stores go to the cache, not RAM
    };
    const Case cases[] = {
        {"every pass in the run", bne_loop, 100000, true, 1000, 0},
        {"the deadline among the passes", bne_loop, 23, false, 1000, 0},
        {"the deadline at a pass's first word", bne_loop, 16, false, 1000, 0},
        {"the deadline among the passes, fast window", bne_loop, 23, true, 1000, 0},
        {"the budget ends inside a pass", bne_loop, 100000, true, 4 * 7 + 2, kPasses - 8},
        {"the budget ends at a pass's transfer", bne_loop, 100000, true, 4 * 7 + 3, kPasses - 8},
        {"a misaligned JR target on the last pass", jr_loop, 100000, true, 1000, 0},
        {"a misaligned JR target, the deadline among the passes", jr_loop, 30, false, 1000, 0},
        {"a byte load each pass", lbu_loop, 100000, true, 1000, 0},
        {"a signed byte load each pass", lb_loop, 100000, true, 1000, 0},
        {"a byte load each pass, the deadline among the passes", lbu_loop, 47, false, 1000, 0},
        {"a byte load each pass, the deadline at a load", lbu_loop, 14, false, 1000, 0},
        {"a byte load each pass, the deadline among the passes, fast window", lbu_loop, 47, true, 1000, 0},
        {"a byte load each pass, the budget ends inside a pass", lbu_loop, 100000, true, 4 * 5 + 4, kPasses - 5},
        {"a halfword load and its overlap run out", lh_loop, 100000, true, 1000, 0},
        {"an unsigned halfword load and its overlap run out", lhu_loop, 100000, true, 1000, 0},
        {"a halfword load, the deadline among the passes", lh_loop, 61, false, 1000, 0},
        {"a halfword load, every pass a block", lh_loop, 100000, true, 1000, 0, true},
        {"a load whose overlap ends at the branch", zero_loop, 100000, true, 1000, kPasses},
        {"a load whose overlap ends at the branch, the deadline among the passes", zero_loop, 40, false, 1000, kPasses},
        {"a load whose overlap ends in the delay slot", slot_loop, 100000, true, 1000, 0},
        {"a load whose overlap ends in the delay slot, every pass a block", slot_loop, 100000, true, 1000, 0, true},
        {"a load whose overlap ends in the delay slot, the deadline among the passes", slot_loop, 50, false, 1000, 0},
        {"a load whose overlap ends in the delay slot, the budget ends inside a pass", slot_loop, 100000, true,
         4 * 4 + 2, kPasses - 5},
        {"a load whose overlap ends in the delay slot, the budget ends at the load", slot_loop, 100000, true,
         4 * 4 + 3, kPasses - 5},
        {"a load whose overlap outlasts the pass", long_loop, 100000, true, 1000, 0, true},
        {"a load whose overlap outlasts the pass, the deadline among the passes", long_loop, 50, false, 1000, 0},
        {"a word load misaligned on the last pass", word_loop, 100000, true, 1000, 0},
        {"a word load misaligned on the last pass, the deadline among the passes", word_loop, 75, false, 1000, 0},
        {"a word store misaligned on the last pass", sw_loop, 100000, true, 1000, 0},
        {"a halfword store misaligned on the last pass", sh_loop, 100000, true, 1000, 0, true},
        {"loads and stores in a block", copy_loop, 100000, true, 1000, 0, true},
        {"loads and stores in a block, the deadline among the passes", copy_loop, 60, false, 1000, 0, true},
        {"loads and stores in a block, the deadline among the passes, fast window", copy_loop, 60, true, 1000, 0,
         true},
        {"shifts and immediates in a block", shift_loop, 100000, true, 1000, 0, true},
        {"a load the bus makes after a load in a block", scratch_loop, 100000, true, 1000, 0, true},
        {"unaligned words in a block", unaligned_loop, 100000, true, 1000, 0, true},
        {"unaligned stores in a block", unaligned_store_loop, 100000, true, 1000, 0, true},
        {"unaligned stores in a block, the cache isolated", unaligned_store_loop, 100000, true, 1000, 0, true, 0,
         false, true},
        {"loads and stores in a block, the budget ends inside a pass", copy_loop, 100000, true, 4 * 9 + 5,
         kPasses - 4, true},
        {"the multiply unit's words in a block", mul_loop, 100000, true, 1000, 0, true},
        {"the multiply unit's words, the deadline in a wait", mul_loop, 70, false, 1000, 0, true},
        {"the multiply unit's words, the deadline in a wait, fast window", mul_loop, 70, true, 1000, 0, true},
        {"the multiply unit's words, the budget ends inside a pass", mul_loop, 100000, true, 4 * 14 + 5, kPasses - 4,
         true},
        {"a divide's wait, the unit busy from before", div_loop, 100000, true, 1000, 0, true, 30},
        {"a divide's wait, the deadline in a wait", div_loop, 90, false, 1000, 0, true, 30},
        {"a divide's wait, the deadline in a wait, fast window", div_loop, 90, true, 1000, 0, true, 30},
        {"the engine's words in a block", gte_loop, 100000, true, 1000, 0, true},
        {"the engine's words, the deadline in a wait", gte_loop, 60, false, 1000, 0, true},
        {"the engine's words, the deadline in a wait, fast window", gte_loop, 60, true, 1000, 0, true},
        {"the engine's words, the budget ends at a read", gte_loop, 100000, true, 4 * 16 + 11, kPasses - 4, true},
        {"a read of the busy engine", gte_busy_loop, 100000, true, 1000, 0, true},
        {"the engine's words, coprocessor 2 unusable", gte_loop, 100000, true, 1000, kPasses, true, 0, true},
        {"reads of the busy engine, their overlap absorbed", gte_wait_loop, 100000, true, 1000, 0, true},
        {"reads of the busy engine, not marked before", gte_wait_loop, 100000, true, 1000, 0},
        {"reads of the busy engine, the deadline in a wait", gte_wait_loop, 80, false, 1000, 0, true},
        {"reads of the busy engine, the deadline in a wait, fast window", gte_wait_loop, 80, true, 1000, 0, true},
        {"reads of the busy engine, the budget ends in the overlap", gte_wait_loop, 100000, true, 4 * 15 + 10,
         kPasses - 4, true},
        {"reads of the busy engine, coprocessor 2 unusable", gte_wait_loop, 100000, true, 1000, kPasses, true, 0,
         true},
        {"a read of the busy engine into r0", gte_wait_r0_loop, 100000, true, 1000, 0, true},
        {"reads of the busy engine, their overlap past words that absorb nothing", gte_wait_long_loop, 100000, true,
         1000, 0, true},
        {"reads of the busy engine, their overlap past words that absorb nothing, the deadline in a wait",
         gte_wait_long_loop, 80, false, 1000, 0, true},
        {"reads of the busy engine after a load, their overlap never absorbed", gte_wait_long_load_loop, 100000,
         true, 1000, 0, true},
        {"reads of the busy engine into the upper registers", gte_wait_upper_loop, 100000, true, 1000, 0, true},
        {"reads of the busy engine into the upper registers, the budget ends at a transfer", gte_wait_upper_loop,
         100000, true, 20 * 9, kPasses - 9, true},
        {"a load, a divide's wait and a store after a read of the busy engine", gte_wait_mix_loop, 100000, true,
         1000, kPasses - 1, true},
        {"a load, a divide's wait and a store after a read of the busy engine, the deadline in a wait",
         gte_wait_mix_loop, 30, false, 1000, kPasses - 1, true},
        {"two blocks each pass", chain_loop, 100000, true, 1000, 0, true},
        {"two blocks each pass, not marked before", chain_loop, 100000, true, 1000, 0},
        {"two blocks each pass, the deadline among the passes", chain_loop, 45, false, 1000, 0, true},
        {"two blocks each pass, the deadline at a load", chain_loop, 36, false, 1000, 0, true},
        {"two blocks each pass, the deadline among the passes, fast window", chain_loop, 45, true, 1000, 0, true},
        {"two blocks each pass, the budget ends inside a pass", chain_loop, 100000, true, 4 * 5 + 1, kPasses - 4,
         true},
        {"two blocks each pass, the budget ends at a transfer", chain_loop, 100000, true, 4 * 5 + 3, kPasses - 4,
         true},
        {"a JR to one of two blocks each pass", jr_chain_loop, 100000, true, 1000, 0, true},
        {"a JR to one of two blocks each pass, the deadline among the passes", jr_chain_loop, 50, false, 1000, 0,
         true},
    };
    const int32_t saved_icache = g_psx_icache_active, saved_idle_skip = g_idle_skip_enabled;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    uint32_t* const saved_sr = g_psx_bus_sr;
    g_psx_icache_active = 0;
    g_idle_skip_enabled = 0;  // decided off (an undecided idle skip makes every check a full one)
    vexlan_test::quiet_devices_install();
    // Coordinates to carry: t2 and t4 built by LUI and ORI and stored over the data words of the same values, and
    // the pass count t1 by ORI.
    constexpr uint32_t seed = 0x8001B000u;
    put(seed, {i_type(MIPS_OP_LUI, 0, 10, 0x1122), i_type(MIPS_OP_ORI, 10, 10, 0x3344), i_type(MIPS_OP_SW, 4, 10, 4),
               i_type(MIPS_OP_LUI, 0, 12, 0x5566), i_type(MIPS_OP_ORI, 12, 12, 0x7788), i_type(MIPS_OP_SW, 4, 12, 8),
               i_type(MIPS_OP_ORI, 0, 9, kPasses)});
    constexpr uint32_t kDataWords = 14;
    struct Shadows {
        Shadow regs[34], gte[32], words[kDataWords];
    };
    constexpr size_t kCases = std::size(cases);
    for (size_t pass = 0; pass < 2 * kCases; ++pass) {  // every case with the shadows off, then on
        const Case& c = cases[pass % kCases];
        const bool precise = pass >= kCases;
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(precise ? "the precision shadows on" : "the precision shadows off");
        std::memset(g_psx_ram + (a & g_psx_ram_mask), 0, 64);
        for (size_t i = 0; i < c.words.size(); ++i) put(loop + 4 * (uint32_t)i, {c.words[i]});
        struct Result {
            uint32_t stop;  // where execution goes on
            Outcome out;
            uint64_t busy, gte_busy;  // until when the multiply unit and the engine are busy, from the start
            Shadows shadows;
        } results[2];
        for (int single = 0; single < 2; ++single) {
            // The data again: a case's stores change it.
            put(data, {0x8899AABBu, 0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u, 0x01234567u, 0x89ABCDEFu,
                       0xFEDCBA98u, 0x76543210u, 0x0F1E2D3Cu, 0x4B5A6978u, 0x8796A5B4u, 0xC3D2E1F0u, 0x13579BDFu});
            pgxp_reset();
            if (precise) {
                pgxp_set_enabled(1);
                pgxp_set_cpu_mode(1);
                cpu = fresh_cpu();
                cpu.gpr[4] = data;
                run(seed, 7);
            }
            cpu = fresh_cpu();
            if (precise) {
                cpu.gpr[10] = 0x11223344u;
                cpu.gpr[12] = 0x55667788u;
            }
            cpu.gpr[9] = kPasses;
            cpu.gpr[13] = loop;
            cpu.gpr[4] = data;
            g_dirty_ram_exec_pc_bitmap[a >> 7] = c.marked ? ~0u : 0;
            g_psx_irq_inline_checks = 1000;
            psx_advance_cycles(0);  // nothing batched
            const uint64_t start = psx_cycle_count;
            psx_next_service_cycle = start + c.deadline;
            g_psx_cycle_fast_limit = c.fast_window ? start + 100000u : 0;
            cpu.muldiv_busy_until = start + c.busy;
            cpu.gte_busy_until = start;
            cpu.cop0[12] = (c.cop2_off ? 0 : 1u << 30) | (c.isolated ? 0x10000u : 0);
            memory_set_sr_ptr(&cpu.cop0[12]);
            const uint64_t synced = psx_devices_synced_cycle();
            Result& r = results[single];
            if (!single) {
                const Followed run = run_followed(loop, c.budget);
                EXPECT_LE(run.ran, c.budget);
                r.stop = run.stop;
            } else {
                // The same instructions one by one, to the pass where the run stopped.
                const uint32_t stop = results[0].stop, left = results[0].out.cpu.gpr[9];
                uint32_t x = loop;
                for (int n = 0; n < 1000 && !(x == stop && cpu.gpr[9] == left); ++n) x = run(x, 1);
                r.stop = x;
            }
            r.out = outcome(start, synced);
            r.busy = cpu.muldiv_busy_until - start;
            r.gte_busy = cpu.gte_busy_until - start;
            for (uint32_t k = 0; k < 34; ++k) r.shadows.regs[k] = shadow_of(1, k);
            for (uint32_t k = 0; k < 32; ++k) r.shadows.gte[k] = shadow_of(2, k);
            for (uint32_t k = 0; k < kDataWords; ++k) r.shadows.words[k] = shadow_of(0, data + 4 * k);
        }
        const Outcome& burst = results[0].out;
        const Outcome& steps = results[1].out;
        EXPECT_EQ(results[0].stop, results[1].stop);
        expect_same(burst, steps);
        EXPECT_EQ(burst.cpu.hi, steps.cpu.hi);
        EXPECT_EQ(burst.cpu.lo, steps.cpu.lo);
        EXPECT_EQ(results[0].busy, results[1].busy);
        EXPECT_EQ(results[0].gte_busy, results[1].gte_busy);
        EXPECT_EQ(std::memcmp(burst.cpu.gte_data, steps.cpu.gte_data, sizeof burst.cpu.gte_data), 0);
        EXPECT_EQ(std::memcmp(burst.cpu.gte_ctrl, steps.cpu.gte_ctrl, sizeof burst.cpu.gte_ctrl), 0);
        for (int i : {12, 13, 14}) EXPECT_EQ(burst.cpu.cop0[i], steps.cpu.cop0[i]) << "cop0 " << i;
        for (int i = 0; i < 33; ++i) EXPECT_EQ(burst.cpu.read_absorb[i], steps.cpu.read_absorb[i]) << "absorb " << i;
        EXPECT_EQ(burst.cpu.read_absorb_which, steps.cpu.read_absorb_which);
        EXPECT_EQ(burst.cpu.read_fudge, steps.cpu.read_fudge);
        EXPECT_EQ(burst.cpu.load_delay_reg, steps.cpu.load_delay_reg);
        EXPECT_EQ(burst.cpu.load_delay_absorb, steps.cpu.load_delay_absorb);
        const bool misaligned = &c.words == &word_loop || &c.words == &sw_loop || &c.words == &sh_loop;
        if (misaligned) {
            EXPECT_EQ(burst.cpu.gpr[9], 0u);
            EXPECT_EQ(burst.cpu.cop0[14], loop + 12);  // the error is the load's or the store's
            EXPECT_EQ(burst.cpu.gpr[14], kPasses - 1);
        } else {
            EXPECT_EQ(burst.cpu.gpr[9], c.passes_left);
        }
        if (&c.words == &jr_loop) {
            EXPECT_EQ(results[0].stop, loop + 1);  // taken, its slot run: the target's fetch faults next
            EXPECT_EQ(burst.cpu.cop0[14], 0u);
            EXPECT_EQ(burst.cpu.gpr[2], kPasses);
        } else if (&c.words == &bne_loop && c.passes_left == 0) {
            EXPECT_EQ(results[0].stop, loop + 20);
            EXPECT_EQ(burst.cpu.gpr[2], kPasses);
        } else if (!misaligned && c.passes_left == 0) {
            EXPECT_EQ(results[0].stop, loop + 4 * (uint32_t)(c.words.size() - 1));
        }
        if (c.deadline < 100 && !c.fast_window) { EXPECT_LT(steps.walked, steps.cycles); }  // a walk inside the run
        const Shadows &run_shadows = results[0].shadows, &step_shadows = results[1].shadows;
        for (int k = 0; k < 34; ++k) EXPECT_TRUE(run_shadows.regs[k] == step_shadows.regs[k]) << "register " << k;
        for (int k = 0; k < 32; ++k) EXPECT_TRUE(run_shadows.gte[k] == step_shadows.gte[k]) << "engine register " << k;
        for (uint32_t k = 0; k < kDataWords; ++k)
            EXPECT_TRUE(run_shadows.words[k] == step_shadows.words[k]) << "data word " << k;
    }
    pgxp_reset();
    vexlan_test::quiet_devices_remove();
    memory_set_sr_ptr(saved_sr);
    g_psx_irq_inline_checks = 0;
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
    g_idle_skip_enabled = saved_idle_skip;
}

// A straight run trusts a decoded block only over words marked executed, so every word it runs ends marked, as
// single steps leave them: a loop whose block lies across two words of the bitmap with only the first marked from an
// earlier run, and a marked loop that leaves on its last pass into words never run before, followed from block to
// block.
TEST_F(exec_edge, straight_runs_trust_blocks_only_over_marked_words) {
    constexpr uint32_t kPasses = 4;
    struct Case {
        const char* what;
        uint32_t at;  // four words before a bitmap word's end or at its start
        std::vector<uint32_t> words;
        uint32_t marked;  // the words marked before the run, from the first
        uint32_t t4;
    };
    const Case cases[] = {
        {"across two bitmap words", 0x8001A070u,
         {addiu(9, 9, -1), addiu(10, 10, 1), addiu(10, 10, 1), addiu(10, 10, 1), addiu(10, 10, 1), addiu(10, 10, 1),
          i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-7), addiu(11, 11, 1), MIPS_FN_SYSCALL},
         4, 0},
        {"leaving into words never run", 0x8001A100u,
         {addiu(9, 9, -1), addiu(10, 10, 1), i_type(MIPS_OP_BNE, 9, 0, (uint16_t)-3), addiu(11, 11, 1),
          addiu(12, 12, 1), j(0x8001A120u), addiu(12, 12, 1), addiu(13, 13, 1), MIPS_FN_SYSCALL},
         4, 2},
    };
    const int32_t saved_icache = g_psx_icache_active, saved_idle_skip = g_idle_skip_enabled;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    g_psx_icache_active = 0;
    g_idle_skip_enabled = 0;  // decided off: the run follows transfers from block to block
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t a = c.at & 0x1FFFFFFFu, n = (uint32_t)c.words.size();
        for (uint32_t i = 0; i < n; ++i) put(c.at + 4 * i, {c.words[i]});
        g_dirty_ram_exec_pc_bitmap[a >> 7] = 0;
        g_dirty_ram_exec_pc_bitmap[(a >> 7) + 1] = 0;
        for (uint32_t i = 0; i < c.marked; ++i)
            g_dirty_ram_exec_pc_bitmap[(a + 4 * i) >> 7] |= 1u << (((a >> 2) + i) & 31);
        cpu = fresh_cpu();
        cpu.gpr[9] = kPasses;
        g_psx_irq_inline_checks = 1000;
        g_psx_cycle_fast_limit = psx_get_cycle_count() + 100000u;
        QuietFollow f;
        uint64_t mark = 0;
        uint32_t next = 0;
        const DirtyRamFollow follow{&QuietFollow::after, &f, 1, 0, 0, &mark, &next, nullptr};
        int32_t decided = -1;
        exec_run_straight(&cpu, c.at, 0, 1000, &decided, &follow);
        EXPECT_EQ(next, c.at + 4 * (n - 1));
        EXPECT_EQ(cpu.gpr[11], kPasses);
        EXPECT_EQ(cpu.gpr[12], c.t4);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            const uint32_t wa = a + 4 * i;
            const bool ran = c.t4 == 0 || i != 7;  // the word the J skips stays unmarked
            EXPECT_EQ((g_dirty_ram_exec_pc_bitmap[wa >> 7] >> ((wa >> 2) & 31)) & 1u, ran ? 1u : 0u) << "word " << i;
        }
    }
    g_psx_irq_inline_checks = 0;
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
    g_idle_skip_enabled = saved_idle_skip;
}

// A straight run makes a RAM store itself only where the bus would do nothing but write it: a store into the page
// being run, onto a guarded word, into a page dirty tracking watches, while the cache is isolated or in a delay slot
// ends up exactly as single steps leave it.
TEST_F(exec_edge, straight_runs_store_as_single_steps_do) {
    constexpr uint32_t code = 0x80018000u, data = 0x80031000u, marked = 0x80032000u, kernel = 0x80001000u;
    constexpr uint32_t kSyscall = MIPS_FN_SYSCALL;  // where every program ends
    auto st = [](uint32_t op, uint32_t rt, int16_t off, uint32_t base) { return i_type(op, base, rt, (uint16_t)off); };
    const uint32_t bne_over = i_type(MIPS_OP_BNE, 5, 0, 2);  // over one instruction after its slot
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        bool isolated;  // the cache isolated: stores go to the cache, not RAM
    };
    const Case cases[] = {
        {"plain stores, one in a load's overlap",
         {st(MIPS_OP_SW, 5, 0, 4), st(MIPS_OP_SH, 5, 6, 4), st(MIPS_OP_SB, 5, 9, 4), addiu(12, 12, 1), lw(2, 0, 4),
          st(MIPS_OP_SW, 2, 12, 4), addu(3, 2, 0), st(MIPS_OP_SB, 3, 17, 4), kSyscall},
         false},
        {"into the page being run",
         {st(MIPS_OP_SW, 13, 12, 16), addiu(12, 12, 1), addiu(12, 12, 1), addiu(12, 12, 1), addiu(12, 12, 1), kSyscall},
         false},
        {"onto the guarded word", {addiu(12, 12, 1), st(MIPS_OP_SW, 5, 0, 6), addiu(12, 12, 1), kSyscall}, false},
        {"into a page of executed code", {addiu(12, 12, 1), st(MIPS_OP_SW, 5, 4, 7), addiu(12, 12, 1), kSyscall}, false},
        {"into kernel RAM", {addiu(12, 12, 1), st(MIPS_OP_SH, 5, 2, 8), addiu(12, 12, 1), kSyscall}, false},
        {"with the cache isolated", {addiu(12, 12, 1), st(MIPS_OP_SW, 5, 0, 4), st(MIPS_OP_SB, 5, 5, 4), kSyscall}, true},
        {"in a delay slot", {bne_over, st(MIPS_OP_SW, 5, 0, 4), addiu(12, 12, 1), st(MIPS_OP_SB, 5, 7, 4), kSyscall},
         false},
    };
    const int32_t saved_icache = g_psx_icache_active;
    const uint64_t saved_limit = g_psx_cycle_fast_limit;
    uint32_t* const saved_sr = g_psx_bus_sr;
    g_psx_icache_active = 0;
    vexlan_test::quiet_devices_install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t end = code + 4 * (uint32_t)(c.words.size() - 1);
        struct Result {
            uint64_t cycles, stores, guard_seq;
            CPUState cpu;
            uint32_t last_store_pc, data[8], program[8], marks[2], page_marks, kernel_word;
            int kernel_dirty;
        } results[2];
        for (int single = 0; single < 2; ++single) {
            dirty_ram_reset_for_boot();
            std::memset(g_psx_ram + (code & g_psx_ram_mask), 0, 64);
            for (size_t i = 0; i < c.words.size(); ++i) put(code + 4 * (uint32_t)i, {c.words[i]});
            put(data, {0x8899AABBu, 0x11223344u, 0x55667788u, 0, 0, 0, 0, 0});
            put(marked, {0, 0});
            const uint32_t ma = marked & 0x1FFFFFFFu;
            g_dirty_ram_exec_pc_bitmap[ma >> 7] = 1u;  // the page's first word ran before
            g_dirty_ram_exec_page_bitmap[ma >> 17] |= 1u << ((ma >> 12) & 31);
            cpu = fresh_cpu();
            cpu.gpr[4] = data;
            cpu.gpr[5] = 0xA1B2C3D4u;
            cpu.gpr[6] = 0x80079D44u;
            cpu.gpr[7] = marked;
            cpu.gpr[8] = kernel;
            cpu.gpr[13] = addiu(12, 12, 100);
            cpu.gpr[16] = code;
            cpu.cop0[12] = c.isolated ? 0x10000u : 0;
            memory_set_sr_ptr(&cpu.cop0[12]);
            psx_advance_cycles(0);  // nothing batched
            const uint64_t start = psx_cycle_count, stores = g_guest_store_count, guard_seq = g_d44_seq;
            psx_next_service_cycle = start + 100000u;
            g_psx_cycle_fast_limit = start + 100000u;
            g_debug_last_store_pc = 0;
            run_to(code, end, !single);
            Result& r = results[single];
            r.cycles = psx_get_cycle_count() - start;
            r.stores = g_guest_store_count - stores;
            r.guard_seq = g_d44_seq - guard_seq;
            r.cpu = cpu;
            r.last_store_pc = g_debug_last_store_pc;
            std::memcpy(r.data, g_psx_ram + (data & g_psx_ram_mask), sizeof r.data);
            std::memcpy(r.program, g_psx_ram + (code & g_psx_ram_mask), sizeof r.program);
            r.marks[0] = g_dirty_ram_exec_pc_bitmap[(code & 0x1FFFFFFFu) >> 7];
            r.marks[1] = g_dirty_ram_exec_pc_bitmap[ma >> 7];
            r.page_marks = g_dirty_ram_exec_page_bitmap[ma >> 17];
            r.kernel_word = word_at(kernel);
            r.kernel_dirty = dirty_ram_is_dirty(kernel & 0x1FFFFFFFu);
        }
        memory_set_sr_ptr(saved_sr);
        const Result& burst = results[0];
        const Result& steps = results[1];
        expect_same_stores(burst, steps);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(burst.data[i], steps.data[i]) << "data word " << i;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(burst.program[i], steps.program[i]) << "program word " << i;
        EXPECT_EQ(burst.marks[0], steps.marks[0]);
        EXPECT_EQ(burst.marks[1], steps.marks[1]);
        EXPECT_EQ(burst.page_marks, steps.page_marks);
        EXPECT_EQ(burst.kernel_word, steps.kernel_word);
        EXPECT_EQ(burst.kernel_dirty, steps.kernel_dirty);
        EXPECT_EQ(burst.cpu.read_absorb_which, steps.cpu.read_absorb_which);
        EXPECT_EQ(burst.cpu.load_delay_reg, steps.cpu.load_delay_reg);
    }
    vexlan_test::quiet_devices_remove();
    g_psx_cycle_fast_limit = saved_limit;
    g_psx_icache_active = saved_icache;
}

// Counts the stores the debug server's watch saw.
uint32_t g_watched_stores;
void count_watched_store(uint32_t, uint32_t, uint32_t, uint32_t) { ++g_watched_stores; }

// Stores from a loop whose every pass runs as a block: after the first store to a page has gone straight to RAM,
// the next ones to that page may too, but never onto the guarded word beside it, into the page being run or into
// a page of executed code, nor in a later run once the page has become code or watched. The bus's count, its last
// store, the guard's record, the marks, the watches and memory end as single steps leave them.
TEST_F(exec_edge, straight_runs_store_from_blocks_as_single_steps_do) {
    constexpr uint32_t loop = 0x8001C000u, a = loop & 0x1FFFFFFFu, data = 0x80031000u, marked = 0x80032000u;
    constexpr uint32_t guarded = 0x80079D40u;  // the word before the guarded one
    constexpr uint32_t kPasses = 6;
    auto st = [](uint32_t op, uint32_t rt, uint32_t base, int16_t off) { return i_type(op, base, rt, (uint16_t)off); };
    // A word, a byte and a halfword to the data, two words at t2, then BNE back with the data pointer's step in its
    // delay slot.
    const uint32_t words[] = {st(MIPS_OP_SW, 5, 4, 0),  st(MIPS_OP_SB, 5, 4, 5), st(MIPS_OP_SH, 5, 4, 6),
                              st(MIPS_OP_SW, 5, 10, 0), st(MIPS_OP_SW, 5, 10, 4), addiu(5, 5, 0x101),
                              addiu(9, 9, -1),          i_type(MIPS_OP_BNE, 9, 0, 0xFFF8u), addiu(4, 4, 8),
                              MIPS_FN_SYSCALL};
    constexpr uint32_t kEnd = loop + 4 * 9;
    enum Later { kNothing, kCode, kOverlayWatch, kDebugWatch };  // what the data page becomes before a second run
    struct Case {
        const char* what;
        uint32_t second;  // t2: where the second pair of words goes
        Later later;      // kNothing: the loop runs once
    };
    const Case cases[] = {
        {"all to one page", data + 0x100, kNothing},
        {"beside the guarded word, then onto it", guarded, kNothing},
        {"into the page being run", loop + 0x100, kNothing},
        {"into a page of executed code", marked + 0x100, kNothing},
        {"to a page that ran as code since", data + 0x100, kCode},
        {"to a page an overlay watch covers since", data + 0x100, kOverlayWatch},
        {"to a page the debug server watches since", data + 0x100, kDebugWatch},
    };
    const uint32_t da = data & 0x1FFFFFFFu;
    FollowChecksSetUp setup;
    vexlan_test::quiet_devices_install();
    const uint32_t ma = marked & 0x1FFFFFFFu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Result {
            uint64_t cycles, stores, guard_seq, fast;
            CPUState cpu;
            uint32_t last_store_pc, data[24], second[2], program_tail, page_marks;
            uint32_t data_marks, overlay_gen, watched;  // the data page's word marks, its overlay generation
        } results[2];
        for (int single = 0; single < 2; ++single) {
            dirty_ram_reset_for_boot();
            std::memset(g_psx_ram + (a & g_psx_ram_mask), 0, 0x200);
            std::memset(g_psx_ram + (data & g_psx_ram_mask), 0, sizeof Result::data);
            std::memset(g_psx_ram + (c.second & g_psx_ram_mask), 0, 8);
            std::memcpy(g_psx_ram + (a & g_psx_ram_mask), words, sizeof words);
            g_dirty_ram_exec_pc_bitmap[a >> 7] = ~0u;  // every pass a block
            g_dirty_ram_exec_pc_bitmap[ma >> 7] = 1u;  // the marked page's first word ran before
            g_dirty_ram_exec_page_bitmap[ma >> 17] |= 1u << ((ma >> 12) & 31);
            cpu = fresh_cpu();
            cpu.gpr[4] = data;
            cpu.gpr[5] = 0xA1B2C3D4u;
            cpu.gpr[9] = kPasses;
            cpu.gpr[10] = c.second;
            g_psx_irq_inline_checks = 1000;
            psx_advance_cycles(0);  // nothing batched
            const uint64_t start = psx_cycle_count, stores = g_guest_store_count, guard_seq = g_d44_seq;
            const uint64_t fast = g_dirty_ram_fast_insns;
            psx_next_service_cycle = start + 100000u;
            g_psx_cycle_fast_limit = start + 100000u;
            g_debug_last_store_pc = 0;
            g_watched_stores = 0;
            const uint32_t gen = overlay_watch_pagegen_sum(da, 0x1000u);
            for (int pass = 0; pass < 2; ++pass) {
                uint32_t x = loop;
                if (!single) x = run_followed(loop, 1000).stop;
                for (int n = 0; n < 1000 && x != kEnd; ++n) x = run(x, 1);
                EXPECT_EQ(x, kEnd);
                if (pass == 1 || c.later == kNothing) break;
                cpu.gpr[9] = kPasses;
                if (c.later == kCode) {  // the words the second pair lands on ran
                    g_dirty_ram_exec_pc_bitmap[(da + 0x100) >> 7] = 3u;
                    g_dirty_ram_exec_page_bitmap[da >> 17] |= 1u << ((da >> 12) & 31);
                } else if (c.later == kOverlayWatch) {
                    overlay_watch_set_range(da, 0x1000u);
                } else if (c.later == kDebugWatch) {
                    g_psx_ram_store_watch = &count_watched_store;
                    g_psx_ram_store_observed |= PSX_RAM_STORE_OBSERVED_WATCH;
                }
            }
            Result& r = results[single];
            r.cycles = psx_get_cycle_count() - start;
            r.stores = g_guest_store_count - stores;
            r.guard_seq = g_d44_seq - guard_seq;
            r.fast = g_dirty_ram_fast_insns - fast;
            r.cpu = cpu;
            r.last_store_pc = g_debug_last_store_pc;
            std::memcpy(r.data, g_psx_ram + (data & g_psx_ram_mask), sizeof r.data);
            std::memcpy(r.second, g_psx_ram + (c.second & g_psx_ram_mask), sizeof r.second);
            r.program_tail = word_at(loop + 0x100);
            r.page_marks = g_dirty_ram_exec_page_bitmap[ma >> 17];
            r.data_marks = g_dirty_ram_exec_pc_bitmap[(da + 0x100) >> 7];
            r.overlay_gen = overlay_watch_pagegen_sum(da, 0x1000u) - gen;
            r.watched = g_watched_stores;
            overlay_watch_clear_range(da, 0x1000u);
            g_psx_ram_store_observed &= ~PSX_RAM_STORE_OBSERVED_WATCH;
            g_psx_ram_store_watch = nullptr;
        }
        const Result& burst = results[0];
        const Result& steps = results[1];
        EXPECT_GT(burst.fast, 4 * kPasses);  // the passes ran in the straight run
        expect_same_stores(burst, steps);
        EXPECT_EQ(burst.stores, (c.later == kNothing ? 5 : 10) * kPasses);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(burst.data[i], steps.data[i]) << "data word " << i;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(burst.second[i], steps.second[i]) << "second pair's word " << i;
        // The program, the marks of both pages, the overlay generation and what the watch saw.
        auto seen = [](const Result& r) {
            return std::tie(r.program_tail, r.page_marks, r.data_marks, r.overlay_gen, r.watched);
        };
        EXPECT_EQ(seen(burst), seen(steps));
        EXPECT_EQ(burst.watched, c.later == kDebugWatch ? 5 * kPasses : 0u);
    }
    vexlan_test::quiet_devices_remove();
    g_psx_irq_inline_checks = 0;
}

TEST_F(exec_edge, ram_load_overlaps_following_instructions) {
    const int32_t saved_icache = g_psx_icache_active;
    g_psx_icache_active = 0;  // fetches cost nothing: only the instruction steps and the load count
    put(0x80030000u, {0x12345678u});
    put(0x80020000u, {addu(9, 0, 0), lw(2, 0, 4), addu(3, 5, 5), addu(3, 5, 5), addu(3, 5, 5), addu(3, 5, 5),
                      addu(3, 5, 5), addu(3, 5, 5), addu(3, 5, 5), addu(3, 2, 0)});
    cpu.gpr[4] = 0x80030000u;
    const uint64_t start = psx_get_cycle_count();
    run(0x80020000u, 2);
    // ADDU: 1; LW: its base cycle and the RAM stall of 4.
    EXPECT_EQ(psx_get_cycle_count() - start, 6u);
    run(0x80020008u, 6);
    // A main-RAM load leaves nothing to overlap: every instruction after it pays its cycle.
    EXPECT_EQ(psx_get_cycle_count() - start, 12u);
    run(0x80020020u, 2);
    EXPECT_EQ(psx_get_cycle_count() - start, 14u);
    EXPECT_EQ(cpu.gpr[3], 0x12345678u);
    g_psx_icache_active = saved_icache;
}

TEST_F(exec_edge, register_masks_follow_the_role_tables) {
    struct Case {
        uint32_t word, mask;
    };
    const Case cases[] = {
        {r_type(1, 2, 3, 4, MIPS_FN_SLL), (1u << 2) | (1u << 3)},
        {r_type(1, 2, 3, 0, MIPS_FN_ADDU), (1u << 1) | (1u << 2) | (1u << 3)},
        {r_type(5, 0, 31, 0, MIPS_FN_JALR), (1u << 5) | (1u << 31)},
        {r_type(0, 7, 0, 0, MIPS_FN_MULT), 1u << 7},
        {i_type(MIPS_OP_REGIMM, 4, MIPS_RT_BGEZAL, 0), (1u << 4) | (1u << 31)},
        {i_type(MIPS_OP_REGIMM, 4, MIPS_RT_BLTZ, 0), 1u << 4},
        {i_type(MIPS_OP_SW, 29, 31, 0), (1u << 29) | (1u << 31)},
        {i_type(MIPS_OP_LW, 29, 31, 0), 1u << 29},
        {i_type(MIPS_OP_LUI, 0, 8, 1), 1u << 8},
        {(MIPS_OP_JAL << 26), 1u << 31},
        {mtc0(2, 12), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mips_register_mask(c.word), c.mask) << std::hex << c.word;
}

// A block's timing fields as worked out at once, against its words' steps one at a time, from states with a load in
// flight or settled and blocks with no load, a load early or late, and an engine read.
TEST_F(exec_edge, block_timing_is_that_of_its_words_one_at_a_time) {
    using dirty_ram_fast::AluBlock;
    using dirty_ram_fast::ZeroTiming;
    struct Shape {
        uint8_t rt[6];  // per word: the register a load writes, kGteRead | rt for an engine read, 0
    };
    const Shape shapes[] = {
        {{0, 0, 0, 0, 0, 0}},
        {{7, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 9, 0, 0}},
        {{0, 3, 0, 0, 0, 3}},
        {{0, dirty_ram_fast::kGteRead | 5, 0, 0, 0, 0}},
    };
    static AluBlock b{};
    for (const Shape& sh : shapes) {
        std::memcpy(b.load_rt, sh.rt, sizeof sh.rt);
        for (uint8_t ldr : {0, 5, 7, 31, 32})
            for (uint8_t fudge : {3, 32})
                for (uint8_t which : {0, 6})
                    for (uint8_t absorb32 : {0, 2})
                        for (uint32_t ldr_absorb : {0u, 4u}) {
                            const ZeroTiming from{ldr, fudge, which, absorb32, ldr_absorb};
                            ZeroTiming z = from;
                            for (uint32_t n = 0; n <= 6; ++n) {
                                uint32_t last = 0;  // 1 + the last load or engine read among the n words
                                for (uint32_t i = 0; i < n; ++i)
                                    if (sh.rt[i]) last = i + 1;
                                EXPECT_TRUE(from.advanced(&b, n, last) == z)
                                    << "shape " << &sh - shapes << " n " << n << " ldr " << +ldr << " fudge "
                                    << +fudge << " which " << +which << " absorb " << +absorb32 << "/" << ldr_absorb;
                                if (n == 6) break;
                                const uint8_t v = sh.rt[n];
                                if (v & dirty_ram_fast::kGteRead)
                                    z.gte_read(v & 31u);
                                else if (v)
                                    z.load(v);
                                else
                                    z.step();
                            }
                        }
    }
}

// The steps end the overlap at a word that begins a line the instruction cache does not hold, as the interpreter's
// refill does: from a read into $7 that waited 9 cycles, over three NOPs whose last begins a line, the second absorbs
// a cycle and the third one more only while its line is cached.
TEST_F(exec_edge, gte_overlap_steps_end_at_a_line_the_cache_misses) {
    constexpr uint32_t kLine = 0x80020010u;
    const uint64_t nops[] = {psx_gte_overlap_step(kNop), psx_gte_overlap_step(kNop), psx_gte_overlap_step(kNop)};
    struct Case {
        bool cached;
        uint32_t absorbed;
        uint8_t left, which;  // $7's entry and the absorbing set after the steps
    };
    const Case cases[] = {{true, 2, 7, 7}, {false, 1, 0, 0}};
    const int32_t saved_icache = g_psx_icache_active;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cached ? "cached" : "missed");
        psx_icache_reset();
        g_psx_icache_active = 1;
        CPUState scratch = fresh_cpu();
        if (c.cached) psx_icache_fetch(&scratch, kLine);
        CPUState r = fresh_cpu();
        r.load_delay_reg = 7;
        r.load_delay_absorb = 9;
        EXPECT_EQ(psx_gte_overlap_steps_decoded(&r, kLine - 8, nops, 3), c.absorbed);
        EXPECT_EQ(r.read_absorb[7], c.left);
        EXPECT_EQ(r.read_absorb_which, c.which);
    }
    psx_icache_reset();
    g_psx_icache_active = saved_icache;
}

// The load-timing fields of a record the overlap steps left against the interpreter's.
void expect_same_load_timing(const CPUState& translated, const CPUState& stepped) {
    for (int i = 0; i < 33; ++i) EXPECT_EQ(translated.read_absorb[i], stepped.read_absorb[i]) << "absorb " << i;
    EXPECT_EQ(translated.read_absorb_which, stepped.read_absorb_which);
    EXPECT_EQ(translated.read_fudge, stepped.read_fudge);
    EXPECT_EQ(translated.load_delay_reg, stepped.load_delay_reg);
    EXPECT_EQ(translated.load_delay_absorb, stepped.load_delay_absorb);
}

// With the instruction cache on, a block checks the line at each word that begins one, after the read's steps have
// stepped past it: the read's own line is held and the lines after it are not, and the read sits `before` words
// ahead of the first. The steps, then the checks, must end on the interpreter's clock and fields, whether the read's
// entry joins the absorbing set before a refill (which ends the overlap) or just after it (which does not).
TEST_F(exec_edge, gte_overlap_steps_and_a_refill_end_where_the_interpreter_ends) {
    constexpr uint32_t kLine = 0x80020010u, kData = 0x80030000u;
    struct Case {
        const char* what;
        uint32_t before, count, wait;  // the read at kLine - 4 * before, count NOPs after it
    };
    const Case cases[] = {
        {"the read ends its line", 1, 3, 9},
        {"the overlap goes on to a second line", 1, 6, 9},
        {"the line begins two words after the read", 2, 4, 9},
        {"the refill ends what is left", 3, 5, 2},
        {"the line begins after the overlap", 3, 5, 1},
    };
    const int32_t saved_icache = g_psx_icache_active;
    vexlan_test::quiet_devices_install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t at = kLine - 4 * c.before;
        const uint32_t mfc2 = (MIPS_OP_COP2 << 26) | (MIPS_COP_MF << 21) | (7u << 16) | (14u << 11);
        const std::vector<uint32_t> words(c.count, kNop);
        put(at, {mfc2});
        for (size_t i = 0; i < words.size(); ++i) put(at + 4 + 4 * (uint32_t)i, {words[i]});
        const auto prepare = [&](CPUState& r) {
            psx_icache_reset();
            g_psx_icache_active = 1;
            r = fresh_cpu();
            psx_icache_fetch(&r, at);  // the read's line, held before the read
            r = fresh_cpu();
            r.cop0[12] = 1u << 30;
            r.gpr[4] = kData;
        };
        prepare(cpu);
        psx_advance_cycles(0);
        psx_next_service_cycle = psx_get_cycle_count() + 100000u;
        const uint64_t start = psx_get_cycle_count();
        cpu.gte_busy_until = start + 1 + c.wait;
        run(at, 1 + (int)words.size());
        const uint64_t interpreted = psx_get_cycle_count() - start;
        const CPUState stepped = cpu;
        CPUState translated;
        prepare(translated);
        const uint64_t from = psx_get_cycle_count();
        psx_advance_cycles(1 + (uint32_t)words.size() + c.wait);
        translated.load_delay_reg = 7;
        translated.load_delay_absorb = c.wait;
        psx_gte_overlap(&translated, at + 4, words.data(), (uint32_t)words.size());
        for (uint32_t a = at + 4; a < at + 4 + 4 * c.count; a += 4)
            if ((a & 15u) == 0) psx_icache_fetch(&translated, a);  // the block's check where a line begins
        EXPECT_EQ(psx_get_cycle_count() - from, interpreted);
        expect_same_load_timing(translated, stepped);
    }
    psx_icache_reset();
    g_psx_icache_active = saved_icache;
}

// Translated code charges a block's words up front and asks psx_gte_overlap for the steps the interpreter makes
// after a read of the engine that waited: from the same fields it must end on the interpreter's clock and fields.
// Each case is an MFC2 into rt that waits `wait` cycles, with `which` absorbing before it, then the words.
TEST_F(exec_edge, gte_overlap_steps_end_where_the_interpreter_ends) {
    constexpr uint32_t kAt = 0x80020000u, kData = 0x80030000u;
    constexpr uint32_t kSw = (MIPS_OP_SW << 26) | (4u << 21) | (3u << 16) | 8u;       // sw $3, 8($4)
    constexpr uint32_t kMfc0 = (MIPS_OP_COP0 << 26) | (MIPS_COP_MF << 21) | (8u << 16) | (12u << 11);  // $8 = SR
    constexpr uint32_t kMtc2 = (MIPS_OP_COP2 << 26) | (MIPS_COP_MT << 21) | (5u << 16);  // mtc2 $5, $0
    struct Case {
        const char* what;
        uint8_t which, rt;
        uint32_t wait;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {"the wait overlaps the words after the next", 0, 7, 3, {kNop, addiu(2, 2, 1), addiu(3, 3, 1), kNop, kNop}},
        {"a word naming the register ends it", 0, 7, 11, {kNop, addiu(2, 2, 1), addu(2, 7, 2), kNop, kNop}},
        {"an absorbing register of its own", 7, 2, 9, {kNop, addiu(3, 3, 1), kNop, addiu(2, 2, 1), kNop}},
        {"another absorbing set: nothing absorbed", 3, 4, 9, {kNop, addiu(2, 2, 1), kNop, kNop}},
        {"a load from RAM ends it", 0, 6, 9, {kNop, addiu(2, 2, 1), lw(2, 0, 4), kNop, addiu(3, 3, 1)}},
        {"a load right after the read", 0, 6, 9, {lw(2, 0, 4), kNop, kNop}},
        {"a store and a coprocessor-0 read", 0, 5, 9, {kNop, kSw, kMfc0, kNop, addiu(8, 8, 1), kNop}},
        {"an engine write absorbed", 0, 7, 6, {kNop, kNop, kMtc2, kNop}},
    };
    const int32_t saved_icache = g_psx_icache_active;
    g_psx_icache_active = 0;
    vexlan_test::quiet_devices_install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t mfc2 = (MIPS_OP_COP2 << 26) | (MIPS_COP_MF << 21) | (uint32_t(c.rt) << 16) | (14u << 11);
        put(kAt, {mfc2});
        for (size_t i = 0; i < c.words.size(); ++i) put(kAt + 4 + 4 * (uint32_t)i, {c.words[i]});
        uint32_t loads = 0;
        for (uint32_t w : c.words) loads += mips_is_load_op(mips_op(w)) ? 1u : 0u;
        const auto prepare = [&](CPUState& r) {
            r = fresh_cpu();
            r.cop0[12] = 1u << 30;
            r.gpr[4] = kData;
            r.read_absorb_which = c.which;
        };
        // The interpreter, word by word.
        prepare(cpu);
        psx_advance_cycles(0);
        psx_next_service_cycle = psx_get_cycle_count() + 100000u;
        const uint64_t start = psx_get_cycle_count();
        cpu.gte_busy_until = start + 1 + c.wait;  // the read's own cycle first
        run(kAt, 1 + (int)c.words.size());
        const uint64_t interpreted = psx_get_cycle_count() - start;
        const CPUState stepped = cpu;
        // The block's charge, the read's wait, the loads' stalls, then the overlap's steps: over the words, and over
        // them decoded as the translator's tables hold them.
        std::vector<uint64_t> decoded;
        for (uint32_t w : c.words) decoded.push_back(psx_gte_overlap_step(w));
        for (const bool tables : {false, true}) {
            SCOPED_TRACE(tables ? "decoded" : "words");
            CPUState translated;
            prepare(translated);
            const uint64_t from = psx_get_cycle_count();
            psx_advance_cycles(1 + (uint32_t)c.words.size() + c.wait + loads * PSX_RAM_LOAD_STALL);
            translated.load_delay_reg = c.rt;
            translated.load_delay_absorb = c.wait;
            if (tables)
                psx_gte_overlap_decoded(&translated, kAt + 4, decoded.data(), (uint32_t)decoded.size());
            else
                psx_gte_overlap(&translated, kAt + 4, c.words.data(), (uint32_t)c.words.size());
            EXPECT_EQ(psx_get_cycle_count() - from, interpreted);
            expect_same_load_timing(translated, stepped);
        }
    }
    g_psx_icache_active = saved_icache;
}

}  // namespace

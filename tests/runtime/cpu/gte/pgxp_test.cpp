// Precision shadows: the CPU hooks driven with instruction words, checkpoints, generations, the precise-vertex
// acceptance rules and the GTE's hand-off.
#include "runtime/cpu/gte/pgxp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "bus_fixture.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/gte_render_pose.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/cpu/gte/pgxp_internal.h"
#include "runtime/cpu/mips_decode.h"

namespace {

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t cop2_move(uint32_t rs, uint32_t rt, uint32_t rd) { return 18u << 26 | rs << 21 | rt << 16 | rd << 11; }

constexpr int32_t px(double pixels) { return static_cast<int32_t>(std::lround(pixels * 65536.0)); }
constexpr uint32_t word_of(int16_t x, int16_t y) { return uint32_t(uint16_t(y)) << 16 | uint16_t(x); }

constexpr uint32_t kAddr = 0x80001000u;

struct Shadow {
    int live = 0;
    uint32_t value = 0, flags = 0, z = 0;
    int32_t x = 0, y = 0;
};

Shadow reg_shadow(uint32_t r) {
    Shadow s;
    pgxp_debug_shadow(1, r, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z);
    return s;
}
Shadow mem_shadow(uint32_t address) {
    Shadow s;
    pgxp_debug_shadow(0, address, &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z);
    return s;
}

class Pgxp : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        std::memset(&cpu, 0, sizeof cpu);
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp_active());
        pgxp_invalidate_all();
    }
    void TearDown() override {
        pgxp_set_projection_tracking(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(1);
        pgxp_set_enabled(0);
    }
    // Gives general register r a shadow with precise (x, y) for the native word, through SXY2 and MFC2.
    void seed_register(uint32_t r, uint32_t word, int32_t x, int32_t y, uint16_t z = 0) {
        pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
        cpu.gpr[r] = word;
        psx_pgxp_cop2(&cpu, cop2_move(MIPS_COP_MF, r, 14), word, 0);
    }
    void alu(uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
        const uint32_t dest = mips_op(w) == MIPS_OP_SPECIAL ? mips_rd(w) : mips_rt(w);
        cpu.gpr[dest] = result;
        psx_pgxp_alu(&cpu, w, result, a, b);
    }
    void store_word(uint32_t rt, uint32_t address) {
        psx_pgxp_store(&cpu, i_type(MIPS_OP_SW, 0, rt, 0), address, static_cast<int32_t>(cpu.gpr[rt]));
    }
    void load_word(uint32_t rt, uint32_t address, uint32_t value) {
        cpu.gpr[rt] = value;
        psx_pgxp_load(&cpu, i_type(MIPS_OP_LW, 0, rt, 0), address, value);
    }
    CPUState cpu;
};

using pgxp_cpu_tracking = Pgxp;

TEST_F(pgxp_cpu_tracking, lui_then_ori_builds_exact_coordinates) {
    alu(i_type(MIPS_OP_LUI, 0, 8, 0x12), 0x00120000u, 0, 0);
    alu(i_type(MIPS_OP_ORI, 8, 8, 0x34), 0x00120034u, 0x00120000u, 0x34);
    const Shadow s = reg_shadow(8);
    EXPECT_TRUE(s.live);
    EXPECT_EQ(s.x, 0x34 << 16);
    EXPECT_EQ(s.y, 0x12 << 16);
    EXPECT_EQ(s.flags & 3u, 3u);
}

TEST_F(pgxp_cpu_tracking, word_store_and_load_carry_the_shadow_until_a_dma_write) {
    const uint32_t w = word_of(10, 20);
    seed_register(9, w, px(10.5), px(20));
    store_word(9, kAddr);
    load_word(10, kAddr, w);
    Shadow s = reg_shadow(10);
    ASSERT_TRUE(s.live);
    EXPECT_EQ(s.x, px(10.5));
    EXPECT_EQ(s.flags & 3u, 3u);

    pgxp_invalidate_word(kAddr);
    load_word(11, kAddr, w);
    s = reg_shadow(11);
    EXPECT_TRUE(s.live);
    EXPECT_EQ(s.flags, 0u) << "a word written by DMA has no coordinates";
}

// LWL, LWR, SWL and SWR move the shadow only where they move the whole word (LWL/SWL at offset 3, LWR/SWR at 0); a
// part of a word, or a byte at offset 3, does not carry the word's coordinates.
TEST_F(pgxp_cpu_tracking, unaligned_moves_carry_the_shadow_only_when_they_move_the_whole_word) {
    const uint32_t w = word_of(10, 20);
    auto carries = [](const Shadow& s) { return s.live && (s.flags & 3u) == 3u && s.x == px(10.5); };
    const struct {
        uint32_t op, offset;
        bool whole;
    } loads[] = {{MIPS_OP_LWL, 3, true}, {MIPS_OP_LWR, 0, true}, {MIPS_OP_LWL, 1, false},
                 {MIPS_OP_LWR, 2, false}, {MIPS_OP_LB, 3, false}, {MIPS_OP_LBU, 3, false}};
    for (const auto& c : loads) {
        seed_register(9, w, px(10.5), px(20));
        store_word(9, kAddr);
        cpu.gpr[10] = w;
        psx_pgxp_load(&cpu, i_type(c.op, 0, 10, 0), kAddr + c.offset, w);
        EXPECT_EQ(carries(reg_shadow(10)), c.whole) << "load op " << c.op << " at +" << c.offset;
    }
    const struct {
        uint32_t op, offset;
        bool whole;
    } stores[] = {{MIPS_OP_SWL, 3, true}, {MIPS_OP_SWR, 0, true}, {MIPS_OP_SWL, 0, false}, {MIPS_OP_SWR, 1, false}};
    for (const auto& c : stores) {
        pgxp_invalidate_word(kAddr);
        seed_register(9, w, px(10.5), px(20));
        psx_pgxp_store(&cpu, i_type(c.op, 0, 9, 0), kAddr + c.offset, static_cast<int32_t>(w));
        EXPECT_EQ(carries(mem_shadow(kAddr)), c.whole) << "store op " << c.op << " at +" << c.offset;
    }
}

// The store trace records each word store with the coordinates its shadow was left with, and none for a store of a
// register without a shadow.
TEST_F(pgxp_cpu_tracking, the_store_trace_records_the_coordinates_a_store_left) {
    seed_register(9, word_of(10, 20), px(10.5), px(20.25));
    cpu.gpr[10] = 5;
    const PgxpStoreRecord* ring = nullptr;
    uint32_t size = 0;
    for (uint32_t rt : {9u, 10u}) {
        const uint64_t before = pgxp_store_ring(&ring, &size);
        store_word(rt, kAddr);
        ASSERT_EQ(pgxp_store_ring(&ring, &size), before + 1);
        const PgxpStoreRecord& r = ring[before % size];
        EXPECT_EQ(r.address, kAddr);
        EXPECT_EQ(r.value, cpu.gpr[rt]);
        EXPECT_EQ(r.opcode, MIPS_OP_SW);
        EXPECT_EQ(r.source_reg, rt);
        const bool shadowed = rt == 9;
        EXPECT_EQ(r.dest_flags & (PGXP_X_VALID | PGXP_Y_VALID), shadowed ? PGXP_X_VALID | PGXP_Y_VALID : 0u) << rt;
        EXPECT_EQ(r.dest_x, shadowed ? px(10.5) : 0) << rt;
        EXPECT_EQ(r.dest_y, shadowed ? px(20.25) : 0) << rt;
    }
}

TEST_F(pgxp_cpu_tracking, host_side_stores_through_the_bus_kill_the_shadow) {
    seed_register(9, word_of(10, 20), px(10.5), px(20));
    store_word(9, kAddr);
    psx_write_word(kAddr, word_of(10, 20));  // a guest store reaches the shadows through the store hook only
    EXPECT_TRUE(mem_shadow(kAddr).live);
    g_host_store_depth += 1;
    psx_write_half(kAddr + 2, 20);
    g_host_store_depth -= 1;
    EXPECT_FALSE(mem_shadow(kAddr).live);
}

TEST_F(pgxp_cpu_tracking, a_changed_half_loses_only_its_own_coordinate) {
    const uint32_t w = word_of(10, 20);
    seed_register(9, w, px(10.5), px(20.25), 300);
    store_word(9, kAddr);
    // Byte store into the low byte: Y stays, X and Z go.
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SB, 0, 9, 0), kAddr, 0x7F);
    Shadow s = mem_shadow(kAddr);
    EXPECT_EQ(s.value, word_of(0x7F, 20));
    EXPECT_EQ(s.flags & 7u, uint32_t(PGXP_Y_VALID));
    EXPECT_EQ(s.y, px(20.25));
    // A word load whose high half changed keeps nothing.
    load_word(10, kAddr, word_of(0x7F, 21));
    EXPECT_EQ(reg_shadow(10).flags & 3u, 0u);
    // A halfword from a register without coordinates into the high half: Y goes, X stays.
    store_word(9, kAddr + 16);
    cpu.gpr[12] = 21;
    ASSERT_FALSE(reg_shadow(12).live);
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SH, 0, 12, 0), kAddr + 18, 21);
    s = mem_shadow(kAddr + 16);
    EXPECT_EQ(s.value, word_of(10, 21));
    EXPECT_EQ(s.flags & 7u, uint32_t(PGXP_X_VALID));
    EXPECT_EQ(s.x, px(10.5));
}

TEST_F(pgxp_cpu_tracking, halfword_moves_keep_the_coordinate_of_the_half) {
    const uint32_t w = word_of(-5, 30);
    seed_register(9, w, px(-4.75), px(30.5));
    store_word(9, kAddr);
    // LH of the high half: its coordinate becomes x, y is the exact sign extension.
    cpu.gpr[10] = 30;
    psx_pgxp_load(&cpu, i_type(MIPS_OP_LH, 0, 10, 0), kAddr + 2, 30);
    Shadow s = reg_shadow(10);
    EXPECT_EQ(s.flags & 3u, 3u);
    EXPECT_EQ(s.x, px(30.5));
    EXPECT_EQ(s.y, 0);
    // SH of that register into the low half of another word puts it back as X.
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SH, 0, 10, 0), kAddr + 8, 30);
    s = mem_shadow(kAddr + 8);
    EXPECT_TRUE(s.flags & PGXP_X_VALID);
    EXPECT_EQ(s.x, px(30.5));
    // A halfword that differs from the register's recorded one gives no coordinate.
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SH, 0, 10, 0), kAddr + 12, 31);
    EXPECT_FALSE(mem_shadow(kAddr + 12).flags & PGXP_X_VALID);
}

TEST_F(pgxp_cpu_tracking, arithmetic_keeps_coordinates_only_in_cpu_mode) {
    seed_register(9, word_of(10, 20), px(10.5), px(20.25));
    cpu.gpr[11] = word_of(3, 4);
    alu(i_type(MIPS_OP_LUI, 0, 11, 4), 0x00040000u, 0, 0);
    alu(i_type(MIPS_OP_ORI, 11, 11, 3), word_of(3, 4), 0x00040000u, 3);
    const uint32_t addu = r_type(MIPS_FN_ADDU, 9, 11, 12);
    alu(addu, word_of(13, 24), word_of(10, 20), word_of(3, 4));
    EXPECT_EQ(reg_shadow(12).flags & 3u, 0u);

    pgxp_set_cpu_mode(1);
    alu(addu, word_of(13, 24), word_of(10, 20), word_of(3, 4));
    Shadow s = reg_shadow(12);
    EXPECT_EQ(s.flags & 3u, 3u);
    EXPECT_EQ(s.x, px(13.5));
    EXPECT_EQ(s.y, px(24.25));
    // A carry between the halves breaks the vector reading.
    alu(addu, word_of(10, 20) + 0xFFFFu, word_of(10, 20), 0xFFFFu);
    EXPECT_EQ(reg_shadow(12).flags & 3u, 0u);
    // Moves through $0 copy the shadow whatever the mode.
    pgxp_set_cpu_mode(0);
    alu(r_type(MIPS_FN_OR, 9, 0, 13), word_of(10, 20), word_of(10, 20), 0);
    EXPECT_EQ(reg_shadow(13).x, px(10.5));
    alu(i_type(MIPS_OP_ADDIU, 9, 14, 0), word_of(10, 20), word_of(10, 20), 0);
    EXPECT_EQ(reg_shadow(14).y, px(20.25));
}

// A sum or difference of two shadows (CPU mode) keeps the relaxed mark of each half it took from an operand, and the
// depth of the one operand that has a depth: either one for a sum, only the first for a difference.
TEST_F(pgxp_cpu_tracking, sums_and_differences_keep_each_halfs_relaxed_mark_and_one_operands_depth) {
    pgxp_set_cpu_mode(1);
    // r15: x 101.6 carried by the native 100, relaxed (a store of its scalar), and no y: a byte stored into the high
    // half of the word in memory before it is loaded back.
    seed_register(9, 100, px(101.6), 0);
    alu(i_type(MIPS_OP_ADDIU, 9, 10, 0), 100, 100, 0);
    store_word(10, kAddr);
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SB, 0, 0, 0), kAddr + 2, 0);
    load_word(15, kAddr, 100);
    // r16: the same coordinate moved to the high half, its Y relaxed, and no x (a byte stored into the low half).
    alu(r_type(MIPS_FN_SLL, 0, 15, 17, 16), 100u << 16, 100, 16);
    store_word(17, kAddr + 4);
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SB, 0, 0, 0), kAddr + 4, 0);
    load_word(16, kAddr + 4, 100u << 16);
    ASSERT_EQ(reg_shadow(15).flags, PGXP_X_VALID | PGXP_X_RELAXED);
    ASSERT_EQ(reg_shadow(16).flags, PGXP_Y_VALID | PGXP_Y_RELAXED);
    seed_register(12, word_of(3, 4), px(3.25), px(4.5), 77);  // with a depth
    seed_register(14, word_of(1, 1), px(1.5), px(1.5));      // without
    constexpr uint32_t kXY = PGXP_X_VALID | PGXP_Y_VALID;
    struct Case {
        uint32_t fn, rs, rt;
        int32_t x, y;
        uint32_t flags, z;
    } cases[] = {
        {MIPS_FN_ADDU, 15, 12, px(101.6) + px(3.25), px(4.5), kXY | PGXP_X_RELAXED | PGXP_Z_VALID, 77},
        {MIPS_FN_ADDU, 12, 16, px(3.25), px(4.5) + px(101.6), kXY | PGXP_Y_RELAXED | PGXP_Z_VALID, 77},
        {MIPS_FN_SUBU, 15, 12, px(101.6) - px(3.25), -px(4.5), kXY | PGXP_X_RELAXED, 0},
        {MIPS_FN_SUBU, 12, 14, px(3.25) - px(1.5), px(4.5) - px(1.5), kXY | PGXP_Z_VALID, 77},
        {MIPS_FN_ADDU, 14, 16, px(1.5), px(1.5) + px(101.6), kXY | PGXP_Y_RELAXED, 0},
    };
    for (const Case& c : cases) {
        const uint32_t a = cpu.gpr[c.rs], b = cpu.gpr[c.rt];
        alu(r_type(c.fn, c.rs, c.rt, 13), c.fn == MIPS_FN_SUBU ? a - b : a + b, a, b);
        const Shadow s = reg_shadow(13);
        EXPECT_EQ(s.flags, c.flags) << "r" << c.rs << (c.fn == MIPS_FN_SUBU ? " - r" : " + r") << c.rt;
        EXPECT_EQ(s.x, c.x) << "r" << c.rs << ", r" << c.rt;
        EXPECT_EQ(s.y, c.y) << "r" << c.rs << ", r" << c.rt;
        EXPECT_EQ(s.z, c.z) << "r" << c.rs << ", r" << c.rt;
    }
}

TEST_F(pgxp_cpu_tracking, shifts_by_16_move_a_coordinate_between_halves) {
    pgxp_set_cpu_mode(1);
    seed_register(9, word_of(7, 0), px(7.5), 0);
    alu(r_type(MIPS_FN_SLL, 0, 9, 10, 16), 7u << 16, 7, 16);
    Shadow s = reg_shadow(10);
    EXPECT_EQ(s.flags & 3u, 3u);
    EXPECT_EQ(s.y, px(7.5));
    EXPECT_EQ(s.x, 0);
    alu(r_type(MIPS_FN_SRA, 0, 10, 11, 16), 7, 7u << 16, 16);
    s = reg_shadow(11);
    EXPECT_EQ(s.x, px(7.5));
    EXPECT_EQ(s.y, 0);
}

TEST_F(pgxp_cpu_tracking, cpu_mode_stores_a_scalar_as_a_relaxed_coordinate) {
    pgxp_set_cpu_mode(1);
    // 101.6 carried by the native 100: relaxed (the integer parts differ), within -1..2 of it.
    seed_register(9, 100, px(101.6), 0);
    alu(i_type(MIPS_OP_ADDIU, 9, 10, 0), 100, 100, 0);
    store_word(10, kAddr);
    const Shadow s = mem_shadow(kAddr);
    EXPECT_TRUE(s.flags & PGXP_X_RELAXED);
    EXPECT_EQ(s.x, px(101.6));
}

TEST_F(pgxp_cpu_tracking, an_unsigned_halfword_with_bit_15_reads_as_a_scalar_above_32767) {
    pgxp_set_cpu_mode(1);
    // 0xC000 unsigned: the low half's signed coordinate (-16383.5) carried by a high half of one.
    struct Case {
        int32_t y;
        bool read;
    } cases[] = {{65536, true}, {0, false}, {131072, false}};
    for (const Case& c : cases) {
        seed_register(9, 0xC000u, px(-16383.5), c.y);
        alu(r_type(MIPS_FN_SRA, 0, 9, 10, 8), 0xC0u, 0xC000u, 8);
        store_word(10, kAddr);
        const Shadow s = mem_shadow(kAddr);
        EXPECT_EQ(s.x == px(49152.5 / 256.0) && (s.flags & PGXP_X_VALID), c.read) << "y " << c.y;
    }
}

TEST_F(pgxp_cpu_tracking, multiply_results_carry_a_scalar_only_in_cpu_mode) {
    pgxp_set_cpu_mode(1);
    seed_register(9, 3, px(3.5), 0);
    cpu.gpr[10] = 4;
    psx_pgxp_muldiv(&cpu, r_type(MIPS_FN_MULT, 9, 10, 0), 0, 12, 3, 4);
    cpu.gpr[11] = 12;
    alu(r_type(MIPS_FN_MFLO, 0, 0, 11), 12, 12, 0);
    store_word(11, kAddr);
    // 3.5 * 4 = 14 is more than 2 above 12: refused; the word only remembers 12.
    EXPECT_EQ(mem_shadow(kAddr).flags & 3u, 0u);
    psx_pgxp_muldiv(&cpu, r_type(MIPS_FN_DIV, 9, 10, 0), 3, 0, 3, 4);
    alu(r_type(MIPS_FN_MFLO, 0, 0, 11), 0, 0, 0);
    store_word(11, kAddr + 4);
    const Shadow s = mem_shadow(kAddr + 4);  // 3.5 / 4 = 0.875 for the native 0
    EXPECT_EQ(s.flags & 3u, 3u);
    EXPECT_EQ(s.x, static_cast<int32_t>(std::floor(0.875 * 65536.0)));
}

// Sources that carry neither a coordinate nor a scalar still give the results their rules find for them: a zero half
// of a bitwise result, ORI's immediate into a zero low half, and moves that copy the whole record (its coordinates
// that lost their flags too); a source with only a scalar keeps its scalar rules.
TEST_F(pgxp_cpu_tracking, sources_without_coordinates_keep_the_rules_that_need_none) {
    enum Source { kPlain, kStale, kScalarOnly };  // as r9 is given: loaded without a shadow, flags lost, MFLO
    struct Case {
        const char* what;
        Source source;
        uint32_t word, result, a, b;
        uint32_t flags;  // X and Y valid of the result
        int32_t x, y;
        double scalar;  // 0: none
    } cases[] = {
        {"ANDI to a zero high half", kPlain, i_type(MIPS_OP_ANDI, 9, 10, 0xFF), 0x34u, 0x00120034u, 0xFF,
         PGXP_Y_VALID, 0, 0, 0},
        {"ORI into a zero low half", kPlain, i_type(MIPS_OP_ORI, 9, 10, 0x34), 0x00050034u, 0x00050000u, 0x34,
         PGXP_X_VALID, 0x34 << 16, 0, 0},
        {"XOR to zero", kPlain, r_type(MIPS_FN_XOR, 9, 9, 10), 0, 0x00120034u, 0x00120034u, 3u, 0, 0, 0},
        {"AND of plain words", kPlain, r_type(MIPS_FN_AND, 9, 9, 10), 0x00120034u, 0x00120034u, 0x00120034u, 0,
         0, 0, 0},
        {"ADDU with $0 copies the record", kStale, r_type(MIPS_FN_ADDU, 9, 0, 10), word_of(30, 40),
         word_of(30, 40), 0, 0, px(10.5), px(20.25), 0},
        {"OR with $0 copies the record", kStale, r_type(MIPS_FN_OR, 0, 9, 10), word_of(30, 40), 0,
         word_of(30, 40), 0, px(10.5), px(20.25), 0},
        {"SUBU from $0 copies nothing", kStale, r_type(MIPS_FN_SUBU, 0, 9, 10), 0u - word_of(30, 40), 0,
         word_of(30, 40), 0, 0, 0, 0},
        {"ADDIU 0 copies the record", kStale, i_type(MIPS_OP_ADDIU, 9, 10, 0), word_of(30, 40), word_of(30, 40), 0,
         0, px(10.5), px(20.25), 0},
        {"ADDU of a scalar", kScalarOnly, r_type(MIPS_FN_ADDU, 9, 0, 10), 12, 12, 0, 0, 0, 0, 14.0},
        {"ADDIU of a scalar", kScalarOnly, i_type(MIPS_OP_ADDIU, 9, 10, 1), 13, 12, 1, 0, 0, 0, 15.0},
        {"SLL of a scalar", kScalarOnly, r_type(MIPS_FN_SLL, 0, 9, 10, 1), 24, 12, 1, 0, 0, 0, 28.0},
        {"OR of a scalar with $0", kScalarOnly, r_type(MIPS_FN_OR, 9, 0, 10), 12, 12, 0, 0, 0, 0, 14.0},
    };
    pgxp_set_cpu_mode(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pgxp_invalidate_all();
        if (c.source == kPlain) {
            load_word(9, kAddr + 0x100, c.a);
        } else if (c.source == kStale) {
            // Both halves of the native word change under the shadow: its flags go, its coordinates stay.
            seed_register(9, word_of(10, 20), px(10.5), px(20.25));
            cpu.gpr[9] = word_of(30, 40);
            store_word(9, kAddr);
            ASSERT_EQ(reg_shadow(9).flags & 3u, 0u);
        } else {
            seed_register(8, 3, px(3.5), 0);  // 3.5 * 4 = 14 for the native 12
            psx_pgxp_muldiv(&cpu, r_type(MIPS_FN_MULT, 8, 0, 0), 0, 12, 3, 4);
            cpu.gpr[9] = 12;
            alu(r_type(MIPS_FN_MFLO, 0, 0, 9), 12, 12, 0);
            ASSERT_EQ(reg_shadow(9).flags & 3u, 0u);
        }
        alu(c.word, c.result, c.a, c.b);
        const Shadow s = reg_shadow(10);
        EXPECT_TRUE(s.live);
        EXPECT_EQ(s.value, c.result);
        EXPECT_EQ(s.flags & 3u, c.flags);
        EXPECT_EQ(s.x, c.x);
        EXPECT_EQ(s.y, c.y);
        int scalar_live = 0;
        uint32_t scalar_value = 0;
        double scalar = 0;
        pgxp_debug_scalar(10, &scalar_live, &scalar_value, &scalar);
        EXPECT_EQ(scalar_live != 0, c.scalar != 0);
        if (c.scalar != 0) {
            EXPECT_EQ(scalar, c.scalar);
        }
    }
}

TEST_F(pgxp_cpu_tracking, hooks_do_nothing_while_disabled_or_suppressed) {
    seed_register(9, word_of(10, 20), px(10.5), px(20));
    pgxp_suppress_begin();
    EXPECT_FALSE(pgxp_active());
    store_word(9, kAddr);
    EXPECT_FALSE(mem_shadow(kAddr).live);
    pgxp_suppress_end();
    EXPECT_TRUE(pgxp_active());
    pgxp_set_enabled(0);
    store_word(9, kAddr);
    EXPECT_FALSE(mem_shadow(kAddr).live);
}

// Sums, differences and ADDIU of registers whose shadows are exactly their native words or have no coordinates take a
// shortcut; over random shadows near those cases (each field a little off, stale generations, scalars of other
// words) and native words with carries between the halves, 0x7FFF/0x8000 halves and 32-bit overflow, every field of
// every register's shadows must come out as the full rules leave them.
TEST_F(pgxp_cpu_tracking, sum_shortcuts_leave_what_the_full_rules_leave) {
    using namespace Vexlan::Pgxp;
    std::mt19937 rng(80);
    const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    constexpr uint16_t kHalves[] = {0, 1, 2, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
    const auto half = [&] { return pick(3) ? kHalves[pick(std::size(kHalves))] : static_cast<uint16_t>(rng()); };
    constexpr uint32_t kGen = 7;
    constexpr uint32_t kRegs[] = {0, 8, 9, 10};
    struct State {
        PGXPValue v[34];
        Scalar sc[34];
    };
    const auto take_state = [] {
        State st;
        std::memcpy(st.v, gpr_shadows(), sizeof st.v);
        std::memcpy(st.sc, gpr_scalars(), sizeof st.sc);
        return st;
    };
    const auto put_state = [](const State& st) {
        std::memcpy(gpr_shadows(), st.v, sizeof st.v);
        std::memcpy(gpr_scalars(), st.sc, sizeof st.sc);
    };
    constexpr uint32_t kFns[] = {MIPS_FN_ADD, MIPS_FN_ADDU, MIPS_FN_SUB, MIPS_FN_SUBU};
    constexpr int32_t kImms[] = {0, 1, -1, 2, 0x7FFF, -0x8000, -2};
    int exact_cases = 0, no_coords_cases = 0, with_coords = 0, with_scalar = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        pgxp_set_cpu_mode(pick(8) != 0);
        pgxp_test_set_generation(kGen);
        State before{};
        uint32_t native[34] = {};
        for (uint32_t r : kRegs) {
            if (r == 0) continue;
            native[r] = uint32_t(half()) << 16 | half();
            PGXPValue& v = before.v[r];
            v.value = pick(8) ? native[r] : native[r] ^ (1u << pick(32));
            v.x = static_cast<int32_t>(v.value << 16);
            v.y = static_cast<int32_t>(v.value & 0xFFFF0000u);
            v.flags = kCoordFlags;
            v.generation = kGen;
            // Each field off the exact case now and then.
            const auto nudge = [&](int32_t& c) {
                c = static_cast<int32_t>(static_cast<uint32_t>(c) + pick(3) - 1u + (pick(2) ? 0x8000u : 0u));
            };
            if (!pick(6)) nudge(v.x);
            if (!pick(6)) nudge(v.y);
            if (!pick(5)) v.flags = static_cast<uint16_t>(pick(0x80));
            if (!pick(4)) v.flags = pick(2) ? 0 : static_cast<uint16_t>(pick(0x80) & ~kCoordFlags);
            if (!pick(8)) v.generation = pick(2) ? kGen - 1 : 0;
            if (!pick(4)) v.z = static_cast<uint16_t>(pick(3) * 40);
            if (!pick(4)) v.projection[pick(4)] = 1.5f;
            Scalar& sc = before.sc[r];
            sc.generation = pick(3) ? kGen : pick(2) ? kGen - 1 : 0;
            sc.value = pick(6) ? native[r] : native[r] + 1;
            sc.v = static_cast<int32_t>(native[r]) + (pick(2) ? 0.0 : 0.25 * static_cast<double>(pick(8)) - 1.0);
        }
        const uint32_t rs = kRegs[pick(4)], rt = kRegs[pick(4)], dest = kRegs[pick(4)];
        const uint32_t a = native[rs];
        const bool imm_form = pick(2) != 0;
        uint32_t w, b, result;
        if (imm_form) {
            const int32_t imm = pick(2) ? kImms[pick(std::size(kImms))] : static_cast<int16_t>(rng());
            w = i_type(pick(2) ? MIPS_OP_ADDIU : MIPS_OP_ADDI, rs, dest, static_cast<uint32_t>(imm));
            b = static_cast<uint32_t>(imm);
            result = a + b;
        } else {
            const uint32_t fn = kFns[pick(4)];
            w = r_type(fn, rs, rt, dest);
            b = native[rt];
            result = fn == MIPS_FN_SUB || fn == MIPS_FN_SUBU ? a - b : a + b;
        }
        if (!pick(16)) result ^= 1u << pick(32);  // a result the operands do not give
        const auto exact_source = [&](uint32_t r) {
            const PGXPValue& v = before.v[r];
            return r != 0 && v.generation == kGen && v.flags == kCoordFlags && v.value == native[r] &&
                   v.x == static_cast<int32_t>(v.value << 16) && v.y == static_cast<int32_t>(v.value & 0xFFFF0000u);
        };
        const auto no_coords = [&](uint32_t r) {
            return r != 0 && (before.v[r].generation != kGen || !(before.v[r].flags & kCoordFlags));
        };
        if (pgxp_cpu_mode() && dest != 0) {
            exact_cases += exact_source(rs) && (imm_form || exact_source(rt) || no_coords(rt));
            no_coords_cases += no_coords(rs) && (imm_form || no_coords(rt));
        }

        put_state(before);
        (imm_form ? alu_note<AluRule::kAddImm> : alu_note<AluRule::kAdd>)(w, result, a, b);
        const State shortcut = take_state();
        put_state(before);
        (imm_form ? alu_note_full_rules<AluRule::kAddImm> : alu_note_full_rules<AluRule::kAdd>)(w, result, a, b);
        const State full = take_state();
        with_coords += full.v[dest].flags == kCoordFlags && dest != 0;
        with_scalar += full.sc[dest].generation == kGen && dest != 0;
        for (uint32_t r = 0; r < 34; ++r) {
            const PGXPValue &x = shortcut.v[r], &y = full.v[r];
            ASSERT_TRUE(std::memcmp(&x, &y, sizeof x) == 0)
                << "trial " << trial << " r" << r << ": x " << x.x << "/" << y.x << " y " << x.y << "/" << y.y
                << " z " << x.z << "/" << y.z << " flags " << x.flags << "/" << y.flags << " value " << x.value << "/"
                << y.value << " generation " << x.generation << "/" << y.generation;
            const Scalar &p = shortcut.sc[r], &q = full.sc[r];
            ASSERT_TRUE(std::memcmp(&p, &q, sizeof p) == 0)
                << "trial " << trial << " scalar r" << r << ": v " << p.v << "/" << q.v << " value " << p.value << "/"
                << q.value << " generation " << p.generation << "/" << q.generation;
        }
    }
    // The shortcut's case came up often, with and without coordinates and scalars left.
    EXPECT_GT(exact_cases, 5000);
    EXPECT_GT(no_coords_cases, 2000);
    EXPECT_GT(with_coords, 5000);
    EXPECT_GT(with_scalar, 5000);
}

using pgxp_checkpoint = Pgxp;

TEST_F(pgxp_checkpoint, rollback_restores_memory_and_registers_bit_for_bit) {
    seed_register(9, word_of(10, 20), px(10.5), px(20.5));
    store_word(9, kAddr);
    const Shadow before = mem_shadow(kAddr);
    pgxp_checkpoint_begin();
    pgxp_checkpoint_begin();  // nested: only the outer level undoes
    seed_register(9, word_of(1, 2), px(1.25), px(2.25));
    store_word(9, kAddr);
    psx_pgxp_store(&cpu, i_type(MIPS_OP_SB, 0, 9, 0), 0x1F800010u, 1);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(mem_shadow(kAddr).x, px(1.25)) << "the inner rollback changes nothing";
    pgxp_checkpoint_rollback();
    const Shadow after = mem_shadow(kAddr);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(reg_shadow(9).x, px(10.5));
    EXPECT_FALSE(pgxp_checkpoint_open());
}

TEST_F(pgxp_checkpoint, generation_wrap_clears_every_store) {
    seed_register(9, word_of(10, 20), px(10.5), px(20.5));
    pgxp_test_set_generation(0xFFFFFFFFu);
    seed_register(9, word_of(10, 20), px(10.5), px(20.5));
    store_word(9, kAddr);
    ASSERT_TRUE(mem_shadow(kAddr).live);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    const Shadow s = mem_shadow(kAddr);
    EXPECT_FALSE(s.live);
    EXPECT_EQ(s.value, 0u) << "the records were cleared, not only aged";
}

TEST_F(pgxp_checkpoint, invalidation_while_suppressed_waits_for_the_last_end) {
    const uint32_t g = pgxp_test_generation();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    pgxp_invalidate_all();
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
}

using pgxp_gte_fifo = Pgxp;

TEST_F(pgxp_gte_fifo, a_write_to_sxyp_pushes_and_takes_the_moved_register_shadow) {
    pgxp_test_seed_gte_sxy(1, word_of(1, 1), px(1.5), px(1.5), 0, 1);
    pgxp_test_seed_gte_sxy(2, word_of(2, 2), px(2.5), px(2.5), 0, 1);
    seed_register(9, word_of(9, 9), px(9.5), px(9.5));
    pgxp_test_seed_gte_sxy(2, word_of(2, 2), px(2.5), px(2.5), 0, 1);  // seeding used SXY2
    pgxp_gte_reg_written(15, word_of(9, 9));
    psx_pgxp_cop2(&cpu, cop2_move(MIPS_COP_MT, 9, 15), word_of(9, 9), 0);
    uint32_t w;
    int32_t x, y;
    uint16_t z;
    int live;
    pgxp_test_get_gte_sxy(0, &w, &x, &y, &z, &live);
    EXPECT_EQ(w, word_of(1, 1));
    EXPECT_EQ(x, px(1.5));
    pgxp_test_get_gte_sxy(1, &w, &x, &y, &z, &live);
    EXPECT_EQ(x, px(2.5));
    for (int i : {2, 3}) {
        pgxp_test_get_gte_sxy(i, &w, &x, &y, &z, &live);
        EXPECT_TRUE(live);
        EXPECT_EQ(x, px(9.5)) << "SXY" << i;
    }
}

// A move into the screen FIFO as a guest makes it: the engine's register write, then the CPU side's hook with the
// source's shadow (a general register for MTC2, the loaded word for LWC2). A write to SXYP pushes the FIFO, and the
// shadows move with the words, so each register's shadow is the precise position of the word it now holds.
TEST_F(pgxp_gte_fifo, a_move_into_the_screen_fifo_leaves_each_shadow_with_its_word) {
    const uint32_t words[4] = {word_of(1, 1), word_of(2, 2), word_of(3, 3), word_of(9, 9)};
    auto precise_of = [&words](uint32_t word) {
        for (int i = 0; i < 4; ++i)
            if (words[i] == word) return px(i == 3 ? 9.5 : i + 1.5);
        return -1;
    };
    for (const bool load : {false, true}) {
        for (uint32_t r = 12; r <= 15; ++r) {
            seed_register(9, words[3], px(9.5), px(9.5));
            store_word(9, kAddr);
            CPUState g;
            std::memset(&g, 0, sizeof g);
            for (int i = 0; i < 3; ++i) {
                gte_write_data(&g, static_cast<uint8_t>(12 + i), words[i]);
                pgxp_test_seed_gte_sxy(i, words[i], precise_of(words[i]), precise_of(words[i]), 0, 1);
            }
            pgxp_test_seed_gte_sxy(3, words[2], precise_of(words[2]), precise_of(words[2]), 0, 1);
            gte_write_data(&g, static_cast<uint8_t>(r), words[3]);
            psx_pgxp_cop2(&cpu, load ? i_type(MIPS_OP_LWC2, 0, r, 0) : cop2_move(MIPS_COP_MT, 9, r), words[3], kAddr);
            for (int i = 0; i < 4; ++i) {
                uint32_t w;
                int32_t x, y;
                uint16_t z;
                int live;
                pgxp_test_get_gte_sxy(i, &w, &x, &y, &z, &live);
                const uint32_t held = gte_read_data(&g, static_cast<uint8_t>(12 + i));
                const std::string at = std::string(load ? "LWC2" : "MTC2") + " into " + std::to_string(r) +
                                       ": SXY" + (i == 3 ? std::string("P") : std::to_string(i));
                EXPECT_TRUE(live) << at;
                EXPECT_EQ(w, held) << at;
                EXPECT_EQ(x, precise_of(held)) << at;
            }
        }
    }
}

// Identity camera, screen centre (160, 120), H 200, and the vertex (7, -3, 600).
CPUState camera_at_vertex() {
    CPUState g;
    std::memset(&g, 0, sizeof g);
    gte_write_ctrl(&g, 0, 0x1000);  // identity rotation
    gte_write_ctrl(&g, 2, 0x1000);
    gte_write_ctrl(&g, 4, 0x1000);
    gte_write_ctrl(&g, 24, 160 << 16);  // OFX, OFY
    gte_write_ctrl(&g, 25, 120 << 16);
    gte_write_ctrl(&g, 26, 200);        // H
    gte_write_data(&g, 0, word_of(7, -3));
    gte_write_data(&g, 1, 600);
    return g;
}

// A command tells the shadows which results it replaced: NCLIP and the depth averages only MAC0, so a scalar moved
// into IR1 reads back after them; a perspective transform writes IR1 and drops it. The register words are those the
// command gives with the shadows off.
TEST_F(pgxp_gte_fifo, nclip_and_the_depth_averages_keep_the_ir_shadows) {
    pgxp_set_cpu_mode(1);
    struct Case {
        uint32_t command;
        bool keeps_ir1;
    };
    const Case cases[] = {{0x01400006u, true}, {0x0158002Du, true}, {0x0168002Eu, true}, {0x00080001u, false}};
    for (const Case& c : cases) {
        seed_register(9, 3, px(3.25), 0);
        cpu.gpr[10] = 4;
        psx_pgxp_muldiv(&cpu, r_type(MIPS_FN_MULT, 9, 10, 0), 0, 12, 3, 4);
        alu(r_type(MIPS_FN_MFLO, 0, 0, 11), 12, 12, 0);  // r11 = 12 with the scalar 13
        CPUState g = camera_at_vertex();
        gte_write_data(&g, 12, word_of(10, 20));
        gte_write_data(&g, 13, word_of(-30, 5));
        gte_write_data(&g, 14, word_of(7, -40));
        for (uint8_t r = 17; r <= 19; ++r) gte_write_data(&g, r, 1000u * r);
        gte_write_ctrl(&g, 29, 0x155);
        gte_write_ctrl(&g, 30, 0x100);
        gte_write_data(&g, 9, 12);
        psx_pgxp_cop2(&cpu, cop2_move(MIPS_COP_MT, 11, 9), 12, 0);
        CPUState plain = g;
        pgxp_suppress_begin();  // the shadows look away: the command runs as with them off
        psx_hle_gte_execute(&plain, c.command);
        pgxp_suppress_end();
        psx_hle_gte_execute(&g, c.command);
        for (uint8_t r = 0; r < 32; ++r) {
            EXPECT_EQ(g.gte_data[r], plain.gte_data[r]) << std::hex << c.command << " data " << std::dec << +r;
            EXPECT_EQ(g.gte_ctrl[r], plain.gte_ctrl[r]) << std::hex << c.command << " ctrl " << std::dec << +r;
        }
        const uint32_t ir1 = gte_read_data(&g, 9);
        cpu.gpr[12] = ir1;
        psx_pgxp_cop2(&cpu, cop2_move(MIPS_COP_MF, 12, 9), ir1, 0);
        store_word(12, kAddr);
        const Shadow s = mem_shadow(kAddr);
        EXPECT_EQ((s.flags & 3u) == 3u, c.keeps_ir1) << std::hex << c.command;
        if (c.keeps_ir1) {
            EXPECT_EQ(s.x, px(13)) << std::hex << c.command;
        }
    }
}


// A scalar moved into IR1 stays with a value IR1 holds as it is (up to 32767) and dies with one it cuts to 16 bits;
// IR0, the first of the registers that keep one, the same.
TEST_F(pgxp_gte_fifo, a_scalar_moved_into_ir1_stays_up_to_its_16_bit_bound) {
    pgxp_set_cpu_mode(1);
    struct Case {
        uint32_t factor, product;
        bool keeps;
        uint8_t reg = 9;
    } cases[] = {{4681, 32767, true}, {4096, 32768, false}, {4681, 32767, true, 8}, {4096, 32768, false, 8}};
    for (const Case& c : cases) {
        seed_register(9, c.factor, px(c.factor + 0.1), 0);
        cpu.gpr[10] = c.product / c.factor;
        psx_pgxp_muldiv(&cpu, r_type(MIPS_FN_MULT, 9, 10, 0), 0, int32_t(c.product), int32_t(c.factor),
                        int32_t(cpu.gpr[10]));
        alu(r_type(MIPS_FN_MFLO, 0, 0, 11), c.product, c.product, 0);
        CPUState g = camera_at_vertex();
        gte_write_data(&g, c.reg, c.product);
        psx_pgxp_cop2(&cpu, cop2_move(MIPS_COP_MT, 11, c.reg), c.product, 0);
        const uint32_t ir1 = gte_read_data(&g, c.reg);
        cpu.gpr[12] = ir1;
        psx_pgxp_cop2(&cpu, cop2_move(MIPS_COP_MF, 12, c.reg), ir1, 0);
        store_word(12, kAddr);
        const Shadow s = mem_shadow(kAddr);
        const double scalar = (c.factor + 0.1) * double(c.product / c.factor);
        EXPECT_EQ((s.flags & 3u) == 3u && std::abs(s.x - px(scalar)) < px(0.01), c.keeps) << c.product << " reg " << +c.reg;
    }
}

TEST_F(pgxp_gte_fifo, rtps_pushes_the_sub_pixel_position_and_records_it) {
    gte_geometry_correction_set(1);
    CPUState g = camera_at_vertex();
    psx_hle_gte_execute(&g, 0x00080001u);  // RTPS, sf = 1
    const uint32_t sxy2 = gte_read_data(&g, 14);
    int32_t x, y;
    ASSERT_TRUE(pgxp_get_gte_sxy_checked(2, sxy2, 1, &x, &y));
    EXPECT_EQ(x >> 16, static_cast<int16_t>(sxy2));
    EXPECT_EQ(y >> 16, static_cast<int16_t>(sxy2 >> 16));
    EXPECT_NE(x & 0xFFFF, 0) << "7 * 200 / 600 has a fraction";
    EXPECT_NEAR(x / 65536.0, 160 + 7.0 * 200 / 600, 0.01);
    int32_t cx, cy;
    ASSERT_TRUE(gte_geometry_correction_lookup(sxy2, &cx, &cy));
    EXPECT_EQ(cx, x);
    EXPECT_EQ(cy, y);
    gte_geometry_correction_set(0);
}

// The GTE's projection record (the vertex in homogeneous form) and what a render pose's reprojection hands over.
TEST_F(pgxp_gte_fifo, projection_record_and_the_reprojected_hand_off) {
    pgxp_set_projection_tracking(1);
    CPUState g = camera_at_vertex();
    // (OFX·z + MAC1·H, OFY·z + MAC2·H, z, H / 2) with MAC = (7, -3, 600) and z = 600.
    const float want[4] = {160.0f * 600 + 7 * 200, 120.0f * 600 - 3 * 200, 600.0f, 100.0f};
    struct Case {
        const char* what;
        uint32_t command;
        bool recorded;
    } cases[] = {
        {"sf = 1, lm = 0", 0x00080001u, true},
        {"sf = 0", 0x00000001u, false},
        {"lm = 1", 0x00080401u, false},
    };
    for (const Case& c : cases) {
        psx_hle_gte_execute(&g, c.command);
        float rec[4];
        ASSERT_EQ(pgxp_get_gte_projection(2, gte_read_data(&g, 14), rec), c.recorded ? 1 : 0) << c.what;
        if (!c.recorded) continue;
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(rec[i], want[i]) << c.what << " element " << i;
        int32_t x, y;
        ASSERT_TRUE(pgxp_get_gte_sxy(2, &x, &y));
        EXPECT_NEAR(rec[0] / rec[2], x / 65536.0, 0.01);
        EXPECT_NEAR(rec[1] / rec[2], y / 65536.0, 0.01);
    }

    // A pass's pose reprojects the vertex 2 pixels to the right with the game's own focal length. The shadow takes
    // the pose's position even where the native precise projection would fit the pushed word, and no record of
    // the native camera is left.
    pgxp_set_preserve_projection(1);
    GteRenderPose pose;
    std::memset(&pose, 0, sizeof pose);
    pose.size = sizeof pose;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    pose.projection = 1;
    pose.focal_x = pose.focal_y = 200 << 16;
    pose.offset_x = 2 << 16;
    gte_render_pose_set(&pose);
    psx_hle_gte_execute(&g, 0x00080001u);
    GteRenderPose none;
    std::memset(&none, 0, sizeof none);
    gte_render_pose_set(&none);
    const uint32_t sxy2 = gte_read_data(&g, 14);
    EXPECT_EQ(static_cast<int16_t>(sxy2), 164);
    int32_t x, y;
    ASSERT_TRUE(pgxp_get_gte_sxy(2, &x, &y));
    EXPECT_EQ(x, (162 << 16) + (200 << 16) * 7 / 600);
    EXPECT_EQ(y, (120 << 16) - (200 << 16) * 3 / 600);
    float rec[4];
    EXPECT_EQ(pgxp_get_gte_projection(2, sxy2, rec), 0);
    pgxp_set_projection_tracking(0);
}

using pgxp_precise_vertex = Pgxp;

// The vertex word stored at kAddr by SWC2 from a seeded SXY2.
void store_vertex(CPUState* cpu, uint32_t word, int32_t x, int32_t y, uint16_t z = 0) {
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(cpu, i_type(MIPS_OP_SWC2, 0, 14, 0), word, kAddr);
}

TEST_F(pgxp_precise_vertex, acceptance_window_tolerance_and_the_11_bit_wrap) {
    struct Case {
        const char* what;
        uint32_t word;
        int32_t shadow_x;
        int native_x;
        int result;
        int32_t want_x;
    };
    const Case cases[] = {
        {"0.25 above", word_of(100, 50), px(100.25), 100, 2, px(100.25)},
        {"0.75 above fails the tolerance", word_of(100, 50), px(100.75), 100, 0, px(100)},
        {"another integer part fails the window", word_of(100, 50), px(101.25), 100, 0, px(100)},
        {"wrapped 0x0C00", 0x00320C00u, px(3072.5), -1024, 2, px(-1023.5)},
        {"0x0400 is not adjusted", 0x00320400u, px(1024.5), -1024, 0, px(-1024)},
    };
    pgxp_set_position_fallback(0);
    for (const Case& c : cases) {
        store_vertex(&cpu, c.word, c.shadow_x, px(50), 77);
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(kAddr, c.word, c.native_x, 50, &x, &y, &z), c.result) << c.what;
        EXPECT_EQ(x, c.want_x) << c.what;
        EXPECT_EQ(pgxp_probe_precise_vertex(kAddr, c.word, c.native_x, 50), c.result) << c.what;
    }
    // A different word at the address, or no address: native.
    store_vertex(&cpu, word_of(100, 50), px(100.25), px(50));
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, word_of(101, 50), 101, 50, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word_of(100, 50), 100, 50, nullptr, nullptr, nullptr), 0);
}

TEST_F(pgxp_precise_vertex, relaxed_coordinates_pass_up_to_one_pixel_above) {
    pgxp_set_cpu_mode(1);
    pgxp_set_position_fallback(0);
    struct Case {
        double scalar;
        int16_t native;
        int result;
    } cases[] = {{100.9, 101, 2}, {101.6, 100, 0}, {100.5, 100, 2}};
    for (const Case& c : cases) {
        seed_register(9, uint16_t(c.native), px(c.scalar), 0);
        alu(i_type(MIPS_OP_ADDIU, 9, 10, 0), uint16_t(c.native), uint16_t(c.native), 0);
        store_word(10, kAddr);
        int32_t x = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(kAddr, uint16_t(c.native), c.native, 0, &x, nullptr, nullptr), c.result)
            << c.scalar;
        if (c.result) { EXPECT_EQ(x, px(c.scalar)) << c.scalar; }
    }
}

TEST_F(pgxp_precise_vertex, statistics_name_each_outcome) {
    pgxp_set_position_fallback(0);
    PgxpStats a, b;
    pgxp_get_stats(&a);
    store_vertex(&cpu, word_of(100, 50), px(100.25), px(50), 40);
    pgxp_get_precise_vertex(kAddr, word_of(100, 50), 100, 50, nullptr, nullptr, nullptr);
    store_vertex(&cpu, word_of(100, 50), px(100.75), px(50), 40);
    uint16_t z = 0;
    pgxp_get_precise_vertex(kAddr, word_of(100, 50), 100, 50, nullptr, nullptr, &z);
    EXPECT_EQ(z, 40) << "a refused shadow still gives its depth";
    pgxp_note_triangle(3);
    pgxp_note_triangle(2);
    pgxp_note_triangle(0);
    pgxp_get_stats(&b);
    EXPECT_EQ(b.lookups - a.lookups, 2u);
    EXPECT_EQ(b.dataflow_hit - a.dataflow_hit, 1u);
    EXPECT_EQ(b.w_valid - a.w_valid, 1u);
    EXPECT_EQ(b.tolerance_reject - a.tolerance_reject, 1u);
    EXPECT_EQ(b.depth_only - a.depth_only, 1u);
    EXPECT_EQ(b.native - a.native, 1u);
    EXPECT_EQ(b.tri_precise - a.tri_precise, 1u);
    EXPECT_EQ(b.tri_mixed - a.tri_mixed, 1u);
    EXPECT_EQ(b.tri_native - a.tri_native, 1u);
}

}  // namespace

namespace {

using pgxp_backface = Pgxp;

// A sliver whose whole-pixel corners face one way and whose precise corners face the other.
TEST_F(pgxp_backface, precise_culling_takes_the_sign_of_the_precise_cross_product) {
    gte_geometry_correction_set(1);
    struct Case {
        int culling;
        int32_t want_mac0;
        uint64_t corrected;
    } cases[] = {{0, 10, 0}, {1, -1, 1}};
    for (const Case& c : cases) {
        pgxp_set_culling(c.culling);
        CPUState g;
        std::memset(&g, 0, sizeof g);
        const uint32_t w[3] = {word_of(0, 0), word_of(10, 0), word_of(20, 1)};
        for (int i = 0; i < 3; ++i) gte_write_data(&g, uint8_t(12 + i), w[i]);
        pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 0, 1);
        pgxp_test_seed_gte_sxy(1, w[1], px(10), px(0.5), 0, 1);
        pgxp_test_seed_gte_sxy(2, w[2], px(20.5), px(1), 0, 1);
        PgxpStats a, b;
        pgxp_get_stats(&a);
        psx_hle_gte_execute(&g, 0x06);  // NCLIP
        pgxp_get_stats(&b);
        EXPECT_EQ(static_cast<int32_t>(gte_read_data(&g, 24)), c.want_mac0) << c.culling;
        EXPECT_EQ(b.nclip_disagree - a.nclip_disagree, 1u);
        EXPECT_EQ(b.nclip_corrected - a.nclip_corrected, c.corrected);
    }
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
}

// Geometry correction turned on after an NCLIP ran on the plain path reaches the next NCLIP.
TEST_F(pgxp_backface, correction_turned_on_after_a_plain_nclip_reaches_the_next) {
    pgxp_set_culling(1);
    CPUState g;
    std::memset(&g, 0, sizeof g);
    const uint32_t w[3] = {word_of(0, 0), word_of(10, 0), word_of(20, 1)};
    for (int i = 0; i < 3; ++i) gte_write_data(&g, uint8_t(12 + i), w[i]);
    for (const int corrected : {0, 1}) {
        gte_geometry_correction_set(corrected);
        pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 0, 1);
        pgxp_test_seed_gte_sxy(1, w[1], px(10), px(0.5), 0, 1);
        pgxp_test_seed_gte_sxy(2, w[2], px(20.5), px(1), 0, 1);
        psx_hle_gte_execute(&g, 0x06);  // NCLIP
        EXPECT_EQ(static_cast<int32_t>(gte_read_data(&g, 24)), corrected ? -1 : 10) << corrected;
    }
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
}

using pgxp_word_restore = Pgxp;

// A vertex shadow captured inside a checkpoint comes back after the word's shadow was overwritten; every condition
// of the restore refuses on its own.
TEST_F(pgxp_word_restore, captured_shadow_returns_and_each_condition_refuses) {
    const uint32_t w = word_of(10, 20);
    enum Fault { kNone, kNoCheckpoint, kOtherWord, kOtherAddress, kRelocated, kScratch, kStaleGeneration, kLossy,
                 kUnaligned, kKseg2, kIo, kModArena };
    struct Case {
        Fault fault;
        int restored;
        const char* what;
    } cases[] = {
        {kNone, 1, "the same word at the same address"},
        {kNoCheckpoint, 0, "outside a checkpoint"},
        {kOtherWord, 0, "another native word"},
        {kOtherAddress, 0, "another address, plain form"},
        {kRelocated, 1, "another address, relocated form"},
        {kScratch, 1, "relocated into the scratchpad"},
        {kStaleGeneration, 0, "captured before the checkpoint's generation"},
        {kLossy, 0, "a lossy checkpoint"},
        {kUnaligned, 0, "an unaligned target"},
        {kKseg2, 0, "a KSEG2 target"},
        {kIo, 0, "an I/O target"},
        {kModArena, 0, "the mod arena"},
    };
    for (const Case& c : cases) {
        pgxp_invalidate_all();
        if (c.fault == kLossy) pgxp_test_set_generation(0xFFFFFFFFu);
        store_vertex(&cpu, w, px(10.5), px(20.25), 600);
        PgxpWordCapture rec;
        ASSERT_EQ(pgxp_capture_word_shadow(kAddr, w, &rec), 1) << c.what;
        EXPECT_EQ(rec.address, kAddr & 0x1FFFFFFFu);
        EXPECT_EQ(rec.x, px(10.5));
        EXPECT_EQ(rec.z, 600);
        if (c.fault == kStaleGeneration) pgxp_invalidate_all();
        if (c.fault != kNoCheckpoint) pgxp_checkpoint_begin();
        if (c.fault == kLossy) pgxp_invalidate_all();  // the generation wraps inside the checkpoint
        uint32_t target = kAddr;
        if (c.fault == kOtherAddress || c.fault == kRelocated) target = kAddr + 8;
        if (c.fault == kUnaligned) target = kAddr + 2;
        if (c.fault == kKseg2) target = 0xC0001000u;
        if (c.fault == kIo) target = 0x1F801000u;
        if (c.fault == kModArena) target = 0x1F000000u;
        if (c.fault == kScratch) target = 0x1F800010u;
        // Refusals by the target alone use the relocated form, which takes any valid record address.
        const bool relocated = c.fault >= kRelocated && c.fault != kStaleGeneration && c.fault != kLossy;
        store_vertex(&cpu, word_of(1, 2), px(1.5), px(2.5), 100);  // the word's shadow is overwritten
        const uint32_t given = c.fault == kOtherWord ? word_of(11, 20) : w;
        const int got = relocated ? pgxp_restore_relocated_word_shadow(target, given, &rec)
                                  : pgxp_restore_word_shadow(target, given, &rec);
        EXPECT_EQ(got, c.restored) << c.what;
        if (c.restored) {
            const Shadow s = mem_shadow(target);
            EXPECT_TRUE(s.live) << c.what;
            EXPECT_EQ(s.value, w);
            EXPECT_EQ(s.x, px(10.5));
            EXPECT_EQ(s.y, px(20.25));
            EXPECT_EQ(s.z, 600u);
        }
        if (c.fault != kNoCheckpoint) pgxp_checkpoint_rollback();
        // The rollback undoes the restore like any other change made inside the checkpoint.
        if (c.restored && target != kAddr) { EXPECT_FALSE(mem_shadow(target).live) << c.what; }
    }
}

TEST_F(pgxp_word_restore, a_record_without_a_live_shadow_restores_as_a_cleared_word) {
    const uint32_t w = word_of(3, 4);
    PgxpWordCapture rec;
    EXPECT_EQ(pgxp_capture_word_shadow(kAddr, w, &rec), 0);
    EXPECT_EQ(rec.captured, 0u);
    EXPECT_EQ(rec.word, w);
    pgxp_checkpoint_begin();
    store_vertex(&cpu, w, px(3.5), px(4.5), 50);
    ASSERT_TRUE(mem_shadow(kAddr).live);
    EXPECT_EQ(pgxp_restore_word_shadow(kAddr, w, &rec), 1);
    EXPECT_FALSE(mem_shadow(kAddr).live);
    pgxp_checkpoint_rollback();
    // A live shadow of another word is not the same word's: nothing is captured.
    store_vertex(&cpu, word_of(5, 6), px(5.5), px(6.5), 50);
    EXPECT_EQ(pgxp_capture_word_shadow(kAddr, w, &rec), 0);
}

using pgxp_flagged_sxy = Pgxp;

// A stored word that keeps the screen register's bits 0-10 in both halves takes its shadow, moved by the halves'
// differences; anything else leaves memory alone.
TEST_F(pgxp_flagged_sxy, stored_word_takes_the_moved_register_shadow_or_is_refused) {
    const uint32_t w = word_of(10, 20);
    struct Case {
        uint32_t reg, shadow_word, reg_word, stored;
        int32_t seed_x;
        uint16_t z;
        int live;
        int stored_ok;
        int32_t want_x, want_y;
        const char* what;
    } cases[] = {
        {14, w, w, w, px(10.5), 600, 1, 1, px(10.5), px(20.25), "the same word"},
        {14, w, w, w | 0x1000u, px(10.5), 600, 1, 1, px(10.5 + 4096), px(20.25), "a flag bit above bit 10 in x"},
        {13, w, w, w | 0x40000000u, px(10.5), 600, 1, 1, px(10.5), px(20.25 + 16384), "a flag bit high in y"},
        {15, w, w, w, px(10.5), 600, 1, 1, px(10.5), px(20.25), "SXYP"},
        {14, w, w, w ^ 0x8u, px(10.5), 600, 1, 0, 0, 0, "bit 3 differs"},
        {14, w, w, w ^ 0x00040000u, px(10.5), 600, 1, 0, 0, 0, "bit 2 of y differs"},
        {9, w, w, w, px(10.5), 600, 1, 0, 0, 0, "not a screen register"},
        {14, w, w, w, px(10.5), 0, 1, 0, 0, 0, "no depth"},
        {14, w, w, w, px(10.5), 600, 0, 0, 0, 0, "a dead shadow"},
        {14, w, word_of(11, 20), word_of(11, 20), px(10.5), 600, 1, 0, 0, 0, "the register holds another word"},
        {14, word_of(0, 20), word_of(0, 20), word_of(0, 20) | 0x800u, INT32_MAX - 100, 600, 1, 0, 0, 0,
         "x leaves 32 bits"},
    };
    for (const Case& c : cases) {
        pgxp_invalidate_all();
        for (int i = 0; i < 4; ++i) pgxp_test_seed_gte_sxy(i, c.shadow_word, c.seed_x, px(20.25), c.z, c.live);
        EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr, c.reg, c.reg_word, c.stored), c.stored_ok) << c.what;
        const Shadow s = mem_shadow(kAddr);
        EXPECT_EQ(s.live, c.stored_ok) << c.what;
        if (!c.stored_ok) continue;
        EXPECT_EQ(s.value, c.stored) << c.what;
        EXPECT_EQ(s.x, c.want_x) << c.what;
        EXPECT_EQ(s.y, c.want_y) << c.what;
        EXPECT_EQ(s.z, c.z) << c.what;
    }
}

}  // namespace

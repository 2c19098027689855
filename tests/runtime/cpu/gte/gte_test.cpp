// Geometry engine: register rules, command edge cases, and results recorded on a real console.
#include "runtime/cpu/gte/gte.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cpu/gte/gte_fg_source.h"
#include "runtime/cpu/gte/gte_gpu_links.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_cycles.h"
#include "gte_hw_cases.h"
#include "test_support.h"

using namespace Vexlan::GTE;

namespace {

// Data and control register numbers used below.
enum : uint8_t { kIR0 = 8, kIR1 = 9, kIR2 = 10, kIR3 = 11, kSXY0 = 12, kSXY1 = 13, kSXY2 = 14, kSXYP = 15, kLZCR = 31 };
enum : uint8_t { kH = 26, kFLAG = 31 };

CPUState fresh_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    return cpu;
}

constexpr uint32_t cmd(uint32_t opcode, uint32_t sf = 1, uint32_t lm = 0, uint32_t mx = 0, uint32_t v = 0,
                       uint32_t cv = 0) {
    return opcode | sf << 19 | mx << 17 | v << 15 | cv << 13 | lm << 10;
}
enum : uint32_t {
    kRTPS = 0x01, kNCLIP = 0x06, kMVMVA = 0x12, kDPCT = 0x2A, kAVSZ3 = 0x2D, kAVSZ4 = 0x2E, kRTPT = 0x30, kGPL = 0x3E,
};

constexpr uint32_t kFlagSign = 1u << 31;
constexpr uint32_t kFlagIr1 = 1u << 24, kFlagIr3 = 1u << 22, kFlagOtz = 1u << 18, kFlagDivide = 1u << 17;
constexpr uint32_t kFlagMac1Pos = 1u << 30, kFlagMac0Pos = 1u << 16, kFlagMac0Neg = 1u << 15, kFlagIr0 = 1u << 12;
constexpr uint32_t kFlagSx2 = 1u << 14, kFlagSy2 = 1u << 13;

constexpr uint32_t xy(int x, int y) { return static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFFu); }

// Random register words for the tables run on random inputs.
struct Xorshift {
    uint32_t state;
    uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// A register file driven only through the guest-visible moves.
struct Gte {
    CPUState cpu = fresh_cpu();
    void d(uint8_t reg, uint32_t value) { gte_write_data(&cpu, reg, value); }
    void c(uint8_t reg, uint32_t value) { gte_write_ctrl(&cpu, reg, value); }
    uint32_t rd(uint8_t reg) { return gte_read_data(&cpu, reg); }
    uint32_t rc(uint8_t reg) { return gte_read_ctrl(&cpu, reg); }
    void run(uint32_t command) { psx_hle_gte_execute(&cpu, command); }
    // Rotation = identity (1.0 in 4.12), so with sf = 1 each MAC is the vector component plus the translation.
    void identity_rotation() {
        c(0, 0x1000);
        c(1, 0);
        c(2, 0x1000);
        c(3, 0);
        c(4, 0x1000);
    }
    void vertex(int i, int x, int y, int z) {
        d(static_cast<uint8_t>(2 * i), xy(x, y));
        d(static_cast<uint8_t>(2 * i + 1), static_cast<uint32_t>(z));
    }
};

// ---- Register moves ----

TEST(gte_regs, screen_xy_fifo_push_and_sxyp_read) {
    Gte g;
    g.d(kSXY0, 0x11111111);
    g.d(kSXY1, 0x22222222);
    g.d(kSXY2, 0x33333333);
    EXPECT_EQ(g.rd(kSXYP), 0x33333333u);
    g.d(kSXYP, 0x44444444);
    EXPECT_EQ(g.rd(kSXY0), 0x22222222u);
    EXPECT_EQ(g.rd(kSXY1), 0x33333333u);
    EXPECT_EQ(g.rd(kSXY2), 0x44444444u);
    EXPECT_EQ(g.rd(kSXYP), 0x44444444u);
    EXPECT_EQ(g.cpu.gte_data[kSXYP], 0x44444444u) << "the backing keeps SXYP equal to SXY2";

    // The same rules on a working record.
    GTEState s{};
    gte_mtc2(&s, kSXY2, 0x55555555);
    gte_mtc2(&s, kSXYP, 0x66666666);
    EXPECT_EQ(s.sxy[1], 0x55555555u);
    EXPECT_EQ(s.sxy[2], 0x66666666u);
    EXPECT_EQ(gte_mfc2(&s, kSXYP), 0x66666666u);
}

TEST(gte_regs, irgb_orgb_pack_and_unpack) {
    Gte g;
    g.d(28, 0x7FFF);
    EXPECT_EQ(g.rd(kIR1), 0xF80u);
    EXPECT_EQ(g.rd(kIR2), 0xF80u);
    EXPECT_EQ(g.rd(kIR3), 0xF80u);
    EXPECT_EQ(g.rd(28), 0x7FFFu);
    EXPECT_EQ(g.rd(29), 0x7FFFu);

    g.d(28, 0xFFFF8421);  // bits above 14 are dropped; 1, 1, 1 in the three fields
    EXPECT_EQ(g.rd(kIR1), 0x80u);
    EXPECT_EQ(g.rd(28), 0x0421u);

    // ORGB is read only and IRGB follows IR1-IR3: negative contributes 0, 0x1000 saturates to 31.
    g.d(kIR1, 0xFFFF8000);
    g.d(kIR2, 0x1000);
    g.d(kIR3, 0x0100);
    g.d(29, 0x1234);
    const uint32_t packed = 0u | 31u << 5 | 2u << 10;
    EXPECT_EQ(g.rd(28), packed);
    EXPECT_EQ(g.rd(29), packed);
    EXPECT_EQ(g.cpu.gte_data[28], packed);
    EXPECT_EQ(g.cpu.gte_data[29], packed);
}

TEST(gte_regs, leading_bit_count) {
    struct Case {
        uint32_t lzcs, lzcr;
    } cases[] = {{0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x40000000, 1}, {0xFFFFFFFE, 31}, {0x80000000, 1},
                 {0x00010000, 15}, {0xFFFF0000, 16}};
    Gte g;
    for (const Case& c : cases) {
        g.d(30, c.lzcs);
        EXPECT_EQ(g.rd(30), c.lzcs);
        EXPECT_EQ(g.rd(31), c.lzcr) << std::hex << c.lzcs;
        g.d(31, 7);  // read only
        EXPECT_EQ(g.rd(31), c.lzcr);
        EXPECT_EQ(g.cpu.gte_data[31], c.lzcr);
    }
}

TEST(gte_regs, flag_write_masks_and_error_bit) {
    struct Case {
        uint32_t written, stored;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFFF000}, {0x00001000, 0x00001000}, {0x00000FFF, 0},
        {0x00002000, 0x80002000}, {0x00010000, 0x80010000}, {0x00780000, 0x00780000},
        {0x00800000, 0x80800000}, {0x40000000, 0xC0000000}, {0x80000000, 0},
    };
    Gte g;
    GTEState s{};
    for (const Case& c : cases) {
        g.c(kFLAG, c.written);
        EXPECT_EQ(g.rc(kFLAG), c.stored) << std::hex << c.written;
        gte_ctc2(&s, kFLAG, c.written);
        gte_mtc2(&s, 0, 0);  // an unrelated move keeps FLAG
        EXPECT_EQ(gte_cfc2(&s, kFLAG), c.stored) << std::hex << c.written;
    }
}

TEST(gte_regs, sixteen_bit_registers_extend_on_read_back) {
    Gte g;
    for (uint8_t reg : {4, 12, 20, 26, 27, 29, 30}) {
        g.c(reg, 0x0000FFFF);
        EXPECT_EQ(g.rc(reg), 0xFFFFFFFFu) << int(reg);
        g.c(reg, 0x12348000);
        EXPECT_EQ(g.rc(reg), 0xFFFF8000u) << int(reg);
        g.c(reg, 0xABCD1234);
        EXPECT_EQ(g.rc(reg), 0x00001234u) << int(reg);
        EXPECT_EQ(g.cpu.gte_ctrl[reg], 0x00001234u) << int(reg);
    }
    for (uint8_t reg : {0, 3, 5, 13, 24, 25, 28}) {
        g.c(reg, 0x8765ABCD);
        EXPECT_EQ(g.rc(reg), 0x8765ABCDu) << int(reg);
    }
    for (uint8_t reg : {1, 3, 5, 8, 9, 10, 11}) {
        g.d(reg, 0x12348000);
        EXPECT_EQ(g.rd(reg), 0xFFFF8000u) << int(reg);
        EXPECT_EQ(g.cpu.gte_data[reg], 0xFFFF8000u) << int(reg);
    }
    for (uint8_t reg : {7, 16, 17, 18, 19}) {
        g.d(reg, 0xFFFF8001);
        EXPECT_EQ(g.rd(reg), 0x8001u) << int(reg);
    }
    for (uint8_t reg : {0, 2, 4, 6, 20, 21, 22, 23, 24, 25, 26, 27}) {
        g.d(reg, 0x8765ABCD);
        EXPECT_EQ(g.rd(reg), 0x8765ABCDu) << int(reg);
    }
}

// A backing word with stray high bits (a machine state written straight into the record) reads as its register: the
// 16-bit ones extended from their low half, the 32-bit ones as stored.
TEST(gte_regs, a_stray_backing_word_reads_as_its_register) {
    struct Case {
        std::vector<uint8_t> regs;
        uint32_t reads;
    };
    const Case cases[] = {
        {{1, 3, 5, 8, 9, 10, 11}, 0xFFFF8001u},
        {{7, 16, 17, 18, 19}, 0x8001u},
        {{0, 2, 4, 6, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27, 30}, 0x12348001u},
    };
    for (const Case& c : cases) {
        for (uint8_t reg : c.regs) {
            Gte g;
            g.cpu.gte_data[reg] = 0x12348001u;
            EXPECT_EQ(g.rd(reg), c.reads) << int(reg);
        }
    }
}

// A move rewrites only its own register and the words derived from it, so every word of the backing must still read
// as the register does: from a record fresh from reset (LZCR not yet derived), random moves to every register, each
// followed by a look at all 64 words against a working record driven by the same moves.
TEST(gte_regs, moves_leave_every_backing_word_as_the_register_reads) {
    Xorshift next{0x51ED270Bu};
    Gte g;
    GTEState s{};
    for (uint8_t r = 0; r < 32; ++r) {
        gte_mtc2(&s, r, 0);
        gte_ctc2(&s, r, 0);
    }
    int mismatches = 0;
    for (int n = 0; n < 3000 && mismatches < 20; ++n) {
        const uint8_t reg = next() & 31u;
        uint32_t value = next();
        if (next() & 1u) value = (value & 0x8000u) ? value | 0xFFFF0000u : value & 0xFFFFu;
        const bool ctrl = next() & 1u;
        if (ctrl) {
            g.c(reg, value);
            gte_ctc2(&s, reg, value);
        } else {
            g.d(reg, value);
            gte_mtc2(&s, reg, value);
        }
        for (uint8_t r = 0; r < 32; ++r) {
            const uint32_t data = gte_mfc2(&s, r), control = gte_cfc2(&s, r);
            mismatches += g.cpu.gte_data[r] != data || g.cpu.gte_ctrl[r] != control;
            EXPECT_EQ(g.cpu.gte_data[r], data) << "move " << n << (ctrl ? " ctrl " : " data ") << +reg << ", data " << +r;
            EXPECT_EQ(g.cpu.gte_ctrl[r], control) << "move " << n << (ctrl ? " ctrl " : " data ") << +reg << ", ctrl " << +r;
            EXPECT_EQ(g.rd(r), data) << "move " << n << ", data " << +r;
        }
    }
}

TEST(gte_regs, register_numbers_above_31_read_zero_and_ignore_writes) {
    Gte g;
    for (uint8_t reg = 0; reg < 32; ++reg) {
        g.d(reg, 0x01010101u * reg);
        g.c(reg, 0x02020202u * reg);
    }
    CPUState before = g.cpu;
    for (uint8_t reg : {32, 63, 255}) {
        g.d(reg, 0xDEADBEEF);
        g.c(reg, 0xDEADBEEF);
        EXPECT_EQ(g.rd(reg), 0u);
        EXPECT_EQ(g.rc(reg), 0u);
    }
    EXPECT_EQ(std::memcmp(before.gte_data, g.cpu.gte_data, sizeof before.gte_data), 0);
    EXPECT_EQ(std::memcmp(before.gte_ctrl, g.cpu.gte_ctrl, sizeof before.gte_ctrl), 0);

    GTEState s{};
    gte_mtc2(&s, 40, 1);
    gte_ctc2(&s, 40, 1);
    EXPECT_EQ(gte_mfc2(&s, 40), 0u);
    EXPECT_EQ(gte_cfc2(&s, 40), 0u);
}

TEST(gte_regs, canonicalize_rewrites_a_restored_backing) {
    CPUState cpu = fresh_cpu();
    cpu.gte_data[1] = 0x00018000;   // VZ0
    cpu.gte_data[7] = 0xFFFF1234;   // OTZ
    cpu.gte_data[kIR1] = 0x00010FFF;
    cpu.gte_data[kSXY2] = 0x00050006;
    cpu.gte_data[kSXYP] = 0x12345678;
    cpu.gte_data[28] = 0xFFFFFFFF;
    cpu.gte_data[30] = 1;
    cpu.gte_data[31] = 0;
    cpu.gte_ctrl[kH] = 0x0000FFFF;
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_data[1], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_data[7], 0x1234u);
    EXPECT_EQ(cpu.gte_data[kIR1], 0x0FFFu);
    EXPECT_EQ(cpu.gte_data[kSXYP], 0x00050006u);
    EXPECT_EQ(cpu.gte_data[28], 31u);
    EXPECT_EQ(cpu.gte_data[29], 31u);
    EXPECT_EQ(cpu.gte_data[31], 31u);
    EXPECT_EQ(cpu.gte_ctrl[kH], 0xFFFFFFFFu);
}

// A command reads the control registers and writes only FLAG: every other control word it leaves behind is the
// value CFC2 read before it, whatever form a restored backing held it in (16-bit registers sign-extended).
TEST(gte_regs, a_command_leaves_the_control_words_as_they_read) {
    struct Case {
        uint8_t reg;
        uint32_t raw;
    };
    const Case cases[] = {
        {0, 0x80017FFFu},  {4, 0x00018000u},  {7, 0xFFFFF000u}, {12, 0x0000FFFFu}, {20, 0x12348001u},
        {24, 0x00A00000u}, {26, 0x0001FFFFu}, {27, 0x0000C000u}, {28, 0x87654321u}, {29, 0xABCD7FFFu},
        {30, 0x00008000u},
    };
    for (uint32_t command : {cmd(kRTPS), cmd(kNCLIP), cmd(kMVMVA, 1, 0, 1, 3), cmd(kRTPT), cmd(kGPL)}) {
        CPUState cpu = fresh_cpu();
        for (const Case& c : cases) cpu.gte_ctrl[c.reg] = c.raw;
        uint32_t before[32];
        for (uint8_t r = 0; r < 32; ++r) before[r] = gte_read_ctrl(&cpu, r);
        psx_hle_gte_execute(&cpu, command);
        for (uint8_t r = 0; r < 31; ++r) EXPECT_EQ(cpu.gte_ctrl[r], before[r]) << std::hex << command << " " << +r;
        EXPECT_EQ(cpu.gte_ctrl[kFLAG], gte_read_ctrl(&cpu, kFLAG)) << std::hex << command;
    }
}

// ---- Commands ----

TEST(gte_cmds, division_table_is_the_published_reciprocal_table) {
    const uint8_t* t = gte_div_table();
    for (int i = 0; i < 257; ++i) {
        int want = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        EXPECT_EQ(t[i], want < 0 ? 0 : want) << i;
    }
    const uint8_t head[] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1, 0xEF, 0xEE, 0xEC, 0xEA};
    EXPECT_EQ(std::memcmp(t, head, sizeof head), 0);
    EXPECT_EQ(t[255], 0);
    EXPECT_EQ(t[256], 0);
}

// A projection whose MAC0 shows the quotient: DQA = 1, DQB = 0, so MAC0 = Q.
struct Projection : Gte {
    Projection(uint32_t h, int depth) {
        identity_rotation();
        c(7, static_cast<uint32_t>(depth));  // TRZ
        c(26, h);
        c(27, 1);
    }
    uint32_t quotient() {
        run(cmd(kRTPS));
        return rd(24);
    }
};

TEST(gte_cmds, perspective_division_rules) {
    struct Case {
        uint32_t h;
        int sz3;
        uint32_t q;
        bool overflow;
    } cases[] = {
        {100, 0, 0x1FFFF, true},     // SZ3 = 0 always overflows
        {0, 0, 0x1FFFF, true},
        {0, 50, 0, false},           // H = 0 divides to 0
        {199, 100, 0x1FD71, false},  // H = 2·SZ3 - 1 still divides
        {200, 100, 0x1FFFF, true},   // H = 2·SZ3 overflows
        {0xFFFF, 0x7FFF, 0x1FFFF, true},  // H is unsigned: 0xFFFF is 65535, not -1
        {0xFFFF, 0x8000, 0x1FFFE, false},
        {300, 600, 0x8000, false},
        {1000, 3000, 0x5555, false},
    };
    for (const Case& c : cases) {
        Projection p(c.h, c.sz3);
        EXPECT_EQ(p.quotient(), c.q) << "H " << c.h << " SZ3 " << c.sz3;
        EXPECT_EQ(p.rd(19), static_cast<uint32_t>(c.sz3));
        EXPECT_EQ((p.rc(kFLAG) & kFlagDivide) != 0, c.overflow) << "H " << c.h << " SZ3 " << c.sz3;
        EXPECT_EQ((p.rc(kFLAG) & kFlagSign) != 0, c.overflow);
    }
}

TEST(gte_cmds, rtps_screen_position_depth_cue_and_fifos) {
    Gte g;
    g.identity_rotation();
    g.c(5, 10);      // TRX
    g.c(7, 400);     // TRZ
    g.c(24, 160 << 16);
    g.c(25, 120 << 16);
    g.c(26, 200);
    g.c(27, static_cast<uint32_t>(-0x100));  // DQA
    g.c(28, 0x1000000);                      // DQB
    g.d(kSXY2, xy(1, 2));
    g.d(19, 77);
    g.vertex(0, 90, -50, 0);
    g.run(cmd(kRTPS));
    // Depth 400, Q = 200/400 = 0x8000: X = 160 + 100/2, Y = 120 - 50/2.
    EXPECT_EQ(g.rd(kIR1), 100u);
    EXPECT_EQ(g.rd(kIR2), static_cast<uint32_t>(-50));
    EXPECT_EQ(g.rd(kIR3), 400u);
    EXPECT_EQ(g.rd(18), 77u);
    EXPECT_EQ(g.rd(19), 400u);
    EXPECT_EQ(g.rd(kSXY1), xy(1, 2));
    EXPECT_EQ(g.rd(kSXY2), xy(210, 95));
    // MAC0 = DQB + DQA·Q = 0x1000000 - 0x800000; IR0 = MAC0 >> 12 limited to 0x1000.
    EXPECT_EQ(g.rd(24), 0x800000u);
    EXPECT_EQ(g.rd(kIR0), 0x800u);
    EXPECT_EQ(g.rc(kFLAG), 0u);

    // Off screen and behind the camera.
    g.vertex(0, 30000, -30000, -500);
    g.run(cmd(kRTPS));
    EXPECT_EQ(g.rd(19), 0u);
    EXPECT_EQ(g.rd(kSXY2), xy(0x3FF, -0x400));
    EXPECT_EQ(g.rc(kFLAG), kFlagSign | kFlagOtz | kFlagDivide | kFlagMac0Pos | 1u << 15 | 1u << 14 | 1u << 13 |
                               kFlagIr0);
}

// A control register written between two commands is the one the second command reads: the register file gives
// what the working-record moves and commands (gte_ctc2, gte_rtps ...) give for the same sequence.
TEST(gte_cmds, a_control_write_between_commands_reaches_the_next_command) {
    struct Case {
        uint8_t reg;
        uint32_t value;
    };
    const Case cases[] = {
        {0, xy(0x0800, 0x0100)}, {2, xy(0x0200, 0x1000)}, {4, 0x0C00},      {5, 37},   {6, static_cast<uint32_t>(-20)},
        {7, 900},                {24, 100 << 16},          {25, 60 << 16},   {26, 350}, {27, 0x40},
        {28, 0x200000},          {8, 0x1000},              {13, 0x400},      {14, static_cast<uint32_t>(-0x300)},
    };
    const uint32_t mvmva = cmd(kMVMVA, 1, 0, 1, 3, 1);  // light matrix times IR, plus the background colour
    for (const Case& c : cases) {
        Gte g;
        GTEState s{};
        auto ctrl = [&](uint8_t reg, uint32_t value) {
            g.c(reg, value);
            gte_ctc2(&s, reg, value);
        };
        auto data = [&](uint8_t reg, uint32_t value) {
            g.d(reg, value);
            gte_mtc2(&s, reg, value);
        };
        for (uint8_t r = 0; r < 5; ++r) ctrl(r, r % 2 == 0 ? 0x1000 : 0);  // identity rotation
        ctrl(7, 400);
        ctrl(24, 160 << 16);
        ctrl(25, 120 << 16);
        ctrl(26, 200);
        ctrl(27, static_cast<uint32_t>(-0x100));
        ctrl(28, 0x1000000);
        data(0, xy(40, 40));
        data(1, 40);
        g.run(cmd(kRTPS));
        gte_rtps(&s, cmd(kRTPS));
        ctrl(c.reg, c.value);
        data(0, xy(90, -50));
        data(1, 30);
        data(kIR1, 0x300);
        data(kIR2, 0x200);
        data(kIR3, 0x100);
        g.run(cmd(kRTPS));
        gte_rtps(&s, cmd(kRTPS));
        g.run(mvmva);
        gte_mvmva(&s, mvmva);
        for (uint8_t r = 0; r < 32; ++r) EXPECT_EQ(g.rd(r), gte_mfc2(&s, r)) << +c.reg << " data " << +r;
        EXPECT_EQ(g.rc(kFLAG), gte_cfc2(&s, kFLAG)) << +c.reg;
    }
}

TEST(gte_cmds, rtps_screen_coordinates_at_the_clamp_limits) {
    // A vertex at the origin projects to OFX/OFY itself (16.16). The integer part, rounded down, must lie in
    // -0x400..0x3FF; past either end it clamps and raises the axis flag (SX2 bit 14, SY2 bit 13) and bit 31.
    struct Case {
        int whole, fraction;
        int screen;
        bool clamped;
    } cases[] = {
        {0x3FF, 0, 0x3FF, false},   {0x3FF, 0xFFFF, 0x3FF, false}, {0x400, 0, 0x3FF, true},
        {-0x400, 0, -0x400, false}, {-0x401, 0xFFFF, -0x400, true}, {-0x401, 0, -0x400, true},
    };
    for (const Case& c : cases) {
        const uint32_t offset = static_cast<uint32_t>(c.whole * 0x10000 + c.fraction);
        for (int axis = 0; axis < 2; ++axis) {
            Gte g;
            g.identity_rotation();
            g.c(7, 100);  // TRZ: a depth the division accepts
            g.c(static_cast<uint8_t>(24 + axis), offset);
            g.run(cmd(kRTPS));
            const uint32_t sxy = g.rd(kSXY2);
            const char* name = axis == 0 ? "SX " : "SY ";
            EXPECT_EQ(static_cast<int16_t>(axis == 0 ? sxy : sxy >> 16), c.screen) << name << std::hex << offset;
            EXPECT_EQ(static_cast<int16_t>(axis == 0 ? sxy >> 16 : sxy), 0) << name << std::hex << offset;
            const uint32_t bit = axis == 0 ? kFlagSx2 : kFlagSy2;
            EXPECT_EQ(g.rc(kFLAG), c.clamped ? kFlagSign | bit : 0u) << name << std::hex << offset;
        }
    }
}

TEST(gte_cmds, rtps_ir3_flag_comes_from_the_unshifted_depth) {
    Gte g;
    g.identity_rotation();
    g.vertex(0, 0, 0, 0x10);
    g.run(cmd(kRTPS, /*sf=*/0));  // MAC3 = 0x10000: IR3 saturates, but MAC3 >> 12 = 16 is in range
    EXPECT_EQ(g.rd(27), 0x10000u);
    EXPECT_EQ(g.rd(kIR3), 0x7FFFu);
    EXPECT_EQ(g.rc(kFLAG), 0u);

    g.vertex(0, 0, 0, -0x10);    // with lm, IR3 clamps at 0, still without the flag
    g.run(cmd(kRTPS, 0, /*lm=*/1));
    EXPECT_EQ(g.rd(kIR3), 0u);
    EXPECT_EQ(g.rc(kFLAG) & kFlagIr3, 0u);

    g.c(7, 0x9000);              // TRZ: depth 0x9000 >> 0 is past 0x7FFF, so the flag is set even with sf = 1
    g.vertex(0, 0, 0, 0);
    g.run(cmd(kRTPS, 1));
    EXPECT_EQ(g.rd(kIR3), 0x7FFFu);
    EXPECT_NE(g.rc(kFLAG) & kFlagIr3, 0u);

    g.c(7, uint32_t(-0x8000));   // the lowest depth IR3 holds: no flag; one below it: the flag
    g.run(cmd(kRTPS, 1));
    EXPECT_EQ(g.rc(kFLAG) & kFlagIr3, 0u);
    g.c(7, uint32_t(-0x8001));
    g.run(cmd(kRTPS, 1));
    EXPECT_NE(g.rc(kFLAG) & kFlagIr3, 0u);
}

TEST(gte_cmds, rtpt_takes_ir0_and_mac0_from_v2_only) {
    Gte g;
    g.identity_rotation();
    g.c(26, 100);
    g.c(27, 0x7FFF);  // DQA: a near vertex saturates IR0
    g.vertex(0, 1, 1, 60);    // Q of V0 is large: DQA·Q would set the IR0 flag
    g.vertex(1, 2, 2, 150);
    g.vertex(2, 3, 3, 0x4000);
    g.run(cmd(kRTPT));
    Gte alone;
    alone.identity_rotation();
    alone.c(26, 100);
    alone.c(27, 0x7FFF);
    alone.vertex(0, 3, 3, 0x4000);
    alone.run(cmd(kRTPS));
    EXPECT_EQ(g.rd(24), alone.rd(24));
    EXPECT_EQ(g.rd(kIR0), alone.rd(kIR0));
    EXPECT_EQ(g.rc(kFLAG) & kFlagIr0, 0u);
    EXPECT_EQ(g.rd(17), 60u);
    EXPECT_EQ(g.rd(18), 150u);
    EXPECT_EQ(g.rd(19), 0x4000u);
}

TEST(gte_cmds, nclip_cross_product) {
    struct Case {
        uint32_t sxy0, sxy1, sxy2;
        uint32_t mac0, flag;
    } cases[] = {
        {xy(0, 0), xy(10, 10), xy(20, 20), 0, 0},                       // collinear
        {xy(0, 0), xy(10, 0), xy(0, 10), 100, 0},                       // counter-clockwise
        {xy(0, 0), xy(0, 10), xy(10, 0), static_cast<uint32_t>(-100), 0},
        // Out-of-range raw words overflow MAC0 either way; bit 31 follows, as after every command.
        {xy(-0x8000, -0x8000), xy(0x7FFF, -0x8000), xy(-0x8000, 0x7FFF), 0xFFFE0001u, kFlagSign | kFlagMac0Pos},
        {xy(-0x8000, -0x8000), xy(-0x8000, 0x7FFF), xy(0x7FFF, -0x8000), 0x0001FFFFu, kFlagSign | kFlagMac0Neg},
    };
    for (const auto& c : cases) {
        Gte g;
        g.d(kSXY0, c.sxy0);
        g.d(kSXY1, c.sxy1);
        g.d(kSXY2, c.sxy2);
        g.c(kFLAG, 0xFFFFFFFF);  // every command starts from a clear FLAG
        g.run(cmd(kNCLIP));
        EXPECT_EQ(g.rd(24), c.mac0);
        EXPECT_EQ(g.rc(kFLAG), c.flag);
    }
}

TEST(gte_cmds, flag_bit31_summarises_the_error_bits_after_every_command) {
    // Bit 31 is the OR of bits 30-23 and 18-13 whichever command ran; random register files reach each one's errors.
    const uint32_t opcodes[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    Xorshift next{0x2545F491u};
    constexpr uint32_t kModeBits = 1u << 19 | 3u << 17 | 3u << 15 | 3u << 13 | 1u << 10;  // sf, mx, v, cv, lm
    for (uint32_t op : opcodes) {
        int with_errors = 0;
        for (int n = 0; n < 32; ++n) {
            Gte g;
            for (uint8_t r = 0; r < 32; ++r) {
                g.d(r, next());
                g.c(r, next());
            }
            g.run(op | (next() & kModeBits));
            const uint32_t flag = g.rc(kFLAG);
            EXPECT_EQ((flag & kFlagSign) != 0, (flag & GTE_FLAG_ERROR_MASK) != 0) << std::hex << op << " " << flag;
            with_errors += (flag & GTE_FLAG_ERROR_MASK) != 0;
        }
        EXPECT_GT(with_errors, 0) << "command 0x" << std::hex << op << " never reached an error bit";
    }
}

TEST(gte_cmds, average_z_saturation) {
    struct Case {
        uint32_t op, zsf, sz;
        uint32_t mac0, otz, flag;
    } cases[] = {
        {kAVSZ3, 0x1000, 0xFFFF, 0x2FFFD000, 0xFFFF, kFlagSign | kFlagOtz},
        {kAVSZ3, 0x555, 300, 0x555 * 900, 0x555 * 900 >> 12, 0},
        {kAVSZ4, 0x400, 1000, 0x400 * 4000, 1000, 0},
        {kAVSZ4, 0xFFFF8000, 100, static_cast<uint32_t>(-0x8000 * 400), 0, kFlagSign | kFlagOtz},
        {kAVSZ3, 0x7FFF, 0xFFFF, static_cast<uint32_t>(0x7FFFll * 0x2FFFD), 0xFFFF,
         kFlagSign | kFlagOtz | kFlagMac0Pos},
    };
    for (const auto& c : cases) {
        Gte g;
        for (uint8_t r = 16; r < 20; ++r) g.d(r, c.sz);
        g.c(29, c.zsf);
        g.c(30, c.zsf);
        g.run(cmd(c.op));
        EXPECT_EQ(g.rd(24), c.mac0) << std::hex << c.op << " " << c.zsf;
        EXPECT_EQ(g.rd(7), c.otz);
        EXPECT_EQ(g.rc(kFLAG), c.flag);
    }
}

TEST(gte_cmds, mvmva_far_colour_translation_only_raises_flags) {
    Gte g;
    g.c(8, 0x7FFF);        // light matrix L11 (column 1 of row 1), L12 = 0
    g.c(9, 0x2000u << 16); // L21
    g.c(21, 0x7FFFFFFF);   // RFC
    g.vertex(0, 0x7FFF, 0, 0);
    g.run(cmd(kMVMVA, 1, 0, /*mx=*/1, /*v=*/0, /*cv=*/2));
    // FC·0x1000 + L11·VX leaves the 44-bit range, yet MAC1 holds only L12·VY + L13·VZ.
    EXPECT_EQ(g.rd(25), 0u);
    EXPECT_EQ(g.rd(kIR1), 0u);
    // Row 2 loses its first column too; its IR check (0x2000·0x7FFF >> 12 > 0x7FFF) still raises the IR2 flag.
    EXPECT_EQ(g.rd(26), 0u);
    EXPECT_EQ(g.rc(kFLAG), kFlagSign | kFlagMac1Pos | kFlagIr1 | 1u << 23);

    // With the ordinary translation the same inputs go into the result.
    g.c(21, 0);
    g.c(13, 5);  // RBK
    g.run(cmd(kMVMVA, 1, 0, 1, 0, /*cv=*/1));
    EXPECT_EQ(g.rd(25), static_cast<uint32_t>(5 + (0x7FFF * 0x7FFF >> 12)));
}

TEST(gte_cmds, dpct_walks_the_colour_fifo_in_order) {
    Gte g;
    g.d(6, 0xAB000000);  // CODE
    g.d(20, 0x00010203);
    g.d(21, 0x00040506);
    g.d(22, 0x00070809);
    // IR0 = 0: each pass reproduces the colour it took (with the CODE of RGBC).
    g.run(cmd(kDPCT));
    EXPECT_EQ(g.rd(20), 0xAB010203u);
    EXPECT_EQ(g.rd(21), 0xAB040506u);
    EXPECT_EQ(g.rd(22), 0xAB070809u);
    EXPECT_EQ(g.rc(kFLAG), 0u);
}

TEST(gte_cmds, gpl_accumulates_without_overflow_bits) {
    Gte g;
    g.d(25, 0x1000);
    g.d(kIR0, 0x1000);
    g.d(kIR1, 0x1000);
    g.run(cmd(kGPL, /*sf=*/1));
    EXPECT_EQ(g.rd(25), 0x2000u);
    EXPECT_EQ(g.rd(kIR1), 0x2000u);

    g.d(25, 0x7FFFFFFF);
    g.d(kIR0, 0x7FFF);
    g.d(kIR1, 0x7FFF);
    g.run(cmd(kGPL, 1));
    EXPECT_EQ(g.rc(kFLAG) & (kFlagMac1Pos | 1u << 27), 0u);
    EXPECT_NE(g.rc(kFLAG) & kFlagIr1, 0u);
}

int s_hook_calls = 0;
int rewrite_translation(CPUState* cpu, uint32_t command) {
    ++s_hook_calls;
    cpu->gte_ctrl[5] = 1000;  // TRX for this pass only
    return 1;
}
int keep_translation(CPUState* cpu, uint32_t command) {
    ++s_hook_calls;
    cpu->gte_ctrl[5] = 2000;
    return 0;
}

TEST(gte_cmds, projection_hook_rewrites_the_pose_for_one_command) {
    Gte g;
    g.identity_rotation();
    g.c(5, 7);
    g.c(7, 100);
    const CPUState before = g.cpu;
    g_psx_projection_command = rewrite_translation;
    s_hook_calls = 0;
    g.run(cmd(kRTPS));
    g.run(cmd(kNCLIP));  // not a perspective command: the hook is not asked
    EXPECT_EQ(s_hook_calls, 1);
    EXPECT_EQ(g.rd(kIR1), 1000u);
    EXPECT_EQ(std::memcmp(before.gte_ctrl, g.cpu.gte_ctrl, 32), 0);

    g_psx_projection_command = keep_translation;
    g.run(cmd(kRTPT));
    EXPECT_EQ(s_hook_calls, 2);
    EXPECT_EQ(g.rc(5), 2000u) << "a hook that answers 0 keeps what it wrote";
    g_psx_projection_command = nullptr;
}

TEST(gte_cmds, undefined_function_changes_nothing) {
    Gte g;
    for (uint8_t reg = 0; reg < 32; ++reg) {
        g.d(reg, 0x9E3779B9u * (reg + 1));
        g.c(reg, 0x7F4A7C15u * (reg + 1));
    }
    const CPUState before = g.cpu;
    for (uint32_t command : {0x40u, 0x02u, 0x1Au, 0x3Cu | 1u << 19}) {
        g.run(command);
        EXPECT_EQ(std::memcmp(&before, &g.cpu, sizeof before), 0) << std::hex << command;
    }
}

TEST(gte_cmds, undefined_function_is_logged_once_per_process) {
    // Counted in a fresh process (the threadsafe style re-runs only this test there).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStderr();
            Gte fresh;
            fresh.run(0x40);
            fresh.run(0x02);
            std::string err = testing::internal::GetCapturedStderr();
            std::exit(static_cast<int>(std::count(err.begin(), err.end(), '\n')));
        },
        testing::ExitedWithCode(1), "");
}

TEST(gte_cmds, busy_time_after_a_command) {
    Gte g;
    g.cpu.gte_busy_until = 0;
    gte_execute(&g.cpu, cmd(kRTPT));
    EXPECT_EQ(g.cpu.gte_busy_until, psx_get_cycle_count() + 22);
    gte_execute(&g.cpu, cmd(0x16));  // NCDT
    EXPECT_EQ(g.cpu.gte_busy_until, psx_get_cycle_count() + 43);
    const uint64_t busy = g.cpu.gte_busy_until;
    psx_hle_gte_execute(&g.cpu, cmd(kRTPT));
    EXPECT_EQ(g.cpu.gte_busy_until, busy) << "the high-level entry charges nothing";
}

// Translated code starts a command at its own clock: the busy time is the charged entry's, scaled alike.
TEST(gte_cmds, busy_time_of_a_command_started_at_a_clock_is_scaled_as_the_charged_entrys) {
    constexpr uint64_t kNow = 1000;
    const struct {
        uint32_t scale, command, busy;
    } cases[] = {
        {1, cmd(kRTPT), 22}, {1, cmd(0x16), 43}, {4, cmd(kRTPT), 5}, {4, cmd(0x16), 10},
    };
    for (const auto& k : cases) {
        psx_guest_cycle_scale_set(k.scale);
        Gte g;
        g_psx_gcs_frac = 0;
        gte_execute_at(&g.cpu, k.command, kNow);
        EXPECT_EQ(g.cpu.gte_busy_until, kNow + k.busy) << "scale " << k.scale << ", command " << std::hex << k.command;
        g.cpu.gte_busy_until = 0;
        g_psx_gcs_frac = 0;
        gte_execute(&g.cpu, k.command);
        EXPECT_EQ(g.cpu.gte_busy_until, psx_get_cycle_count() + k.busy) << "scale " << k.scale << ", charged entry";
    }
    psx_guest_cycle_scale_set(1);
    g_psx_gcs_frac = 0;
}

// The perspective transforms, NCLIP and the depth averages run on the register words while nothing watches them;
// the working record's commands give the reference. Random register files mix full-range words with small vertices,
// rotations and translations (some beyond +-2^30, where the sums overflow), and half of them leave stray high bits in
// the backing of the 16-bit registers and stray words in that of SXYP and LZCR, which a command must rewrite as the
// registers read.
TEST(gte_cmds, plain_commands_match_the_working_record_on_random_register_files) {
    struct Command {
        uint32_t opcode;
        void (*reference)(GTEState*, uint32_t);
    };
    const Command commands[] = {
        {kRTPS, gte_rtps},   {kRTPT, gte_rtpt},   {kNCLIP, gte_nclip},
        {kAVSZ3, gte_avsz3}, {kAVSZ4, gte_avsz4}, {kMVMVA, gte_mvmva},
    };
    Xorshift next{0x9E3779B9u};
    auto value = [&next] {
        const uint32_t r = next();
        switch (next() & 3u) {
        case 0: return r;
        case 1: return xy(static_cast<int>(r & 0x3FFu) - 0x200, static_cast<int>(r >> 22) - 0x200);
        case 2: return xy(static_cast<int>(r & 0x1FFFu) - 0x1000, static_cast<int>(r >> 19) - 0x1000);
        default: return (r & 1u) ? r & 0xFFFFu : (r & 0x00FFFFFFu);
        }
    };
    const uint8_t sixteen_bit_data[] = {1, 3, 5, 7, 8, 9, 10, 11, 16, 17, 18, 19};
    const uint8_t sixteen_bit_ctrl[] = {4, 12, 20, 26, 27, 29, 30};
    int mismatches = 0;
    for (const Command& command : commands) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            for (int n = 0; n < 48; ++n) {
                // MVMVA's matrix, vector and translation selectors at random, the reserved ones included.
                const uint32_t selectors = next() & (3u << 17 | 3u << 15 | 3u << 13);
                const uint32_t word = cmd(command.opcode, mode >> 1, mode & 1u) | selectors;
                Gte g;
                GTEState s{};
                for (uint8_t r = 0; r < 32; ++r) {
                    const uint32_t v = value();
                    g.d(r, v);
                    gte_mtc2(&s, r, v);
                }
                for (uint8_t r = 0; r < 32; ++r) {
                    // Every other file has a translation near a 32-bit limit: its row sums leave the 44-bit range.
                    const uint32_t v = r >= 5 && r <= 7 && (n & 2) ? (next() & 0x8000FFFFu) ^ 0x7FFF0000u : value();
                    g.c(r, v);
                    gte_ctc2(&s, r, v);
                }
                if (n & 1) {
                    for (uint8_t r : sixteen_bit_data) g.cpu.gte_data[r] ^= next() & 0xFFFF0000u;
                    for (uint8_t r : sixteen_bit_ctrl) g.cpu.gte_ctrl[r] ^= next() & 0xFFFF0000u;
                    // SXYP and LZCR read as SXY2 and LZCS's count whatever their backing holds.
                    g.cpu.gte_data[kSXYP] ^= next() | 1u;
                    g.cpu.gte_data[kLZCR] ^= next() | 1u;
                }
                g.run(word);
                s.flag = 0;
                command.reference(&s, word);
                for (uint8_t r = 0; r < 32; ++r) {
                    const uint32_t data = g.rd(r), ctrl = g.rc(r);
                    mismatches += data != gte_mfc2(&s, r) || ctrl != gte_cfc2(&s, r);
                    EXPECT_EQ(data, gte_mfc2(&s, r)) << std::hex << word << " case " << std::dec << n << " data " << +r;
                    EXPECT_EQ(ctrl, gte_cfc2(&s, r)) << std::hex << word << " case " << std::dec << n << " ctrl " << +r;
                    EXPECT_EQ(g.cpu.gte_data[r], data) << std::hex << word << " backing data " << std::dec << +r;
                    EXPECT_EQ(g.cpu.gte_ctrl[r], ctrl) << std::hex << word << " backing ctrl " << std::dec << +r;
                }
                if (mismatches > 20) return;
            }
        }
    }
}

// The perspective transforms take a short way for a vertex that raises no flag; each edge of that test (IR1/IR2 at
// their bounds under lm, the depth at 0x7FFF/0x8000 and 0, H against twice the depth, the screen clamp) gives the
// working record's registers and FLAG. RTPT projects three vertices, the case on the middle one; the screen offset
// goes to OFX, then to OFY.
TEST(gte_cmds, plain_transforms_match_the_working_record_at_each_flag_edge) {
    struct Case {
        uint32_t lm;
        int32_t trx, try_, trz, ofx;
        uint32_t h;
    };
    const Case cases[] = {
        {0, 0x7FFF, 0, 100, 0, 200},  {0, 0x8000, 0, 100, 0, 200},  {0, -0x8000, 0, 100, 0, 200},
        {0, -0x8001, 0, 100, 0, 200}, {0, 0, 0x7FFF, 100, 0, 200},  {0, 0, 0x8000, 100, 0, 200},
        {0, 0, -0x8001, 100, 0, 200}, {1, 0, 0, 100, 0, 200},       {1, -1, 0, 100, 0, 200},
        {1, 0, -1, 100, 0, 200},      {0, 0, 0, 0x7FFF, 0, 200},    {0, 0, 0, 0x8000, 0, 200},
        {0, 0, 0, 0, 0, 200},         {0, 0, 0, -1, 0, 200},        {0, 0, 0, 100, 0, 199},
        {0, 0, 0, 100, 0, 200},       {0, 0, 0, 50, 0, 100},        {0, 0, 0, 100, 0x3FF << 16 | 0xFFFF, 200},
        {0, 0, 0, 100, 0x400 << 16, 200},                           {0, 0, 0, 100, -0x400 * 0x10000, 200},
        {0, 0, 0, 100, -0x401 * 0x10000 + 0xFFFF, 200},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 4; ++run) {
            const uint32_t opcode = run & 1 ? kRTPT : kRTPS;
            const int axis = run >> 1;  // the offset on OFX, then on OFY
            const uint32_t word = cmd(opcode, 1, c.lm);
            Gte g;
            GTEState s{};
            // Every register write goes to the register file and to the working record alike.
            const auto ctrl = [&g, &s](uint8_t r, uint32_t v) { g.c(r, v), gte_ctc2(&s, r, v); };
            const auto data = [&g, &s](uint8_t r, uint32_t v) { g.d(r, v), gte_mtc2(&s, r, v); };
            for (uint8_t r : {0, 2, 4}) ctrl(r, 0x1000);
            ctrl(5, static_cast<uint32_t>(c.trx));
            ctrl(6, static_cast<uint32_t>(c.try_));
            ctrl(7, static_cast<uint32_t>(c.trz));
            ctrl(24, static_cast<uint32_t>(axis == 0 ? c.ofx : 0));
            ctrl(25, static_cast<uint32_t>(axis == 0 ? 0 : c.ofx));
            ctrl(26, c.h);
            // The other two vertices of RTPT stay well inside every bound.
            for (uint8_t i = 0; i < 3; ++i) {
                const bool edge = opcode == kRTPS ? i == 0 : i == 1;
                data(2 * i, edge ? 0 : xy(3 * i + 1, -2));
                data(2 * i + 1, edge ? 0 : 100u + i);
            }
            g.run(word);
            s.flag = 0;
            (opcode == kRTPS ? gte_rtps : gte_rtpt)(&s, word);
            for (uint8_t r = 0; r < 32; ++r) {
                const std::string at = "case " + std::to_string(&c - cases) + " run " + std::to_string(run) +
                                       " reg " + std::to_string(r);
                EXPECT_EQ(g.rd(r), gte_mfc2(&s, r)) << "data " << at;
                EXPECT_EQ(g.rc(r), gte_cfc2(&s, r)) << "ctrl " << at;
            }
        }
    }
}

std::vector<uint32_t> s_noted_xy;
void note_xy(int32_t x, int32_t y) { s_noted_xy.push_back(xy(x, y)); }
constexpr uint32_t kProjectNote = 0xABCD0000u;  // a projection's note in the list, with its vertex count
void note_project(uint32_t count) { s_noted_xy.push_back(kProjectNote | count); }

// The widescreen engine hears of the projection with its vertex count first, then of every projected vertex once,
// in the order the screen FIFO takes them, including clamped positions and sums beyond the 44-bit range.
TEST(gte_cmds, each_projected_vertex_is_noted_in_fifo_order) {
    const GteGpuLinks saved = g_gte_gpu;
    GteGpuLinks links = saved;
    links.note_screen_xy = note_xy;
    links.note_project = note_project;
    gte_gpu_links_set(&links);
    struct Case {
        uint32_t command;
        uint32_t trx;
        int x[3];
    };
    const Case cases[] = {
        {cmd(kRTPT), 0, {-40, 30, 100}},
        {cmd(kRTPT, 0, 1), 5, {3000, -3000, 7}},
        {cmd(kRTPT, 1, 0), 0x7FFFFFF0u, {-9, 0, 9}},
        {cmd(kRTPS), 0, {64, 0, 0}},
        {cmd(kRTPS, 1, 1), 0x80000010u, {-64, 0, 0}},
    };
    for (const Case& c : cases) {
        Gte g;
        g.identity_rotation();
        g.c(5, c.trx);
        g.c(7, 300);
        g.c(24, 160 << 16);
        g.c(25, 120 << 16);
        g.c(26, 200);
        g.d(kSXY0, xy(1, 1));
        g.d(kSXY1, xy(2, 2));
        g.d(kSXY2, xy(3, 3));
        for (int i = 0; i < 3; ++i) g.vertex(i, c.x[i], 10 * i - 10, 50 * i);
        s_noted_xy.clear();
        g.run(c.command);
        const bool rtpt = (c.command & 0x3Fu) == kRTPT;
        std::vector<uint32_t> expected{kProjectNote | (rtpt ? 3u : 1u)};
        for (uint8_t r = rtpt ? kSXY0 : kSXY2; r <= kSXY2; ++r) expected.push_back(g.rd(r));
        EXPECT_EQ(s_noted_xy, expected) << std::hex << c.command;
    }
    gte_gpu_links_set(&saved);
}

// The plain commands' path works out once which settings keep it off, and again after each change: every setting
// that sends a perspective transform to the working record, changed after a transform ran plain, reaches the next
// one. The vertex (400, 0, 1000) with H 1000 projects to X 400 plain.
TEST(gte_cmds, a_setting_changed_after_a_plain_projection_reaches_the_next) {
    struct Case {
        const char* what;
        void (*on)();
        bool (*shows)(const CPUState& cpu);
    };
    static const auto sx = [](const CPUState& cpu) { return static_cast<int16_t>(cpu.gte_data[kSXY2]); };
    const Case cases[] = {
        {"display aspect", [] { gte_set_display_aspect(16, 9); }, [](const CPUState& cpu) { return sx(cpu) == 300; }},
        {"field of view", [] { gte_set_fov_scale(1000, 1500); }, [](const CPUState& cpu) { return sx(cpu) < 400; }},
        {"dome", [] { gte_ws_set_dome_expand(1, 16, 9); }, [](const CPUState& cpu) { return sx(cpu) > 400; }},
        {"depth probe", [] { gte_dome_probe(1, 500); },
         [](const CPUState&) { return gte_dome_probe_dump(nullptr, nullptr, nullptr, 48) > 0; }},
        {"post-processing publication", [] { gte_postfx_projection_enable(1); },
         [](const CPUState&) {
             GtePostfxProjection out;
             return gte_postfx_projection_read(&out) == 1 && out.h == 1000;
         }},
        {"source map", [] { gte_fg_source_set(1); },
         [](const CPUState& cpu) {
             GteFgSource out[2];
             return gte_fg_source_lookup(cpu.gte_data[kSXY2], out) == 1;
         }},
        {"geometry correction", [] { gte_geometry_correction_set(1); },
         [](const CPUState& cpu) {
             int32_t x, y;
             return gte_geometry_correction_lookup(cpu.gte_data[kSXY2], &x, &y) != 0;
         }},
    };
    const auto defaults = [] {
        gpu_ws_configure(4, 3, 0, 0, 0);  // no frame is presented as 4:3
        gte_set_display_aspect(4, 3);
        gte_set_fov_scale(1, 1);
        gte_ws_set_dome_expand(0, 1, 1);
        gte_dome_probe(1, 500);  // clears the entries
        gte_dome_probe(0, 500);
        gte_postfx_projection_enable(0);
        gte_fg_source_set(0);
        gte_geometry_correction_set(0);
    };
    for (const Case& c : cases) {
        defaults();
        Gte g;
        g.identity_rotation();
        g.c(kH, 1000);
        g.vertex(0, 400, 0, 1000);
        g.run(cmd(kRTPS));
        EXPECT_EQ(g.rd(kSXY2), xy(400, 0)) << c.what;
        EXPECT_FALSE(c.shows(g.cpu)) << c.what;
        c.on();
        g.run(cmd(kRTPS));
        EXPECT_TRUE(c.shows(g.cpu)) << c.what;
    }
    defaults();
}

// ---- Recorded console cases ----

void write_all(CPUState* cpu, const uint32_t* regs) {
    for (uint8_t r = 0; r < 32; ++r) gte_write_data(cpu, r, regs[r]);
    for (uint8_t r = 0; r < 32; ++r) gte_write_ctrl(cpu, r, regs[32 + r]);
}

void read_all(CPUState* cpu, uint32_t* regs) {
    for (uint8_t r = 0; r < 32; ++r) regs[r] = gte_read_data(cpu, r);
    for (uint8_t r = 0; r < 32; ++r) regs[32 + r] = gte_read_ctrl(cpu, r);
}

TEST(gte_hw, recorded_console_cases_match_on_all_registers) {
    std::string error;
    std::vector<vexlan_test::GteHwCase> cases = vexlan_test::load_gte_hw_cases(&error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(cases.size(), 460u);
    int failed_cases = 0;
    for (const vexlan_test::GteHwCase& c : cases) {
        CPUState cpu = fresh_cpu();
        write_all(&cpu, c.in);
        psx_hle_gte_execute(&cpu, c.command);
        uint32_t got[64];
        read_all(&cpu, got);
        bool ok = true;
        for (int r = 0; r < 64; ++r) {
            if (got[r] == c.out[r]) continue;
            ok = false;
            ADD_FAILURE() << "case " << c.number << " " << c.name << " cmd 0x" << std::hex << c.command << ": r["
                          << std::dec << r << "] = 0x" << std::hex << got[r] << ", console 0x" << c.out[r];
        }
        if (!ok) ++failed_cases;
    }
    EXPECT_EQ(failed_cases, 0);
}

}  // namespace

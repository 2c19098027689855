// The precision shadows follow a vertex through translated code as they do through the interpreter: the guest program
// that projects a vertex (RTPS), stores it (SWC2) and copies the word into a drawing packet (LW, SW) leaves the same
// precise vertex on the packet word when its code runs translated.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "guest_exe_runner.h"
#include "pgxp_shadow.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/cpu/mips_decode.h"
#include "test_support.h"
#include "tools/mips2c.h"

namespace {

struct Child {
    int status = -1;
    std::string out;
};

Child run_child(const std::string& cmd) {
    Child c;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return c;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) c.out.append(buf.data(), n);
    const int raw = pclose(p);
    c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return c;
}

TEST(pgxp_translated, packet_word_keeps_the_interpreters_precise_vertex) {
    const auto exe = vexlan_test::guest_dir() / "pgxp_vertex.exe";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " not built (guest toolchain off)";
    const std::string runner = std::string(VEXLAN_BINARY_DIR) + "/tests/guest/translated/translated_pgxp_vertex";
    ASSERT_TRUE(std::filesystem::exists(runner)) << runner;

    // The interpreter's answer, in this process.
    pgxp_set_enabled(1);
    pgxp_set_position_fallback(0);
    const vexlan_test::GuestRun run = vexlan_test::run_guest_exe(exe);
    ASSERT_TRUE(run.error.empty()) << run.error;
    std::istringstream tty(run.tty);
    uint32_t address = 0, word = 0;
    tty >> std::hex >> address >> word;
    ASSERT_FALSE(tty.fail()) << run.tty;
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    const int found = pgxp_get_precise_vertex(address, word, int16_t(word), int16_t(word >> 16), &x, &y, &z);
    pgxp_set_enabled(0);
    pgxp_set_position_fallback(1);
    ASSERT_EQ(found, 2);
    ASSERT_NE(x % 65536, 0);  // a sub-pixel position, which whole pixels could not give

    // The translated program, none of whose words the interpreter may run.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", address);
    const Child c = run_child(runner + " --max-frames 600 --dump-regs --pgxp-vertex " + hex + " " + exe.string());
    ASSERT_EQ(c.status, 0) << c.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c.out, m, std::regex("text_interpreted_words=([0-9]+)"))) << c.out;
    EXPECT_EQ(m[1], "0") << c.out;
    ASSERT_TRUE(std::regex_search(c.out, m,
                                  std::regex("pgxp vertex ([0-9A-F]{8}) word=([0-9A-F]{8}) found=(-?[0-9]+) "
                                             "x=(-?[0-9]+) y=(-?[0-9]+) z=([0-9]+)")))
        << c.out;
    EXPECT_EQ(m[1], hex);
    EXPECT_EQ(std::stoul(m[2], nullptr, 16), word);
    EXPECT_EQ(std::stoi(m[3]), 2) << c.out;
    EXPECT_EQ(std::stol(m[4]), x);
    EXPECT_EQ(std::stol(m[5]), y);
    EXPECT_EQ(std::stoul(m[6]), z);
}

TEST(pgxp_translated, vertex_address_must_be_aligned_main_ram) {
    const std::string runner = std::string(VEXLAN_BINARY_DIR) + "/tests/guest/translated/translated_pgxp_vertex";
    if (!std::filesystem::exists(runner)) GTEST_SKIP() << runner << " not built (guest toolchain off)";
    for (const char* bad : {"80010002", "1F800000", "8001zz00"}) {
        const Child c = run_child(runner + " --pgxp-vertex " + bad + " none.exe");
        EXPECT_EQ(c.status, 2) << bad;
        EXPECT_NE(c.out.find(std::string("--pgxp-vertex ") + bad + ": not an aligned main-RAM address"),
                  std::string::npos)
            << c.out;
    }
}

}  // namespace

namespace {

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr int32_t px(double pixels) { return static_cast<int32_t>(std::lround(pixels * 65536.0)); }

// The family a translated word's ALU hook names, as the translator emits it for the word alone in a function.
std::string emitted_family(uint32_t w) {
    mips2c::Image img;
    img.file = "alu.bin";
    img.base = img.key_base = 0x80010000u;
    for (uint32_t v : {w, 0x03E00008u, 0u})
        for (int i = 0; i < 4; ++i) img.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    mips2c::Options opt;
    opt.prefix = "alu";
    opt.seeds = {0x80010000u};
    const std::string c = mips2c::translate(img, opt);
    const size_t at = c.find("PSX_PGXP_ALU_OF(");
    if (at == std::string::npos) return "";
    const size_t from = at + std::strlen("PSX_PGXP_ALU_OF("), comma = c.find(',', from);
    return c.substr(from, comma - from);
}

}  // namespace

// Every ALU word the translator hooks names the family whose entry point leaves the destination's shadow (its
// coordinates and scalar) exactly as the hook that works the family out from the word, in both shadow modes: $t1
// carries a coordinate, $t0 only a scalar, LO the copy of $t1.
TEST(pgxp_translated, alu_words_take_the_entry_point_of_their_family) {
    using Hook = void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    const std::map<std::string, Hook> entry = {
        {"lui", psx_pgxp_alu_lui},     {"addimm", psx_pgxp_alu_addimm}, {"logicimm", psx_pgxp_alu_logicimm},
        {"shift", psx_pgxp_alu_shift}, {"add", psx_pgxp_alu_add},       {"or", psx_pgxp_alu_or},
        {"logic", psx_pgxp_alu_logic}, {"movefrom", psx_pgxp_alu_movefrom}, {"moveto", psx_pgxp_alu_moveto},
        {"other", psx_pgxp_alu_other},
    };
    constexpr uint32_t t1 = 0x0014000Au, t0 = 12u;  // (10, 20) at (10.5, 20.25); 12 with the scalar 14
    struct Case {
        uint32_t word, dest, result, a, b;
    } cases[] = {
        {i_type(MIPS_OP_LUI, 0, 10, 0x1234), 10, 0x12340000u, 0, 0},
        {i_type(MIPS_OP_ADDIU, 9, 10, 4), 10, t1 + 4, t1, 4},
        {i_type(MIPS_OP_ADDIU, 9, 10, 0), 10, t1, t1, 0},
        {i_type(MIPS_OP_ADDI, 8, 10, 0xFFFE), 10, t0 - 2, t0, 0xFFFFFFFEu},
        {i_type(MIPS_OP_ORI, 9, 10, 0x10), 10, t1 | 0x10, t1, 0x10},
        {i_type(MIPS_OP_ANDI, 9, 10, 0xFF), 10, t1 & 0xFF, t1, 0xFF},
        {i_type(MIPS_OP_XORI, 9, 10, 3), 10, t1 ^ 3, t1, 3},
        {i_type(MIPS_OP_SLTIU, 9, 10, 100), 10, 0, t1, 100},
        {r_type(MIPS_FN_SLL, 0, 9, 10, 16), 10, t1 << 16, t1, 16},
        {r_type(MIPS_FN_SRL, 0, 9, 10, 16), 10, t1 >> 16, t1, 16},
        {r_type(MIPS_FN_SLL, 0, 8, 10, 1), 10, t0 << 1, t0, 1},
        {r_type(MIPS_FN_SRAV, 8, 9, 10), 10, t1 >> 12, t1, 12},
        {r_type(MIPS_FN_ADDU, 9, 8, 10), 10, t1 + t0, t1, t0},
        {r_type(MIPS_FN_SUB, 9, 8, 10), 10, t1 - t0, t1, t0},
        {r_type(MIPS_FN_OR, 9, 8, 10), 10, t1 | t0, t1, t0},
        {r_type(MIPS_FN_OR, 0, 9, 10), 10, t1, 0, t1},
        {r_type(MIPS_FN_AND, 9, 8, 10), 10, t1 & t0, t1, t0},
        {r_type(MIPS_FN_NOR, 9, 8, 10), 10, ~(t1 | t0), t1, t0},
        {r_type(MIPS_FN_SLT, 9, 8, 10), 10, 0, t1, t0},
        {r_type(MIPS_FN_MFLO, 0, 0, 10), 10, t1, t1, 0},
        {r_type(MIPS_FN_MTHI, 8, 0, 0), 32, t0, t0, 0},
    };
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    pgxp_set_enabled(1);
    auto run = [&](Hook hook, const Case& c) {
        pgxp_invalidate_all();
        pgxp_test_seed_gte_sxy(2, t1, px(10.5), px(20.25), 0, 1);
        psx_pgxp_cop2(&cpu, 18u << 26 | MIPS_COP_MF << 21 | 9u << 16 | 14u << 11, t1, 0);
        pgxp_test_seed_gte_sxy(2, 3, px(3.5), 0, 0, 1);
        psx_pgxp_cop2(&cpu, 18u << 26 | MIPS_COP_MF << 21 | 8u << 16 | 14u << 11, 3, 0);
        psx_pgxp_muldiv(&cpu, r_type(MIPS_FN_MULT, 8, 0, 0), 0, 12, 3, 4);  // 3.5 * 4 = 14 for the native 12
        psx_pgxp_alu(&cpu, r_type(MIPS_FN_MFLO, 0, 0, 8), t0, t0, 0);
        psx_pgxp_alu(&cpu, r_type(MIPS_FN_MTLO, 9, 0, 0), t1, t1, 0);
        hook(&cpu, c.word, c.result, c.a, c.b);
        return vexlan_test::shadow_of(1, c.dest);
    };
    for (int cpu_mode : {0, 1}) {
        pgxp_set_cpu_mode(cpu_mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.word << " cpu mode " << cpu_mode);
            const auto it = entry.find(emitted_family(c.word));
            ASSERT_NE(it, entry.end()) << "no family hook for the word";
            const vexlan_test::Shadow generic = run(psx_pgxp_alu, c), family = run(it->second, c);
            EXPECT_TRUE(generic.live);
            EXPECT_EQ(family, generic) << it->first << ": flags " << family.flags << " against " << generic.flags
                                       << ", x " << family.x << " against " << generic.x << ", scalar "
                                       << family.scalar << " against " << generic.scalar;
        }
    }
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
}

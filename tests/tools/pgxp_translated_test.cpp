// The precision shadows follow a vertex through translated code as they do through the interpreter: the guest program
// that projects a vertex (RTPS), stores it (SWC2) and copies the word into a drawing packet (LW, SW) leaves the same
// precise vertex on the packet word when its code runs translated.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "guest_exe_runner.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "test_support.h"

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

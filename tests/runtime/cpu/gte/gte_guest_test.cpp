// The guest program gte_cop2 runs every GTE command through real COP2 instructions in the interpreter and prints the
// 64 registers after each; the dumps must equal what the engine computes host-side from the same register files.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "guest_exe_runner.h"
#include "base/ps1_exe_parser.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/exec_services.h"
#include "test_support.h"
#include "tests/guest/gte_cop2/gte_cop2_cases.h"

namespace {

const uint32_t kCommands[] = {
#define C(w) w,
    GTE_COP2_COMMANDS(C)
#undef C
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == GTE_COP2_CASE_COUNT);

// What the guest must print for case n.
std::string host_dump(unsigned n) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    for (uint8_t r = 0; r < 32; ++r) gte_write_data(&cpu, r, gte_cop2_input(n, r));
    for (uint8_t r = 0; r < 32; ++r) gte_write_ctrl(&cpu, r, gte_cop2_input(n, 32u + r));
    psx_hle_gte_execute(&cpu, kCommands[n]);
    char line[16];
    std::string out;
    std::snprintf(line, sizeof line, "case %08X\n", n);
    out += line;
    for (uint8_t r = 0; r < 64; ++r) {
        std::snprintf(line, sizeof line, "%08X\n", r < 32 ? gte_read_data(&cpu, r) : gte_read_ctrl(&cpu, r - 32));
        out += line;
    }
    return out;
}

TEST(gte_guest, cop2_program_dumps_equal_the_host_engine) {
    const auto path = vexlan_test::guest_dir() / "gte_cop2.exe";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not built (guest toolchain off)";
    vexlan_test::GuestRun run = vexlan_test::run_guest_exe(path);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.exit_code, 0);

    std::string want;
    for (unsigned n = 0; n < GTE_COP2_CASE_COUNT; ++n) want += host_dump(n);
    if (run.tty == want) return;
    // Name the first differing case and register.
    std::istringstream got_lines(run.tty), want_lines(want);
    std::string g, e;
    std::string current = "(start)";
    int reg = -1;
    while (std::getline(want_lines, e)) {
        if (!std::getline(got_lines, g)) {
            FAIL() << "guest output ends early in " << current;
        }
        if (e.rfind("case", 0) == 0) {
            current = e;
            reg = 0;
        } else {
            ++reg;
        }
        ASSERT_EQ(g, e) << current << " r[" << reg - 1 << "]";
    }
    FAIL() << "guest output has extra text";
}

}  // namespace

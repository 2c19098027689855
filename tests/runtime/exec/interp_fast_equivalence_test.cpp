// Every guest program run twice by the headless runner: with the interpreter's fast path, and with the exact path
// forced for every instruction (PSX_INTERP_EXACT=1). The fast path only leaves out work that cannot change anything,
// so both runs must print the same, exit the same and end with the same registers, guest clock, count of
// interpreted instructions and RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "guest_run_cache.h"
#include "test_support.h"

namespace {

struct GuestRun {
    int status = -1;
    std::string output;  // TTY lines, the register dump with the clock, the statistics line
    uint64_t fast_insns = 0;
    std::vector<uint8_t> ram;
};

GuestRun run(const std::string& program, uint32_t max_frames, bool exact) {
    // The fast run is the interpreted run mips2c_diff compares too: whichever test comes first runs it.
    const vexlan_test::GuestProgramRun c = vexlan_test::run_guest_program(
        std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run", program, max_frames, exact);
    GuestRun r;
    r.status = c.status;
    // The fast path's own count is the one line that differs by design.
    static const std::regex fast(R"( fast_path=([0-9]+))");
    std::smatch m;
    if (std::regex_search(c.output, m, fast)) r.fast_insns = std::stoull(m[1]);
    r.output = std::regex_replace(c.output, fast, "");
    r.ram = c.ram;
    return r;
}

class interp_fast_equivalence : public ::testing::TestWithParam<std::string> {};

TEST_P(interp_fast_equivalence, same_machine_with_the_exact_path_forced) {
    const std::string name = GetParam();
    const uint32_t limit = vexlan_test::guest_frame_limit(name);  // a program that never exits stops mid-loop there
    const uint32_t frames = limit ? limit : 600;
    const GuestRun fast = run(name, frames, false), exact = run(name, frames, true);
    ASSERT_NE(fast.status, -1) << fast.output;
    EXPECT_EQ(fast.status, exact.status);
    EXPECT_NE(fast.output.find("cycles="), std::string::npos) << fast.output;
    EXPECT_EQ(fast.output, exact.output);
    ASSERT_FALSE(fast.ram.empty());
    ASSERT_EQ(fast.ram.size(), exact.ram.size());
    const auto diff = std::mismatch(fast.ram.begin(), fast.ram.end(), exact.ram.begin());
    EXPECT_TRUE(diff.first == fast.ram.end()) << "RAM differs first at 0x" << std::hex << (diff.first - fast.ram.begin());
    // The switch holds: the forced run never took the fast path, the other one did.
    EXPECT_EQ(exact.fast_insns, 0u);
    EXPECT_GT(fast.fast_insns, 0u);
}

INSTANTIATE_TEST_SUITE_P(guest, interp_fast_equivalence, ::testing::ValuesIn(vexlan_test::guest_programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

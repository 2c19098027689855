// The determinism self-check on a program whose code runs interpreted inside a call out of interpreted code: spin's
// main is called by its start-up code, so every check point of its loop lies one dispatcher deeper than the top.
// Those points are resumable (each nested dispatcher came from such a call), so the window saves there, reloads and
// re-simulates the same.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "test_support.h"

namespace {

const std::string kBuild = VEXLAN_BINARY_DIR;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(rollback_selfcheck_nested, interpreted_spin_saves_in_its_nested_loop_and_replays_the_same) {
    const std::string runner = kBuild + "/bios/psx_run", exe = kBuild + "/tests/guest/spin.exe";
    if (access(runner.c_str(), X_OK) != 0 || access(exe.c_str(), R_OK) != 0) GTEST_SKIP() << "no psx_run or spin.exe";
    // The window opens at frame 900 and runs its 8 frames 5 times; 952 frames hold it.
    const vexlan_test::CommandResult run = vexlan_test::run_command(
        "env PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_SPAN=8 " + runner + " --max-frames 952 --stats " + exe + " 2>&1");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 124) << out;  // stopped at the frame limit
    const struct {
        const char* text;
        int times;
    } expected[] = {
        {"vexlan: selfcheck win#1 snap boundary=", 1},
        {"post_load MATCH", 2},  // passes 2 and 3 start where pass 1 did
        {"vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8", 1},
        {"aborted", 0},
        {"DIVERGE", 0},
        {"COLD", 0},
    };
    for (const auto& e : expected) EXPECT_EQ(count(out, e.text), e.times) << e.text << "\n" << out;
    // The loop really ran interpreted: no translated code of the program exists in this runner.
    EXPECT_EQ(count(out, "interpreted=0 "), 0) << out;
}

}  // namespace

// The determinism self-check end to end: a guest program runs in the headless runner, interpreted or in its
// translated form, with PSX_RB_SELFCHECK on; a window saves a snapshot, records a span of frames, reloads and
// re-simulates the span, and reports on stderr.
#include "net/psx_selfcheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kBuild = VEXLAN_BINARY_DIR;

// Runs a never-ending guest program for `frames` frames in a headless runner (psx_run, or a program's translated
// runner) with the given self-check settings; answers its output. `target` is what the runner runs.
std::string run_selfcheck(const std::string& runner, const std::string& env, uint32_t frames,
                          const std::string& target) {
    const std::string command = "env PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_SPAN=8 " + env + " " + runner +
                                " --max-frames " + std::to_string(frames) + " " + target + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << out;  // stopped at the frame limit
    return out;
}

std::string translated_runner(const std::string& program) {
    return kBuild + "/tests/guest/translated/translated_" + program;
}

std::string guest_exe(const std::string& program) { return kBuild + "/tests/guest/" + program + ".exe"; }

// `program` names the translated runner; `target` is what it runs (the program's EXE by default).
std::string run_translated(const std::string& program, const std::string& env, uint32_t frames,
                           std::string target = "") {
    return run_selfcheck(translated_runner(program), env, frames, target.empty() ? guest_exe(program) : target);
}

// Builds without the MIPS cross compiler have no guest programs to run.
#define NEED_RUNNER(program)                                                                                \
    if (access((kBuild + "/tests/guest/translated/translated_" + program).c_str(), X_OK) != 0)                \
    GTEST_SKIP() << "no translated runner for " << program

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The first window opens at frame 900 and takes (1 + prime + 3) spans; 1000 frames hold one window.
constexpr uint32_t kFrames = 1000;

TEST(rollback_selfcheck, resimulated_frames_match_in_the_translated_runner) {
    NEED_RUNNER("spin");
    const std::string out = run_translated("spin", "", kFrames);
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 snap boundary=900"), 1) << out;
    EXPECT_EQ(count(out, "post_load MATCH"), 2) << out;  // passes 2 and 3 start where pass 1 did
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8"), 1)
        << out;
    EXPECT_EQ(count(out, "restore-drift 0/8"), 1) << out;  // the re-simulation also matches the recorded frames
    EXPECT_EQ(count(out, "DIVERGE"), 0) << out;
    EXPECT_EQ(count(out, "FAIL"), 0) << out;
    EXPECT_EQ(count(out, "aborted"), 0) << out;
    // Overlay loading is held from the first reload to the window's end, so every pass runs the same native code.
    const size_t frozen = out.find("vexlan: selfcheck win#1 overlay loads frozen"),
                 first_replay = out.find("vexlan: selfcheck win#1 replay#1 begin"),
                 report = out.find("vexlan: selfcheck win#1 PASS"),
                 open = out.find("vexlan: selfcheck win#1 overlay loads open");
    ASSERT_NE(frozen, std::string::npos) << out;
    ASSERT_NE(open, std::string::npos) << out;
    EXPECT_LT(frozen, first_replay) << out;
    EXPECT_LT(report, open) << out;
    EXPECT_EQ(count(out, "overlay loads"), 2) << out;
}

TEST(rollback_selfcheck, an_injected_fault_is_caught_as_a_cold_mismatch) {
    NEED_RUNNER("spin");
    const std::string out = run_translated("spin", "PSX_RB_SELFCHECK_FAULT=1 PSX_RB_SELFCHECK_PRIME=0", kFrames);
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 fault injected idx=4"), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 COLD idx=4 parts=ram "), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8"), 1)
        << out;
    EXPECT_EQ(count(out, "ambient-prime"), 0) << out;  // prime 0: the first reload starts counted pass 1
}

TEST(rollback_selfcheck, mashed_input_replays_the_same) {
    NEED_RUNNER("spin");
    const std::string out = run_translated("spin", "PSX_RB_SELFCHECK_MASH=1 PSX_RB_SELFCHECK_MASH_RATE=100", kFrames);
    EXPECT_EQ(count(out, "mash=1 rate=100"), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS"), 1) << out;
    EXPECT_EQ(count(out, "mash_edges="), 1) << out;
    EXPECT_EQ(count(out, "mash_edges=0"), 0) << out;
}

TEST(rollback_selfcheck, the_demo_disc_resimulates_with_mashed_input) {
    // The demo draws, plays CD audio through the sound chip and reads the pad each frame.
    NEED_RUNNER("demo");
    const std::string out = run_translated("demo", "PSX_RB_SELFCHECK_MASH=1", kFrames,
                                           "--disc " + kBuild + "/demo/demo.cue " + kBuild + "/demo/demo.exe");
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8"), 1)
        << out;
    // The first re-simulation also matches the recorded frames: the pads read after the reload are the ones of the
    // saved frame, not the last mashed ones.
    EXPECT_EQ(count(out, "restore-drift 0/8"), 1) << out;
    EXPECT_EQ(count(out, "DIVERGE"), 0) << out;
    EXPECT_EQ(count(out, "aborted"), 0) << out;
}

// Every guest program that runs past the first window, interpreted (psx_run) and translated, replays a window the
// same: the three re-simulations and the recorded run agree frame by frame.
// Not here: the programs that exit on their own, all within 600 frames, end before the first window opens at frame
// 900; spin interpreted never offers a snapshot point (its loop runs in the interpreter nested under the BIOS's
// exec call, and the interpreter's check points are not resumable there), so its window aborts.
struct ProgramCase {
    const char* program;
    bool translated;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.program << (c.translated ? " translated" : " interpreted");
}

class rollback_selfcheck_programs : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(rollback_selfcheck_programs, a_window_replays_the_same) {
    const ProgramCase c = GetParam();
    const std::string program = c.program;
    const std::string runner = c.translated ? translated_runner(program) : kBuild + "/bios/psx_run";
    if (access(runner.c_str(), X_OK) != 0) GTEST_SKIP() << "no runner " << runner;
    const std::string target = program == "demo"
                                   ? "--disc " + kBuild + "/demo/demo.cue " + kBuild + "/demo/demo.exe"
                                   : guest_exe(program);
    if (access(target.substr(target.rfind(' ') + 1).c_str(), R_OK) != 0) GTEST_SKIP() << "no " << target;
    // The window opens at frame 900, saves at the first resumable block edge (within 10 frames) and runs its 8 frames
    // 5 times (record, warm-up, three counted replays).
    const std::string out = run_selfcheck(runner, "", 952, target);
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 snap boundary="), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                         "restore-drift 0/8"),
              1)
        << out;
    EXPECT_EQ(count(out, "COLD"), 0) << out;
    EXPECT_EQ(count(out, "DIVERGE"), 0) << out;
    EXPECT_EQ(count(out, "FAIL"), 0) << out;
    EXPECT_EQ(count(out, "aborted"), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(guest, rollback_selfcheck_programs,
                         ::testing::Values(ProgramCase{"spin", true}, ProgramCase{"net_pads", false},
                                           ProgramCase{"net_pads", true}, ProgramCase{"disc_swap", false},
                                           ProgramCase{"disc_swap", true}, ProgramCase{"demo", false},
                                           ProgramCase{"demo", true}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.program) +
                                    (info.param.translated ? "_translated" : "_interpreted");
                         });

PsxSelfcheckTick tick_with(uint32_t seed) {
    PsxSelfcheckTick t;
    std::memset(&t, 0, sizeof t);
    uint32_t* words = &t.cpu;
    for (int i = 0; i < 12; i++) words[i] = seed + uint32_t(i);
    for (int i = 0; i < 5; i++) t.sio[i] = seed * 3 + uint32_t(i);
    return t;
}

TEST(rollback_selfcheck, part_differences_are_named_in_order) {
    const PsxSelfcheckTick a = tick_with(10);
    PsxSelfcheckTick b = a;
    char text[128] = "untouched";
    EXPECT_EQ(sc_diff_parts(&a, &b, text), 0);
    EXPECT_STREQ(text, "untouched");
    // Not compared: the mod part, the combined core, the fifth serial-port part and the pads.
    b.mod ^= 1;
    b.core ^= 1;
    b.sio[4] ^= 1;
    b.pads[0].buttons = 0x1234;
    EXPECT_EQ(sc_diff_parts(&a, &b, text), 0);
    b.sio[3] ^= 1;
    b.cpu ^= 1;
    b.spad ^= 1;
    EXPECT_EQ(sc_diff_parts(&a, &b, text), 3);
    EXPECT_STREQ(text, "cpu,spad,sioT");
}

}  // namespace

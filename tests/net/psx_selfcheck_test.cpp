// The determinism self-check end to end: a guest program runs in the headless runner, interpreted or in its
// translated form, with PSX_RB_SELFCHECK on; a window saves a snapshot, records a span of frames, reloads and
// re-simulates the span, and reports on stderr.
#include "net/psx_selfcheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kBuild = VEXLAN_BINARY_DIR;

// Runs a guest program for at most `frames` frames in a headless runner (psx_run, or a program's translated runner)
// with the given self-check settings; answers its output. `target` is what the runner runs. `status` is how the run
// ends: 124 at the frame limit, else the guest's own exit status.
std::string run_selfcheck(const std::string& runner, const std::string& env, uint32_t frames,
                          const std::string& target, int status = 124) {
    const std::string command = "env PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_SPAN=8 " + env + " " + runner +
                                " --max-frames " + std::to_string(frames) + " " + target + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int ended = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == status) << out;
    // A sanitizer report also ends the run with status 1, which some guest programs exit with.
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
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
// The tests after the first open it at frame 60 instead, in the same loop: 120 frames hold one window.
const std::string kEarly = "PSX_RB_SELFCHECK_FIRST=60 ";
constexpr uint32_t kEarlyFrames = 120;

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
    const std::string out =
        run_translated("spin", kEarly + "PSX_RB_SELFCHECK_FAULT=1 PSX_RB_SELFCHECK_PRIME=0", kEarlyFrames);
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 fault injected idx=4"), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 COLD idx=4 parts=ram "), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8"), 1)
        << out;
    EXPECT_EQ(count(out, "ambient-prime"), 0) << out;  // prime 0: the first reload starts counted pass 1
}

TEST(rollback_selfcheck, mashed_input_replays_the_same) {
    NEED_RUNNER("spin");
    const std::string out =
        run_translated("spin", kEarly + "PSX_RB_SELFCHECK_MASH=1 PSX_RB_SELFCHECK_MASH_RATE=100", kEarlyFrames);
    EXPECT_EQ(count(out, "mash=1 rate=100"), 1) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS"), 1) << out;
    EXPECT_EQ(count(out, "mash_edges="), 1) << out;
    EXPECT_EQ(count(out, "mash_edges=0"), 0) << out;
}

TEST(rollback_selfcheck, the_demo_disc_resimulates_with_mashed_input) {
    // The demo draws, plays CD audio through the sound chip and reads the pad each frame.
    NEED_RUNNER("demo");
    const std::string out = run_translated("demo", kEarly + "PSX_RB_SELFCHECK_MASH=1", kEarlyFrames,
                                           "--disc " + kBuild + "/demo/demo.cue " + kBuild + "/demo/demo.exe");
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8"), 1)
        << out;
    // The first re-simulation also matches the recorded frames: the pads read after the reload are the ones of the
    // saved frame, not the last mashed ones.
    EXPECT_EQ(count(out, "restore-drift 0/8"), 1) << out;
    EXPECT_EQ(count(out, "DIVERGE"), 0) << out;
    EXPECT_EQ(count(out, "aborted"), 0) << out;
}

// Every guest program that runs long enough for a window, interpreted (psx_run) and translated, replays it the same:
// the three re-simulations and the recorded run agree frame by frame. Each case opens its window (at `first`, then
// saved at the first resumable block edge within 10 frames) where the program still runs for the window's span; the
// re-simulations rewind, so a program only has to outlast its snapshot by one span. The programs that run on open it at
// frame 60, well inside the loop they stay in from about frame 20 (the first test above keeps the default, 900).
// Not here, with the frames they run before they exit:
// - no frame at all: bios_kernel_heap, bios_kernel_libc, bios_kernel_printf, boot_info, dma_otc, events,
//   flush_cache, gpu_clut_dma, gpu_flat, gpu_list, gpu_shaded, gpu_textured, hello, kernel_lib, mdec, overlay_load,
//   pgxp_vertex, render_pose, self_modify, spu_voice, xlate_text;
// - 1 frame: exec_programs, gte_cop2, kernel_card; 4 frames: ws_scene (a window needs its snapshot frame and 4 more).
// Each of these ends on its own, and rollback_snapshot_determinism_of (tests/tools) asks the same question inside its
// run, interpreted and translated: saved mid-run, rolled back and replayed, it ends in the same machine state.
// The programs that read a disc run without one here and take their no-disc path.
struct ProgramCase {
    const char* program;
    bool translated;
    uint32_t first;  // the frame the window opens at
    uint32_t span;
    int status;  // how the run ends: 124 at the frame limit, else the program's own exit status
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.program << (c.translated ? " translated" : " interpreted") << " first=" << c.first << " span=" << c.span;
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
    // The window saves within 10 frames of opening and runs its span 5 times (record, warm-up, three counted
    // replays); the frame limit counts the replayed frames too.
    const std::string span = std::to_string(c.span);
    const std::string out =
        run_selfcheck(runner, "PSX_RB_SELFCHECK_FIRST=" + std::to_string(c.first) + " PSX_RB_SELFCHECK_SPAN=" + span,
                      c.first + 12 + 5 * c.span, target, c.status);
    const size_t snap = out.find("vexlan: selfcheck win#1 snap boundary=");
    ASSERT_NE(snap, std::string::npos) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 snap boundary="), 1) << out;
    const uint32_t boundary = uint32_t(std::strtoul(out.c_str() + snap + 38, nullptr, 10));
    EXPECT_GE(boundary, c.first) << out;  // the window opened where the case asked, not earlier or later
    EXPECT_LE(boundary, c.first + 10) << out;
    EXPECT_EQ(count(out, "vexlan: selfcheck win#1 PASS warm-resim(#2vs#3) " + span + "/" + span +
                             "; cold(#1vs#2) mismatched=0/" + span + "; restore-drift 0/" + span + " "),
              1)
        << out;
    EXPECT_EQ(count(out, "COLD"), 0) << out;
    EXPECT_EQ(count(out, "DIVERGE"), 0) << out;
    EXPECT_EQ(count(out, "FAIL"), 0) << out;
    EXPECT_EQ(count(out, "aborted"), 0) << out;
}

// program, translated, first, span, status
const ProgramCase kProgramCases[] = {
    {"spin", false, 60, 8, 124},
    {"spin", true, 60, 8, 124},
    {"net_pads", false, 60, 8, 124},
    {"net_pads", true, 60, 8, 124},
    {"disc_swap", false, 60, 8, 124},
    {"disc_swap", true, 60, 8, 124},
    {"demo", false, 60, 8, 124},
    {"demo", true, 60, 8, 124},
    {"bios_kernel_events", false, 1, 8, 0},
    {"bios_kernel_events", true, 1, 8, 0},
    {"bios_kernel_exceptions", false, 1, 8, 0},
    {"bios_kernel_exceptions", true, 1, 8, 0},
    {"busy_frames", false, 1, 8, 124},
    {"busy_frames", true, 1, 8, 124},
    {"cd_read", false, 27, 8, 124},
    {"cd_read", true, 27, 8, 124},
    {"disc_file", false, 1, 8, 124},
    {"disc_file", true, 1, 8, 124},
    {"host_frames", false, 1, 8, 0},
    {"host_frames", true, 1, 8, 0},
    {"kernel_cdrom", false, 1, 8, 124},
    {"kernel_cdrom", true, 1, 8, 124},
    {"kernel_exec", false, 1, 8, 124},
    {"kernel_exec", true, 1, 8, 124},
    {"kernel_pad", false, 1, 8, 0},
    {"kernel_pad", true, 1, 8, 0},
    {"mod_target", false, 1, 8, 0},
    {"mod_target", true, 1, 8, 0},
    {"sio_pad_card", false, 1, 8, 124},
    {"sio_pad_card", true, 1, 8, 124},
    {"syscall", false, 1, 4, 0},
    {"syscall", true, 1, 4, 0},
    {"syscall_storm", false, 1, 8, 0},
    {"syscall_storm", true, 1, 8, 0},
    {"threads", false, 1, 4, 0},
    {"threads", true, 1, 4, 0},
    {"timers", false, 1, 8, 124},
    {"timers", true, 1, 8, 124},
    {"vblank", false, 1, 8, 124},
    {"vblank", true, 1, 8, 124},
};

INSTANTIATE_TEST_SUITE_P(guest, rollback_selfcheck_programs, ::testing::ValuesIn(kProgramCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.program) +
                                    (info.param.translated ? "_translated" : "_interpreted");
                         });

// The settings as the self-check reads them at start: defaults, clamping to their ranges, and text that is not a
// number reading as 0 before the clamp.
TEST(rollback_selfcheck, settings_are_parsed_and_clamped) {
    const std::string runner = kBuild + "/bios/psx_run";
    if (access(runner.c_str(), X_OK) != 0 || access(guest_exe("spin").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no runner or no guest program";
    const struct {
        const char* env;
        const char* shown;
    } rows[] = {
        {"PSX_RB_SELFCHECK_SPAN=",
         "interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430 first=900\n"},
        {"PSX_RB_SELFCHECK_SPAN=200 PSX_RB_SELFCHECK_INTERVAL=50 PSX_RB_SELFCHECK_PRIME=9 PSX_RB_SELFCHECK_MASH_RATE=0 "
         "PSX_RB_SELFCHECK_MASH_SEED=0 PSX_RB_SELFCHECK_FIRST=0",
         "interval=120 span=120 fault=0 prime=4 mash=0 rate=1 seed=1 first=1\n"},
        {"PSX_RB_SELFCHECK_INTERVAL=2000000 PSX_RB_SELFCHECK_MASH_RATE=500 PSX_RB_SELFCHECK_MASH_SEED=99999999999 "
         "PSX_RB_SELFCHECK_FIRST=5000000",
         "interval=1000000 span=8 fault=0 prime=1 mash=0 rate=100 seed=4294967295 first=1000000\n"},
        {"PSX_RB_SELFCHECK_SPAN=x PSX_RB_SELFCHECK_FAULT=7 PSX_RB_SELFCHECK_MASH=1 PSX_RB_SELFCHECK_FIRST=later",
         "interval=600 span=4 fault=1 prime=1 mash=1 rate=75 seed=12648430 first=1\n"},
        {"PSX_RB_SELFCHECK_INTERVAL=130 PSX_RB_SELFCHECK_FIRST=-5",
         "interval=130 span=8 fault=0 prime=1 mash=0 rate=75 seed=12648430 first=1\n"},
        {"PSX_RB_SELFCHECK_FIRST=30", "interval=600 span=8 fault=0 prime=1 mash=0 rate=75 seed=12648430 first=30\n"},
    };
    for (const auto& row : rows) {
        const std::string out = run_selfcheck(runner, row.env, 2, guest_exe("spin"));
        EXPECT_EQ(count(out, std::string("vexlan: selfcheck enabled ") + row.shown), 1) << row.env << "\n" << out;
    }
}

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

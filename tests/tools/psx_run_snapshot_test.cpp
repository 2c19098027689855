#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hw/sio/memcard.h"
#include "test_support.h"
#include "tests/bios/cd_boot_disc.h"
#include "tests/hw/cdrom/cdrom_test_disc.h"

namespace {

namespace fs = std::filesystem;

struct GuestRun {
    vexlan_test::CommandResult result;  // stdout: the register dump with the cycle count
    std::string err, tty;
    std::vector<uint8_t> ram;
};

GuestRun run_busy_frames(const fs::path& dir, const std::string& name, const std::string& options) {
    const fs::path base = dir / name;
    const std::string cmd = std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run --max-frames 200 --dump-regs --dump-ram " +
                            base.string() + ".ram --tty-out " + base.string() + ".txt " + options + " " +
                            (vexlan_test::guest_dir() / "busy_frames.exe").string() + " 2>" + base.string() + ".err";
    GuestRun r{vexlan_test::run_command(cmd), "", "", {}};
    auto text = [](const fs::path& path) {
        auto bytes = vexlan_test::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    };
    r.err = text(base.string() + ".err");
    if (r.result.status != 0) return r;
    r.tty = text(base.string() + ".txt");
    r.ram = vexlan_test::read_file(base.string() + ".ram");
    return r;
}

// A guest saved at frame 30 and loaded back at frame 45 runs frames 30 to 45 again and then ends exactly as an
// uninterrupted run: exit status, registers, cycle count, RAM and the TTY transcript, for both snapshot kinds. The
// guest prints its checksums with a root-counter reading, so any timing left unrestored shows in the transcript.
TEST(snapshot_roundtrip, guest_loaded_back_after_15_frames_ends_as_an_uninterrupted_run) {
    const fs::path dir = vexlan_test::temp_dir("snapshot_roundtrip");
    const GuestRun plain = run_busy_frames(dir, "plain", "");
    ASSERT_EQ(plain.result.status, 0) << plain.err;
    ASSERT_NE(plain.tty.find("round 00000047 sum"), std::string::npos) << plain.tty;
    ASSERT_NE(plain.result.output.find("cycles="), std::string::npos);
    const long lines = std::count(plain.tty.begin(), plain.tty.end(), '\n');

    for (const char* kind : {"compressed", "raw"}) {
        SCOPED_TRACE(kind);
        const std::string raw_flag = std::string(kind) == "raw" ? " --raw-snapshot" : "";
        const GuestRun trip = run_busy_frames(dir, kind, "--save-at 30 --load-at 45" + raw_flag);
        ASSERT_EQ(trip.result.status, 0) << trip.err;
        EXPECT_NE(trip.err.find(std::string("saved a ") + kind + " snapshot at frame 30"), std::string::npos) << trip.err;
        EXPECT_NE(trip.err.find("loaded the frame-30 snapshot at frame 45"), std::string::npos) << trip.err;
        EXPECT_EQ(trip.result.output, plain.result.output);
        EXPECT_TRUE(trip.ram == plain.ram);
        EXPECT_EQ(trip.tty, plain.tty);
        // The lines of frames 30 to 45 reached stderr twice: the load really went back in time.
        size_t echoed = 0;
        for (size_t at = trip.err.find("tty: "); at != std::string::npos; at = trip.err.find("tty: ", at + 1)) echoed++;
        EXPECT_GT(long(echoed), lines + 10);
    }
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- determinism

// A run with --state-digest: where the program's code started, the cycle the run ended at, and the digest (section
// number -> CRC-32) at each end it reached (two with --replay).
struct DigestRun {
    vexlan_test::CommandResult result;
    uint64_t start = 0, cycles = 0;
    std::vector<std::map<uint32_t, std::string>> states;
    std::vector<std::string> state_lines;
};

// The runner's leak check at exit is left to its own tests: here it would be most of the time of a short run. The
// runner is the headless interpreter unless a program's translated runner is given.
DigestRun run_digest(const std::string& options, const std::string& runner = "") {
    const std::string exe = runner.empty() ? std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run" : runner;
    DigestRun r{vexlan_test::run_command("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 " + exe + " --state-digest --dump-regs " +
                                         options + " 2>&1"),
                0, 0, {}, {}};
    std::istringstream lines(r.result.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long value = 0;
        if (std::sscanf(line.c_str(), "psx_run: the program's code first ran at cycle %llu", &value) == 1 && !r.start)
            r.start = value;
        const size_t cycles_at = line.find(" cycles=");
        if (cycles_at != std::string::npos) r.cycles = std::stoull(line.substr(cycles_at + 8));
        if (line.rfind("psx_run: state at cycle ", 0) != 0) continue;
        r.state_lines.push_back(line);
        std::map<uint32_t, std::string>& sections = r.states.emplace_back();
        std::istringstream items(line.substr(line.find(':', 24) + 1));
        for (std::string item; items >> item;) sections[uint32_t(std::stoul(item))] = item.substr(item.find('=') + 1);
    }
    return r;
}

// The snapshot sections by number, for the report of the ones that differ.
std::string section_name(uint32_t number) {
    static const char* const kNames[] = {
        "?",          "CPU",         "RAM",        "scratchpad",   "interrupts",  "timers",     "clock",     "GPU",
        "VRAM",       "SPU",         "sound RAM",  "CD-ROM",       "DMA",         "serial port", "dirty RAM", "MDEC",
        "I-cache",    "mod memory",  "game started", "cycle scale", "CPU timing",  "CD audio",   "mod runtime",
        "memory control", "translation passes", "second serial port"};
    return std::to_string(number) + " " + (number < std::size(kNames) ? kNames[number] : "?");
}

// The sections whose digests differ, or that only one side has.
std::string differing_sections(const std::map<uint32_t, std::string>& a, const std::map<uint32_t, std::string>& b) {
    std::string out;
    for (const auto& [number, crc] : a)
        if (!b.count(number) || b.at(number) != crc) out += (out.empty() ? "" : ", ") + section_name(number);
    for (const auto& [number, crc] : b)
        if (!a.count(number)) out += (out.empty() ? "" : ", ") + section_name(number);
    return out;
}

// What each guest program needs beside its EXE: the CD-ROM reader a disc, the serial-port reader a memory card and
// a pad.
std::string program_options(const std::string& name, const fs::path& dir) {
    std::string options;
    if (name == "cd_read") options += " --disc " + cdrom_test::DiscImage::data(30).write_raw(dir, "disc.bin");
    if (name == "sio_pad_card") {
        std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
        memcard_format(card.data());
        vexlan_test::write_file(dir / "card1.mcd", card);
        options += " --memcard-dir " + dir.string() + " --pad FFBE";
    }
    return options + " --max-frames 600 " + (vexlan_test::guest_dir() / (name + ".exe")).string();
}

// The programs that drive each device section; they must be among those checked.
TEST(snapshot_determinism, the_guest_programs_drive_every_device_section) {
    const std::vector<std::string> programs = vexlan_test::guest_programs();
    for (const char* device_program :
         {"timers", "vblank", "gpu_list", "gpu_clut_dma", "cd_read", "spu_voice", "sio_pad_card", "dma_otc", "mdec"})
        EXPECT_NE(std::find(programs.begin(), programs.end(), device_program), programs.end()) << device_program;
}

struct DeterminismCase {
    std::string program;
    bool translated;
};

void PrintTo(const DeterminismCase& c, std::ostream* os) {
    *os << c.program << (c.translated ? " translated" : " interpreted");
}

class rollback_snapshot_determinism_of : public ::testing::TestWithParam<DeterminismCase> {};

// The property, for every guest program saved a third and two thirds into its own code, interpreted and as its
// translated runner: the machine saved there and run on to the end (the guest's exit) reaches the same whole machine
// state, the CRC-32 of every snapshot section, as the run that never saved, as the save loaded back over the machine at
// the end (a replay in place, as a rollback does), and as the save loaded into a freshly booted machine. A field a
// section leaves out keeps the later value in the replay and the reset value in the fresh machine; either way it shows
// in the end state as soon as it changes what the program does. Most of these programs end within a frame or a few,
// too soon for the frame-by-frame self-check's window; this is the same question asked inside their run.
TEST_P(rollback_snapshot_determinism_of, a_loaded_save_runs_to_the_same_machine_state) {
    const std::string name = GetParam().program;
    const std::string runner =
        GetParam().translated ? std::string(VEXLAN_BINARY_DIR) + "/tests/guest/translated/translated_" + name : "";
    if (!runner.empty() && !fs::exists(runner)) GTEST_SKIP() << "no runner " << runner;
    const fs::path dir =
        vexlan_test::temp_dir("snapshot_determinism_" + name + (GetParam().translated ? "_translated" : ""));
    const std::string program = program_options(name, dir);
    const DigestRun plain = run_digest(program, runner);
    ASSERT_EQ(plain.result.status, 0) << plain.result.output;
    ASSERT_EQ(plain.states.size(), 1u) << plain.result.output;
    ASSERT_GT(plain.start, 0u) << plain.result.output;
    ASSERT_GT(plain.cycles, plain.start);
    const uint64_t span = plain.cycles - plain.start;
    for (const uint64_t save : {plain.start + span / 3, plain.start + span * 2 / 3}) {
        SCOPED_TRACE("save at cycle " + std::to_string(save));
        const std::string file = (dir / "save.bxsp").string();
        const DigestRun replay =
            run_digest("--save-at-cycle " + std::to_string(save) + " --save-file " + file + " --replay" + program, runner);
        ASSERT_EQ(replay.result.status, 0) << replay.result.output;
        ASSERT_EQ(replay.states.size(), 2u) << replay.result.output;
        EXPECT_EQ(replay.states[0], plain.states[0])
            << "saving changed the run: " << differing_sections(plain.states[0], replay.states[0]) << "\n"
            << plain.state_lines[0] << "\n" << replay.state_lines[0];
        EXPECT_EQ(replay.states[1], replay.states[0])
            << "replayed in place: " << differing_sections(replay.states[0], replay.states[1]) << "\n"
            << replay.state_lines[0] << "\n" << replay.state_lines[1];
        const DigestRun fresh = run_digest("--load-file " + file + program, runner);
        ASSERT_EQ(fresh.result.status, 0) << fresh.result.output;
        ASSERT_EQ(fresh.states.size(), 1u) << fresh.result.output;
        EXPECT_EQ(fresh.states[0], replay.states[0])
            << "loaded into a fresh machine: " << differing_sections(replay.states[0], fresh.states[0]) << "\n"
            << replay.state_lines[0] << "\n" << fresh.state_lines[0];
    }
    fs::remove_all(dir);
}

// Every program that runs on its own to an end: not those stopped at a frame limit (no end to compare, and spin loops
// with interrupts masked, so no point a snapshot could resume at), nor kernel_exec, kernel_cdrom and disc_file, which
// need their test discs in the drive. Each interpreted and translated.
std::vector<DeterminismCase> programs_that_end() {
    std::vector<std::string> names = vexlan_test::guest_programs();
    for (const char* name : {"kernel_exec", "kernel_cdrom", "disc_file"})
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return vexlan_test::guest_frame_limit(name) != 0; }),
                names.end());
    std::vector<DeterminismCase> out;
    for (const std::string& name : names)
        for (const bool translated : {false, true}) out.push_back({name, translated});
    return out;
}

// ---------------------------------------------------------------- saves below the top dispatcher

// A program's start-up code calls main out of interpreted code, so main and the loops it runs lie one or more
// dispatchers below the top. A save taken there resumes at the top level: loaded back over the machine at the end (a
// replay in place) and into a freshly booted machine, the run ends with the same TTY transcript, registers, cycle
// count, RAM and machine state as the run that never saved. Programs with interrupts (busy_frames reads a counter
// along its frames), with system calls (syscall), with neither (exec_programs computes), and a program started by
// the BIOS's Exec (kernel_exec's child, which returns through Exec to its parent).
struct NestedRun {
    DigestRun digest;
    std::string tty, regs;
    std::vector<uint8_t> ram;
    int save_depth = -1;
    unsigned save_site = 0;  // the interpreter's check-point code; 0 for translated code
    unsigned save_pc = 0;
};

NestedRun run_nested(const fs::path& dir, const std::string& tag, const std::string& options) {
    const fs::path base = dir / tag;
    NestedRun r;
    // Calls out of interpreted code nest dispatchers only when they go through the dispatcher.
    r.digest = run_digest("--dump-ram " + base.string() + ".ram --tty-out " + base.string() + ".txt " + options,
                          std::string("PSX_INTERP_NESTED_CALLS=1 ") + VEXLAN_BINARY_DIR + "/bios/psx_run");
    const auto tty = vexlan_test::read_file(base.string() + ".txt");
    r.tty.assign(tty.begin(), tty.end());
    r.ram = vexlan_test::read_file(base.string() + ".ram");
    std::istringstream lines(r.digest.result.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t depth_at = line.find(", dispatch depth "), pc_at = line.find(", pc=");
        if (line.rfind("psx_run: saved a ", 0) == 0 && depth_at != std::string::npos && pc_at != std::string::npos) {
            std::sscanf(line.c_str() + depth_at, ", dispatch depth %d, check point %u", &r.save_depth, &r.save_site);
            std::sscanf(line.c_str() + pc_at, ", pc=%x", &r.save_pc);
        }
        // The register dump: the line with the cycle count and the four lines of general registers.
        if (line.rfind("pc=", 0) == 0 || (line.size() > 4 && line[0] == 'r' && line[3] == '=')) r.regs += line + "\n";
    }
    return r;
}

TEST(savestate_nested, a_save_below_the_top_dispatcher_resumes_to_the_same_end) {
    // kernel_exec's child runs under the BIOS's Exec, itself called out of kernel_exec's interpreted main: three
    // dispatchers deep. Its short run starts right after the parent's Load has read it from the disc; the save cycle
    // lies in it (the test checks that the save landed in the child's text at 0x80100000).
    const struct {
        const char* name;
        int status;
        uint64_t save_cycle;  // 0: halfway through the program's own run
    } cases[] = {{"busy_frames", 0, 0}, {"syscall", 0, 0}, {"exec_programs", 0, 0}, {"kernel_exec", 7, 41109000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = vexlan_test::temp_dir(std::string("snapshot_nested_") + c.name);
        std::string program = program_options(c.name, dir);
        if (std::string(c.name) == "kernel_exec")
            program = " --disc " +
                      vexlan_test::write_boot_disc(dir, "exec",
                                                   {{"CHILD.EXE", vexlan_test::read_file(vexlan_test::guest_dir() /
                                                                                         "kernel_exec" /
                                                                                         "kernel_exec_child.exe")}}) +
                      program;
        const NestedRun plain = run_nested(dir, "plain", program);
        ASSERT_EQ(plain.digest.result.status, c.status) << plain.digest.result.output;
        ASSERT_EQ(plain.digest.states.size(), 1u);
        ASSERT_GT(plain.digest.cycles, plain.digest.start);
        ASSERT_NE(plain.regs.find("cycles="), std::string::npos) << plain.digest.result.output;
        const uint64_t save =
            c.save_cycle ? c.save_cycle : plain.digest.start + (plain.digest.cycles - plain.digest.start) / 2;
        const std::string file = (dir / "save.bxsp").string();
        const NestedRun replay =
            run_nested(dir, "replay", "--save-at-cycle " + std::to_string(save) + " --save-file " + file + " --replay" +
                                          program);
        ASSERT_EQ(replay.digest.result.status, c.status) << replay.digest.result.output;
        ASSERT_EQ(replay.digest.states.size(), 2u) << replay.digest.result.output;
        // The save was taken at an interpreter check point below the top dispatcher.
        EXPECT_GE(replay.save_depth, 2) << replay.digest.result.output;
        EXPECT_NE(replay.save_site, 0u) << replay.digest.result.output;
        if (c.save_cycle) { EXPECT_EQ(replay.save_pc & 0xFFFFF000u, 0x80100000u) << replay.digest.result.output; }
        EXPECT_EQ(replay.digest.states[0], plain.digest.states[0])
            << "saving changed the run: " << differing_sections(plain.digest.states[0], replay.digest.states[0]);
        EXPECT_EQ(replay.digest.states[1], replay.digest.states[0])
            << "replayed in place: " << differing_sections(replay.digest.states[0], replay.digest.states[1]);
        EXPECT_EQ(replay.regs, plain.regs);
        EXPECT_EQ(replay.tty, plain.tty);
        EXPECT_TRUE(replay.ram == plain.ram);

        const NestedRun fresh = run_nested(dir, "fresh", "--load-file " + file + program);
        ASSERT_EQ(fresh.digest.result.status, c.status) << fresh.digest.result.output;
        ASSERT_EQ(fresh.digest.states.size(), 1u) << fresh.digest.result.output;
        EXPECT_EQ(fresh.digest.states[0], plain.digest.states[0])
            << "loaded into a fresh machine: " << differing_sections(plain.digest.states[0], fresh.digest.states[0]);
        EXPECT_EQ(fresh.regs, plain.regs);
        EXPECT_TRUE(fresh.ram == plain.ram);
        // The fresh machine's transcript starts at the save: it is the tail of the uninterrupted one.
        ASSERT_LE(fresh.tty.size(), plain.tty.size());
        EXPECT_EQ(plain.tty.substr(plain.tty.size() - fresh.tty.size()), fresh.tty);
        fs::remove_all(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(guest, rollback_snapshot_determinism_of, ::testing::ValuesIn(programs_that_end()),
                         [](const ::testing::TestParamInfo<DeterminismCase>& info) {
                             return info.param.program + (info.param.translated ? "_translated" : "_interpreted");
                         });

}  // namespace

namespace {

// Every output the runner writes names its file and the reason when it cannot be written, and the run fails.
TEST(psx_run_outputs, a_file_that_cannot_be_written_is_named_with_its_reason) {
    const fs::path dir = vexlan_test::temp_dir("psx_run_outputs");
    const std::string missing = (dir / "no_such_folder" / "out").string();
    const struct {
        const char* option;
        const char* message;
    } cases[] = {
        {"--dump-ram", ": cannot write the RAM dump: temporary write failed"},
        {"--tty-out", ": cannot write the TTY transcript: temporary write failed"},
        {"--save-at 2 --save-file", ": cannot write the snapshot: temporary write failed"},
    };
    for (const auto& c : cases) {
        const auto r = vexlan_test::run_command(std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run --max-frames 4 " +
                                                c.option + " " + missing + " " +
                                                (vexlan_test::guest_dir() / "busy_frames.exe").string() + " 2>&1");
        EXPECT_EQ(r.status, 2) << c.option << "\n" << r.output;
        EXPECT_NE(r.output.find("psx_run: " + missing + c.message), std::string::npos) << c.option << "\n" << r.output;
    }
}

}  // namespace

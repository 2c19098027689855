// The built-in BIOS boots a disc with no program side-loaded: its kernel reads the ISO9660 file system through the
// CD-ROM registers, starts the program SYSTEM.CNF names (or PSX.EXE) with the stack and control-block counts asked
// for, and stops at its idle with one console line when the disc holds nothing it can start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cd_boot_disc.h"
#include "psx_run_driver.h"

namespace {

using vexlan_test::guest_program;
using vexlan_test::IsoFile;
using vexlan_test::text_file;

const std::string kBooting = "BIOS: booting from the CD-ROM\n";

struct BootCase {
    const char* name;
    std::vector<IsoFile> files;
    bool raw;
    std::string tty;  // the whole console output
};

// What the program boot_info prints: the page of its stack and the kernel's thread and event block counts.
TEST(cd_boot, starts_the_program_the_disc_names) {
    const auto dir = vexlan_test::temp_dir("cd_boot");
    const BootCase cases[] = {
        {"system_cnf",
         {{"SYSTEM.CNF", text_file("BOOT = cdrom:\\BOOT_INF.EXE;1\r\nTCB = 8\r\nEVENT = 20\r\nSTACK = 801F0000\r\n")},
          {"BOOT_INF.EXE", guest_program("boot_info.exe")}},
         false,
         kBooting + "BIOS: BOOT = cdrom:\\BOOT_INF.EXE;1\nboot_info stack page 801ef tcb 8 evcb 32\n"},
        // No SYSTEM.CNF: PSX.EXE with the default stack and blocks.
        {"psx_exe",
         {{"README.TXT", text_file("not a program\n")}, {"PSX.EXE", guest_program("boot_info.exe")}},
         false,
         kBooting + "BIOS: BOOT = cdrom:\\PSX.EXE;1\nboot_info stack page 801ff tcb 4 evcb 16\n"},
        // A raw image; a path into a directory in lower case with an argument after it; LF line ends; more thread
        // blocks than the kernel has are cut to its room.
        {"subdirectory",
         {{"SYSTEM.CNF", text_file("boot=cdrom:bin\\boot_inf.exe;1 -arg\ntcb = 40\n")},
          {"BIN/BOOT_INF.EXE", guest_program("boot_info.exe")}},
         true,
         kBooting + "BIOS: BOOT = cdrom:bin\\boot_inf.exe;1\n"
                    "BIOS: EVENT = 0, TCB = 40: the kernel has room for 40 events and 10 threads (hexadecimal)\n"
                    "boot_info stack page 801ff tcb 16 evcb 16\n"},
    };
    for (const BootCase& c : cases) {
        const std::string disc = vexlan_test::write_boot_disc(dir, c.name, c.files, c.raw);
        const auto run = vexlan_test::run_psx_run("--stats --max-frames 300 --disc " + disc);
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
        EXPECT_EQ(vexlan_test::tty_text(run.output), c.tty) << c.name;
        // The boot runs as the code translated from the BIOS image; interpreting the kernel instead changes nothing.
        EXPECT_NE(run.output.find(" image_misses=0 unknown_dispatches=0 "), std::string::npos) << c.name << run.output;
        const auto interpreted = vexlan_test::run_psx_run("--max-frames 300 --disc " + disc, "PSX_KERNEL_BLESS=0");
        EXPECT_EQ(interpreted.status, 0) << c.name << "\n" << interpreted.output;
        EXPECT_EQ(vexlan_test::tty_text(interpreted.output), c.tty) << c.name;
    }
    std::filesystem::remove_all(dir);
}

// The boot from the disc follows the shell, so skipping the shell's intro does not skip it.
TEST(cd_boot, the_boot_shell_skip_still_boots_the_disc) {
    const auto dir = vexlan_test::temp_dir("cd_boot_skip");
    const std::string disc =
        vexlan_test::write_boot_disc(dir, "skip", {{"PSX.EXE", guest_program("boot_info.exe")}});
    const auto run =
        vexlan_test::run_psx_run("--max-frames 300 --disc " + disc, "PSX_BIOS_HLE=1 PSX_BIOS_HLE_KEEP_INTRO=0");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("bios_boot=HLE (shell skipped)"), std::string::npos) << run.output;
    EXPECT_EQ(vexlan_test::tty_text(run.output),
              kBooting + "BIOS: BOOT = cdrom:\\PSX.EXE;1\nboot_info stack page 801ff tcb 4 evcb 16\n");
    std::filesystem::remove_all(dir);
}

// A machine snapshot taken while the kernel reads the disc, loaded back frames later, finishes the same boot: the
// drive's read stream and the kernel's place in it travel in the snapshot.
TEST(cd_boot, a_snapshot_taken_during_the_boot_loads_back_and_the_boot_completes) {
    const auto dir = vexlan_test::temp_dir("cd_boot_snapshot");
    const std::string disc =
        vexlan_test::write_boot_disc(dir, "snap", {{"PSX.EXE", guest_program("boot_info.exe")}});
    const std::string tty = (dir / "tty.txt").string();
    const auto run =
        vexlan_test::run_psx_run("--max-frames 300 --save-at 5 --load-at 7 --tty-out " + tty + " --disc " + disc);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("loaded the frame-5 snapshot at frame 7"), std::string::npos) << run.output;
    const auto written = vexlan_test::read_file(tty);
    EXPECT_EQ(std::string(written.begin(), written.end()),
              kBooting + "BIOS: BOOT = cdrom:\\PSX.EXE;1\nboot_info stack page 801ff tcb 4 evcb 16\n");
    std::filesystem::remove_all(dir);
}

// A disc the BIOS cannot start from leaves it at its idle after one line saying why; the runner's frame limit ends
// the run. The limit leaves room for the drive's start-up, a second before the boot's first line.
TEST(cd_boot, a_disc_without_a_program_ends_at_the_idle_with_a_message) {
    const auto dir = vexlan_test::temp_dir("cd_boot_refused");
    std::vector<uint8_t> header_only(2048, 0), truncated = guest_program("boot_info.exe");
    std::memcpy(header_only.data(), "PS-X EXE", 8);
    truncated.resize(truncated.size() - 2048);
    const struct {
        const char* name;
        std::vector<IsoFile> files;
        std::string message;  // empty: checked below
        bool damage_root_size = false;
    } cases[] = {
        {"no_program", {{"README.TXT", text_file("nothing to boot\n")}},
         "BIOS: BOOT = cdrom:\\PSX.EXE;1\nBIOS: cdrom:\\PSX.EXE;1 is not on the disc\n"},
        {"missing_boot_file", {{"SYSTEM.CNF", text_file("BOOT = cdrom:\\GAME.EXE;1\r\n")}},
         "BIOS: BOOT = cdrom:\\GAME.EXE;1\nBIOS: cdrom:\\GAME.EXE;1 is not on the disc\n"},
        {"no_boot_line", {{"SYSTEM.CNF", text_file("TCB = 4\r\n")}}, "BIOS: SYSTEM.CNF names no BOOT file\n"},
        {"boot_file_is_a_directory",
         {{"SYSTEM.CNF", text_file("BOOT = cdrom:\\BIN;1\r\n")}, {"BIN/X.TXT", text_file("x")}},
         "BIOS: BOOT = cdrom:\\BIN;1\nBIOS: cdrom:\\BIN;1 is not on the disc\n"},
        {"not_an_exe", {{"PSX.EXE", std::vector<uint8_t>(4096, 0x41)}},
         "BIOS: BOOT = cdrom:\\PSX.EXE;1\nBIOS: cdrom:\\PSX.EXE;1: offset 0x00: not a PS-X EXE\n"},
        {"short_header", {{"PSX.EXE", text_file("PS-X EXE")}},
         "BIOS: BOOT = cdrom:\\PSX.EXE;1\nBIOS: cdrom:\\PSX.EXE;1: shorter than a PS-X EXE header\n"},
        {"truncated_text", {{"PSX.EXE", truncated}}, ""},
        {"damaged_root_size", {{"README.TXT", text_file("x")}},
         "BIOS: BOOT = cdrom:\\PSX.EXE;1\nBIOS: cdrom:\\PSX.EXE;1 is not on the disc\n", true},
    };
    for (const auto& c : cases) {
        const std::string disc = vexlan_test::write_boot_disc(dir, c.name, c.files);
        if (c.damage_root_size) {  // the root directory's recorded size, both byte orders: nearly 4 GiB
            auto image = vexlan_test::read_file(disc);
            for (int i = 0; i < 8; i++) image[16 * 2048 + 156 + 10 + i] = 0xFF;
            vexlan_test::write_file(disc, image);
        }
        const auto run = vexlan_test::run_psx_run("--max-frames 120 --disc " + disc);
        EXPECT_EQ(run.status, 124) << c.name << "\n" << run.output;
        const std::string tty = vexlan_test::tty_text(run.output);
        if (c.message.empty()) {
            EXPECT_NE(tty.find(": offset 0x1C: text of "), std::string::npos) << c.name << "\n" << tty;
            EXPECT_EQ(tty.find("boot_info"), std::string::npos) << c.name << "\n" << tty;
        } else {
            EXPECT_EQ(tty, kBooting + c.message) << c.name;
        }
    }

    // A music CD has no file system to read.
    const auto audio = vexlan_test::run_psx_run("--max-frames 120 --disc " + vexlan_test::write_audio_disc(dir));
    EXPECT_EQ(audio.status, 124) << audio.output;
    EXPECT_EQ(vexlan_test::tty_text(audio.output),
              kBooting + "BIOS: not a PlayStation data disc (no ISO9660 volume descriptor at sector 16)\n");
    EXPECT_NE(audio.output.find("psx_run: stopped after 120 frames"), std::string::npos) << audio.output;
    std::filesystem::remove_all(dir);
}

}  // namespace

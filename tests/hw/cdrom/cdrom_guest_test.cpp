// The guest program cd_read waits for the drive's start-up, then reads two sectors through the CD-ROM registers under
// the headless runner, one from the data FIFO byte by byte and one by DMA; what it prints is checked against the disc
// image built here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cdrom_test_disc.h"
#include "tests/bios/psx_run_driver.h"

namespace {

using namespace cdrom_test;

std::string sector_line(int lba) {
    uint32_t sum = 0;
    for (int i = 0; i < 2048; i++) sum = sum * 31 + user_byte(lba, i);
    char text[64];
    std::snprintf(text, sizeof text, "%02x %02x sum %08x", user_byte(lba, 0), user_byte(lba, 2047), sum);
    return text;
}

// cd_read under the headless runner with the image in the drive.
vexlan_test::CommandResult run_cd_read(const std::string& image, const std::string& env = "") {
    return vexlan_test::run_psx_run("--max-frames 300 --disc " + image + " " + vexlan_test::guest_exe("cd_read.exe"),
                                    env);
}

TEST(cdrom_guest, reads_sectors_through_the_registers_and_dma) {
    const auto dir = vexlan_test::temp_dir("cdrom_guest");
    const std::string image = DiscImage::data(30).write_raw(dir, "disc.bin");
    const auto run = run_cd_read(image);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(vexlan_test::tty_text(run.output),
              "getstat int3 10\n"
              "spun up int3 02\n"
              "setmode int3 02\n"
              "setloc int3 02\n"
              "readn int3 22\n"
              "pause int3 02\n"
              "paused int2 02\n"
              "sector 16 int1 fifo 2048 bytes " + sector_line(16) + "\n"
              "sector 17 int1 stat 22 dma " + sector_line(17) + "\n"
              "getlocl int3 00 02 17 02 00 00 08 00\n"
              "timeouts 0\n");

    // The netplay bisect switch logs each read-stream start.
    const auto logged = run_cd_read(image, "PSX_RB_CD_BISECT=1");
    ASSERT_EQ(logged.status, 0) << logged.output;
    EXPECT_NE(logged.output.find("vexlan: rb cd-bisect ReadN-arm cyc="), std::string::npos) << logged.output;
    EXPECT_NE(logged.output.find(" rd0=471584 mode=80 div=1 cmd=06 lba=16 seek=00:02:16 irq_f=00 present_d=0\n"),
              std::string::npos)
        << logged.output;

    const auto missing = vexlan_test::run_psx_run("--disc " + (dir / "none.bin").string() + " " +
                                                  vexlan_test::guest_exe("cd_read.exe"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("none.bin: the disc image cannot be opened"), std::string::npos) << missing.output;
    std::filesystem::remove_all(dir);
}

// A game reading a Mode 1 disc stored raw gets the sectors' user data, as from the same disc cooked (the drive
// test compares the cooked ISO and CHD byte for byte); one run, the sector sums say the rest.
TEST(sector_mode_guest, a_guest_reads_a_mode1_bin_through_the_drive_as_its_user_data) {
    const auto dir = vexlan_test::temp_dir("sector_mode_guest");
    const auto run = run_cd_read(DiscImage::mode1(30).write_raw(dir, "mode1.bin"));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string tty = vexlan_test::tty_text(run.output);
    EXPECT_NE(tty.find("sector 16 int1 fifo 2048 bytes " + sector_line(16) + "\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("sector 17 int1 stat 22 dma " + sector_line(17) + "\n"), std::string::npos) << tty;
    std::filesystem::remove_all(dir);
}

}  // namespace

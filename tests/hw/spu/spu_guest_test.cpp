// The guest program spu_voice uploads a sample through the transfer port and by DMA, plays it on a voice until the
// sound RAM interrupt on its last block, and releases it; its lines and the sound RAM image are checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "hw/spu/spu.h"
#include "tests/bios/psx_run_driver.h"
#include "test_support.h"

namespace {

TEST(spu_guest, uploads_a_sample_and_plays_it_to_the_interrupt) {
    const auto dir = vexlan_test::temp_dir("spu_guest");
    const auto dump = dir / "sound_ram.bin";
    const auto run = vexlan_test::run_psx_run("--max-frames 300 --dump-spu-ram " + dump.string() + " " +
                                              vexlan_test::guest_exe("spu_voice.exe"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(vexlan_test::tty_text(run.output),
              "readback ok\n"
              "irq seen stat 40 endx 1\n"
              "level 7fff repeat 200\n"
              "acknowledged stat 0\n"
              "released yes\n");

    // The same three blocks the guest builds, at both upload addresses.
    std::vector<uint8_t> sample(48);
    for (int b = 0; b < 3; b++) {
        sample[16 * b] = uint8_t(0x10 * b + 4);
        sample[16 * b + 1] = b == 0 ? 0x04 : b == 2 ? 0x03 : 0x00;
        for (int i = 2; i < 16; i++) sample[16 * b + i] = uint8_t(0x13 * i + b);
    }
    const auto ram = vexlan_test::read_file(dump);
    ASSERT_EQ(ram.size(), SPU_RAM_BYTES);
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), ram.begin() + 0x1000));
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), ram.begin() + 0x2000));
    std::filesystem::remove_all(dir);
}

}  // namespace

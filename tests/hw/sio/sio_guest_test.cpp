// The guest program sio_pad_card reads the pad and a card sector through the serial-port registers under the
// headless runner, then writes the next sector; what it prints and what lands in the card file are checked here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hw/sio/memcard.h"
#include "tests/bios/psx_run_driver.h"
#include "test_support.h"

namespace {

// Run with byte pacing, and with the synchronous controller mode, in which pad bytes are answered at once.
class sio_guest : public ::testing::TestWithParam<const char*> {};

TEST_P(sio_guest, reads_the_pad_and_a_card_sector_and_writes_the_next) {
    const auto dir = vexlan_test::temp_dir(std::string("sio_guest") + (*GetParam() ? "_sync" : ""));
    std::vector<uint8_t> image(MEMCARD_IMAGE_BYTES);
    memcard_format(image.data());
    for (int i = 0; i < 128; ++i) image[0x10 * 128 + i] = uint8_t(i * 3 + 0x11);
    vexlan_test::write_file(dir / "card1.mcd", image);

    const auto run = vexlan_test::run_psx_run("--max-frames 300 --memcard-dir " + dir.string() + " --pad FFBE " +
                                              vexlan_test::guest_exe("sio_pad_card.exe"),
                                              GetParam());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(vexlan_test::tty_text(run.output),
              "pad 41 5a buttons ffbe\n"
              "read 08 5a 5d 5d sector 0010 end 47 checksum ok\n"
              "data 11 14 17 1a .. 8e\n"
              "write flag 08 end 47\n"
              "timeouts 0\n");

    const auto file = vexlan_test::read_file(dir / "card1.mcd");
    ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(file[0x11 * 128 + i], uint8_t(~image[0x10 * 128 + i])) << i;
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 0x11 * 128, image.begin()));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(pacing, sio_guest, ::testing::Values("", "PSX_SIO_PAD_SYNC_RX=1"));

}  // namespace

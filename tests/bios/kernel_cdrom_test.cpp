// The BIOS's "cdrom:" file device, checked by the guest program kernel_cdrom run interpreted and as its translated
// executable: on a test disc it opens files by path, reads them whole and a sector at a time after lseek (the file's
// short last sector moves only the file's bytes), lists directories with firstfile/nextfile and answers the calls it
// refuses with the standard error numbers; sectors the drive cannot read, and no readable data disc at all, end in
// the general error instead of a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cd_boot_disc.h"
#include "psx_run_driver.h"

namespace {

// What kernel_cdrom compares the files' bytes with.
std::vector<uint8_t> file_bytes(uint32_t file, size_t size) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; i++) data[i] = uint8_t(i * 13 + file * 7 + (i >> 8));
    return data;
}

// Points the root directory's record of `id` at a sector past the end of the disc, as on a damaged disc.
void lose_extent(std::vector<uint8_t>& image, const std::string& id) {
    const size_t root = 18 * 2048;  // where the image writer puts the root directory
    for (size_t at = root; at < root + 2048 && image[at] >= 34; at += image[at]) {
        if (image[at + 32] != id.size() || std::memcmp(&image[at + 33], id.data(), id.size()) != 0) continue;
        const uint32_t lba = 500000;  // past 99 minutes: no sector address the drive can seek to
        for (int i = 0; i < 4; i++) image[at + 2 + i] = image[at + 9 - i] = uint8_t(lba >> (8 * i));  // both ends
        return;
    }
    ADD_FAILURE() << id << " is not in the root directory";
}

const char* const kDataDiscRun =
    "README.TXT on fd 2\n"
    "  at 0 read 4096: 3000, wrong 0, past it 0, now at 3000\n"
    "DATA\\BIG.BIN on fd 2\n"
    "  at 0 read 8192: 6644, wrong 0, past it 0, now at 6644\n"
    "  at 6644 read 2048: -1 error 16\n"
    "  at 2048 read 2048: 2048, wrong 0, past it 0, now at 4096\n"
    "  at 0 read 4096: 4096, wrong 0, past it 0, now at 4096\n"
    "  at 6144 read 2048: 500, wrong 0, past it 0, now at 6644\n"
    "  at 100 read 2048: -1 error 16\n"
    "  at 0 read 100: -1 error 16\n"
    "  at 0 read 0: -1 error 16\n"
    "  at 8192 read 2048: -1 error 16\n"
    "  lseek whence 3: -1 error 16\n"
    "  write: -1 error 16\n"
    "  ioctl: -1 error 16, isatty 0, close 2\n"
    "data\\small.dat on fd 2\n"
    "  at 0 read 2048: 100, wrong 0, past it 0, now at 100\n"
    "cd DATA: 1\n"
    "One.Dat on fd 2\n"
    "  at 0 read 4096: 2048, wrong 0, past it 0, now at 2048\n"
    "list cdrom:*: BIG.BIN;1 6644 ONE.DAT;1 2048 SMALL.DAT;1 100\n"
    "list cdrom:\\*: DATA 2048 GONE 2048 README.TXT;1 3000 LOST.BIN;1 2048\n"
    "list cdrom:\\DATA\\S*: SMALL.DAT;1 100\n"
    "list cdrom:\\data\\?NE.DAT;1: ONE.DAT;1 2048\n"
    "list cdrom:\\DATA\\X*:\n"
    "list cdrom:\\NODIR\\*:\n"
    "cd NODIR: 0 errno 2\n"
    "cd root: 1\n"
    "open cdrom:\\NOPE.BIN;1 mode 1: -1 errno 2\n"
    "open cdrom:ONE.DAT mode 1: -1 errno 2\n"
    "open cdrom:\\DATA mode 1: -1 errno 2\n"
    "open cdrom:\\DATA\\ONE.DAT;1 mode 2: open, write -1 error 16\n"
    "open cdrom:\\DATA\\ONE.DAT;1 mode 3: open, write -1 error 16\n"
    "open cdrom:\\NEW.DAT;1 mode 201: -1 errno 2\n"
    "LOST.BIN on fd 2\n"
    "BIOS: CD-ROM read error at sector 500000\n"
    "  at 0 read 2048: -1 error 10\n"
    "BIOS: CD-ROM read error at sector 500000\n"
    "open cdrom:\\GONE\\ANY.BIN;1 mode 1: -1 errno 10\n";

class bios_kernel_cdrom : public ::testing::TestWithParam<size_t> {
protected:
    std::string runner() const { return vexlan_test::guest_runners("kernel_cdrom")[GetParam()]; }
    vexlan_test::CommandResult run(const std::string& disc_option) const {
        return vexlan_test::run_command(runner() + " --stats --max-frames 1200 " + disc_option + " " +
                                        vexlan_test::guest_exe("kernel_cdrom.exe") + " 2>&1");
    }
};

TEST_P(bios_kernel_cdrom, reads_lists_and_refuses_files_on_a_data_disc) {
    const auto dir = vexlan_test::temp_dir("bios_kernel_cdrom_data" + std::to_string(GetParam()));
    std::vector<uint8_t> image = vexlan_test::build_iso({{"README.TXT", file_bytes(1, 3000)},
                                                         {"DATA/BIG.BIN", file_bytes(2, 6644)},
                                                         {"DATA/ONE.DAT", file_bytes(3, 2048)},
                                                         {"DATA/SMALL.DAT", file_bytes(4, 100)},
                                                         {"LOST.BIN", file_bytes(5, 2048)},
                                                         {"GONE/ANY.BIN", file_bytes(6, 2048)}},
                                                        "FILES");
    lose_extent(image, "LOST.BIN;1");
    lose_extent(image, "GONE");
    vexlan_test::write_file(dir / "files.iso", image);
    const auto result = run("--disc " + (dir / "files.iso").string());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(vexlan_test::tty_text(result.output), kDataDiscRun);
    // The kernel's side runs as the code translated from the BIOS image, the new driver included.
    EXPECT_NE(result.output.find(" image_misses=0 unknown_dispatches=0 "), std::string::npos) << result.output;
    std::filesystem::remove_all(dir);
}

TEST_P(bios_kernel_cdrom, without_a_data_disc_the_first_open_fails_with_the_general_error) {
    const auto dir = vexlan_test::temp_dir("bios_kernel_cdrom_none" + std::to_string(GetParam()));
    const struct {
        std::string option, expected;
    } cases[] = {
        {"", "BIOS: no disc in the CD-ROM drive\nno data disc: open -1 errno 10\n"},
        {"--disc " + vexlan_test::write_audio_disc(dir),
         "BIOS: not a PlayStation data disc (no ISO9660 volume descriptor at sector 16)\n"
         "no data disc: open -1 errno 10\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.option);
        EXPECT_EQ(result.status, 1) << c.option << "\n" << result.output;
        EXPECT_EQ(vexlan_test::tty_text(result.output), c.expected) << c.option;
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(runners, bios_kernel_cdrom, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(info.param == 0 ? "interpreted" : "translated");
                         });

}  // namespace

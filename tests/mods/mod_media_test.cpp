// Donor media from disc images built in the test: a raw Mode 2 image loads whole sectors (and as 2048-byte user
// data), a cooked image cannot stand in for raw sectors, digests and sizes are checked, and files are read from the
// Mode 2 view.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "mods/mod_media.h"
#include "mods/mod_packages_internal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using VexlanV4::load_mod_media;

TEST(donor_media, disc_images_load_as_user_data_or_whole_mode2_sectors) {
    const fs::path dir = vexlan_test::temp_dir("donor_media");
    const std::vector<uint8_t> text(3000, 't');
    std::vector<uint8_t> cooked = vexlan_test::build_iso({{"DIR/TEXT.BIN", text}}, "DONOR", 24);
    std::memcpy(&cooked[16 * 2048 + 128], "\x00\x08\x08\x00", 4);  // logical block size, both byte orders
    const std::vector<uint8_t> raw = vexlan_test::cooked_to_raw(cooked);
    vexlan_test::write_file(dir / "donor.bin", raw);
    vexlan_test::write_file(dir / "donor.iso", cooked);
    const uint64_t sectors = raw.size() / 2352;
    std::vector<uint8_t> stored;
    for (uint64_t s = 0; s < sectors; s++) stored.insert(stored.end(), raw.begin() + s * 2352 + 16, raw.begin() + (s + 1) * 2352);
    const std::string stored_sha = VexlanV4::modpkg::sha256_hex(stored.data(), stored.size());
    const std::string cooked_sha = VexlanV4::modpkg::sha256_hex(cooked.data(), cooked.size());

    struct Case {
        const char* file;
        const char* format;
        uint64_t size;
        std::string sha, error;
    } cases[] = {
        {"donor.bin", "psx-mode2", stored.size(), stored_sha, ""},
        {"donor.bin", "psx-disc", cooked.size(), cooked_sha, ""},
        {"donor.iso", "psx-disc", cooked.size(), cooked_sha, ""},
        {"donor.iso", "psx-mode2", stored.size(), stored_sha,
         "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
        {"donor.bin", "psx-mode2", stored.size() - 2336, stored_sha, "Mode-2 donor data-track size does not match"},
        {"donor.bin", "psx-disc", cooked.size(), std::string(64, '0'), "donor SHA-256 does not match"},
        {"donor.bin", "psx-disc", cooked.size(), "A" + cooked_sha.substr(1), "invalid donor size or SHA-256"},
        {"donor.bin", "gba-rom", 10, cooked_sha, "unsupported donor media format"},
    };
    for (const Case& c : cases) {
        std::shared_ptr<const std::vector<uint8_t>> out;
        std::string error;
        EXPECT_EQ(load_mod_media(dir / c.file, c.format, c.size, c.sha, out, &error), c.error.empty()) << c.file << c.format;
        EXPECT_EQ(error, c.error) << c.file << " " << c.format;
        EXPECT_EQ(out != nullptr, c.error.empty());
    }

    std::shared_ptr<const std::vector<uint8_t>> media;
    ASSERT_TRUE(load_mod_media(dir / "donor.bin", "psx-mode2", stored.size(), stored_sha, media, nullptr));
    VexlanV4::ModMode2Disc view{media->data(), media->size()};
    std::vector<uint8_t> read;
    ASSERT_TRUE(view.read("dir\\text.bin", read));
    EXPECT_EQ(read, text);
    uint32_t lba = 0, size = 0;
    EXPECT_FALSE(view.find("DIR/../DIR/TEXT.BIN", lba, size));
    EXPECT_FALSE(view.find("DIR", lba, size));
    EXPECT_FALSE(view.find("TEXT.BIN/X", lba, size));
    fs::remove_all(dir);
}

}  // namespace

// Donor media from disc images built in the test: a raw Mode 2 image loads whole sectors (and as 2048-byte user
// data), a cooked image cannot stand in for raw sectors, digests and sizes are checked, and files are read from the
// Mode 2 view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disc_fixture.h"
#include "mods/mod_media.h"
#include "mods/mod_packages_internal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using VexlanV4::load_mod_media;

// One load: the file in `dir` as `format`, declared `size` and `sha`; `error` empty when it must load.
struct LoadCase {
    const char* file;
    const char* format;
    uint64_t size;
    std::string sha, error;
};
std::shared_ptr<const std::vector<uint8_t>> expect_load(const fs::path& dir, const LoadCase& c) {
    std::shared_ptr<const std::vector<uint8_t>> out;
    std::string error;
    EXPECT_EQ(load_mod_media(dir / c.file, c.format, c.size, c.sha, out, &error), c.error.empty()) << c.file;
    EXPECT_EQ(error, c.error) << c.file << " " << c.format;
    EXPECT_EQ(out != nullptr, c.error.empty()) << c.file << " " << c.format;
    return out;
}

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

    const LoadCase cases[] = {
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
    for (const LoadCase& c : cases) expect_load(dir, c);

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

    // A directory record whose size would run the file past the end of the view (or whose two byte orders
    // disagree) is no file.
    const auto name = std::search(stored.begin(), stored.end(), "TEXT.BIN;1", "TEXT.BIN;1" + 10);
    ASSERT_NE(name, stored.end());
    uint8_t* record = stored.data() + (name - stored.begin()) - 33;
    const uint32_t lengths[] = {0xFFFFFF00u, uint32_t(stored.size())};
    for (uint32_t length : lengths) {
        for (int i = 0; i < 4; i++) record[10 + i] = record[17 - i] = uint8_t(length >> (8 * i));
        const VexlanV4::ModMode2Disc crafted{stored.data(), stored.size()};
        EXPECT_FALSE(crafted.find("DIR/TEXT.BIN", lba, size)) << length;
        EXPECT_EQ(size, 0u);
    }
    for (int i = 0; i < 4; i++) record[10 + i] = record[17 - i] = uint8_t(3000 >> (8 * i));
    EXPECT_TRUE((VexlanV4::ModMode2Disc{stored.data(), stored.size()}.find("DIR/TEXT.BIN", lba, size)));
    record[14] ^= 1;
    EXPECT_FALSE((VexlanV4::ModMode2Disc{stored.data(), stored.size()}.find("DIR/TEXT.BIN", lba, size)));
    fs::remove_all(dir);
}

// Cartridge ROMs load in big-endian order whichever of the three orders the file has; plain files load as they are.
TEST(donor_media, cartridge_roms_in_every_byte_order_and_plain_files) {
    const fs::path dir = vexlan_test::temp_dir("donor_rom");
    std::vector<uint8_t> rom(64);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 13 + 1);
    std::memcpy(rom.data(), "\x80\x37\x12\x40", 4);
    std::vector<uint8_t> swapped = rom, reversed = rom;
    for (size_t i = 0; i < rom.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    for (size_t i = 0; i < rom.size(); i += 4) std::reverse(reversed.begin() + i, reversed.begin() + i + 4);
    std::vector<uint8_t> foreign = rom;
    foreign[0] = 0x12;
    const std::string sha = VexlanV4::modpkg::sha256_hex(rom.data(), rom.size());
    vexlan_test::write_file(dir / "z64", rom);
    vexlan_test::write_file(dir / "v64", swapped);
    vexlan_test::write_file(dir / "n64", reversed);
    vexlan_test::write_file(dir / "foreign", foreign);
    vexlan_test::write_file(dir / "short", std::vector<uint8_t>(rom.begin(), rom.begin() + 60));
    const std::string swapped_sha = VexlanV4::modpkg::sha256_hex(swapped.data(), swapped.size());
    const LoadCase cases[] = {
        {"z64", "n64-rom", 64, sha, ""},
        {"v64", "n64-rom", 64, sha, ""},
        {"n64", "n64-rom", 64, sha, ""},
        {"v64", "file", 64, swapped_sha, ""},
        {"foreign", "n64-rom", 64, sha, "unrecognized N64 ROM byte order"},
        {"short", "n64-rom", 60, sha, "invalid N64 ROM size"},
        {"z64", "file", 63, sha, "donor file size does not match"},
        {"z64", "file", 536870913, sha, "invalid donor size or SHA-256"},
        {"v64", "n64-rom", 64, swapped_sha, "donor SHA-256 does not match"},
    };
    for (const LoadCase& c : cases) {
        const auto out = expect_load(dir, c);
        if (out) {
            EXPECT_EQ(*out, std::string(c.format) == "file" ? swapped : rom) << c.file;
        }
    }
    std::shared_ptr<const std::vector<uint8_t>> out;
    std::string error;
    EXPECT_FALSE(load_mod_media(dir / "missing", "file", 64, sha, out, &error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(dir);
}

}  // namespace

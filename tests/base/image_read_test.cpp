#include "base/image_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <tuple>

#include "base/png_write.h"
#include "test_support.h"

namespace {

// A 2x1 picture: a red and a half-transparent blue pixel.
const std::vector<uint8_t> kPixels = {255, 0, 0, 255, 0, 0, 255, 128};

std::vector<uint8_t> png_file() {
    std::vector<uint8_t> png;
    EXPECT_TRUE(png_encode_rgba32(kPixels.data(), 2, 1, 8, png));
    return png;
}

// The same picture as an uncompressed 32-bit TGA (BGRA, rows from the top).
std::vector<uint8_t> tga_file() {
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;  // uncompressed truecolour
    tga[12] = 2, tga[14] = 1, tga[16] = 32, tga[17] = 0x28;
    for (size_t i = 0; i < kPixels.size(); i += 4)
        tga.insert(tga.end(), {kPixels[i + 2], kPixels[i + 1], kPixels[i], kPixels[i + 3]});
    return tga;
}

// Each reader takes the formats it is told and refuses the others as stb_image refuses an unknown type, from memory
// and from a file alike, size probe included.
TEST(image_read, a_picture_of_a_format_not_taken_is_refused_before_decoding) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t formats;
        bool read;
    } cases[] = {
        {"png as png", png_file(), kImagePng, true},
        {"png as jpeg only", png_file(), kImageJpeg, false},
        {"tga as png or jpeg", tga_file(), kImagePng | kImageJpeg, false},
        {"tga with tga", tga_file(), kImagePng | kImageTga, true},
        {"png with tga", png_file(), kImageTga, true},
    };
    const std::filesystem::path dir = vexlan_test::temp_dir("image_read");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "picture").string();
        vexlan_test::write_file(path, c.bytes);
        for (const bool from_file : {false, true}) {
            int w = 0, h = 0;
            const char* why = nullptr;
            uint8_t* pixels = from_file ? image_read_rgba_file(path.c_str(), c.formats, &w, &h, &why)
                                        : image_read_rgba_memory(c.bytes.data(), c.bytes.size(), c.formats, &w, &h, &why);
            int sw = 0, sh = 0;
            const bool sized = from_file ? image_read_size_file(path.c_str(), c.formats, &sw, &sh)
                                         : image_read_size_memory(c.bytes.data(), c.bytes.size(), c.formats, &sw, &sh);
            EXPECT_EQ(sized, c.read);
            if (!c.read) {
                EXPECT_EQ(pixels, nullptr);
                EXPECT_STREQ(why, "unknown image type");
                continue;
            }
            ASSERT_NE(pixels, nullptr) << why;
            EXPECT_EQ(w, 2);
            EXPECT_EQ(h, 1);
            EXPECT_EQ(sw, 2);
            EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8), kPixels);
            image_read_free(pixels);
        }
    }
    // A JPEG's first two bytes are all the signature a JPEG reader asks for: these reach the decoder, which refuses
    // them in its own words; a PNG reader never hands them over.
    for (const std::vector<uint8_t>& start : {std::vector<uint8_t>{0xFF, 0xD8}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0}}) {
        int w = 0, h = 0;
        const char* why = nullptr;
        EXPECT_EQ(image_read_rgba_memory(start.data(), start.size(), kImageJpeg, &w, &h, &why), nullptr);
        ASSERT_NE(why, nullptr);
        EXPECT_STRNE(why, "unknown image type") << start.size();
        why = nullptr;
        EXPECT_EQ(image_read_rgba_memory(start.data(), start.size(), kImagePng, &w, &h, &why), nullptr);
        EXPECT_STREQ(why, "unknown image type");
    }
    for (const std::vector<uint8_t>& other : {std::vector<uint8_t>{0xFF}, std::vector<uint8_t>{0xFE, 0xD8, 0xFF},
                                              std::vector<uint8_t>{0xFF, 0xD9, 0xFF}}) {
        int w = 0, h = 0;
        const char* why = nullptr;
        EXPECT_EQ(image_read_rgba_memory(other.data(), other.size(), kImageJpeg, &w, &h, &why), nullptr);
        EXPECT_STREQ(why, "unknown image type") << other.size();
    }
    int w = 0, h = 0;
    const char* why = nullptr;
    EXPECT_EQ(image_read_rgba_file((dir / "missing.png").c_str(), kImagePng, &w, &h, &why), nullptr);
    EXPECT_NE(why, nullptr);
    std::filesystem::remove_all(dir);
}

// A JPEG whose Huffman table claims more than 256 codes (found by fuzzing: the decoder wrote past its tables) is
// refused before the decoder sees it, by the size query too; one that claims 256 still reaches the decoder.
TEST(image_read, a_jpeg_huffman_table_of_more_than_256_codes_is_refused) {
    const uint8_t crafted[] = {0x00, 0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xC4, 0x24, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xDB, 0xFF, 0xFF,
                               0xFF, 0xFF, 0x5B, 0x05};
    const uint8_t* jpeg = crafted + 1;  // the fuzz target's first byte picks its reader
    const size_t size = sizeof crafted - 1;
    int w = 0, h = 0;
    const char* why = nullptr;
    EXPECT_EQ(image_read_rgba_memory(jpeg, size, kImageJpeg, &w, &h, &why), nullptr);
    EXPECT_STREQ(why, "bad Huffman table");
    EXPECT_FALSE(image_read_size_memory(jpeg, size, kImageJpeg, &w, &h));
    // 16 lengths summing to exactly 256, then the 256 symbols: not refused by the table check.
    std::vector<uint8_t> full = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x13, 0x00};
    for (int i = 0; i < 16; i++) full.push_back(16);
    full.resize(full.size() + 256, 0);
    const char* reason = nullptr;
    uint8_t* pixels = image_read_rgba_memory(full.data(), full.size(), kImageJpeg, &w, &h, &reason);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_STRNE(reason, "bad Huffman table");
}

// Only the table marker's own tables are counted: a comment segment right after a sound table, whose bytes would sum
// past 256 if read as counts, refuses nothing, and a table whose codes lie only in the 16th length is still counted.
TEST(image_read, only_the_huffman_segments_tables_are_counted) {
    auto jpeg = [](const std::vector<uint8_t>& counts, bool comment_after) {
        std::vector<uint8_t> out = {0xFF, 0xD8};
        size_t codes = 0;
        for (uint8_t c : counts) codes += c;
        const size_t length = 2 + 17 + codes;
        out.insert(out.end(), {0xFF, 0xC4, uint8_t(length >> 8), uint8_t(length), 0x00});
        out.insert(out.end(), counts.begin(), counts.end());
        out.resize(out.size() + codes, 0);
        if (comment_after) {
            out.insert(out.end(), {0xFF, 0xFE, 0x00, 0x13});
            out.resize(out.size() + 17, 0xF0);
        }
        return out;
    };
    std::vector<uint8_t> sound(16, 0), last_only(16, 0);
    sound[0] = 2;
    last_only[15] = 255, last_only[0] = 2;  // 257 codes, 255 of them in the 16th length
    int w = 0, h = 0;
    for (const auto& [counts, comment, refused] :
         {std::tuple{sound, true, false}, std::tuple{sound, false, false}, std::tuple{last_only, false, true}}) {
        const std::vector<uint8_t> data = jpeg(counts, comment);
        const char* why = nullptr;
        uint8_t* pixels = image_read_rgba_memory(data.data(), data.size(), kImageJpeg, &w, &h, &why);
        EXPECT_EQ(pixels, nullptr);  // no picture follows the tables either way
        EXPECT_EQ(why != nullptr && std::string(why) == "bad Huffman table", refused) << (why ? why : "");
        image_read_free(pixels);
    }
}

}  // namespace

// Replacement image probe and decode: format recognition, the header limits checked before any allocation, and
// the RGBA output of PNG and WebP files.
#include "textures/texture_image_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "texture_test_files.h"

namespace {

using texture_test::pattern;

// A PNG that is only a signature and an IHDR chunk: enough for the header probe, nothing to decode.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    const uint8_t chunk[17] = {'I',           'H',           'D',          'R',    uint8_t(w >> 24), uint8_t(w >> 16),
                               uint8_t(w >> 8), uint8_t(w),  uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8),
                               uint8_t(h),    8,             6,            0,      0,                0};
    out.insert(out.end(), chunk, chunk + 17);
    const uint32_t crc = uint32_t(crc32(0, chunk, 17));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
    return out;
}

// A WebP extended header that announces an animation.
std::vector<uint8_t> animated_webp_header() {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0};
    const uint8_t vp8x[10] = {0x02, 0, 0, 0, 15, 0, 0, 15, 0, 0};  // animation flag, 16 x 16
    out.insert(out.end(), vp8x, vp8x + 10);
    return out;
}

TEST(texture_replace_image, header_checks_name_the_fault_before_any_decode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t budget;
        const char* error;  // nullptr: the probe passes
    };
    const Case cases[] = {
        {"empty", {}, TEXTURE_IMAGE_MAX_BYTES, "texture image is empty"},
        {"one byte", {0xFF}, TEXTURE_IMAGE_MAX_BYTES, "texture image must be PNG, JPEG, or WebP"},
        {"jpeg signature only", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A}, TEXTURE_IMAGE_MAX_BYTES,
         "malformed JPEG texture image header"},
        {"png signature only", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, TEXTURE_IMAGE_MAX_BYTES,
         "malformed PNG texture image header"},
        {"riff without webp payload", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, TEXTURE_IMAGE_MAX_BYTES,
         "malformed WebP texture image header"},
        {"animated webp", animated_webp_header(), TEXTURE_IMAGE_MAX_BYTES,
         "animated WebP texture images are unsupported"},
        {"8193 wide", png_header(8193, 1), TEXTURE_IMAGE_MAX_BYTES,
         "texture image dimensions exceed 8192 pixels per side"},
        {"exactly 64 MiB", png_header(8192, 2048), TEXTURE_IMAGE_MAX_BYTES, nullptr},
        {"64 MiB over a smaller budget", png_header(8192, 2048), TEXTURE_IMAGE_MAX_BYTES - 1,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget above 64 MiB still caps", png_header(8192, 2049), TEXTURE_IMAGE_MAX_BYTES * 4,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureImageProbe probe{7, 7, 7};
        std::string error = "stale";
        const bool ok = texture_image_probe(c.bytes.data(), c.bytes.size(), c.budget, &probe, &error);
        EXPECT_EQ(ok, c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
        if (c.error) {
            EXPECT_EQ(probe.width, 0);
            // Decoding stops at the same check and leaves the image empty.
            DecodedTextureImage image;
            image.width = 3;
            image.pixels.assign(12, 1);
            EXPECT_FALSE(texture_image_decode(c.bytes.data(), c.bytes.size(), c.budget, &image, &error));
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(image.width, 0u);
            EXPECT_TRUE(image.pixels.empty());
        }
    }
}

TEST(texture_replace_image, oversized_encoded_data_is_refused_by_size_alone) {
    std::string error;
    TextureImageProbe probe;
    const uint8_t byte = 0x89;
    EXPECT_FALSE(texture_image_probe(&byte, TEXTURE_IMAGE_MAX_BYTES + 1, TEXTURE_IMAGE_MAX_BYTES, &probe, &error));
    EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
}

TEST(texture_replace_image, png_and_webp_decode_to_rgba) {
    const std::vector<uint8_t> px = pattern(5, 3, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t format;
    };
    const Case cases[] = {{"png", texture_test::png_bytes(5, 3, px), TEXTURE_IMAGE_PNG},
                          {"webp", texture_test::webp_bytes(5, 3, px), TEXTURE_IMAGE_WEBP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureImageProbe probe;
        std::string error;
        ASSERT_TRUE(texture_image_probe(c.bytes.data(), c.bytes.size(), 1 << 20, &probe, &error)) << error;
        EXPECT_EQ(probe.width, 5);
        EXPECT_EQ(probe.height, 3);
        EXPECT_EQ(probe.format, c.format);
        DecodedTextureImage image;
        ASSERT_TRUE(texture_image_decode(c.bytes.data(), c.bytes.size(), 1 << 20, &image, &error)) << error;
        EXPECT_EQ(image.width, 5u);
        EXPECT_EQ(image.height, 3u);
        EXPECT_EQ(image.pixels, px);
    }
}

TEST(texture_replace_image, greyscale_gains_equal_channels_and_opaque_alpha) {
    const std::vector<uint8_t> grey = {0, 80, 160, 255};
    const std::vector<uint8_t> bytes = texture_test::png_bytes(2, 2, grey, 1);
    DecodedTextureImage image;
    std::string error;
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 1 << 20, &image, &error)) << error;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(image.pixels[i * 4 + 0], grey[i]);
        EXPECT_EQ(image.pixels[i * 4 + 1], grey[i]);
        EXPECT_EQ(image.pixels[i * 4 + 2], grey[i]);
        EXPECT_EQ(image.pixels[i * 4 + 3], 255);
    }
}

TEST(texture_replace_image, broken_payload_fails_and_releases_the_old_pixels) {
    std::vector<uint8_t> png = texture_test::png_bytes(16, 16, pattern(16, 16));
    png.resize(png.size() - 30);  // the header stays readable, the image data is cut
    std::vector<uint8_t> webp = texture_test::webp_bytes(16, 16, pattern(16, 16));
    webp.resize(webp.size() / 2);
    for (const auto& [bytes, text] : {std::pair{png, "malformed PNG/JPEG texture image payload"},
                                      std::pair{webp, "malformed WebP texture image payload"}}) {
        DecodedTextureImage image;
        image.width = image.height = 1;
        image.pixels.assign(4, 9);
        std::string error;
        EXPECT_FALSE(texture_image_decode(bytes.data(), bytes.size(), 1 << 20, &image, &error));
        EXPECT_EQ(error, text);
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
}

}  // namespace

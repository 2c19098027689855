// Replacement images: format recognition, header probe and bounded decode of PNG, JPEG and WebP into RGBA8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    int32_t width;
    int32_t height;
    uint32_t format;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes, rows top first, stride width * 4
};

enum { TEXTURE_IMAGE_PNG = 0, TEXTURE_IMAGE_JPEG = 1, TEXTURE_IMAGE_WEBP = 2 };

// Encoded data and decoded RGBA are each capped at 64 MiB; a smaller budget caps the decoded size further.
constexpr uint64_t TEXTURE_IMAGE_MAX_BYTES = 67108864;
constexpr int TEXTURE_IMAGE_MAX_SIDE = 8192;

// Reads the format and size from the header only. Thread-safe, no state.
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* out, std::string* error);
// Decodes into RGBA8 with one allocation of the final size; the image's old pixels are released first.
bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage* out,
                          std::string* error);

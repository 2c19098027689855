#include "base/image_read.h"

#include <climits>
#include <cstdio>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// stb_image's own words for data no enabled decoder takes.
constexpr const char* kUnknownType = "unknown image type";

// Whether the first bytes are of a format the caller takes (anything, once TGA is among them).
bool taken(const uint8_t* head, size_t size, uint32_t formats) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (formats & kImageTga) return true;
    if ((formats & kImagePng) && size >= sizeof kPng && !std::memcmp(head, kPng, sizeof kPng)) return true;
    return (formats & kImageJpeg) && size >= 2 && head[0] == 0xFF && head[1] == 0xD8;
}

bool file_taken(const char* path, uint32_t formats) {
    if (formats & kImageTga) return true;
    uint8_t head[8] = {};
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return true;  // stb_image reports the open failure in its own words
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return taken(head, got, formats);
}

}  // namespace

uint8_t* image_read_rgba_file(const char* path, uint32_t formats, int* width, int* height, const char** why) {
    if (!file_taken(path, formats)) {
        if (why) *why = kUnknownType;
        return nullptr;
    }
    int channels = 0;
    stbi_uc* pixels = stbi_load(path, width, height, &channels, 4);
    if (!pixels && why) *why = stbi_failure_reason();
    return pixels;
}

uint8_t* image_read_rgba_memory(const uint8_t* data, size_t size, uint32_t formats, int* width, int* height,
                                const char** why) {
    if (!data || size > size_t(INT_MAX) || !taken(data, size, formats)) {
        if (why) *why = kUnknownType;
        return nullptr;
    }
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), width, height, &channels, 4);
    if (!pixels && why) *why = stbi_failure_reason();
    return pixels;
}

bool image_read_size_file(const char* path, uint32_t formats, int* width, int* height) {
    int channels = 0;
    return file_taken(path, formats) && stbi_info(path, width, height, &channels);
}

bool image_read_size_memory(const uint8_t* data, size_t size, uint32_t formats, int* width, int* height) {
    int channels = 0;
    return data && size <= size_t(INT_MAX) && taken(data, size, formats) &&
           stbi_info_from_memory(data, int(size), width, height, &channels);
}

void image_read_free(uint8_t* pixels) { stbi_image_free(pixels); }

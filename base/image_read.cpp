#include "base/image_read.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Every Huffman table a JPEG defines holds at most 256 codes: stb_image writes a table's code lengths before it
// checks their number, past the end of its arrays (a crafted file found by fuzzing). A 0xFF 0xC4 pair outside a
// segment is always the table marker: entropy-coded data stuffs every 0xFF with a 0x00.
bool jpeg_tables_sound(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;
    for (size_t at = 2; at + 4 <= size; at++) {
        if (data[at] != 0xFF || data[at + 1] != 0xC4) continue;
        const size_t end = std::min(size, at + 2 + ((size_t(data[at + 2]) << 8) | data[at + 3]));
        for (size_t table = at + 4; table < end;) {
            size_t codes = 0;  // the decoder reads bytes past the data as 0, and so does this count
            for (size_t i = 1; i <= 16 && table + i < size; i++) codes += data[table + i];
            if (codes > 256) return false;
            table += 17 + codes;
        }
    }
    return true;
}

constexpr const char* kBadJpegTable = "bad Huffman table";

std::vector<uint8_t> read_whole(const char* path, bool* ok) {
    std::vector<uint8_t> bytes;
    *ok = false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    *ok = !std::ferror(f);
    std::fclose(f);
    return bytes;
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
    bool read = false;
    const std::vector<uint8_t> bytes = read_whole(path, &read);
    if (read) return image_read_rgba_memory(bytes.data(), bytes.size(), formats, width, height, why);
    int channels = 0;
    stbi_uc* pixels = stbi_load(path, width, height, &channels, 4);  // says why it cannot open the file
    if (!pixels && why) *why = stbi_failure_reason();
    return pixels;
}

uint8_t* image_read_rgba_memory(const uint8_t* data, size_t size, uint32_t formats, int* width, int* height,
                                const char** why) {
    if (!data || size > size_t(INT_MAX) || !taken(data, size, formats)) {
        if (why) *why = kUnknownType;
        return nullptr;
    }
    if (!jpeg_tables_sound(data, size)) {
        if (why) *why = kBadJpegTable;
        return nullptr;
    }
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), width, height, &channels, 4);
    if (!pixels && why) *why = stbi_failure_reason();
    return pixels;
}

bool image_read_size_file(const char* path, uint32_t formats, int* width, int* height) {
    bool read = false;
    const std::vector<uint8_t> bytes = read_whole(path, &read);
    if (read) return image_read_size_memory(bytes.data(), bytes.size(), formats, width, height);
    int channels = 0;
    return file_taken(path, formats) && stbi_info(path, width, height, &channels);
}

bool image_read_size_memory(const uint8_t* data, size_t size, uint32_t formats, int* width, int* height) {
    int channels = 0;
    return data && size <= size_t(INT_MAX) && taken(data, size, formats) && jpeg_tables_sound(data, size) &&
           stbi_info_from_memory(data, int(size), width, height, &channels);
}

void image_read_free(uint8_t* pixels) { stbi_image_free(pixels); }

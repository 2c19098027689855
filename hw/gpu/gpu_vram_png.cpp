// VRAM image as a PNG file, for the headless runner's VRAM dump and for screenshots of the raw frame buffer; the shown
// picture as a PNG, for the executable's --screenshot; and the digest of the raw image that replay and golden tests
// compare.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "base/sha256.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_sw_renderer.h"

// The one translation unit that holds the stb_image_write implementation (image tests build their fixtures with it;
// the program writes its own PNGs through runtime/png_write).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

int write_rgb_png(const std::vector<uint8_t>& rgb, int width, int height, const char* path) {
    return png_write_rgb24(path, rgb.data(), width, height, size_t(width) * 3);
}

void put_argb(std::vector<uint8_t>& rgb, size_t i, uint32_t argb) {
    rgb[i * 3 + 0] = uint8_t(argb >> 16);
    rgb[i * 3 + 1] = uint8_t(argb >> 8);
    rgb[i * 3 + 2] = uint8_t(argb);
}

}  // namespace

extern "C" int sw_vram_write_png(const uint16_t* vram, const char* path) {
    if (!vram || !path) {
        errno = EINVAL;
        return -1;
    }
    constexpr int kW = 1024, kH = 512;
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    for (size_t i = 0; i < size_t(kW) * kH; i++) put_argb(rgb, i, sw_pixel_to_argb(vram[i]));
    return write_rgb_png(rgb, kW, kH, path);
}

extern "C" int gpu_display_write_png(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int width = info.width ? int(info.width) : 320, height = info.height ? int(info.height) : 240;
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3, 0);
    if (!info.disabled) {
        std::vector<uint32_t> row(static_cast<size_t>(width));
        for (int y = 0; y < height; y++) {
            gpu_display_row_argb(&info, y, row.data(), width);
            for (int x = 0; x < width; x++) put_argb(rgb, size_t(y) * size_t(width) + size_t(x), row[size_t(x)]);
        }
    }
    return write_rgb_png(rgb, width, height, path);
}

extern "C" void sw_vram_sha256_hex(const uint16_t* vram, char hex[65]) {
    constexpr size_t kPixels = 1024 * 512;
    std::vector<uint8_t> bytes(kPixels * 2);
    for (size_t i = 0; i < kPixels; ++i) {
        bytes[2 * i] = uint8_t(vram[i]);
        bytes[2 * i + 1] = uint8_t(vram[i] >> 8);
    }
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

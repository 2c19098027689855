// VRAM image as a PNG file, for the headless runner's VRAM dump and for screenshots of the raw frame buffer.
#include <cerrno>
#include <vector>

#include "hw/gpu_sw_renderer.h"

// The one translation unit that holds the stb_image_write implementation.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

extern "C" int sw_vram_write_png(const uint16_t* vram, const char* path) {
    if (!vram || !path) {
        errno = EINVAL;
        return -1;
    }
    constexpr int kW = 1024, kH = 512;
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    for (size_t i = 0; i < size_t(kW) * kH; i++) {
        const uint32_t argb = sw_pixel_to_argb(vram[i]);
        rgb[i * 3 + 0] = uint8_t(argb >> 16);
        rgb[i * 3 + 1] = uint8_t(argb >> 8);
        rgb[i * 3 + 2] = uint8_t(argb);
    }
    errno = 0;
    if (!stbi_write_png(path, kW, kH, 3, rgb.data(), kW * 3)) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    return 0;
}

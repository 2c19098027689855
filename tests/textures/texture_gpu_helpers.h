// Driving the GPU from texture tests: GP0 words, CPU-to-VRAM uploads through GP0 A0, and word patterns to upload.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "hw/gpu/gpu.h"

namespace texture_test {

// The texture the GPU-driven tests upload: 4-bit texels in texture page 10, the CLUT at the bottom-left.
constexpr int kPageX = 640;
constexpr uint16_t kTexpage = 10;
constexpr int kClutX = 0, kClutY = 480;

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

// A CPU-to-VRAM upload of w x h words through GP0 A0.
inline void upload(int x, int y, int w, int h, const std::vector<uint16_t>& words) {
    gp0({0xA0000000u, uint32_t(y) << 16 | uint32_t(x), uint32_t(h) << 16 | uint32_t(w)});
    for (size_t i = 0; i < words.size(); i += 2)
        gpu_write_gp0(uint32_t(words[i]) | (i + 1 < words.size() ? uint32_t(words[i + 1]) << 16 : 0));
}

inline std::vector<uint16_t> words(int count, uint16_t seed) {
    std::vector<uint16_t> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out[size_t(i)] = uint16_t(seed + i * 13);
    return out;
}

}  // namespace texture_test

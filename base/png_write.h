// The one PNG writer of the program: 8-bit truecolour (RGB24, or RGBA32 with alpha), no filtering, the image data in
// stored (uncompressed) deflate blocks, so writing costs a copy and a checksum pass. Screenshots, VRAM dumps,
// texture dumps and test images use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes width x height RGB24 pixels (rows of stride bytes) as a complete PNG file. False for a zero or oversized
// size or a null pixel pointer.
bool png_encode_rgb24(const uint8_t* rgb, int width, int height, size_t stride, std::vector<uint8_t>& out);
// The same for width x height RGBA pixels.
bool png_encode_rgba32(const uint8_t* rgba, int width, int height, size_t stride, std::vector<uint8_t>& out);
// Encodes and writes to a temporary beside path, then renames it over path. 0, or -1 with errno set.
int png_write_rgb24(const char* path, const uint8_t* rgb, int width, int height, size_t stride);

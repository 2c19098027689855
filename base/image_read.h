// The one picture reader of the program: stb_image, compiled once, decoding PNG, JPEG and TGA files to 8-bit RGBA.
// A caller names the formats it takes; data of another kind is refused as stb_image refuses an unknown type, before
// anything is decoded. TGA has no signature, so a caller that takes it takes whatever stb_image can read.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { kImagePng = 1u << 0, kImageJpeg = 1u << 1, kImageTga = 1u << 2 };

// Width x height RGBA pixels (free them with image_read_free), or null with the reason in *why when given.
uint8_t* image_read_rgba_file(const char* path, uint32_t formats, int* width, int* height, const char** why = nullptr);
uint8_t* image_read_rgba_memory(const uint8_t* data, size_t size, uint32_t formats, int* width, int* height,
                                const char** why = nullptr);
// The size from the header alone, so an oversized picture can be refused before it is decoded.
bool image_read_size_file(const char* path, uint32_t formats, int* width, int* height);
bool image_read_size_memory(const uint8_t* data, size_t size, uint32_t formats, int* width, int* height);
void image_read_free(uint8_t* pixels);

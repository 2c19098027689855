// Replacement image probe and decode. The header checks run before any allocation, so an oversized or malformed
// file costs no memory; stb_image decodes PNG and JPEG, libwebp decodes WebP.
#include "textures/texture_image_decode.h"

#include <cstring>
#include <new>

#include <webp/decode.h>

#include "base/image_read.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void set_error(std::string* error, const char* text) {
    if (error) *error = text;
}

// The common checks; fills the probe on success.
bool check_header(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* probe, std::string* error) {
    *probe = TextureImageProbe{};
    if (!data || size == 0) return set_error(error, "texture image is empty"), false;
    if (size > TEXTURE_IMAGE_MAX_BYTES) return set_error(error, "texture image exceeds 64 MiB encoded limit"), false;
    int format = -1;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0)
        format = TEXTURE_IMAGE_PNG;
    else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        format = TEXTURE_IMAGE_JPEG;
    else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        format = TEXTURE_IMAGE_WEBP;
    if (format < 0) return set_error(error, "texture image must be PNG, JPEG, or WebP"), false;
    int width = 0, height = 0;
    if (format == TEXTURE_IMAGE_WEBP) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
            return set_error(error, "malformed WebP texture image header"), false;
        if (features.has_animation) return set_error(error, "animated WebP texture images are unsupported"), false;
        width = features.width;
        height = features.height;
    } else {
        if (!image_read_size_memory(data, size, kImagePng | kImageJpeg, &width, &height))
            return set_error(error, format == TEXTURE_IMAGE_PNG ? "malformed PNG texture image header"
                                                                : "malformed JPEG texture image header"),
                   false;
    }
    if (width < 1 || height < 1 || width > TEXTURE_IMAGE_MAX_SIDE || height > TEXTURE_IMAGE_MAX_SIDE)
        return set_error(error, "texture image dimensions exceed 8192 pixels per side"), false;
    const uint64_t cap = budget < TEXTURE_IMAGE_MAX_BYTES ? budget : TEXTURE_IMAGE_MAX_BYTES;
    if (uint64_t(width) * uint64_t(height) * 4 > cap)
        return set_error(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"), false;
    probe->width = width;
    probe->height = height;
    probe->format = uint32_t(format);
    return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageProbe* out, std::string* error) {
    if (error) error->clear();
    TextureImageProbe probe;
    const bool ok = check_header(data, size, budget, &probe, error);
    if (out) *out = ok ? probe : TextureImageProbe{};
    return ok;
}

bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTextureImage* out,
                          std::string* error) {
    if (error) error->clear();
    if (!out) return set_error(error, "texture image allocation failed"), false;
    out->width = out->height = 0;
    std::vector<uint8_t>().swap(out->pixels);
    TextureImageProbe probe;
    if (!check_header(data, size, budget, &probe, error)) return false;
    const size_t bytes = size_t(probe.width) * size_t(probe.height) * 4;
    std::vector<uint8_t> pixels;
    try {
        if (probe.format == TEXTURE_IMAGE_WEBP) {
            pixels.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, probe.width * 4))
                return set_error(error, "malformed WebP texture image payload"), false;
        } else {
            int w = 0, h = 0;
            uint8_t* decoded = image_read_rgba_memory(data, size, kImagePng | kImageJpeg, &w, &h);
            if (!decoded) return set_error(error, "malformed PNG/JPEG texture image payload"), false;
            if (w != probe.width || h != probe.height) {
                image_read_free(decoded);
                return set_error(error, "texture dimensions changed during decode"), false;
            }
            try {
                pixels.assign(decoded, decoded + bytes);
            } catch (...) {
                image_read_free(decoded);
                throw;
            }
            image_read_free(decoded);
        }
    } catch (const std::bad_alloc&) {
        return set_error(error, "texture image allocation failed"), false;
    }
    out->width = uint32_t(probe.width);
    out->height = uint32_t(probe.height);
    out->pixels = std::move(pixels);
    return true;
}

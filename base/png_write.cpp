#include "base/png_write.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/crc32.h"
#include "base/file_write.h"
#include "base/zlib_stream.h"

namespace {

constexpr size_t kStoredBlockMax = 65535;

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A chunk: length, type, data, then the CRC-32 of type and data.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length) {
    put_be32(out, uint32_t(length));
    const size_t crc_from = out.size();
    out.insert(out.end(), type, type + 4);
    if (length) out.insert(out.end(), data, data + length);
    put_be32(out, crc32_compute(out.data() + crc_from, out.size() - crc_from));
}

}  // namespace

namespace {

bool encode(const uint8_t* rgb, int width, int height, size_t stride, int channels, std::vector<uint8_t>& out) {
    if (!rgb || width <= 0 || height <= 0 || width > 0x4000000 || height > 0x4000000) return false;
    const size_t row = size_t(width) * size_t(channels);
    if (stride < row) return false;
    const size_t raw_size = (row + 1) * size_t(height);
    if (raw_size / size_t(height) != row + 1 || raw_size > 0xFFFFFFFFull / 2) return false;

    // The filtered rows (filter 0 before each), then the zlib stream around them.
    std::vector<uint8_t> raw;
    raw.reserve(raw_size);
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        const uint8_t* src = rgb + size_t(y) * stride;
        raw.insert(raw.end(), src, src + row);
    }
    const size_t blocks = (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
    std::vector<uint8_t> z;
    z.reserve(2 + raw_size + blocks * 5 + 4);
    z.push_back(0x78);
    z.push_back(0x01);
    for (size_t at = 0; at < raw_size; at += kStoredBlockMax) {
        const size_t n = raw_size - at < kStoredBlockMax ? raw_size - at : kStoredBlockMax;
        z.push_back(at + n == raw_size ? 1 : 0);  // BFINAL on the last block, BTYPE 00 (stored)
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
    }
    put_be32(z, boot_state_adler32(1, raw.data(), raw.size()));

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    // Depth 8, truecolour (6 with alpha), deflate, filter 0, no interlace.
    ihdr.insert(ihdr.end(), {8, uint8_t(channels == 4 ? 6 : 2), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    put_chunk(out, "IDAT", z.data(), z.size());
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace

bool png_encode_rgb24(const uint8_t* rgb, int width, int height, size_t stride, std::vector<uint8_t>& out) {
    return encode(rgb, width, height, stride, 3, out);
}

bool png_encode_rgba32(const uint8_t* rgba, int width, int height, size_t stride, std::vector<uint8_t>& out) {
    return encode(rgba, width, height, stride, 4, out);
}

int png_write_rgb24(const char* path, const uint8_t* rgb, int width, int height, size_t stride) {
    std::vector<uint8_t> png;
    if (!path || !*path || !png_encode_rgb24(rgb, width, height, stride, png)) {
        errno = EINVAL;
        return -1;
    }
    errno = 0;
    if (psx_atomic_write_bytes(path, png.data(), png.size())) return 0;
    if (!errno) errno = EIO;
    return -1;
}

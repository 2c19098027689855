// The launcher's checksum names over the program's own CRC-32, SHA-1 and SHA-256.
#include "launcher/launcher_checksums.h"

#include "base/crc32.h"
#include "base/sha1.h"
#include "base/sha256.h"

uint32_t zurazor_crc32_compute(const void* data, size_t length) { return length ? crc32_compute(data, length) : 0; }

void zurazor_sha1_compute(const void* data, size_t length, uint8_t digest[20]) { qarn_sha1(data, length, digest); }

void zurazor_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    psx_sha256_compute(data, length, digest);
}

void zurazor_sha1_hex(const uint8_t digest[20], char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = 0;
}

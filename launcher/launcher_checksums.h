/* The launcher's one-shot checksums with a plain C interface: CRC-32 (zlib's), SHA-1 and SHA-256 of a byte range,
 * and the lower-case hex text of a SHA-1 digest. */
#ifndef VEXLAN_LAUNCHER_CHECKSUMS_H
#define VEXLAN_LAUNCHER_CHECKSUMS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t zurazor_crc32_compute(const void* data, size_t length);
void zurazor_sha1_compute(const void* data, size_t length, uint8_t digest[20]);
void zurazor_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
/* 40 lower-case hex digits and a NUL into out (41 bytes). */
void zurazor_sha1_hex(const uint8_t digest[20], char* out);

#ifdef __cplusplus
}
#endif

#endif

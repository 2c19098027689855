// Checksums shared across the program: CRC-32 (slice-by-8) and SHA-256 over memory, SHA-256 of whole files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The CRC register after feeding `length` bytes; no initial or final inversion, so pieces chain.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// The standard CRC-32 (IEEE 802.3, zlib): ~crc32_update(0xFFFFFFFF, data, length).
uint32_t crc32_compute(const void* data, size_t length);
// Builds the lookup tables now; call before several threads make their first CRC call.
void crc32_init_tables(void);

typedef struct PsxSha256Ctx {
    uint32_t state[8];
    uint64_t total;     // bytes fed so far
    uint8_t block[64];
    uint64_t pending;   // bytes waiting in block
} PsxSha256Ctx;

void psx_sha256_init(PsxSha256Ctx* ctx);
void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t length);
void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t digest[32]);
void psx_sha256_compute(const void* data, size_t length, uint8_t digest[32]);

typedef enum PsxFileHashResult {
    PSX_FILE_HASH_OK = 0,
    PSX_FILE_HASH_OPEN_FAILED = 1,
    PSX_FILE_HASH_READ_FAILED = 2,
} PsxFileHashResult;

PsxFileHashResult psx_sha256_file(const char* path, uint8_t digest[32]);

#ifdef __cplusplus
}
#endif

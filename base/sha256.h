// SHA-256 (FIPS 180-4) over memory, and of whole files through the system crypto library.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
// HMAC-SHA256 (RFC 2104).
void psx_hmac_sha256(const void* key, size_t key_length, const void* data, size_t length, uint8_t mac[32]);

typedef enum PsxFileHashResult {
    PSX_FILE_HASH_OK = 0,
    PSX_FILE_HASH_OPEN_FAILED = 1,
    PSX_FILE_HASH_READ_FAILED = 2,
} PsxFileHashResult;

// SHA-256 of a whole file; the digest is written only on PSX_FILE_HASH_OK.
PsxFileHashResult psx_sha256_file(const char* path, uint8_t digest[32]);

#ifdef __cplusplus
}
#endif

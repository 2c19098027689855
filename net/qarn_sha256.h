// SHA-256 (FIPS 180-4) with a caller-owned context, and HMAC-SHA256 (RFC 2104): the account service proves it holds
// its secret with them.
#pragma once

#include <cstddef>
#include <cstdint>

struct QarnSha256 {
    uint32_t state[8];
    uint64_t bytes;
    uint8_t block[64];
    uint32_t fill;
};

void qarn_sha256_init(QarnSha256* ctx);
void qarn_sha256_update(QarnSha256* ctx, const void* data, size_t length);
void qarn_sha256_final(QarnSha256* ctx, uint8_t digest[32]);
void qarn_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
void qarn_hmac_sha256(const void* key, size_t key_length, const void* data, size_t length, uint8_t mac[32]);

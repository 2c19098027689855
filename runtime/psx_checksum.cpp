#include "runtime/psx_checksum.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct CrcTables {
    uint32_t slice[8][256];  // slice[0] is the byte-at-a-time table
};

CrcTables g_crc;
std::once_flag g_crc_once;

void build_crc_tables() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
        g_crc.slice[0][i] = c;
    }
    for (int t = 1; t < 8; t++)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t prev = g_crc.slice[t - 1][i];
            g_crc.slice[t][i] = (prev >> 8) ^ g_crc.slice[0][prev & 0xFF];
        }
}

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

constexpr size_t kFileChunk = 1u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

extern "C" {

void crc32_init_tables(void) { std::call_once(g_crc_once, build_crc_tables); }

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    crc32_init_tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = g_crc.slice;
    while (length >= 8) {
        uint32_t lo = load_le32(p) ^ crc;
        uint32_t hi = load_le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t crc32_compute(const void* data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

void psx_sha256_init(PsxSha256Ctx* ctx) {
    static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total = 0;
    ctx->pending = 0;
}

void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += length;
    if (ctx->pending) {
        size_t take = std::min<size_t>(64 - ctx->pending, length);
        std::memcpy(ctx->block + ctx->pending, p, take);
        ctx->pending += take;
        p += take;
        length -= take;
        if (ctx->pending < 64) return;
        sha256_compress(ctx->state, ctx->block);
        ctx->pending = 0;
    }
    for (; length >= 64; p += 64, length -= 64) sha256_compress(ctx->state, p);
    if (length) {
        std::memcpy(ctx->block, p, length);
        ctx->pending = length;
    }
}

void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t digest[32]) {
    uint64_t bits = ctx->total * 8;
    size_t n = size_t(ctx->pending);
    ctx->block[n++] = 0x80;
    if (n > 56) {
        std::memset(ctx->block + n, 0, 64 - n);
        sha256_compress(ctx->state, ctx->block);
        n = 0;
    }
    std::memset(ctx->block + n, 0, 56 - n);
    for (int i = 0; i < 8; i++) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_compress(ctx->state, ctx->block);
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) digest[4 * i + k] = uint8_t(ctx->state[i] >> (24 - 8 * k));
    ctx->pending = 0;
}

void psx_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, length);
    psx_sha256_final(&ctx, digest);
}

PsxFileHashResult psx_sha256_file(const char* path, uint8_t digest[32]) {
    // The buffers outlive the stream: fclose may still touch its buffer.
    std::vector<unsigned char> stream_buffer(kFileChunk), chunk(kFileChunk);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return PSX_FILE_HASH_OPEN_FAILED;
    std::setvbuf(file.get(), reinterpret_cast<char*>(stream_buffer.data()), _IOFBF, kFileChunk);

    {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
        if (md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1) {
            bool evp_ok = true;
            size_t got;
            while ((got = std::fread(chunk.data(), 1, kFileChunk, file.get())) > 0)
                if (EVP_DigestUpdate(md.get(), chunk.data(), got) != 1) {
                    evp_ok = false;
                    break;
                }
            unsigned int out_len = 0;
            unsigned char out[EVP_MAX_MD_SIZE];
            if (evp_ok && std::feof(file.get()) && !std::ferror(file.get()) &&
                EVP_DigestFinal_ex(md.get(), out, &out_len) == 1 && out_len == 32) {
                std::memcpy(digest, out, 32);
                return PSX_FILE_HASH_OK;
            }
        }
    }
    // A directory opens on Linux but fails its first read with EISDIR: that is a hard read error.
    if (std::ferror(file.get())) return PSX_FILE_HASH_READ_FAILED;
    std::clearerr(file.get());
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return PSX_FILE_HASH_READ_FAILED;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, kFileChunk, file.get())) > 0) psx_sha256_update(&ctx, chunk.data(), got);
    if (std::ferror(file.get()) || !std::feof(file.get())) return PSX_FILE_HASH_READ_FAILED;
    psx_sha256_final(&ctx, digest);
    return PSX_FILE_HASH_OK;
}

}  // extern "C"

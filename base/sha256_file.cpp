#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/sha256.h"

namespace {

constexpr size_t kFileChunk = 1u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

extern "C" {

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

#include "base/sha1.h"

#include <openssl/evp.h>

#include <cstring>

void qarn_sha1(const void* data, size_t length, uint8_t digest[20]) {
    unsigned int out_len = 0;
    if (EVP_Digest(data, length, digest, &out_len, EVP_sha1(), nullptr) != 1 || out_len != 20) std::memset(digest, 0, 20);
}

// The launcher's exported checksums give the published values, across the one- and two-final-block lengths.
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_checksums.h"

namespace {

std::string hex(const uint8_t* d, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(launcher_checksums, published_vectors) {
    EXPECT_EQ(zurazor_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zurazor_crc32_compute(nullptr, 0), 0u);
    uint8_t d1[20], d2[32];
    zurazor_sha1_compute("abc", 3, d1);
    char text[41];
    zurazor_sha1_hex(d1, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
    zurazor_sha256_compute("abc", 3, d2);
    EXPECT_EQ(hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding needs a second final block.
    const std::string m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    zurazor_sha1_compute(m.data(), m.size(), d1);
    EXPECT_EQ(hex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    zurazor_sha256_compute(m.data(), m.size(), d2);
    EXPECT_EQ(hex(d2, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string a64(64, 'a'), a55(55, 'a');
    zurazor_sha256_compute(a64.data(), a64.size(), d2);
    EXPECT_EQ(hex(d2, 32), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    zurazor_sha1_compute(a55.data(), a55.size(), d1);
    EXPECT_EQ(hex(d1, 20), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
}

}  // namespace

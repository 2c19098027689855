#include "base/crc32.h"
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

TEST(checksum, crc32_published_vectors) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
}

TEST(checksum, crc32_pieces_chain) {
    std::string data;
    for (int i = 0; i < 1000; i++) data += char(i * 37 + 11);
    uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    for (size_t split : {0, 1, 7, 8, 9, 500, 999, 1000}) {
        uint32_t a = crc32_update(0xFFFFFFFFu, data.data(), split);
        EXPECT_EQ(crc32_update(a, data.data() + split, data.size() - split), whole) << "split " << split;
    }
}

TEST(checksum, sha256_fips_vectors) {
    uint8_t d[32];
    psx_sha256_compute("", 0, d);
    EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    psx_sha256_compute("abc", 3, d);
    EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const char* two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    psx_sha256_compute(two_blocks, std::strlen(two_blocks), d);
    EXPECT_EQ(hex(d, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(checksum, sha256_piece_sizes_agree) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 13 + 5);
    uint8_t whole[32];
    psx_sha256_compute(data.data(), data.size(), whole);
    for (size_t piece : {1, 55, 56, 63, 64, 65}) {
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        for (size_t at = 0; at < data.size(); at += piece)
            psx_sha256_update(&ctx, data.data() + at, std::min(piece, data.size() - at));
        uint8_t d[32];
        psx_sha256_final(&ctx, d);
        EXPECT_EQ(hex(d, 32), hex(whole, 32)) << "piece " << piece;
    }
}

TEST(checksum, sha256_file_results) {
    auto dir = vexlan_test::temp_dir("checksum");
    std::vector<uint8_t> data(3u << 20);  // spans several 1 MiB chunks
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i ^ (i >> 9));
    vexlan_test::write_file(dir / "blob.bin", data);
    uint8_t expect[32], got[32];
    psx_sha256_compute(data.data(), data.size(), expect);
    ASSERT_EQ(psx_sha256_file((dir / "blob.bin").c_str(), got), PSX_FILE_HASH_OK);
    EXPECT_EQ(hex(got, 32), hex(expect, 32));

    uint8_t untouched[32];
    std::memset(untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(psx_sha256_file((dir / "missing.bin").c_str(), untouched), PSX_FILE_HASH_OPEN_FAILED);
    for (uint8_t b : untouched) EXPECT_EQ(b, 0xAB);

    PsxFileHashResult dir_result = psx_sha256_file(dir.c_str(), got);
    EXPECT_TRUE(dir_result == PSX_FILE_HASH_OPEN_FAILED || dir_result == PSX_FILE_HASH_READ_FAILED);
    std::filesystem::remove_all(dir);
}

}  // namespace

#include "base/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress(const Bytes& in) {
    Bytes out(boot_state_zlib_bound(in.size()));
    size_t n = boot_state_zlib_compress(in.data(), in.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

// Data built from (kind, length) pieces: 'z' zeros, 'r' random bytes, 'x' one 0xFF byte.
Bytes layout(std::initializer_list<std::pair<char, size_t>> pieces) {
    std::mt19937 rng(7);
    Bytes out;
    for (auto [kind, length] : pieces)
        for (size_t i = 0; i < length; i++) out.push_back(kind == 'z' ? 0 : kind == 'x' ? 0xFF : uint8_t(rng()));
    return out;
}

// Every stream inflates with zlib's own uncompress and with ours to the original bytes; zero runs of every
// remainder length around the match size, at the start, the middle and the end.
TEST(snapshot_zlib, streams_inflate_with_zlib_and_our_reader) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"all zero, 2 MiB", layout({{'z', 2u << 20}})},
        {"one byte set", layout({{'z', 70000}, {'x', 1}, {'z', 70000}})},
        {"random", layout({{'r', 100000}})},
        {"random, zero, random", layout({{'r', 5000}, {'z', 3 * 4096}, {'r', 300}})},
        {"zero, random", layout({{'z', 8192}, {'r', 8192}})},
        {"zero run ends in a part block", layout({{'r', 4096}, {'z', 4096 + 1000}})},
        {"zero tail of 1", layout({{'r', 4096}, {'z', 4096}, {'x', 1}, {'z', 1}})},
        {"256 bytes", layout({{'r', 200}, {'z', 56}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = compress(c.data);
        ASSERT_GT(packed.size(), 0u);
        Bytes back(c.data.size());
        uLongf got = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &got, packed.data(), uLong(packed.size())), Z_OK);
        EXPECT_EQ(got, c.data.size());
        EXPECT_TRUE(back == c.data);
        std::fill(back.begin(), back.end(), 0xAA);
        EXPECT_TRUE(boot_state_zlib_uncompress(packed.data(), packed.size(), back.data(), back.size()));
        EXPECT_TRUE(back == c.data);
    }
    // Zero runs of every length from 4096 to 4096 + 520 (each remainder after the 258-byte matches).
    for (size_t tail = 0; tail <= 520; tail++) {
        Bytes data = layout({{'x', 1}, {'z', 4096 + 4095 + tail}});
        Bytes packed = compress(data);
        Bytes back(data.size());
        uLongf got = uLongf(back.size());
        ASSERT_EQ(uncompress(back.data(), &got, packed.data(), uLong(packed.size())), Z_OK) << tail;
        ASSERT_TRUE(back == data) << tail;
    }
    // Empty memory is small, and data without zero blocks is exactly what compress2 writes at level 1.
    EXPECT_LT(compress(layout({{'z', 2u << 20}})).size(), 32u << 10);
    Bytes random = layout({{'r', 50000}});
    Bytes reference(compressBound(uLong(random.size())));
    uLongf reference_length = uLongf(reference.size());
    ASSERT_EQ(compress2(reference.data(), &reference_length, random.data(), uLong(random.size()), 1), Z_OK);
    reference.resize(reference_length);
    EXPECT_TRUE(compress(random) == reference);
    Bytes small(8);
    EXPECT_EQ(boot_state_zlib_compress(random.data(), random.size(), small.data(), small.size()), 0u);
}

TEST(snapshot_zlib, adler32_matches_zlib) {
    Bytes data = layout({{'r', 70003}});
    std::fill(data.begin() + 30000, data.begin() + 40000, 0xFF);  // the largest sums
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 5551u, 5552u, 5553u, 11104u, 70000u})
        for (uint32_t start : {1u, 0xFFF0FFF0u}) {
            for (size_t offset : {0u, 3u})  // aligned and unaligned loads
                EXPECT_EQ(boot_state_adler32(start, data.data() + offset, length),
                          uint32_t(adler32(start, data.data() + offset, uInt(length))))
                    << length << " at " << offset;
        }
}

// The reader refuses what uncompress refuses, and a stream of another length than the section says.
TEST(snapshot_zlib, reader_refuses_damaged_streams) {
    Bytes data = layout({{'r', 3000}, {'z', 8192}, {'r', 100}});
    const Bytes good = compress(data);
    Bytes out(data.size() + 1);
    ASSERT_TRUE(boot_state_zlib_uncompress(good.data(), good.size(), out.data(), data.size()));
    auto edited = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    const struct {
        const char* name;
        Bytes stream;
        size_t size;
    } cases[] = {
        {"not deflate", edited(0, 0x79), data.size()},
        {"window over 32 KiB", edited(0, 0x88), data.size()},
        {"header check", edited(1, 0x02), data.size()},
        {"preset dictionary", edited(1, 0x01 | 0x20), data.size()},
        {"Adler-32", edited(good.size() - 1, uint8_t(good.back() ^ 1)), data.size()},
        {"damaged data", edited(20, uint8_t(good[20] ^ 0x55)), data.size()},
        {"no trailer", Bytes(good.begin(), good.end() - 4), data.size()},
        {"cut short", Bytes(good.begin(), good.begin() + long(good.size() / 2)), data.size()},
        {"longer than the section", good, data.size() - 1},
        {"shorter than the section", good, data.size() + 1},
        {"too short for a stream", Bytes{0x78, 0x01, 0x03}, 0},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(boot_state_zlib_uncompress(c.stream.data(), c.stream.size(), out.data(), c.size)) << c.name;
}

}  // namespace

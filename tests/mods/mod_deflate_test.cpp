// The deflate decoder against zlib's encoder on varied inputs, and on hand-built malformed streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "zip_writer.h"

using VexlanV4::inflate_deflate;
using vexlan_test::deflate_raw;

namespace {

std::string sample(const std::string& kind, size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(size * 31 + kind.size()));
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (kind == "random") out.push_back(static_cast<char>(rng()));
        else if (kind == "zeros") out.push_back('\0');
        else if (kind == "text") out.push_back("the quick brown fox jumps over the lazy dog\n"[(i * 7 + rng() % 3) % 44]);
        else out.push_back(static_cast<char>("abcabcabd"[i % 9] + (i / 5000)));  // long repeats, shifting
    }
    return out;
}

bool decodes_to(const std::vector<uint8_t>& stream, const std::string& data, size_t expected) {
    std::vector<uint8_t> out;
    if (!inflate_deflate(stream.data(), stream.size(), expected, out)) return false;
    return std::string(out.begin(), out.end()) == data;
}

// Writes a deflate bit stream: fields least significant bit first, Huffman codes most significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used++);
        }
    }
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) bits((value >> i) & 1, 1);
    }
    // Fixed-code literal/length symbols and 5-bit distance symbols.
    void fixed_symbol(int symbol) {
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
};

// The head of a final dynamic block: HLIT, HDIST and all 19 code-length code lengths (3 bits each, stored in RFC
// 1951's order), symbol s getting length_of(s).
BitWriter dynamic_head(uint32_t hlit, uint32_t hdist, uint32_t (*length_of)(int symbol)) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(hlit, 5);
    w.bits(hdist, 5);
    w.bits(15, 4);
    for (const int symbol : order) w.bits(length_of(symbol), 3);
    return w;
}

// The 258 literal/length lengths (HLIT 1) of a code for 'a', end of block and length symbol 257 only, then the one
// distance length (HDIST 0). Each argument is the 2-bit code-length code of the length to send; zero runs go
// through symbol 18, whose code is `zeros`.
void send_lengths(BitWriter& w, uint32_t zeros, uint32_t a, uint32_t end, uint32_t length257, uint32_t distance) {
    const auto zero_run = [&](int count) {
        w.code(zeros, 2);
        w.bits(static_cast<uint32_t>(count - 11), 7);
    };
    zero_run(97);
    w.code(a, 2);
    zero_run(138);
    zero_run(256 - 98 - 138);
    w.code(end, 2);
    w.code(length257, 2);
    w.code(distance, 2);
}

}  // namespace

TEST(deflate, matches_zlib_on_varied_inputs_levels_and_strategies) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const char* kind : {"random", "zeros", "text", "repeats"}) {
        for (const size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{70000}}) {
            const std::string data = sample(kind, size);
            for (int level = 0; level <= 9; level += 3) {
                for (const int strategy : strategies) {
                    SCOPED_TRACE(std::string(kind) + " size " + std::to_string(size) + " level " +
                                 std::to_string(level) + " strategy " + std::to_string(strategy));
                    const std::vector<uint8_t> stream = deflate_raw(data, level, strategy);
                    EXPECT_TRUE(decodes_to(stream, data, data.size()));
                    // The declared size must be met exactly, from either side.
                    EXPECT_FALSE(decodes_to(stream, data, data.size() + 1));
                    if (!data.empty()) {
                        EXPECT_FALSE(decodes_to(stream, data, data.size() - 1));
                    }
                }
            }
        }
    }
}

TEST(deflate, trailing_bytes_after_the_final_block_are_ignored_and_truncation_fails) {
    const std::string data = sample("text", 5000);
    std::vector<uint8_t> stream = deflate_raw(data, 9);
    for (size_t cut = 0; cut < stream.size(); cut += 97) {
        std::vector<uint8_t> out;
        const std::vector<uint8_t> head(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_FALSE(inflate_deflate(head.data(), head.size(), data.size(), out)) << "cut at " << cut;
    }
    stream.insert(stream.end(), {0xFF, 0x00, 0x13});
    EXPECT_TRUE(decodes_to(stream, data, data.size()));
}

TEST(deflate, malformed_streams_are_refused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        size_t expected;
    };
    std::vector<Case> cases;
    {  // stored block whose NLEN is not the complement of LEN
        BitWriter w;
        w.bits(1, 1);
        w.bits(0, 2);
        w.bits(0, 5);
        w.bits(2, 16);
        w.bits(0xFFFC, 16);
        w.bits('h', 8);
        w.bits('i', 8);
        cases.push_back({"stored NLEN", w.bytes, 2});
    }
    {  // block type 3
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        w.bits(0, 16);
        cases.push_back({"type 3", w.bytes, 0});
    }
    // Final fixed-code blocks: literal 'a', then one length symbol with a 5-bit distance code, then end of block.
    const auto fixed_match = [](int length_symbol, uint32_t distance_code) {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('a');
        w.fixed_symbol(length_symbol);
        w.code(distance_code, 5);
        w.fixed_symbol(256);
        return w.bytes;
    };
    cases.push_back({"distance 2 before the start", fixed_match(257, 1), 4});
    cases.push_back({"length symbol 286", fixed_match(286, 0), 10});
    cases.push_back({"distance symbol 30", fixed_match(257, 30), 4});
    {  // distance 1 is in reach: "aaaa"
        const std::vector<uint8_t> control = fixed_match(257, 0);
        std::vector<uint8_t> out;
        EXPECT_TRUE(inflate_deflate(control.data(), control.size(), 4, out));
    }
    // Dynamic blocks: the code-length code gives symbols 0..18 the lengths below (3 bits each, in the stored
    // order), then the literal/length and distance lengths are sent with it.
    const auto dynamic = [](int hlit, int hdist, const std::vector<int>& length_symbols) {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(static_cast<uint32_t>(hlit), 5);
        w.bits(static_cast<uint32_t>(hdist), 5);
        w.bits(15, 4);  // all 19 code-length code lengths
        // Code-length code: symbols 0, 1, 8, 16, 17, 18 get length 3 (canonical codes 0..5 in symbol order).
        const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (const int symbol : order)
            w.bits(symbol == 0 || symbol == 1 || symbol == 8 || symbol == 16 || symbol == 17 || symbol == 18 ? 3 : 0, 3);
        const auto send = [&](int symbol) {
            const int codes[19] = {0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 4, 5};
            w.code(static_cast<uint32_t>(codes[symbol]), 3);
        };
        for (const int item : length_symbols) {
            if (item >= 0x100) {  // a repeat symbol with its extra bits: 0x100 * symbol + extra
                send(item >> 8);
                w.bits(static_cast<uint32_t>(item & 0xFF), (item >> 8) == 16 ? 2 : (item >> 8) == 17 ? 3 : 7);
            } else {
                send(item);
            }
        }
        return w;
    };
    {  // code lengths that start with a repeat of the previous length
        BitWriter w = dynamic(0, 0, {16 << 8});
        cases.push_back({"repeat without previous length", w.bytes, 1});
    }
    {  // a zero run that passes HLIT + HDIST + 258 lengths
        BitWriter w = dynamic(0, 0, {(18 << 8) | 127, (18 << 8) | 127, (18 << 8) | 127});
        cases.push_back({"repeat past the total", w.bytes, 1});
    }
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(inflate_deflate(c.stream.data(), c.stream.size(), c.expected, out)) << c.what;
    }
}

TEST(deflate, single_one_bit_distance_code_is_accepted) {
    // Dynamic block: literals 'a' and end of block with 1-bit codes, one distance symbol (0) with a 1-bit code;
    // "a" then a match of 3 at distance 1 gives "aaaa".
    BitWriter real = dynamic_head(1, 0, [](int symbol) -> uint32_t { return symbol == 1 || symbol == 2 || symbol == 18 ? 2 : 0; });
    // Code-length code in symbol order: 1 -> 00, 2 -> 01, 18 -> 10. 'a', 256 and 257 get length 2, distance 0 length 1.
    send_lengths(real, 2, 1, 1, 1, 0);
    // Literal code: 'a' -> 00, 256 -> 01, 257 -> 10 (2 bits each); distance 0 -> 0.
    real.code(0, 2);  // 'a'
    real.code(2, 2);  // length 3
    real.code(0, 1);  // distance 1
    real.code(1, 2);  // end of block
    std::vector<uint8_t> out;
    ASSERT_TRUE(inflate_deflate(real.bytes.data(), real.bytes.size(), 4, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "aaaa");
}

// A dynamic block whose distance lengths are all zero has no distance code: its literals decode, and a length symbol
// in it has no distance to find.
TEST(mod_deflate, a_block_of_literals_needs_no_distance_code) {
    // HLIT 1 (258 literal/length lengths), HDIST 0 (one distance length, 0). The code-length code gives symbols 0,
    // 1, 8 and 18 two bits each (canonical 00, 01, 10, 11 in symbol order).
    const auto block = [](uint8_t distance_length, const std::vector<std::pair<uint32_t, int>>& data) {
        BitWriter w = dynamic_head(
            1, 0, [](int symbol) -> uint32_t { return symbol == 0 || symbol == 1 || symbol == 8 || symbol == 18 ? 2 : 0; });
        send_lengths(w, 3, 1, 2, 2, distance_length == 0 ? 0 : 1);  // 'a': 1, 256 and 257: 8
        // Literal/length code: 'a' -> 0, 256 -> 10000000, 257 -> 10000001.
        for (const auto& [code, bits] : data) w.code(code, bits);
        return w.bytes;
    };
    const std::pair<uint32_t, int> a{0, 1}, end{0x80, 8}, length3{0x81, 8}, distance1{0, 1};
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        size_t expected;
        const char* decoded;  // null: refused
    };
    const Case cases[] = {
        {"literals only", block(0, {a, a, end}), 2, "aa"},
        {"a match without a distance code", block(0, {a, length3, distance1, end}), 4, nullptr},
        {"a match with one", block(1, {a, length3, distance1, end}), 4, "aaaa"},
        // The same kind of block with a complete literal code ('a' and end of block, one bit each), as zlib reads it.
        {"zlib's reading",
         {0x05, 0xE0, 0x01, 0x49, 0x00, 0x00, 0x00, 0x00, 0x20, 0x6C, 0xF5, 0xFF, 0x09, 0x41}, 3, "aaa"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        const bool ok = inflate_deflate(c.stream.data(), c.stream.size(), c.expected, out);
        EXPECT_EQ(ok, c.decoded != nullptr) << c.what;
        if (ok && c.decoded) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.decoded) << c.what;
        }
    }
}

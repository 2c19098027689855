// Raw deflate (RFC 1951) decoder for package archive entries. The decoded size is known from the archive's central
// directory, so the output is one buffer reserved up front and a stream must decode to exactly that size. Huffman
// codes are decoded a bit at a time (canonical codes, no tables); matches copy byte by byte so overlaps repeat.
#include <array>
#include <cstdint>
#include <vector>

#include "mods/mod_packages.h"

namespace VexlanV4 {
namespace {

constexpr int kMaxBits = 15;

constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct DeflateBits {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t bits = 0;
    int32_t count = 0;  // valid bits in `bits`; the stream's next bit is bit 0

    bool read(int n, uint32_t& value) {
        while (count < n) {
            if (next == end) return false;
            bits |= static_cast<uint64_t>(*next++) << count;
            count += 8;
        }
        value = static_cast<uint32_t>(n == 32 ? bits : bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return true;
    }
};

struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};
    std::vector<uint16_t> symbols;  // by code length, then by symbol value
};

// `may_be_empty`: a distance code may have no codes at all (a block of literals only, RFC 1951 3.2.7); a length
// symbol in such a block then fails to find a distance.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code, bool may_be_empty = false) {
    code.counts.fill(0);
    code.symbols.clear();
    for (const uint8_t length : lengths) {
        if (length > kMaxBits) return false;
        ++code.counts[length];
    }
    if (code.counts[0] == lengths.size()) return may_be_empty;
    int available = 1;
    for (int length = 1; length <= kMaxBits; ++length) {
        available = available * 2 - code.counts[length];
        if (available < 0) return false;  // over-subscribed; an incomplete code is fine
    }
    std::array<uint16_t, 16> offsets{};
    for (int length = 1; length < kMaxBits; ++length) offsets[length + 1] = offsets[length] + code.counts[length];
    code.symbols.resize(lengths.size() - code.counts[0]);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0) code.symbols[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    return true;
}

bool decode_symbol(DeflateBits& reader, const DeflateHuffman& code, uint16_t& symbol) {
    int code_value = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
        uint32_t bit = 0;
        if (!reader.read(1, bit)) return false;
        code_value |= static_cast<int>(bit);
        const int count = code.counts[length];
        if (code_value < first + count) {
            const size_t at = static_cast<size_t>(index + code_value - first);
            if (at >= code.symbols.size()) return false;
            symbol = code.symbols[at];
            return true;
        }
        index += count;
        first = (first + count) * 2;
        code_value *= 2;
    }
    return false;
}

bool read_dynamic_codes(DeflateBits& reader, DeflateHuffman& literals, DeflateHuffman& distances) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!reader.read(5, hlit) || !reader.read(5, hdist) || !reader.read(4, hclen)) return false;
    const size_t literal_count = hlit + 257, total = literal_count + hdist + 1;
    std::vector<uint8_t> code_lengths(19, 0);
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t length = 0;
        if (!reader.read(3, length)) return false;
        code_lengths[kOrder[i]] = static_cast<uint8_t>(length);
    }
    DeflateHuffman length_code;
    if (!build_huffman(code_lengths, length_code)) return false;
    std::vector<uint8_t> lengths;
    lengths.reserve(total);
    while (lengths.size() < total) {
        uint16_t symbol = 0;
        if (!decode_symbol(reader, length_code, symbol)) return false;
        if (symbol < 16) {
            lengths.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        uint32_t extra = 0;
        uint8_t repeated = 0;
        size_t times = 0;
        if (symbol == 16) {
            if (lengths.empty() || !reader.read(2, extra)) return false;
            repeated = lengths.back();
            times = 3 + extra;
        } else if (symbol == 17) {
            if (!reader.read(3, extra)) return false;
            times = 3 + extra;
        } else if (symbol == 18) {
            if (!reader.read(7, extra)) return false;
            times = 11 + extra;
        } else {
            return false;
        }
        if (lengths.size() + times > total) return false;
        lengths.insert(lengths.end(), times, repeated);
    }
    const std::vector<uint8_t> literal_lengths(lengths.begin(), lengths.begin() + static_cast<ptrdiff_t>(literal_count));
    const std::vector<uint8_t> distance_lengths(lengths.begin() + static_cast<ptrdiff_t>(literal_count), lengths.end());
    return build_huffman(literal_lengths, literals) && build_huffman(distance_lengths, distances, true);
}

void fixed_codes(DeflateHuffman& literals, DeflateHuffman& distances) {
    std::vector<uint8_t> lengths(288);
    for (size_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_huffman(lengths, literals);
    build_huffman(std::vector<uint8_t>(32, 5), distances);
}

bool inflate_codes(DeflateBits& reader, const DeflateHuffman& literals, const DeflateHuffman& distances,
                   size_t expected, std::vector<uint8_t>& out) {
    for (;;) {
        uint16_t symbol = 0;
        if (!decode_symbol(reader, literals, symbol)) return false;
        if (symbol < 256) {
            if (out.size() >= expected) return false;
            out.push_back(static_cast<uint8_t>(symbol));
        } else if (symbol == 256) {
            return true;
        } else if (symbol <= 285) {
            uint32_t extra = 0;
            if (!reader.read(kLengthExtra[symbol - 257], extra)) return false;
            const size_t length = kLengthBase[symbol - 257] + extra;
            uint16_t distance_symbol = 0;
            if (!decode_symbol(reader, distances, distance_symbol) || distance_symbol > 29) return false;
            if (!reader.read(kDistanceExtra[distance_symbol], extra)) return false;
            const size_t distance = kDistanceBase[distance_symbol] + extra;
            if (distance > out.size() || out.size() + length > expected) return false;
            for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        } else {
            return false;
        }
    }
}

}  // namespace

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(expected);
    DeflateBits reader{data, data + size};
    for (;;) {
        uint32_t final_block = 0, type = 0;
        if (!reader.read(1, final_block) || !reader.read(2, type)) return false;
        if (type == 0) {
            uint32_t skipped = 0, len = 0, nlen = 0;
            if (!reader.read(reader.count % 8, skipped) || !reader.read(16, len) || !reader.read(16, nlen)) return false;
            if (nlen != (~len & 0xFFFF) || out.size() + len > expected) return false;
            for (uint32_t i = 0; i < len; ++i) {
                uint32_t byte = 0;
                if (!reader.read(8, byte)) return false;
                out.push_back(static_cast<uint8_t>(byte));
            }
        } else if (type == 1 || type == 2) {
            DeflateHuffman literals, distances;
            if (type == 1) fixed_codes(literals, distances);
            else if (!read_dynamic_codes(reader, literals, distances)) return false;
            if (!inflate_codes(reader, literals, distances, expected, out)) return false;
        } else {
            return false;
        }
        if (final_block) return out.size() == expected;
    }
}

}  // namespace VexlanV4

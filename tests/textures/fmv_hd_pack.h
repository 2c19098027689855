// Movie pack fixtures built in the test: an index of flat-grey source frames and the flat-grey pictures that match
// them.
#pragma once
#include <cstdint>
#include <vector>

namespace texture_test {

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An index of version 3: 4 x 4 fingerprints, frames starting at the given sectors, k HD frames per source frame
// at a source frame rate of rate frames a second.
inline std::vector<uint8_t> index_file(const std::vector<uint8_t>& grey_per_frame, const std::vector<int32_t>& sectors,
                                       const char* magic = "FMVHD003", uint32_t k = 1, uint32_t rate = 0) {
    std::vector<uint8_t> b(magic, magic + 8);
    for (uint32_t v : {uint32_t(grey_per_frame.size()), 4u, 4u, k, rate, 1u, 0u, 0u, 0u, 0u, 0u, 0u}) put32(b, v);
    put32(b, 0), put32(b, 1000);  // the movie's sectors
    for (uint8_t grey : grey_per_frame) b.insert(b.end(), 16, grey);
    for (int32_t s : sectors) put32(b, uint32_t(s));
    return b;
}

// A 32 x 24 picture of one grey, as 0xAARRGGBB words.
inline std::vector<uint32_t> grey_frame(uint8_t grey) {
    return std::vector<uint32_t>(32 * 24, 0xFF000000u | grey * 0x010101u);
}

}  // namespace texture_test

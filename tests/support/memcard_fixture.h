// Memory-card images built in a test, block by block: a formatted card and saves with a title and a two-frame icon.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hw/sio/memcard.h"
#include "hw/sio/memcard_saves.h"

namespace vexlan_test {

inline std::vector<uint8_t> blank_card() {
    std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
    memcard_format(card.data());
    return card;
}

inline void seal_frame(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}

// Writes a save named `name` over `blocks` (1..15, in chain order): directory frames, a title frame with a two-frame
// icon (colour 1 red, colour 2 green) and each block's bytes filled with `fill` + its place after the title and icon
// frames.
inline void put_save(std::vector<uint8_t>& card, const std::string& name, const std::vector<int>& blocks, uint8_t fill,
                     const std::vector<uint8_t>& title) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t* e = card.data() + blocks[i] * MEMCARD_SECTOR_BYTES;
        std::memset(e, 0, MEMCARD_SECTOR_BYTES);
        e[0] = i == 0 ? 0x51 : i + 1 == blocks.size() ? 0x53 : 0x52;
        if (i == 0) {
            const uint32_t size = uint32_t(blocks.size()) * MEMCARD_BLOCK_BYTES;
            std::memcpy(e + 4, &size, 4);
            std::memcpy(e + 0x0A, name.c_str(), name.size());
        }
        const uint16_t next = i + 1 < blocks.size() ? uint16_t(blocks[i + 1] - 1) : 0xFFFF;
        e[8] = uint8_t(next);
        e[9] = uint8_t(next >> 8);
        seal_frame(e);
        uint8_t* data = card.data() + blocks[i] * MEMCARD_BLOCK_BYTES;
        std::memset(data, fill + int(i), MEMCARD_BLOCK_BYTES);
        if (i == 0) {
            std::memset(data, 0, 3 * MEMCARD_SECTOR_BYTES);
            data[0] = 'S', data[1] = 'C', data[2] = 0x12, data[3] = uint8_t(blocks.size());
            std::memcpy(data + 4, title.data(), title.size());
            data[0x62] = 0x1F;                      // colour 1: red
            data[0x64] = 0xE0, data[0x65] = 0x03;   // colour 2: green
            data[MEMCARD_SECTOR_BYTES] = 0x21;      // frame 1: pixel 0 red, pixel 1 green
            data[2 * MEMCARD_SECTOR_BYTES] = 0x02;  // frame 2: pixel 0 green, pixel 1 see-through
        }
    }
}

inline std::vector<uint8_t> card_block(const std::vector<uint8_t>& card, int block) {
    const uint8_t* at = card.data() + block * MEMCARD_BLOCK_BYTES;
    return std::vector<uint8_t>(at, at + MEMCARD_BLOCK_BYTES);
}

}  // namespace vexlan_test

// The saves of a memory-card image: its directory read and edited as the BIOS lays it out. Frame k (1..15) of block
// 0 describes save block k: a state word (0x51 first block of a save, 0x52 middle, 0x53 last, 0xA0..0xA3 free), the
// save's size in bytes (first block only), the next block of the chain (0xFFFF at the end), the file name, and an
// XOR of the frame's first 127 bytes in its last. A save's first block begins with its title frame ("SC", the icon
// frame count, the Shift-JIS title, a 16-colour palette) and up to three 16 x 16 4-bit icon frames.
#include "hw/sio/memcard_saves.h"

#include <cstring>
#include <vector>

#include "hw/sio/memcard.h"

namespace {

constexpr uint32_t kFrame = MEMCARD_SECTOR_BYTES;
constexpr uint8_t kFirst = 0x51, kMiddle = 0x52, kLast = 0x53, kFree = 0xA0;
constexpr uint16_t kEnd = 0xFFFF;

const uint8_t* entry(const uint8_t* image, int block) { return image + block * kFrame; }
uint8_t* entry(uint8_t* image, int block) { return image + block * kFrame; }
uint8_t state(const uint8_t* image, int block) { return entry(image, block)[0]; }
uint16_t next_of(const uint8_t* image, int block) {
    const uint8_t* e = entry(image, block);
    return uint16_t(e[8] | e[9] << 8);
}
bool is_free(uint8_t s) { return (s & 0xF0) == 0xA0; }

void seal(uint8_t* frame) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < kFrame - 1; ++i) x ^= frame[i];
    frame[kFrame - 1] = x;
}

// The blocks of the chain that starts at `first` (1..15), or empty when the chain is broken.
std::vector<int> chain(const uint8_t* image, int first) {
    std::vector<int> blocks;
    bool seen[MEMCARD_SAVE_BLOCKS + 1] = {};
    for (int b = first;;) {
        if (b < 1 || b > MEMCARD_SAVE_BLOCKS || seen[b]) return {};
        const uint8_t s = state(image, b);
        if (blocks.empty() ? s != kFirst : s != kMiddle && s != kLast) return {};
        seen[b] = true;
        blocks.push_back(b);
        const uint16_t next = next_of(image, b);
        if (next == kEnd) return blocks.size() == 1 || s == kLast ? blocks : std::vector<int>{};
        if (s == kLast) return {};
        b = next + 1;  // the directory counts blocks from 0
    }
}

std::vector<int> first_blocks(const uint8_t* image) {
    std::vector<int> firsts;
    for (int b = 1; b <= MEMCARD_SAVE_BLOCKS; ++b)
        if (state(image, b) == kFirst) firsts.push_back(b);
    return firsts;
}

// Shift-JIS title text to UTF-8: ASCII as it is, the full-width space, digits and Latin letters as ASCII, other
// double-byte characters as "?".
void title_text(const uint8_t* raw, char* out, size_t size) {
    size_t n = 0;
    for (int i = 0; i < 64 && raw[i] && n + 1 < size;) {
        const uint8_t c = raw[i];
        if (c < 0x80) {
            out[n++] = char(c);
            ++i;
            continue;
        }
        if (i + 1 >= 64) break;
        const unsigned code = unsigned(c) << 8 | raw[i + 1];
        i += 2;
        char ascii = '?';
        if (code == 0x8140) ascii = ' ';
        else if (code >= 0x824F && code <= 0x8258) ascii = char('0' + code - 0x824F);
        else if (code >= 0x8260 && code <= 0x8279) ascii = char('A' + code - 0x8260);
        else if (code >= 0x8281 && code <= 0x829A) ascii = char('a' + code - 0x8281);
        else if (code == 0x8146) ascii = ':';
        else if (code == 0x815E) ascii = '/';
        else if (code == 0x817C) ascii = '-';
        out[n++] = ascii;
    }
    while (n && out[n - 1] == ' ') --n;
    out[n] = 0;
}

void read_icon(const uint8_t* block, MemcardSave& save) {
    const uint8_t flag = block[2];
    save.icon_frames = flag >= 0x11 && flag <= 0x13 ? flag - 0x10 : 0;
    uint32_t palette[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned c = block[0x60 + 2 * i] | block[0x61 + 2 * i] << 8;
        const unsigned r = (c & 31) * 255 / 31, g = (c >> 5 & 31) * 255 / 31, b = (c >> 10 & 31) * 255 / 31;
        palette[i] = c == 0 ? 0u : (0xFFu << 24 | b << 16 | g << 8 | r);  // colour 0000 is see-through
    }
    for (int f = 0; f < save.icon_frames; ++f) {
        const uint8_t* pixels = block + (f + 1) * kFrame;
        for (int p = 0; p < 256; ++p) save.icon[f][p] = palette[pixels[p / 2] >> (p % 2 ? 4 : 0) & 15];
    }
}

}  // namespace

int memcard_saves_list(const uint8_t* image, MemcardSave* out, int capacity) {
    int count = 0;
    for (int first : first_blocks(image)) {
        const std::vector<int> blocks = chain(image, first);
        if (blocks.empty()) continue;
        if (count < capacity && out) {
            MemcardSave& s = out[count];
            std::memset(&s, 0, sizeof s);
            const uint8_t* e = entry(image, first);
            std::memcpy(s.file_name, e + 0x0A, 20);
            s.size = uint32_t(e[4] | e[5] << 8 | e[6] << 16 | uint32_t(e[7]) << 24);
            s.block_count = int32_t(blocks.size());
            s.first_block = first;
            const uint8_t* block = image + first * MEMCARD_BLOCK_BYTES;
            std::memcpy(s.raw_title, block + 4, sizeof s.raw_title);
            if (block[0] == 'S' && block[1] == 'C') {
                title_text(s.raw_title, s.title, sizeof s.title);
                read_icon(block, s);
            }
        }
        ++count;
    }
    return count;
}

int memcard_saves_free_blocks(const uint8_t* image, uint16_t* used) {
    int free_blocks = 0;
    uint16_t mask = 0;
    for (int b = 1; b <= MEMCARD_SAVE_BLOCKS; ++b) {
        if (is_free(state(image, b))) ++free_blocks;
        else mask |= uint16_t(1u << (b - 1));
    }
    if (used) *used = mask;
    return free_blocks;
}

int memcard_saves_structure_ok(const uint8_t* image) {
    if (image[0] != 'M' || image[1] != 'C') return 0;
    bool in_chain[MEMCARD_SAVE_BLOCKS + 1] = {};
    for (int first : first_blocks(image)) {
        const std::vector<int> blocks = chain(image, first);
        if (blocks.empty()) return 0;
        for (int b : blocks) {
            if (in_chain[b]) return 0;
            in_chain[b] = true;
        }
    }
    for (int b = 1; b <= MEMCARD_SAVE_BLOCKS; ++b) {
        const uint8_t s = state(image, b);
        if (!in_chain[b] && !is_free(s)) return 0;
    }
    return 1;
}

int memcard_saves_copy(const uint8_t* from, int index, uint8_t* to) {
    if (!memcard_saves_structure_ok(from) || !memcard_saves_structure_ok(to)) return -1;
    const std::vector<int> firsts = first_blocks(from);
    if (index < 0 || index >= int(firsts.size())) return -1;
    const std::vector<int> blocks = chain(from, firsts[index]);
    const uint8_t* name = entry(from, firsts[index]) + 0x0A;
    for (int first : first_blocks(to))
        if (std::memcmp(entry(to, first) + 0x0A, name, 20) == 0) return -3;
    std::vector<int> targets;
    for (int b = 1; b <= MEMCARD_SAVE_BLOCKS && targets.size() < blocks.size(); ++b)
        if (is_free(state(to, b))) targets.push_back(b);
    if (targets.size() < blocks.size()) return -2;
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::memcpy(to + targets[i] * MEMCARD_BLOCK_BYTES, from + blocks[i] * MEMCARD_BLOCK_BYTES, MEMCARD_BLOCK_BYTES);
        uint8_t* e = entry(to, targets[i]);
        std::memcpy(e, entry(from, blocks[i]), kFrame);
        const uint16_t next = i + 1 < blocks.size() ? uint16_t(targets[i + 1] - 1) : kEnd;
        e[8] = uint8_t(next);
        e[9] = uint8_t(next >> 8);
        seal(e);
    }
    return 0;
}

int memcard_saves_delete(uint8_t* image, int index) {
    if (!memcard_saves_structure_ok(image)) return -1;
    const std::vector<int> firsts = first_blocks(image);
    if (index < 0 || index >= int(firsts.size())) return -1;
    for (int b : chain(image, firsts[index])) {
        uint8_t* e = entry(image, b);
        std::memset(e, 0, kFrame);
        e[0] = kFree;
        e[8] = e[9] = 0xFF;
        seal(e);
    }
    return 0;
}

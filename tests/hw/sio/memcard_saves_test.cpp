// The saves of a memory-card image: the directory read as saves with titles and icons, copies between cards and
// deletes, on cards built here block by block.
#include "hw/sio/memcard_saves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/sio/memcard.h"

namespace {

using Card = std::vector<uint8_t>;

Card blank_card() {
    Card card(MEMCARD_IMAGE_BYTES);
    memcard_format(card.data());
    return card;
}

void seal(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}

// Writes a save named `name` over `blocks` (1..15, in chain order): directory frames, a title frame with a two-frame
// icon and each block's bytes filled with `fill` after the title and icon frames.
void put_save(Card& card, const std::string& name, const std::vector<int>& blocks, uint8_t fill,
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
        seal(e);
        uint8_t* data = card.data() + blocks[i] * MEMCARD_BLOCK_BYTES;
        std::memset(data, fill + int(i), MEMCARD_BLOCK_BYTES);
        if (i == 0) {
            std::memset(data, 0, 3 * MEMCARD_SECTOR_BYTES);
            data[0] = 'S', data[1] = 'C', data[2] = 0x12, data[3] = uint8_t(blocks.size());
            std::memcpy(data + 4, title.data(), title.size());
            data[0x62] = 0x1F;  // colour 1: red
            data[0x64] = 0xE0, data[0x65] = 0x03;  // colour 2: green
            data[MEMCARD_SECTOR_BYTES] = 0x21;      // frame 1: pixel 0 red, pixel 1 green
            data[2 * MEMCARD_SECTOR_BYTES] = 0x02;  // frame 2: pixel 0 green, pixel 1 see-through
        }
    }
}

std::vector<MemcardSave> saves_of(const Card& card) {
    std::vector<MemcardSave> saves(15);
    saves.resize(memcard_saves_list(card.data(), saves.data(), 15));
    return saves;
}

std::vector<uint8_t> block_bytes(const Card& card, int block) {
    const uint8_t* at = card.data() + block * MEMCARD_BLOCK_BYTES;
    return std::vector<uint8_t>(at, at + MEMCARD_BLOCK_BYTES);
}

const std::vector<uint8_t> kFullWidthTitle = {0x82, 0x60, 0x82, 0x81, 0x81, 0x40, 0x82, 0x50, 'x'};  // "Aa 1x"

TEST(memcard_saves, the_directory_reads_as_saves_with_titles_and_icons) {
    Card card = blank_card();
    put_save(card, "BASLUS-12345AAAA", {3, 1}, 0x40, kFullWidthTitle);
    put_save(card, "BASLUS-12345BBBB", {5}, 0x60, {'P', 'l', 'a', 'i', 'n', ' ', ' '});
    ASSERT_TRUE(memcard_saves_structure_ok(card.data()));
    const std::vector<MemcardSave> saves = saves_of(card);
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_STREQ(saves[0].file_name, "BASLUS-12345AAAA");
    EXPECT_STREQ(saves[0].title, "Aa 1x");
    EXPECT_EQ(saves[0].raw_title[0], 0x82);
    EXPECT_EQ(saves[0].block_count, 2);
    EXPECT_EQ(saves[0].first_block, 3);
    EXPECT_EQ(saves[0].size, 2 * MEMCARD_BLOCK_BYTES);
    ASSERT_EQ(saves[0].icon_frames, 2);
    EXPECT_EQ(saves[0].icon[0][0], 0xFF0000FFu);
    EXPECT_EQ(saves[0].icon[0][1], 0xFF00FF00u);
    EXPECT_EQ(saves[0].icon[1][0], 0xFF00FF00u);
    EXPECT_EQ(saves[0].icon[1][1], 0u);
    EXPECT_STREQ(saves[1].title, "Plain");
    uint16_t used = 0;
    EXPECT_EQ(memcard_saves_free_blocks(card.data(), &used), 12);
    EXPECT_EQ(used, 0x15);
}

TEST(memcard_saves, a_broken_chain_is_a_damaged_card) {
    const struct {
        const char* what;
        int block;
        uint8_t state, next_low, next_high;
    } faults[] = {
        {"a middle block outside any chain", 9, 0x52, 0xFF, 0xFF},
        {"a chain that runs into a free block", 1, 0xA0, 0xFF, 0xFF},
        {"a chain that loops", 1, 0x52, 2, 0},  // block 3 -> 1 -> 3
        {"a first block pointing past the card", 3, 0x51, 20, 0},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        Card card = blank_card();
        put_save(card, "BASLUS-12345AAAA", {3, 1}, 0x40, kFullWidthTitle);
        uint8_t* e = card.data() + f.block * MEMCARD_SECTOR_BYTES;
        e[0] = f.state, e[8] = f.next_low, e[9] = f.next_high;
        seal(e);
        EXPECT_FALSE(memcard_saves_structure_ok(card.data()));
        Card other = blank_card();
        EXPECT_EQ(memcard_saves_copy(card.data(), 0, other.data()), -1);
    }
}

// A save copied to a card whose free blocks are scattered lands in them block for block; the source is untouched,
// the same name is refused a second time and a save larger than the free room does not fit.
TEST(memcard_saves, a_copy_fills_free_blocks_with_the_same_bytes_and_refuses_what_cannot_fit) {
    Card from = blank_card(), to = blank_card();
    put_save(from, "BASLUS-12345AAAA", {2, 7, 4}, 0x40, kFullWidthTitle);
    put_save(to, "BASLUS-99999KEEP", {1, 3}, 0x10, {'K'});
    const Card before = from;
    ASSERT_EQ(memcard_saves_copy(from.data(), 0, to.data()), 0);
    EXPECT_EQ(from, before);
    EXPECT_TRUE(memcard_saves_structure_ok(to.data()));
    const std::vector<MemcardSave> saves = saves_of(to);
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_STREQ(saves[1].file_name, "BASLUS-12345AAAA");
    EXPECT_EQ(saves[1].block_count, 3);
    const int placed[] = {2, 4, 5}, source[] = {2, 7, 4};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block_bytes(to, placed[i]), block_bytes(from, source[i])) << i;
    EXPECT_EQ(memcard_saves_copy(from.data(), 0, to.data()), -3);
    EXPECT_EQ(memcard_saves_copy(from.data(), 1, to.data()), -1);

    Card full = blank_card();
    for (int b = 1; b <= 13; ++b) put_save(full, "BASLUS-00000F" + std::to_string(b), {b}, 0x20, {'F'});
    EXPECT_EQ(memcard_saves_copy(from.data(), 0, full.data()), -2);
    EXPECT_EQ(memcard_saves_free_blocks(full.data(), nullptr), 2);
}

TEST(memcard_saves, a_delete_frees_every_block_of_the_save) {
    Card card = blank_card();
    put_save(card, "BASLUS-12345AAAA", {2, 7, 4}, 0x40, kFullWidthTitle);
    put_save(card, "BASLUS-12345BBBB", {5}, 0x60, {'B'});
    ASSERT_EQ(memcard_saves_delete(card.data(), 0), 0);
    EXPECT_TRUE(memcard_saves_structure_ok(card.data()));
    const std::vector<MemcardSave> saves = saves_of(card);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_STREQ(saves[0].file_name, "BASLUS-12345BBBB");
    uint16_t used = 0;
    EXPECT_EQ(memcard_saves_free_blocks(card.data(), &used), 14);
    EXPECT_EQ(used, 1u << 4);
    EXPECT_EQ(memcard_saves_delete(card.data(), 1), -1);
}

}  // namespace

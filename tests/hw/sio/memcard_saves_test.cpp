// The saves of a memory-card image: the directory read as saves with titles and icons, copies between cards and
// deletes, on cards built here block by block.
#include "hw/sio/memcard_saves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/sio/memcard.h"
#include "memcard_fixture.h"

namespace {

using Card = std::vector<uint8_t>;
using vexlan_test::blank_card;
using vexlan_test::put_save;

void seal(uint8_t* frame) { vexlan_test::seal_frame(frame); }

std::vector<MemcardSave> saves_of(const Card& card) {
    std::vector<MemcardSave> saves(15);
    saves.resize(memcard_saves_list(card.data(), saves.data(), 15));
    return saves;
}

std::vector<uint8_t> block_bytes(const Card& card, int block) { return vexlan_test::card_block(card, block); }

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

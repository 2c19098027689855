// Texture banks: definitions by 16-bit number that never change once made, forgetting ranges, the lazy resolver,
// bank numbers and precision records read from packets in registered arenas.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_mod_plugin_services.h"
#include "mods/texture_banks.h"

namespace {

using vexlan_fake::plugin_services;

struct texture_banks : ::testing::Test {
    void SetUp() override { ASSERT_EQ(mod_texture_banks_reset_session(), 1); }
    void TearDown() override {
        mod_texture_banks_reset_session();
        plugin_services.guest_words.clear();
    }
};

uint32_t s_resolver_calls = 0;

TEST_F(texture_banks, banks_are_defined_once_forgotten_by_range_and_resolved_lazily) {
    std::vector<uint16_t> image(4 * 2, 0x1234);
    uint32_t w = 9, h = 9;
    EXPECT_EQ(psx_mod_define_texture_bank(65536, 4, 2, image.data()), 0);  // bank 0
    EXPECT_EQ(psx_mod_define_texture_bank(1, 1025, 2, image.data()), 0);
    ASSERT_EQ(psx_mod_define_texture_bank(65537, 4, 2, image.data()), 1);  // bank 1
    ASSERT_NE(mod_texture_bank_pixels(1, &w, &h), nullptr);
    EXPECT_EQ(w * 10 + h, 42u);
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 2, image.data()), 1);  // the same image again
    std::vector<uint16_t> other = image;
    other[7] = 0;
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 2, other.data()), 0);
    EXPECT_EQ(mod_texture_bank_pixels(1, &w, &h)[7], 0x1234);

    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 1), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(1, 4, 2, other.data()), 1);

    s_resolver_calls = 0;
    psx_mod_set_texture_bank_resolver([](uint32_t) { s_resolver_calls++; });
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
    EXPECT_EQ(w + h, 0u);
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, &h), nullptr);
    EXPECT_EQ(s_resolver_calls, 2u);
    psx_mod_set_texture_bank_resolver([](uint32_t bank) {
        const uint16_t pixel = 0x7FFF;
        psx_mod_define_texture_bank(bank, 1, 1, &pixel);
    });
    ASSERT_NE(mod_texture_bank_pixels(7, &w, &h), nullptr);
    EXPECT_EQ(w * h, 1u);

    psx_mod_set_texture_bank_batching(1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 1), 1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 2), 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, -1), 0);
}

TEST_F(texture_banks, packets_in_arenas_name_banks_and_carry_precision) {
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena, 0u);
    uint32_t words[9] = {0x34000000, 0, 0, 0xCD000000, 0, 0, 0xAB000000, 0, 0};
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 9), 0xABCDu);
    EXPECT_EQ(mod_texture_packet_bank(arena + 44, words, 9), 0xABCDu);
    EXPECT_EQ(mod_texture_packet_bank(arena + 48, words, 9), 0u);  // runs past the arena
    EXPECT_EQ(mod_texture_packet_bank(0x80000000, words, 9), 0u);  // in no arena
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 8), 0u);
    words[0] = 0x38000000;
    EXPECT_EQ(mod_texture_packet_bank(arena, words, 9), 0u);

    auto put_float = [&](uint32_t at, float value) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        plugin_services.guest_words[at] = word;
    };
    plugin_services.guest_words[arena + 36] = 0x48545031;
    for (int i = 0; i < 3; i++) put_float(arena + 40 + 4 * i, 0.5f);
    for (int i = 0; i < 6; i++) put_float(arena + 52 + 4 * i, -2048.0f + i);
    float weights[3], coordinates[6];
    ASSERT_EQ(mod_texture_packet_precision(arena, weights, coordinates), 1);
    EXPECT_EQ(coordinates[5], -2043.0f);
    struct Case {
        uint32_t at;
        float value;
    } broken[] = {{40, 0.0f}, {48, 1.5f}, {56, 2048.5f}};
    for (const Case& c : broken) {
        put_float(arena + c.at, c.value);
        EXPECT_EQ(mod_texture_packet_precision(arena, weights, coordinates), 0) << c.at;
        put_float(arena + c.at, c.at < 52 ? 0.5f : 0.0f);
    }
    EXPECT_EQ(mod_texture_packet_precision(arena + 8, weights, coordinates), 0);  // no room for the record
}

}  // namespace

// Mod memory arenas: allocation, window queries, the bus view, render-pass journal and hash, snapshot section 17.
#include "runtime/mod_memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "bus_fixture.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"

namespace {

struct mod_arena : testing::Test {
    void SetUp() override {
        vexlan_test::boot_bus();
        g_psx_render_pass_active = 0;
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_mod_memory_reset_session();
    }
};

TEST_F(mod_arena, allocation_sequence) {
    EXPECT_EQ(psx_mod_memory_alloc(10, 0), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 16), 0x9F000010u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 24), 0u) << "not a power of two";
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u) << "above 4096";
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(mod_memory_used, 0x14u);

    ASSERT_EQ(psx_mod_memory_reset_session(), 1);
    EXPECT_EQ(psx_mod_memory_alloc(0x100000u, 1), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
    EXPECT_EQ(mod_memory_used, 0x100000u) << "a refused allocation leaves the used count";

    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x7FFFFFu, 0), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(2, 4), 0u) << "rounded up past the end";
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 0), 0x80800000u + 0x7FFFFFu);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0xFFFFFFFFu, 0), 0u);
}

TEST_F(mod_arena, allocations_are_zeroed_and_survive_a_plain_session_start) {
    uint32_t a = psx_mod_memory_alloc(8, 0);
    psx_write_word(a, 0x12345678u);
    EXPECT_EQ(psx_mod_memory_begin_session(0), 1);
    EXPECT_EQ(psx_read_word(a), 0x12345678u);
    EXPECT_EQ(psx_mod_memory_begin_session(1), 1);
    EXPECT_EQ(mod_memory_used, 0u);
    EXPECT_EQ(psx_mod_memory_alloc(8, 0), a);
    EXPECT_EQ(psx_read_word(a), 0u);
}

TEST_F(mod_arena, window_queries) {
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(64, 0), 0x80800000u);
    for (bool ram_8mb : {false, true}) {
        vexlan_test::boot_bus(ram_8mb);
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80003Cu), 0x80003Cu);
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800040u), 0x40u);
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0xFF80003Fu), 0x80003Cu) << "24-bit word address";
        EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x800010u);
        EXPECT_EQ(psx_gpu_packet_key(0xA0000010u), 0x10u);
    }
    vexlan_test::boot_bus();
    EXPECT_EQ(psx_gpu_packet_key(0x80200010u), 0x10u) << "mirrored RAM addresses share a key";
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 64), 1);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800001u, 64), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0), 0);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x807FFFFCu, 8), 0);
    EXPECT_NE(psx_mod_gpu_dma_read_view(0x00800020u, 32), nullptr);
    EXPECT_EQ(psx_mod_gpu_dma_read_view(0x00800020u, 33), nullptr);

    const uint32_t packet[2] = {0x01000000u, 0xE1000600u};
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800008u, packet, sizeof packet), 1);
    EXPECT_EQ(psx_read_word(0x8080000Cu), 0xE1000600u);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x8080003Cu, packet, sizeof packet), 0) << "past the used part";
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0xC0800000u, packet, 4), 0);
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800000u, nullptr, 4), 0);
}

TEST_F(mod_arena, hash_journal_and_rollback) {
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull) << "two empty regions";
    uint32_t a = psx_mod_memory_alloc(0x2000, 0);
    uint32_t w = psx_mod_gpu_dma_memory_alloc(16, 0);
    psx_write_word(a + 0x1000, 0x11111111u);
    psx_write_word(w, 0x22222222u);
    const uint64_t before = render_pass_mod_arenas_hash();
    EXPECT_NE(before, 0x14650FB0739D0383ull);

    g_psx_render_pass_active = 1;
    psx_write_word(a + 0x1000, 0xAAAAAAAAu);  // journalled, then performed
    psx_write_word(a + 0x1004, 0xBBBBBBBBu);  // same page: journalled once
    psx_write_half(w + 2, 0xCCCCu);
    EXPECT_EQ(psx_read_word(a + 0x1000), 0xAAAAAAAAu);
    EXPECT_NE(render_pass_mod_arenas_hash(), before);
    EXPECT_EQ(psx_mod_memory_reset_session(), 0) << "refused during a render pass";
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(a + 0x1000), 0x11111111u);
    EXPECT_EQ(psx_read_word(a + 0x1004), 0u);
    EXPECT_EQ(psx_read_word(w), 0x22222222u);
    EXPECT_EQ(render_pass_mod_arenas_hash(), before);

    // A second pass journals the page again (the bits were cleared by the rollback).
    g_psx_render_pass_active = 1;
    psx_write_word(a + 0x1000, 0x33333333u);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(a + 0x1000), 0x11111111u);
}

TEST_F(mod_arena, journal_grows_past_its_first_capacity) {
    uint32_t w = psx_mod_gpu_dma_memory_alloc(100 * 4096, 0);
    g_psx_render_pass_active = 1;
    for (uint32_t page = 0; page < 100; page++) psx_write_word(w + page * 4096, page + 1);
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    for (uint32_t page = 0; page < 100; page++) ASSERT_EQ(psx_read_word(w + page * 4096), 0u) << page;
}

TEST_F(mod_arena, snapshot_section) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u) << "no section without allocations";
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    uint32_t a = psx_mod_memory_alloc(8, 0);
    uint32_t w = psx_mod_gpu_dma_memory_alloc(4, 0);
    psx_write_word(a, 0xA1A2A3A4u);
    psx_write_word(w, 0xB1B2B3B4u);
    ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 16u + 8u + 4u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), (8u * 0x01000193u) ^ 4u ^ 0x4D4F4402u);
    std::vector<uint8_t> section(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(section.data());
    EXPECT_EQ(section[0], 1);
    EXPECT_EQ(section[6], 0x80);
    EXPECT_EQ(section[8], 8);
    EXPECT_EQ(section[12], 4);
    EXPECT_EQ(section[16], 0xA4);
    EXPECT_EQ(section[24], 0xB4);

    psx_write_word(a, 0);
    psx_write_word(w, 0);
    ASSERT_EQ(psx_mod_memory_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
    EXPECT_EQ(psx_read_word(a), 0xA1A2A3A4u);
    EXPECT_EQ(psx_read_word(w), 0xB1B2B3B4u);

    EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 15), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(nullptr, 28), 0);
    std::vector<uint8_t> bad = section;
    bad[0] = 2;
    EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), 28), 0) << "version";
    bad = section;
    bad[6] = 0x40;
    EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), 28), 0) << "window size word";
    psx_mod_gpu_dma_memory_alloc(4, 0);  // the live layout no longer matches the stored one
    EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 28), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), 28), 0);
    EXPECT_EQ(psx_read_word(a), 0xA1A2A3A4u) << "a refused section changes nothing";
}

}  // namespace

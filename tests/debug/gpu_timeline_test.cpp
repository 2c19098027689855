// The GPU timeline and the present image ring: what is held, what is found, and what freezing keeps.
#include "debug/gpu_timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A thumbnail already scaled: 120 rows of width R,G,B,x pixels, every pixel (r, row, b).
std::vector<uint8_t> rows_of(int width, uint8_t r, uint8_t b) {
    std::vector<uint8_t> px(size_t(width) * 4 * kPresentImageRows);
    for (int row = 0; row < kPresentImageRows; row++)
        for (int x = 0; x < width; x++) {
            uint8_t* p = &px[(size_t(row) * width + x) * 4];
            p[0] = r, p[1] = uint8_t(row * 2), p[2] = b, p[3] = 0xEE;
        }
    return px;
}

TEST(debug_server_gpu_timeline, thumbnail_widths) {
    const struct {
        int w, h, want;
    } cases[] = {{640, 480, 160}, {4000, 100, 720}, {1, 1000, 1}, {0, 240, 0}, {320, -1, 0}, {368, 240, 184}};
    for (const auto& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(debug_server_gpu_timeline, kinds_entries_and_freezing) {
    const struct {
        uint32_t kind;
        const char* name;
    } names[] = {{1, "vblank"}, {5, "ll_end"}, {0x106, "present"}, {9, "fill"}, {0, "?"}, {10, "?"}, {0xFF, "?"}};
    for (const auto& n : names) EXPECT_STREQ(gpu_timeline_kind_name(n.kind), n.name) << n.kind;

    const uint64_t start = gpu_timeline_total();
    gpu_timeline_note(GPU_TL_FILL, 0x00100020, 0x00080010);
    GpuTimelineEntry e{};
    ASSERT_EQ(gpu_timeline_get(start, &e), 1);
    EXPECT_EQ(e.kind, GPU_TL_FILL);
    EXPECT_EQ(e.detail, 0x00100020u);
    EXPECT_EQ(e.value, 0x00080010u);
    EXPECT_EQ(gpu_timeline_get(start + 1, &e), 0);

    for (uint32_t i = 0; i < kGpuTimelineSize + 10; i++) gpu_timeline_note(GPU_TL_VBLANK, i & 1, 0);
    gpu_timeline_set_frozen(1);
    const uint64_t total = gpu_timeline_total();
    gpu_timeline_note(GPU_TL_PRESENT, 1, 2);
    EXPECT_EQ(gpu_timeline_total(), total);
    EXPECT_EQ(gpu_timeline_get(total - kGpuTimelineSize, &e), 1);
    EXPECT_EQ(gpu_timeline_get(total - kGpuTimelineSize - 1, &e), 0);
    ASSERT_EQ(gpu_timeline_get(total - 1, &e), 1);
    EXPECT_EQ(e.kind, GPU_TL_VBLANK);
    EXPECT_EQ(e.detail, (kGpuTimelineSize + 9) & 1);
    gpu_timeline_set_frozen(0);
    gpu_timeline_note(GPU_TL_PRESENT, 1, 2);
    EXPECT_EQ(gpu_timeline_total(), total + 1);
}

TEST(debug_server_present_image_ring, pushes_are_kept_converted_and_found) {
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    uint32_t frame = 0;
    uint32_t base = 0;  // pushes of cases run earlier in this process
    present_image_ring_sequence_span(nullptr, &base);
    if (base == 0) { EXPECT_EQ(present_image_ring_get_rgb(5, &rgb, &w, &h), 0); }  // empty: nothing allocated or found

    const std::vector<uint8_t> first = rows_of(8, 0xFF, 0x10);
    present_image_ring_push(7, first.data(), 8, 8 * 4, 0);
    present_image_ring_push(7, rows_of(4, 0x00, 0xF8).data(), 4, 4 * 4, 1);  // same frame, next slot, flipped
    ASSERT_EQ(present_image_ring_get_rgb(7, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, kPresentImageRows);
    EXPECT_EQ(rgb[0], 0xF8);                           // 8-bit red through RGB565
    EXPECT_EQ(rgb[(10 * 8 + 3) * 3 + 1], 20);          // row 10's green survives its 6 bits
    EXPECT_EQ(rgb[2], 0x10);
    std::free(rgb);
    ASSERT_EQ(present_image_ring_get_sequence_rgb(base + 2, &rgb, &w, &h, &frame), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(frame, 7u);
    EXPECT_EQ(rgb[1], (kPresentImageRows - 1) * 2 & 0xFC);  // the bottom row came first
    EXPECT_EQ(rgb[2], 0xF8);
    std::free(rgb);

    // Ignored pushes take no slot.
    present_image_ring_push(9, nullptr, 8, 32, 0);
    present_image_ring_push(9, first.data(), 0, 32, 0);
    present_image_ring_push(9, first.data(), 721, 32, 0);
    uint32_t newest = 0;
    present_image_ring_sequence_span(nullptr, &newest);
    EXPECT_EQ(newest, base + 2);

    present_image_ring_set_frozen(1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    present_image_ring_push(9, first.data(), 8, 32, 0);
    present_image_ring_set_frozen(0);
    EXPECT_EQ(present_image_ring_accepting(), 1);
    present_image_ring_sequence_span(nullptr, &newest);
    EXPECT_EQ(newest, base + 2);
    int count = 0;

    for (uint32_t f = 100; f < 100 + kPresentImageSlots - 1; f++) present_image_ring_push(f, first.data(), 8, 32, 0);
    uint32_t lo = 0, hi = 0, seq_lo = 0, seq_hi = 0;
    present_image_ring_span(&lo, &hi, &count);
    present_image_ring_sequence_span(&seq_lo, &seq_hi);
    EXPECT_EQ(count, kPresentImageSlots);
    EXPECT_EQ(lo, 7u);
    EXPECT_EQ(hi, 100u + kPresentImageSlots - 2);
    EXPECT_EQ(seq_lo, base + 2);  // the first push was overwritten by the 601st
    EXPECT_EQ(seq_hi, base + uint32_t(kPresentImageSlots) + 1);
    EXPECT_EQ(present_image_ring_get_sequence_rgb(base + 1, &rgb, &w, &h, &frame), 0);
    ASSERT_EQ(present_image_ring_get_rgb(7, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 4);  // frame 7 is now only the second push
    std::free(rgb);
}

TEST(debug_server_present_image_ring, a_full_image_is_box_filtered) {
    // 4 × 240 source: the left two columns white, the right two black; every thumbnail row averages two source rows.
    std::vector<uint32_t> src(4 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 4; x++) src[size_t(y) * 4 + x] = x < 2 ? 0xFFFFFFFFu : (y % 2 ? 0xFF0000F8u : 0xFF000000u);
    present_image_ring_push_argb(3, src.data(), 4, 240, 4);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_rgb(3, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(rgb[0], 0xF8);
    EXPECT_EQ(rgb[1], 0xFC);
    EXPECT_EQ(rgb[3], 0x00);
    EXPECT_EQ(rgb[5], 0x78);  // blue (0xF8 + 0) / 2 = 0x7C, cut to 5 bits
    std::free(rgb);
}

TEST(debug_server_present_image_ring, the_environment_switch_turns_it_off) {
    gpu_timeline_reset();  // the switch is read at the ring's first use after a reset
    setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    const std::vector<uint8_t> px = rows_of(8, 1, 2);
    present_image_ring_push(1, px.data(), 8, 32, 0);
    int count = -1;
    present_image_ring_span(nullptr, nullptr, &count);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    EXPECT_EQ(count, 0);
    unsetenv("PSX_PRESENT_IMAGE_RING");
    gpu_timeline_reset();
    EXPECT_EQ(present_image_ring_accepting(), 1);
}

}  // namespace

// 2D background streaming in native-wide mode: the streamer hooks widen by the revealed columns, background layers
// get their own view windows, and the title refill rewrites the tile ring from the game's tile map.
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_view.h"
#include "runtime/bus/memory.h"
#include "ws_view_expect.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kLayerBase = 0x80010000u, kRingBase = 0x80011000u, kMapSize = 0x80012000u,
                   kMapStride = 0x80012002u, kMap = 0x80013000u, kTiles = 0x80014000u;

struct widescreen_bg2d : ::testing::Test {
    void SetUp() override {
        vexlan_test::boot_bus();
        s_frame_count = 900;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 wide: 53 extra columns per side at 16:9
        gpu_write_gp1(0x05000000);
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_bg2d_configure(kLayerBase, kRingBase, kMapSize, kMapStride, 64, 1, 84, 1000);
        gpu_ws_set_manual_view_anchor(1, 0);  // both sides revealed: 53 columns each
        gpu_test::calls().clear();
    }
    void TearDown() override {
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_set_clear_reveal(0);
        gpu_ws_tulb_set_freshfix(1);
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
    }
    // The executing command came from this packet address.
    static void executing_from(uint32_t address) { g_gpu.gp0_cmd_source_addr = address & 0x1FFFFFFFu; }
    // Layer 0 scrolled to (x, y) over block columns first..last, without a parent.
    static void layer(int32_t x, int32_t y, uint32_t first, uint32_t last) {
        psx_write_half_raw(kLayerBase + 10, uint32_t(x));
        psx_write_half_raw(kLayerBase + 14, uint32_t(y));
        psx_write_byte_raw(kLayerBase + 77, first);
        psx_write_byte_raw(kLayerBase + 78, last);
        psx_write_byte_raw(kLayerBase + 82, 0x80);
    }
};

TEST_F(widescreen_bg2d, streamer_hooks_widen_by_the_revealed_columns) {
    struct Case {
        const char* what;
        uint32_t display;  // GP1(08) word
        bool arena;
        int32_t cols, startcol, title_startcol, startx, right, undercap, title_undercap;
    } cases[] = {
        {"53 columns each side", 0x08000001, false, 29, 1, 1, 36, 164, 1, 1},
        {"a display wider than 384", 0x08000002, false, 21, 5, 5, 100, 100, 0, 1},
        {"a host arena draws the background", 0x08000001, true, 21, 5, 5, 100, 100, 0, 1},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.display);
        gpu_ws_set_manual_view_anchor(1, 0);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x80020000u : 0, c.arena ? 4096 : 0);
        EXPECT_EQ(psx_ws_bg2d_cols(21), c.cols) << c.what;
        EXPECT_EQ(psx_ws_bg2d_startcol(5, 0x3F), c.startcol) << c.what;
        EXPECT_EQ(psx_ws_tulb_bg_startcol(5 + 64), c.title_startcol) << c.what;
        EXPECT_EQ(psx_ws_bg2d_startx(100), c.startx) << c.what;
        EXPECT_EQ(psx_ws_tulb_bg_stream_left(100), c.startx) << c.what;
        EXPECT_EQ(psx_ws_bg2d_stream_right(100), c.right) << c.what;
        EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), c.undercap) << c.what;
        EXPECT_EQ(psx_ws_tulb_bg_undercap(999), c.title_undercap) << c.what;
        EXPECT_EQ(psx_ws_tulb_bg_bufbase(100), 100);
    }
    // Only an aligned arena of at least 32 bytes counts.
    gpu_ws_bg2d_set_host_arena(0xA0020010u, 4096);
    EXPECT_EQ(g_bg2d_host_size, 0u);
    gpu_ws_bg2d_set_host_arena(0xA0020020u, 32);
    EXPECT_EQ(g_bg2d_host_base, 0x00020020u);
    EXPECT_EQ(g_bg2d_host_size, 32u);
}

TEST_F(widescreen_bg2d, a_layer_window_follows_its_own_bounds_and_serves_its_packets) {
    struct Case {
        const char* what;
        bool independent, arena;
        int32_t scroll_x;
        uint32_t first, last;
        WsViewWindow want;
    } cases[] = {
        {"20 into a wide level", true, false, 20, 0, 3, {20, 86, -33, 0, 0}},
        {"in the middle of a wide level", true, false, 500, 0, 3, {53, 53, 0, 0, 0}},
        {"a level narrower than the view", true, true, 20, 0, 0, {20, 0, 52, 85, 85}},
        {"narrower but no arena", true, false, 20, 0, 0, {53, 53, 0, 0, 0}},
        {"not independent", false, false, 20, 0, 3, {53, 53, 0, 0, 0}},
    };
    const uint32_t generation = g_bg2d_host_generation;
    for (const Case& c : cases) {
        layer(c.scroll_x, 0, c.first, c.last);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x80020000u : 0, c.arena ? 4096 : 0);
        gpu_ws_bg2d_begin_view_layer(0, 0x80030000u, c.independent ? 1 : 0);
        gpu_ws_bg2d_end_view_layer(0, 0x80030100u);
        WsViewWindow w;
        EXPECT_EQ(gpu_ws_bg2d_get_view(0, &w), 426) << c.what;
        expect_window(w, c.want, c.what);
        executing_from(0x80030010u);
        ws_view_packet(&w);
        expect_window(w, c.want, c.what);
    }
    EXPECT_EQ(g_bg2d_host_generation, generation + 1) << "layer 0 begun once with an arena";
    WsViewWindow w;
    executing_from(0x80030100u);  // past the layer's packets
    ws_view_packet(&w);
    expect_window(w, {53, 53, 0, 0, 0}, "outside the layer");
    executing_from(0x80030010u);
    s_frame_count += 2;
    gpu_ws_set_manual_view_anchor(1, 0);
    ws_view_packet(&w);
    expect_window(w, {53, 53, 0, 0, 0}, "a layer not begun for two frames");
}

TEST_F(widescreen_bg2d, the_title_refill_copies_the_revealed_columns_from_the_tile_map) {
    // Four block columns in two block rows; block b's tile cells hold b << 12 | (cell index).
    psx_write_byte_raw(kMapSize, 4);
    psx_write_half_raw(kMapStride, 0);
    psx_write_word_raw(0x1F800004u, kMap);
    psx_write_word_raw(0x1F800008u, kTiles);
    const uint8_t blocks[8] = {1, 2, 3, 4, 5, 6, 7, 1};
    for (uint32_t i = 0; i < 8; i++) psx_write_byte_raw(kMap + i, blocks[i]);
    for (uint32_t b = 0; b < 8; b++)
        for (uint32_t cell = 0; cell < 256; cell++) psx_write_half_raw(kTiles + b * 512 + cell * 2, b << 12 | cell);
    layer(300, 40, 0, 3);

    psx_ws_tulb_bg_refill_all();
    // Columns -4 .. 24 about the scroll (53 + 53 revealed, 21 native), all inside the level.
    EXPECT_EQ(gpu_ws_tulb_refill_cols(), 29);
    // X 300 (block column 1, tile column 2), Y 24 (block row 0, tile row 1): ring column 18, ring row 1.
    EXPECT_EQ(psx_read_half_raw(kRingBase + (1 * 64 + 18) * 2), 2u << 12 | (1 * 16 + 2));
    // X 236 (k = -4: block column 0, tile column 14), Y 264 (block row 1, tile row 0): ring column 14, row 16.
    EXPECT_EQ(psx_read_half_raw(kRingBase + (16 * 64 + 14) * 2), 5u << 12 | 14);
    int32_t bad = -1;
    EXPECT_EQ(gpu_ws_tulb_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    psx_write_half_raw(kRingBase + (1 * 64 + 18) * 2, 0);
    gpu_ws_tulb_validate(&bad);
    EXPECT_EQ(bad, 1);

    // The first column hook of a frame refills; the fix switched off leaves the ring alone.
    s_frame_count++;
    gpu_ws_set_manual_view_anchor(1, 0);
    psx_ws_bg2d_cols(21);
    gpu_ws_tulb_validate(&bad);
    EXPECT_EQ(bad, 0);
    psx_write_half_raw(kRingBase + (1 * 64 + 18) * 2, 0);
    gpu_ws_tulb_set_freshfix(0);
    EXPECT_EQ(gpu_ws_tulb_freshfix_get(), 0);
    psx_ws_tulb_bg_refill_all();
    gpu_ws_tulb_validate(&bad);
    EXPECT_EQ(bad, 1);

    // A scroll left of the map empties those columns and does not count them.
    gpu_ws_tulb_set_freshfix(1);
    layer(16, 0, 0, 3);
    psx_write_half_raw(kRingBase + (0 * 64 + 61) * 2, 0x1234);  // k = -4: X -48, ring column 61
    psx_ws_tulb_bg_refill_all();
    EXPECT_EQ(psx_read_half_raw(kRingBase + (0 * 64 + 61) * 2), 0u);
    EXPECT_EQ(gpu_ws_tulb_refill_cols(), 29 - 4 + 1);  // X -48, -32, -16 skipped; X 0 counted
}

TEST_F(widescreen_bg2d, staging_clears_the_framebuffer_margins_once_a_frame) {
    const uint32_t before = ws_bg2d_void_generation();
    psx_ws_tulb_bg_stage_init();
    EXPECT_TRUE(gpu_test::calls_named({"wide_margins"}).empty()) << "reveal clearing off";
    gpu_ws_set_clear_reveal(1);
    psx_ws_tulb_bg_stage_init();
    psx_ws_tulb_bg_stage_init();
    EXPECT_EQ(gpu_test::calls_named({"wide_margins"}), (std::vector<std::string>{"wide_margins 0 0 512 0 3"}));
    EXPECT_EQ(ws_bg2d_void_generation(), before + 1);
    s_frame_count++;
    gpu_ws_bg2d_set_host_arena(0x80020000u, 4096);
    gpu_test::calls().clear();
    psx_ws_tulb_bg_stage_init();
    EXPECT_TRUE(gpu_test::calls_named({"wide_margins"}).empty()) << "the arena clears its own";
    EXPECT_EQ(ws_bg2d_void_generation(), before + 2);
}

}  // namespace

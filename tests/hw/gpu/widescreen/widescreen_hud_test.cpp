// HUD anchoring in projection widescreen: the squeeze about anchors, the thirds rule, the projected HUD shift, the
// rectangle executors squeezing HUD sprites back (and nothing at 4:3 or on a 4:3 frame), and the screen and sprite
// tags that give a packet its anchor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"

extern "C" uint64_t s_frame_count;

using gpu_test::xy;

namespace {

struct widescreen_hud : ::testing::Test {
    void SetUp() override {
        s_frame_count = 700;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 x 240
        gpu_ws_tags_reset();
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_tags_reset();
    }
    // 16:9 projection widescreen during gameplay.
    static void wide(uint32_t anchor_addr = 0, int32_t hud_sprt = 1) {
        gpu_ws_configure(16, 9, anchor_addr, hud_sprt, 1);
        gpu_ws_set_full_2d(1);
    }
};

TEST_F(widescreen_hud, squeeze_rounds_half_away_from_the_anchor) {
    struct Case {
        int32_t num, den, x, anchor, squeezed;
    } cases[] = {
        {16, 9, 8, 0, 6},     {16, 9, 296, 320, 302}, {16, 9, 100, 160, 115}, {16, 9, -3, 0, -2},
        {16, 9, 2, 0, 2},     {16, 9, 318, 320, 318}, {21, 9, 100, 0, 57},    {21, 9, 320, 320, 320},
        {21, 9, 250, 320, 280},
    };
    for (const Case& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        EXPECT_EQ(ws_squeeze_about(c.x, c.anchor), c.squeezed) << c.num << ":" << c.den << " x " << c.x;
    }
    gpu_ws_configure(16, 9, 0, 0, 1);
    const int32_t widths[][2] = {{32, 24}, {16, 12}, {1, 1}, {2, 2}, {0, 1}, {320, 240}};
    for (const auto& w : widths) EXPECT_EQ(ws_squeeze_width(w[0]), w[1]) << w[0];
}

TEST_F(widescreen_hud, anchors_by_thirds_and_projected_shift) {
    // Sprites of 16 centred at 100, 170 and 220 on a 320 display: left, centre, right.
    EXPECT_EQ(ws_ui_anchor_for_bounds(92, 16, 320), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(162, 16, 320), 160);
    EXPECT_EQ(ws_ui_anchor_for_bounds(212, 16, 320), 320);
    // The left third ends below centre 106⅔: a sprite centred at 106 is left, at 107 centre.
    EXPECT_EQ(ws_ui_anchor_for_bounds(98, 16, 320), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(99, 16, 320), 160);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_projected_hud_shift(0), -40);
    EXPECT_EQ(ws_projected_hud_shift(320), 40);
    EXPECT_EQ(ws_projected_hud_shift(160), 0);
}

// A textured 32 x 16 panel at the top left, a 16 x 16 sprite at the top right, an 8 x 8 sprite in the middle and an
// untagged flat box: what the rasterizer is asked to draw.
std::vector<std::string> draw_hud() {
    return gpu_test::run({0x65000000, xy(8, 8), 0, xy(32, 16), 0x7D000000, xy(296, 8), 0, 0x75000000, xy(150, 100),
                          0, 0x60FFFFFF, xy(8, 200), xy(40, 10)});
}

TEST_F(widescreen_hud, hud_sprites_keep_their_shape_only_in_widescreen_gameplay) {
    const std::vector<std::string> plain = {"tex_rect 8 8 32 16 0 0 0 0 0", "tex_rect 296 8 16 16 0 0 0 0 0",
                                            "tex_rect 150 100 8 8 0 0 0 0 0", "flat_rect 8 200 40 10 32767"};
    auto drawn = [] {
        draw_hud();
        return gpu_test::calls_named({"tex_rect", "scaled_rect", "flat_rect"});
    };
    EXPECT_EQ(drawn(), plain) << "widescreen off";
    gpu_ws_configure(4, 3, 0, 1, 1);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(drawn(), plain) << "4:3 projection";
    gpu_ws_configure(16, 9, 0, 1, 1);
    gpu_ws_set_full_2d(0);
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(drawn(), plain) << "a menu frame";
    wide(0, 0);
    EXPECT_EQ(drawn(), plain) << "HUD sprite squash off";

    wide();
    EXPECT_EQ(drawn(), (std::vector<std::string>{"scaled_rect 6 8 24 16 0 0 32 16 0 0 0",
                                                 "scaled_rect 302 8 12 16 0 0 16 16 0 0 0",
                                                 "scaled_rect 152 100 6 8 0 0 8 8 0 0 0",
                                                 "flat_rect 8 200 40 10 32767"}));
}

// A packet in guest RAM (header at 0x80004000) holding a flat 40 x 10 box at (250, 30), executed as the DMA walker
// delivers it: each word with its source address.
constexpr uint32_t kPacket = 0x80004000u;
const uint32_t kBox[] = {0x60FFFFFF, xy(250, 30), xy(40, 10)};

void store_packet(uint32_t colour = 0xFFFFFF) {
    psx_write_word_raw(kPacket, 0x03000000u | 0xFFFFFF);
    psx_write_word_raw(kPacket + 4, 0x60000000u | colour);
    psx_write_word_raw(kPacket + 8, kBox[1]);
    psx_write_word_raw(kPacket + 12, kBox[2]);
}

std::vector<std::string> execute_packet(uint32_t colour = 0xFFFFFF) {
    gpu_test::calls().clear();
    const uint32_t words[] = {0x60000000u | colour, kBox[1], kBox[2]};
    for (uint32_t i = 0; i < 3; i++) {
        gpu_set_gp0_source((kPacket & 0x1FFFFFFF) + 4 + 4 * i);
        gpu_write_gp0(words[i]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
    return gpu_test::calls_named({"flat_rect"});
}

TEST_F(widescreen_hud, screen_tags_anchor_their_packet_while_its_words_match) {
    wide();
    store_packet();
    EXPECT_EQ(execute_packet(), std::vector<std::string>{"flat_rect 250 30 40 10 32767"}) << "untagged";
    gpu_ws_tag_screen_prim(kPacket, 320);  // right edge
    const std::vector<std::string> anchored = {"flat_rect 267 30 30 10 32767"};
    EXPECT_EQ(execute_packet(), anchored);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    s_frame_count += 2;
    EXPECT_EQ(execute_packet(), anchored) << "two frames later";
    // Words rewritten after tagging: a different primitive at the same address.
    EXPECT_EQ(execute_packet(0x00FF00), std::vector<std::string>{"flat_rect 250 30 40 10 992"});
    s_frame_count += 1;
    EXPECT_EQ(execute_packet(), std::vector<std::string>{"flat_rect 250 30 40 10 32767"}) << "three frames later";

    // Widescreen off: tagging stores nothing.
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_tag_screen_prim(kPacket, 320);
    wide();
    EXPECT_EQ(execute_packet(), std::vector<std::string>{"flat_rect 250 30 40 10 32767"});
}

TEST_F(widescreen_hud, screen_tags_squeeze_quads_and_map_stretched_ranges) {
    wide();
    const uint32_t quad[] = {0x28FFFFFF, xy(100, 50), xy(200, 50), xy(100, 80), xy(200, 80)};
    psx_write_word_raw(kPacket, 0x05FFFFFFu);
    for (uint32_t i = 0; i < 5; i++) psx_write_word_raw(kPacket + 4 + 4 * i, quad[i]);
    auto execute = [&] {
        gpu_test::calls().clear();
        for (uint32_t i = 0; i < 5; i++) {
            gpu_set_gp0_source((kPacket & 0x1FFFFFFF) + 4 + 4 * i);
            gpu_write_gp0(quad[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
        return gpu_test::calls_named({"flat_tri"});
    };
    EXPECT_EQ(execute(), (std::vector<std::string>{"flat_tri 100 50 200 50 100 80 32767",
                                                   "flat_tri 100 80 200 50 200 80 32767"}));
    gpu_ws_tag_screen_prim(kPacket, 160);
    EXPECT_EQ(execute(), (std::vector<std::string>{"flat_tri 115 50 190 50 115 80 32767",
                                                   "flat_tri 115 80 190 50 190 80 32767"}));
    // A bar from X 100 to 200 whose ends belong to the left and the right edge: 75 and 230 after the squeeze.
    gpu_ws_tag_stretched_prim(kPacket, 100, 200, 0, 320);
    EXPECT_EQ(execute(), (std::vector<std::string>{"flat_tri 75 50 230 50 75 80 32767",
                                                   "flat_tri 75 80 230 50 230 80 32767"}));
    gpu_ws_tag_stretched_prim(kPacket + 0x100, 200, 100, 0, 320);  // an empty range stores nothing
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(execute(), (std::vector<std::string>{"flat_tri 100 50 200 50 100 80 32767",
                                                   "flat_tri 100 80 200 50 200 80 32767"}))
        << "widescreen off";
}

TEST_F(widescreen_hud, explicit_hud_anchor_tags_squeeze_or_shift_any_element) {
    wide();
    store_packet();
    struct Case {
        void (*tag)(uint32_t, int32_t);
        int32_t side;
        const char* drawn;
    } cases[] = {
        {gpu_ws_tag_hud_prim, 1, "flat_rect 267 30 30 10 32767"},            // right edge
        {gpu_ws_tag_hud_prim, 0, "flat_rect 228 30 30 10 32767"},            // centre
        {gpu_ws_tag_hud_prim, -7, "flat_rect 188 30 30 10 32767"},           // left edge
        {gpu_ws_tag_hud_prim_projected, -1, "flat_rect 210 30 40 10 32767"},  // projected: moved 40 left
        {gpu_ws_tag_hud_prim_projected, 1, "flat_rect 290 30 40 10 32767"},
    };
    for (const Case& c : cases) {
        gpu_ws_tags_reset();
        gpu_ws_tag_screen_prim(kPacket, 320);  // the explicit anchor wins over a screen tag
        c.tag(kPacket, c.side);
        EXPECT_EQ(execute_packet(), std::vector<std::string>{c.drawn}) << c.side;
    }
    EXPECT_EQ(execute_packet(0x00FF00), std::vector<std::string>{"flat_rect 250 30 40 10 992"})
        << "words rewritten after tagging match neither tag";

    // A flat triangle anchored at the centre.
    gpu_ws_tags_reset();
    const uint32_t tri[] = {0x20FFFFFF, xy(100, 10), xy(220, 10), xy(100, 60)};
    psx_write_word_raw(kPacket, 0x04FFFFFFu);
    for (uint32_t i = 0; i < 4; i++) psx_write_word_raw(kPacket + 4 + 4 * i, tri[i]);
    gpu_ws_tag_hud_prim(kPacket, 0);
    gpu_test::calls().clear();
    for (uint32_t i = 0; i < 4; i++) {
        gpu_set_gp0_source((kPacket & 0x1FFFFFFF) + 4 + 4 * i);
        gpu_write_gp0(tri[i]);
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
    EXPECT_EQ(gpu_test::calls_named({"flat_tri"}), std::vector<std::string>{"flat_tri 115 10 205 10 115 60 32767"});

    // Tagging needs an active squeeze: at 4:3 nothing is stored.
    gpu_ws_tags_reset();
    gpu_ws_configure(4, 3, 0, 0, 1);
    store_packet();
    gpu_ws_tag_hud_prim(kPacket, 1);
    wide();
    EXPECT_EQ(execute_packet(), std::vector<std::string>{"flat_rect 250 30 40 10 32767"});
}

uint32_t s_anchor_word;
uint32_t read_anchor(uint32_t) { return s_anchor_word; }

TEST_F(widescreen_hud, sprite_tags_match_on_the_packet_address_alone) {
    constexpr uint32_t kAnchorAddr = 0x80005000u;
    wide(kAnchorAddr);
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(ws_game_mode(), 0);
    CPUState cpu{};
    cpu.read_word = read_anchor;
    s_anchor_word = 0xABCD0000u;  // low half 0: the left edge
    cpu.gpr[4] = kPacket;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(ws_game_mode(), 1) << "a sprite tag this frame is gameplay evidence";
    gpu_ws_set_full_2d(1);  // and a widescreen frame
    store_packet();
    EXPECT_EQ(execute_packet(0x00FF00), std::vector<std::string>{"flat_rect 188 30 30 10 992"});

    // Eight packets whose home slot is the same fill its neighbourhood; a ninth overwrites the home slot.
    gpu_ws_tags_reset();
    for (uint32_t k = 0; k <= 8; k++) {
        cpu.gpr[4] = kPacket + k * 0x4000;
        psx_ws_sprite_tag(&cpu);
    }
    auto tagged = [](uint32_t packet) {
        gpu_set_gp0_source((packet & 0x1FFFFFFF) + 4);
        gpu_write_gp0(0x60FFFFFF);
        gpu_write_gp0(xy(0, 0));
        gpu_write_gp0(xy(1, 1));
        gpu_set_gp0_source(0xFFFFFFFFu);
        return psx_ws_prim_is_tagged();
    };
    EXPECT_EQ(tagged(kPacket), 0) << "home slot overwritten";
    EXPECT_EQ(tagged(kPacket + 0x4000), 1);
    EXPECT_EQ(tagged(kPacket + 8 * 0x4000), 1);
    // Tagging a packet again reuses its slot.
    cpu.gpr[4] = kPacket + 0x4000;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(tagged(kPacket + 7 * 0x4000), 1);
}

// A HUD strip (a textured rectangle at (x, 200), 8 lines high) tagged with a tile step is redrawn as tiles every step
// pixels across the squeezed view, each squeezed about the tag's anchor.
TEST_F(widescreen_hud, tiled_strips_cover_the_squeezed_view) {
    const auto tiles = [](int first_x, int stride, int count, int w, int u1) {
        std::vector<std::string> out;
        for (int k = 0; k < count; k++)
            out.push_back("scaled_rect " + std::to_string(first_x + k * stride) + " 200 " + std::to_string(w) +
                          " 8 0 0 " + std::to_string(u1) + " 8 0 0 0");
        return out;
    };
    struct Case {
        const char* name;
        int32_t num, den, gameplay;
        int32_t x, u, w;                  // the rectangle
        int32_t anchor, step, tile_width;  // its tag
        std::vector<std::string> drawn;
        size_t draws;  // when the exact list is too long to spell out
    } cases[] = {
        // 16:9 squeezes by 3/4: the view is [0, 426) in the game's X, tiles of 64 become 48 wide.
        {"tiles of the strip's own width", 16, 9, 1, 0, 0, 64, 0, 64, 64, tiles(0, 48, 7, 48, 64), 7},
        // Re-based: the strip starts at texture column 0 and X 0; tiles of 16 every 32 about the centre span the view
        // [-53, 373): k from -2 to 11, at 160 + 3/4 (32k - 160).
        {"re-based tiles about the centre", 16, 9, 1, 40, 40, 200, 160, 32, 16, tiles(-8, 24, 14, 12, 16), 14},
        // 21:10 squeezes by 40/63: the view [0, 504) needs tiles -1 to 126 of step 4, 128 in all (the first and the
        // ones from 504 on lie outside and are left out).
        {"128 tiles are drawn", 21, 10, 1, 0, 0, 64, 0, 4, 2, {}, 126},
        // 17:8 squeezes by 32/51: the view [0, 510) would need 129; the rectangle is squeezed as one about the anchor.
        {"129 tiles fall back", 17, 8, 1, 0, 0, 64, 0, 4, 2, {"scaled_rect 0 200 40 8 0 0 64 8 0 0 0"}, 1},
        {"a 4:3 frame", 16, 9, 0, 0, 0, 64, 0, 64, 64, {"tex_rect 0 200 64 8 0 0 0 0 0"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        gpu_ws_set_full_2d(c.gameplay);
        const uint32_t words[] = {0x65000000u, xy(c.x, 200), uint32_t(c.u), xy(c.w, 8)};
        psx_write_word_raw(kPacket, 0x04000000u | 0xFFFFFF);
        for (uint32_t i = 0; i < 4; i++) psx_write_word_raw(kPacket + 4 + 4 * i, words[i]);
        gpu_ws_tag_tiled_strip(kPacket, c.anchor, c.step, c.tile_width);
        gpu_test::calls().clear();
        for (uint32_t i = 0; i < 4; i++) {
            gpu_set_gp0_source((kPacket & 0x1FFFFFFF) + 4 + 4 * i);
            gpu_write_gp0(words[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
        const std::vector<std::string> drawn = gpu_test::calls_named({"tex_rect", "scaled_rect"});
        EXPECT_EQ(drawn.size(), c.draws);
        if (!c.drawn.empty()) {
            EXPECT_EQ(drawn, c.drawn);
        }
        for (const std::string& d : c.drawn.empty() ? drawn : std::vector<std::string>{})
            EXPECT_NE(d.find(" 200 "), std::string::npos) << d;
        gpu_ws_tags_reset();
    }
}

}  // namespace

// Rectangles and lines: size words, fixed sizes, the drawing-area test each kind uses, line length limits and the
// background-arena sprites.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "runtime/bus/memory.h"

using gpu_test::calls;
using gpu_test::calls_named;
using gpu_test::gp0;
using gpu_test::run;
using gpu_test::xy;
using Calls = std::vector<std::string>;

namespace {

constexpr uint32_t kTex = (3u << 6 | 2u) << 16 | 9u << 8 | 7u;  // u 7, v 9, CLUT at (32, 3)

struct gpu_rects_lines : ::testing::Test {
    void SetUp() override { gpu_test::fresh_draw_gpu(); }
    void TearDown() override { g_bg2d_host_base = g_bg2d_host_size = 0; }
};

TEST_F(gpu_rects_lines, lines_longer_than_1023_by_511_are_skipped) {
    struct Case {
        int x0, y0, x1, y1;
        bool drawn;
    };
    const Case cases[] = {{0, 0, 1023, 0, true},   {-1, 0, 1023, 0, false}, {1000, 5, -23, 5, true},
                          {0, 0, 0, 511, true},    {0, -1, 0, 511, false},  {0, 0, 1023, 511, true}};
    for (const Case& c : cases) {
        run({0x400000F8, xy(c.x0, c.y0), xy(c.x1, c.y1)});
        EXPECT_EQ(calls_named({"line"}).size(), c.drawn ? 1u : 0u) << c.x0 << "," << c.y0 << " " << c.x1;
        run({0x500000F8, xy(c.x0, c.y0), 0xF80000, xy(c.x1, c.y1)});
        EXPECT_EQ(calls_named({"shaded_line"}).size(), c.drawn ? 1u : 0u) << c.x0 << "," << c.y0 << " " << c.x1;
    }
}

TEST_F(gpu_rects_lines, lines_get_the_offset_and_are_dropped_outside_the_drawing_area) {
    gp0({0xE3000000 | (100u << 10) | 100u, 0xE4000000 | (200u << 10) | 200u, 0xE5000000 | (3u << 11) | 2u});
    EXPECT_EQ(run({0x420000F8, xy(98, 110), xy(150, 120)}), (Calls{"semi 1 0", "line 100 113 152 123 31"}));
    EXPECT_EQ(run({0x5000F800, xy(150, 110), 0x0000F8, xy(150, 120)}),
              (Calls{"semi 0 0", "shaded_line 152 113 992 152 123 31"}));
    EXPECT_TRUE(run({0x400000F8, xy(10, 110), xy(97, 150)}).empty());   // ends left of the area
    EXPECT_TRUE(run({0x400000F8, xy(150, 10), xy(160, 96)}).empty());   // ends above it
    EXPECT_TRUE(run({0x400000F8, xy(199, 150), xy(250, 150)}).empty()); // starts right of it
}

TEST_F(gpu_rects_lines, variable_size_words) {
    struct Case {
        uint32_t size;
        const char* flat;      // the flat form clamps the fields
        const char* textured;  // the textured form masks them
    };
    const Case cases[] = {
        {0x02000500, "flat_rect 0 0 1023 511 31", nullptr},
        {0x01FF03FF, "flat_rect 0 0 1023 511 31", "tex_rect 0 0 1023 511 7 9 32 3 0"},
        {0x04100410, "flat_rect 0 0 1023 511 31", "tex_rect 0 0 16 16 7 9 32 3 0"},
        {0x00050010, "flat_rect 0 0 16 5 31", "tex_rect 0 0 16 5 7 9 32 3 0"},
        {0x00050000, nullptr, nullptr},
        {0x00000010, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        run({0x600000F8, xy(0, 0), c.size});
        EXPECT_EQ(calls_named({"flat_rect"}), c.flat ? Calls{c.flat} : Calls{}) << std::hex << c.size;
        run({0x64808080, xy(0, 0), kTex, c.size});
        EXPECT_EQ(calls_named({"tex_rect"}), c.textured ? Calls{c.textured} : Calls{}) << std::hex << c.size;
    }
}

TEST_F(gpu_rects_lines, fixed_sizes_take_the_page_from_the_registers_and_their_own_area_tests) {
    gp0({0xE1000000 | 0x125u, 0xE5000000 | (3u << 11) | 2u});  // page 0x125: x 5, y 0, blend 1, 15-bit
    EXPECT_EQ(run({0x6A0000F8, xy(10, 20)}), (Calls{"semi 1 1", "flat_rect 12 23 1 1 31"}));
    EXPECT_EQ(run({0x7000F800, xy(10, 20)}), (Calls{"semi 0 1", "flat_rect 12 23 8 8 992"}));
    EXPECT_EQ(run({0x78F80000, xy(10, 20)}), (Calls{"semi 0 1", "flat_rect 12 23 16 16 31744"}));
    EXPECT_EQ(run({0x6D102030, xy(10, 20), kTex}),
              (Calls{"modulate 48 32 16 1", "semi 0 1", "tex_rect 12 23 1 1 7 9 32 3 293"}));
    EXPECT_EQ(run({0x76102030, xy(10, 20), kTex}),
              (Calls{"modulate 48 32 16 0", "semi 1 1", "tex_rect 12 23 8 8 7 9 32 3 293"}));
    EXPECT_EQ(run({0x7C102030, xy(10, 20), kTex}),
              (Calls{"modulate 48 32 16 0", "semi 0 1", "tex_rect 12 23 16 16 7 9 32 3 293"}));

    // Outside a 100..200 drawing area: only 1 x 1 textured and 16 x 16 flat go on to the renderer's clip.
    gp0({0xE3000000 | (100u << 10) | 100u, 0xE4000000 | (200u << 10) | 200u, 0xE5000000});
    struct Case {
        uint32_t command;
        bool textured, passed;
    };
    const Case cases[] = {{0x68, false, false}, {0x6C, true, true},   {0x70, false, false},
                          {0x74, true, false},  {0x78, false, true},  {0x7C, true, false}};
    for (const Case& c : cases) {
        if (c.textured)
            run({c.command << 24, xy(50, 50), kTex});
        else
            run({c.command << 24, xy(50, 50)});
        EXPECT_EQ(calls_named({"flat_rect", "tex_rect"}).size(), c.passed ? 1u : 0u) << std::hex << c.command;
    }
    // Reaching the area's corner pixel is inside; one pixel short is outside, except for 16 x 16 flat.
    for (uint32_t command : {0x68u, 0x70u, 0x78u}) {
        const int n = command == 0x68 ? 1 : command == 0x70 ? 8 : 16;
        run({command << 24, xy(101 - n, 101 - n)});
        EXPECT_EQ(calls_named({"flat_rect"}).size(), 1u) << n;
        run({command << 24, xy(100 - n, 100 - n)});
        EXPECT_EQ(calls_named({"flat_rect"}).size(), n == 16 ? 1u : 0u) << n;
    }
}

TEST_F(gpu_rects_lines, arena_sprites_draw_mirrored_and_skip_texture_banks) {
    vexlan_test::boot_bus();
    SetUp();
    constexpr uint32_t kBase = 0x00100000;
    g_bg2d_host_base = kBase;
    g_bg2d_host_size = 64;
    auto sprite = [&](uint32_t kind, uint32_t bank_word) {
        const uint32_t source = kBase + 4;
        psx_write_word(source + 12, bank_word);
        psx_write_word(source + 24, kind);
        gpu_set_gp0_source(source);
        return run({0x7C808080, xy(1100, 20), kTex});  // x beyond 11 bits: arena packets keep 16
    };
    gp0({0xE5000400});  // offset x -1024 brings x 1100 to 76
    sprite(0x51344247, 0);
    EXPECT_EQ(calls_named({"tex_rect", "scaled_rect"}), Calls{"tex_rect 76 20 16 16 7 9 32 3 0"});
    sprite(0xD1344247, 0);
    EXPECT_EQ(calls_named({"tex_rect", "scaled_rect"}), Calls{"scaled_rect 76 20 16 16 22 9 6 25 32 3 0"});
    sprite(0xD1344248, 0x00000000);  // bank 0: drawn
    EXPECT_EQ(calls_named({"scaled_rect"}).size(), 1u);
    sprite(0x51344248, 0x00050000);  // a bank only the OpenGL renderer has
    EXPECT_TRUE(calls_named({"tex_rect", "scaled_rect", "modulate"}).empty());
    gpu_set_gp0_source(0xFFFFFFFFu);
}

}  // namespace

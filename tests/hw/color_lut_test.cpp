#include "hw/color_lut.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using Rgb = std::array<int, 3>;

Rgb entry(const ColorLut* t, uint32_t colour) {
    uint8_t r, g, b;
    color_lut_map555(t, colour, &r, &g, &b);
    return {r, g, b};
}

std::unique_ptr<ColorLut, void (*)(ColorLut*)> build(int kind, int target = COLOR_LUT_TARGET_SRGB) {
    ColorLutParams p{kind, -1.0, target};
    return {color_lut_create(&p), color_lut_destroy};
}

TEST(color_lut, passthrough_expands_five_bits) {
    auto t = build(SCREEN_KIND_RAW);
    ASSERT_TRUE(t);
    EXPECT_EQ(color_lut_is_passthrough(t.get()), 1);
    EXPECT_EQ(entry(t.get(), 0x7FFF), (Rgb{255, 255, 255}));
    EXPECT_EQ(entry(t.get(), 0x0421), (Rgb{8, 8, 8}));
    EXPECT_EQ(entry(t.get(), 0x8000 | 0x001F), (Rgb{255, 0, 0}));  // mask bit ignored
    std::unique_ptr<ColorLut, void (*)(ColorLut*)> null_params{color_lut_create(nullptr), color_lut_destroy};
    EXPECT_EQ(color_lut_is_passthrough(null_params.get()), 1);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    EXPECT_EQ(sizeof(ColorLut), 32768u * 3 + 1);
}

TEST(color_lut, screen_spot_values) {
    struct Case {
        int kind, target;
        uint32_t colour;
        Rgb want;
    } cases[] = {
        {SCREEN_KIND_CRT, 0, 0x0000, {13, 13, 13}},
        {SCREEN_KIND_COMPOSITE, 0, 0x0000, {29, 29, 29}},
        {SCREEN_KIND_TRINITRON, 0, 0x0000, {7, 7, 7}},
        {SCREEN_KIND_CRT, 0, 0x7FFF, {246, 246, 246}},
        {SCREEN_KIND_COMPOSITE, 0, 0x7FFF, {244, 244, 244}},
        {SCREEN_KIND_TRINITRON, 0, 0x7FFF, {249, 249, 249}},
        {SCREEN_KIND_CRT, 0, 0x001F, {239, 39, 13}},
        {SCREEN_KIND_CRT, COLOR_LUT_TARGET_DISPLAY_P3, 0x001F, {220, 62, 37}},
    };
    for (const Case& c : cases) {
        auto t = build(c.kind, c.target);
        ASSERT_TRUE(t);
        EXPECT_EQ(color_lut_is_passthrough(t.get()), 0);
        EXPECT_EQ(entry(t.get(), c.colour), c.want) << "kind " << c.kind << " target " << c.target << " colour "
                                                    << std::hex << c.colour;
    }
}

TEST(color_lut, strength_shapes_gamma_but_not_trinitron) {
    ColorLutParams soft{SCREEN_KIND_CRT, 0.0, 0}, hard{SCREEN_KIND_CRT, 5.0, 0};
    ColorLutParams t0{SCREEN_KIND_TRINITRON, 0.0, 0}, t1{SCREEN_KIND_TRINITRON, 1.0, 0};
    std::unique_ptr<ColorLut, void (*)(ColorLut*)> a{color_lut_create(&soft), color_lut_destroy},
        b{color_lut_create(&hard), color_lut_destroy}, c{color_lut_create(&t0), color_lut_destroy},
        d{color_lut_create(&t1), color_lut_destroy};
    // Mid grey darkens as gamma rises (2.4 -> 2.8).
    EXPECT_GT(entry(a.get(), 0x3DEF)[1], entry(b.get(), 0x3DEF)[1]);
    EXPECT_EQ(entry(c.get(), 0x3DEF), entry(d.get(), 0x3DEF));
}

TEST(color_lut, kind_names_are_exact) {
    int kind = 99;
    EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(screen_kind_from_name("raw", &kind), 1);
    EXPECT_EQ(kind, 0);
    kind = 99;
    for (const char* bad : {"CRT", "crt ", "", "tv"}) {
        EXPECT_EQ(screen_kind_from_name(bad, &kind), 0) << bad;
        EXPECT_EQ(kind, 99);
    }
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
    EXPECT_EQ(screen_kind_from_name("crt", nullptr), 0);
}

TEST(color_lut, inverse_and_xyz_matrices) {
    const double m[3][3] = {{2, 0, 1}, {1, 3, 0}, {0, 1, 4}};
    double inv[3][3], id[3][3];
    ASSERT_EQ(mat_inverse(m, inv), 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            id[i][j] = m[i][0] * inv[0][j] + m[i][1] * inv[1][j] + m[i][2] * inv[2][j];
            EXPECT_NEAR(id[i][j], i == j ? 1.0 : 0.0, 1e-12);
        }
    const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    EXPECT_EQ(mat_inverse(singular, inv), 0);
    // The sRGB primaries' matrix: the published first row.
    ColorChromaticities srgb{0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
    double x[3][3];
    rgb_to_xyz(&srgb, x);
    EXPECT_NEAR(x[0][0], 0.4124, 1e-3);
    EXPECT_NEAR(x[1][1], 0.7152, 1e-3);
    EXPECT_NEAR(x[2][2], 0.9505, 1e-3);
    EXPECT_NEAR(x[1][0] + x[1][1] + x[1][2], 1.0, 1e-12);  // white has Y = 1
}

}  // namespace

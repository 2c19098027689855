// Frame blending: the first frame only primes the history, later frames are byte-averaged with the previous
// unblended frame, a size change starts over, and holding blends without replacing the history.
#include "host/korvi/korvi_frame_blend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Blend {
    KorviFrameBlend* b = korvi_frame_blend_create();
    ~Blend() { korvi_frame_blend_destroy(b); }
};

TEST(frame_blend, frames_average_per_byte_with_the_previous_unblended_frame) {
    Blend f;
    ASSERT_NE(f.b, nullptr);
    std::vector<uint32_t> a(4 * 3, 0xFF00FF00u);
    EXPECT_EQ(korvi_frame_blend_apply(f.b, a.data(), 4, 3, 16), 0) << "the first frame primes the history";
    EXPECT_EQ(a[0], 0xFF00FF00u);
    std::vector<uint32_t> b(4 * 3, 0x01FF0100u);
    ASSERT_EQ(korvi_frame_blend_apply(f.b, b.data(), 4, 3, 16), 1);
    EXPECT_EQ(b[5], 0x807F8000u) << "each byte floor-averaged, nothing carries between bytes";
    // The history is the unblended second frame, not its blended output.
    std::vector<uint32_t> c(4 * 3, 0x01FF0100u);
    ASSERT_EQ(korvi_frame_blend_apply(f.b, c.data(), 4, 3, 16), 1);
    EXPECT_EQ(c[0], 0x01FF0100u);
    // Holding blends with the remembered frame and keeps it.
    std::vector<uint32_t> d(4 * 3, 0x03010300u);
    ASSERT_EQ(korvi_frame_blend_apply_holding(f.b, d.data(), 4, 3, 16), 1);
    EXPECT_EQ(d[0], 0x02800200u);
    std::vector<uint32_t> e(4 * 3, 0x01FF0100u);
    ASSERT_EQ(korvi_frame_blend_apply(f.b, e.data(), 4, 3, 16), 1);
    EXPECT_EQ(e[0], 0x01FF0100u) << "holding did not replace the history";
    korvi_frame_blend_reset(f.b);
    EXPECT_EQ(korvi_frame_blend_apply(f.b, a.data(), 4, 3, 16), 0) << "a reset starts over";
}

TEST(frame_blend, size_changes_refusals_and_wide_strides) {
    Blend f;
    std::vector<uint32_t> small(4 * 4, 0x10101010u), big(8 * 4, 0x30303030u);
    korvi_frame_blend_apply(f.b, small.data(), 4, 4, 16);
    EXPECT_EQ(korvi_frame_blend_apply(f.b, big.data(), 8, 4, 32), 0) << "a new size becomes the history";
    EXPECT_EQ(big[0], 0x30303030u);
    // Holding right after a size change blends nothing and leaves nothing remembered.
    EXPECT_EQ(korvi_frame_blend_apply_holding(f.b, small.data(), 4, 4, 16), 0);
    EXPECT_EQ(korvi_frame_blend_apply(f.b, small.data(), 4, 4, 16), 0);
    const struct {
        KorviFrameBlend* handle;
        uint32_t* px;
        int w, h, stride;
    } refused[] = {{nullptr, small.data(), 4, 4, 16}, {f.b, nullptr, 4, 4, 16}, {f.b, small.data(), 0, 4, 16},
                   {f.b, small.data(), 4, -1, 16},    {f.b, small.data(), 4, 4, 15}};
    for (const auto& r : refused) {
        EXPECT_EQ(korvi_frame_blend_apply(r.handle, r.px, r.w, r.h, r.stride), 0);
        EXPECT_EQ(korvi_frame_blend_apply_holding(r.handle, r.px, r.w, r.h, r.stride), 0);
    }
    EXPECT_EQ(small[0], 0x10101010u);
    korvi_frame_blend_reset(nullptr);
    korvi_frame_blend_destroy(nullptr);
    // Rows 6 words apart with 4 pixels each: the two words between rows stay as they were.
    Blend g;
    std::vector<uint32_t> first(6 * 2, 0x00000000u), second(6 * 2, 0x02020202u);
    second[4] = second[5] = 0xDEADBEEFu;
    korvi_frame_blend_apply(g.b, first.data(), 4, 2, 24);
    ASSERT_EQ(korvi_frame_blend_apply(g.b, second.data(), 4, 2, 24), 1);
    EXPECT_EQ(second[3], 0x01010101u);
    EXPECT_EQ(second[4], 0xDEADBEEFu);
    EXPECT_EQ(second[5], 0xDEADBEEFu);
    EXPECT_EQ(second[6], 0x01010101u);
}

}  // namespace

// The software presenter's picture filters (60 FPS smoothing and the frame blend) and its slow-present rule.
#include "host/host_sw_filters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Picture = std::vector<uint32_t>;

Picture flat(uint32_t argb, size_t count = 16 * 8) { return Picture(count, argb); }

uint32_t avg(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu)); }

Picture avg(const Picture& a, const Picture& b) {
    Picture out(a.size());
    for (size_t i = 0; i < a.size(); i++) out[i] = avg(a[i], b[i]);
    return out;
}

// The picture shown for a guest picture, 16 x 8.
Picture shown(Picture p, int enabled = 1) {
    smooth_60_present(p.data(), 16, 8, enabled);
    return p;
}

class present_smoothing : public ::testing::Test {
protected:
    void SetUp() override { smooth_60_reset(); }
    void TearDown() override { smooth_60_reset(); }
};

TEST_F(present_smoothing, a_half_rate_game_gets_a_picture_between_each_pair) {
    const Picture a = flat(0xFF102030), b = flat(0xFF405060), c = flat(0xFF203040);
    const Picture expected[] = {a, a, avg(a, b), b, avg(b, c), c};
    const Picture guest[] = {a, a, b, b, c, c};
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(shown(guest[i]), expected[i]) << "frame " << i;
    // A full-rate game (every picture new) is never blended.
    smooth_60_reset();
    for (const Picture& p : {a, b, c, a}) EXPECT_EQ(shown(p), p);
}

// After a repeated picture the next one is blended unless it is a cut: over three quarters of the samples changed
// by more than 320 and the mean change above 360.
TEST_F(present_smoothing, a_scene_cut_is_shown_unblended) {
    const struct {
        uint32_t to;          // the new colour of the changed pixels (from black)
        size_t changed_of_8;  // pixels changed in each group of 8
        bool blended;
    } cases[] = {
        {0xFFC8C8C8, 8, false},  // 600 everywhere
        {0xFF6E6E6E, 8, true},   // 330: changed a lot, but a mean below 360
        {0xFFFFFFFF, 5, true},   // 765 on five eighths: not three quarters
        {0xFFFFFFFF, 7, false},  // 765 on seven eighths
        {0xFFFFFFFF, 6, true},   // exactly three quarters still blends
    };
    for (const auto& c : cases) {
        smooth_60_reset();
        const Picture black = flat(0xFF000000);
        Picture next = black;
        for (size_t i = 0; i < next.size(); i++)
            if (i % 8 < c.changed_of_8) next[i] = c.to;
        shown(black);
        shown(black);
        EXPECT_EQ(shown(next), c.blended ? avg(next, black) : next) << std::hex << c.to << " on " << c.changed_of_8;
    }
}

TEST_F(present_smoothing, what_breaks_the_run_of_repeats) {
    const Picture a = flat(0xFF102030), b = flat(0xFF405060);
    // A frame that may not be smoothed forgets the picture before it.
    shown(a);
    shown(a);
    shown(a, 0);
    EXPECT_EQ(shown(b), b);
    // Another size starts over.
    smooth_60_reset();
    shown(a);
    shown(a);
    Picture wide = flat(0xFF405060, 32 * 8);
    smooth_60_present(wide.data(), 32, 8, 1);
    EXPECT_EQ(wide, flat(0xFF405060, 32 * 8));
}

// Large pictures are hashed on a sample (every count/4096-th pixel); equal hashes are confirmed byte for byte.
TEST_F(present_smoothing, a_change_between_samples_is_still_a_change) {
    constexpr uint32_t w = 320, h = 240, count = w * h, step = count / 4096;
    Picture a(count, 0xFF102030);
    Picture a2 = a;
    a2[step / 2] = 0xFF112233;  // not a sampled pixel
    EXPECT_EQ(smooth_60_hash(a.data(), count), smooth_60_hash(a2.data(), count));
    Picture a3 = a;
    a3[step] = 0xFF112233;
    EXPECT_NE(smooth_60_hash(a.data(), count), smooth_60_hash(a3.data(), count));
    // Small pictures are hashed whole.
    Picture s(100, 0xFF000000), s2 = s;
    s2[37] = 0xFF000001;
    EXPECT_NE(smooth_60_hash(s.data(), 100), smooth_60_hash(s2.data(), 100));

    // a, then a2 (new, though its hash is a's): the picture after it follows a single showing and is not blended.
    const Picture b(count, 0xFF405060);
    Picture p = a;
    smooth_60_present(p.data(), w, h, 1);
    p = a2;
    smooth_60_present(p.data(), w, h, 1);
    EXPECT_EQ(p, a2);
    p = b;
    smooth_60_present(p.data(), w, h, 1);
    EXPECT_EQ(p, b);
}

TEST(present_frame_blend, each_picture_is_averaged_with_the_one_before) {
    const Picture a = flat(0xFF102030), b = flat(0xFF405060), c = flat(0xFF808080);
    Picture p = a;
    frame_blend_present(p.data(), uint32_t(p.size()));
    EXPECT_EQ(p, a);
    p = b;
    frame_blend_present(p.data(), uint32_t(p.size()));
    EXPECT_EQ(p, avg(b, a));
    p = c;  // blended with b as the guest drew it, not with what was shown
    frame_blend_present(p.data(), uint32_t(p.size()));
    EXPECT_EQ(p, avg(c, b));
    // Another size restarts; a picture over 327,680 pixels is left alone.
    Picture other = flat(0xFF000000, 64);
    frame_blend_present(other.data(), 64);
    EXPECT_EQ(other, flat(0xFF000000, 64));
    Picture huge(0x50001, 0xFFFFFFFF);
    frame_blend_present(huge.data(), uint32_t(huge.size()));
    frame_blend_present(huge.data(), uint32_t(huge.size()));
    EXPECT_EQ(huge, Picture(0x50001, 0xFFFFFFFF));
}

TEST(present_slow_fallback, the_third_slow_present_switches_vsync_off) {
    const struct {
        std::vector<double> ms;
        int vsync_off;
        int answer_on;  // the present (1-based) answering 1, 0 none
    } cases[] = {
        {{251, 16, 300, 16, 1000}, 0, 5},
        {{250, 250, 250, 250}, 0, 0},  // 250 ms is not over 250 ms
        {{400, 400, 400}, 1, 0},       // already off
        {{400, 400, 400, 400}, 0, 3},  // a failed switch-off: the next slow one asks again
    };
    for (const auto& c : cases) {
        g_present_slow_count = 0;
        std::string answers;
        for (double ms : c.ms) answers += char('0' + host_slow_present_note(ms, c.vsync_off));
        std::string expected(c.ms.size(), '0');
        if (c.answer_on) expected.replace(size_t(c.answer_on - 1), std::string::npos, c.ms.size() - c.answer_on + 1, '1');
        EXPECT_EQ(answers, expected) << c.ms.size() << " presents";
    }
    g_present_slow_count = 0;
}

}  // namespace

// The flash guard against its thresholds: a cut is eased over two frames, black and white flashing is held to
// about the limit per frame for as long as it alternates, changes whose channels cancel never start an episode,
// and the limit, refusals and strides behave.
#include "host/korvi/korvi_flash_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kW = 16, kH = 8;

struct Guard {
    KorviFlashGuard* g = korvi_flash_guard_create();
    ~Guard() { korvi_flash_guard_destroy(g); }
    // Applies a uniform frame of this colour; returns the result and the output's byte 0.
    int apply(uint32_t colour, uint32_t* out = nullptr) {
        std::vector<uint32_t> px(kW * kH, colour);
        const int r = korvi_flash_guard_apply(g, px.data(), kW, kH, kW * 4);
        if (out) *out = px[kW * kH - 1];
        return r;
    }
    KorviFlashGuardStats stats() const {
        KorviFlashGuardStats s;
        korvi_flash_guard_get_stats(g, &s);
        return s;
    }
};

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

TEST(flash_guard, a_cut_is_eased_over_two_frames_then_let_through) {
    Guard f;
    uint32_t out;
    EXPECT_EQ(f.apply(kBlack, &out), 0) << "the first frame primes the guard";
    EXPECT_EQ(f.apply(kWhite, &out), 1);
    EXPECT_EQ(out, 0xFF0B0B0Bu) << "limit 12: f = 12, so 255 * 12 >> 8 = 11";
    EXPECT_EQ(f.apply(kWhite, &out), 1);
    EXPECT_EQ(out, 0xFF161616u) << "11 + (244 * 12 >> 8) = 22";
    EXPECT_EQ(f.apply(kWhite, &out), 0) << "after two eased frames a lasting change passes";
    EXPECT_EQ(out, kWhite);
    const KorviFlashGuardStats s = f.stats();
    EXPECT_EQ(s.frames, 4u);
    EXPECT_EQ(s.limited, 2u);
    EXPECT_EQ(s.episodes, 0u) << "the later frames do not change: no reversal";
    EXPECT_EQ(s.largest, 255u);
    EXPECT_EQ(s.hold_active, 0u);
}

TEST(flash_guard, alternating_black_and_white_is_held_to_the_limit) {
    Guard f;
    uint32_t out;
    f.apply(kBlack);
    ASSERT_EQ(f.apply(kWhite, &out), 1);
    EXPECT_EQ(out & 0xFF, 11u);
    EXPECT_EQ(f.apply(kBlack, &out), 0) << "the reversal is within 12 of the output and passes";
    EXPECT_EQ(f.stats().episodes, 1u);
    EXPECT_EQ(f.stats().hold_active, 1u);
    for (int i = 0; i < 60; i++) {
        const bool white = i % 2 == 0;
        const int r = f.apply(white ? kWhite : kBlack, &out);
        EXPECT_LE(out & 0xFF, 11u) << "frame " << i << ": the output flickers by about the limit only";
        EXPECT_EQ(r, white ? 1 : 0) << i;
    }
    EXPECT_EQ(f.stats().episodes, 1u) << "no new episode while the hold lasts";
    // 44 frames of a still picture end the episode; the next flash counts a new one.
    for (int i = 0; i < 44; i++) f.apply(kBlack);
    EXPECT_EQ(f.stats().hold_active, 0u);
    f.apply(kWhite);
    f.apply(kBlack);
    EXPECT_EQ(f.stats().episodes, 2u);
}

TEST(flash_guard, changes_whose_channels_cancel_have_no_direction) {
    Guard f;
    f.apply(0xFF0080FFu);  // bytes 0..2: 255, 128, 0
    for (int i = 0; i < 6; i++) f.apply(i % 2 ? 0xFF0080FFu : 0xFFFF8000u);  // 0, 128, 255: the sum is 0
    const KorviFlashGuardStats s = f.stats();
    EXPECT_EQ(s.episodes, 0u);
    EXPECT_EQ(s.largest, 255u);
}

TEST(flash_guard, limits_refusals_resets_and_strides) {
    Guard f;
    const struct {
        int set, stored;
    } limits[] = {{300, 255}, {-5, 0}, {40, 40}};
    for (const auto& l : limits) {
        korvi_flash_guard_set_limit(f.g, l.set);
        EXPECT_EQ(korvi_flash_guard_get_limit(f.g), l.stored) << l.set;
    }
    EXPECT_EQ(korvi_flash_guard_get_limit(nullptr), 0);
    korvi_flash_guard_set_limit(f.g, 0);
    f.apply(kBlack);
    EXPECT_EQ(f.apply(kWhite), 0) << "limit 0 switches the guard off";
    EXPECT_EQ(f.stats().frames, 0u) << "and counts nothing";
    korvi_flash_guard_set_limit(f.g, 12);
    f.apply(kBlack);
    korvi_flash_guard_reset(f.g);
    EXPECT_EQ(f.apply(kWhite), 0) << "a reset primes again";
    std::vector<uint32_t> other(8 * 8, kBlack);
    EXPECT_EQ(korvi_flash_guard_apply(f.g, other.data(), 8, 8, 32), 0) << "a new size primes again";
    EXPECT_EQ(korvi_flash_guard_apply(f.g, other.data(), 8, 8, 28), 0) << "stride below 4 x width";
    EXPECT_EQ(korvi_flash_guard_apply(nullptr, other.data(), 8, 8, 32), 0);
    KorviFlashGuardStats s;
    std::memset(&s, 0xAB, sizeof s);
    korvi_flash_guard_get_stats(nullptr, &s);
    EXPECT_EQ(s.frames, 0u);
    korvi_flash_guard_get_stats(f.g, nullptr);
    // A wider stride keeps the words between rows and the alpha byte comes from the input.
    Guard w;
    std::vector<uint32_t> a(6 * 2, 0x00000000u), b(6 * 2, 0x7FFFFFFFu);
    b[4] = b[5] = 0xDEADBEEFu;
    korvi_flash_guard_apply(w.g, a.data(), 4, 2, 24);
    ASSERT_EQ(korvi_flash_guard_apply(w.g, b.data(), 4, 2, 24), 1);
    EXPECT_EQ(b[0], 0x7F0B0B0Bu);
    EXPECT_EQ(b[4], 0xDEADBEEFu);
    EXPECT_EQ(b[6], 0x7F0B0B0Bu);
}

}  // namespace

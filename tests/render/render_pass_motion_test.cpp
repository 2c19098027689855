// Motion capture and blending over guest RAM: pairing across frames, tolerance tests and the blends by kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bus_fixture.h"
#include "render/render_pass_motion.h"
#include "runtime/bus/memory.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

PsxMotionMatrix rot_z(double degrees, int32_t tx = 0) {
    const double a = degrees * kPi / 180.0;
    PsxMotionMatrix m{};
    const double r[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) m.m[i] = static_cast<int16_t>(std::lround(r[i] * 4096));
    m.t[0] = tx;
    return m;
}

// Tracks `address` holding `first` in frame `tag0` and `second` in frame `tag1`, then prepares.
uint32_t two_frames(PsxMotionSet* set, uint32_t address, const PsxMotionMatrix& first, const PsxMotionMatrix& second,
                    uint32_t tag0, uint32_t tag1, PsxMotionTolerance tol, PsxMotionStats* stats) {
    psx_motion_begin(set, tag0);
    psx_motion_write_matrix(address, &first, 1);
    EXPECT_EQ(psx_motion_track(set, PSX_MOTION_KIND_MATRIX, address, 7), 1);
    psx_motion_prepare(set, &tol, nullptr);
    psx_motion_begin(set, tag1);
    psx_motion_write_matrix(address, &second, 1);
    EXPECT_EQ(psx_motion_track(set, PSX_MOTION_KIND_MATRIX, address, 7), 1);
    return psx_motion_prepare(set, &tol, stats);
}

struct MotionFixture : ::testing::Test {
    PsxMotionSet* set = nullptr;
    void SetUp() override {
        vexlan_test::boot_bus();
        set = psx_motion_set_create(16);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override { psx_motion_set_destroy(set); }
};

using render_pass_motion = MotionFixture;

TEST_F(render_pass_motion, pairing_across_frames_and_tolerances) {
    const uint32_t a = 0x80040000u;
    PsxMotionStats st{};
    struct Case {
        const char* name;
        PsxMotionMatrix first, second;
        uint32_t tag0, tag1;
        PsxMotionTolerance tol;
        uint32_t pairs, rejected, unmatched;
    } cases[] = {
        {"moved 100 with limit 50", rot_z(0), rot_z(0, 100), 1, 2, {50, 0}, 0, 1, 0},
        {"moved 100 unlimited", rot_z(0), rot_z(0, 100), 1, 2, {0, 0}, 1, 0, 0},
        {"moved 100 over two frames, limit 50", rot_z(0), rot_z(0, 100), 1, 3, {50, 0}, 1, 0, 0},
        {"frame delta 9", rot_z(0), rot_z(0), 10, 19, {0, 0}, 0, 0, 1},
        {"200 degrees apart is 160 the short way", rot_z(0), rot_z(200), 1, 2, {0, 0}, 1, 0, 0},
        {"160 degrees over a 2 radian limit", rot_z(0), rot_z(200), 1, 2, {0, 2.0}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        psx_motion_invalidate(set);
        EXPECT_EQ(two_frames(set, a, c.first, c.second, c.tag0, c.tag1, c.tol, &st), c.pairs) << c.name;
        EXPECT_EQ(st.rejected, c.rejected) << c.name;
        EXPECT_EQ(st.unmatched, c.unmatched) << c.name;
    }
    EXPECT_EQ(psx_motion_track(set, 9, a, 0), 0) << "unknown kind";
    psx_motion_invalidate(set);
    EXPECT_EQ(psx_motion_track(set, PSX_MOTION_KIND_WORD, a, 0), 0) << "no frame begun";
}

TEST_F(render_pass_motion, blends_by_kind) {
    // A rotation 90 degrees about z blends at 0.5 to 45 degrees, the translation halfway.
    const uint32_t m = 0x80040000u, ang = 0x80040100u, word = 0x80040200u;
    // One frame: the matrix, an angle triple and a word at their addresses, each tracked.
    auto frame = [&](uint32_t tag, const PsxMotionMatrix& matrix, uint16_t angle, uint32_t value) {
        psx_motion_begin(set, tag);
        psx_motion_write_matrix(m, &matrix, 1);
        psx_write_half(ang, angle);
        psx_write_word(word, value);
        psx_motion_track(set, PSX_MOTION_KIND_MATRIX, m, 1);
        psx_motion_track(set, PSX_MOTION_KIND_ANGLES, ang, 2);
        psx_motion_track(set, PSX_MOTION_KIND_WORD, word, 3);
    };
    frame(1, rot_z(0, 0), 4000, 0);
    frame(2, rot_z(90, 100), 100, 5);
    psx_write_word(word, 9);
    psx_motion_track(set, PSX_MOTION_KIND_WORD, word, 3);  // tracked twice: the later reading counts
    ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 3u);

    PsxMotionMatrix out{};
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_KIND_MATRIX, m, &out, 0.5), 1);
    const PsxMotionMatrix want = rot_z(45, 50);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], want.m[i], 1) << i;
    EXPECT_EQ(out.t[0], 50);
    int32_t w = 0;
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_KIND_WORD, word, &w, 0.5), 1);
    EXPECT_EQ(w, 5) << "0 to 9 at one half, halves away from zero";
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_KIND_WORD, word + 4, &w, 0.5), -1);

    psx_motion_apply(set, 0.5);
    // 4000 to 100 the short way is +196: 4098, written back masked to 12 bits.
    EXPECT_EQ(psx_read_half(ang), 2u);
    EXPECT_EQ(static_cast<int32_t>(psx_read_word(word)), 5);
    PsxMotionMatrix back{};
    psx_motion_read_matrix(m, &back);
    EXPECT_NEAR(back.m[0], want.m[0], 1);
    EXPECT_EQ(back.t[0], 50);
}

TEST_F(render_pass_motion, matrix_blend_as_rotation_or_elements) {
    PsxMotionMatrix out{};
    // A scaled model matrix blends element by element while no element moves by more than 4096.
    PsxMotionMatrix a{}, b{};
    a.m[0] = 8192;
    a.m[4] = 8192;
    a.m[8] = 8192;
    b = a;
    b.m[0] = 9000;
    b.t[1] = 10;
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.5, 0), 1);
    EXPECT_EQ(out.m[0], 8596);
    EXPECT_EQ(out.t[1], 5);
    b.m[0] = 16000;
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, 0.5, 0), 0);
    EXPECT_EQ(out.m[0], 16000) << "too far apart: the current matrix";
    EXPECT_EQ(out.t[1], 10);
    // Over the angle limit: the current matrix, translation copied.
    const PsxMotionMatrix r0 = rot_z(0, 0), r1 = rot_z(120, 30);
    EXPECT_EQ(psx_motion_blend_matrix(&r0, &r1, &out, 0.5, 1.0), 0);
    EXPECT_EQ(out.m[1], r1.m[1]);
    EXPECT_EQ(out.t[0], 30);
    // Mirrored on both ends: the blend keeps the mirror.
    PsxMotionMatrix i0 = rot_z(0), i1 = rot_z(90);
    for (int i = 6; i < 9; ++i) {
        i0.m[i] = static_cast<int16_t>(-i0.m[i]);
        i1.m[i] = static_cast<int16_t>(-i1.m[i]);
    }
    EXPECT_EQ(psx_motion_blend_matrix(&i0, &i1, &out, 0.5, 0), 1);
    EXPECT_EQ(out.m[8], -4096);
    EXPECT_NEAR(out.m[0], rot_z(45).m[0], 1);
    // Exactly one mirrored end cannot be blended.
    EXPECT_EQ(psx_motion_blend_matrix(&r0, &i1, &out, 0.5, 0), 0);

    uint32_t fnv = 2166136261u;
    for (int i = 0; i < 12; ++i) fnv = fnv * 16777619u;
    EXPECT_EQ(psx_motion_identity(0, 0, 0), fnv);
    EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0, 1, 0));
}

}  // namespace

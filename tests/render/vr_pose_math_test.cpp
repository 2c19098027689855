// The VR pose arithmetic: an eye pose and field of view as the geometry engine's fixed-point view, the inverse
// camera placement, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "render/psx_openxr.h"

namespace {

constexpr double kQuarter = 0.78539816339744830962;  // 45 degrees
const double kIdentity[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};
const double kFov45[4] = {-kQuarter, kQuarter, kQuarter, -kQuarter};

TEST(vr_pose_math, view_of_an_eye_pose) {
    PsxOpenXrView v{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, kFov45, 512, 100, 240, &v), 1);
    EXPECT_EQ(v.size, 176u);
    const int32_t diag[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation[i], diag[i]) << i;
    EXPECT_EQ(v.projection[0], 16777216);
    EXPECT_EQ(v.projection[1], 7864320);
    EXPECT_EQ(v.projection[2], 0);
    EXPECT_EQ(v.projection[3], 0);
    EXPECT_EQ(v.marker0, 1);
    EXPECT_EQ(v.marker1, 1);

    // An eye 0.032 m to the right and 0.1 m above the origin, 1000 units per metre: the world moves the other way,
    // with y flipped to point down.
    const double eye[3] = {0.032, 0.1, 0};
    ASSERT_EQ(vr_pose_to_view(kIdentity, eye, kIdentity, kZero, kFov45, 512, 1000, 240, &v), 1);
    EXPECT_EQ(v.translation[0], -32);
    EXPECT_EQ(v.translation[1], 100);
    EXPECT_EQ(v.translation[2], 0);
    // Turned 90 degrees about y (OpenXR's up): the view rotation turns the other way, in the flipped axes.
    const double s = std::sqrt(0.5);
    const double yaw[4] = {0, s, 0, s};
    ASSERT_EQ(vr_pose_to_view(yaw, kZero, kIdentity, kZero, kFov45, 512, 100, 240, &v), 1);
    const int32_t turned[9] = {0, 0, 4096, 0, 4096, 0, -4096, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation[i], turned[i]) << i;
    // The transform is the inverse placement: the eye sits at +0.032 m x in the origin's space.
    double r[9], t[3];
    ASSERT_EQ(vr_pose_to_transform(kIdentity, eye, kIdentity, kZero, r, t, 1000), 1);
    EXPECT_NEAR(t[0], 32, 1e-9);
    EXPECT_NEAR(t[1], -100, 1e-9);
    ASSERT_EQ(vr_pose_to_transform(yaw, kZero, kIdentity, kZero, r, t, 100), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], -turned[i] / 4096.0 * (i == 4 ? -1 : 1), 1e-9) << i;
}

TEST(vr_pose_math, refusals) {
    const double nan = std::nan("");
    const double bad_q[4] = {0, 0, 0, 0.5};  // squared length 0.25
    const double far[3] = {100, 0, 0};
    struct Case {
        const char* name;
        const double* eye_q;
        const double* eye_p;
        double fov[4];
        uint32_t width, height;
        double units;
    } cases[] = {
        {"fov of 1.56 radians", kIdentity, kZero, {-1.56, 0.5, 0.5, -0.5}, 512, 240, 100},
        {"tangent span under 0.05", kIdentity, kZero, {-0.024, 0.024, 0.5, -0.5}, 512, 240, 100},
        {"short quaternion", bad_q, kZero, {-0.5, 0.5, 0.5, -0.5}, 512, 240, 100},
        {"width 1025", kIdentity, kZero, {-0.5, 0.5, 0.5, -0.5}, 1025, 240, 100},
        {"height 513", kIdentity, kZero, {-0.5, 0.5, 0.5, -0.5}, 512, 513, 100},
        {"units below 1", kIdentity, kZero, {-0.5, 0.5, 0.5, -0.5}, 512, 240, 0.5},
        {"translation past 65536", kIdentity, far, {-0.5, 0.5, 0.5, -0.5}, 512, 240, 1000},
        {"not a number", kIdentity, kZero, {nan, 0.5, 0.5, -0.5}, 512, 240, 100},
    };
    for (const Case& c : cases) {
        PsxOpenXrView v{};
        EXPECT_EQ(vr_pose_to_view(c.eye_q, c.eye_p, kIdentity, kZero, c.fov, c.width, c.units, c.height, &v), 0)
            << c.name;
        EXPECT_EQ(v.size, 0u) << c.name << ": a refusal writes nothing";
    }
    double r[9], t[3];
    EXPECT_EQ(vr_pose_to_transform(bad_q, kZero, kIdentity, kZero, r, t, 100), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, far, kIdentity, kZero, r, t, 1000), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kZero, kIdentity, kZero, nullptr, t, 100), 0);
}

}  // namespace

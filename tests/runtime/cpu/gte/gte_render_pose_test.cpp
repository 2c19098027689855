// The render pose: how the perspective transform moves, turns and reprojects the scene for an extra render pass.
#include "runtime/cpu/gte/gte_render_pose.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hw/gpu/gpu.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kRTPS = 0x01u | 1u << 19;  // sf = 1, lm = 0
enum : uint8_t { kIR1 = 9, kSXY2 = 14, kSZ3 = 19 };

uint32_t xy(int x, int y) { return static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFFu); }

GteRenderPose identity_pose() {
    GteRenderPose p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.rotation[0] = p.rotation[4] = p.rotation[8] = 4096;
    return p;
}

// Identity camera tz units in front, screen centre (160, 120), H 200.
CPUState camera(int tz) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    gte_write_ctrl(&cpu, 0, 0x1000);
    gte_write_ctrl(&cpu, 2, 0x1000);
    gte_write_ctrl(&cpu, 4, 0x1000);
    gte_write_ctrl(&cpu, 7, static_cast<uint32_t>(tz));
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 200);
    return cpu;
}

// One vertex at (90, -50) seen from 400 (or tz) units.
uint32_t project(const GteRenderPose& pose, int tz = 400) {
    gte_render_pose_set(&pose);
    CPUState cpu = camera(tz);
    gte_write_data(&cpu, 0, xy(90, -50));
    gte_write_data(&cpu, 1, 0);
    psx_hle_gte_execute(&cpu, kRTPS);
    return gte_read_data(&cpu, kSXY2);
}

TEST(gte_render_pose, moves_turns_and_reprojects_the_perspective_transform) {
    GteRenderPose none;
    std::memset(&none, 0, sizeof none);
    GteRenderPose moved = identity_pose();
    moved.view[0] = 10;
    GteRenderPose unsized = identity_pose();  // a rotation without a size does not turn
    unsized.size = 0;
    unsized.rotation[0] = -4096;
    GteRenderPose mirrored = identity_pose();  // x -> -x, then the view moves x by 10 and z by 400
    mirrored.rotation[0] = -4096;
    mirrored.view[0] = 10;
    mirrored.view[2] = 400;
    GteRenderPose focal = identity_pose();
    focal.projection = 1;
    focal.focal_x = 100 << 16;
    focal.focal_y = 200 << 16;
    focal.offset_x = 5 << 16;
    GteRenderPose focal_h = focal;  // at reference H 100 the focal scales double for H 200
    focal_h.reference_h = 100;
    struct Case {
        const char* what;
        const GteRenderPose* pose;
        uint32_t sxy;
    } cases[] = {
        {"no pose: Q = 200/400", &none, xy(160 + 45, 120 - 25)},
        {"view in the translation", &moved, xy(160 + 50, 120 - 25)},
        {"size 0 never turns", &unsized, xy(160 + 45, 120 - 25)},
        {"view after the rotation", &mirrored, xy(160 - 20, 107)},  // (-90 + 10) / 4, 120 - 12.5 floored
        {"replaced projection", &focal, xy(160 + 5 + 22, 120 - 25)},
        {"projection at a reference H", &focal_h, xy(160 + 5 + 45, 120 - 50)},
    };
    for (const Case& c : cases) EXPECT_EQ(project(*c.pose), c.sxy) << c.what;
    EXPECT_EQ(gte_render_pose_rotates(), 0);
    gte_render_pose_set(&mirrored);
    EXPECT_EQ(gte_render_pose_rotates(), 1);

    // Depth 0: no reprojection, the native (saturated) position stays.
    EXPECT_EQ(project(focal, 0), project(none, 0));
    gte_render_pose_set(&none);
}

TEST(gte_render_pose, a_view_set_after_the_pose_is_used_and_read_back) {
    GteRenderPose pose = identity_pose();
    gte_render_pose_set(&pose);
    const GteRenderView view{10, 0, 0};
    gte_render_view_set(&view);
    GteRenderPose back;
    gte_render_pose_get(&back);
    EXPECT_EQ(back.view[0], 10);
    GteRenderView now;
    gte_render_view_get(&now);
    EXPECT_EQ(now.x, 10);
    // The perspective transform uses the new view (the pose itself is put in again by project()).
    EXPECT_EQ(project(back), xy(160 + 50, 120 - 25));
    GteRenderPose none;
    std::memset(&none, 0, sizeof none);
    gte_render_pose_set(&none);
}

// A tiny triangle far away lands on one whole pixel (NCLIP 0); inside a projective pass its facing comes from the
// pass's own sub-pixel projection.
TEST(gte_render_pose, a_projective_pass_takes_the_facing_of_its_own_projection) {
    GteRenderPose pose = identity_pose();
    pose.projection = 1;
    pose.focal_x = pose.focal_y = 200 << 16;
    pose.float_mode = 1;
    pose.float_rotation[0] = pose.float_rotation[4] = pose.float_rotation[8] = 1.0;
    psx_mod_set_render_projective(1);
    ASSERT_TRUE(gpu_render_projective_begin());
    struct Case {
        const char* what;
        int pass;
        bool swapped;
        int32_t mac0;
    } cases[] = {
        {"inside the pass", 1, false, 1},
        {"the other winding", 1, true, -1},
        {"outside a render pass", 0, false, 0},
    };
    for (const Case& c : cases) {
        g_psx_render_pass_active = c.pass;
        gte_render_pose_set(&pose);
        CPUState cpu = camera(0);
        const uint32_t right = xy(8, 0), down = xy(0, 8);  // 0.4 pixels at depth 4000
        const uint32_t v[3] = {xy(0, 0), c.swapped ? down : right, c.swapped ? right : down};
        for (int i = 0; i < 3; ++i) {
            gte_write_data(&cpu, uint8_t(2 * i), v[i]);
            gte_write_data(&cpu, uint8_t(2 * i + 1), 4000);
        }
        psx_hle_gte_execute(&cpu, 0x30u | 1u << 19);  // RTPT, sf = 1
        EXPECT_EQ(gte_read_data(&cpu, 12), gte_read_data(&cpu, kSXY2)) << c.what << ": one pixel";
        psx_hle_gte_execute(&cpu, 0x06u);  // NCLIP
        EXPECT_EQ(int32_t(gte_read_data(&cpu, 24)), c.mac0) << c.what;
    }
    GteRenderPose none;
    std::memset(&none, 0, sizeof none);
    gte_render_pose_set(&none);
    g_psx_render_pass_active = 0;
    gpu_render_projective_end();
    psx_mod_set_render_projective(0);
}

}  // namespace

// The geometry engine's widescreen squeeze, far-vertex exemption, dome, field-of-view factor and post-processing
// publication.
#include <gtest/gtest.h>

#include <string>

#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "fake_gpu_services.h"
#include "test_support.h"

using namespace Vexlan::GTE;

namespace {

struct widescreen_gte : ::testing::Test {
    void SetUp() override { defaults(); }
    void TearDown() override { defaults(); }
    static void defaults() {
        gpu_ws_configure(4, 3, 0, 0, 0);  // mode 0: no frame is presented as 4:3
        gte_set_display_aspect(4, 3);
        gte_set_fov_scale(1, 1);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 1, 1);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_dome_probe(0, 4000);
        gte_postfx_projection_enable(0);
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        vexlan_test::fake_netplay_active = 0;
    }
    // RTPS of (x, 0, z) with an identity rotation: IR1 = x, SZ3 = z.
    static GTEState rtps(int16_t x, int16_t z, uint16_t h, int32_t ofx = 0) {
        GTEState s{};
        for (int i = 0; i < 3; i++) s.rt[i][i] = 0x1000;
        s.v[0][0] = x;
        s.v[0][2] = z;
        s.h = h;
        s.ofx = ofx;
        gte_rtps(&s, 0x01u | (1u << 19));
        return s;
    }
    static int sx(const GTEState& s) { return int16_t(s.sxy[2] & 0xFFFF); }
    static int64_t project(int64_t p, uint32_t sz, int32_t* num = nullptr, int32_t* den = nullptr) {
        int32_t n, d;
        const int64_t out = gte_ws_project_x(p, sz, false, &n, &d);
        if (num) *num = n;
        if (den) *den = d;
        return out;
    }
};

TEST_F(widescreen_gte, display_aspect_squeezes_projected_x) {
    struct Case {
        int32_t num, den;
        int64_t x;     // IR1·Q 0x40000 after the squeeze
        int rtps_sx;   // SX of a vertex at X 4, depth = H
    } cases[] = {
        {16, 9, 0x30000, 3}, {4, 3, 0x40000, 4}, {21, 9, 0x40000 * 4 / 7, 2}, {0, 9, 0x40000, 4}, {16, -1, 0x40000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den));
        gte_set_display_aspect(c.num, c.den);
        int32_t n = 0, d = 0;
        EXPECT_EQ(project(0x40000, 100, &n, &d), c.x);
        const bool squeezed = c.x != 0x40000;
        EXPECT_EQ(n == d, !squeezed);
        EXPECT_EQ(sx(rtps(4, 1000, 1000)), c.rtps_sx);
    }
}

TEST_F(widescreen_gte, squeeze_stays_off_on_frames_presented_as_4_3) {
    gte_set_display_aspect(16, 9);
    gpu_ws_configure(16, 9, 0, 0, 1);  // projection mode, no gameplay evidence: the frame is 4:3
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(project(0x40000, 100), 0x40000);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(project(0x40000, 100), 0x30000);
    gpu_ws_set_full_2d(0);
}

TEST_F(widescreen_gte, far_vertices_are_exempt_and_counted) {
    gte_set_display_aspect(16, 9);
    EXPECT_EQ(gte_ws_set_suppress(5), 1);
    int32_t mn = -1, mx = -1, n = -1, far = -1;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);  // nothing counted yet
    EXPECT_EQ(project(0x40000, 899), 0x30000);
    EXPECT_EQ(project(0x40000, 900), 0x40000);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(far, 1);
    gte_ws_get_sz_stats(&mn, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0);  // reading resets
    EXPECT_EQ(mn, 0);

    // A replay leaves no statistics behind.
    int32_t a, b;
    EXPECT_EQ(gte_ws_project_x(0x40000, 899, true, &a, &b), 0x30000);
    gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(widescreen_gte, dome_widens_far_vertices_the_squeeze_skips) {
    gte_ws_set_dome_expand(1, 4, 3);  // not wider than 4:3: 1:1
    EXPECT_EQ(project(0x36000, 5000), 0x36000);
    gte_ws_set_dome_expand(1, 16, 9);  // 48:36
    int32_t n, d;
    EXPECT_EQ(project(0x36000, 5000, &n, &d), 0x48000);
    EXPECT_EQ(n, 48);
    EXPECT_EQ(d, 36);
    EXPECT_EQ(project(0x36000, 100), 0x36000);  // near: untouched

    int32_t count, far;
    gte_ws_get_sz_stats(nullptr, nullptr, &count, &far);
    EXPECT_EQ(count, 2);  // the dome alone counts every vertex it looks at
    EXPECT_EQ(far, 1);

    // With the squeeze and the exemption on, a far vertex goes to the dome and is counted once.
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    EXPECT_EQ(project(0x36000, 5000), 0x48000);
    EXPECT_EQ(project(0x40000, 100), 0x30000);
    gte_ws_get_sz_stats(nullptr, nullptr, &count, &far);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(far, 1);
}

TEST_F(widescreen_gte, dome_sites_keep_at_most_32_masked) {
    uint32_t sites[40];
    for (uint32_t i = 0; i < 40; i++) sites[i] = 0x80010000u + 4 * i;
    gte_ws_configure_dome_sites(sites, 40);
    // The caller site is unknown (0), so its call instruction is taken at 0x1FFFFFF8: listing that skips the squeeze.
    gte_set_display_aspect(16, 9);
    EXPECT_EQ(project(0x40000, 100), 0x30000);
    const uint32_t unknown_caller = 0xFFFFFFF8u;
    gte_ws_configure_dome_sites(&unknown_caller, 1);
    EXPECT_EQ(project(0x40000, 100), 0x40000);
    gte_ws_configure_dome_sites(&unknown_caller, -3);
    EXPECT_EQ(project(0x40000, 100), 0x30000);
}

TEST_F(widescreen_gte, fov_scale_divides_h) {
    struct Case {
        int32_t num, den;
        uint32_t h, scaled;
    } cases[] = {
        {1000, 1500, 300, 200}, {1000, 1500, 1, 1}, {1000, 1500, 0, 0}, {2, 1, 0x9000, 0xFFFF}, {-1, 5, 300, 300},
        {1, 1, 300, 300},
    };
    for (const Case& c : cases) {
        gte_set_fov_scale(c.num, c.den);
        EXPECT_EQ(gte_h_scaled(c.h), c.scaled) << c.num << ":" << c.den << " H " << c.h;
    }
    // The projection divides by the scaled H: H 300 at depth 400 projects like H 200 (X·1/2 instead of X·3/4).
    EXPECT_EQ(sx(rtps(30, 400, 300)), 22);
    gte_set_fov_scale(1000, 1500);
    EXPECT_EQ(sx(rtps(30, 400, 300)), 15);
}

TEST_F(widescreen_gte, fov_scale_is_ignored_during_netplay_with_one_warning) {
    gte_set_fov_scale(1000, 1500);
    vexlan_test::fake_netplay_active = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gte_h_scaled(300), 300u);
    EXPECT_EQ(gte_h_scaled(300), 300u);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "vexlan: fov_scale ignored while netplay is active\n";
    // Once per process: an earlier case may already have written it.
    EXPECT_TRUE(err.empty() || err == line) << err;
}

TEST_F(widescreen_gte, depth_probe_files_hits_beyond_its_threshold) {
    gte_dome_probe(1, 2000);
    rtps(1, 1500, 100);
    rtps(1, 2500, 100);
    rtps(1, 3000, 100);
    uint32_t sites[4], counts[4], max_sz[4];
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 4), 1);
    EXPECT_EQ(sites[0], 0u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(max_sz[0], 3000u);
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 0), 0);
    gte_dome_probe(0, 0);  // off keeps the entries
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 4), 1);
    gte_dome_probe(1, 0);  // on clears them
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 4), 0);
}

TEST_F(widescreen_gte, postfx_publication_is_read_only_while_on) {
    GtePostfxProjection p{};
    EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);
    const uint32_t before = gte_postfx_projection_enable(1);
    EXPECT_EQ(gte_postfx_projection_enable(1), (before + 2) | 1u);  // on twice: unchanged
    rtps(1, 500, 320, 160 << 16);
    ASSERT_EQ(gte_postfx_projection_read(&p), 1);
    EXPECT_EQ(p.h, 320u);
    EXPECT_EQ(p.ofx, 160 << 16);
    EXPECT_EQ(p.ofy, 0);
    gte_postfx_projection_enable(0);
    EXPECT_EQ(gte_postfx_projection_read(&p), 0);  // published earlier, but off now
    const uint32_t off = gte_postfx_projection_enable(1);
    EXPECT_EQ(off >> 1, (before >> 1) + 2);  // two more changes
    gte_set_fov_scale(2, 1);
    rtps(1, 500, 320, 8 << 16);
    ASSERT_EQ(gte_postfx_projection_read(&p), 1);
    EXPECT_EQ(p.h, 320u);  // the register's H, not the scaled one
    EXPECT_EQ(p.ofx, 8 << 16);
}

}  // namespace

// The per-frame widescreen projection refresh: disengaged until the game starts, then the mode the display aspect
// and the native-wide switch choose, reconfigured only when mode or aspect change.
#include <gtest/gtest.h>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "hw/gpu/widescreen/ws_projection_refresh.h"

extern "C" uint64_t s_frame_count;

namespace {

struct Engine {
    int32_t mode, xnum, xden, reveal;
    bool operator==(const Engine& o) const {
        return mode == o.mode && xnum == o.xnum && xden == o.xden && reveal == o.reveal;
    }
};
std::ostream& operator<<(std::ostream& os, const Engine& e) {
    return os << "mode " << e.mode << " squeeze " << e.xnum << ":" << e.xden << " reveal " << e.reveal;
}

Engine engine() {
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    return {d.mode, d.squash_num, d.squash_den, gpu_ws_configured_x_reveal()};
}

// Screen X the geometry engine gives a point 100 units right of centre at depth 500 (H 250): 210 at 4:3, 197 with
// the 3:4 squeeze of 16:9 (37.5 columns from the centre, truncated).
int32_t projected_x() {
    Vexlan::GTE::GTEState s{};
    for (int i = 0; i < 3; i++) s.rt[i][i] = 0x1000;
    s.tr[2] = 500;
    s.h = 250;
    s.ofx = 160 << 16;
    s.v[0][0] = 100;
    Vexlan::GTE::gte_rtps(&s, 0x01u | (1u << 19));
    return int16_t(s.sxy[2] & 0xFFFF);
}

struct widescreen_refresh : ::testing::Test {
    void SetUp() override {
        s_frame_count = 300;
        gpu_test::fresh_gpu();
        gpu_write_gp1(0x08000001);
        gpu_ws_set_full_2d(1);  // gameplay frames, so the squeeze shows in projections
    }
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        gte_set_fov_scale(1, 1);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_local_view_only(0);
    }
};

TEST_F(widescreen_refresh, chooses_the_mode_from_aspect_and_native_wide_switch) {
    struct Case {
        int32_t num, den, native_wide, local_view_only;
        Engine expected;
        int32_t x;  // projected X of the probe point
    } cases[] = {
        {16, 9, 0, 0, {1, 3, 4, 0}, 197},  {21, 9, 0, 0, {1, 4, 7, 0}, 188}, {4, 3, 0, 0, {0, 1, 1, 0}, 210},
        {16, 9, 1, 0, {2, 1, 1, 53}, 210}, {4, 3, 1, 0, {0, 1, 1, 0}, 210},  {16, 9, 0, 1, {0, 1, 1, 0}, 210},
    };
    for (const Case& c : cases) {
        gpu_ws_set_local_view_only(c.local_view_only);
        WsProjectionState st;
        WsProjectionInputs in;
        in.aspect_num = c.num;
        in.aspect_den = c.den;
        in.native_wide = c.native_wide;
        in.game_started = 1;
        ws_projection_vblank(st, in);
        EXPECT_EQ(engine(), c.expected) << c.num << ":" << c.den << " native-wide " << c.native_wide;
        EXPECT_EQ(projected_x(), c.x) << c.num << ":" << c.den << " native-wide " << c.native_wide;
        EXPECT_EQ(st.mode, c.expected.mode);
    }
}

TEST_F(widescreen_refresh, engages_at_game_entry_and_disengages_when_the_game_is_gone) {
    WsProjectionState st;
    WsProjectionInputs in;
    in.aspect_num = 16;
    in.aspect_den = 9;
    in.hud_sprt = 1;
    in.fov_scale = 1.5;
    ws_projection_vblank(st, in);
    EXPECT_EQ(st.engaged, 0);
    EXPECT_EQ(engine(), (Engine{0, 1, 1, 0})) << "before the game starts";
    EXPECT_EQ(projected_x(), 160 + 33) << "the FOV scale applies from the start (H 250 / 1.5)";

    in.game_started = 1;
    ws_projection_vblank(st, in);
    EXPECT_EQ(st.engaged, 1);
    EXPECT_EQ(engine(), (Engine{1, 3, 4, 0}));
    EXPECT_EQ(ws_hud_sprt_enabled(), 1);

    // Unchanged mode and aspect: the engine is left as it is.
    gpu_ws_configure(4, 3, 0, 0, 0);
    ws_projection_vblank(st, in);
    EXPECT_EQ(engine(), (Engine{0, 1, 1, 0}));
    in.aspect_num = 21;
    ws_projection_vblank(st, in);
    EXPECT_EQ(engine(), (Engine{1, 4, 7, 0})) << "a new aspect reconfigures";

    in.game_started = 0;  // a state from before the game's start was loaded
    ws_projection_vblank(st, in);
    EXPECT_EQ(st.engaged, 0);
    EXPECT_EQ(st.mode, -1);
    EXPECT_EQ(engine(), (Engine{0, 1, 1, 0}));
    in.fov_scale = 1.0;
    ws_projection_vblank(st, in);
    EXPECT_EQ(projected_x(), 210);
}

}  // namespace

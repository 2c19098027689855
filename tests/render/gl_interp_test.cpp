// Temporal blending of presents on llvmpipe: between two guest frames the presenter swaps crossfades of the
// previous and the current picture at the display's instants. The presenter's clock is a fake one that moves only
// when the presenter waits, so the instants and weights are exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gl_paced.h"

namespace {

class temporal_blend : public vexlan_test::GlPacedTest {
protected:
    static uint32_t valid() {
        uint32_t v = 0;
        gl_renderer_interpolation_diag(nullptr, nullptr, &v, nullptr, nullptr, nullptr);
        return v;
    }
};

TEST_F(temporal_blend, rates_are_validated_and_only_a_change_starts_the_blending_afresh) {
    struct Case {
        int enable, type;
        double host, target, source;
        uint32_t on;
        double want_target;
    };
    const Case cases[] = {
        {1, 0, 60.0, 0.0, 59.94, 1, 60.0},     // the display's rate
        {1, 1, 60.0, 30.0, 59.94, 1, 59.94},   // a source above the request raises the target
        {1, 0, 60.0, 0.0, 0.5, 0, 0.0},        // sources outside 1..1000 Hz turn it off
        {1, 0, 60.0, 0.0, 1001.0, 0, 0.0},
        {1, 0, 2000.0, 0.0, 60.0, 0, 0.0},     // so does a target above 1000 Hz
        {0, 0, 60.0, 0.0, 59.94, 0, 0.0},
    };
    for (const Case& c : cases) {
        gl_renderer_set_interpolation(c.enable, c.type, c.host, c.target, c.source);
        uint32_t on = 9;
        double host = 0, target = -1;
        gl_renderer_interpolation_diag(&on, nullptr, nullptr, &host, &target, nullptr);
        EXPECT_EQ(on, c.on) << c.source;
        EXPECT_DOUBLE_EQ(target, c.want_target) << c.source;
        EXPECT_DOUBLE_EQ(host, c.host);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), int(c.on));
    }
    // The messages, exactly, and what printing them returned.
    const std::pair<int, std::string> messages[] = {
        {1, "vexlan: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
            "thread (change-adaptive blend; no motion vectors)\n"},
        {0, "vexlan: GL temporal frame blending disabled (host 60.0 Hz)\n"}};
    for (const auto& [enable, want] : messages) {
        testing::internal::CaptureStdout();
        const int printed = gl_renderer_set_interpolation(enable, 1, 60.0, 30.0, 59.94);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
        EXPECT_EQ(printed, int(want.size()));
    }
    gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 60.0);
    for (int level : {0, 248}) {
        fill(0, level);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    }
    ASSERT_EQ(valid(), 2u);
    gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 60.0);  // the same values
    gl_renderer_set_interpolation_blend(1);                   // only the blend type
    EXPECT_EQ(valid(), 2u);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(valid(), 0u);
    gl_renderer_set_interpolation_suspended(0);
    fill(0, 128);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(valid(), 1u);
    gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 50.0);  // another source rate
    EXPECT_EQ(valid(), 0u);
}

// A 30 fps guest on a 60 Hz display: each guest present shows two pictures, one display period apart: the
// in-between one at weight 0.5 and the current frame at weight 1.
TEST_F(temporal_blend, in_between_presents_mix_the_previous_and_current_frame_by_the_blend_type) {
    struct Case {
        int type, from, to;
        bool mixes;  // the in-between picture lies between the frames (else it shows the current frame)
    };
    const Case cases[] = {
        {0, 0, 248, true},    // linear
        {1, 64, 72, true},    // change-adaptive: a small change crossfades
        {1, 0, 248, false},   // ... a large one snaps to the nearer frame (the current one from weight 0.5)
        {2, 0, 248, false},   // hold: the current frame
    };
    for (const Case& c : cases) {
        gl_renderer_set_interpolation(1, c.type, 60.0, 0.0, 30.0);
        swaps.clear();
        const uint64_t t0 = now;
        for (int level : {c.from, c.to}) {
            fill(0, level);
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        }
        ASSERT_EQ(swaps.size(), 4u) << "type " << c.type;
        // The presents land on the display's grid: 100 ticks a display period, 200 a guest frame.
        for (size_t i = 0; i < swaps.size(); i++) EXPECT_EQ(swaps[i].at, t0 + 100 * (i + 1)) << i;
        const int first = swaps[0].rgb[1], to = swaps[3].rgb[1], mid = swaps[2].rgb[1];
        EXPECT_EQ(swaps[1].rgb[1], first) << "one frame held: nothing to blend yet";
        EXPECT_NE(first, to);
        if (c.mixes) {
            EXPECT_NEAR(mid, (first + to) / 2, 1) << "type " << c.type << ": " << first << " -> " << to;
        } else {
            EXPECT_EQ(mid, to) << "type " << c.type;
        }
        gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 30.0);
    }
}

// A native-wide present is blended like a VRAM one: its whole wide picture is captured and crossfaded at the
// display's instants.
TEST_F(temporal_blend, native_wide_presents_are_blended_like_vram_ones) {
    gr_wide_configure(400, 40);
    ASSERT_EQ(gr_wide_set_target(0), 1);
    gl_renderer_set_interpolation(1, 0, 60.0, 0.0, 30.0);
    const uint64_t t0 = now;
    for (int level : {0, 248}) {
        fill(0, level);  // over the buffer's whole width: the wide surface margin to margin
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    }
    gr_wide_configure(0, 0);
    ASSERT_EQ(swaps.size(), 4u);
    for (size_t i = 0; i < swaps.size(); i++) EXPECT_EQ(swaps[i].at, t0 + 100 * (i + 1)) << i;
    const int first = swaps[0].rgb[1], to = swaps[3].rgb[1];
    EXPECT_NE(first, to);
    EXPECT_NEAR(swaps[2].rgb[1], (first + to) / 2, 1) << first << " -> " << to;
}

// Following the guest's flips: a frame shown for two vblanks gets one capture, one duplicate, and its two vblanks
// share the weights 0 to 1 (0.25 and 0.5 in the first, 0.75 and 1 in the second at two presents per vblank).
TEST_F(temporal_blend, a_flip_aware_source_spreads_one_frame_over_its_vblanks) {
    gl_renderer_set_interpolation(1, 0, 120.0, 0.0, 60.0);
    gl_renderer_set_interpolation_source(1);
    // The capture counts run for the whole process: this test's are what it adds.
    uint64_t captures0 = 0, duplicates0 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, &duplicates0);
    fill(0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // nothing drawn, same origin: the same frame
    fill(256, 248);
    gl_renderer_present_vram(0, 256, 320, 240, 0, 0);  // a flip to the other buffer
    gl_renderer_present_vram(0, 256, 320, 240, 0, 0);
    uint32_t source = 0, vblanks = 0;
    uint64_t captures = 0, duplicates = 0;
    gl_renderer_interpolation_source_diag(&source, &vblanks, &captures, &duplicates);
    EXPECT_EQ(source, 1u);
    EXPECT_EQ(vblanks, 2u);
    EXPECT_EQ(captures - captures0, 2u);
    EXPECT_EQ(duplicates - duplicates0, 2u);
    ASSERT_EQ(swaps.size(), 8u);
    const double a = swaps[0].rgb[1], b = swaps[7].rgb[1];
    const double weights[4] = {0.25, 0.5, 0.75, 1.0};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(swaps[4 + i].rgb[1], a + (b - a) * weights[i], 1.5) << "present " << i;
}

}  // namespace

namespace {

// The host ledger the dynamic-resolution controller reads: with dynamic resolution on, the presenter's waits are idle
// time, every swap counts, and blended presents count with their time less the swap's; off, nothing moves.
TEST_F(temporal_blend, the_host_ledger_books_waits_swaps_and_blended_presents_only_while_dynamic_resolution_is_on) {
    for (const int on : {1, 0}) {
        gl_renderer_set_dynamic_resolution(on);
        gl_renderer_set_interpolation(1, 0, 60.0, 0.0, 30.0);
        GlHostLedger before, after;
        gl_renderer_host_ledger(&before);
        const uint64_t t0 = now;
        for (int level : {0, 248}) {
            fill(0, level);
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        }
        gl_renderer_host_ledger(&after);
        ASSERT_EQ(swaps.size(), 4u);
        EXPECT_EQ(after.idle - before.idle, on ? now - t0 : 0u) << "the clock moves only while the presenter waits";
        EXPECT_EQ(after.swaps - before.swaps, on ? 4u : 0u);
        EXPECT_EQ(after.blended_presents - before.blended_presents, on ? 4u : 0u);
        EXPECT_EQ(after.blend_time - before.blend_time, 0u) << "no clock time passes while drawing";
        gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 30.0);
        swaps.clear();
    }
}

}  // namespace

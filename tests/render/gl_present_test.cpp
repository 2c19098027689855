// The end of an OpenGL present, drawn headless on an EGL pbuffer (Mesa's llvmpipe here): a staged screenshot request
// is written as the window shows it, top row first; a published stereo pair is shown side by side; swap timing
// counts the gaps between swaps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_present_shot.h"
#include "gl_headless.h"
#include "png_read.h"
#include "render/gl_pass.h"
#include "render/gpu_gl_renderer.h"
#include "scoped_state.h"
#include "test_support.h"

namespace {

constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F, kGreen = 0x03E0;
constexpr uint32_t kRed8 = 0xF80000, kGreen8 = 0x00F800, kBlue8 = 0x0000F8;  // 5-bit channels shown as c << 3

class GlPresentTest : public vexlan_test::GlHeadlessTest {
protected:
    void SetUp() override {
        setenv("PSX_PRESENT_TIMING", "1", 1);
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(1);
        gl_renderer_set_screenshot_handover(present_shot_take, present_shot_done);
        vexlan_fake::shot_result = -1;
    }
    // The window as the next screenshot shows it.
    vexlan_test::PngImage shot(const char* tag) {
        const auto path = vexlan_test::temp_dir(tag) / "shot.png";
        vexlan_fake::shot_path = path.string();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        EXPECT_EQ(vexlan_fake::shot_result, 1);
        return vexlan_test::png_read_rgb24(vexlan_test::read_file(path));
    }
    static uint32_t rgb(const vexlan_test::PngImage& img, int x, int y) {
        const uint8_t* p = &img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};
using gl_present = GlPresentTest;

TEST_F(gl_present, a_screenshot_is_the_window_top_row_first) {
    GL_BACKEND.fill_rect(0, 0, 320, 120, kRed);
    GL_BACKEND.fill_rect(0, 120, 320, 120, kBlue);
    const vexlan_test::PngImage img = shot("gl_shot");
    ASSERT_EQ(img.error, "");
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);
    EXPECT_EQ(rgb(img, 320, 2), kRed8) << "the top of the picture is the top of the file";
    EXPECT_EQ(rgb(img, 320, 477), kBlue8);

    vexlan_fake::shot_path = "/nonexistent-dir/shot.png";
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(vexlan_fake::shot_result, 0) << "an unwritable path is reported";
}

TEST_F(gl_present, a_published_pair_is_shown_side_by_side_while_stereo_presentation_is_on) {
    GL_BACKEND.fill_rect(0, 0, 320, 240, kBlue);
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
        GL_BACKEND.fill_rect(0, 0, 320, 240, eye ? kGreen : kRed);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    const uint8_t view[24] = {};
    ASSERT_EQ(gl_renderer_stereo_publish(1, 0, view), 1);
    GlStereoDiag before;
    gl_renderer_stereo_diag(&before);  // the stereo presents are counted for the whole process
    const vexlan_test::PngImage off = shot("gl_shot_mono");
    EXPECT_EQ(rgb(off, 160, 240), kBlue8) << "presentation off: the frame itself";

    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    const vexlan_test::PngImage on = shot("gl_shot_pair");
    EXPECT_EQ(rgb(on, 160, 240), kRed8) << "eye 0 on the left";
    EXPECT_EQ(rgb(on, 480, 240), kGreen8) << "eye 1 on the right";
    GlStereoDiag d;
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.presents - before.presents, 1u);

    gl_renderer_invalidate_present();
    const vexlan_test::PngImage invalid = shot("gl_shot_invalid");
    EXPECT_EQ(rgb(invalid, 160, 240), kBlue8) << "an invalidated pair is not shown";
}

// The burst length and the swap timing switch are read once per process, at its first swap: each of these tests
// runs its presents in a fresh process of this program, whatever the tests before it presented.
TEST_F(gl_present, a_burst_writes_one_file_per_presented_frame) {
    const vexlan_test::Restore<std::string> style(testing::GTEST_FLAG(death_test_style), "threadsafe");
    EXPECT_EXIT(
        {
            [&] {
                setenv("PSX_PRESENT_SHOT_BURST", "2", 1);
                const auto dir = vexlan_test::temp_dir("gl_burst");
                vexlan_fake::shot_path = (dir / "b").string();
                for (uint16_t colour : {kRed, kBlue}) {
                    GL_BACKEND.fill_rect(0, 0, 320, 240, colour);
                    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
                }
                EXPECT_EQ(vexlan_fake::shot_result, 1);
                const vexlan_test::PngImage first =
                    vexlan_test::png_read_rgb24(vexlan_test::read_file(dir / "b_00_r_f0.png"));
                const vexlan_test::PngImage second =
                    vexlan_test::png_read_rgb24(vexlan_test::read_file(dir / "b_01_r_f0.png"));
                ASSERT_EQ(first.error, "");
                ASSERT_EQ(second.error, "");
                EXPECT_EQ(rgb(first, 320, 240), kRed8);
                EXPECT_EQ(rgb(second, 320, 240), kBlue8);
            }();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(gl_present, swap_timing_counts_the_gaps_between_swaps) {
    const vexlan_test::Restore<std::string> style(testing::GTEST_FLAG(death_test_style), "threadsafe");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; ++i) {
                GL_BACKEND.fill_rect(0, 0, 16, 16, uint16_t(i));  // a changed picture is presented, not skipped
                gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
            }
            char json[2048];
            EXPECT_GT(gl_renderer_swap_timing_json(json, sizeof json), 0);
            EXPECT_NE(std::strstr(json, "\"timing\":1,\"gaps\":2,\"gap_ms\":["), nullptr) << json;
            EXPECT_EQ(gl_renderer_swap_timing_json(json, 8), 0) << "a short buffer is refused";
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(gl_present, pixel_probes_record_the_picture_centre_only_when_asked) {
    const struct {
        const char* value;  // PSX_GL_PRESENT_PROBE, read when the renderer starts
        bool probed;
    } cases[] = {{"1", true}, {"0", false}, {nullptr, false}};
    for (const auto& c : cases) {
        gl_renderer_shutdown();
        if (c.value) setenv("PSX_GL_PRESENT_PROBE", c.value, 1);
        else unsetenv("PSX_GL_PRESENT_PROBE");
        init_at(2);
        GL_BACKEND.fill_rect(0, 0, 320, 240, kBlue);
        GL_BACKEND.fill_rect(156, 116, 8, 8, kRed);  // around the centre of the picture
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        GlPresRecord r;
        ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
        const uint32_t rgb = uint32_t(r.rgb[0]) << 16 | uint32_t(r.rgb[1]) << 8 | r.rgb[2];
        const uint32_t hr = uint32_t(r.hr_rgb[0]) << 16 | uint32_t(r.hr_rgb[1]) << 8 | r.hr_rgb[2];
        EXPECT_EQ(rgb, c.probed ? kRed8 : 0u) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(hr, c.probed ? kRed8 : 0u);
        EXPECT_EQ(r.hr_valid, c.probed ? 1 : 0);
        EXPECT_EQ(r.gl_error, 0);
    }
    unsetenv("PSX_GL_PRESENT_PROBE");
}

}  // namespace

namespace {

int vsync_owns() { return 1; }
int vsync_does_not_own() { return 0; }

using present_skip = GlPresentTest;

// 60 vblanks of an unchanged picture: one swap when nothing paces the display but the presents themselves, 60 when
// driver vsync owns the cadence (each swap waits for the panel, so a skipped one would be a missed vblank).
TEST_F(present_skip, an_unchanged_picture_swaps_every_vblank_only_while_vsync_owns_the_cadence) {
    const struct {
        const char* what;
        int (*owner)(void);
        uint64_t swaps, skips;
    } cases[] = {
        {"no owner", nullptr, 1, 59},
        {"vsync does not own it", vsync_does_not_own, 1, 59},
        {"vsync owns it", vsync_owns, 60, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gl_renderer_set_vsync_owner(nullptr);
        for (int i = 0; i < 10; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // use up forced presents
        uint32_t forced = 99;
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
        ASSERT_EQ(forced, 0u);
        gl_renderer_set_vsync_owner(c.owner);
        GL_BACKEND.fill_rect(0, 0, 320, 240, kGreen);
        gl_renderer_present_probe_reset();
        GL_BACKEND.fill_rect(8, 8, 16, 16, kRed);
        uint64_t skips = 0, swaps = 0, marks = 0;
        gl_renderer_present_probe_take(&skips, &swaps, &marks, nullptr);
        EXPECT_EQ(skips + swaps, 0u);
        EXPECT_GE(marks, 1u) << "a VRAM write marks the tiles it covers";
        for (int vblank = 0; vblank < 60; vblank++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
        EXPECT_EQ(swaps, c.swaps);
        EXPECT_EQ(skips, c.skips);
        EXPECT_EQ(marks, 0u);
        gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
        EXPECT_EQ(skips + swaps, 0u) << "taking zeroes the counters";
    }
    gl_renderer_set_vsync_owner(nullptr);
}

// An invalidation forces the next 8 presents to be drawn; the forced count left is what the probe reports.
TEST_F(present_skip, an_invalidation_forces_eight_presents) {
    gl_renderer_set_vsync_owner(nullptr);
    for (int i = 0; i < 10; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_invalidate_present();
    uint32_t forced = 0;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    EXPECT_EQ(forced, 8u);
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 12; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skips, 4u);
    EXPECT_EQ(forced, 0u);
}

}  // namespace

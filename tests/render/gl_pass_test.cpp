// Render passes on the OpenGL renderer, drawn headless on an EGL surfaceless context (Mesa's llvmpipe here): a rolled
// back pass leaves the surfaces, CPU VRAM and the areas it wrote outside its rectangle as they were; a committed local
// view keeps its colour only; begins are refused with their reason; eyes are staged, read back, published and dumped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gl_headless.h"
#include "png_read.h"
#include "render/gl_pass.h"
#include "render/gpu_gl_renderer.h"
#include "test_support.h"

namespace {

constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F, kGreen = 0x03E0;

class GlPassTest : public vexlan_test::GlHeadlessTest {
protected:
    void SetUp() override {
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(2);
        GL_BACKEND.fill_rect(0, 0, 1024, 512, kBlue);
        GL_BACKEND.draw_flat_triangle(10, 10, 200, 20, 40, 180, 0x00FF00);
    }
    std::vector<uint32_t> surface(int x, int y, int w, int h) {
        std::vector<uint32_t> px(size_t(w) * h * 4);
        EXPECT_GT(gl_renderer_read_display_hires(x, y, w, h, px.data(), px.size(), nullptr, nullptr), 0);
        return px;
    }
    std::vector<uint16_t> words(int x, int y, int w, int h) {
        std::vector<uint16_t> px(size_t(w) * h);
        EXPECT_EQ(gl_renderer_fbo_peek(x, y, w, h, px.data()), 1);
        return px;
    }
    const char* reason() {
        GlPassBeginDiag d;
        gl_renderer_pass_begin_diag(&d);
        return d.reason ? d.reason : "";
    }
    // Eye `eye` of a 32 x 16 pass at (0, 0), filled with one colour.
    int eye(int which, uint16_t colour) {
        if (!gl_renderer_stereo_begin(0, 0, 32, 16, 0)) return -1;
        GL_BACKEND.fill_rect(0, 0, 32, 16, colour);
        return gl_renderer_stereo_end(which, 1);
    }
};
using gl_pass = GlPassTest;
using gl_stereo = GlPassTest;

TEST_F(gl_pass, a_rolled_back_pass_leaves_every_surface_and_the_writes_outside_it_as_they_were) {
    const std::vector<uint32_t> before = surface(0, 0, 1024, 512);
    const std::vector<uint16_t> cpu_before = vram;
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    GL_BACKEND.fill_rect(0, 0, 100, 100, kRed);
    GL_BACKEND.draw_flat_triangle(0, 0, 300, 0, 0, 230, 0x0000FF);
    const std::vector<uint16_t> upload(64 * 32, kGreen);
    GL_BACKEND.vram_transfer_in(600, 300, 64, 32, upload.data());  // outside: journaled
    GL_BACKEND.fill_rect(700, 100, 16, 16, kRed);                   // outside: journaled
    GL_BACKEND.vram_write(1000, 500, kRed);                         // outside: journaled
    EXPECT_EQ(words(650, 310, 1, 1)[0], kGreen) << "the pass sees its own write";
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(gl_renderer_pass_journaled(), 3u);
    EXPECT_EQ(gl_renderer_pass_leaks(), 0u);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1) << "a surface differs from before the pass";
    EXPECT_TRUE(surface(0, 0, 1024, 512) == before);
    EXPECT_TRUE(vram == cpu_before) << "CPU VRAM differs";
    EXPECT_EQ(words(650, 310, 1, 1)[0], kBlue);
    EXPECT_EQ(words(1000, 500, 1, 1)[0], kBlue);

    // The machine did not move: the next pass reuses the backup and restores just as well.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), 1u);
    GL_BACKEND.fill_rect(0, 0, 320, 240, kRed);
    ASSERT_EQ(gl_renderer_stereo_end(1, 0), 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_TRUE(surface(0, 0, 1024, 512) == before);
}

TEST_F(gl_pass, a_committed_local_view_keeps_its_picture_on_the_surface_only) {
    ASSERT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ASSERT_EQ(gl_renderer_present_rect_dirty(0, 0, 64, 64), 0);
    const std::vector<uint16_t> cpu_before = vram;
    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1) << reason();
    GL_BACKEND.fill_rect(0, 0, 64, 64, kRed);
    ASSERT_EQ(gl_renderer_local_view_end(1), 1);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0) << "nothing is open any more";
    EXPECT_EQ(surface(32, 32, 1, 1)[0], 0xFFF80000u) << "the view's colour stays";
    EXPECT_TRUE(vram == cpu_before) << "the guest's VRAM is as before";
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 64, 64), 1);
    EXPECT_EQ(gl_renderer_pass_local_commits(), 1u);
}

// A pass over a buffer with a native-wide twin backs up the twin's rows of the pass too: rolled back they are as
// before, a committed local view keeps what it drew there (the rows below the pass are never touched).
TEST_F(gl_pass, the_wide_twin_of_the_pass_rows_is_rolled_back_or_kept_with_the_picture) {
    GL_BACKEND.wide_configure(400, 40);
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    GL_BACKEND.wide_clear(0, 0, 512, kBlue);
    int w = 0, h = 0;
    const auto wide = [&] {
        std::vector<uint32_t> px(size_t(1024) * 512 * 4);
        px.resize(size_t(std::max(GL_BACKEND.wide_dump_full(px.data(), int(px.size()), &w, &h, 0), 0)));
        return px;
    };
    const std::vector<uint32_t> before = wide();
    ASSERT_EQ(before.size(), size_t(800) * 1024);
    ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 320, 240, 0), 1) << reason();
    GL_BACKEND.wide_clear(0, 0, 240, kRed);
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_TRUE(wide() == before) << "rolled back";

    ASSERT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 1) << reason();
    GL_BACKEND.wide_clear(0, 0, 240, kRed);
    ASSERT_EQ(gl_renderer_local_view_end(1), 1);
    const std::vector<uint32_t> kept = wide();
    ASSERT_EQ(kept.size(), before.size());
    EXPECT_EQ(kept[size_t(2 * 100) * 800 + 10] & 0xFFFFFF, 0xF80000u) << "the margin of a pass row keeps its colour";
    EXPECT_EQ(kept[size_t(2 * 300) * 800 + 10] & 0xFFFFFF, before[size_t(2 * 300) * 800 + 10] & 0xFFFFFF);
    gl_renderer_set_cpu_auth_dual(0);
    GL_BACKEND.wide_configure(0, 0);
}

TEST_F(gl_pass, begins_are_refused_with_their_reason) {
    struct Case {
        int x, y, w, h;
        const char* reason;
    };
    const Case cases[] = {
        {1024 - 64, 512 - 32, 64, 32, ""},       {1024 - 64, 512 - 32, 65, 32, "rect_range"},
        {1024 - 64, 512 - 32, 64, 33, "rect_range"}, {-1, 0, 16, 16, "rect_range"},
        {0, -1, 16, 16, "rect_range"},           {0, 0, 0, 16, "rect_range"},
        {0, 0, 16, 0, "rect_range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        const int opened = gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0);
        EXPECT_STREQ(reason(), c.reason);
        EXPECT_EQ(opened, c.reason[0] ? 0 : 1);
        if (opened) gl_renderer_stereo_end(0, 0);
    }
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_begin(100, 0, 16, 16, 0), 0);
    EXPECT_STREQ(reason(), "gl_active");
    GL_BACKEND.fill_rect(0, 0, 16, 16, kRed);
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1) << "the open pass was left alone and still ends";
    EXPECT_EQ(words(8, 8, 1, 1)[0], kBlue);

    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 0);
    EXPECT_STREQ(reason(), "gl_status");
    gl_renderer_pass_force_refuse(0);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2) << "local views need dual raster";
}

TEST_F(gl_pass, a_write_outside_the_pass_that_cannot_be_journaled_is_refused) {
    // Both counts run for the whole process: this test's are what it adds.
    const uint64_t journaled = gl_renderer_pass_journaled();
    const unsigned leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 32, 0), 1);
    // 64 journal entries: the 64th takes all of VRAM, so nothing is refused yet.
    for (int i = 0; i < 63; ++i) GL_BACKEND.vram_write(100 + 2 * i, 300, kRed);
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 63u);
    GL_BACKEND.vram_write(900, 400, kRed);
    EXPECT_EQ(gl_renderer_pass_leaks() - leaks, 0u);
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 64u);
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_EQ(words(900, 400, 1, 1)[0], kBlue);
}

TEST_F(gl_pass, openxr_calls_that_would_disturb_an_open_pass_are_refused) {
    PsxOpenXrStats layer;
    psx_openxr_stats(&layer);
    ASSERT_EQ(layer.compiled, 0u) << "no OpenXR session layer in this build";
    PsxOpenXrInput input{};
    input.size = sizeof input;
    ASSERT_EQ(psx_mod_openxr_input(&input), 1);
    const uint64_t sequence = input.sequence;
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 1);
    EXPECT_EQ(psx_mod_openxr_input(&input), 0);
    ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
    ASSERT_EQ(psx_mod_openxr_input(&input), 1);
    EXPECT_EQ(input.sequence, sequence + 1) << "the refused call reached the session layer";
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0) << "OpenXR is not available in this build";
    EXPECT_EQ(psx_mod_openxr_begin(1025, 512, 1.0), 0);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1.0), 0) << "no frame begins in this build";
}

TEST_F(gl_stereo, eyes_are_staged_read_back_and_published_as_a_pair) {
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0) << "no pass is open";
    ASSERT_EQ(eye(0, kRed), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(1, 0, nullptr), 0) << "one eye is not a pair";
    ASSERT_EQ(eye(1, kGreen), 1);
    EXPECT_EQ(words(8, 8, 1, 1)[0], kBlue) << "eyes roll back";

    std::vector<uint8_t> pixels(32 * 16 * 8);
    ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(32, 16, pixels.data()), 1);
    const auto rgba = [&](int row) {
        const uint8_t* p = &pixels[size_t(row) * 32 * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(rgba(0), 0xF80000u) << "eye 0 first";
    EXPECT_EQ(rgba(15), 0xF80000u);
    EXPECT_EQ(rgba(16), 0x00F800u) << "eye 1 below";
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(1025, 16, pixels.data()), 0);

    const uint8_t view[24] = {1, 2, 3};
    ASSERT_EQ(gl_renderer_stereo_publish(7, 1234, view), 1);
    GlStereoDiag d;
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.guest_cycle, 1234u);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.staged, 0) << "the other slot stages next";
    EXPECT_EQ(d.eye_w, 64);

    // A failed pair leaves the published one presentable.
    ASSERT_EQ(eye(0, kGreen), 1);
    EXPECT_EQ(gl_renderer_stereo_end(2, 1), 0);
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(2, 1), 0) << "only eyes 0 and 1";
    EXPECT_EQ(gl_renderer_stereo_publish(8, 0, nullptr), 0);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.valid, 1);

    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    ASSERT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0) << "switching to local pairs forgets the stereo pair";
    EXPECT_EQ(d.mode, 2);
}

TEST_F(gl_stereo, published_pairs_are_dumped_as_images_with_a_record) {
    const auto dir = vexlan_test::temp_dir("gl_stereo_dump");
    gl_renderer_stereo_dump_arm(dir.c_str(), 1);
    ASSERT_EQ(eye(0, kRed), 1);
    ASSERT_EQ(eye(1, kGreen), 1);
    const uint8_t view[24] = {9};
    ASSERT_EQ(gl_renderer_stereo_publish(42, 99, view), 1);
    const vexlan_test::PngImage sbs = vexlan_test::png_read_rgb24(vexlan_test::read_file(dir / "p000042_sbs.png"));
    ASSERT_EQ(sbs.error, "");
    EXPECT_EQ(sbs.width, 128);
    EXPECT_EQ(sbs.height, 32);
    EXPECT_EQ(sbs.rgb[0], 0xF8) << "left half: eye 0";
    EXPECT_EQ(sbs.rgb[size_t(64) * 3 + 1], 0xF8) << "right half: eye 1";
    EXPECT_TRUE(std::filesystem::exists(dir / "p000042_left.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "p000042_right.png"));
    GlStereoCaptureRecord rec[2];
    ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 2), 1);
    EXPECT_EQ(rec[0].pair_id, 42u);
    EXPECT_EQ(rec[0].guest_cycle, 99u);
    EXPECT_EQ(rec[0].eye_w, 64u);
    EXPECT_EQ(rec[0].view[0], 9);

    // The countdown ran out: the next pair is not written.
    ASSERT_EQ(eye(0, kRed), 1);
    ASSERT_EQ(eye(1, kGreen), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(43, 0, view), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "p000043_sbs.png"));
    EXPECT_EQ(gl_renderer_stereo_capture_records(rec, 2), 1);
}

}  // namespace

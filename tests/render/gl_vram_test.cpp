// VRAM readers of the OpenGL renderer, drawn headless on an EGL surfaceless context (Mesa's llvmpipe here): the
// displayed-scale capture with a byte stride, the deferred peek the render thread performs, and the scale report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "hw/gpu/gpu_render.h"
#include "render/gl_internal.h"
#include "render/gpu_gl_renderer.h"

namespace {

constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F;

using gl_vram = vexlan_test::GlHeadlessTest;

TEST_F(gl_vram, the_displayed_scale_capture_keeps_the_callers_stride) {
    init_at(2);
    GL_BACKEND.fill_rect(0, 0, 64, 64, kBlue);
    GL_BACKEND.fill_rect(10, 10, 4, 4, kRed);
    const int stride_px = 8 * 2 + 3;  // three words of padding per row
    std::vector<uint32_t> px(size_t(stride_px) * 16, 0x12345678u);
    ASSERT_EQ(gl_renderer_capture_display_hires(px.data(), stride_px * 4, 8, 8, 8, 8), 16 * 16);
    EXPECT_EQ(px[0], 0xFF0000F8u) << "(8, 8): blue";
    EXPECT_EQ(px[size_t(5) * stride_px + 5], 0xFFF80000u) << "(10, 10) at scale 2: red";
    EXPECT_EQ(px[16], 0x12345678u) << "the padding is left alone";
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 8 * 2 * 4 - 4, 8, 8, 8, 8), 0) << "stride too short";
    EXPECT_EQ(gl_renderer_capture_display_hires(nullptr, stride_px * 4, 8, 8, 8, 8), 0);
}

TEST_F(gl_vram, a_deferred_peek_is_done_by_the_render_thread) {
    init_at(1);
    gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    GL_RT_BACKEND.fill_rect(0, 0, 32, 32, kRed);
    char json[4096];
    const auto acquires = [&] {
        gl_renderer_render_thread_json(json, sizeof json);
        const char* at = std::strstr(json, "\"acquires\":");
        return at ? std::atoi(at + 11) : -1;
    };
    const int before = acquires();
    std::vector<uint16_t> words(16, 0);
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(4, 4, 4, 4, words.data()), 1);
    EXPECT_EQ(acquires(), before) << "the peek did not take the context";
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(1022, 0, 4, 4, words.data()), 0) << "outside VRAM";
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(words[0], kRed);
    EXPECT_EQ(words[15], kRed);
    gl_renderer_render_thread_stop();
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
}

// The upload counters move only while PSX_RUNTIME_PERF_DIAG is on: one flush of two rectangles and their pixels.
TEST_F(gl_vram, upload_counters_follow_the_runtime_diagnostics_switch) {
    struct Case {
        const char* env;
        uint64_t flushes, rects, pixels;
    } cases[] = {{nullptr, 0, 0, 0}, {"0", 0, 0, 0}, {"", 0, 0, 0}, {"1", 1, 2, 16 * 16 + 8 * 4}};
    const std::vector<uint16_t> words(256, kRed);
    for (const Case& c : cases) {
        if (c.env) setenv("PSX_RUNTIME_PERF_DIAG", c.env, 1);
        else unsetenv("PSX_RUNTIME_PERF_DIAG");
        glr::s_rt_diag_on = -1;
        init_at(1);
        gl_renderer_flush_cpu_uploads();
        GlRuntimeDiag before, after;
        gl_renderer_runtime_diag(&before);
        GL_BACKEND.vram_transfer_in(0, 0, 16, 16, words.data());
        GL_BACKEND.vram_transfer_in(512, 256, 8, 4, words.data());
        gl_renderer_flush_cpu_uploads();
        gl_renderer_runtime_diag(&after);
        const char* name = c.env ? c.env : "unset";
        EXPECT_EQ(after.flushes - before.flushes, c.flushes) << name;
        EXPECT_EQ(after.rects - before.rects, c.rects) << name;
        EXPECT_EQ(after.pixels - before.pixels, c.pixels) << name;
        const uint64_t spent = (after.convert_ticks - before.convert_ticks) + (after.upload_ticks - before.upload_ticks) +
                               (after.draw_ticks - before.draw_ticks);
        EXPECT_EQ(spent > 0, c.flushes > 0) << name;
        gl_renderer_shutdown();
    }
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    glr::s_rt_diag_on = -1;
}

TEST_F(gl_vram, the_scale_report_and_its_limit) {
    init_at(2);
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.requested_scale, 2);
    EXPECT_EQ(info.internal_scale, 2);
    EXPECT_EQ(info.surface_w, 2048);
    EXPECT_EQ(info.window_w, 640);
    struct Case {
        int max_dim, budget, limit;
    };
    const Case cases[] = {
        {16384, 0, 32},   // 16 by width, then floor(16384 / 512) = 32 reported
        {8192, 0, 16},    // 8 by width, floor(8192 / 512) = 16
        {16384, 256, 32}, // 8 by memory (8 x 8 x 4 = 256 MiB), the height rule still reports 32
        {0, 256, 8},      // memory alone
        {0, 0, 32},       // nothing known
        {0, 3, 1},        // not even 1 x 1 x 4 MiB fits
        {1000, 0, 1},     // no 1024-wide surface fits
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_renderer_scale_limit(c.max_dim, c.budget), c.limit) << c.max_dim << " px, " << c.budget << " MiB";
}

}  // namespace

// Native-wide surfaces of the OpenGL renderer, drawn headless on an EGL surfaceless context (Mesa's llvmpipe here):
// the same script of draws and wide-surface operations runs on the software rasterizer and on OpenGL, and the wide
// pictures read back must agree; the surface bookkeeping and the wide present are checked on their own.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "egl_window.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_sw_renderer.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/cpu/mips_decode.h"

namespace {

using vexlan_test::egl_create;
using vexlan_test::egl_destroy;
using vexlan_test::egl_display;
using vexlan_test::egl_make_current;

int s_swaps;
void count_swap(void*) { s_swaps++; }
const GlPlatformOps kEgl = vexlan_test::egl_platform(count_swap);

// One window pixel as 0xRRGGBB, rows counted from the top.
uint32_t window_pixel(int x, int y) {
    auto read = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        eglGetProcAddress("glReadPixels"));
    uint8_t rgba[4] = {};
    read(x, 479 - y, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, rgba);
    return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

// Wide geometry of the script: 400-pixel surfaces with 40-pixel margins around 320-pixel buffers at x 64 and 512.
constexpr int kWide = 400, kMargin = 40, kBaseA = 64, kBaseB = 512;
constexpr uint32_t kPage = 14 | 1 << 4;  // texture page (896, 256)

// A 15-bit texture page at (896, 256) for the sprites: a gradient with a transparent (0) column and every fourth
// column carrying bit 15.
void texture_page() {
    gp0({0xA0000000u, xy(896, 256), xy(32, 32)});
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 32; u += 2) {
            auto texel = [&](int uu) -> uint32_t {
                if (uu == 7) return 0;
                return uint32_t(uu | v << 5 | ((uu + v) & 31) << 10) | (uu % 4 == 1 ? 0x8000u : 0u);
            };
            gpu_write_gp0(texel(u) | texel(u + 1) << 16);
        }
}

// Draws reaching into both margins, a full-width clear, a centre-only sprite, margin clears and a feedback copy
// from the second buffer's surface.
void wide_script() {
    gr_wide_configure(0, 0);
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u, 0xE6000000u});
    texture_page();
    gr_wide_configure(kWide, kMargin);
    gr_wide_set_target(kBaseB);
    // A fill of the buffer clears its surface too, in the same colour (the widescreen engine pairs the two).
    gp0({0x02181818u, xy(kBaseB, 0), xy(320, 240)});
    gr_wide_clear(kBaseB, 0, 240, 0x0C63);
    gp0({0x20F0A050u, xy(kBaseB - 30, 20), xy(kBaseB + 60, 40), xy(kBaseB - 10, 180)});
    gr_wide_set_target(kBaseA);
    gp0({0x6040A0C0u, xy(kBaseA - 2, 0), xy(324, 240)});  // covers the whole 4:3 width: margin to margin
    gp0({0x20FF2010u, xy(kBaseA - 35, 10), xy(kBaseA + 100, 30), xy(kBaseA + 20, 150)});
    gp0({0x30FF0000u, xy(kBaseA + 250, 60), 0x0000FF00u, xy(kBaseA + 355, 90), 0x000000FFu, xy(kBaseA + 270, 200)});
    gp0({0xE1000000u | kPage | 1u << 5 | 2u << 7, 0x66808080u, xy(kBaseA + 300, 120), 0, xy(32, 32)});
    gp0({0x64808080u, xy(kBaseA + 100, 100), 0, xy(32, 32)});  // centre only
    gp0({0x40FFFFFFu, xy(kBaseA - 20, 220), xy(kBaseA + 340, 230)});
    gr_wide_clear_margins(kBaseA, 200, 10, 0x7C00, 3);
    gr_wide_feedback_rect(kBaseB, kBaseB - 40, 0, kBaseA - 40, 30, 40, 100, 128, 128, 128, 0, -1);
    // Texels with bit 15 in the left margin, then a fill with the mask test on: the masked texels stay.
    gp0({0xE1000000u | kPage | 2u << 7, 0x65808080u, xy(kBaseA - 38, 140), 0, xy(32, 32)});
    gp0({0xE6000002u, 0x60102030u, xy(kBaseA - 40, 135), xy(60, 45), 0xE6000000u});
}

struct Pictures {
    std::vector<uint32_t> a, b;
    int read_a = 0, read_b = 0;
};

Pictures run(bool gl) {
    if (gl)
        gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    else
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_write_gp1(0x00000000u);
    wide_script();
    Pictures p;
    p.a.assign(size_t(kWide) * 240, 0);
    p.b.assign(size_t(kWide) * 240, 0);
    p.read_a = gr_render_wide_display(p.a.data(), kWide * 4, kBaseA, 0, 240);
    p.read_b = gr_render_wide_display(p.b.data(), kWide * 4, kBaseB, 0, 240);
    gr_wide_configure(0, 0);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    return p;
}

// Pixels whose 5-bit channels differ by more than near, and the first of them.
int far_pixels(const std::vector<uint32_t>& sw, const std::vector<uint32_t>& gl, int near, std::string* first) {
    int far = 0;
    for (size_t i = 0; i < sw.size(); i++) {
        int delta = 0;
        for (int shift = 0; shift < 24; shift += 8)
            delta = std::max(delta, std::abs(int((sw[i] >> shift & 255) >> 3) - int((gl[i] >> shift & 255) >> 3)));
        if (delta <= near) continue;
        if (!far++) {
            char text[96];
            std::snprintf(text, sizeof text, "(%zu, %zu) software %06X gl %06X", i % kWide, i / kWide,
                          sw[i] & 0xFFFFFF, gl[i] & 0xFFFFFF);
            *first = text;
        }
    }
    return far;
}

class GlWideTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_renderer_set_platform(&kEgl);
        if (egl_display() == EGL_NO_DISPLAY) GTEST_SKIP() << "no EGL display can be created on this machine";
    }
    void TearDown() override {
        // The wide geometry outlives the renderer (the widescreen engine sets it, not a session): leave none behind.
        if (gl_renderer_ready()) GL_BACKEND.wide_configure(0, 0);
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
        gl_renderer_shutdown();
        gl_renderer_set_platform(nullptr);
        gl_renderer_set_display_aspect(4, 3);
        unsetenv("PSX_GL_MAX_DIM");
    }
    void init_at(int scale) {
        GL_BACKEND.set_scale(scale);
        ASSERT_EQ(gl_renderer_init_context(nullptr), 1);
        gl_renderer_set_dithering(0);
    }
    // Starts a GPU on OpenGL with the wide geometry set.
    void wide_gpu(int width, int margin) {
        gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        gpu_write_gp1(0x00000000u);
        gr_wide_configure(width, margin);
    }
    // The whole surface of a buffer: width, height and pixels (alpha is the mask bit).
    std::vector<uint32_t> dump(int base, int* w, int* h) {
        std::vector<uint32_t> px(size_t(1024) * 512 * 4);
        *w = *h = 0;
        const int n = gr_wide_dump_full(px.data(), int(px.size()), w, h, base);
        px.resize(size_t(std::max(n, 0)));
        return px;
    }
};

using gl_wide_surfaces = GlWideTest;
using gl_wide_present = GlWideTest;

TEST_F(gl_wide_surfaces, drawing_into_the_margins_matches_the_software_rasterizer) {
    const Pictures sw = run(false);
    ASSERT_EQ(sw.read_a, kWide * 240);
    init_at(1);
    // With the centre drawn twice, and with the centre copied from VRAM when the picture is read.
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "centre copied" : "centre drawn");
        gl_renderer_set_wide_fast(fast);
        const Pictures gl = run(true);
        ASSERT_EQ(gl.read_a, kWide * 240);
        ASSERT_EQ(gl.read_b, kWide * 240);
        std::string first;
        // Triangle edges may land one pixel apart; the shaded triangle rounds its colours differently.
        EXPECT_LE(far_pixels(sw.a, gl.a, 2, &first), 40) << first;
        EXPECT_LE(far_pixels(sw.b, gl.b, 2, &first), 40) << first;
        // The margins hold the drawing: the full-width fill's colour at the far left, the margin clear at the far
        // right.
        EXPECT_EQ(gl.a[size_t(5) * kWide + 2] & 0xF8F8F8, 0xC0A040u & 0xF8F8F8);
        EXPECT_EQ(gl.a[size_t(205) * kWide + kWide - 3] & 0xF8F8F8, 0x0000F8u);
    }
}

// The ablation modes switch parts of wide drawing off. The full-width band at the far left and the margin clear at
// the far right show what still reaches a surface; in mode 3 the wide draws land on the VRAM surface, whose copy
// makes the picture's centre.
TEST_F(gl_wide_surfaces, ablation_modes_switch_parts_of_wide_drawing_off) {
    init_at(1);
    gl_renderer_set_ws_ablate(4);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0u) << "an unknown mode is mode 0";
    const Pictures normal = run(true);
    const auto band = [](const Pictures& p) { return (p.a[size_t(5) * kWide + 2] & 0xF8F8F8) == (0xC0A040u & 0xF8F8F8); };
    const auto cleared = [](const Pictures& p) { return (p.a[size_t(205) * kWide + kWide - 3] & 0xF8F8F8) == 0x0000F8u; };
    const auto centre_changes = [&](const Pictures& p) {
        int changed = 0;
        for (int y = 0; y < 240; y++)
            for (int x = kMargin; x < kWide - kMargin; x++)
                changed += (p.a[size_t(y) * kWide + x] & 0xFFFFFF) != (normal.a[size_t(y) * kWide + x] & 0xFFFFFF);
        return changed;
    };
    ASSERT_TRUE(band(normal));
    ASSERT_TRUE(cleared(normal));
    const struct {
        unsigned mode;
        bool band, cleared, centre_kept;
    } kCases[] = {{1, false, false, true}, {2, false, true, true}, {3, false, true, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        gl_renderer_set_ws_ablate(int(c.mode));
        EXPECT_EQ(gl_renderer_get_ws_ablate(), c.mode);
        const Pictures p = run(true);
        ASSERT_EQ(p.read_a, kWide * 240);
        EXPECT_EQ(band(p), c.band);
        EXPECT_EQ(cleared(p), c.cleared);
        EXPECT_EQ(centre_changes(p) == 0, c.centre_kept) << centre_changes(p);
    }
    gl_renderer_set_ws_ablate(0);
}

TEST_F(gl_wide_surfaces, surfaces_are_kept_per_buffer_and_cleared_by_rows_and_margins) {
    init_at(2);
    wide_gpu(424, 52);
    // Four buffers get a surface; a fifth gets none and the four are kept.
    for (int base : {0, 256, 512, 768}) EXPECT_EQ(gr_wide_set_target(base), 1) << base;
    EXPECT_EQ(gr_wide_set_target(900), 0);
    int w = 0, h = 0;
    EXPECT_EQ(dump(0, &w, &h).size(), size_t(424 * 2) * 1024);
    EXPECT_EQ(w, 848);
    EXPECT_EQ(h, 1024);
    // Rows 500..519 at scale 2 are texel rows 1000..1023 only.
    gr_wide_clear(256, 500, 20, 0x801F);
    std::vector<uint32_t> px = dump(256, &w, &h);
    EXPECT_EQ(px[size_t(999) * 848 + 10], 0u);
    EXPECT_EQ(px[size_t(1000) * 848 + 10], 0xFFF80000u);
    EXPECT_EQ(px[size_t(1023) * 848 + 847], 0xFFF80000u);
    // Both margins of rows 10..11: columns 0..51 and 372..423, nothing between.
    gr_wide_clear_margins(512, 10, 2, 0x03E0, 3);
    px = dump(512, &w, &h);
    const size_t row = size_t(21) * 848;
    EXPECT_EQ(px[row + 0] & 0xFFFFFF, 0x00F800u);
    EXPECT_EQ(px[row + 103] & 0xFFFFFF, 0x00F800u);
    EXPECT_EQ(px[row + 104], 0u);
    EXPECT_EQ(px[row + 743], 0u);
    EXPECT_EQ(px[row + 744] & 0xFFFFFF, 0x00F800u);
    EXPECT_EQ(px[row + 847] & 0xFFFFFF, 0x00F800u);
    EXPECT_EQ(px[size_t(19) * 848], 0u);
    // A new margin keeps the surfaces and what they hold; a new width drops them.
    gr_wide_configure(424, 40);
    px = dump(256, &w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px[size_t(1000) * 848 + 10], 0xFFF80000u);
    gr_wide_configure(432, 40);
    EXPECT_TRUE(dump(256, &w, &h).empty());
}

// A dynamic-resolution step makes the surfaces again at the new scale with their pictures, margins included.
TEST_F(gl_wide_surfaces, a_scale_step_carries_every_surface_over) {
    init_at(4);
    wide_gpu(424, 52);
    ASSERT_EQ(gr_wide_set_target(256), 1);
    ASSERT_EQ(gr_wide_set_target(512), 1);
    gr_wide_clear_margins(256, 10, 2, 0x03E0, 3);  // rows 10..11 of both margins
    gr_wide_clear(512, 100, 4, 0x801F);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    for (int level : {4, 2, 3}) {
        if (level != 4) { ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1); }
        int w = 0, h = 0;
        std::vector<uint32_t> px = dump(256, &w, &h);
        ASSERT_EQ(w, 424 * level) << "at " << level << "x";
        const auto at = [&](const std::vector<uint32_t>& p, int x, int y) {
            return p[size_t(y * level) * size_t(w) + size_t(x * level)] & 0xFFFFFF;
        };
        EXPECT_EQ(at(px, 5, 10), 0x00F800u) << "left margin at " << level << "x";
        EXPECT_EQ(at(px, 420, 11), 0x00F800u) << "right margin";
        EXPECT_EQ(at(px, 5, 12), 0u);
        px = dump(512, &w, &h);
        ASSERT_FALSE(px.empty()) << "a surface that was not the target is made again too";
        EXPECT_EQ(at(px, 5, 101), 0xF80000u);  // the centre band comes from the VRAM surface when presented
        EXPECT_EQ(at(px, 420, 103), 0xF80000u);
        EXPECT_EQ(at(px, 5, 99), 0u);
    }
    gl_renderer_set_dynamic_resolution(0);
}

// While dynamic resolution is armed, a scale step carries over only the rows a surface has shown; before any was
// shown it carries all of them (the step above).
TEST_F(gl_wide_surfaces, a_scale_step_carries_the_shown_rows_of_a_surface) {
    init_at(4);
    wide_gpu(424, 52);
    ASSERT_EQ(gr_wide_set_target(256), 1);
    gr_wide_clear_margins(256, 10, 2, 0x03E0, 1);   // shown
    gr_wide_clear_margins(256, 300, 2, 0x03E0, 1);  // never shown
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    ASSERT_EQ(gl_renderer_present_wide_fbo(256, 0, 240, 0), 1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    int w = 0, h = 0;
    const std::vector<uint32_t> px = dump(256, &w, &h);
    ASSERT_EQ(w, 424 * 2);
    EXPECT_EQ(px[size_t(10 * 2) * size_t(w) + 10] & 0xFFFFFF, 0x00F800u);
    EXPECT_EQ(px[size_t(300 * 2) * size_t(w) + 10] & 0xFFFFFF, 0u);
    gl_renderer_set_dynamic_resolution(0);
}

// Backdrop stretch: a flat triangle the gate takes for a backdrop is drawn into the wide surface stretched about the
// 4:3 centre by the wide width over the centre width (400 / 320); the VRAM surface keeps it as drawn, and the
// stretch is counted. Through the render thread the record carries the gate the emulation thread found.
TEST_F(gl_wide_surfaces, a_backdrop_triangle_is_stretched_about_the_centre) {
    init_at(1);
    const int32_t phase = g_ws_bd_phase_mode, on = g_ws_bd_stretch_on;
    g_ws_bd_phase_mode = 0;  // the gate's own test: inside the buffer's columns and not tagged
    struct Case {
        int stretch, thread;
        int left_edge;  // the first covered column of row 55 in the wide surface
    } cases[] = {{1, 0, 125}, {0, 0, 140}, {1, 1, 125}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thread ? "render thread" : "direct");
        g_ws_bd_stretch_on = c.stretch;
        wide_gpu(kWide, kMargin);
        gl_renderer_set_wide_fast(0);
        if (c.thread) { ASSERT_EQ(gl_renderer_render_thread_start(1), 1); }
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
        ASSERT_EQ(gr_wide_set_target(kBaseA), 1);
        const int32_t applied = g_bdg_applied, prims = g_bdg_prims;
        gp0({0x20F80000u, xy(kBaseA + 100, 50), xy(kBaseA + 220, 50), xy(kBaseA + 100, 150)});
        uint16_t word = 0;
        ASSERT_EQ(gl_renderer_fbo_peek(kBaseA + 100, 55, 1, 1, &word), 1);  // the batch is drawn
        EXPECT_EQ(word, 0x7C00);  // VRAM: where the triangle was drawn
        int w = 0, h = 0;
        const std::vector<uint32_t> px = dump(kBaseA, &w, &h);
        ASSERT_EQ(w, kWide);
        int first = -1;
        for (int x = 0; x < kWide && first < 0; x++)
            if ((px[size_t(55) * kWide + size_t(x)] & 0xFFFFFF) == 0x0000F8u) first = x;
        EXPECT_EQ(first, c.left_edge) << "stretch " << c.stretch;
        EXPECT_EQ(g_bdg_applied - applied, c.stretch) << "stretch " << c.stretch;
        EXPECT_EQ(g_bdg_prims - prims, c.stretch);
        if (c.thread) gl_renderer_render_thread_stop();
        gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
        gr_wide_configure(0, 0);
    }
    g_ws_bd_phase_mode = phase;
    g_ws_bd_stretch_on = on;
    gl_renderer_set_wide_fast(1);
}

// In hi-res window mode the wide surface's centre band comes from the display's tile at the output scale: the
// surface reads as it does over a full-VRAM surface at that scale.
TEST_F(gl_wide_surfaces, a_hires_window_gives_the_centre_band_at_the_output_scale) {
    auto run = [&](const char* window) {
        setenv("PSX_GL_HIRES_WINDOW", window, 1);
        ::testing::internal::CaptureStdout();
        init_at(2);
        ::testing::internal::GetCapturedStdout();
        wide_gpu(kWide, kMargin);
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
        EXPECT_EQ(gr_wide_set_target(kBaseA), 1);
        gl_renderer_present_vram(kBaseA, 0, 320, 240, 0, 0);  // the display's tile in window mode
        gp0({0x30FF0000u, xy(kBaseA + 20, 20), 0x0000FF00u, xy(kBaseA + 290, 60), 0x000000FFu, xy(kBaseA + 70, 220)});
        gp0({0x20F0A050u, xy(kBaseA - 30, 100), xy(kBaseA + 60, 120), xy(kBaseA - 10, 200)});  // into the margin
        uint16_t word = 0;
        EXPECT_EQ(gl_renderer_fbo_peek(kBaseA, 0, 1, 1, &word), 1);  // the batches are drawn
        int w = 0, h = 0;
        std::vector<uint32_t> px = dump(kBaseA, &w, &h);
        EXPECT_EQ(w, kWide * 2);
        gr_wide_configure(0, 0);
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
        gl_renderer_shutdown();
        return px;
    };
    const std::vector<uint32_t> full = run("0"), windowed = run("1");
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_EQ(full.size(), windowed.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < full.size(); i++)
        if (full[i] != windowed[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at x " << first % (kWide * 2) << " y " << first / (kWide * 2);
    EXPECT_NE(full[size_t(2 * 60) * kWide * 2 + 2 * (kMargin + 100)] & 0xFFFFFF, 0u);  // the centre is drawn
}

TEST_F(gl_wide_surfaces, feedback_and_reads_refuse_what_they_cannot_do) {
    init_at(1);
    wide_gpu(kWide, kMargin);
    ASSERT_EQ(gr_wide_set_target(kBaseB), 1);
    gr_wide_clear(kBaseB, 0, 512, 0x001F);
    ASSERT_EQ(gr_wide_set_target(kBaseA), 1);
    gr_wide_clear(kBaseA, 0, 512, 0x7C00);
    // A copy from the target itself draws nothing; a copy from the other surface writes the mask bit, and a
    // source holding word 0 leaves the destination alone.
    gr_wide_feedback_rect(kBaseA, kBaseA, 0, kBaseA - 40, 0, 40, 10, 0, 0, 0, 0, -1);
    gr_wide_clear(kBaseB, 20, 10, 0x0000);
    gr_wide_feedback_rect(kBaseB, kBaseB - 40, 10, kBaseA - 40, 10, 40, 20, 128, 128, 128, 1, -1);
    int w = 0, h = 0;
    const std::vector<uint32_t> px = dump(kBaseA, &w, &h);
    ASSERT_EQ(w, kWide);
    EXPECT_EQ(px[size_t(5) * kWide + 10], 0x000000F8u);   // untouched: colour word 0x7C00, no mask bit
    EXPECT_EQ(px[size_t(15) * kWide + 10], 0xFFF80000u);  // copied red, mask bit set
    EXPECT_EQ(px[size_t(25) * kWide + 10], 0x000000F8u);  // source word 0: skipped
    EXPECT_EQ(px[size_t(40) * kWide + 10], 0x000000F8u);  // below the copy's rows
    // Capacity below one row, an unknown buffer and a surface over the GPU's limit read nothing.
    std::vector<uint32_t> small(kWide - 1);
    EXPECT_EQ(gr_wide_dump_full(small.data(), int(small.size()), &w, &h, kBaseA), 0);
    EXPECT_EQ(gr_render_wide_display(small.data(), kWide * 4, 100, 0, 1), 0);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    gl_renderer_shutdown();
    setenv("PSX_GL_MAX_DIM", "1024", 1);
    init_at(1);
    wide_gpu(1100, 30);
    EXPECT_EQ(gr_wide_set_target(kBaseA), 0);
}

TEST_F(gl_wide_present, the_window_shows_the_margins_at_the_display_aspect) {
    init_at(2);
    gl_renderer_set_display_aspect(16, 9);
    wide_gpu(kWide, kMargin);
    EXPECT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 0);  // no surface yet: the caller shows 4:3
    ASSERT_EQ(gr_wide_set_target(kBaseA), 1);
    gp0({0x02FF0000u, xy(kBaseA, 0), xy(320, 240)});                  // the 4:3 centre in VRAM: blue
    gr_wide_clear_margins(kBaseA, 0, 240, 0x001F, 1);                  // left margin red
    gr_wide_clear_margins(kBaseA, 0, 240, 0x03E0, 2);                  // right margin green
    const int swaps = s_swaps;
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 1);
    EXPECT_EQ(s_swaps, swaps + 1);
    // 640 x 360 at y 60: each margin is 64 window pixels wide.
    EXPECT_EQ(window_pixel(30, 240), 0xF80000u);
    EXPECT_EQ(window_pixel(320, 240), 0x0000F8u);
    EXPECT_EQ(window_pixel(610, 240), 0x00F800u);
    EXPECT_EQ(window_pixel(320, 30), 0x000000u);
    // Nothing changed: the next present is skipped; drawing makes it show again.
    for (int i = 0; i < 8; i++) gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0);
    const int settled = s_swaps;
    EXPECT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 1);
    EXPECT_EQ(s_swaps, settled);
    gp0({0x0200FF00u, xy(kBaseA + 100, 100), xy(16, 16)});
    EXPECT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 1);
    EXPECT_EQ(s_swaps, settled + 1);
}

// Native-wide projection correction on OpenGL: a textured triangle with a vertex nearer than its projection's limit
// is drawn where its projections put it (25 pixels right of its packet's coordinates, into the right margin), not
// where the packet says; without the correction the packet's own triangle is drawn.
TEST_F(gl_wide_surfaces, a_corrected_triangle_is_drawn_from_its_projections) {
    init_at(1);
    vexlan_test::boot_bus();
    gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    ws_fb_n = 0;
    gpu_write_gp1(0x08000001);  // 320 x 240
    gpu_write_gp1(0x05000000);  // shown from VRAM (0, 0)
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    const int off = gpu_ws_configured_x_reveal();
    ASSERT_EQ(off, 53);
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
    gp0({0xA0000000u, xy(640, 0), xy(64, 64)});
    for (int i = 0; i < 64 * 64 / 2; i++) gpu_write_gp0(0x001F001Fu);  // red 15-bit texels at (640, 0)
    constexpr uint32_t kPacket = 0x80004000u, kPageWord = (10u | 2u << 7) << 16;
    const uint32_t tri[7] = {0x25808080u, xy(300, 20), 0, xy(330, 20), kPageWord | 63u, xy(300, 60), 63u << 8};
    const double shift = 25;
    for (const int correction : {1, 0}) {
        SCOPED_TRACE(correction ? "corrected" : "as the packet says");
        psx_mod_set_native_wide_projection_correction(correction);
        gp0({0x02000000u, xy(0, 0), xy(320, 240)});
        gr_wide_clear(0, 0, 240, 0);
        for (int n = 0; n < 3; n++) {
            const uint32_t word = tri[1 + 2 * n];
            CPUState cpu;
            std::memset(&cpu, 0, sizeof cpu);
            const double x = int16_t(word) + shift, y = int16_t(word >> 16);
            pgxp_test_seed_gte_sxy(2, word, int32_t(x * 65536), int32_t(y * 65536), 300, 1);
            const float record[4] = {float(x), float(y), 1.0f, n == 0 ? 2.0f : 0.5f};
            pgxp_gte_set_projection(record);
            psx_pgxp_cop2(&cpu, uint32_t(MIPS_OP_SWC2) << 26 | 14u << 16, word, kPacket + 4u + 8u * n);
        }
        for (int i = 0; i < 7; i++) {
            gpu_set_gp0_source(kPacket + 4u * i);
            gpu_write_gp0(tri[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = dump(0, &w, &h);
        ASSERT_EQ(w, 320 + 2 * off);
        const auto red = [&](int x, int y) { return (px[size_t(y) * w + x + off] & 0xFFFFFF) == 0xF80000u; };
        EXPECT_EQ(red(345, 25), correction == 1) << "inside the projected triangle, in the right margin";
        EXPECT_EQ(red(310, 25), correction == 0) << "inside the packet's triangle only";
    }
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
}

// Each present publishes the widescreen diagnostics of the frame it shows: the wide target as it stands, and the
// debug gate's matches of the frame, which then count anew.
TEST_F(gl_wide_present, each_present_publishes_the_wide_target_and_the_debug_gate_matches) {
    init_at(1);
    wide_gpu(kWide, kMargin);
    ASSERT_EQ(gr_wide_set_target(kBaseA), 1);
    g_dbg_mode = 7;  // every primitive is selected
    for (int i = 0; i < 3; i++) psx_ws_prim_in_backdrop();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_dbg_match_n, 3);
    EXPECT_EQ(g_bdg_cur, 1);
    EXPECT_EQ(g_bdg_base, kBaseA);
    EXPECT_EQ(g_bdg_w, kWide);
    EXPECT_EQ(g_bdg_off, kMargin);
    psx_ws_prim_in_backdrop();
    gr_wide_disable_target();
    ASSERT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 1);
    EXPECT_EQ(g_dbg_match_n, 1);
    EXPECT_EQ(g_bdg_cur, 0);
    g_dbg_mode = 0;
    psx_ws_dbg_gate_frame_snapshot();
}

// The render thread records the wide operations and presents: one script drawn directly and through the ring (one
// and eight frames in flight) leaves the same wide surfaces and window, and the presents are recorded, not taken
// over.
using gl_thread_wide = GlWideTest;

struct WideRun {
    std::vector<uint32_t> a, b, window;
    long long presents_recorded = 0;
};

// A counter of the render thread's status ("key":N); -1 when absent.
long long thread_count(const char* key) {
    char json[4096];
    gl_renderer_render_thread_json(json, sizeof json);
    const std::string text = json, at = std::string("\"") + key + "\":";
    const size_t pos = text.find(at);
    return pos == std::string::npos ? -1 : std::atoll(text.c_str() + pos + at.size());
}

std::vector<uint32_t> window_image() {
    std::vector<uint32_t> px(size_t(640) * 480);
    auto read = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        eglGetProcAddress("glReadPixels"));
    read(0, 0, 640, 480, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, px.data());
    return px;
}

WideRun run_wide(int frames_ahead) {
    gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_write_gp1(0x00000000u);
    if (frames_ahead) {
        EXPECT_EQ(gl_renderer_render_thread_start(frames_ahead), 1);
        EXPECT_EQ(gr_current_ops(), &GL_RT_BACKEND);
    }
    const long long presents = thread_count("presents");
    wide_script();
    EXPECT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 1);
    gl_renderer_render_thread_frame_boundary();
    // The next frame draws into the other buffer's margins and shows it.
    EXPECT_EQ(gr_wide_set_target(kBaseB), 1);
    gp0({0x20203040u, xy(kBaseB - 38, 50), xy(kBaseB + 20, 70), xy(kBaseB - 20, 200)});
    gr_wide_clear_margins(kBaseB, 10, 20, 0x03E0, 2);
    EXPECT_EQ(gl_renderer_present_wide_fbo(kBaseB, 0, 240, 0), 1);
    gl_renderer_render_thread_frame_boundary();
    WideRun r;
    r.presents_recorded = thread_count("presents") - presents;
    r.a.assign(size_t(kWide) * 240, 0);
    r.b.assign(size_t(kWide) * 240, 0);
    EXPECT_EQ(gr_render_wide_display(r.a.data(), kWide * 4, kBaseA, 0, 240), kWide * 240);
    EXPECT_EQ(gr_render_wide_display(r.b.data(), kWide * 4, kBaseB, 0, 240), kWide * 240);
    r.window = window_image();
    gl_renderer_render_thread_stop();
    gr_wide_configure(0, 0);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    return r;
}

TEST_F(gl_thread_wide, wide_drawing_and_presents_are_the_same_directly_and_through_the_ring) {
    init_at(1);
    gl_renderer_set_display_aspect(16, 9);
    const WideRun direct = run_wide(0);
    for (int ahead : {1, 8}) {
        SCOPED_TRACE("ahead " + std::to_string(ahead));
        const WideRun ring = run_wide(ahead);
        EXPECT_TRUE(ring.a == direct.a);
        EXPECT_TRUE(ring.b == direct.b);
        EXPECT_TRUE(ring.window == direct.window);
        EXPECT_EQ(ring.presents_recorded, 2);
    }
    // Buffer B's right margin, cleared green on lines 10 to 29, at 16:9 in the 640 x 480 window (rows bottom first).
    EXPECT_EQ(direct.window[size_t(479 - 90) * 640 + 610] & 0xFFFFFF, 0x00F800u) << "the right margin is shown";
}

TEST_F(gl_thread_wide, the_recording_side_knows_which_buffers_have_surfaces) {
    init_at(1);
    wide_gpu(kWide, kMargin);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(gl_renderer_present_wide_fbo(kBaseA, 0, 240, 0), 0) << "no surface for the buffer yet";
    for (int base : {0, 256, 512, 768}) EXPECT_EQ(gr_wide_set_target(base), 1) << base;
    EXPECT_EQ(gr_wide_set_target(900), 0) << "all four surfaces are taken";
    EXPECT_EQ(gl_renderer_present_wide_fbo(512, 0, 240, 0), 1);
    EXPECT_EQ(gl_renderer_present_wide_fbo(900, 0, 240, 0), 0);
    gr_wide_configure(kWide + 8, kMargin);  // a new width drops every surface
    EXPECT_EQ(gl_renderer_present_wide_fbo(512, 0, 240, 0), 0);
    gr_wide_clear(256, 0, 10, 0);  // a clear makes the buffer's surface too
    EXPECT_EQ(gl_renderer_present_wide_fbo(256, 0, 240, 0), 1);
    EXPECT_EQ(thread_count("acquires"), 0) << "nothing took the context over";
    gl_renderer_render_thread_stop();
}

// One guest frame drawn into buffer A's rows 0 or 256: a full-width background and a triangle that moves 16 pixels
// a frame, from the left margin into the picture.
std::vector<uint32_t> margin_flip_frame(int f) {
    const int y0 = f % 2 ? 256 : 0;
    return {0xE3000000u | uint32_t(y0) << 10 | uint32_t(kBaseA), 0xE4000000u | uint32_t(y0 + 239) << 10 | uint32_t(kBaseA + 319),
            0xE5000000u, 0x60403020u, xy(kBaseA - 2, y0), xy(324, 240),
            0x20F0F0F0u, xy(kBaseA - 36 + 16 * f, y0 + 40), xy(kBaseA + 4 + 16 * f, y0 + 40), xy(kBaseA - 16 + 16 * f, y0 + 90)};
}

// In-between frames are drawn from the recorded lists, which keep no wide surface: the real frames' wide surface
// ends the same with frame generation on and off.
TEST_F(gl_thread_wide, in_between_frames_leave_the_wide_surface_alone) {
    constexpr int kFrames = 6, kFirst = 3;  // three flips pass before two whole frames are recorded
    init_at(1);
    gl_renderer_set_wide_fast(0);  // the centre is drawn into the wide surface too
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    std::vector<uint32_t> surface[2];
    uint64_t generated = 0;
    for (int gen : {0, 1}) {
        gl_renderer_set_frame_generation(gen);
        gl_renderer_frame_gen_configure(5.0, 5.0);
        wide_gpu(kWide, kMargin);
        ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
        ASSERT_EQ(gr_wide_set_target(kBaseA), 1);
        uint64_t gen0 = 0, real0 = 0;
        gl_renderer_frame_gen_counts(&gen0, &real0);
        for (int f = 0; f < kFrames; f++) {
            for (uint32_t w : margin_flip_frame(f)) gpu_write_gp0(w);
            for (int vblank = 0; vblank < 2; vblank++) {
                gl_renderer_present_vram(kBaseA, f % 2 ? 256 : 0, 320, 240, 0, 0);
                gl_renderer_render_thread_frame_boundary();
            }
            if (!gen || f < kFirst) continue;
            for (int waited = 0; waited < 10000; waited++) {  // at most 10 s: the held real frame was shown
                uint64_t real = 0;
                gl_renderer_frame_gen_counts(nullptr, &real);
                if (real - real0 >= uint64_t(f - kFirst + 1)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // one display period at least
        }
        gl_renderer_render_thread_stop();
        uint64_t gen1 = 0;
        gl_renderer_frame_gen_counts(&gen1, nullptr);
        if (gen) generated = gen1 - gen0;
        int w = 0, h = 0;
        surface[gen] = dump(kBaseA, &w, &h);
        gl_renderer_set_frame_generation(0);
    }
    unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_wide_fast(1);
    EXPECT_GT(generated, 0u);
    ASSERT_FALSE(surface[0].empty());
    EXPECT_TRUE(surface[0] == surface[1]);
}

}  // namespace

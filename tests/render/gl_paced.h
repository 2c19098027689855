// A fixture for the OpenGL renderer's blending presenter on llvmpipe: a clock of 6,000 ticks a second that moves only
// when the presenter waits (so display instants are exact), every swap kept with its instant and the colour at the
// window's centre, the GPU driving the OpenGL backend at scale 1, and a grey fill of a 320 x 240 display buffer.
#pragma once
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "egl_window.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "render/gpu_gl_renderer.h"

namespace vexlan_test {

class GlPacedTest : public ::testing::Test {
public:
    static constexpr uint64_t kFrequency = 6000;
    struct Swap {
        uint64_t at;
        uint8_t rgb[3];
    };
    static inline uint64_t now = 1000000;
    static inline std::vector<Swap> swaps;

protected:
    void SetUp() override {
        gl_renderer_set_platform(&platform());
        if (egl_display() == EGL_NO_DISPLAY) GTEST_SKIP() << "no EGL display on this machine";
        GL_BACKEND.set_scale(1);
        ASSERT_EQ(gl_renderer_init_context(nullptr), 1);
        gl_renderer_set_dithering(0);
        gr_set_backend_ops(&GL_BACKEND, GR_BACKEND_OPENGL);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        gpu_write_gp1(0);
        swaps.clear();
    }
    void TearDown() override {
        gl_renderer_set_interpolation(0, 0, 60.0, 0.0, 60.0);
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation_suspended(0);
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
        gl_renderer_shutdown();
        gl_renderer_set_platform(nullptr);
    }
    static uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
    // Fills the 320 x 240 display area at (0, y) with a grey level (0..255, kept to 5 bits by VRAM).
    static void fill(int y, int level) {
        const uint32_t c = uint32_t(level) & 0xF8u;
        for (uint32_t w : {0x02000000u | c << 16 | c << 8 | c, xy(0, y), xy(320, 240)}) gpu_write_gp0(w);
    }

private:
    static uint64_t counter() { return now; }
    static uint64_t frequency() { return kFrequency; }
    static uint64_t wait_until(uint64_t deadline, uint64_t, uint64_t longest) {
        if (deadline <= now) return 0;
        const uint64_t waited = deadline - now > longest ? longest : deadline - now;
        now += waited;
        return waited;
    }
    static void swap(void*) {
        auto read = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
            eglGetProcAddress("glReadPixels"));
        uint8_t px[4] = {};
        read(320, 240, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, px);
        swaps.push_back({now, {px[0], px[1], px[2]}});
    }
    static const GlPlatformOps& platform() {
        static const GlPlatformOps ops = [] {
            GlPlatformOps o = egl_platform(swap);
            o.counter = counter, o.counter_frequency = frequency, o.wait_until = wait_until;
            return o;
        }();
        return ops;
    }
};

}  // namespace vexlan_test

// A fixture for OpenGL renderer tests drawn headless on an EGL surfaceless context (Mesa's llvmpipe here): the
// renderer at a given scale on a zeroed VRAM, the whole VRAM as drawing area, dithering off; skipped where no EGL
// display can be made.
#pragma once
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <vector>

#include "egl_window.h"
#include "hw/gpu/gpu_render.h"
#include "render/gl_pass.h"
#include "render/gpu_gl_renderer.h"

namespace vexlan_test {

class GlHeadlessTest : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    void SetUp() override {
        gl_renderer_set_platform(&platform());
        if (egl_display() == EGL_NO_DISPLAY) GTEST_SKIP() << "no EGL display can be created on this machine";
    }
    void TearDown() override {
        // The stereo presentation mode is the title's choice and outlives the renderer: leave it off.
        if (gl_renderer_ready()) gl_renderer_local_pair_set_presentation(0);
        gl_renderer_shutdown();
        gl_renderer_set_platform(nullptr);
    }
    void init_at(int scale) {
        GL_BACKEND.set_scale(scale);
        ASSERT_EQ(gl_renderer_init_context(nullptr), 1);
        gl_renderer_set_dithering(0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    }
    static const GlPlatformOps& platform() {
        static const GlPlatformOps ops = egl_platform([](void*) {});
        return ops;
    }
};

}  // namespace vexlan_test

// The software backend with every drawing slot empty: the GPU's ports, executor and VRAM transfers run, nothing is
// rasterized. For tests and benchmarks of the command path whose time or result the rasterizer would drown.
#pragma once
#include "hw/gpu_render.h"

namespace vexlan_test {

inline const gpu_backend_ops* gpu_no_draw_backend() {
    static gpu_backend_ops table = [] {
        gpu_backend_ops t = SW_BACKEND;
        t.name = "no-draw";
        t.fill_rect = nullptr;
        t.copy_rect = nullptr;
        t.draw_flat_triangle = nullptr;
        t.draw_gouraud_triangle = nullptr;
        t.draw_textured_triangle = nullptr;
        t.draw_shaded_textured_triangle = nullptr;
        t.draw_flat_rect = nullptr;
        t.draw_textured_rect = nullptr;
        t.draw_textured_rect_scaled = nullptr;
        t.draw_line = nullptr;
        t.draw_shaded_line = nullptr;
        return t;
    }();
    return &table;
}

}  // namespace vexlan_test

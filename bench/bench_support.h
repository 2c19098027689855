// What the benchmarks share: scratch files, a bus booted on a synthetic BIOS image, a GPU backend that draws
// nothing, and a way to keep the guest's console echo off the report.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/gpu/gpu_render.h"
#include "tools/scratch_files.h"

namespace bench {

using scratch::read_file;
using scratch::temp_dir;
using scratch::write_file;

// The memory bus initialised on a 512 KiB BIOS image of counting words, with the device functions routed.
void boot_bus(bool ram_8mb = false);

// The software backend with every drawing slot empty: the GPU's ports, executor and VRAM transfers run, nothing is
// rasterized. For measuring the command path without the rasterizer's time.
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

// Sends stderr (where the guest's console is echoed) to /dev/null for the lifetime of the object.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

}  // namespace bench

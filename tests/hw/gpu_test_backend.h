// A backend for GPU tests: the software table with the calls the tests watch recorded in order.
#pragma once
#include <string>
#include <vector>

#include "hw/gpu.h"
#include "hw/gpu_render.h"

namespace gpu_test {

inline std::vector<std::string>& calls() {
    static std::vector<std::string> log;
    return log;
}

template <class... Args>
inline void record(const char* name, Args... args) {
    std::string line = name;
    ((line += " " + std::to_string(args)), ...);
    calls().push_back(line);
}

inline void rec_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    record("transfer_in", x, y, w, h);
    SW_BACKEND.vram_transfer_in(x, y, w, h, src);
}
inline void rec_open(int open) { record("upload_open", open); }
inline void rec_line(int x0, int y0, int x1, int y1, uint16_t c) { record("line", x0, y0, x1, y1, c); }
inline void rec_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    record("shaded_line", x0, y0, c0, x1, y1, c1);
}
inline void rec_fill(int x, int y, int w, int h, uint16_t c) {
    record("fill", x, y, w, h, c);
    SW_BACKEND.fill_rect(x, y, w, h, c);
}
inline void rec_copy(int sx, int sy, int dx, int dy, int w, int h) { record("copy", sx, sy, dx, dy, w, h); }
inline void rec_area(int l, int t, int r, int b) {
    record("draw_area", l, t, r, b);
    SW_BACKEND.set_draw_area(l, t, r, b);
}
inline void rec_semi(int enabled, int mode) { record("semi", enabled, mode); }

inline const gpu_backend_ops* recording_backend() {
    static gpu_backend_ops table = [] {
        gpu_backend_ops t = SW_BACKEND;
        t.name = "recording";
        t.vram_transfer_in = rec_transfer_in;
        t.vram_upload_open = rec_open;
        t.draw_line = rec_line;
        t.draw_shaded_line = rec_shaded_line;
        t.fill_rect = rec_fill;
        t.copy_rect = rec_copy;
        t.set_draw_area = rec_area;
        t.set_semi_transparency = rec_semi;
        return t;
    }();
    return &table;
}

// Fresh GPU on the recording backend, NTSC, display enabled, empty call log.
inline void fresh_gpu() {
    gr_set_backend_ops(recording_backend(), GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    calls().clear();
}

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

inline uint16_t vram_at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }

}  // namespace gpu_test

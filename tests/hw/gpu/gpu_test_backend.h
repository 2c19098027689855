// A backend for GPU tests: the software table with the calls the tests watch recorded in order.
#pragma once
#include <string>
#include <vector>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "runtime/bus/interrupts.h"
#include "runtime/psx_video_timing.h"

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

// Every drawing, side-data and wide-surface call recorded in order (then drawn by the software rasterizer), for the
// primitive executors' tests.
inline const gpu_backend_ops* draw_recording_backend() {
    static gpu_backend_ops table = [] {
        gpu_backend_ops t = SW_BACKEND;
        t.name = "draw-recording";
        t.set_semi_transparency = [](int e, int m) { record("semi", e, m); };
        t.fill_rect = rec_fill;
        t.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) {
            rec_copy(sx, sy, dx, dy, w, h);
            SW_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
        };
        t.set_color_modulation = [](int r, int g, int b, int raw) { record("modulate", r, g, b, raw); };
        t.set_precise_triangle = [](int v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
            record("precise", v, x0, y0, x1, y1, x2, y2);
        };
        t.set_perspective_triangle = [](int v, float, float, float) { record("perspective", v); };
        t.set_depth_triangle = [](int v, float, float, float) { record("depth", v); };
        t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
            record("flat_tri", x0, y0, x1, y1, x2, y2, c);
            SW_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
        };
        t.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                     uint16_t c2) {
            record("gouraud_tri", x0, y0, c0, x1, y1, c1, x2, y2, c2);
            SW_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
        };
        t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, int cx, int cy, int page) {
            record("tex_tri", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
            SW_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
        };
        t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                             int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx,
                                             int cy, int page, int raw) {
            record("shaded_tex_tri", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
            SW_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                     cy, page, raw);
        };
        t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) {
            record("flat_rect", x, y, w, h, c);
            SW_BACKEND.draw_flat_rect(x, y, w, h, c);
        };
        t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, int cx, int cy, int page) {
            record("tex_rect", x, y, w, h, u, v, cx, cy, page);
            SW_BACKEND.draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
        };
        t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                         int page) {
            record("scaled_rect", x, y, w, h, u0, v0, u1, v1, cx, cy, page);
            SW_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
        };
        t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) {
            record("line", x0, y0, x1, y1, c);
            SW_BACKEND.draw_line(x0, y0, x1, y1, c);
        };
        t.draw_shaded_line = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
            record("shaded_line", x0, y0, c0, x1, y1, c1);
            SW_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
        };
        t.wide_configure = [](int w, int o) { record("wide_configure", w, o); };
        t.wide_set_view = [](int e, int s, int l, int r) { record("wide_view", e, s, l, r); };
        t.wide_set_target = [](int x) { record("wide_target", x); return 0; };
        t.wide_disable_target = [] { record("wide_disable"); };
        t.wide_clear = [](int x, int y, int h, uint16_t c) { record("wide_clear", x, y, h, c); };
        t.wide_clear_margins = [](int x, int y, int h, uint16_t c, int sides) {
            record("wide_margins", x, y, h, c, sides);
        };
        t.wide_feedback_rect = [](int base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                                  int mode) { record("wide_feedback", base, sx, sy, dx, dy, w, h, r, g, b, raw, mode); };
        return t;
    }();
    return &table;
}

// The calls whose name starts with one of the given prefixes, in order.
inline std::vector<std::string> calls_named(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : calls())
        for (const char* prefix : prefixes)
            if (line.rfind(std::string(prefix) + " ", 0) == 0 || line == prefix) {
                out.push_back(line);
                break;
            }
    return out;
}

// The framebuffers a session learned from the display area outlive GPU resets: a test's GPU starts without any.
inline void forget_framebuffers() { ws_fb_n = 0; }

// Fresh GPU on the recording backend, NTSC, display enabled, no framebuffers learned, empty call log.
inline void fresh_gpu() {
    gr_set_backend_ops(recording_backend(), GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    forget_framebuffers();
    calls().clear();
}

// Puts the beam, as of the cycle counter, at the first cycle of a scan line of the frame (0: the vblank's first).
inline void beam_at_line(uint32_t line) {
    const uint64_t units = uint64_t(line) * g_psx_line_beam_units;
    const uint32_t at = uint32_t((units + PSX_BEAM_UNITS_PER_CYCLE - 1) / PSX_BEAM_UNITS_PER_CYCLE);
    interrupts_set_cycles_since_vblank(0);
    const uint32_t frame = g_psx_vblank_cycles;
    const uint32_t behind = interrupts_cycles_since_vblank_now() % frame;  // cycles the devices were not walked yet
    interrupts_set_cycles_since_vblank((at + frame - behind) % frame);
}

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

inline uint16_t vram_at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }

// Fresh GPU on the draw-recording backend, the whole VRAM as drawing area, no framebuffers learned, empty call log.
inline void fresh_draw_gpu() {
    gr_set_backend_ops(draw_recording_backend(), GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    forget_framebuffers();
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
    calls().clear();
}

// The calls the words make.
inline std::vector<std::string> run(std::initializer_list<uint32_t> words) {
    calls().clear();
    gp0(words);
    return calls();
}

// A vertex word.
constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

}  // namespace gpu_test

// Local viewports of a vertically split screen.
#include "hw/gpu/widescreen/gpu_ws_viewport.h"

#include <algorithm>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "runtime/bus/memory.h"

namespace {

struct WsLocalViewport {
    int32_t cfg = 0, slot = 0, native = 0;
    uint32_t gate_addr = 0;
    uint32_t gate_values[16] = {};
    int32_t gate_count = 0;
};
WsLocalViewport s_lv;

bool gate_passes() {
    if (!s_lv.gate_addr || !s_lv.gate_count) return true;
    const uint32_t word = psx_peek_word_untraced(s_lv.gate_addr);
    for (int32_t i = 0; i < s_lv.gate_count; i++)
        if (s_lv.gate_values[i] == word) return true;
    return false;
}

bool ranges_overlap(int32_t left, int32_t right, int32_t x, int32_t width) { return right >= x && left < x + width; }

}  // namespace

bool ws_split_recent() { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }
bool ws_local_viewport_gate_passes() { return gate_passes(); }
bool ws_split_gated() { return ws_split_recent() && gate_passes(); }
int32_t ws_disp_x() { return gpu_ws_netplay_local_viewport_base_x(); }
bool ws_local_viewport_enabled() { return s_lv.cfg != 0; }
bool ws_local_viewport_native_enabled() { return s_lv.cfg && s_lv.native; }

int32_t ws_local_viewport_layout(int32_t* x, int32_t* half, int32_t* wide, int32_t* extra) {
    WsView view;
    ws_view_config(&view);
    if (!s_lv.cfg || view.mode != 2 || !(4 * int64_t(view.cfg_den) < 3 * int64_t(view.cfg_num)) || !ws_split_gated())
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int64_t w = info.width;
    if (info.disabled || info.depth24 || w < 2 || (w & 1) || info.height == 0) return 0;
    const int64_t h = w / 2, full = (3 * int64_t(view.cfg_num) * w + 2 * view.cfg_den) / (4 * int64_t(view.cfg_den));
    const int64_t d = std::max(full, h) - h, e = d / 2, widened = h + 2 * e;
    if (!(h < widened && d > 1)) return 0;
    if (x) *x = int32_t(info.display_x + (s_lv.slot == 1 ? h : 0));
    if (half) *half = int32_t(h);
    if (wide) *wide = int32_t(widened);
    if (extra) *extra = int32_t(e);
    return 1;
}

int32_t ws_nw_present_width() {
    int32_t wide = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr)) return wide;
    const uint32_t w = gpu_display_width();
    const int32_t width = w ? int32_t(w) : 320;
    return ws_native_wide_active() ? width + 2 * gpu_ws_configured_x_reveal() : width;
}

int32_t ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour, int32_t semi) {
    if ((colour & 0x7FFF) != 0 || semi || !ws_native_wide_active()) return 0;
    if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int32_t c = int32_t(info.display_x + info.width / 2), ox = g_gpu.draw_offset_x;
    return x0 + ox >= c - 1 && c + 1 >= x1 + ox && x0 < x1 && y0 <= 0 && y1 >= int32_t(info.height);
}

int32_t ws_local_viewport_draw_target(int32_t* x) {
    int32_t vx = 0, half = 0;
    if (!ws_local_viewport_layout(&vx, &half, nullptr, nullptr)) return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int32_t left = int32_t(g_gpu.draw_area_left), right = int32_t(g_gpu.draw_area_right);
    if (info.height == 0 || !ranges_overlap(left, right, vx, half) || g_gpu.draw_area_bottom < g_gpu.draw_area_top)
        return 0;
    *x = vx;
    return 1;
}

int32_t ws_display_viewport_draw_target(int32_t* x) {
    if (!ws_native_wide_active()) return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int32_t dx = int32_t(info.display_x), dy = int32_t(info.display_y);
    const int32_t w = int32_t(info.width), h = int32_t(info.height);
    if (w <= 0 || h <= 0) return 0;
    if (!ranges_overlap(int32_t(g_gpu.draw_area_left), int32_t(g_gpu.draw_area_right), dx, w)) return 0;
    if (!ranges_overlap(int32_t(g_gpu.draw_area_top), int32_t(g_gpu.draw_area_bottom), dy, h)) return 0;
    *x = dx;
    return 1;
}

extern "C" {

void gpu_ws_set_netplay_local_viewport(int32_t on, int32_t slot) {
    s_lv.cfg = on != 0;
    s_lv.slot = slot == 1;
    ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int32_t on) { s_lv.native = on != 0; }

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int32_t count) {
    if (!values || count <= 0) {
        s_lv.gate_addr = 0;
        s_lv.gate_count = 0;
        return;
    }
    s_lv.gate_addr = addr;
    s_lv.gate_count = std::min<int32_t>(count, 16);
    std::copy(values, values + s_lv.gate_count, s_lv.gate_values);
}

int32_t gpu_last_frame_vertical_split_screen(void) { return ws_split_gated(); }

void gpu_vertical_split_debug(int32_t* active, int32_t* left_age, int32_t* right_age) {
    if (active) *active = ws_split_gated();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

int32_t gpu_ws_netplay_local_viewport_width(void) {
    int32_t wide = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr) ? wide : 0;
}

int32_t gpu_ws_netplay_local_viewport_base_x(void) {
    int32_t x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int32_t gpu_ws_display_width(void) { return ws_disp_w(); }

int32_t psx_ws_local_viewport_width(int32_t a) {
    WsView view;
    ws_view_config(&view);
    if (!s_lv.cfg || view.mode != 1 || !ws_split_gated() || a <= 0) return a;
    if (2 * int64_t(a) != int64_t(gpu_display_width())) return a;
    return int32_t((int64_t(a) * view.xden + view.xnum - 1) / view.xnum);
}

}  // extern "C"

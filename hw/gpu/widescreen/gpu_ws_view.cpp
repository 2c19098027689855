// The native-wide view window. A 2D game's camera moves between its level's bounds; at a bound the wide view must
// not reveal what lies beyond it, so the extra columns move to the other side and the frame shifts inside the wide
// surface. A mod may instead place the view itself with a manual anchor.
#include "hw/gpu/widescreen/gpu_ws_view.h"

#include <algorithm>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"
#include "runtime/bus/memory.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kArenaKindBank = 0x51344248u;  // its shift is a halfword; the plain kind's a word
constexpr int32_t kMaxViewWidth = 384;

struct WsViewState {
    uint32_t camera_addr, min_addr, max_addr, active_addr;
    int32_t bounds_override, bounds_min, bounds_max;
    int32_t manual;
    WsViewWindow window;
    int64_t frame = -1;  // frame of the last sample, -1 none
};
WsViewState s_view;

uint32_t frame_now() { return uint32_t(s_frame_count); }
int32_t s16(uint32_t v) { return int16_t(v & 0xFFFFu); }

bool camera_addresses_set() {
    return s_view.camera_addr && s_view.min_addr && s_view.max_addr && s_view.active_addr;
}

// Both sides fully revealed (or nothing, outside native-wide).
WsViewWindow symmetric() {
    const int32_t a = ws_native_wide_active() ? gpu_ws_configured_x_reveal() : 0;
    return {a, a, 0, 0, 0};
}

}  // namespace

bool ws_view_configured() { return s_view.camera_addr != 0 || s_view.manual; }
bool ws_view_driven() { return s_view.manual || camera_addresses_set(); }
bool ws_view_showing() { return ws_view_driven() && ws_native_wide_active() && ws_disp_w() <= kMaxViewWidth; }

void ws_view_sample() {
    if (s_view.manual || !camera_addresses_set()) return;  // only the camera is sampled
    WsViewWindow& w = s_view.window;
    s_view.frame = frame_now();
    if (!ws_native_wide_active()) {
        w = {};
        return;
    }
    const int32_t offset = gpu_ws_configured_x_reveal();
    const int32_t max = s_view.bounds_override ? s_view.bounds_max : s16(psx_read_half(s_view.max_addr));
    const int32_t min = s_view.bounds_override ? s_view.bounds_min : s16(psx_read_half(s_view.min_addr));
    const int32_t camera = s16(psx_read_half(s_view.camera_addr));
    if (offset <= 0 || max < min || camera < min || camera > max) {
        w = {offset, offset, 0, 0, 0};
    } else {
        // Reveal what the level holds on each side, up to both sides' extra columns together.
        const int32_t u = 2 * offset, room = camera - min;
        w.right = std::min(max - camera, u - std::min(offset, room));
        w.left = std::min(room, u - w.right);
        const int32_t pad = u - w.left - w.right;
        w.padding_left = pad / 2;
        w.padding_right = pad - w.padding_left;
        w.shift = w.left + w.padding_left - offset;
    }
    if ((psx_read_byte(s_view.active_addr) & 0xFFu) == 0) w = symmetric();
}

void ws_view_current(WsViewWindow* out) {
    const bool fresh = s_view.frame >= 0 && frame_now() - uint32_t(s_view.frame) <= 1;
    *out = ws_view_showing() && fresh ? s_view.window : symmetric();
}

void ws_view_packet(WsViewWindow* out) {
    if (gp0_is_arena_packet()) {
        // The arena record carries the view its packet was built for.
        const uint32_t word = gp0_arena_word(12);
        const int32_t shift = (gp0_arena_word(24) & 0x7FFFFFFFu) == kArenaKindBank ? s16(word) : int32_t(word);
        const int32_t c = int32_t(gp0_arena_word(16)), d = int32_t(gp0_arena_word(20));
        const int32_t x = ws_native_wide_active() ? gpu_ws_configured_x_reveal() : 0;
        // The record is guest data: any words must give some window, so the sums wrap instead of overflowing.
        const uint32_t left = uint32_t(shift) + uint32_t(x) - uint32_t(c);
        *out = {int32_t(left), int32_t(2 * uint32_t(x) - left - uint32_t(c) - uint32_t(d)), shift, c, d};
        return;
    }
    // A background layer's packets use the window of their layer.
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    if (ws_view_showing() && source != 0xFFFFFFFFu && ws_bg2d_packet_layer_view(source, out)) return;
    ws_view_current(out);
}

extern "C" {

void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
    s_view.camera_addr = camera, s_view.min_addr = min, s_view.max_addr = max, s_view.active_addr = active;
    s_view.manual = 0;
    s_view.bounds_override = 0;
    s_view.frame = -1;
    s_view.window = {};
    gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int32_t on, int32_t min, int32_t max) {
    s_view.bounds_override = on != 0 && max >= min;
    s_view.bounds_min = min, s_view.bounds_max = max;
}

void gpu_ws_set_manual_view_anchor(int32_t on, int32_t anchor) {
    if (on) {
        const int32_t offset = std::max(gpu_ws_configured_x_reveal(), 0);
        const int32_t s = std::clamp(anchor, -offset, offset);
        s_view.manual = 1;
        s_view.window = {offset + s, offset - s, s, 0, 0};
        s_view.frame = frame_now();
        gr_wide_set_view(ws_view_showing(), s, 0, 0);
        return;
    }
    const bool was_on = s_view.manual != 0;
    s_view.manual = 0;
    if (was_on && s_view.camera_addr == 0) {
        s_view.frame = -1;
        gr_wide_set_view(0, 0, 0, 0);
    }
}

}  // extern "C"

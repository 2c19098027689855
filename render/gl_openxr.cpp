// The OpenXR calls offered to game and mod code: each takes the GL context, refuses what would disturb an open render
// pass and otherwise forwards to the OpenXR session layer (render/psx_openxr.h). The native-surface request is kept
// here for the presenter.
#include <cmath>
#include <cstdint>

#include "render/gl_internal.h"
#include "render/gl_pass.h"
#include "render/psx_openxr.h"
#include "render/render_pass.h"

using namespace glr;

extern uint64_t s_frame_count;  // the frontend's guest frame counter

namespace {

struct XrState {
    uint64_t begin_pair;  // the pair published when the last frame began, 0 none
    double native_distance, native_width, native_units;
    int native_enabled, native_pending;
    int native_rect[4];  // the last ordinary present's picture in the window, origin bottom-left
};
XrState s_xr;

}  // namespace

namespace glr {

void xr_native_note(int kind, int x, int y, int w, int h) {
    if (kind < 4 && s_xr.native_enabled) s_xr.native_pending = 1;
    s_xr.native_rect[0] = x, s_xr.native_rect[1] = y, s_xr.native_rect[2] = w, s_xr.native_rect[3] = h;
}

bool xr_native_enabled() { return s_xr.native_enabled != 0; }

void xr_native_rect(int rect[4]) {
    for (int i = 0; i < 4; ++i) rect[i] = s_xr.native_rect[i];
}

void xr_native_submit() {
    const bool due = s_xr.native_enabled && s_xr.native_pending && !s_pass_active;
    s_xr.native_pending = 0;
    if (!due) return;
    int ww = 0, wh = 0;
    window_size(&ww, &wh);
    const int* r = s_xr.native_rect;
    if (r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[0] + r[2] > ww || r[1] + r[3] > wh) return;
    if (!psx_openxr_begin(512, 240, s_xr.native_units)) return;
    if (psx_openxr_quad(s_xr.native_distance, s_xr.native_width, s_xr.native_width * r[3] / r[2])) {
        psx_openxr_native_metadata(s_frame_count);
        psx_openxr_end(1, openxr_copy_native, nullptr);
    } else {
        psx_openxr_end(0, nullptr, nullptr);
    }
}

}  // namespace glr

extern "C" {

int psx_mod_openxr_enable(int on) {
    gl_rth_acquire("openxr_enable");
    PsxOpenXrStats st;
    psx_openxr_stats(&st);
    if (st.running || s_pass_active) return 0;
    return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter(void) {
    gl_rth_acquire("openxr_recenter");
    psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance, double width, double height) {
    gl_rth_acquire("openxr_quad");
    if (s_pass_active) return 0;
    return psx_openxr_quad(distance, width, height);
}

int psx_mod_openxr_surface(const PsxOpenXrSurface* record) {
    gl_rth_acquire("openxr_surface");
    if (s_pass_active) return 0;
    return psx_openxr_surface(record);
}

int psx_mod_openxr_native_surface(double distance, double width, double units) {
    gl_rth_acquire("openxr_native_surface");
    PsxOpenXrStats st;
    psx_openxr_stats(&st);
    if (st.running || !st.compiled || s_pass_active) return 0;
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    if (distance != 0 && (distance < 0.25 || distance > 20.0)) return 0;
    if (distance != 0 && !(width > 0 && width <= 10.0)) return 0;
    if (distance != 0 && (units < 1 || units > 65536)) return 0;
    s_xr.native_pending = 0;
    s_xr.native_distance = distance;
    s_xr.native_width = width;
    s_xr.native_units = units;
    s_xr.native_enabled = distance != 0;
    return 1;
}

int psx_mod_openxr_begin(int width, int height, double units_per_metre) {
    gl_rth_acquire("openxr_begin");
    if (s_xr.native_enabled || s_pass_active || pass_stereo_status() != RENDER_PASS_AVAILABLE) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    uint64_t pair = 0, cycle = 0;
    s_xr.begin_pair = pass_published_pair(&pair, &cycle) ? pair : 0;
    return psx_openxr_begin(uint32_t(width), uint32_t(height), units_per_metre);
}

int psx_mod_openxr_view(int eye, PsxOpenXrView* out) {
    gl_rth_acquire("openxr_view");
    const int ok = psx_openxr_view(eye);
    if (ok && out && (eye == 0 || eye == 1)) {
        PsxOpenXrStats st;
        psx_openxr_stats(&st);
        *out = st.eye_view[eye];
    }
    return ok;
}

int psx_mod_openxr_input(PsxOpenXrInput* record) {
    gl_rth_acquire("openxr_input");
    if (s_pass_active) return 0;
    return psx_openxr_input(record);
}

int psx_mod_openxr_hands(PsxOpenXrHands* record) {
    gl_rth_acquire("openxr_hands");
    return psx_openxr_hands(record);
}

int psx_mod_openxr_end(int submit) {
    gl_rth_acquire("openxr_end");
    int submitted = 0;
    uint64_t pair = 0, cycle = 0;
    if (submit && !s_pass_active && pass_published_pair(&pair, &cycle) && pair != s_xr.begin_pair) {
        psx_openxr_pair_metadata(&pair, cycle);
        submitted = 1;
    }
    return psx_openxr_end(submitted, openxr_copy_eye, nullptr);
}

}  // extern "C"

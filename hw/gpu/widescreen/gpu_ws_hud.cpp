// HUD anchoring: the squeeze about anchors, the thirds rule and the fixed-sprite and textured-rectangle transforms.
#include "hw/gpu/widescreen/gpu_ws_hud.h"

#include <algorithm>
#include <cmath>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"

namespace {

// n / d rounded half away from zero (d > 0).
int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// Every X moved to its explicit HUD anchor; false without one.
bool explicit_anchor(int32_t* xs, int n) {
    int32_t anchor = 0, projected = 0;
    if (!ws_projection_hud_anchor_ex(&anchor, &projected)) return false;
    const int32_t shift = projected ? ws_projected_hud_shift(anchor) : 0;
    for (int i = 0; i < n; i++) xs[i] = projected ? xs[i] + shift : ws_squeeze_about(xs[i], anchor);
    return true;
}

}  // namespace

int32_t ws_shared_ui_copy = -1;

int32_t ws_shared_ui_delta() {
    const int32_t copy = ws_shared_ui_copy == 1;
    const uint32_t shown = gpu_display_width();
    const int32_t full = shown ? int32_t(shown) : 320;
    // A native-wide split shows half of the frame: the copies sit at the quarters of that half.
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) {
        const int32_t half = full / 2;
        return -full / 4 + (copy ? 3 * half / 4 : half / 4);
    }
    return -full / 2 + (copy ? 3 * full / 4 : full / 4);
}

bool ws_hud_squeeze_active() {
    int32_t num, den;
    ws_squeeze(&num, &den);
    return num != den && !gpu_ws_present_native_43();
}

int32_t ws_squeeze_about(int32_t x, int32_t anchor) {
    int32_t num, den;
    ws_squeeze(&num, &den);
    return int32_t(anchor + div_round(int64_t(num) * (int64_t(x) - anchor), den));
}

int32_t ws_squeeze_width(int32_t w) {
    int32_t num, den;
    ws_squeeze(&num, &den);
    const int64_t squeezed = (int64_t(num) * w + den / 2) / den;
    return squeezed < 1 ? 1 : int32_t(squeezed);
}

namespace {

// Auto-UI applies to untagged primitives only: an explicit anchor was handled already, tagged ones have theirs.
bool auto_ui_skipped() {
    int32_t side, projected;
    if (ws_native_wide_active() && ws_explicit_hud_anchor_ex(&side, &projected)) return true;
    return psx_ws_prim_is_tagged() != 0;
}

int32_t screen_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? int32_t(info.height) : 240;
}

// Proportional scaling factor t (< 1 only for aspects wider than 16:9), or 0 when it does not apply.
double proportional_scale() {
    WsView view;
    ws_view_config(&view);
    if (!ws_auto_ui_proportional_enabled() || view.mode == 2 || view.xden <= 0) return 0.0;
    const double t = std::sqrt(4.0 / 3.0 * double(view.xnum) / double(view.xden));
    return t < 1.0 ? t : 0.0;
}

// A box not to treat as UI: covering the whole viewport, or both wide and tall.
bool not_ui(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t vx = ws_disp_x(), vw = ws_disp_w(), height = screen_height();
    if (x <= vx && x + w >= vx + vw && y <= 0 && y + h >= height) return true;
    return w > vw / 2 && h > height / 4;
}

// Steps 4 to 7 on points: X by the item's anchor X, Y by its anchor Y when scaling proportionally.
bool item_transform(int32_t* xs, int32_t* ys, int n) {
    const WsUiPrepassItem* item = ws_auto_ui_item();
    if (!item) return false;
    int32_t num, den;
    ws_squeeze(&num, &den);
    if (const double t = proportional_scale(); t > 0.0) {
        for (int i = 0; i < n; i++) {
            xs[i] = item->anchor_x + int32_t(std::lround((xs[i] - item->anchor_x) * double(num) / den * t));
            ys[i] = item->anchor_y + int32_t(std::lround((ys[i] - item->anchor_y) * t));
        }
    } else {
        for (int i = 0; i < n; i++) xs[i] = ws_squeeze_about(xs[i], item->anchor_x);
    }
    if (ws_shared_ui_copy >= 0)
        for (int i = 0; i < n; i++) xs[i] += ws_shared_ui_delta();
    ws_auto_ui_note_transform();
    return true;
}

}  // namespace

int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    int32_t projected = 0, anchor = 0;
    if (ws_projection_hud_anchor_ex(&anchor, &projected)) {
        explicit_anchor(x, 1);
        if (!projected) *w = ws_squeeze_width(*w);
        return 1;
    }
    if (*w <= 0 || !ws_hud_squeeze_active() || auto_ui_skipped() || not_ui(*x, *y, *w, *h)) return 0;
    int32_t xs[2] = {*x, *x + *w}, ys[2] = {*y, *y + *h};
    if (!item_transform(xs, ys, 2)) return 0;
    if (proportional_scale() > 0.0) {
        *x = xs[0];
        *w = std::max(1, xs[1] - xs[0]);
        *y = ys[0];
        *h = std::max(1, ys[1] - ys[0]);
    } else {
        *x = xs[0];
        *w = ws_squeeze_width(*w);
    }
    return 1;
}

void ws_auto_ui_transform_part(int32_t x[3], int32_t y[3]) {
    if (explicit_anchor(x, 3) || !ws_hud_squeeze_active() || auto_ui_skipped()) return;
    item_transform(x, y, 3);
}

void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]) {
    if (explicit_anchor(x, 4) || !ws_hud_squeeze_active() || auto_ui_skipped()) return;
    const int32_t x0 = std::min({x[0], x[1], x[2], x[3]}), x1 = std::max({x[0], x[1], x[2], x[3]});
    const int32_t y0 = std::min({y[0], y[1], y[2], y[3]}), y1 = std::max({y[0], y[1], y[2], y[3]});
    if (ws_axis_aligned_quad(x, y) && not_ui(x0, y0, x1 - x0, y1 - y0)) return;
    item_transform(x, y, 4);
}

bool ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]) {
    const int32_t x0 = std::min({x[0], x[1], x[2], x[3]}), x1 = std::max({x[0], x[1], x[2], x[3]});
    const int32_t y0 = std::min({y[0], y[1], y[2], y[3]}), y1 = std::max({y[0], y[1], y[2], y[3]});
    for (int i = 0; i < 4; i++)
        if ((x[i] != x0 && x[i] != x1) || (y[i] != y0 && y[i] != y1)) return false;
    // The four corners, each once.
    int corners = 0;
    for (int i = 0; i < 4; i++) corners |= 1 << ((x[i] == x1) * 2 + (y[i] == y1));
    return corners == 15;
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width) {
    const int64_t c = 6 * int64_t(x) + 3 * int64_t(w);
    if (c < 2 * int64_t(width)) return 0;
    if (c > 4 * int64_t(width)) return width;
    return width / 2;
}

int32_t ws_thirds_anchor(int32_t x, int32_t w) { return ws_ui_anchor_for_bounds(x, w, ws_disp_w()); }

int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h) {
    (void)y;
    (void)h;
    if (!ws_hud_squeeze_active()) return 0;
    int32_t anchor = 0;
    if (!ws_tagged_anchor(&anchor)) {
        if (int32_t width = w; ws_auto_ui_transform_rect(x, y, &width, h)) return width;
        if (!ws_hud_sprt_enabled()) return 0;
        anchor = ws_thirds_anchor(*x, w);
    }
    *x = ws_squeeze_about(*x, anchor);
    return ws_squeeze_width(w);
}

bool ws_textured_rect_squeeze(int32_t* x, int32_t* w) {
    if (*w == 0 || !ws_hud_squeeze_active()) return false;
    int32_t anchor = 0;
    if (!ws_tagged_anchor(&anchor)) {
        int32_t y = 0, h = 0;
        if (const int32_t before = *w; ws_auto_ui_transform_rect(x, &y, w, &h)) return *w != before;
        if (!ws_hud_sprt_enabled()) return false;
        anchor = ws_thirds_anchor(*x, *w);
    }
    *x = ws_squeeze_about(*x, anchor);
    *w = ws_squeeze_width(*w);
    return true;
}

bool ws_tiled_strip(int32_t x, int32_t w, int32_t u, WsTiledStrip* out) {
    int32_t a = 0, step = 0, tile_w = 0;
    if (w == 0 || !ws_tiled_strip_tag(&a, &step, &tile_w)) return false;
    if (tile_w > 0) x -= u, u = 0, w = tile_w;  // tiles start at the texture's left edge
    int32_t num, den;
    ws_squeeze(&num, &den);
    // The squeezed viewport [lo, hi) in the game's coordinates about the anchor.
    const int64_t b = gpu_ws_netplay_local_viewport_base_x();
    const int64_t lo = a + int64_t(den) * (b - a) / num, hi = a + int64_t(den) * (b + ws_disp_w() - a) / num;
    const int64_t last = (hi - x) / step, first = (lo - x) / step - 1;
    if (last - first + 1 > kMaxStripTiles) return false;
    out->u = u;
    out->w = w;
    out->count = 0;
    for (int64_t k = first; k <= last + 1; k++) {
        const int64_t left = x + k * step;
        if (!(lo < left + w && left < hi)) continue;
        const int32_t x0 = ws_squeeze_about(int32_t(left), a), x1 = ws_squeeze_about(int32_t(left + w), a);
        if (x1 > x0) out->tiles[out->count++] = {x0, x1};
    }
    return true;
}

int32_t ws_projected_hud_shift(int32_t a) {
    const uint32_t width = uint32_t(ws_disp_w());
    const int64_t e = width / 2;
    int32_t num, den;
    ws_squeeze(&num, &den);
    return int32_t((a - e) - div_round(int64_t(a) * num, den) + div_round(e * num, den));
}

// The widescreen cull margin and the evaluators that re-decide a game's off-screen tests with it. Without a margin
// every evaluator gives exactly what the guest instruction at the site computes, so a 4:3 run is unchanged.
#include <algorithm>
#include <climits>

#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_view.h"

namespace {

struct WsCullConfig {
    int32_t guard_pixels = 0;
    int32_t activation_guard_pixels = 0;
};
WsCullConfig s_cull;

int32_t s16(uint32_t v) { return int16_t(v & 0xFFFF); }
uint32_t u16(uint32_t v) { return v & 0xFFFF; }

int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// Half the width the game renders, from the display range and resolution bits.
int32_t cull_half_width() {
    const GpuState& g = g_gpu;
    const uint32_t x1 = g.h_display_x1, x2 = g.h_display_x2;
    uint32_t divisor, base;
    if (g.hres2) {
        if (x1 >= x2) return 184;
        divisor = 7, base = 368;
    } else {
        static const uint32_t kBase[4] = {256, 320, 512, 640}, kDivider[4] = {10, 8, 5, 4};
        divisor = kDivider[g.hres1 & 3], base = kBase[g.hres1 & 3];
        if (x1 >= x2) {
            const uint32_t w = std::min<uint32_t>(base, 640);
            return w < 64 ? 160 : int32_t(w / 2);
        }
    }
    uint32_t w = ((x2 - x1) / divisor + 2) & ~3u;
    if (w == 0) return 160;
    w = std::min<uint32_t>(w, 640);
    return w < 64 ? 160 : int32_t(w / 2);
}

// M320 from M.
int32_t margin_320(int32_t m) {
    const int64_t h = cull_half_width();
    return h == 160 ? m : int32_t((int64_t(m) * 160 + h / 2) / h);
}

}  // namespace

extern "C" {

void gpu_ws_set_cull_guard_pixels(int32_t px) { s_cull.guard_pixels = std::clamp(px, 0, 256); }
void gpu_ws_set_activation_guard_pixels(int32_t px) { s_cull.activation_guard_pixels = std::clamp(px, 0, 256); }

int32_t psx_ws_x_margin(void) {
    WsView v;
    ws_view_config(&v);
    if (v.local_view_only && !v.local_view_scope) return 0;
    if (v.margin_override >= 0) return v.margin_override;
    if (v.mode == 2 && 4 * int64_t(v.cfg_den) < 3 * int64_t(v.cfg_num)) {
        // An anchored view may reveal both sides' extra columns on one side.
        const int32_t k = ws_view_configured() ? 2 : 1;
        return k * gpu_ws_configured_x_reveal() + s_cull.guard_pixels;
    }
    if (v.xnum == v.xden) return 0;
    if (v.mode != 0 && gpu_ws_present_native_43()) return 0;
    const int32_t h = cull_half_width();
    return ((v.xden - v.xnum) * h + v.xnum / 2) / v.xnum + s_cull.guard_pixels;
}

int32_t psx_ws_activation_margin(void) {
    const int32_t m = psx_ws_x_margin();
    return m > 0 ? m + s_cull.activation_guard_pixels : 0;
}

int32_t psx_ws_x_margin_320(void) { return margin_320(psx_ws_x_margin()); }
int32_t gpu_ws_pixels_320(int32_t px) { return margin_320(px); }
int32_t gpu_ws_cull_guard_pixels(void) { return s_cull.guard_pixels; }

uint32_t psx_ws_cull_bltz(int32_t x) { return x < -psx_ws_x_margin(); }
uint32_t psx_ws_cull_bgez(int32_t x) { return x >= -std::max(psx_ws_x_margin(), 0); }
uint32_t psx_ws_cull_bltz_hi(int32_t x) {
    return x < -int32_t(uint32_t(std::max(psx_ws_x_margin(), 0)) << 16);
}
uint32_t psx_ws_cull_slti(int32_t a, int32_t bound) { return int64_t(a) < int64_t(bound) + psx_ws_x_margin(); }
uint32_t psx_ws_cull_slti_lower(int32_t a, uint32_t imm) { return int64_t(a) < int64_t(s16(imm)) - psx_ws_x_margin(); }

uint32_t psx_ws_cull_sltiu(uint32_t a, uint32_t imm) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return a < uint32_t(s16(imm));  // the instruction itself
    return uint32_t(s16(a) + m) < uint32_t(u16(imm) + 2 * m);
}

uint32_t psx_ws_cull_vxrange(uint32_t a, uint32_t imm) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return a < uint32_t(s16(imm));
    return u16(a + uint32_t(m)) < uint32_t(s16(imm) + 2 * m);
}

uint32_t psx_ws_cull_sltu_band(uint32_t a, uint32_t b) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return a < b;
    return s16(a) >= -4 * m && int64_t(s16(a)) < int64_t(b);
}

uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
    const int32_t m = psx_ws_x_margin();
    const int32_t v = s16(imm);
    if (m <= 0 || v == 0) return u16(imm) << 16;
    return uint32_t(v > 0 ? v + m : v - m) << 16;
}

uint32_t psx_ws_screen_x_bound(uint32_t bound) {
    const int32_t m = std::max(psx_ws_x_margin(), 0), v = int32_t(bound);
    return uint32_t(v < 0 ? v - m : v > 0 ? v + m : 0);
}

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return v;
    return v == 0 ? -m : v == width ? width + m : v;
}

uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

int32_t psx_ws_depth_bound(int32_t v) {
    WsView c;
    ws_view_config(&c);
    if (psx_ws_x_margin() <= 0 || 4 * int64_t(c.cfg_den) <= 0) return v;
    return int32_t(div_round(int64_t(v) * 3 * c.cfg_num, 4 * int64_t(c.cfg_den)));
}

int32_t psx_ws_plane_nx(int32_t nx) {
    WsView c;
    ws_view_config(&c);
    if (psx_ws_x_margin() <= 0 || 3 * int64_t(c.cfg_num) <= 0) return nx;
    return int32_t(div_round(int64_t(nx) * 4 * c.cfg_den, 3 * int64_t(c.cfg_num)));
}

int32_t psx_ws_player_x_bound(int32_t v) {
    const int64_t m = psx_ws_x_margin_320();
    if (m <= 0) return v;
    return int32_t(uint32_t(int64_t(v) * (320 + 2 * m) / 320));
}

int32_t psx_ws_cull_scale(int32_t v, int32_t e) {
    const int64_t m = psx_ws_x_margin_320();
    if (m <= 0 || e <= 0) return v;
    return int32_t(std::clamp<int64_t>(int64_t(v) * (e + m) / e, INT32_MIN, INT32_MAX));
}

uint32_t psx_ws_cull_keep_result(uint32_t plain, int32_t forced) {
    return psx_ws_x_margin() > 0 ? uint32_t(forced != 0) : plain;
}

uint32_t psx_ws_masked_reject(int32_t flags, int32_t mask) {
    return psx_ws_x_margin() > 0 ? (flags & mask) != 0 : flags != 0;
}

uint32_t psx_ws_cull_sxy_and(uint32_t acc, uint32_t vertex) {
    const int32_t m = psx_ws_x_margin();
    const uint32_t r = acc & vertex;
    if (m > 0 && (r & 0x8000u) && s16(vertex) >= -m) return r & ~0x8000u;
    return r;
}

uint32_t psx_ws_sxy_read_x(uint32_t word, int32_t width) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return word;
    const int32_t x = s16(word);
    if (x >= -m && x < 0) return word & 0xFFFF0000u;
    if (x >= width && x < width + m) return (word & 0xFFFF0000u) | u16(uint32_t(width - 1));
    return word;
}

}  // extern "C"

// Software rasterizer: state, pixel pipeline, texel fetch, triangles, rectangles, lines, VRAM operations and the
// native-wide surfaces.
//
// Determinism. This rasterizer is the netplay authority: every peer must produce the same VRAM bits. Colours,
// coverage and texel addresses are integer arithmetic; texture coordinates, colour interpolation, perspective and
// bilinear positions use 32-bit float, and those results are made identical on every peer by:
//  - IEEE single precision with no excess precision: FLT_EVAL_METHOD must be 0 (SSE on x86-64, NEON on AArch64),
//    checked below;
//  - no contraction of a*b+c into a fused multiply-add: the build compiles this file with -ffp-contract=off (GCC
//    ignores the STDC pragma in C++), and never with -ffast-math (which would also reassociate);
//  - round-to-nearest-even with denormals kept: sw_renderer_init and sw_renderer_rebind_vram reset the calling
//    thread's floating-point environment to the default (round to nearest, no flush-to-zero), since the
//    rasterizer may run on the emulation thread or on a render thread;
//  - float-to-integer conversions go through to_int(), which truncates toward zero and maps NaN and out-of-range
//    values the same way on every CPU (a plain cast is undefined there and differs between x86 and ARM).
#include "hw/gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(FLT_EVAL_METHOD == 0, "the rasterizer needs float arithmetic without excess precision");

#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_vram_dirty.h"

// The backdrop stretch settings (on from the start; only the debug server changes them) and the widescreen
// engine's backdrop gate of the primitive being drawn.
extern "C" {
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;  // 0 or less: stretch the 4:3 picture to the wide width
int32_t psx_ws_prim_in_backdrop(void);
}

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kWideSlots = 4;

struct SwState {
    uint16_t* g_vram = nullptr;
    int32_t g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = kVramW - 1, g_clip_y2 = kVramH - 1;
    int32_t g_semi_trans_enabled = 0;
    int32_t g_semi_trans_mode = 0;
    int32_t g_mask_set_bit = 0;
    int32_t g_mask_check_bit = 0;
    uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
    uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
    int32_t g_raw_texture = 0;
    int32_t g_texture_filter_req = 0;
    int32_t g_texture_filter = 0;
    int32_t g_faithful_authority = 0;
    int32_t g_precise_valid = 0;
    int32_t g_precise_x16[3] = {}, g_precise_y16[3] = {};
    int32_t g_perspective_valid = 0;
    float g_perspective_q[3] = {};
    int32_t g_dither = 0;
    int32_t g_reference_spans = 0;  // every primitive through the per-pixel routines (tests compare the two)
    // The palette cache: the entries a 4-bit (16) or 8-bit (256) primitive loaded from (clut_x, clut_y); count 0
    // when empty.
    uint16_t g_clut_cache[256] = {};
    int32_t g_clut_x = 0, g_clut_y = 0, g_clut_count = 0;
    int32_t g_shade_valid = 0;
    uint32_t g_shade_rgb[3] = {};  // 24-bit vertex colours of the next shaded triangle
    uint32_t g_perspective_triangles = 0;
    int32_t g_scale = 1;
    uint16_t* g_hr = nullptr;
    int32_t g_hr_w = kVramW, g_hr_h = kVramH;
    int32_t g_uv_lim[4] = {0, 0, 255, 255};
    int32_t g_wide_w = 0, g_wide_off = 0;
    uint16_t* g_wide_surf[kWideSlots] = {};
    int32_t g_wide_base[kWideSlots] = {-1, -1, -1, -1};
    uint16_t* g_wide_cur = nullptr;
    int32_t g_wide_cur_base = 0;
    int32_t view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
};
SwState s;

// One destination image: VRAM, the hi-res surface or the current wide surface. Clip bounds are inclusive.
struct SwRasterTarget {
    uint16_t* pixels;
    int32_t width, height, scale;
    int32_t clip_left, clip_top, clip_right, clip_bottom;
};

// The clip rectangle intersected with the image, inclusive; empty when lo > hi.
struct Bounds {
    int64_t x_lo, x_hi, y_lo, y_hi;
};
Bounds bounds_of(const SwRasterTarget& t) {
    return {std::max<int64_t>(t.clip_left, 0), std::min<int64_t>(t.clip_right, t.width - 1),
            std::max<int64_t>(t.clip_top, 0), std::min<int64_t>(t.clip_bottom, t.height - 1)};
}

SwRasterTarget vram_target() {
    return {s.g_vram, kVramW, kVramH, 1, s.g_clip_x1, s.g_clip_y1, s.g_clip_x2, s.g_clip_y2};
}
SwRasterTarget hires_target() {
    const int32_t k = s.g_scale;
    return {s.g_hr, s.g_hr_w, s.g_hr_h, k, k * s.g_clip_x1, k * s.g_clip_y1, k * s.g_clip_x2 + k - 1,
            k * s.g_clip_y2 + k - 1};
}
SwRasterTarget wide_target() {
    const int64_t k = s.g_scale, width = k * s.g_wide_w;
    // The pads come from the widescreen engine: keep the clip columns inside -1..width whatever they are.
    const int64_t left = std::clamp<int64_t>(k * s.view_pad_left, -1, width);
    const int64_t right = std::clamp<int64_t>(k * (int64_t(s.g_wide_w) - s.view_pad_right) - 1, -1, width);
    return {s.g_wide_cur,       int32_t(width),          int32_t(kVramH * k),          int32_t(k), int32_t(left),
            int32_t(k * s.g_clip_y1), int32_t(right), int32_t(k * (s.g_clip_y2 + 1) - 1)};
}

// Truncation toward zero that behaves the same on every CPU: NaN gives 0, out-of-range values saturate.
inline int64_t to_int(float f) {
    if (!(f == f)) return 0;
    if (f >= 9.2233720e18f) return INT64_MAX;
    if (f <= -9.2233720e18f) return INT64_MIN;
    return static_cast<int64_t>(f);
}

// Nearest integer of scale * p / 65536 for a 16.16 value p, halves away from zero.
int64_t precise_to_target(int32_t p, int32_t scale) {
    const int64_t v = int64_t(scale) * p;
    return v >= 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16);
}

// ---------------------------------------------------------------------------------------------------------------
// Pixel pipeline

inline void mark_dirty(const SwRasterTarget& t, int64_t row) {
    if (t.pixels == s.g_vram) gpu_vram_dirty_mark_row(int(row));
}

// Blend state latched once per primitive.
struct Pipe {
    bool check;
    bool semi;
    int mode;
    uint16_t set_or;
};
inline Pipe current_pipe() {
    return {s.g_mask_check_bit != 0, s.g_semi_trans_enabled != 0, s.g_semi_trans_mode & 3,
            uint16_t(s.g_mask_set_bit ? 0x8000 : 0)};
}

inline uint16_t blend(uint16_t back, uint16_t front, int mode) {
    int out = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int b = (back >> shift) & 31, f = (front >> shift) & 31;
        int c;
        switch (mode) {
            case 0: c = (b + f) >> 1; break;
            case 1: c = std::min(31, b + f); break;
            case 2: c = std::max(0, b - f); break;
            default: c = std::min(31, b + (f >> 2)); break;
        }
        out |= c << shift;
    }
    return uint16_t(out);
}

inline uint16_t modulate(uint16_t t, int mr, int mg, int mb) {
    const int r = std::min(31, ((t & 31) * mr) >> 4);
    const int g = std::min(31, (((t >> 5) & 31) * mg) >> 4);
    const int b = std::min(31, (((t >> 10) & 31) * mb) >> 4);
    return uint16_t(r | g << 5 | b << 10);
}

// Untextured pixel: returns whether it was stored.
inline bool plot_color(uint16_t* d, uint16_t c, const Pipe& p) {
    const uint16_t dst = *d;
    if (p.check && (dst & 0x8000)) return false;
    if (p.semi) c = blend(dst, c, p.mode);
    *d = uint16_t(c | p.set_or);
    return true;
}

// Textured pixel with a non-zero texel.
inline bool plot_texel(uint16_t* d, uint16_t t, bool raw, int mr, int mg, int mb, const Pipe& p) {
    const uint16_t dst = *d;
    if (p.check && (dst & 0x8000)) return false;
    uint16_t c = raw ? uint16_t(t & 0x7FFF) : modulate(t, mr, mg, mb);
    if (p.semi && (t & 0x8000)) c = blend(dst, c, p.mode);
    *d = uint16_t(c | (t & 0x8000) | p.set_or);
    return true;
}

inline uint16_t pack555(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// The textured pipeline specialised for "no mask test, no blend": the destination is never read.
template <bool kOpaque>
inline bool plot_texel_t(uint16_t* d, uint16_t t, bool plain, int mr, int mg, int mb, const Pipe& p) {
    if constexpr (kOpaque) {
        const uint16_t c = plain ? uint16_t(t & 0x7FFF) : modulate(t, mr, mg, mb);
        *d = uint16_t(c | (t & 0x8000) | p.set_or);
        return true;
    } else {
        return plot_texel(d, t, plain, mr, mg, mb, p);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Texel fetch

// Texture page, CLUT and window decoded once per primitive. Textures always come from the 1x VRAM image.
struct Tex {
    const uint16_t* vram;
    int base_x;
    int page_y;
    int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    const uint16_t* clut_row;  // the palette cache's entries
    bool window;
    int and_u, or_u, and_v, or_v;
};

const uint16_t* s_texel_override = nullptr;

Tex make_tex(int32_t texpage, int32_t clut_x, int32_t clut_y) {
    Tex t;
    t.vram = s.g_vram;
    t.base_x = (texpage & 15) * 64;
    t.page_y = (texpage & 0x10) ? 256 : 0;
    const int depth = (texpage >> 7) & 3;
    t.depth = depth >= 2 ? 2 : depth;
    if (s_texel_override) {
        // Replacement texels are direct colour words laid out like a 15-bit page at the origin.
        t.vram = s_texel_override;
        t.base_x = 0;
        t.page_y = 0;
        t.depth = 2;
    }
    t.clut_row = s.g_clut_cache;
    if (t.depth < 2) {
        // A palette is read through the cache: loaded when it holds another position or fewer entries than this
        // depth needs, so a CLUT changed in VRAM since is not seen until the cache reloads.
        const int needed = t.depth == 0 ? 16 : 256;
        if (s.g_clut_count < needed || s.g_clut_x != clut_x || s.g_clut_y != (clut_y & (kVramH - 1))) {
            const uint16_t* clut_row = s.g_vram + size_t(clut_y & (kVramH - 1)) * kVramW;
            for (int i = 0; i < needed; i++) s.g_clut_cache[i] = clut_row[(clut_x + i) & (kVramW - 1)];
            s.g_clut_x = clut_x;
            s.g_clut_y = clut_y & (kVramH - 1);
            s.g_clut_count = needed;
        }
    }
    t.window = s.g_tw_mask_x != 0 || s.g_tw_mask_y != 0;
    t.and_u = ~(s.g_tw_mask_x * 8);
    t.or_u = (s.g_tw_off_x & s.g_tw_mask_x) * 8;
    t.and_v = ~(s.g_tw_mask_y * 8);
    t.or_v = (s.g_tw_off_y & s.g_tw_mask_y) * 8;
    return t;
}

// The VRAM row of texel row v (0..255), the window applied: v + page_y stays below 512.
template <bool kWindow>
inline const uint16_t* texel_row(const Tex& t, int v) {
    if constexpr (kWindow) v = (v & t.and_v) | t.or_v;
    return t.vram + size_t(v + t.page_y) * kVramW;
}

// Texel u (0..255) of a row from texel_row; a 4-bit page never crosses the right edge of VRAM, wider ones may wrap.
// A palette always comes from the cache.
template <int kDepth, bool kWindow>
inline uint16_t fetch_in_row(const Tex& t, const uint16_t* row, int u) {
    if constexpr (kWindow) u = (u & t.and_u) | t.or_u;
    const unsigned iu = unsigned(u);
    if constexpr (kDepth == 0) {
        return t.clut_row[(row[t.base_x + (iu >> 2)] >> ((iu & 3) * 4)) & 0xF];
    } else if constexpr (kDepth == 1) {
        return t.clut_row[(row[(t.base_x + (iu >> 1)) & (kVramW - 1)] >> ((iu & 1) * 8)) & 0xFF];
    } else {
        return row[(t.base_x + iu) & (kVramW - 1)];
    }
}

// Texel at (u, v), both already in 0..255; the inner loops instantiate it per depth and window.
template <int kDepth, bool kWindow>
inline uint16_t fetch_t(const Tex& t, int u, int v) {
    return fetch_in_row<kDepth, kWindow>(t, texel_row<kWindow>(t, v), u);
}

inline uint16_t fetch(const Tex& t, int u, int v) {
    u &= 0xFF;
    v &= 0xFF;
    switch (t.depth * 2 + t.window) {
        case 0: return fetch_t<0, false>(t, u, v);
        case 1: return fetch_t<0, true>(t, u, v);
        case 2: return fetch_t<1, false>(t, u, v);
        case 3: return fetch_t<1, true>(t, u, v);
        case 4: return fetch_t<2, false>(t, u, v);
        default: return fetch_t<2, true>(t, u, v);
    }
}

// Instantiates fn<depth, window, opaque> for a primitive's state and calls it.
template <template <int, bool, bool> class Fn, class... Args>
auto dispatch_tex(const Tex& t, bool opaque, Args&&... args) {
    switch ((t.depth * 2 + t.window) * 2 + opaque) {
        case 0: return Fn<0, false, false>::run(args...);
        case 1: return Fn<0, false, true>::run(args...);
        case 2: return Fn<0, true, false>::run(args...);
        case 3: return Fn<0, true, true>::run(args...);
        case 4: return Fn<1, false, false>::run(args...);
        case 5: return Fn<1, false, true>::run(args...);
        case 6: return Fn<1, true, false>::run(args...);
        case 7: return Fn<1, true, true>::run(args...);
        case 8: return Fn<2, false, false>::run(args...);
        case 9: return Fn<2, false, true>::run(args...);
        case 10: return Fn<2, true, false>::run(args...);
        default: return Fn<2, true, true>::run(args...);
    }
}

// Offset added to texel positions before bilinear sampling: just under half a texel at the target's scale.
inline float bilinear_bias(int32_t scale) { return 0.5f / float(std::max(scale, 1)) - 0.015625f; }

// One axis of the bilinear footprint: base texel, neighbour and the neighbour's weight (0..128) in 1/256.
struct Axis {
    int t0, t1, w;
};
inline Axis bilinear_axis(float c) {
    const float fc = std::floor(c);
    Axis a;
    a.t0 = int(to_int(fc) & 0xFF);
    const int frac = int(to_int((c - fc) * 256.0f));
    if (frac < 128) {
        a.w = 128 - frac;
        a.t1 = (a.t0 - 1) & 0xFF;
    } else {
        a.w = frac - 128;
        a.t1 = (a.t0 + 1) & 0xFF;
    }
    return a;
}

inline int clamp_lim(int c, int lo, int hi) { return c < lo ? lo : std::min(c, hi); }

uint16_t fetch_bilinear(const Tex& t, float u, float v) {
    Axis ax = bilinear_axis(u), ay = bilinear_axis(v);
    if (!t.window) {
        ax.t0 = clamp_lim(ax.t0, s.g_uv_lim[0], s.g_uv_lim[2]);
        ax.t1 = clamp_lim(ax.t1, s.g_uv_lim[0], s.g_uv_lim[2]);
        ay.t0 = clamp_lim(ay.t0, s.g_uv_lim[1], s.g_uv_lim[3]);
        ay.t1 = clamp_lim(ay.t1, s.g_uv_lim[1], s.g_uv_lim[3]);
    }
    const uint16_t t00 = fetch(t, ax.t0, ay.t0);
    if (t00 == 0) return 0;
    const uint16_t t10 = fetch(t, ax.t1, ay.t0);
    const uint16_t t01 = fetch(t, ax.t0, ay.t1);
    const uint16_t t11 = fetch(t, ax.t1, ay.t1);
    const uint16_t texel[4] = {t00, t10, t01, t11};
    const int wx = ax.w, wy = ay.w;
    int weight[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    for (int k = 1; k < 4; k++)
        if (texel[k] == 0) weight[k] = 0;  // transparent neighbours drop out; the rest renormalise
    int total = 0, semi = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; k++) {
        total += weight[k];
        if (texel[k] & 0x8000) semi += weight[k];
        r += weight[k] * (texel[k] & 31);
        g += weight[k] * ((texel[k] >> 5) & 31);
        b += weight[k] * ((texel[k] >> 10) & 31);
    }
    return uint16_t(pack555(r / total, g / total, b / total) | (2 * semi >= total ? 0x8000 : 0));
}

// Bilinear clamp of one axis from its texel range; shrink = +1 pulls the maximum in, -1 the minimum.
void set_uv_axis(int axis, int64_t lo, int64_t hi, int shrink) {
    if (shrink > 0 && lo < hi) hi -= 1;
    else if (shrink < 0 && lo < hi) lo += 1;
    if ((lo >> 8) != (hi >> 8)) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 0xFF;
        hi &= 0xFF;
    }
    s.g_uv_lim[axis] = int32_t(lo);
    s.g_uv_lim[axis + 2] = int32_t(hi);
}

inline int sign_of(int64_t d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// Rectangle texel clamp: texel range start..end, with direction given by the sign of end - start.
void rect_uv_limits(int64_t u0, int64_t u1, int64_t v0, int64_t v1) {
    set_uv_axis(0, std::min(u0, u1), std::max(u0, u1), sign_of(u1 - u0));
    set_uv_axis(1, std::min(v0, v1), std::max(v0, v1), sign_of(v1 - v0));
}

// ---------------------------------------------------------------------------------------------------------------
// Triangle edge walk

// Edge X in 32.32 fixed point, evaluated afresh per row. Wide enough that any vertex is exact: 64 bits while
// every coordinate is below 2^28 in magnitude (then |start| < 2^61 and |step * (row - ya)| <= |dx| * 2^32 + dy
// < 2^61), 128 bits beyond.
template <class Int>
struct Edge {
    Int start;  // xa * 2^32 + 2^32 - 2^11
    Int step;
    int64_t ya;
    int64_t x_at(int64_t row) const { return int64_t((start + step * Int(row - ya)) >> 32); }
};

template <class Int>
Edge<Int> make_edge(int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
    Edge<Int> e;
    e.ya = ya;
    e.start = (Int(xa) << 32) + ((int64_t(1) << 32) - (1 << 11));
    const int64_t dy = yb - ya, dx = xb - xa;
    if (dx == 0 || dy <= 0) {
        e.step = 0;
    } else if (dx > -(int64_t(1) << 30) && dx < (int64_t(1) << 30) && dy < (int64_t(1) << 31)) {
        const int64_t bias = dx > 0 ? dy - 1 : -(dy - 1);
        e.step = (dx * (int64_t(1) << 32) + bias) / dy;  // the common case stays in 64 bits
    } else {
        const __int128 bias = dx > 0 ? dy - 1 : -(dy - 1);
        e.step = Int(((__int128(dx) << 32) + bias) / dy);
    }
    return e;
}

constexpr int64_t kNarrowCoord = int64_t(1) << 28;
inline bool narrow_coords(const int64_t xs[3], const int64_t ys[3]) {
    for (int k = 0; k < 3; k++)
        if (xs[k] <= -kNarrowCoord || xs[k] >= kNarrowCoord || ys[k] <= -kNarrowCoord || ys[k] >= kNarrowCoord)
            return false;
    return true;
}

// One side of a span: X, the vertices (a, b) of its edge and the row's fraction along that edge.
struct Side {
    int64_t x;
    int a, b;
    float f;
};

// Walks the rows of triangle (xs, ys) inside the target's clip and calls span(row, left, right) for each row.
template <class Int, class Span>
void walk_rows(const SwRasterTarget& t, const int64_t xs[3], const int64_t ys[3], Span&& span) {
    int T = 0, M = 1, B = 2;
    if (ys[M] < ys[T]) std::swap(T, M);
    if (ys[B] < ys[M]) std::swap(M, B);
    if (ys[M] < ys[T]) std::swap(T, M);
    const int64_t yT = ys[T], yM = ys[M], yB = ys[B];
    if (yT == yB) return;
    const Bounds bd = bounds_of(t);
    const int64_t row_lo = std::max(yT, bd.y_lo), row_hi = std::min(yB - 1, bd.y_hi);
    if (row_lo > row_hi || bd.x_lo > bd.x_hi) return;
    const Edge<Int> e_long = make_edge<Int>(xs[T], yT, xs[B], yB);
    const Edge<Int> e_upper = make_edge<Int>(xs[T], yT, xs[M], yM);
    const Edge<Int> e_lower = make_edge<Int>(xs[M], yM, xs[B], yB);
    const float long_den = float(yB - yT);
    for (int64_t row = row_lo; row <= row_hi; row++) {
        Side lng{e_long.x_at(row), T, B, float(row - yT) / long_den};
        Side sht;
        if (row < yM) sht = {e_upper.x_at(row), T, M, float(row - yT) / float(yM - yT)};
        else sht = {e_lower.x_at(row), M, B, float(row - yM) / float(yB - yM)};
        if (lng.x <= sht.x) span(row, lng, sht, bd);
        else span(row, sht, lng, bd);
    }
}

template <class Span>
void walk_triangle(const SwRasterTarget& t, const int64_t xs[3], const int64_t ys[3], Span&& span) {
    if (narrow_coords(xs, ys)) walk_rows<int64_t>(t, xs, ys, span);
    else walk_rows<__int128>(t, xs, ys, span);
}

// Visible columns [x0, x1) of a span, and the float width used for the pixel fraction.
struct SpanCols {
    int64_t x0, x1;
    float width;
};
inline SpanCols span_cols(const Side& l, const Side& r, const Bounds& bd) {
    return {std::max(l.x, bd.x_lo), std::min(r.x, bd.x_hi + 1), l.x == r.x ? 1.0f : float(r.x - l.x)};
}

// Attribute of a vertex-indexed array along an edge at fraction f.
inline float lerp_edge(const float* p, const Side& e) { return p[e.a] + (p[e.b] - p[e.a]) * e.f; }

// ---------------------------------------------------------------------------------------------------------------
// Triangle raster routines

void raster_flat_triangle(const SwRasterTarget& t, const int64_t xs[3], const int64_t ys[3], uint16_t color) {
    const Pipe p = current_pipe();
    const bool plain = !p.check && !p.semi;
    const uint16_t stored = uint16_t(color | p.set_or);
    walk_triangle(t, xs, ys, [&](int64_t row, const Side& l, const Side& r, const Bounds& bd) {
        const SpanCols c = span_cols(l, r, bd);
        if (c.x0 >= c.x1) return;
        uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
        bool wrote = false;
        if (plain) {
            std::fill(line + c.x0, line + c.x1, stored);
            wrote = true;
        } else {
            for (int64_t x = c.x0; x < c.x1; x++) wrote |= plot_color(line + x, color, p);
        }
        if (wrote) mark_dirty(t, row);
    });
}

// Spans are processed in chunks: the per-pixel fraction, interpolation and conversion run as plain loops over
// arrays, which the compiler turns into SIMD without changing a single rounding (each lane is the same IEEE
// operation as the scalar form), and the texel fetch and store follow in a second loop.
constexpr int kChunk = 32;

// Whether the fast span path applies: the fraction's numerator fits 32 bits.
inline bool narrow_span(const SpanCols& c, const Side& l) { return c.x1 - l.x < (int64_t(1) << 31); }

// GP0(E1h) bit 9's 4x4 offsets, added to 8-bit colours before they drop to 5 bits.
constexpr int8_t kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// A shaded triangle's colour planes in 8-bit units with 12 fraction bits, taken from vertex 0 as the GPU does:
// each step is the plane's slope truncated toward zero, and half a unit is added once, so that every pixel's value
// is the plane at that pixel rounded down.
struct ShadePlane {
    int64_t x0, y0;
    int64_t base[3], gx[3], gy[3];
    int64_t at(int ch, int64_t x, int64_t y) const { return base[ch] + gx[ch] * (x - x0) + gy[ch] * (y - y0); }
};

ShadePlane shade_plane(const int64_t xs[3], const int64_t ys[3], const int col[3][3]) {
    ShadePlane sp{xs[0], ys[0], {}, {}, {}};
    const __int128 dx1 = xs[1] - xs[0], dy1 = ys[1] - ys[0], dx2 = xs[2] - xs[0], dy2 = ys[2] - ys[0];
    const __int128 den = dx1 * dy2 - dx2 * dy1;
    for (int ch = 0; ch < 3; ch++) {
        const __int128 d1 = col[1][ch] - col[0][ch], d2 = col[2][ch] - col[0][ch];
        sp.base[ch] = (int64_t(col[0][ch]) << 12) + 0x800;
        if (den == 0) continue;
        sp.gx[ch] = int64_t(((d1 * dy2 - d2 * dy1) << 12) / den);  // C++ division truncates toward zero
        sp.gy[ch] = int64_t(((dx1 * d2 - dx2 * d1) << 12) / den);
    }
    return sp;
}

inline int shade_5bit(int32_t v, int dither) {
    const int32_t c = (v >> 12) + dither;
    return (c < 0 ? 0 : c > 255 ? 255 : c) >> 3;
}

// The n (1..kChunk) colours of a span from the planes' values v at its first pixel, column x, and their steps g
// per pixel, with the dither row (row & 3) when dithered, or -1. The sums are unsigned so that the step past a thin
// sliver's edge stays defined.
void shade_colours_scalar(uint16_t* out, int n, const uint32_t v[3], const uint32_t g[3], int dither_row,
                          int64_t x) {
    if (dither_row >= 0) {
        const int8_t* offsets = kDither[dither_row];
        for (int i = 0; i < n; i++) {
            const int d = offsets[(x + i) & 3];
            const uint32_t k = uint32_t(i);
            out[i] = uint16_t(shade_5bit(int32_t(v[0] + g[0] * k), d) | shade_5bit(int32_t(v[1] + g[1] * k), d) << 5 |
                              shade_5bit(int32_t(v[2] + g[2] * k), d) << 10);
        }
    } else {
        for (int i = 0; i < n; i++) {
            const uint32_t k = uint32_t(i);
            out[i] = uint16_t(shade_5bit(int32_t(v[0] + g[0] * k), 0) | shade_5bit(int32_t(v[1] + g[1] * k), 0) << 5 |
                              shade_5bit(int32_t(v[2] + g[2] * k), 0) << 10);
        }
    }
}

#if defined(__SSE2__)
// Eight values of one channel from its four-lane running sum v (advanced by eight steps): shifted down, packed to
// 16 bits with saturation (which keeps every value on its side of 0..255), the dither added with saturation,
// clamped and cut to 5 bits, as shade_5bit does.
inline __m128i shade_channel8(__m128i& v, __m128i step4, __m128i dither) {
    const __m128i lo = v, hi = _mm_add_epi32(v, step4);
    v = _mm_add_epi32(hi, step4);
    __m128i c = _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
    c = _mm_adds_epi16(c, dither);
    c = _mm_min_epi16(_mm_max_epi16(c, _mm_setzero_si128()), _mm_set1_epi16(255));
    return _mm_srli_epi16(c, 3);
}

// kDither for eight lanes: [row & 3][first column & 3], the offsets of eight columns from that one on.
constexpr auto kDitherLanes = [] {
    std::array<std::array<std::array<int16_t, 8>, 4>, 4> lanes{};
    for (int row = 0; row < 4; row++)
        for (int phase = 0; phase < 4; phase++)
            for (int i = 0; i < 8; i++) lanes[row][phase][i] = kDither[row][(phase + i) & 3];
    return lanes;
}();

// A triangle's colour steps in four lanes: 0, 1, 2 and 3 steps, and four steps.
struct ShadeSteps {
    __m128i lanes[3], step4[3];
    explicit ShadeSteps(const uint32_t g[3]) {
        for (int ch = 0; ch < 3; ch++) {
            lanes[ch] = _mm_setr_epi32(0, int32_t(g[ch]), int32_t(2 * g[ch]), int32_t(3 * g[ch]));
            step4[ch] = _mm_set1_epi32(int32_t(4 * g[ch]));
        }
    }
};

// A span's colours eight at a time from its first pixel's plane values v and column x, with the dither row
// (row & 3) when dithered, or -1.
struct ShadeLanes {
    const ShadeSteps& steps;
    __m128i sum[3], dither;
    ShadeLanes(const ShadeSteps& st, const uint32_t v[3], int dither_row, int64_t x) : steps(st) {
        for (int ch = 0; ch < 3; ch++) sum[ch] = _mm_add_epi32(_mm_set1_epi32(int32_t(v[ch])), st.lanes[ch]);
        dither = dither_row < 0 ? _mm_setzero_si128()
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                      kDitherLanes[size_t(dither_row)][size_t(x & 3)].data()));
    }
    __m128i next8() {
        const __m128i r = shade_channel8(sum[0], steps.step4[0], dither);
        const __m128i g = shade_channel8(sum[1], steps.step4[1], dither);
        const __m128i b = shade_channel8(sum[2], steps.step4[2], dither);
        return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
    }
};

// shade_colours_scalar eight at a time; out has room for n rounded up to eight.
void shade_colours(uint16_t* out, int n, const uint32_t v[3], const uint32_t*, const ShadeSteps& steps,
                   int dither_row, int64_t x) {
    ShadeLanes lanes(steps, v, dither_row, x);
    for (int i = 0; i < n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lanes.next8());
}

// A span without mask test or blend, [x0, x1) of line, stored eight pixels at a time and the last few through a
// buffer.
void shade_store(uint16_t* line, int64_t x0, int64_t x1, const uint32_t v[3], const ShadeSteps& steps,
                 int dither_row, uint16_t set_or) {
    ShadeLanes lanes(steps, v, dither_row, x0);
    const __m128i mask_bit = _mm_set1_epi16(int16_t(set_or));
    int64_t x = x0;
    for (; x + 8 <= x1; x += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_or_si128(lanes.next8(), mask_bit));
    if (x == x1) return;
    uint16_t out[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(lanes.next8(), mask_bit));
    for (int i = 0; i < int(x1 - x); i++) line[x + i] = out[i];
}
#else
struct ShadeSteps {
    explicit ShadeSteps(const uint32_t*) {}
};
void shade_colours(uint16_t* out, int n, const uint32_t v[3], const uint32_t g[3], const ShadeSteps&, int dither_row,
                   int64_t x) {
    shade_colours_scalar(out, n, v, g, dither_row, x);
}
#endif

// col: 8-bit vertex colours. Inside the triangle a plane value stays within a step of 0..255 (12 fraction bits),
// so a span works in 32 bits.
void raster_gouraud_triangle(const SwRasterTarget& t, const int64_t xs[3], const int64_t ys[3], const int col[3][3]) {
    const Pipe p = current_pipe();
    const bool opaque = !p.check && !p.semi;
    const ShadePlane sp = shade_plane(xs, ys, col);
    const bool dither = s.g_dither != 0, reference = s.g_reference_spans != 0;
    const uint32_t g[3] = {uint32_t(sp.gx[0]), uint32_t(sp.gx[1]), uint32_t(sp.gx[2])};
    const ShadeSteps steps(g);
    walk_triangle(t, xs, ys, [&](int64_t row, const Side& l, const Side& r, const Bounds& bd) {
        const SpanCols c = span_cols(l, r, bd);
        if (c.x0 >= c.x1) return;
        const int dither_row = dither ? int(row & 3) : -1;
        const uint16_t set_or = p.set_or;
        uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
        bool wrote = false;
        uint32_t v[3] = {uint32_t(sp.at(0, c.x0, row)), uint32_t(sp.at(1, c.x0, row)), uint32_t(sp.at(2, c.x0, row))};
#if defined(__SSE2__)
        if (opaque && !reference) {
            shade_store(line, c.x0, c.x1, v, steps, dither_row, set_or);
            mark_dirty(t, row);
            return;
        }
#endif
        for (int64_t x = c.x0; x < c.x1; x += kChunk) {
            const int n = int(std::min<int64_t>(kChunk, c.x1 - x));
            uint16_t out[kChunk];
            if (reference) shade_colours_scalar(out, n, v, g, dither_row, x);
            else shade_colours(out, n, v, g, steps, dither_row, x);
            for (int ch = 0; ch < 3; ch++) v[ch] += g[ch] * uint32_t(n);
            if (opaque) {
                for (int i = 0; i < n; i++) line[x + i] = uint16_t(out[i] | set_or);
                wrote = true;
            } else {
                for (int i = 0; i < n; i++) wrote |= plot_color(line + x + i, out[i], p);
            }
        }
        if (wrote) mark_dirty(t, row);
    });
}

// Everything a textured triangle needs besides its target and positions.
struct TexTri {
    Tex tex;
    float u[3], v[3];
    bool perspective;
    float q[3], uq[3], vq[3];
    bool shaded;  // per-vertex modulation in col, else the global modulation
    float col[3][3];
    bool raw;
    bool small_uv;  // every texture coordinate within +-2^20: interpolated values convert to int32 directly
};

// One span's interpolation state: left values and left-to-right differences.
struct TexSpan {
    const TexTri* tt;
    const Pipe* pipe;
    float width;
    float ul, du, vl, dv;
    float cl[3], dc[3];
    int mr, mg, mb;
    bool plain;  // raw, or the neutral modulation: the texel is stored as it is
};

// Affine, point-sampled span: the common case, specialised per depth, window and blend state.
template <int kDepth, bool kWindow, bool kOpaque>
struct AffineSpan {
    static bool run(uint16_t* line, int64_t x0, int64_t x1, int64_t xl, const TexSpan& sp) {
        const TexTri& tt = *sp.tt;
        // Copies in registers: the stores into the line may not change them.
        const Tex t = tt.tex;
        const Pipe p = *sp.pipe;
        const bool plain = sp.plain, shaded = tt.shaded;
        const int mr = sp.mr, mg = sp.mg, mb = sp.mb;
        const float width = sp.width, ul = sp.ul, du = sp.du, vl = sp.vl, dv = sp.dv;
        bool wrote = false;
        for (int64_t x = x0; x < x1; x += kChunk) {
            const int n = int(std::min<int64_t>(kChunk, x1 - x));
            const int32_t off = int32_t(x - xl);
            float fs[kChunk];
            int32_t us[kChunk], vs[kChunk], mods[3][kChunk];
            for (int i = 0; i < n; i++) fs[i] = float(off + i) / width;
            for (int i = 0; i < n; i++) {
                us[i] = int32_t(ul + du * fs[i]) & 0xFF;
                vs[i] = int32_t(vl + dv * fs[i]) & 0xFF;
            }
            if (shaded) {
                for (int ch = 0; ch < 3; ch++)
                    for (int i = 0; i < n; i++) mods[ch][i] = std::clamp(int32_t(sp.cl[ch] + sp.dc[ch] * fs[i]), 0, 31);
                for (int i = 0; i < n; i++) {
                    const uint16_t texel = fetch_t<kDepth, kWindow>(t, us[i], vs[i]);
                    if (texel)
                        wrote |= plot_texel_t<kOpaque>(line + x + i, texel, plain, mods[0][i], mods[1][i], mods[2][i],
                                                       p);
                }
            } else {
                for (int i = 0; i < n; i++) {
                    const uint16_t texel = fetch_t<kDepth, kWindow>(t, us[i], vs[i]);
                    if (texel) wrote |= plot_texel_t<kOpaque>(line + x + i, texel, plain, mr, mg, mb, p);
                }
            }
        }
        return wrote;
    }
};

// Any textured span, pixel by pixel: perspective, bilinear filtering, coordinates beyond the affine span's reach.
bool textured_span_general(uint16_t* line, const SpanCols& c, const Side& l, const Side& r, const TexSpan& sp,
                           bool filter, float bias) {
    const TexTri& tt = *sp.tt;
    float ql = 0, dq = 0, uql = 0, duq = 0, vql = 0, dvq = 0;
    if (tt.perspective) {
        ql = lerp_edge(tt.q, l);
        dq = lerp_edge(tt.q, r) - ql;
        uql = lerp_edge(tt.uq, l);
        duq = lerp_edge(tt.uq, r) - uql;
        vql = lerp_edge(tt.vq, l);
        dvq = lerp_edge(tt.vq, r) - vql;
    }
    bool wrote = false;
    for (int64_t x = c.x0; x < c.x1; x++) {
        const float f = float(x - l.x) / c.width;
        float u = sp.ul + sp.du * f, v = sp.vl + sp.dv * f;
        if (tt.perspective) {
            const float q = ql + dq * f;
            if (q > 1e-12f) {
                u = (uql + duq * f) / q;
                v = (vql + dvq * f) / q;
            }
        }
        const uint16_t texel = filter ? fetch_bilinear(tt.tex, u + bias, v + bias)
                                      : fetch(tt.tex, int(to_int(u) & 0xFF), int(to_int(v) & 0xFF));
        if (texel == 0) continue;
        int mr = sp.mr, mg = sp.mg, mb = sp.mb;
        if (tt.shaded) {
            mr = int(std::clamp<int64_t>(to_int(sp.cl[0] + sp.dc[0] * f), 0, 31));
            mg = int(std::clamp<int64_t>(to_int(sp.cl[1] + sp.dc[1] * f), 0, 31));
            mb = int(std::clamp<int64_t>(to_int(sp.cl[2] + sp.dc[2] * f), 0, 31));
        }
        wrote |= plot_texel(line + x, texel, sp.plain, mr, mg, mb, *sp.pipe);
    }
    return wrote;
}

// A textured triangle on one target, instantiated per depth, window and blend state so that the spans call their
// specialised routine directly.
template <int kDepth, bool kWindow, bool kOpaque>
struct TexturedTriangle {
    static void run(const SwRasterTarget& t, const int64_t* xs, const int64_t* ys, const TexTri& tt, const Pipe& p) {
        const bool filter = s.g_texture_filter != 0;
        const bool affine = !tt.perspective && !filter && tt.small_uv && !s.g_reference_spans;
        const float bias = bilinear_bias(t.scale);
        TexSpan sp;
        sp.tt = &tt;
        sp.pipe = &p;
        sp.mr = s.g_mod_r;
        sp.mg = s.g_mod_g;
        sp.mb = s.g_mod_b;
        sp.plain = tt.raw || (!tt.shaded && sp.mr == 16 && sp.mg == 16 && sp.mb == 16);
        walk_triangle(t, xs, ys, [&](int64_t row, const Side& l, const Side& r, const Bounds& bd) {
            const SpanCols c = span_cols(l, r, bd);
            if (c.x0 >= c.x1) return;
            sp.width = c.width;
            sp.ul = lerp_edge(tt.u, l);
            sp.vl = lerp_edge(tt.v, l);
            sp.du = lerp_edge(tt.u, r) - sp.ul;
            sp.dv = lerp_edge(tt.v, r) - sp.vl;
            if (tt.shaded) {
                for (int ch = 0; ch < 3; ch++) {
                    sp.cl[ch] = lerp_edge(tt.col[ch], l);
                    sp.dc[ch] = lerp_edge(tt.col[ch], r) - sp.cl[ch];
                }
            }
            uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
            const bool wrote = affine && narrow_span(c, l)
                                   ? AffineSpan<kDepth, kWindow, kOpaque>::run(line, c.x0, c.x1, l.x, sp)
                                   : textured_span_general(line, c, l, r, sp, filter, bias);
            if (wrote) mark_dirty(t, row);
        });
    }
};

void raster_textured_triangle(const SwRasterTarget& t, const int64_t xs[3], const int64_t ys[3], const TexTri& tt) {
    const Pipe p = current_pipe();
    dispatch_tex<TexturedTriangle>(tt.tex, !p.check && !p.semi, t, xs, ys, tt, p);
}

// ---------------------------------------------------------------------------------------------------------------
// Per-target passes

// Backdrop stretch of one X about the centre of the 4:3 picture (wide target only); halves away from zero.
int64_t stretch_x(int64_t x, float factor, float centre) {
    const float X = (float(x) - centre) * factor + centre;
    return X < 0 ? to_int(X - 0.5f) : to_int(X + 0.5f);
}

struct Stretch {
    bool on;
    float factor, centre;
};

// Whether the primitive being drawn is a backdrop to stretch on the wide target. The gate is asked once per
// primitive, only in the wide pass; precise vertices still ask but are never stretched.
Stretch backdrop_stretch(bool precise) {
    Stretch st{false, 1.0f, 0.0f};
    if (!g_ws_bd_stretch_on || s.g_wide_w <= 0) return st;
    const int32_t gate = psx_ws_prim_in_backdrop();
    const int32_t inner = s.g_wide_w - 2 * s.g_wide_off;
    if (gate == 0 || inner <= 0 || precise) return st;
    st.on = true;
    st.factor = g_ws_bd_stretch_pct <= 0 ? float(s.g_wide_w) / float(inner) : float(g_ws_bd_stretch_pct) / 100.0f;
    st.centre = float(s.g_wide_cur_base) + float(inner) * 0.5f;
    return st;
}

// VRAM X to wide-surface X (1x units, before scaling).
inline int64_t wide_shift() { return int64_t(s.view_shift) + s.g_wide_off - s.g_wide_cur_base; }

// Runs a triangle raster routine once per target with that target's vertex coordinates.
template <class Raster>
void triangle_passes(const int32_t x[3], const int32_t y[3], Raster&& raster) {
    int64_t xs[3], ys[3];
    for (int k = 0; k < 3; k++) xs[k] = x[k], ys[k] = y[k];
    raster(vram_target(), xs, ys);
    const bool precise = s.g_precise_valid != 0;
    if (s.g_hr) {
        const int32_t k = s.g_scale;
        for (int i = 0; i < 3; i++) {
            xs[i] = precise ? precise_to_target(s.g_precise_x16[i], k) : int64_t(k) * x[i];
            ys[i] = precise ? precise_to_target(s.g_precise_y16[i], k) : int64_t(k) * y[i];
        }
        raster(hires_target(), xs, ys);
    }
    if (s.g_wide_cur) {
        const int32_t k = s.g_scale;
        const Stretch st = backdrop_stretch(precise);
        for (int i = 0; i < 3; i++) {
            if (precise) {
                xs[i] = precise_to_target(s.g_precise_x16[i], k) + k * wide_shift();
                ys[i] = precise_to_target(s.g_precise_y16[i], k);
            } else {
                const int64_t sx = st.on ? stretch_x(x[i], st.factor, st.centre) : x[i];
                xs[i] = k * (sx + wide_shift());
                ys[i] = int64_t(k) * y[i];
            }
        }
        raster(wide_target(), xs, ys);
    }
}

void end_triangle() {
    s.g_precise_valid = 0;
    s.g_perspective_valid = 0;
    s.g_shade_valid = 0;
}

inline void split555(uint16_t c, int out[3]) {
    out[0] = c & 31;
    out[1] = (c >> 5) & 31;
    out[2] = (c >> 10) & 31;
}

bool collinear(const int32_t x[3], const int32_t y[3]) {
    return __int128(int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) ==
           __int128(int64_t(y[1]) - y[0]) * (int64_t(x[2]) - x[0]);
}

void draw_textured(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                   const uint32_t* col24, int32_t clut_x, int32_t clut_y, int32_t texpage, bool raw) {
    if (collinear(x, y)) {
        end_triangle();
        return;
    }
    if (s.g_texture_filter) sw_tri_uv_limits(x, y, u, v);
    TexTri tt;
    tt.tex = make_tex(texpage, clut_x, clut_y);
    tt.perspective = s.g_perspective_valid != 0;
    tt.shaded = col24 != nullptr;
    tt.raw = raw;
    tt.small_uv = true;
    for (int k = 0; k < 3; k++) {
        if (std::abs(int64_t(u[k])) > (1 << 20) || std::abs(int64_t(v[k])) > (1 << 20)) tt.small_uv = false;
        tt.u[k] = float(u[k]);
        tt.v[k] = float(v[k]);
        tt.q[k] = s.g_perspective_q[k];
        tt.uq[k] = tt.u[k] * tt.q[k];
        tt.vq[k] = tt.v[k] * tt.q[k];
        if (col24) {
            tt.col[0][k] = float((col24[k] >> 3) & 31);
            tt.col[1][k] = float((col24[k] >> 11) & 31);
            tt.col[2][k] = float((col24[k] >> 19) & 31);
        }
    }
    triangle_passes(x, y, [&](const SwRasterTarget& t, const int64_t* xs, const int64_t* ys) {
        raster_textured_triangle(t, xs, ys, tt);
    });
    end_triangle();
}

// ---------------------------------------------------------------------------------------------------------------
// Rectangles

void raster_flat_rect(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h, uint16_t color) {
    const Bounds bd = bounds_of(t);
    const int64_t x0 = std::max(x, bd.x_lo), x1 = std::min(x + w - 1, bd.x_hi);
    const int64_t y0 = std::max(y, bd.y_lo), y1 = std::min(y + h - 1, bd.y_hi);
    if (x0 > x1 || y0 > y1) return;
    const Pipe p = current_pipe();
    const bool plain = !p.check && !p.semi;
    for (int64_t row = y0; row <= y1; row++) {
        uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
        bool wrote = false;
        if (plain) {
            std::fill(line + x0, line + x1 + 1, uint16_t(color | p.set_or));
            wrote = true;
        } else {
            for (int64_t c = x0; c <= x1; c++) wrote |= plot_color(line + c, color, p);
        }
        if (wrote) mark_dirty(t, row);
    }
}

// Point-sampled sprite rows y0..y1, columns x0..x1 of a rectangle at (x, y): texel (u + l / k, v + j / k) at
// offset (l, j), k target pixels per texel, each texel fetched once for its run of k pixels.
template <int kDepth, bool kWindow, bool kOpaque>
struct SpriteRows {
    static void run(const SwRasterTarget& target, int64_t x, int64_t y, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                    int32_t u, int32_t v, const Tex& tex, const TexSpan& sp) {
        const Tex t = tex;
        const Pipe p = *sp.pipe;
        const bool plain = sp.plain;
        const int mr = sp.mr, mg = sp.mg, mb = sp.mb;
        const int64_t k = target.scale, l0 = x0 - x;
        for (int64_t line_y = y0; line_y <= y1; line_y++) {
            uint16_t* line = target.pixels + size_t(line_y) * size_t(target.width);
            const uint16_t* row = texel_row<kWindow>(t, int((v + (line_y - y) / k) & 0xFF));
            bool wrote = false;
            if (k == 1) {
                const int first = int((u + l0) & 0xFF);
                for (int64_t c = x0; c <= x1; c++) {
                    const uint16_t texel = fetch_in_row<kDepth, kWindow>(t, row, int((first + (c - x0)) & 0xFF));
                    if (texel) wrote |= plot_texel_t<kOpaque>(line + c, texel, plain, mr, mg, mb, p);
                }
            } else {
                int64_t tu = l0 / k, c = x0, run = k - l0 % k;
                while (c <= x1) {
                    const int64_t end = std::min(c + run, x1 + 1);
                    const uint16_t texel = fetch_in_row<kDepth, kWindow>(t, row, int((u + tu) & 0xFF));
                    if (texel)
                        for (; c < end; c++) wrote |= plot_texel_t<kOpaque>(line + c, texel, plain, mr, mg, mb, p);
                    c = end;
                    run = k;
                    tu++;
                }
            }
            if (wrote) mark_dirty(target, line_y);
        }
    }
};

// Texel source of a rectangle: one texel per scale x scale block starting at (u, v).
void raster_textured_rect(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h, int32_t u, int32_t v,
                          const Tex& tex) {
    const Bounds bd = bounds_of(t);
    const int64_t x0 = std::max(x, bd.x_lo), x1 = std::min(x + w - 1, bd.x_hi);
    const int64_t y0 = std::max(y, bd.y_lo), y1 = std::min(y + h - 1, bd.y_hi);
    if (x0 > x1 || y0 > y1) return;
    const Pipe p = current_pipe();
    const bool filter = s.g_texture_filter != 0, raw = s.g_raw_texture != 0;
    const int mr = s.g_mod_r, mg = s.g_mod_g, mb = s.g_mod_b;
    const int64_t k = t.scale;
    const float bias = bilinear_bias(t.scale), fk = float(t.scale);
    const bool opaque = !p.check && !p.semi;
    TexSpan sp{};
    sp.pipe = &p;
    sp.mr = mr;
    sp.mg = mg;
    sp.mb = mb;
    sp.plain = raw || (mr == 16 && mg == 16 && mb == 16);
    if (!filter && !s.g_reference_spans) {
        dispatch_tex<SpriteRows>(tex, opaque, t, x, y, x0, x1, y0, y1, u, v, tex, sp);
        return;
    }
    for (int64_t row = y0; row <= y1; row++) {
        const int64_t j = row - y;
        uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
        bool wrote = false;
        const int tv = int((v + j / k) & 0xFF);
        const float fv = float(j) / fk + float(v) + bias;
        for (int64_t c = x0; c <= x1; c++) {
            const int64_t l = c - x;
            const uint16_t texel = filter ? fetch_bilinear(tex, float(l) / fk + float(u) + bias, fv)
                                          : fetch(tex, int((u + l / k) & 0xFF), tv);
            if (texel) wrote |= plot_texel(line + c, texel, raw, mr, mg, mb, p);
        }
        if (wrote) mark_dirty(t, row);
    }
}

// a * b / c truncating toward zero, exact for any 64-bit inputs whose product may not fit (absurd sprites).
inline int64_t mul_div(int64_t a, int64_t b, int64_t c) {
    const int64_t lim = int64_t(1) << 31;
    if (a > -lim && a < lim && b > -lim && b < lim) return a * b / c;
    return int64_t(__int128(a) * b / c);
}
inline float mul_over(int64_t a, int64_t b, int64_t c) {
    const int64_t lim = int64_t(1) << 31;
    if (a > -lim && a < lim && b > -lim && b < lim) return float(a * b) / float(c);
    return float(__int128(a) * b) / float(c);
}

// Texel range u0..u1, v0..v1 spread over the target rectangle w x h (mirrored when reversed).
void raster_textured_rect_scaled(const SwRasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h, int32_t u0,
                                 int32_t v0, int32_t u1, int32_t v1, const Tex& tex) {
    if (w <= 0 || h <= 0) return;
    const Bounds bd = bounds_of(t);
    const int64_t x0 = std::max(x, bd.x_lo), x1 = std::min(x + w - 1, bd.x_hi);
    const int64_t y0 = std::max(y, bd.y_lo), y1 = std::min(y + h - 1, bd.y_hi);
    if (x0 > x1 || y0 > y1) return;
    const Pipe p = current_pipe();
    const bool filter = s.g_texture_filter != 0, raw = s.g_raw_texture != 0;
    const int mr = s.g_mod_r, mg = s.g_mod_g, mb = s.g_mod_b;
    const int64_t du = int64_t(u1) - u0, dv = int64_t(v1) - v0;
    const float bias = bilinear_bias(t.scale);
    for (int64_t row = y0; row <= y1; row++) {
        const int64_t i = row - y;
        uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
        bool wrote = false;
        const int tv = int((v0 + mul_div(dv, i, h)) & 0xFF);
        const float fv = mul_over(dv, i, h) + float(v0) + bias;
        for (int64_t c = x0; c <= x1; c++) {
            const int64_t j = c - x;
            const uint16_t texel = filter ? fetch_bilinear(tex, mul_over(du, j, w) + float(u0) + bias, fv)
                                          : fetch(tex, int((u0 + mul_div(du, j, w)) & 0xFF), tv);
            if (texel) wrote |= plot_texel(line + c, texel, raw, mr, mg, mb, p);
        }
        if (wrote) mark_dirty(t, row);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Lines

// Plots the scale x scale block with corner (x, y) on a target, each pixel clipped on its own.
inline void plot_block(const SwRasterTarget& t, const Bounds& bd, int64_t x, int64_t y, uint16_t color,
                       const Pipe& p) {
    const int64_t x0 = std::max(x, bd.x_lo), x1 = std::min(x + t.scale - 1, bd.x_hi);
    const int64_t y0 = std::max(y, bd.y_lo), y1 = std::min(y + t.scale - 1, bd.y_hi);
    for (int64_t row = y0; row <= y1; row++) {
        uint16_t* line = t.pixels + size_t(row) * size_t(t.width);
        bool wrote = false;
        for (int64_t c = x0; c <= x1; c++) wrote |= plot_color(line + c, color, p);
        if (wrote) mark_dirty(t, row);
    }
}

// Bresenham over the 1x coordinates, both end points included; color_at(k, H) gives the k-th point's colour.
template <class ColorAt>
void draw_line_points(int32_t x0, int32_t y0, int32_t x1, int32_t y1, ColorAt&& color_at) {
    const Pipe p = current_pipe();
    SwRasterTarget targets[3];
    int64_t x_shift[3] = {0, 0, 0};  // 1x X offset of each target (the wide surface's mapping)
    int n = 0;
    targets[n++] = vram_target();
    if (s.g_hr) targets[n++] = hires_target();
    if (s.g_wide_cur) {
        x_shift[n] = wide_shift();
        targets[n++] = wide_target();
    }
    Bounds bds[3];
    for (int i = 0; i < n; i++) bds[i] = bounds_of(targets[i]);

    const int64_t dx = std::llabs(int64_t(x1) - x0), dy = std::llabs(int64_t(y1) - y0);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int64_t H = std::max<int64_t>(std::max(dx, dy), 1);
    int64_t err = dx - dy, x = x0, y = y0;
    for (int64_t k = 0;; k++) {
        const uint16_t color = color_at(k, H);
        for (int i = 0; i < n; i++) {
            const SwRasterTarget& t = targets[i];
            plot_block(t, bds[i], t.scale * (x + x_shift[i]), t.scale * y, color, p);
        }
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Hi-res surface helpers

// Sets the scale x scale hi-res block of VRAM pixel (x, y), both already wrapped into VRAM.
inline void hires_block_set(int64_t x, int64_t y, uint16_t value) {
    const int64_t k = s.g_scale;
    for (int64_t r = 0; r < k; r++) {
        uint16_t* line = s.g_hr + size_t((k * y + r) % s.g_hr_h) * size_t(s.g_hr_w);
        for (int64_t c = 0; c < k; c++) line[(k * x + c) % s.g_hr_w] = value;
    }
}

void free_wide_surfaces() {
    for (int i = 0; i < kWideSlots; i++) {
        std::free(s.g_wide_surf[i]);
        s.g_wide_surf[i] = nullptr;
        s.g_wide_base[i] = -1;
    }
    s.g_wide_cur = nullptr;
}

size_t wide_pixels() { return size_t(s.g_scale) * size_t(s.g_wide_w) * size_t(kVramH) * size_t(s.g_scale); }

int wide_slot_of(int32_t origin) {
    for (int i = 0; i < kWideSlots; i++)
        if (s.g_wide_base[i] == origin && s.g_wide_surf[i]) return i;
    return -1;
}

// The origin's surface, allocated zero-filled in the first free slot when it has none; null when none can be had.
uint16_t* wide_surf_for(int32_t origin) {
    if (s.g_wide_w <= 0) return nullptr;
    const int slot = wide_slot_of(origin);
    if (slot >= 0) return s.g_wide_surf[slot];
    for (int i = 0; i < kWideSlots; i++) {
        if (s.g_wide_base[i] != -1) continue;
        uint16_t* surf = static_cast<uint16_t*>(std::calloc(wide_pixels(), sizeof(uint16_t)));
        if (!surf) return nullptr;
        s.g_wide_surf[i] = surf;
        s.g_wide_base[i] = origin;
        return surf;
    }
    return nullptr;
}

void fill_wide_rows(uint16_t* surf, int32_t y, int32_t h, int64_t col0, int64_t col1, uint16_t color) {
    const int64_t k = s.g_scale, width = k * s.g_wide_w;
    const int64_t r0 = std::max<int64_t>(0, k * y), r1 = std::min<int64_t>(k * (int64_t(y) + h), kVramH * k);
    for (int64_t r = r0; r < r1; r++) std::fill(surf + r * width + col0, surf + r * width + col1, color);
}

void convert_row(uint32_t* out, const uint16_t* in, int64_t n) {
    for (int64_t i = 0; i < n; i++) out[i] = sw_pixel_to_argb(in[i]);
}

}  // namespace

// =================================================================================================================
// State and setters

extern "C" {

void sw_renderer_init(uint16_t* vram) {
    std::fesetenv(FE_DFL_ENV);  // round to nearest, no flush-to-zero, on this thread
    s.g_vram = vram;
    s.g_clip_x1 = 0;
    s.g_clip_y1 = 0;
    s.g_clip_x2 = kVramW - 1;
    s.g_clip_y2 = kVramH - 1;
    s.g_semi_trans_enabled = 0;
    s.g_semi_trans_mode = 0;
    s.g_mask_set_bit = 0;
    s.g_mask_check_bit = 0;
    s.g_tw_mask_x = s.g_tw_mask_y = s.g_tw_off_x = s.g_tw_off_y = 0;
    s.g_mod_r = s.g_mod_g = s.g_mod_b = 16;
    s.g_raw_texture = 0;
    s.g_texture_filter_req = 0;
    s.g_texture_filter = 0;
    s.g_dither = 0;
    s.g_shade_valid = 0;
    s.g_clut_count = 0;
}

void sw_renderer_rebind_vram(uint16_t* vram) {
    std::fesetenv(FE_DFL_ENV);
    s.g_vram = vram;
}

int32_t sw_renderer_set_scale(int32_t requested) {
    std::free(s.g_hr);
    s.g_hr = nullptr;
    free_wide_surfaces();
    int32_t k = std::min(requested, 4);
    if (k <= 0) k = 1;
    s.g_scale = k;
    s.g_hr_w = kVramW;
    s.g_hr_h = kVramH;
    if (requested <= 1) return s.g_scale;
    s.g_hr = static_cast<uint16_t*>(std::calloc(size_t(kVramW * k) * size_t(kVramH * k), sizeof(uint16_t)));
    if (!s.g_hr) {
        s.g_scale = 1;
        return s.g_scale;
    }
    s.g_hr_w = kVramW * k;
    s.g_hr_h = kVramH * k;
    return s.g_scale;
}

int32_t sw_renderer_scale(void) { return s.g_scale; }

void sw_set_texture_filter(int32_t on) {
    s.g_texture_filter_req = on != 0;
    s.g_texture_filter = on != 0 && !s.g_faithful_authority;
}
int32_t sw_texture_filter(void) { return s.g_texture_filter; }

void sw_set_semi_transparency(int32_t enabled, int32_t mode) {
    s.g_semi_trans_enabled = enabled;
    s.g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int32_t set, int32_t check) {
    s.g_mask_set_bit = set;
    s.g_mask_check_bit = check;
}

void sw_set_texture_window(uint32_t value) {
    s.g_tw_mask_x = value & 31;
    s.g_tw_mask_y = (value >> 5) & 31;
    s.g_tw_off_x = (value >> 10) & 31;
    s.g_tw_off_y = (value >> 15) & 31;
}

void sw_set_texel_override(const uint16_t* texels) { s_texel_override = texels; }

void sw_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw) {
    s.g_mod_r = uint8_t((r & 0xFF) >> 3);
    s.g_mod_g = uint8_t((g & 0xFF) >> 3);
    s.g_mod_b = uint8_t((b & 0xFF) >> 3);
    s.g_raw_texture = raw;
}

void sw_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s.g_precise_x16[0] = x0;
    s.g_precise_y16[0] = y0;
    s.g_precise_x16[1] = x1;
    s.g_precise_y16[1] = y1;
    s.g_precise_x16[2] = x2;
    s.g_precise_y16[2] = y2;
    s.g_precise_valid = valid != 0 && !s.g_faithful_authority;
}

void sw_set_dither(int32_t on) { s.g_dither = on != 0; }

void sw_set_reference_spans(int32_t on) { s.g_reference_spans = on != 0; }

void sw_clear_clut_cache(void) { s.g_clut_count = 0; }

void sw_set_shade_colours(int32_t valid, uint32_t c0, uint32_t c1, uint32_t c2) {
    s.g_shade_rgb[0] = c0;
    s.g_shade_rgb[1] = c1;
    s.g_shade_rgb[2] = c2;
    s.g_shade_valid = valid != 0;
}

void sw_set_perspective_triangle(int32_t valid, float q0, float q1, float q2) {
    s.g_perspective_q[0] = q0;
    s.g_perspective_q[1] = q1;
    s.g_perspective_q[2] = q2;
    if (valid != 0 && q0 > 0 && q1 > 0 && q2 > 0) {
        s.g_perspective_triangles++;
        s.g_perspective_valid = !s.g_faithful_authority;
    } else {
        s.g_perspective_valid = 0;
    }
}

uint32_t sw_perspective_triangle_count(void) { return s.g_perspective_triangles; }

void sw_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s.g_clip_x1 = std::clamp(x1, 0, kVramW - 1);
    s.g_clip_y1 = std::clamp(y1, 0, kVramH - 1);
    s.g_clip_x2 = std::clamp(x2, 0, kVramW - 1);
    s.g_clip_y2 = std::clamp(y2, 0, kVramH - 1);
}

void sw_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    if (x1) *x1 = s.g_clip_x1;
    if (y1) *y1 = s.g_clip_y1;
    if (x2) *x2 = s.g_clip_x2;
    if (y2) *y2 = s.g_clip_y2;
}

void sw_set_draw_offset(int32_t, int32_t) {}

void sw_set_faithful_authority(int32_t on) {
    s.g_faithful_authority = on != 0;
    if (s.g_faithful_authority) {
        s.g_precise_valid = 0;
        s.g_perspective_valid = 0;
        s.g_texture_filter = 0;
    } else {
        s.g_texture_filter = s.g_texture_filter_req;
    }
}

int32_t sw_faithful_authority(void) { return s.g_faithful_authority; }

// =================================================================================================================
// Texel fetch

uint16_t texel_fetch(int32_t u, int32_t v, int32_t texpage, int32_t clut_x, int32_t clut_y) {
    return fetch(make_tex(texpage, clut_x, clut_y), u, v);
}

uint16_t texel_fetch_bilinear(int32_t texpage, int32_t clut_x, int32_t clut_y, float u, float v) {
    return fetch_bilinear(make_tex(texpage, clut_x, clut_y), u, v);
}

void sw_tri_uv_limits(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3]) {
    const int64_t x0 = xs[0], x1 = xs[1], x2 = xs[2], y0 = ys[0], y1 = ys[1], y2 = ys[2];
    int su = 0, sv = 0;
    if (!s.g_perspective_valid) {
        const __int128 area = __int128(x1 - x0) * (y2 - y0) - __int128(x2 - x0) * (y1 - y0);
        if (area != 0) {
            // Numerators of the gradient along x and y: a coordinate that changes along one screen axis only
            // never reaches its last texel in that direction.
            auto direction = [&](const int32_t* c) {
                const int64_t gx = c[0] * (y1 - y2) + c[1] * (y2 - y0) + c[2] * (y0 - y1);
                const int64_t gy = c[0] * (x2 - x1) + c[1] * (x0 - x2) + c[2] * (x1 - x0);
                const int64_t g = gx == 0 ? gy : gy == 0 ? gx : 0;
                return area < 0 ? -sign_of(g) : sign_of(g);
            };
            su = direction(us);
            sv = direction(vs);
        }
    }
    set_uv_axis(0, std::min({us[0], us[1], us[2]}), std::max({us[0], us[1], us[2]}), su);
    set_uv_axis(1, std::min({vs[0], vs[1], vs[2]}), std::max({vs[0], vs[1], vs[2]}), sv);
}

// =================================================================================================================
// Triangles

void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t color) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    triangle_passes(x, y, [&](const SwRasterTarget& t, const int64_t* xs, const int64_t* ys) {
        raster_flat_triangle(t, xs, ys, color);
    });
    end_triangle();
}

void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                              int32_t y2, uint16_t c2) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint16_t c15[3] = {c0, c1, c2};
    int vc[3][3];
    for (int k = 0; k < 3; k++) {
        if (s.g_shade_valid) {
            for (int ch = 0; ch < 3; ch++) vc[k][ch] = int((s.g_shade_rgb[k] >> (8 * ch)) & 0xFF);
        } else {
            split555(c15[k], vc[k]);  // only the 15-bit colours: their 8-bit values
            for (int ch = 0; ch < 3; ch++) vc[k][ch] <<= 3;
        }
    }
    triangle_passes(x, y, [&](const SwRasterTarget& t, const int64_t* xs, const int64_t* ys) {
        raster_gouraud_triangle(t, xs, ys, vc);
    });
    end_triangle();
}

void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, int32_t texpage) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    draw_textured(x, y, u, v, nullptr, clut_x, clut_y, texpage, s.g_raw_texture != 0);
}

void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                      int32_t texpage, int32_t raw) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    draw_textured(x, y, u, v, c, clut_x, clut_y, texpage, raw != 0);
}

// =================================================================================================================
// Rectangles and lines

void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color) {
    raster_flat_rect(vram_target(), x, y, w, h, color);
    const int64_t k = s.g_scale;
    if (s.g_hr) raster_flat_rect(hires_target(), k * x, k * y, k * w, k * h, color);
    if (s.g_wide_cur) {
        const int64_t inner = int64_t(s.g_wide_w) - 2 * int64_t(s.g_wide_off);
        const Stretch st = backdrop_stretch(false);
        // A rectangle over the framebuffer's whole 4:3 width is a clear: widen it to the whole surface.
        if (inner > 0 && int64_t(x) - s.g_wide_cur_base <= 0 && int64_t(x) + w - s.g_wide_cur_base >= inner) {
            raster_flat_rect(wide_target(), 0, k * y, k * s.g_wide_w, k * h, color);
        } else if (st.on) {
            const int64_t left = stretch_x(x, st.factor, st.centre);
            const int64_t right = stretch_x(int64_t(x) + w, st.factor, st.centre);
            raster_flat_rect(wide_target(), k * (left + wide_shift()), k * y, k * (right - left), k * h, color);
        } else {
            raster_flat_rect(wide_target(), k * (x + wide_shift()), k * y, k * w, k * h, color);
        }
    }
}

void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t texpage) {
    if (s.g_texture_filter) rect_uv_limits(u, int64_t(u) + w, v, int64_t(v) + h);
    const Tex tex = make_tex(texpage, clut_x, clut_y);
    raster_textured_rect(vram_target(), x, y, w, h, u, v, tex);
    const int64_t k = s.g_scale;
    if (s.g_hr) raster_textured_rect(hires_target(), k * x, k * y, k * w, k * h, u, v, tex);
    if (s.g_wide_cur) {
        const Stretch st = backdrop_stretch(false);
        if (st.on) {
            const int64_t left = stretch_x(x, st.factor, st.centre);
            const int64_t right = stretch_x(int64_t(x) + w, st.factor, st.centre);
            raster_textured_rect_scaled(wide_target(), k * (left + wide_shift()), k * y, k * (right - left), k * h,
                                        u, v, u + w, v + h, tex);
        } else {
            raster_textured_rect(wide_target(), k * (x + wide_shift()), k * y, k * w, k * h, u, v, tex);
        }
    }
}

void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start, int32_t v_start,
                                  int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y, int32_t texpage) {
    if (w <= 0 || h <= 0) return;
    if (s.g_texture_filter) rect_uv_limits(u_start, u_end, v_start, v_end);
    const Tex tex = make_tex(texpage, clut_x, clut_y);
    raster_textured_rect_scaled(vram_target(), x, y, w, h, u_start, v_start, u_end, v_end, tex);
    const int64_t k = s.g_scale;
    if (s.g_hr)
        raster_textured_rect_scaled(hires_target(), k * x, k * y, k * w, k * h, u_start, v_start, u_end, v_end, tex);
    if (s.g_wide_cur) {
        const Stretch st = backdrop_stretch(false);
        int64_t left = x, width = w;
        if (st.on) {
            left = stretch_x(x, st.factor, st.centre);
            width = stretch_x(int64_t(x) + w, st.factor, st.centre) - left;
        }
        raster_textured_rect_scaled(wide_target(), k * (left + wide_shift()), k * y, k * width, k * h, u_start,
                                    v_start, u_end, v_end, tex);
    }
}

void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t color) {
    draw_line_points(x0, y0, x1, y1, [&](int64_t, int64_t) { return color; });
}

void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    int a[3], b[3];
    split555(c0, a);
    split555(c1, b);
    draw_line_points(x0, y0, x1, y1, [&](int64_t k, int64_t H) {
        int c[3];
        for (int ch = 0; ch < 3; ch++) c[ch] = int(a[ch] + (k * (b[ch] - a[ch])) / H);
        return pack555(c[0], c[1], c[2]);
    });
}

// =================================================================================================================
// VRAM operations

void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color) {
    if (!s.g_vram || w <= 0 || h <= 0) return;
    x &= kVramW - 1;
    y &= kVramH - 1;
    // Wider or taller than VRAM covers every column or row once; nothing beyond changes.
    const int32_t cols = std::min(w, kVramW), rows = std::min(h, kVramH);
    for (int32_t r = 0; r < rows; r++) {
        uint16_t* line = s.g_vram + size_t((y + r) & (kVramH - 1)) * kVramW;
        const int32_t first = std::min(cols, kVramW - x);
        std::fill(line + x, line + x + first, color);
        std::fill(line, line + (cols - first), color);
    }
    gpu_vram_dirty_mark_rows(y, h);
    if (s.g_hr) {
        const int64_t k = s.g_scale;
        const int64_t hr_rows = std::min<int64_t>(k * rows, s.g_hr_h), hr_cols = std::min<int64_t>(k * cols, s.g_hr_w);
        for (int64_t r = 0; r < hr_rows; r++) {
            uint16_t* line = s.g_hr + size_t((k * y + r) % s.g_hr_h) * size_t(s.g_hr_w);
            const int64_t start = k * x, first = std::min<int64_t>(hr_cols, s.g_hr_w - start);
            std::fill(line + start, line + start + first, color);
            std::fill(line, line + (hr_cols - first), color);
        }
    }
}

void sw_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
    if (!s.g_vram || w <= 0 || h <= 0) return;
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const int64_t k = s.g_scale;
    uint16_t* work = nullptr;  // the s hi-res rows of one source row
    if (s.g_hr) work = static_cast<uint16_t*>(std::malloc(size_t(k * k * w) * sizeof(uint16_t)));
    const uint16_t set_or = s.g_mask_set_bit ? 0x8000 : 0;
    const bool check = s.g_mask_check_bit != 0;
    uint16_t row_buf[kVramW];
    for (int32_t r = 0; r < h; r++) {
        const int32_t sy = (src_y + r) & (kVramH - 1), dy = (dst_y + r) & (kVramH - 1);
        const uint16_t* src_line = s.g_vram + size_t(sy) * kVramW;
        for (int32_t j = 0; j < w; j++) row_buf[j] = src_line[(src_x + j) & (kVramW - 1)];
        if (work) {
            for (int64_t kr = 0; kr < k; kr++) {
                const uint16_t* hr_line = s.g_hr + size_t((k * sy + kr) % s.g_hr_h) * size_t(s.g_hr_w);
                for (int32_t j = 0; j < w; j++)
                    for (int64_t kc = 0; kc < k; kc++)
                        work[(kr * w + j) * k + kc] = hr_line[(k * ((src_x + j) & (kVramW - 1)) + kc) % s.g_hr_w];
            }
        }
        uint16_t* dst_line = s.g_vram + size_t(dy) * kVramW;
        for (int32_t j = 0; j < w; j++) {
            const int32_t dx = (dst_x + j) & (kVramW - 1);
            if (check && (dst_line[dx] & 0x8000)) continue;
            dst_line[dx] = uint16_t(row_buf[j] | set_or);
            if (work) {
                for (int64_t kr = 0; kr < k; kr++) {
                    uint16_t* hr_line = s.g_hr + size_t((k * dy + kr) % s.g_hr_h) * size_t(s.g_hr_w);
                    for (int64_t kc = 0; kc < k; kc++)
                        hr_line[(k * dx + kc) % s.g_hr_w] = uint16_t(work[(kr * w + j) * k + kc] | set_or);
                }
            }
        }
        gpu_vram_dirty_mark_row(dy);
    }
    std::free(work);
}

void sw_vram_write(int32_t x, int32_t y, uint16_t value) {
    if (!s.g_vram) return;
    x &= kVramW - 1;
    y &= kVramH - 1;
    s.g_vram[size_t(y) * kVramW + x] = value;
    gpu_vram_dirty_mark_row(y);
    if (s.g_hr) hires_block_set(x, y, value);
}

uint16_t sw_vram_read(int32_t x, int32_t y) {
    if (!s.g_vram) return 0;
    return s.g_vram[size_t(y & (kVramH - 1)) * kVramW + (x & (kVramW - 1))];
}

void sw_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src) {
    if (!src || !s.g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(s.g_vram, src, size_t(kVramW) * kVramH * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (s.g_hr && s.g_scale > 1) {
            const int64_t k = s.g_scale;
            for (int64_t vy = 0; vy < kVramH; vy++) {
                uint16_t* first = s.g_hr + size_t(k * vy) * size_t(s.g_hr_w);
                const uint16_t* in = s.g_vram + size_t(vy) * kVramW;
                for (int64_t vx = 0; vx < kVramW; vx++) std::fill(first + k * vx, first + k * vx + k, in[vx]);
                for (int64_t r = 1; r < k; r++)
                    std::memcpy(first + r * s.g_hr_w, first, size_t(s.g_hr_w) * sizeof(uint16_t));
            }
        }
        return;
    }
    const int32_t x0 = x & (kVramW - 1), y0 = y & (kVramH - 1);
    if (!s.g_hr && x0 + int64_t(w) <= kVramW && y0 + int64_t(h) <= kVramH) {
        for (int32_t r = 0; r < h; r++)
            std::memcpy(s.g_vram + size_t(y0 + r) * kVramW + x0, src + size_t(r) * size_t(w), size_t(w) * 2);
        gpu_vram_dirty_mark_rows(y0, h);
        return;
    }
    for (int64_t r = 0; r < h; r++) {
        const int32_t vy = int32_t((y + r) & (kVramH - 1));
        uint16_t* line = s.g_vram + size_t(vy) * kVramW;
        for (int64_t j = 0; j < w; j++) {
            const int32_t vx = int32_t((x + j) & (kVramW - 1));
            const uint16_t value = src[size_t(r) * size_t(w) + size_t(j)];
            line[vx] = value;
            if (s.g_hr) hires_block_set(vx, vy, value);
        }
        gpu_vram_dirty_mark_row(vy);
    }
}

void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst) {
    if (!dst || !s.g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(dst, s.g_vram, size_t(kVramW) * kVramH * sizeof(uint16_t));
        return;
    }
    const int32_t x0 = x & (kVramW - 1), y0 = y & (kVramH - 1);
    if (x0 + int64_t(w) <= kVramW && y0 + int64_t(h) <= kVramH) {
        for (int32_t r = 0; r < h; r++)
            std::memcpy(dst + size_t(r) * size_t(w), s.g_vram + size_t(y0 + r) * kVramW + x0, size_t(w) * 2);
        return;
    }
    for (int64_t r = 0; r < h; r++) {
        const uint16_t* line = s.g_vram + size_t((y + r) & (kVramH - 1)) * kVramW;
        for (int64_t j = 0; j < w; j++) dst[size_t(r) * size_t(w) + size_t(j)] = line[(x + j) & (kVramW - 1)];
    }
}

int32_t sw_render_display(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!dst || !s.g_vram || w <= 0 || h <= 0) return 0;
    for (int32_t r = 0; r < h; r++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(r) * size_t(stride));
        const uint16_t* line = s.g_vram + size_t((y + r) & (kVramH - 1)) * kVramW;
        for (int32_t j = 0; j < w; j++) out[j] = sw_pixel_to_argb(line[(x + j) & (kVramW - 1)]);
    }
    return w * h;
}

int32_t sw_render_display_hires(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!s.g_hr || s.g_scale <= 1) return sw_render_display(dst, stride, x, y, w, h);
    if (!dst || w <= 0 || h <= 0) return 0;
    const int64_t k = s.g_scale, cols = k * w, rows = k * h;
    for (int64_t r = 0; r < rows; r++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(r) * size_t(stride));
        const uint16_t* line = s.g_hr + size_t(((k * y + r) % s.g_hr_h + s.g_hr_h) % s.g_hr_h) * size_t(s.g_hr_w);
        for (int64_t j = 0; j < cols; j++)
            out[j] = sw_pixel_to_argb(line[((k * x + j) % s.g_hr_w + s.g_hr_w) % s.g_hr_w]);
    }
    return int32_t(cols * rows);
}

// =================================================================================================================
// Native-wide surfaces

void sw_wide_configure(int32_t width, int32_t offset) {
    if (width <= 0) {
        free_wide_surfaces();
        s.g_wide_w = 0;
        s.g_wide_off = 0;
        return;
    }
    if (width != s.g_wide_w) free_wide_surfaces();
    s.g_wide_w = width;
    s.g_wide_off = offset;
}

void sw_wide_set_view(int32_t enabled, int32_t shift, int32_t pad_left, int32_t pad_right) {
    s.view_enabled = enabled;
    s.view_shift = enabled ? shift : 0;
    s.view_pad_left = enabled ? pad_left : 0;
    s.view_pad_right = enabled ? pad_right : 0;
}

int32_t sw_wide_set_target(int32_t origin) {
    s.g_wide_cur_base = origin;
    s.g_wide_cur = wide_surf_for(origin);
    return s.g_wide_cur != nullptr;
}

void sw_wide_disable_target(void) { s.g_wide_cur = nullptr; }

void sw_wide_clear(int32_t origin, int32_t y, int32_t h, uint16_t color) {
    uint16_t* surf = wide_surf_for(origin);
    if (surf) fill_wide_rows(surf, y, h, 0, int64_t(s.g_scale) * s.g_wide_w, color);
}

void sw_wide_clear_margins(int32_t origin, int32_t y, int32_t h, uint16_t color, int32_t sides) {
    uint16_t* surf = wide_surf_for(origin);
    if (!surf) return;
    const int64_t k = s.g_scale, m = k * s.g_wide_off, width = k * s.g_wide_w;
    if (m <= 0 || 2 * m >= width) return;
    if (sides & 1) fill_wide_rows(surf, y, h, 0, m, color);
    if (sides & 2) fill_wide_rows(surf, y, h, width - m, width, color);
}

int32_t sw_render_wide_display(uint32_t* dst, int32_t stride, int32_t origin, int32_t y, int32_t h) {
    const int slot = wide_slot_of(origin);
    if (!dst || slot < 0 || s.g_wide_w <= 0 || h <= 0) return 0;
    const int64_t k = s.g_scale, width = k * s.g_wide_w, rows = k * h, last = kVramH * k - 1;
    for (int64_t t = 0; t < rows; t++) {
        const int64_t row = std::clamp<int64_t>(k * y + t, 0, last);
        convert_row(reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(t) * size_t(stride)),
                    s.g_wide_surf[slot] + size_t(row) * size_t(width), width);
    }
    return int32_t(width * rows);
}

int32_t sw_wide_dump_full(uint32_t* dst, int32_t capacity, int32_t* out_width, int32_t* out_height, int32_t origin) {
    const int slot = wide_slot_of(origin);
    if (!dst) {
        const bool have = slot >= 0 && s.g_wide_w > 0;
        if (out_width) *out_width = have ? s.g_scale * s.g_wide_w : 0;
        if (out_height) *out_height = have ? kVramH * s.g_scale : 0;
        return 0;
    }
    if (slot < 0 || s.g_wide_w <= 0) return 0;
    const int64_t pixels = int64_t(wide_pixels());
    if (capacity < pixels) return 0;
    convert_row(dst, s.g_wide_surf[slot], pixels);
    if (out_width) *out_width = s.g_scale * s.g_wide_w;
    if (out_height) *out_height = kVramH * s.g_scale;
    return int32_t(pixels);
}

void sw_wide_feedback_rect(int32_t src_origin, int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y,
                           int32_t w, int32_t h, int32_t r, int32_t g, int32_t b, int32_t raw, int32_t blend_mode) {
    const int slot = wide_slot_of(src_origin);
    if (s.g_wide_w <= 0 || slot < 0 || !s.g_wide_cur || s.g_wide_cur == s.g_wide_surf[slot] || w <= 0 || h <= 0)
        return;
    const uint16_t* src = s.g_wide_surf[slot];
    uint16_t* dst = s.g_wide_cur;
    const int64_t k = s.g_scale, width = k * s.g_wide_w, height = kVramH * k;
    const int64_t x_lo = std::max<int64_t>(0, k * s.view_pad_left);
    const int64_t x_end = std::min<int64_t>(width, k * (int64_t(s.g_wide_w) - s.view_pad_right));
    const int64_t y_lo = std::max<int64_t>(0, k * s.g_clip_y1);
    const int64_t y_hi = std::min<int64_t>(height - 1, k * (int64_t(s.g_clip_y2) + 1) - 1);
    const bool blending = blend_mode >= 0;
    const int mode = blend_mode & 3;
    const bool check = s.g_mask_check_bit != 0;
    const int mr = (r & 0xFF) >> 3, mg = (g & 0xFF) >> 3, mb = (b & 0xFF) >> 3;
    const int64_t src_col0 = k * (int64_t(src_x) + s.g_wide_off + s.view_shift - src_origin);
    const int64_t dst_col0 = k * (int64_t(dst_x) + s.g_wide_off + s.view_shift - s.g_wide_cur_base);
    // Only rows and columns that land inside both surfaces are visited, however large w and h are.
    const int64_t row0 = k * int64_t(src_y), drow0 = k * int64_t(dst_y);
    const int64_t t_lo = std::max({int64_t(0), -row0, y_lo - drow0});
    const int64_t t_hi = std::min({k * h - 1, height - 1 - row0, y_hi - drow0});
    const int64_t c_lo = std::max({int64_t(0), -src_col0, x_lo - dst_col0});
    const int64_t c_hi = std::min({k * w - 1, width - 1 - src_col0, x_end - 1 - dst_col0});
    for (int64_t t = t_lo; t <= t_hi; t++) {
        const uint16_t* src_line = src + size_t(row0 + t) * size_t(width);
        uint16_t* dst_line = dst + size_t(drow0 + t) * size_t(width);
        for (int64_t c = c_lo; c <= c_hi; c++) {
            const int64_t sx = src_col0 + c, dx = dst_col0 + c;
            const uint16_t pixel = src_line[sx];
            if (pixel == 0 || (check && (dst_line[dx] & 0x8000))) continue;
            uint16_t color = raw ? uint16_t(pixel & 0x7FFF) : modulate(pixel, mr, mg, mb);
            if (blending) color = blend(dst_line[dx], color, mode);
            dst_line[dx] = uint16_t(color | 0x8000);
        }
    }
}

int32_t sw_wide_width(void) { return s.g_wide_w; }

void sw_wide_emit_tile(int32_t top, int32_t x, int32_t y, int32_t u, int32_t v, int32_t clut_x, int32_t clut_y,
                       int32_t texpage, uint32_t color, int32_t blend_on, int32_t blend_mode, int32_t raw) {
    if (!s.g_wide_cur) return;
    s.g_mod_r = (color >> 3) & 31;
    s.g_mod_g = (color >> 11) & 31;
    s.g_mod_b = (color >> 19) & 31;
    s.g_raw_texture = raw != 0;
    s.g_semi_trans_enabled = blend_on != 0;
    s.g_semi_trans_mode = blend_mode & 3;
    const int32_t k = s.g_scale;
    const SwRasterTarget t{s.g_wide_cur, k * s.g_wide_w, kVramH * k, k, 0, k * top, k * s.g_wide_w - 1,
                           k * (top + 240) - 1};
    raster_textured_rect(t, k * (x + wide_shift()), int64_t(k) * y, 16 * k, 16 * k, u, v,
                         make_tex(texpage, clut_x, clut_y));
}

// =================================================================================================================
// Inspection

const uint16_t* sw_hires_surface(int32_t* width, int32_t* height) {
    if (width) *width = s.g_hr_w;
    if (height) *height = s.g_hr_h;
    return s.g_hr;
}

const uint16_t* sw_wide_surface(int32_t origin, int32_t* width, int32_t* height) {
    const int slot = wide_slot_of(origin);
    if (slot < 0) return nullptr;
    if (width) *width = s.g_scale * s.g_wide_w;
    if (height) *height = kVramH * s.g_scale;
    return s.g_wide_surf[slot];
}

void sw_get_uv_limits(int32_t out[4]) {
    for (int i = 0; i < 4; i++) out[i] = s.g_uv_lim[i];
}

}  // extern "C"

// The backend record: slots 41 (depth), 42 (texture-replacement notes) and 43 (upload window) stay empty; the
// rasterizer needs none of them.
extern "C" const gpu_backend_ops SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_set_dither,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,
    nullptr,
    nullptr,
    sw_wide_feedback_rect,
};

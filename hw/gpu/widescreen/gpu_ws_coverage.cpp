// The wide-coverage detector's grid, marking and evaluation.
#include "hw/gpu/widescreen/gpu_ws_coverage.h"

#include <algorithm>
#include <cstring>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_services.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"

extern "C" int32_t psx_ws_prim_in_backdrop(void);

namespace {

constexpr int32_t kMaxCols = 1024;

struct WsBdx {
    uint32_t frame;
    int32_t valid, armed;
    int32_t W, H, off, x0, cols, R, rows;
    int32_t xmin, xmax, rects;
    uint32_t masks[kMaxCols];
    uint32_t eval_frame;
    int32_t eval_rects, eval_xmin, eval_xmax, eval_off;
    int32_t full, short_, canon_pct, left_pct, right_pct;
    int32_t seen, confirmed;
    uint32_t last_short, confirm_frame;
    uint64_t evaluations, short_frames;
};
WsBdx s_bdx;

// Floor division, also for negative numerators (d > 0).
int32_t floor_div(int64_t n, int64_t d) { return int32_t(n >= 0 ? n / d : -((-n + d - 1) / d)); }

void evaluate(uint32_t f) {
    WsBdx& b = s_bdx;
    if (b.rects <= 0 || b.off <= 0 || b.W <= 0 || b.H <= 0) return;
    const int32_t cl = std::clamp(floor_div(3 - b.x0, 8), 0, b.cols);
    const int32_t ch = std::clamp(floor_div(b.W - b.x0 + 3, 8), 0, b.cols);
    const uint32_t row_mask = b.rows >= 32 ? 0xFFFFFFFFu : (1u << b.rows) - 1;
    b.evaluations++;
    b.eval_frame = f;
    b.eval_rects = b.rects;
    b.eval_xmin = b.xmin;
    b.eval_xmax = b.xmax;
    b.eval_off = b.off;
    b.canon_pct = b.left_pct = b.right_pct = 0;
    b.full = b.short_ = 0;
    if (cl >= ch) return;
    uint64_t covered = 0;
    uint32_t row_count[32] = {};
    for (int32_t c = cl; c < ch; c++) {
        const uint32_t m = b.masks[c] & row_mask;
        covered += uint32_t(__builtin_popcount(m));
        for (int32_t r = 0; r < 32; r++) row_count[r] += (m >> r) & 1;
    }
    const uint64_t cells = uint64_t(ch - cl) * uint64_t(b.rows);
    if (cells == 0) return;
    b.canon_pct = int32_t(covered * 100 / cells);
    if (covered * 100 < cells * 90) return;
    b.full = 1;
    uint32_t rows_b = 0;
    for (int32_t r = 0; r < 32; r++)
        if (uint64_t(row_count[r]) * 100 >= uint64_t(ch - cl) * 90) rows_b |= 1u << r;
    const uint32_t nb = uint32_t(__builtin_popcount(rows_b));
    uint64_t left_cov = 0, left_total = 0, right_cov = 0, right_total = 0;
    for (int32_t c = 0; c < b.cols; c++) {
        if (c < cl) {
            left_cov += uint32_t(__builtin_popcount(b.masks[c] & rows_b));
            left_total += nb;
        } else if (c >= ch) {
            right_cov += uint32_t(__builtin_popcount(b.masks[c] & rows_b));
            right_total += nb;
        }
    }
    const bool x_short = std::min(b.x0, b.xmin) > -b.off || std::max(b.x0 + 8 * b.cols, b.xmax) < b.W + b.off;
    b.left_pct = left_total ? int32_t(left_cov * 100 / left_total) : 100;
    b.right_pct = right_total ? int32_t(right_cov * 100 / right_total) : 100;
    if (left_cov < left_total || right_cov < right_total || x_short) {
        b.short_frames++;
        b.short_ = 1;
        if (b.seen && f - b.last_short <= 6) {
            b.confirm_frame = f;
            b.confirmed = 1;
        }
        b.last_short = f;
        b.seen = 1;
    }
}

void set_up(uint32_t f) {
    WsBdx& b = s_bdx;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    b.frame = f;
    b.W = ws_disp_w();
    b.H = info.height ? int32_t(info.height) : 240;
    b.off = gpu_ws_configured_x_reveal();
    b.valid = b.armed = 1;
    const int32_t n = b.W + 2 * b.off;
    if (n <= 8192) {
        b.x0 = -b.off;
        b.cols = (n + 7) / 8;
    } else {
        b.x0 = (b.W - 8192) / 2;
        b.cols = kMaxCols;
    }
    b.R = (b.H + 31) >> 5;
    b.rows = (b.H + b.R - 1) / b.R;
    b.xmin = 0x7FFFFFFF;
    b.xmax = int32_t(0x80000000u);
    b.rects = 0;
    std::memset(b.masks, 0, sizeof b.masks);
}

void mark(int32_t x, int32_t y, int32_t w, int32_t h) {
    WsBdx& b = s_bdx;
    b.rects++;
    b.xmin = std::min(b.xmin, x);
    b.xmax = std::max(b.xmax, x + w);
    const int32_t c0 = std::clamp(floor_div(int64_t(x) - b.x0 + 3, 8), 0, b.cols);
    const int32_t c1 = std::clamp(floor_div(int64_t(x) + w - b.x0 + 3, 8), 0, b.cols);
    const int32_t half = b.R / 2;
    const int32_t r0 = std::clamp(floor_div(int64_t(y) - half + b.R - 1, b.R), 0, b.rows);
    const int32_t r1 = std::clamp(floor_div(int64_t(y) + h - half + b.R - 1, b.R), 0, b.rows);
    if (r0 >= r1) return;
    const uint32_t bits = (r1 - r0 >= 32 ? 0xFFFFFFFFu : ((1u << (r1 - r0)) - 1)) << r0;
    for (int32_t c = c0; c < c1; c++) b.masks[c] |= bits;
}

}  // namespace

void ws_coverage_note_command(uint8_t opcode) {
    WsBdx& b = s_bdx;
    const uint32_t f = gpu_frame_number();
    if (!(b.valid && b.frame == f)) {
        if (b.valid && int32_t(f - b.frame) < 0)
            ws_coverage_reset();
        else if (b.valid && b.armed)
            evaluate(b.frame);
        set_up(f);
    }
    if (opcode >= 0x60 && opcode <= 0x7F) {
        if (!(opcode & 0x04) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() != 0 || gp0_is_arena_packet())
            return;
        const uint32_t* c = g_gpu.gp0_cmd_buf;
        int x, y;
        parse_vertex(c[1], &x, &y);
        const int size = (opcode >> 3) & 3;
        const int32_t w = size == 0 ? int32_t(c[3] & 0x3FF) : size == 1 ? 1 : size == 2 ? 8 : 16;
        const int32_t h = size == 0 ? int32_t((c[3] >> 16) & 0x1FF) : w;
        if (b.valid && b.armed && w > 0 && h > 0) mark(x, y, w, h);
        return;
    }
    if (b.armed) {
        b.armed = 0;
        if (b.rects > 0) evaluate(f);
    }
}

bool ws_coverage_veto() {
    const WsBdx& b = s_bdx;
    return b.confirmed && b.last_short == b.confirm_frame && gpu_frame_number() - b.last_short <= 6;
}

void ws_coverage_reset() { std::memset(&s_bdx, 0, sizeof s_bdx); }

namespace {
WsBdx s_saved_bdx;  // the render-pass checkpoint's copy
}
void ws_coverage_checkpoint_save() { s_saved_bdx = s_bdx; }
void ws_coverage_checkpoint_restore() { s_bdx = s_saved_bdx; }

void ws_coverage_get(WsCoverageState* out) {
    const WsBdx& b = s_bdx;
    *out = WsCoverageState{b.confirmed, b.full,  b.short_, b.canon_pct, b.left_pct, b.right_pct,
                           b.eval_xmin, b.eval_xmax, b.eval_off, b.eval_rects, b.eval_frame, b.last_short,
                           b.confirm_frame, b.x0, b.cols, b.rows, b.R, b.evaluations, b.short_frames};
}

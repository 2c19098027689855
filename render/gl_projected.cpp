// OpenGL renderer: projected triangles. The widescreen engine and render passes hand over textured triangles in
// homogeneous coordinates; they are clipped against w >= 1 and a box one pixel beyond the wide surface and the
// drawing area, then drawn as a fan through the textured path with exact positions, UVs and perspective weights.
#include "render/gl_projected.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/gl_internal.h"
#include "runtime/psx_cycles.h"

namespace glr {

int projected_clip(const double in[3][kProjValues], double left, double right, double top, double bottom,
                   double out[kProjMaxVertices][kProjValues]) {
    double a[kProjMaxVertices][kProjValues], b[kProjMaxVertices][kProjValues];
    int n = 3;
    std::memcpy(a, in, sizeof(double) * 3 * kProjValues);
    // Signed distance of a vertex from plane k (>= 0 inside).
    auto distance = [&](int plane, const double* v) {
        switch (plane) {
            case 0: return v[2] - 1.0;
            case 1: return v[0] - left * v[2];
            case 2: return right * v[2] - v[0];
            case 3: return v[1] - top * v[2];
            default: return bottom * v[2] - v[1];
        }
    };
    for (int plane = 0; plane < 5; plane++) {
        int m = 0;
        for (int i = 0; i < n; i++) {
            const double* prev = a[(i + n - 1) % n];
            const double* cur = a[i];
            const double dp = distance(plane, prev), dc = distance(plane, cur);
            if ((dp >= 0) != (dc >= 0) && m < kProjMaxVertices) {
                const double t = dp / (dp - dc);
                for (int k = 0; k < kProjValues; k++) b[m][k] = prev[k] + (cur[k] - prev[k]) * t;
                m++;
            }
            if (dc >= 0 && m < kProjMaxVertices) std::memcpy(b[m++], cur, sizeof(double) * kProjValues);
        }
        n = m;
        if (n == 0) return 0;
        std::memcpy(a, b, sizeof(double) * size_t(n) * kProjValues);
    }
    std::memcpy(out, a, sizeof(double) * size_t(n) * kProjValues);
    return n;
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_projective_supported(void) {
    if (g_psx_render_pass_active) return s_raster_ok ? 1 : 0;
    if (!rth_wide_target() || !s_raster_ok) return 0;
    return !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
}

void gl_renderer_draw_projected_triangle(const double vtx[24], int tpage, int clut_x, int clut_y, int raw, int blend,
                                         int want_q) {
    if (!vtx) return;
    if (rth_record_projected(vtx, tpage, clut_x, clut_y, raw, blend, want_q)) return;
    if (!s_raster_ok) return;
    const double left = std::min(g_wide_cur_base - wide_view_shift() - g_wide_off, s_area_x1) - 1;
    const double right = std::max(g_wide_cur_base + g_wide_w - wide_view_shift() - g_wide_off, s_area_x2 + 1) + 1;
    const double top = s_area_y1 - 1, bottom = s_area_y2 + 1;
    double in[3][kProjValues], poly[kProjMaxVertices][kProjValues];
    std::memcpy(in, vtx, sizeof in);
    const int n = projected_clip(in, left, right, top, bottom, poly);
    if (n >= 3) {
        int box[4] = {int(in[0][3]), int(in[0][4]), int(in[0][3]), int(in[0][4])};
        for (int k = 1; k < 3; k++) {
            box[0] = std::min(box[0], int(in[k][3])), box[1] = std::min(box[1], int(in[k][4]));
            box[2] = std::max(box[2], int(in[k][3])), box[3] = std::max(box[3], int(in[k][4]));
        }
        for (int i = 1; i + 1 < n; i++) {
            const int idx[3] = {0, i, i + 1};
            int xs[3], ys[3], us[3], vs[3];
            float col[9];
            for (int k = 0; k < 3; k++) {
                const double* v = poly[idx[k]];
                const float w = float(v[2]);
                const float sx = float(v[0]) / w, sy = float(v[1]) / w;
                xs[k] = int(std::floor(sx)), ys[k] = int(std::floor(sy));
                us[k] = int(v[3]), vs[k] = int(v[4]);
                s_pc_x[k] = sx, s_pc_y[k] = sy;
                s_pq[k] = 1.0f / w;
                s_projected_u[k] = float(v[3]), s_projected_v[k] = float(v[4]);
                for (int ch = 0; ch < 3; ch++) col[3 * k + ch] = float(v[5 + ch]);
            }
            s_pc_valid = 1;
            s_pq_valid = want_q != 0;
            s_projected_uv_valid = 1;
            projected_piece(xs, ys, us, vs, col, tpage, clut_x, clut_y, raw, blend < 0 ? -1 : (blend & 3), box);
            s_pz_valid = 0;
        }
    }
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}

}  // extern "C"

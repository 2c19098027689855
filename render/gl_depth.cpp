// OpenGL renderer: depth testing of precise 3D geometry and closing the seams between precise triangles.
#include "render/gl_depth.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl_internal.h"

using namespace vgl;

namespace glr {

int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
float s_pgxp_depth_threshold = 4096.0f;
int s_depth_need_clear = 1, s_depth_need_reason, s_depth_used;
float s_depth_prev_avg;
uint64_t s_depth_clears, s_depth_clear_reason[5], s_depth_tris, s_seam_tris;

namespace {

float env_number(const char* name, float fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    return end != text && std::isfinite(value) ? value : fallback;
}

float s_near = -1.0f, s_tol = -1.0f, s_seam_px = -1.0f;

}  // namespace

void depth_request_clear(int reason) {
    s_depth_need_clear = 1;
    s_depth_need_reason = reason;
}

void depth_note_present() {
    if (!s_depth_used) return;
    depth_request_clear(4);
    s_depth_used = 0;
}

void depth_reset_gl() {
    s_depth_used = 0;
    s_depth_need_clear = 1;
}

void pgxp_render_wanted_update() {
    s_pgxp_render_wanted = s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on;
}

float pgxp_depth_near() {
    if (s_near < 0) s_near = env_number("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return s_near;
}

float pgxp_depth_tol() {
    if (s_tol < 0) s_tol = std::clamp(env_number("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    return s_tol;
}

int pgxp_tri_depth_mode(int semi) {
    if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return 0;
    return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= pgxp_depth_near() ? 1 : 0;
}

namespace {

float far_code_bits(float z, uint32_t low3) {
    const float shifted = z + 2.0f;
    uint32_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits & ~7u) | (low3 & 7u);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

}  // namespace

float tex_depth_code(float z, int cp) {
    if (z > 65535.0f) return far_code_bits(z, cp ? 2u : 0u);
    if (z > 0.0f) return -(z + (cp ? 65536.0f : 0.0f));
    return 1.0f;
}

float flat_depth_code(float z, int cp, int mask, int dither) {
    const float base = float((mask ? 1 : 0) + (dither ? 262144 : 0));
    if (z > 65535.0f)
        return -far_code_bits(z, uint32_t((mask ? 1 : 0) | (cp ? 2 : 0) | (dither ? 4 : 0)));
    if (z > 0.0f) {
        // The program splits the code at whole numbers: a fractional depth would read back as the mask bit.
        const float whole = std::max(1.0f, std::floor(z + 0.5f));
        return base + 2.0f * (whole + (cp ? 65536.0f : 0.0f));
    }
    return base;
}

float pgxp_seam_width() {
    const int S = s_out_scale;
    if (S <= 1) return 0.0f;
    if (s_pgxp_seam == 2) return 0.5f;
    if (s_pgxp_seam != 1) return 0.0f;
    if (s_seam_px < 0) s_seam_px = std::max(0.0f, env_number("PSX_PGXP_SEAM_PX", 1.0f));
    return s_seam_px / float(S);
}

int seam_expand(float xs[3], float ys[3], float weights[9], float w) {
    if (!(w > 0.0f)) return 0;
    const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    const double c = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    if (std::fabs(c) < 0.0001) return 0;
    const double px[3] = {x0, x1, x2}, py[3] = {y0, y1, y2};
    double nx[3], ny[3];  // outward unit normal of edge k -> k+1
    const double d = c > 0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; k++) {
        const int b = (k + 1) % 3;
        const double ex = px[b] - px[k], ey = py[b] - py[k], len = std::sqrt(ex * ex + ey * ey);
        if (len < 0.00001) return 0;
        nx[k] = d * -ey / len;
        ny[k] = d * ex / len;
    }
    double qx[3], qy[3];
    for (int i = 0; i < 3; i++) {
        const int e1 = (i + 2) % 3, e2 = i;  // the edges that meet at vertex i
        double mx = nx[e1] + nx[e2], my = ny[e1] + ny[e2];
        const double k = 1.0 + nx[e1] * nx[e2] + ny[e1] * ny[e2];
        if (k >= 0.25) {
            mx /= k, my /= k;
        } else {
            // A sharp corner: the exact intersection runs far out, so the move is capped at twice the width.
            const double len = std::sqrt(mx * mx + my * my);
            if (len > 0.000001) mx *= 2.0 / len, my *= 2.0 / len;
        }
        qx[i] = px[i] + w * mx;
        qy[i] = py[i] + w * my;
    }
    // Signed doubled area in the same convention as c, for the barycentric weights of the new positions.
    auto area = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
    };
    for (int i = 0; i < 3; i++) {
        weights[3 * i + 0] = float(area(qx[i], qy[i], x1, y1, x2, y2) / c);
        weights[3 * i + 1] = float(area(x0, y0, qx[i], qy[i], x2, y2) / c);
        weights[3 * i + 2] = float(area(x0, y0, x1, y1, qx[i], qy[i]) / c);
    }
    for (int i = 0; i < 3; i++) xs[i] = float(qx[i]), ys[i] = float(qy[i]);
    s_seam_tris++;
    return 1;
}

void seam_sz(const float weights[9], float zs[3]) {
    const float top = std::max({zs[0], zs[1], zs[2]}) > 65535.0f ? 2147483648.0f : 65535.0f;
    float out[3];
    for (int i = 0; i < 3; i++) {
        double s = 0;
        for (int j = 0; j < 3; j++) s += double(weights[3 * i + j]) / double(zs[j]);
        const float z = s > 0.000000001 ? float(1.0 / s) : zs[i];
        out[i] = std::clamp(z, 1.0f, top);
    }
    std::memcpy(zs, out, sizeof out);
}

void depth_apply(int mode, int zbias) {
    if (mode == 2) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    } else if (mode == 1) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glDepthFunc(GL_LEQUAL);
        glUniform1f(zbias, pgxp_depth_tol());
    }
}

void depth_restore(int mode, int zbias, int semipass, int count) {
    if (mode == 1) {
        // The depth pass: the triangles' own depth, written where they drew, without colour or blending.
        glUniform1f(zbias, 0.0f);
        if (semipass >= 0) glUniform1i(semipass, 0);
        const bool stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
    } else if (mode == 2) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
}

namespace {

struct TriLog {
    int read = 0;
    std::string path;
    std::FILE* file = nullptr;
} s_tri_log;

}  // namespace

std::FILE* pgxp_tri_log() {
    if (!s_tri_log.read) {
        s_tri_log.read = 1;
        if (const char* p = std::getenv("PSX_PGXP_TRI_LOG"); p && *p) s_tri_log.path.assign(p, strnlen(p, 399));
    }
    if (s_tri_log.path.empty()) return nullptr;
    struct stat st;
    if (stat((s_tri_log.path + ".on").c_str(), &st) != 0) {
        if (s_tri_log.file) std::fclose(s_tri_log.file);
        s_tri_log.file = nullptr;
        return nullptr;
    }
    if (!s_tri_log.file) s_tri_log.file = std::fopen(s_tri_log.path.c_str(), "a");
    return s_tri_log.file;
}

}  // namespace glr

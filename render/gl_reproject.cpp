// Frame generation by reprojection, its GL resources: the depth-and-class pass that draws the real frame's triangles
// into a buffer of inverse depth, class and view; the warp that moves the real picture cell by cell with each view's
// camera motion; the resolve that fills what the warp leaves from the source or the previous picture; the vertex list
// of the depth pass and the median depth ratio. Everything runs on the thread that holds the context.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/frame_gen.h"
#include "render/gl_internal.h"
#include "render/render_thread.h"

using namespace vgl;

namespace glr {

namespace {

// Vertex of the depth pass: x, y (depth-buffer texels), inverse depth (0 flat), class, view.
const char* const kRpDepthVs = R"(#version 330 core
layout(location = 0) in vec4 a_v;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out vec2 v_class_view;
void main() {
    float d = a_v.z > 0.0 ? clamp((1.0 / a_v.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_v.x / u_size.x * 2.0 - 1.0, a_v.y / u_size.y * 2.0 - 1.0, 2.0 * d - 1.0, 1.0);
    v_iz = a_v.z;
    v_class_view = vec2(a_v.w, a_view);
}
)";

const char* const kRpDepthFs = R"(#version 330 core
in float v_iz;
flat in vec2 v_class_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_class_view, 1.0); }
)";

// One cell per grid unit, six vertices each, generated from the vertex index. A cell whose corners are not all
// warpable (class 1 or 4, inverse depth above 0, one view) or that stretches beyond 1.5 units is dropped.
const char* const kRpWarpVs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zs;
uniform ivec2 u_grid;
uniform vec2 u_size;
uniform float u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_grid;
flat out int v_bad;
vec3 warp(vec2 p, vec4 t, out float z) {
    int view = int(t.b + 0.5);
    vec4 V = u_view[view];
    float Z = 1.0 / t.r;
    vec2 r = vec2(p.x - u_ox, p.y);
    vec3 P = vec3((r.x - V.x) * Z / V.z, (r.y - V.y) * Z / V.z, Z);
    vec3 Q = vec3(dot(u_M[3 * view].xyz, P) + u_M[3 * view].w, dot(u_M[3 * view + 1].xyz, P) + u_M[3 * view + 1].w,
                  dot(u_M[3 * view + 2].xyz, P) + u_M[3 * view + 2].w);
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    z = Q.z;
    return vec3(V.z * Q.x / Q.z + V.x + u_ox, V.z * Q.y / Q.z + V.y, 0.0);
}
void main() {
    int cell = gl_VertexID / 6, c = gl_VertexID % 6;
    int cols = u_grid.x - 1;
    vec2 base = vec2(float(cell % cols), float(cell / cols));
    vec2 off = c == 0 ? vec2(0.0) : (c == 1 || c == 3) ? vec2(1.0, 0.0) : (c == 2 || c == 5) ? vec2(0.0, 1.0)
                                                                                              : vec2(1.0);
    ivec2 zmax = textureSize(u_z, 0) - 1;
    vec4 t[4];
    vec2 corner[4] = vec2[4](base, base + vec2(1.0, 0.0), base + vec2(0.0, 1.0), base + vec2(1.0));
    bool bad = false;
    for (int i = 0; i < 4; i++) {
        t[i] = texelFetch(u_z, clamp(ivec2(corner[i] * u_zs), ivec2(0), zmax), 0);
        int cls = int(t[i].g + 0.5);
        if ((cls != 1 && cls != 4) || !(t[i].r > 0.0) || t[i].b != t[0].b) bad = true;
    }
    vec3 w[4];
    float z[4];
    if (!bad) {
        for (int i = 0; i < 4; i++) w[i] = warp(corner[i], t[i], z[i]);
        float longest = max(max(distance(w[0].xy, w[1].xy), distance(w[0].xy, w[2].xy)),
                            max(distance(w[1].xy, w[3].xy), distance(w[2].xy, w[3].xy)));
        if (longest > 1.5) bad = true;
    }
    int k = off == vec2(0.0) ? 0 : off == vec2(1.0, 0.0) ? 1 : off == vec2(0.0, 1.0) ? 2 : 3;
    vec2 grid = base + off;
    vec2 pos = bad ? grid : w[k].xy;
    float depth = bad ? 1.0 : clamp(z[k] * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    gl_Position = vec4(pos / u_size * 2.0 - 1.0, 2.0 * depth - 1.0, 1.0);
    v_grid = grid;
    v_bad = bad ? 1 : 0;
}
)";

const char* const kRpWarpFs = R"(#version 330 core
in vec2 v_grid;
flat in int v_bad;
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 frag;
void main() {
    if (v_bad != 0) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_grid / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, ivec2((u_srcorg + v_grid) * u_S), 0);
}
)";

// Class 3 shows the previous picture, class 0 the source unmoved; the warped classes keep what the warp drew.
const char* const kRpResolveFs = R"(#version 330 core
uniform sampler2D u_z;
uniform sampler2D u_src;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    vec4 t = texelFetch(u_z, clamp(ivec2(p * 2.0), ivec2(0), textureSize(u_z, 0) - 1), 0);
    int cls = int(t.g + 0.5);
    ivec2 s = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    if (u_dbg == 2) {
        frag = vec4(cls != 1 ? 1.0 : 0.0, cls == 2 ? 1.0 : 0.0, cls == 3 ? 1.0 : cls == 0 ? 0.5 : 0.0, 1.0);
        return;
    }
    if (cls == 3) frag = u_has_prev == 1 ? texelFetch(u_prev, s, 0) : texelFetch(u_src, s, 0);
    else if (cls == 0) frag = texelFetch(u_src, s, 0);
    else discard;
}
)";

constexpr uint32_t kRpFirstFloats = 327680;  // 65,536 vertices of 5 floats

bool s_rp_cost_ready;

}  // namespace

RpState s_rp;

int rp_resources() {
    if (s_rp.wprog) return 1;
    fg_cost_reprojection_built(!s_rp_cost_ready);
    s_rp_cost_ready = true;
    s_rp.zprog = build_program_ex(kRpDepthVs, kRpDepthFs, 0);
    s_rp.wprog = s_rp.zprog ? build_program_ex(kRpWarpVs, kRpWarpFs, 0) : 0;
    s_rp.rprog = s_rp.wprog ? build_program_ex(kFullscreenVs, kRpResolveFs, 0) : 0;
    if (!s_rp.zprog || !s_rp.wprog || !s_rp.rprog || !glUniform4fv) {
        rp_free();
        fg_reprojection_unavailable();
        return 0;
    }
    RpUniforms& u = s_rp.u;
    u.z_size = glGetUniformLocation(s_rp.zprog, "u_size");
    const GLuint w = s_rp.wprog, r = s_rp.rprog;
    u.w_z = glGetUniformLocation(w, "u_z");
    u.w_zs = glGetUniformLocation(w, "u_zs");
    u.w_grid = glGetUniformLocation(w, "u_grid");
    u.w_size = glGetUniformLocation(w, "u_size");
    u.w_ox = glGetUniformLocation(w, "u_ox");
    u.w_view = glGetUniformLocation(w, "u_view");
    u.w_m = glGetUniformLocation(w, "u_M");
    u.w_dbias = glGetUniformLocation(w, "u_dbias");
    u.w_src = glGetUniformLocation(w, "u_src");
    u.w_srcorg = glGetUniformLocation(w, "u_srcorg");
    u.w_s = glGetUniformLocation(w, "u_S");
    u.w_dbg = glGetUniformLocation(w, "u_dbg");
    u.r_z = glGetUniformLocation(r, "u_z");
    u.r_src = glGetUniformLocation(r, "u_src");
    u.r_prev = glGetUniformLocation(r, "u_prev");
    u.r_has_prev = glGetUniformLocation(r, "u_has_prev");
    u.r_org = glGetUniformLocation(r, "u_org");
    u.r_srcorg = glGetUniformLocation(r, "u_srcorg");
    u.r_s = glGetUniformLocation(r, "u_S");
    u.r_dbg = glGetUniformLocation(r, "u_dbg");
    const char* dbg = std::getenv("PSX_RP_DEBUG");
    s_rp.dbg = dbg ? std::atoi(dbg) : 0;
    const char* noprev = std::getenv("PSX_RP_NOPREV");
    s_rp.noprev = noprev && noprev[0] && noprev[0] != '0';
    glGenVertexArrays(1, &s_rp.vao);
    glGenBuffers(1, &s_rp.vbo);
    glBindVertexArray(s_rp.vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp.vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glGenVertexArrays(1, &s_rp.evao);
    return 1;
}

namespace {

void delete_target(RpDepthTarget& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.tex) glDeleteTextures(1, &t.tex);
    if (t.rb) glDeleteRenderbuffers(1, &t.rb);
    t = RpDepthTarget{0, 0, 0, 0, 0, -1};
}

// The CPU arrays, and the state as it is with nothing made.
void rp_clear_state() {
    std::free(s_rp.v);
    std::free(s_rp.ratios);
    std::free(s_rp.vm);
    std::free(s_rp.needle);
    const uint64_t frames = s_rp.frames, fallbacks = s_rp.fallbacks, older = s_rp.older_frames;
    s_rp = RpState{};
    s_rp.z.key = s_rp.z2.key = -1;
    s_rp.ls_li[0] = s_rp.ls_li[1] = -1;
    s_rp.pzs_last = 1.0f;
    s_rp.frames = frames, s_rp.fallbacks = fallbacks, s_rp.older_frames = older;  // counters of the session
}

}  // namespace

void rp_free() {
    if (s_ctx) {
        delete_target(s_rp.z);
        delete_target(s_rp.z2);
        for (int i = 0; i < 2; i++) {
            if (s_rp.ls_fbo[i]) glDeleteFramebuffers(1, &s_rp.ls_fbo[i]);
            if (s_rp.ls_tex[i]) glDeleteTextures(1, &s_rp.ls_tex[i]);
        }
        if (s_rp.vbo) glDeleteBuffers(1, &s_rp.vbo);
        if (s_rp.vao) glDeleteVertexArrays(1, &s_rp.vao);
        if (s_rp.evao) glDeleteVertexArrays(1, &s_rp.evao);
        if (glDeleteProgram) {
            for (GLuint p : {s_rp.zprog, s_rp.wprog, s_rp.rprog})
                if (p) glDeleteProgram(p);
        }
    }
    rp_clear_state();
}

void rp_reset_gl() { rp_clear_state(); }  // the GL names died with the context

namespace {

int rp_push_vertex(uint32_t* n, float x, float y, float iz, float cls, float view) {
    const uint64_t need = (uint64_t(*n) + 1) * 5;
    if (need > s_rp.vcap) {
        const uint64_t cap = s_rp.vcap ? uint64_t(s_rp.vcap) * 2 : kRpFirstFloats;
        if (cap > UINT32_MAX) return 0;
        void* grown = std::realloc(s_rp.v, size_t(cap) * sizeof(float));
        if (!grown) return 0;
        s_rp.v = static_cast<float*>(grown);
        s_rp.vcap = uint32_t(cap);
    }
    float* v = s_rp.v + size_t(*n) * 5;
    v[0] = x, v[1] = y, v[2] = iz, v[3] = cls, v[4] = view;
    (*n)++;
    return 1;
}

}  // namespace

int rp_push_quad(uint32_t* n, float x0, float y0, float x1, float y1) {
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners)
        if (!rp_push_vertex(n, c[0], c[1], 0, 0, 0)) return 0;
    return 1;
}

float rp_pz_scale(const float* a, const float* b, uint32_t n) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (!(a[i] >= 1.0f) || !(b[i] >= 1.0f)) continue;
        if (count >= s_rp.ratio_cap) {
            const uint32_t cap = std::max<uint32_t>(n, 16);
            void* grown = std::realloc(s_rp.ratios, size_t(cap) * sizeof(float));
            if (!grown) return 1.0f;
            s_rp.ratios = static_cast<float*>(grown);
            s_rp.ratio_cap = cap;
        }
        s_rp.ratios[count++] = a[i] / b[i];
    }
    if (count < 16) return 1.0f;
    std::qsort(s_rp.ratios, count, sizeof(float), rp_float_cmp);
    return s_rp.ratios[count / 2];
}

int rp_float_cmp(const void* a, const void* b) {
    const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
    return x < y ? -1 : y < x ? 1 : 0;
}

int rp_vm_cmp(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : y < x ? 1 : 0;
}

void rp_draw_depth(GLuint fbo, int w, int h, uint32_t n) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(s_rp.zprog);
    glUniform2f(s_rp.u.z_size, float(w), float(h));
    glBindVertexArray(s_rp.vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(n) * 20), s_rp.v, GL_STREAM_DRAW);
    glEnable(GL_DEPTH_TEST);
    // Warpable geometry is depth-tested; flat elements overwrite in drawing order. The state changes only where
    // a triangle's class moves between the two groups.
    uint32_t start = 0;
    for (uint32_t i = 0; i < n; i += 3) {
        const auto tested = [](float cls) { return cls == 1.0f || cls == 4.0f; };
        const bool run = tested(s_rp.v[size_t(start) * 5 + 3]);
        const bool last = i + 3 >= n;
        if (!last && tested(s_rp.v[size_t(i + 3) * 5 + 3]) == run) continue;
        glDepthFunc(run ? GL_LESS : GL_ALWAYS);
        glDepthMask(run ? GL_TRUE : GL_FALSE);
        glDrawArrays(GL_TRIANGLES, GLint(start), GLsizei(i + 3 - start));
        start = i + 3;
    }
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_rp.zn = n;
}

namespace {

// Binds the target over the rectangle at output scale with blending and stencil off, the program, and the class
// buffer on unit 0, the source on 1 and the previous picture (when given) on 2.
void rp_pass_begin(const RpWarpArgs& a, GLuint prog, GLuint prev_tex) {
    const int S = a.S;
    glBindFramebuffer(GL_FRAMEBUFFER, a.target);
    glViewport(a.x * S, a.y * S, a.w * S, a.h * S);
    glDisable(GL_BLEND);
    if (a.stencil) {
        glEnable(GL_STENCIL_TEST);
        glStencilMask(0xFF);
        glStencilFunc(a.stencil == 1 ? GL_ALWAYS : GL_EQUAL, a.stencil == 1 ? 1 : 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, a.stencil == 1 ? GL_REPLACE : GL_KEEP);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, prev_tex);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, a.src_tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a.z_tex);
    glBindVertexArray(s_rp.evao);
}

void rp_pass_end() {
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void rp_warp(const RpWarpArgs& a) {
    const int S = a.S;
    rp_pass_begin(a, s_rp.wprog, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(a.x * S, a.y * S, a.w * S, a.h * S);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    const RpUniforms& u = s_rp.u;
    glUniform1i(u.w_z, 0);
    glUniform1i(u.w_src, 1);
    glUniform2f(u.w_zs, 2.0f, 2.0f);
    glUniform2i(u.w_grid, a.w + 1, a.h + 1);
    glUniform2f(u.w_size, float(a.w), float(a.h));
    glUniform1f(u.w_ox, a.margin);
    glUniform4fv(u.w_view, 4, &a.views[0][0]);
    glUniform4fv(u.w_m, 12, &a.rows[0][0]);
    glUniform1f(u.w_dbias, 0.0f);
    glUniform2f(u.w_srcorg, 0.0f, 0.0f);
    glUniform1f(u.w_s, float(S));
    glUniform1i(u.w_dbg, s_rp.dbg);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(a.w) * GLsizei(a.h) * 6);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    rp_pass_end();
}

void rp_resolve(const RpWarpArgs& in, GLuint prev_tex) {
    RpWarpArgs a = in;
    a.stencil = 0;
    const int S = a.S;
    rp_pass_begin(a, s_rp.rprog, prev_tex);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    const RpUniforms& u = s_rp.u;
    glUniform1i(u.r_z, 0);
    glUniform1i(u.r_src, 1);
    glUniform1i(u.r_prev, 2);
    glUniform1i(u.r_has_prev, prev_tex && !s_rp.noprev ? 1 : 0);
    glUniform2f(u.r_org, float(a.x * S), float(a.y * S));
    glUniform2f(u.r_srcorg, 0.0f, 0.0f);
    glUniform1f(u.r_s, float(S));
    glUniform1i(u.r_dbg, s_rp.dbg);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    rp_pass_end();
}

// ---- frame generation by reprojection ----

void fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int rp_is_car(const FgPrimList* prims, uint32_t k, const FgVertex* vertices, const FgFit* fit) {
    if (!prims || !vertices || !fit || k >= prims->count) return 0;
    const FgPrim& p = prims->items[k];
    int moving = 0;
    for (int i = 0; i < 3; i++) {
        const FgVertex& v = vertices[size_t(k) * 3 + size_t(i)];
        float m[9], c[3];
        if (v.state != FG_VERTEX_LOCKED || v.view >= 4 || !fg_view_affine(fit, v.view, m, c, 0.0)) return 0;
        const float* q = p.cam[i];
        const float was[3] = {v.ax, v.ay, v.az};
        float len2 = 0;
        for (int r = 0; r < 3; r++) {
            const float d = m[3 * r] * q[0] + m[3 * r + 1] * q[1] + m[3 * r + 2] * q[2] + c[r] - was[r];
            len2 += d * d;
        }
        const float tol = (1.0f + std::fabs(q[2])) * 0.04f;
        if (len2 > tol * tol) moving = 1;
    }
    return moving;
}

void rp_capture_scene(GLuint src_fbo, int index, int x, int y, int w, int h, int S) {
    const int y0 = std::max(y, 0), y1 = std::min(y + h, kVramH);
    if (w <= 0 || h <= 0 || S <= 0 || y1 <= y0) return;
    const int slot = s_rp.ls_new ^ 1, pw = w * S, ph = h * S;
    if (!s_rp.ls_fbo[slot] || s_rp.ls_w[slot] != pw || s_rp.ls_h[slot] != ph) {
        if (s_rp.ls_fbo[slot]) glDeleteFramebuffers(1, &s_rp.ls_fbo[slot]);
        if (s_rp.ls_tex[slot]) glDeleteTextures(1, &s_rp.ls_tex[slot]);
        s_rp.ls_fbo[slot] = 0;
        s_rp.ls_tex[slot] = make_texture(GL_RGBA8, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_rp.ls_fbo[slot], s_rp.ls_tex[slot], 0)) {
            glDeleteTextures(1, &s_rp.ls_tex[slot]);
            s_rp.ls_tex[slot] = s_rp.ls_fbo[slot] = 0;
            s_rp.ls_w[slot] = s_rp.ls_h[slot] = 0, s_rp.ls_li[slot] = -1;
            return;
        }
        s_rp.ls_w[slot] = pw, s_rp.ls_h[slot] = ph;
        fg_cost_mark_cold(3);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_rp.ls_fbo[slot]);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(x * S, y0 * S, (x + w) * S, y1 * S, 0, (y0 - y) * S, pw, (y1 - y) * S, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_rp.ls_S[slot] = S, s_rp.ls_li[slot] = index, s_rp.ls_new = slot;
}

namespace {

double ms_since(uint64_t t0) { return double(rt_now_ns() - t0) * 1e-6; }

// What the reprojection reads of the fit: per view the projection estimated from the camera-placed vertices
// (centre, focal length, whether any vertex gave one) and whether its box is large enough to be warped.
struct RpViews {
    float cx[4], cy[4], f[4];
    int est[4], big[4];
    uint32_t count;
    double unit;  // the largest view box's area
    bool warpable(int v) const { return v >= 0 && v < 4 && uint32_t(v) < count && est[v] && big[v]; }
    int of_key(const FgFit& fit, uint32_t key) const {
        for (uint32_t v = 0; v < count; v++)
            if (fit.views[v].key == key) return int(v);
        return -1;
    }
};

RpViews rp_views(const RpFrame& f, const FgFit& fit) {
    RpViews r{};
    r.count = std::min<uint32_t>(fit.view_count, 4);
    double area[4] = {};
    for (uint32_t v = 0; v < r.count; v++) {
        const float* b = fit.views[v].rect;
        area[v] = double(b[2] - b[0]) * double(b[3] - b[1]);
        r.unit = std::max(r.unit, area[v]);
    }
    for (uint32_t v = 0; v < r.count; v++) r.big[v] = area[v] >= 0.15 * r.unit;
    double sx[4] = {}, sy[4] = {}, sf[4] = {};
    uint32_t n[4] = {};
    for (uint32_t i = 0; f.vertices && i < f.prims->count; i++) {
        const FgPrim& p = f.prims->items[i];
        for (int k = 0; k < 3; k++) {
            const FgVertex& v = f.vertices[size_t(i) * 3 + size_t(k)];
            const float Z = p.cam[k][2], H = p.h[k];
            if (v.state != FG_VERTEX_STATIC || v.view >= 4 || !(Z >= 1) || !(H > 0)) continue;
            sx[v.view] += p.sx[k] - p.cam[k][0] * H / Z;
            sy[v.view] += p.sy[k] - p.cam[k][1] * H / Z;
            sf[v.view] += H;
            n[v.view]++;
        }
    }
    for (int v = 0; v < 4; v++) {
        r.est[v] = n[v] > 0;
        r.cx[v] = n[v] ? float(sx[v] / n[v]) : 0.0f;
        r.cy[v] = n[v] ? float(sy[v] / n[v]) : 0.0f;
        r.f[v] = n[v] ? float(sf[v] / n[v]) : 1.0f;
    }
    return r;
}

// The median ratio of camera depth to precise depth over a frame's vertices.
float frame_depth_scale(const FgPrimList& prims) {
    std::vector<float> a, b;
    a.reserve(size_t(prims.count) * 3), b.reserve(size_t(prims.count) * 3);
    for (uint32_t i = 0; i < prims.count; i++)
        for (int k = 0; k < 3; k++) a.push_back(prims.items[i].cam[k][2]), b.push_back(prims.items[i].extra[k]);
    return rp_pz_scale(a.data(), b.data(), uint32_t(a.size()));
}

// The match kind (1 camera-placed, 2 part of an object, 0 none) and view (255 none) of one vertex.
struct RpMatch {
    int kind, view;
};

// The depth pass's vertices of one frame: its triangles by class, then the flat elements of the newer and the older
// frame stamped on top. `newer` is the frame the match kinds are the fit's own; the older frame takes them from the
// vertex map by source.
template <typename MatchOf>
bool rp_build(const RpFrame& f, const RpFrame* stamp_older, bool newer, MatchOf match_of, const RpViews& views,
              const FgFit& fit, float pzs, float margin, uint32_t* n) {
    const double big_share = 0.15 * views.unit;
    const auto push_tri = [&](const FgPrim& p, float dx, const float iz[3], float cls, float view) {
        for (int k = 0; k < 3; k++)
            if (!rp_push_vertex(n, (p.sx[k] + dx) * 2.0f, p.sy[k] * 2.0f, iz[k], cls, view)) return false;
        return true;
    };
    const auto box = [](const FgPrim& p, float* w, float* h) {
        *w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        *h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    };
    const auto view_area = [&](int v) {
        const float* b = fit.views[v].rect;
        return double(b[2] - b[0]) * double(b[3] - b[1]);
    };
    for (uint32_t s = 0; s < f.nshapes; s++) {
        const RpShape& sh = f.shapes[s];
        if (sh.prim < 0) {
            if (!rp_push_quad(n, (sh.x + margin) * 2, sh.y * 2, (sh.x + sh.w + margin) * 2, (sh.y + sh.h) * 2))
                return false;
            continue;
        }
        if (uint32_t(sh.prim) >= f.prims->count) continue;
        const uint32_t i = uint32_t(sh.prim);
        const FgPrim& p = f.prims->items[i];
        RpMatch m[3];
        bool any_source = false, any_locked = false;
        for (int k = 0; k < 3; k++) {
            m[k] = match_of(i, k);
            any_source |= p.source[k] != 0;
            any_locked |= m[k].kind == 2;
        }
        // The older frame keeps no earlier positions: what moves with the camera there counts as moving.
        const bool car = any_locked && (newer ? rp_is_car(f.prims, i, f.vertices, &fit) != 0 : true);
        bool placeable = true;
        for (int k = 0; k < 3; k++)
            placeable &= (m[k].kind == 1 || (m[k].kind == 2 && !car)) && p.cam[k][2] >= 1;
        float iz[3] = {0, 0, 0}, cls = -1, view = 0;
        if (placeable && m[0].view == m[1].view && m[1].view == m[2].view && views.warpable(m[0].view)) {
            for (int k = 0; k < 3; k++) iz[k] = 1.0f / p.cam[k][2];
            cls = 1, view = float(m[0].view);
        } else if (any_source) {
            int v = -1;
            for (int k = 0; k < 3 && v < 0; k++)
                if (m[k].view < 4 && uint32_t(m[k].view) < views.count) v = m[k].view;
            if (v < 0 || view_area(v) >= big_share) {
                float bw, bh;
                box(p, &bw, &bh);
                if (bw <= 96 && bh <= 64) {
                    cls = 2;
                } else if (v >= 0 && views.est[v]) {
                    iz[0] = iz[1] = iz[2] = 0.000001f;
                    cls = 4, view = float(v);
                } else {
                    cls = 2;
                }
            }
        } else if (p.extra[0] >= 1 && p.extra[1] >= 1 && p.extra[2] >= 1) {
            const int v = views.of_key(fit, p.view_key);
            if (views.warpable(v)) {
                for (int k = 0; k < 3; k++) iz[k] = 1.0f / (pzs * p.extra[k]);
                cls = 1, view = float(v);
            }
        }
        if (cls < 0) cls = newer && s_rp.needle && i < s_rp.needle_n && s_rp.needle[i] ? 3 : 0;
        if (!push_tri(p, margin, iz, cls, view)) return false;
    }
    // Flat elements of both frames over the classes, so that the resolve shows them unmoved.
    const float zero[3] = {0, 0, 0};
    const RpFrame* frames[2] = {&f, stamp_older};
    for (int which = 0; which < 2; which++) {
        const RpFrame* g = frames[which];
        if (!g || !g->prims) continue;
        const float dx = margin + (which ? float(g->margin - f.margin) : 0.0f);
        const bool own = which == 0 && newer;
        for (uint32_t s = 0; s < g->nshapes; s++) {
            const RpShape& sh = g->shapes[s];
            if (sh.prim < 0) {
                if (sh.w <= 160 && sh.h <= 120 &&
                    !rp_push_quad(n, (sh.x + dx) * 2, sh.y * 2, (sh.x + sh.w + dx) * 2, (sh.y + sh.h) * 2))
                    return false;
                continue;
            }
            if (uint32_t(sh.prim) >= g->prims->count) continue;
            const FgPrim& p = g->prims->items[sh.prim];
            if (p.source[0] || p.source[1]) continue;
            const bool sourceless = !p.source[2];
            if (own && sourceless && s_rp.needle && uint32_t(sh.prim) < s_rp.needle_n && s_rp.needle[sh.prim])
                continue;  // a matched heads-up-display element shows the previous picture
            float bw, bh;
            box(p, &bw, &bh);
            const double area = double(bw) * double(bh);
            const bool stamp = (area > 0 && area < big_share) || (sourceless && bw <= 160 && bh <= 120);
            if (stamp && !push_tri(p, dx, zero, 0, 0)) return false;
        }
    }
    return true;
}

bool ensure_target(RpDepthTarget& t, int w, int h) {
    if (t.fbo && t.w == w && t.h == h) return true;
    delete_target(t);
    t.tex = make_texture(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    glGenRenderbuffers(1, &t.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(&t.fbo, t.tex, t.rb)) {
        delete_target(t);
        return false;
    }
    t.w = w, t.h = h;
    fg_cost_mark_cold(3);
    return true;
}

template <typename T>
bool grow_array(T** p, uint32_t* cap, uint32_t want) {
    if (want <= *cap) return true;
    const uint32_t n = std::max(want, *cap * 2);
    void* grown = std::realloc(*p, size_t(n) * sizeof(T));
    if (!grown) return false;
    *p = static_cast<T*>(grown);
    *cap = n;
    return true;
}

// The GL state the reprojection changes and hands back.
struct RpSavedState {
    GLint viewport[4], scissor[4];
    GLboolean scissor_on, blend_on, stencil_on;
};

RpSavedState rp_save() {
    RpSavedState s{};
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    s.scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    s.blend_on = glIsEnabled(GL_BLEND);
    s.stencil_on = glIsEnabled(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    return s;
}

void rp_restore(const RpSavedState& s) {
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    const auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_SCISSOR_TEST, s.scissor_on);
    set(GL_BLEND, s.blend_on);
    set(GL_STENCIL_TEST, s.stencil_on);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The captured picture of list `index` at this size, the newest first; -1 none.
int ls_slot(int index, int pw, int ph, int S, int other) {
    for (int i : {s_rp.ls_new, s_rp.ls_new ^ 1})
        if (i != other && index >= 0 && s_rp.ls_fbo[i] && s_rp.ls_li[i] == index && s_rp.ls_S[i] == S &&
            s_rp.ls_w[i] == pw && s_rp.ls_h[i] == ph)
            return i;
    return -1;
}

void view_rows(const FgFit& fit, uint32_t count, double phase, bool older, float rows[12][4]) {
    std::memset(rows, 0, sizeof(float) * 48);
    for (uint32_t v = 0; v < count; v++) {
        float m[9], c[3];
        if (!(older ? fg_view_affine_older(&fit, int(v), m, c, phase) : fg_view_affine(&fit, int(v), m, c, phase)))
            continue;
        for (int r = 0; r < 3; r++)
            for (int j = 0; j < 4; j++) rows[3 * v + uint32_t(r)][j] = j < 3 ? m[3 * r + j] : c[r];
    }
}

}  // namespace

int fg_reproject(const RpFrame& newer, const RpFrame& older, const FgFit* fit, uint64_t flips, GLuint target,
                 int x, int y, int w, double phase, float margin, int h, int S) {
    if (!s_rp.wprog || w <= 0 || h <= 0 || S <= 0 || !fit || !newer.prims) return 0;
    const RpViews views = rp_views(newer, *fit);
    const RpSavedState saved = rp_save();
    const auto fallback = [&] {
        rp_restore(saved);
        s_rp.fallbacks++;
        return 0;
    };
    const int pw = w * S, ph = h * S;
    const int sn = ls_slot(newer.index, pw, ph, S, -1);
    if (sn < 0) return fallback();
    const int so = older.prims ? ls_slot(older.index, pw, ph, S, sn) : -1;
    const bool back_older = so >= 0 && phase < 0.5;
    fg_blit2(s_rp.ls_fbo[back_older ? so : sn], target, 0, 0, x * S, y * S, pw, ph);

    // The newer frame's depth and classes, once per guest frame.
    const int zw = 2 * w, zh = 2 * h;
    const int64_t key = (int64_t(newer.index) + 4 * int64_t(flips)) * 1024 + w;
    if (s_rp.z.key != key || s_rp.z.w != zw || s_rp.z.h != zh) {
        s_rp.z.key = -1;
        if (!ensure_target(s_rp.z, zw, zh)) return fallback();
        if (!grow_array(&s_rp.needle, &s_rp.needle_cap, std::max<uint32_t>(newer.prims->count, 1)))
            return fallback();
        s_rp.needle_n = newer.prims->count;
        fg_hud_match(newer.prims, older.prims, s_rp.needle, 24.0f);
        s_rp.pzs_last = frame_depth_scale(*newer.prims);
        uint32_t n = 0;
        const auto own = [&](uint32_t i, int k) {
            if (!newer.vertices) return RpMatch{0, 255};
            const FgVertex& v = newer.vertices[size_t(i) * 3 + size_t(k)];
            return RpMatch{v.state == FG_VERTEX_STATIC ? 1 : v.state == FG_VERTEX_LOCKED ? 2 : 0, v.view};
        };
        if (!rp_build(newer, older.prims ? &older : nullptr, true, own, views, *fit, s_rp.pzs_last, margin, &n))
            return fallback();
        const uint64_t tz = rt_now_ns();
        rp_draw_depth(s_rp.z.fbo, zw, zh, n);
        s_rp.t_z = ms_since(tz);
        s_rp.z.key = key;
    }

    // The older frame, warped too where it sees what the newer one does not.
    bool use_older = false;
    if (phase < 0.999 && so >= 0 && older.valid && older.margin == newer.margin) {
        const int64_t key2 = key * 4 + older.index;
        use_older = s_rp.z2.key == key2 && s_rp.z2.w == zw && s_rp.z2.h == zh;
        if (!use_older) {
            s_rp.z2.key = -1;
            uint32_t nvm = 0;
            for (uint32_t i = 0; newer.vertices && i < newer.prims->count; i++)
                for (int k = 0; k < 3; k++) nvm += newer.prims->items[i].source[k] != 0;
            bool ok = grow_array(&s_rp.vm, &s_rp.vm_cap, std::max<uint32_t>(nvm, 1));
            if (ok) {
                s_rp.vm_n = 0;
                for (uint32_t i = 0; newer.vertices && i < newer.prims->count; i++)
                    for (int k = 0; k < 3; k++) {
                        const uint32_t id = newer.prims->items[i].source[k];
                        if (!id) continue;
                        const FgVertex& v = newer.vertices[size_t(i) * 3 + size_t(k)];
                        const uint64_t kind = v.state == FG_VERTEX_STATIC ? 1 : v.state == FG_VERTEX_LOCKED ? 2 : 0;
                        s_rp.vm[s_rp.vm_n++] = uint64_t(id) << 32 | kind << 8 | v.view;
                    }
                std::sort(s_rp.vm, s_rp.vm + s_rp.vm_n);
                ok = ensure_target(s_rp.z2, zw, zh);
            }
            uint32_t n = 0;
            const auto mapped = [&](uint32_t i, int k) {
                const uint32_t id = older.prims->items[i].source[k];
                if (!id) return RpMatch{0, 255};
                const uint64_t* at = std::lower_bound(s_rp.vm, s_rp.vm + s_rp.vm_n, uint64_t(id) << 32);
                if (at == s_rp.vm + s_rp.vm_n || (*at >> 32) != id) return RpMatch{0, 255};
                return RpMatch{int((*at >> 8) & 0xFF), int(*at & 0xFF)};
            };
            const float pz2 = ok ? frame_depth_scale(*older.prims) : 1.0f;
            if (ok && rp_build(older, nullptr, false, mapped, views, *fit, pz2, margin, &n)) {
                rp_draw_depth(s_rp.z2.fbo, zw, zh, n);
                s_rp.z2.key = key2;
                use_older = true;
            }
        }
    }

    // Warp: per view its projection and the camera transform at the phase.
    const uint64_t tw = rt_now_ns();
    RpWarpArgs a{};
    a.target = target, a.x = x, a.y = y, a.w = w, a.h = h, a.S = S, a.margin = margin;
    for (int v = 0; v < 4; v++) {
        a.views[v][0] = views.cx[v], a.views[v][1] = views.cy[v], a.views[v][2] = views.f[v];
        a.views[v][3] = views.est[v] ? 1.0f : 0.0f;
    }
    RpWarpArgs an = a, ao = a;
    an.z_tex = s_rp.z.tex, an.src_tex = s_rp.ls_tex[sn];
    view_rows(*fit, views.count, phase, false, an.rows);
    if (use_older) {
        ao.z_tex = s_rp.z2.tex, ao.src_tex = s_rp.ls_tex[so];
        view_rows(*fit, views.count, phase, true, ao.rows);
        s_rp.older_frames++;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * S, y * S, pw, ph);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    if (!use_older) {
        an.stencil = 1;
        rp_warp(an);
    } else if (phase > 0.001) {
        RpWarpArgs& first = phase < 0.5 ? ao : an;
        RpWarpArgs& second = phase < 0.5 ? an : ao;
        first.stencil = 1, second.stencil = 2;
        rp_warp(first);
        rp_warp(second);
    }

    // Resolve: flat elements from the source unmoved, matched heads-up display from the previous picture.
    const bool source_older = use_older && phase < 0.5;
    rp_resolve(source_older ? ao : an, so >= 0 && !source_older ? s_rp.ls_tex[so] : 0);
    s_rp.t_w = ms_since(tw);
    rp_restore(saved);
    s_rp.frames++;
    return 1;
}

}  // namespace glr

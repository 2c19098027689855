// Frame generation by reprojection, its GL resources: the depth-and-class pass that draws the real frame's triangles
// into a buffer of inverse depth, class and view; the warp that moves the real picture cell by cell with each view's
// camera motion; the resolve that fills what the warp leaves from the source or the previous picture; the vertex list
// of the depth pass and the median depth ratio. Everything runs on the thread that holds the context.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/gl_internal.h"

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

void rp_free() {
    if (s_ctx) {
        if (s_rp.vbo) glDeleteBuffers(1, &s_rp.vbo);
        if (s_rp.vao) glDeleteVertexArrays(1, &s_rp.vao);
        if (s_rp.evao) glDeleteVertexArrays(1, &s_rp.evao);
        if (glDeleteProgram) {
            for (GLuint p : {s_rp.zprog, s_rp.wprog, s_rp.rprog})
                if (p) glDeleteProgram(p);
        }
    }
    std::free(s_rp.v);
    std::free(s_rp.ratios);
    s_rp = RpState{};
}

void rp_reset_gl() {
    // The GL names died with the context; the CPU arrays stay the program's to free.
    std::free(s_rp.v);
    std::free(s_rp.ratios);
    s_rp = RpState{};
}

int rp_push_quad(uint32_t* n, float x0, float y0, float x1, float y1) {
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners) {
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
        v[0] = c[0], v[1] = c[1], v[2] = v[3] = v[4] = 0;
        (*n)++;
    }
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
    glDisable(GL_STENCIL_TEST);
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
    rp_pass_end();
}

void rp_resolve(const RpWarpArgs& a, GLuint prev_tex) {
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

}  // namespace glr

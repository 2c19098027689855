// The GL side of an OpenXR session: the copy of the presented window picture into the runtime's image (the flat
// native surface), the copy of a stereo eye with its colour conversion, the two user-interface panels drawn into the
// eye images, and the choice of the desktop mirror. The session layer (render/psx_openxr.h) calls the copies while it
// ends a frame, on the thread that holds the context.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl_internal.h"
#include "render/psx_openxr.h"

using namespace vgl;

namespace glr {

namespace {

const char* const kXrColorFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
out vec4 frag;
void main() {
    vec3 c = texture(u_tex, v_uv).rgb;
    if (u_gamma != 1.0) c = pow(c, vec3(1.0 / u_gamma));
    if (u_linear != 0) c = mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, vec3(lessThanEqual(c, vec3(0.04045))));
    frag = vec4(c, 1.0);
}
)";

const char* const kXrPanelVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
    // Eye images keep the picture's top row first: y is negated so the panels come out upright.
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
    v_uv = a_uv;
}
)";

struct XrGl {
    GLuint color_prog;
    GLint cu_tex, cu_uv_rect, cu_linear, cu_gamma;
    GLuint native_tex;
    GLuint panel_prog, panel_vao, panel_vbo, panel_tex[2];
    GLint pu_tex;
    int mirror = -2;
};
XrGl s_xg;

constexpr GLenum kSrgbFormat = 0x8C43;  // GL_SRGB8_ALPHA8

bool build_color_prog() {
    if (s_xg.color_prog) return true;
    s_xg.color_prog = build_program_ex(kPresentVs, kXrColorFs, 0);
    if (!s_xg.color_prog) return false;
    s_xg.cu_tex = glGetUniformLocation(s_xg.color_prog, "u_tex");
    s_xg.cu_uv_rect = glGetUniformLocation(s_xg.color_prog, "u_uv_rect");
    s_xg.cu_linear = glGetUniformLocation(s_xg.color_prog, "u_linear");
    s_xg.cu_gamma = glGetUniformLocation(s_xg.color_prog, "u_gamma");
    return true;
}

void clear_errors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The bindings and switches a copy into a runtime image changes, put back as they were.
struct CopyState {
    GLboolean scissor, srgb;
    GLint read_fb, draw_fb, read_buffer;
    GLuint tmp_fbo = 0;
    void note() {
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    }
    // A framebuffer over the runtime's texture, bound for drawing; false when it cannot be completed.
    bool target(GLuint tex) {
        glGenFramebuffers(1, &tmp_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp_fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        return true;
    }
    void restore() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
        glReadBuffer(GLenum(read_buffer));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
        if (scissor) glEnable(GL_SCISSOR_TEST);
        else glDisable(GL_SCISSOR_TEST);
        if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
        else glDisable(GL_FRAMEBUFFER_SRGB);
        if (tmp_fbo) glDeleteFramebuffers(1, &tmp_fbo);
        tmp_fbo = 0;
    }
};

void set_enabled(GLenum cap, GLboolean on) {
    if (on) glEnable(cap);
    else glDisable(cap);
}

void rotate(const float q[4], const double v[3], double out[3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // t = 2 (q.xyz x v); out = v + w t + q.xyz x t
    const double t[3] = {2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])};
    out[0] = v[0] + w * t[0] + (y * t[2] - z * t[1]);
    out[1] = v[1] + w * t[1] + (z * t[0] - x * t[2]);
    out[2] = v[2] + w * t[2] + (x * t[1] - y * t[0]);
}

}  // namespace

int openxr_color_draw(GLuint tex, int w, int h, int flip, int linear, float gamma) {
    if (!build_color_prog() || !s_empty_vao) return 0;
    GLint prog, vao, viewport[4], active, bound, min_f, mag_f;
    GLboolean mask[4];
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean was[4];
    for (int i = 0; i < 4; ++i) {
        was[i] = glIsEnabled(caps[i]);
        glDisable(caps[i]);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, w, h);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glUseProgram(s_xg.color_prog);
    glUniform1i(s_xg.cu_tex, 0);
    glUniform1i(s_xg.cu_linear, linear);
    glUniform1f(s_xg.cu_gamma, gamma);
    // Flipped: texture row 0 at the top edge of the target.
    if (flip) glUniform4f(s_xg.cu_uv_rect, 0, 0, 1, 1);
    else glUniform4f(s_xg.cu_uv_rect, 0, 1, 1, 0);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    for (int i = 0; i < 4; ++i) set_enabled(caps[i], was[i]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindVertexArray(GLuint(vao));
    glUseProgram(GLuint(prog));
    return 1;
}

int xr_copy_native_to(bool srgb, const int rect[4], GLuint tex, int w, int h) {
    CopyState st;
    st.note();
    int ok = 0;
    if (st.target(tex)) {
        const GLuint src = s_pt_on ? pt_target_fbo() : 0;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
        glReadBuffer(src ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        clear_errors();
        const int x = rect[0], y = rect[1], rw = rect[2], rh = rect[3];
        if (srgb) {
            glBlitFramebuffer(x, y, x + rw, y + rh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            ok = 1;
        } else {
            if (!s_xg.native_tex) glGenTextures(1, &s_xg.native_tex);
            glBindTexture(GL_TEXTURE_2D, s_xg.native_tex);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, x, y, rw, rh, 0);
            glBindTexture(GL_TEXTURE_2D, 0);
            ok = openxr_color_draw(s_xg.native_tex, w, h, 0, 1, 1.0f);
        }
        glFlush();
        if (glGetError() != GL_NO_ERROR) ok = 0;
        clear_errors();
    }
    st.restore();
    return ok;
}

int xr_copy_eye_to(bool srgb, float gamma, int eye, GLuint tex, int w, int h) {
    GLuint eye_fbo = 0, eye_tex = 0;
    int ew = 0, eh = 0;
    if (!pass_published_eye(eye, &eye_fbo, &eye_tex, &ew, &eh)) return 0;
    CopyState st;
    st.note();
    int ok = 0;
    if (st.target(tex)) {
        if (srgb && gamma == 1.0f) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glBlitFramebuffer(0, eh, ew, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            ok = 1;
        } else {
            ok = openxr_color_draw(eye_tex, w, h, 1, srgb ? 0 : 1, gamma);
        }
        glFlush();
    }
    st.restore();
    return ok;
}

bool xr_panel_vertices(const PsxOpenXrSurface& panel, const PsxOpenXrStats& st, int eye, float out[36]) {
    const float* fov = st.eye_fov[eye];
    const double L = std::tan(double(fov[0])), R = std::tan(double(fov[1]));
    const double U = std::tan(double(fov[2])), D = std::tan(double(fov[3]));
    if (!(R > L) || !(D < U)) return false;
    // In follow mode the panel turns about the vertical axis only, towards the midpoint of the eyes.
    float turn[4] = {panel.orientation[0], panel.orientation[1], panel.orientation[2], panel.orientation[3]};
    if (panel.kind & 1u) {
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = 0.5 * (double(st.eye_position[0][i]) + st.eye_position[1][i]) - panel.position[i];
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 4e-4) return false;
        const double hl = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        const double yaw = hl > 1e-4 ? std::atan2(d[0] / hl, d[2] / hl) : 0.0;
        turn[0] = 0, turn[1] = float(std::sin(yaw / 2)), turn[2] = 0, turn[3] = float(std::cos(yaw / 2));
    }
    const float* eo = st.eye_orientation[eye];
    const float inverse_eye[4] = {-eo[0], -eo[1], -eo[2], eo[3]};
    static const float corner_uv[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < 6; ++c) {
        const float u = corner_uv[c][0], v = corner_uv[c][1];
        const double local[3] = {(u - 0.5) * panel.width_m, (v - 0.5) * panel.height_m, 0};
        double world[3], rel[3], view[3];
        rotate(turn, local, world);
        for (int i = 0; i < 3; ++i) rel[i] = world[i] + panel.position[i] - st.eye_position[eye][i];
        rotate(inverse_eye, rel, view);
        if (view[2] >= -0.02) return false;
        float* o = out + 6 * c;
        o[0] = float((2 * view[0] + (R + L) * view[2]) / (R - L));
        o[1] = float((2 * view[1] + (U + D) * view[2]) / (U - D));
        o[2] = 0;
        o[3] = float(-view[2]);
        o[4] = u;
        o[5] = v;
    }
    return true;
}

int xr_draw_panels(int eye, const PsxOpenXrStats& st, const PsxOpenXrSurface* panels, int n) {
    if (n <= 0) return 1;
    GLuint eye_fbo = 0, eye_tex = 0;
    int ew = 0, eh = 0;
    if (!pass_published_eye(eye, &eye_fbo, &eye_tex, &ew, &eh)) return 1;
    if (!s_xg.panel_prog) {
        s_xg.panel_prog = build_program_ex(kXrPanelVs, kOverlayFs, 0);
        if (!s_xg.panel_prog) return 0;
        s_xg.pu_tex = glGetUniformLocation(s_xg.panel_prog, "u_tex");
    }
    if (!s_xg.panel_vao) {
        glGenVertexArrays(1, &s_xg.panel_vao);
        glGenBuffers(1, &s_xg.panel_vbo);
        glGenTextures(2, s_xg.panel_tex);
    }
    GLint prog, vao, abuf, active, tex0, draw_fb, viewport[4], bsrc_rgb, bdst_rgb, bsrc_a, bdst_a, beq_rgb, beq_a;
    GLint align, unpack_buf, row_len, skip_rows, skip_px;
    GLboolean mask[4];
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abuf);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetIntegerv(GL_BLEND_SRC_RGB, &bsrc_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &bdst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &bsrc_a);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &bdst_a);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &beq_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &beq_a);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buf);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_len);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_px);
    const GLenum caps[6] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};
    GLboolean was[6];
    for (int i = 0; i < 6; ++i) {
        was[i] = glIsEnabled(caps[i]);
        glDisable(caps[i]);
    }

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, eye_fbo);
    glViewport(0, 0, ew, eh);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glUseProgram(s_xg.panel_prog);
    glUniform1i(s_xg.pu_tex, 0);
    glBindVertexArray(s_xg.panel_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_xg.panel_vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    for (int i = 0; i < n && i < 2; ++i) {
        float verts[36];
        if (!panels[i].pixels || !xr_panel_vertices(panels[i], st, eye, verts)) continue;
        glBindTexture(GL_TEXTURE_2D, s_xg.panel_tex[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(panels[i].width), GLsizei(panels[i].height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, panels[i].pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

    for (int i = 0; i < 6; ++i) set_enabled(caps[i], was[i]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_len);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_px);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_buf));
    glBlendEquationSeparate(GLenum(beq_rgb), GLenum(beq_a));
    glBlendFuncSeparate(GLenum(bsrc_rgb), GLenum(bdst_rgb), GLenum(bsrc_a), GLenum(bdst_a));
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
    glActiveTexture(GLenum(active));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(abuf));
    glBindVertexArray(GLuint(vao));
    glUseProgram(GLuint(prog));
    return 1;
}

int openxr_surface_draw(int eye) {
    PsxOpenXrSurface panels[2];
    int n = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        PsxOpenXrSurface p;
        std::memset(&p, 0, sizeof p);
        p.size = sizeof p;
        if (psx_openxr_surface_get(i, &p)) panels[n++] = p;
    }
    if (!n) return 1;
    PsxOpenXrStats st;
    psx_openxr_stats(&st);
    return xr_draw_panels(eye, st, panels, n);
}

int openxr_copy_native(void*, int, uint32_t tex, uint32_t w, uint32_t h) {
    PsxOpenXrStats st;
    psx_openxr_stats(&st);
    int rect[4];
    xr_native_rect(rect);
    return xr_copy_native_to(st.swapchain_format == kSrgbFormat, rect, GLuint(tex), int(w), int(h));
}

int openxr_copy_eye(void*, int eye, uint32_t tex, uint32_t w, uint32_t h) {
    if (eye < 0 || eye > 1 || !openxr_surface_draw(eye)) return 0;
    PsxOpenXrStats st;
    psx_openxr_stats(&st);
    return xr_copy_eye_to(st.swapchain_format == kSrgbFormat, s_present_gamma, eye, GLuint(tex), int(w), int(h));
}

int xr_mirror_mode(const char* v) {
    if (!v || !*v) return 1;
    if (!std::strcmp(v, "0")) return 0;
    if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
    if (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3")) return 3;
    return 1;
}

int xr_mirror_active() {
    if (s_xg.mirror == -2) s_xg.mirror = xr_mirror_mode(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    if (s_xg.mirror == 0) return 0;
    return psx_openxr_session_active();
}

int xr_mirror() { return s_xg.mirror; }

void xr_reset_gl() { s_xg = XrGl{}; }  // the mirror setting is read again by the next renderer

}  // namespace glr

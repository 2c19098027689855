// OpenGL renderer: the picture settings (post anti-aliasing, upscaler sharpening, bloom, movie filter and chroma,
// display aspect, scanlines, gamma, bezel) and the post-processing presenter that runs the enabled preset stages
// over the picture's rectangle of the window. Each stage reads the window as it is and its last pass writes the
// rectangle back, so the stages follow each other through the window image.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl_depth.h"
#include "render/gl_internal.h"
#include "render/gl_postfx_preset.h"
#include "runtime/cpu/gte/gte_projection.h"

using namespace vgl;

namespace glr {

int s_post_aa;
int s_upscaler;
int s_fsr_sharpness = 90;
float s_fsr_rcas_con = 0.87055057f;
float s_bloom;
float s_bloom_thr = 0.55f;
int s_fmv_chroma;
int s_fmv_filter_cfg;
int s_aspect_num = 4, s_aspect_den = 3;
int s_scanline_on;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;
GLuint s_bezel_tex;
int s_bezel_w, s_bezel_h;
uint64_t s_bloom_passes, s_paa_passes, s_fsr_rcas_passes, s_pfx_builds, s_pfx_reused;
int s_fsr_easu_used;
uint64_t s_fsr_easu_frames, s_fmv_chroma_frames;
int s_bcls_on;

namespace {

constexpr int kStages = 5;

struct PassGl {
    GLuint prog;
    GLint u_rcp, u_size, u_org, u_time, u_proj;
    GLint samplers[PFX_MAX_INPUTS];
    GLint uniforms[PFX_MAX_UNIFORMS];
    GLuint out_tex, out_fbo;
    int out_w, out_h;
    GLuint down_tex, down_fbo;
    int down_w, down_h;
    GLuint hist_tex, hist_fbo;
    int hist_w, hist_h;
    int history;
};
struct StageGl {
    PassGl passes[PFX_MAX_PASSES];
    int built, broken;
    std::chrono::steady_clock::time_point start;
    bool started;
};
StageGl s_stage_gl[kStages];
GLuint s_post_copy_tex, s_post_copy_fbo;
int s_post_copy_w, s_post_copy_h;

// The picture's source surface for the mask and depth inputs, noted by the presenter (rectangle in its pixels).
struct PfxSource {
    int valid;
    GLuint fbo;
    int x, y, w, h;
};
PfxSource s_src;
// The source rectangle's depth and stencil copied out of the surface, and its mask at the source size.
GLuint s_extract_ds, s_extract_mask, s_extract_fbo;
int s_extract_w, s_extract_h;
// The mask and depth images in the picture rectangle's size and orientation.
GLuint s_mask_tex, s_mask_fbo, s_depth_tex, s_depth_fbo;
int s_mask_w, s_mask_h, s_mask_ok, s_depth_w, s_depth_h, s_depth_ok;
GLuint s_mask_prog, s_mask_map_prog, s_depth_map_prog;
GLint s_mask_u_v = -1;
struct MapUniforms {
    GLint s, src, dst;
};
MapUniforms s_mask_map_u, s_depth_map_u;

const char* const kPassVs = R"(#version 330 core
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
    v_uv = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

void delete_target(GLuint* tex, GLuint* fbo, int* w, int* h) {
    if (s_ctx) {
        if (*fbo) glDeleteFramebuffers(1, fbo);
        if (*tex) glDeleteTextures(1, tex);
    }
    *tex = *fbo = 0;
    *w = *h = 0;
}

// Makes or resizes a colour target of the given format (RGBA8, RGBA16F, R8 or R32F); false when the framebuffer
// cannot be completed.
bool ensure_target_as(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, GLenum internal_format,
                      int nearest) {
    if (*tex && *tw == w && *th == h) return true;
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const bool single = internal_format == GL_R8 || internal_format == GL_R32F;
    const bool floats = internal_format == GL_RGBA16F || internal_format == GL_R32F;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, single ? GL_RED : GL_RGBA,
                 floats ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!*fbo) glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    *tw = w;
    *th = h;
    return ok;
}

bool ensure_target(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, int format, int nearest) {
    return ensure_target_as(tex, fbo, tw, th, w, h, format ? GL_RGBA16F : GL_RGBA8, nearest);
}

// The mask (R8) and depth (R32F) images; a new size leaves them not valid.
bool ensure_plane(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, GLenum internal_format, int* valid) {
    if (*tex && *tw == w && *th == h) return true;
    *valid = 0;
    return ensure_target_as(tex, fbo, tw, th, w, h, internal_format, 1);
}

const char* const kMaskFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Nearest resampling of a source-size extract into the picture rectangle, turned upright: the surface's first row
// is the top of the picture, the window's the bottom.
#define VGL_MAP_GLSL \
    "uniform sampler2D u_s;\n" \
    "uniform vec4 u_src;\n" /* x0, y0, x1, y1 in texels */ \
    "uniform vec4 u_dst;\n" /* x, y, width, height in target pixels */ \
    "out vec4 o;\n" \
    "float fetch_mapped() {\n" \
    "    vec2 f = gl_FragCoord.xy;\n" \
    "    ivec2 t = ivec2(u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.z),\n" \
    "                    u_src.y + floor((u_dst.w - f.y) * (u_src.w - u_src.y) / u_dst.w));\n" \
    "    t = clamp(t, ivec2(u_src.xy), ivec2(u_src.zw) - 1);\n" \
    "    return texelFetch(u_s, t, 0).r;\n" \
    "}\n"

const char* const kMaskMapFs = "#version 330 core\n" VGL_MAP_GLSL
                               "void main() { o = vec4(fetch_mapped()); }\n";
// Depth as the distance the game projected: 2D draws keep depth 0.5 and the far plane 1, both mapped to 0.
const char* const kDepthMapFs = "#version 330 core\n" VGL_MAP_GLSL
                                "void main() {\n"
                                "    float d = fetch_mapped();\n"
                                "    float sz = 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
                                "    if (d >= 0.999999 || abs(d - 0.5) < 1e-6) sz = 0.0;\n"
                                "    o = vec4(sz);\n"
                                "}\n";

bool build_map_programs() {
    if (!s_mask_prog) {
        s_mask_prog = build_program_ex(kPassVs, kMaskFs, 0);
        if (s_mask_prog) s_mask_u_v = glGetUniformLocation(s_mask_prog, "u_v");
    }
    auto map = [](GLuint* prog, MapUniforms* u, const char* fs) {
        if (*prog) return;
        *prog = build_program_ex(kPassVs, fs, 0);
        if (!*prog) return;
        u->s = glGetUniformLocation(*prog, "u_s");
        u->src = glGetUniformLocation(*prog, "u_src");
        u->dst = glGetUniformLocation(*prog, "u_dst");
    };
    map(&s_mask_map_prog, &s_mask_map_u, kMaskMapFs);
    map(&s_depth_map_prog, &s_depth_map_u, kDepthMapFs);
    return s_mask_prog && s_mask_map_prog && s_depth_map_prog;
}

// Copies the source rectangle's depth and stencil out of its surface into a texture of the rectangle's size, and
// makes the source-size mask: 1 where the stencil carries the bloom bit (value 2).
bool extract_source() {
    const int w = s_src.w, h = s_src.h;
    if (w != s_extract_w || h != s_extract_h || !s_extract_fbo) {
        if (!s_extract_ds) glGenTextures(1, &s_extract_ds);
        glBindTexture(GL_TEXTURE_2D, s_extract_ds);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, w, h, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
        if (!s_extract_mask) glGenTextures(1, &s_extract_mask);
        glBindTexture(GL_TEXTURE_2D, s_extract_mask);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!s_extract_fbo) glGenFramebuffers(1, &s_extract_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, s_extract_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_extract_mask, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, s_extract_ds, 0);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        s_extract_w = w;
        s_extract_h = h;
        if (!ok) {
            s_extract_w = s_extract_h = 0;
            return false;
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_src.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_extract_fbo);
    glBlitFramebuffer(s_src.x, s_src.y, s_src.x + w, s_src.y + h, 0, 0, w, h,
                      GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, s_extract_fbo);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0);
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glUseProgram(s_mask_prog);
    glUniform1f(s_mask_u_v, 1.0f);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void map_plane(GLuint fbo, GLuint prog, const MapUniforms& u, GLuint src_tex, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src_tex);
    glUniform1i(u.s, 0);
    glUniform4f(u.src, 0.0f, 0.0f, float(s_extract_w), float(s_extract_h));
    glUniform4f(u.dst, 0.0f, 0.0f, float(w), float(h));
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Makes the mask and (when wanted) depth images of this present ready; false when a stage needing them must skip.
bool planes_ready(bool fresh, bool need_mask, bool need_depth, int w, int h, bool* extracted) {
    if (!build_map_programs()) return false;
    if (need_mask && !ensure_plane(&s_mask_tex, &s_mask_fbo, &s_mask_w, &s_mask_h, w, h, GL_R8, &s_mask_ok))
        return false;
    if (need_depth && !ensure_plane(&s_depth_tex, &s_depth_fbo, &s_depth_w, &s_depth_h, w, h, GL_R32F, &s_depth_ok))
        return false;
    if (fresh && s_src.valid && !*extracted && extract_source()) {
        *extracted = true;
        if (s_mask_tex && s_mask_w == w && s_mask_h == h) {
            map_plane(s_mask_fbo, s_mask_map_prog, s_mask_map_u, s_extract_mask, w, h);
            s_mask_ok = 1;
        }
        if (s_depth_tex && s_depth_w == w && s_depth_h == h) {
            map_plane(s_depth_fbo, s_depth_map_prog, s_depth_map_u, s_extract_ds, w, h);
            s_depth_ok = 1;
        }
    }
    return (!need_mask || s_mask_ok) && (!need_depth || s_depth_ok);
}

// Compiles every pass of a loaded stage; a pass that does not compile switches the stage off.
bool build_stage(int stage) {
    StageGl& sg = s_stage_gl[stage];
    if (sg.broken) return false;
    if (sg.built) return true;
    const PfxChain* chain = pfx_stage_chain(stage);
    if (!chain) return false;
    for (int i = 0; i < chain->pass_count; i++) {
        const PfxPass& pass = chain->passes[i];
        std::string fs =
            "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
            "uniform float u_time; uniform vec4 u_proj;\n";
        for (int k = 0; k < pass.input_count; k++) fs += "uniform sampler2D " + std::string(pass.inputs[k].sampler) + ";\n";
        for (int k = 0; k < pass.uniform_count; k++) {
            static const char* const kTypes[] = {"float", "float", "vec2", "vec3", "vec4"};
            const std::string decl = std::string(kTypes[pass.uniforms[k].count]) + " " + pass.uniforms[k].name + ";";
            if (!std::strstr(pass.shader, decl.c_str())) fs += "uniform " + decl + "\n";
        }
        fs += pass.shader;
        PassGl& pg = sg.passes[i];
        pg.prog = build_program_ex(kPassVs, fs.c_str(), 0);
        s_pfx_builds++;
        if (!pg.prog) {
            std::printf("vexlan: post effect '%s' pass '%s' does not compile; stage off\n", chain->name, pass.name);
            sg.broken = 1;
            return false;
        }
        pg.u_rcp = glGetUniformLocation(pg.prog, "u_rcp");
        pg.u_size = glGetUniformLocation(pg.prog, "u_size");
        pg.u_org = glGetUniformLocation(pg.prog, "u_org");
        pg.u_time = glGetUniformLocation(pg.prog, "u_time");
        pg.u_proj = glGetUniformLocation(pg.prog, "u_proj");
        for (int k = 0; k < pass.input_count; k++) pg.samplers[k] = glGetUniformLocation(pg.prog, pass.inputs[k].sampler);
        for (int k = 0; k < pass.uniform_count; k++)
            pg.uniforms[k] = glGetUniformLocation(pg.prog, pass.uniforms[k].name);
        pg.history = 0;
        for (int k = 0; k < pass.input_count; k++) pg.history |= pass.inputs[k].source == PFX_SRC_HISTORY;
    }
    sg.built = 1;
    return true;
}

// The settings own the built-in stages' knobs: sharpness, bloom strength and threshold.
bool setting_uniform(int stage, const char* name, float* value) {
    if (stage == PFX_STAGE_RCAS && !std::strcmp(name, "u_con")) *value = s_fsr_rcas_con;
    else if (stage == PFX_STAGE_BLOOM && !std::strcmp(name, "u_strength")) *value = s_bloom;
    else if (stage == PFX_STAGE_BLOOM && !std::strcmp(name, "u_thr")) *value = s_bloom_thr;
    else return false;
    return true;
}

void set_pass_uniform(int stage, const PfxUniform& u, GLint loc) {
    if (loc < 0) return;
    float v[4] = {u.values[0], u.values[1], u.values[2], u.values[3]};
    if (!setting_uniform(stage, u.name, &v[0])) pfx_live_uniform(u.name, v);
    switch (u.count) {
        case 1: glUniform1f(loc, v[0]); break;
        case 2: glUniform2f(loc, v[0], v[1]); break;
        case 3: glUniform3f(loc, v[0], v[1], v[2]); break;
        default: glUniform4f(loc, v[0], v[1], v[2], v[3]); break;
    }
}

// The game's projection as post effects see it: focal scale, centre in picture fractions, aspect.
void projection_uniform(int w, int h, float out[4]) {
    GtePostfxProjection p{256, 160 * 65536, 120 * 65536};
    gte_postfx_projection_read(&p);
    const float a = float(w) / float(h);
    out[0] = p.h > 0 ? 240.0f / float(p.h) : 0.9375f;
    out[1] = (float(p.ofx) / 65536.0f - 160.0f) / (240.0f * a) + 0.5f;
    out[2] = p.ofy > 0 ? 1.0f - (float(p.ofy) / 65536.0f) / 240.0f : 0.5f;
    out[3] = a;
}

// Runs one stage over the window rectangle (x, y, w, h in GL window pixels).
void run_stage(int stage, int x, int y, int w, int h, bool real) {
    const PfxChain* chain = pfx_stage_chain(stage);
    StageGl& sg = s_stage_gl[stage];
    if (!chain || !build_stage(stage)) return;
    if (!sg.started) {
        sg.start = std::chrono::steady_clock::now();
        sg.started = true;
    }
    const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - sg.start).count();
    if (!ensure_target(&s_post_copy_tex, &s_post_copy_fbo, &s_post_copy_w, &s_post_copy_h, w, h, 0, 0)) return;
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_post_copy_fbo);
    glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int i = 0; i < chain->pass_count; i++) {
        const PfxPass& pass = chain->passes[i];
        PassGl& pg = sg.passes[i];
        const bool last = i + 1 == chain->pass_count;
        const int ow = last ? w : std::max(1, int(float(w) * pass.scale));
        const int oh = last ? h : std::max(1, int(float(h) * pass.scale));
        if (!real && pass.generated && pg.out_fbo && pg.out_w == ow && pg.out_h == oh) {
            s_pfx_reused++;  // keeps the last real frame's output
            continue;
        }
        if (!last && !ensure_target(&pg.out_tex, &pg.out_fbo, &pg.out_w, &pg.out_h, ow, oh, pass.format, pass.filter))
            return;
        glUseProgram(pg.prog);
        for (int k = 0; k < pass.input_count; k++) {
            const int src = pass.inputs[k].source;
            GLuint tex = s_post_copy_tex;
            if (src == PFX_SRC_SOURCE_DOWN) {
                if (ensure_target(&pg.down_tex, &pg.down_fbo, &pg.down_w, &pg.down_h, ow, oh, 0, 0)) {
                    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_post_copy_fbo);
                    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pg.down_fbo);
                    glBlitFramebuffer(0, 0, w, h, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
                    glBindFramebuffer(GL_FRAMEBUFFER, 0);
                    tex = pg.down_tex;
                }
            } else if (src == PFX_SRC_MASK) {
                tex = s_mask_tex;
            } else if (src == PFX_SRC_DEPTH) {
                tex = s_depth_tex;
            } else if (src == PFX_SRC_HISTORY) {
                tex = pg.hist_tex ? pg.hist_tex : s_mask_tex;
            } else if (src >= 0) {
                tex = sg.passes[src].out_tex;
            }
            glActiveTexture(GLenum(GL_TEXTURE0 + k));
            glBindTexture(GL_TEXTURE_2D, tex);
            glUniform1i(pg.samplers[k], k);
        }
        glActiveTexture(GL_TEXTURE0);
        for (int k = 0; k < pass.uniform_count; k++) set_pass_uniform(stage, pass.uniforms[k], pg.uniforms[k]);
        glUniform2f(pg.u_size, float(ow), float(oh));
        glUniform2f(pg.u_rcp, 1.0f / float(ow), 1.0f / float(oh));
        glUniform2i(pg.u_org, last ? x : 0, last ? y : 0);
        glUniform1f(pg.u_time, seconds);
        if (pg.u_proj >= 0) {
            float proj[4];
            projection_uniform(w, h, proj);
            glUniform4f(pg.u_proj, proj[0], proj[1], proj[2], proj[3]);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, last ? 0 : pg.out_fbo);
        if (last) glViewport(x, y, w, h);
        else glViewport(0, 0, ow, oh);
        if (pass.blend) {
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        } else {
            glDisable(GL_BLEND);
        }
        glBindVertexArray(s_empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glDisable(GL_BLEND);
        if (pg.history && real && !last &&
            ensure_target(&pg.hist_tex, &pg.hist_fbo, &pg.hist_w, &pg.hist_h, ow, oh, pass.format, pass.filter)) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, pg.out_fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pg.hist_fbo);
            glBlitFramebuffer(0, 0, ow, oh, 0, 0, ow, oh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    for (int k = 0; k < PFX_MAX_INPUTS; k++) {
        glActiveTexture(GLenum(GL_TEXTURE0 + k));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    if (stage == PFX_STAGE_RCAS) s_fsr_rcas_passes++;
    if (stage == PFX_STAGE_BLOOM) s_bloom_passes++;
    if (stage == PFX_STAGE_FXAA || stage == PFX_STAGE_FXAA_HQ) s_paa_passes++;
}

}  // namespace

}  // namespace glr

void pfx_stage_release_gl(int stage);

namespace glr {

bool postfx_wanted() { return s_upscaler == 1 || s_bloom > 0.0f || pfx_user_path_set() || s_post_aa == 1 || s_post_aa == 2; }

void postfx_note_source(GLuint fbo, int x, int y, int w, int h) {
    s_src.valid = s_bcls_on && fbo && w > 0 && h > 0;
    s_src.fbo = fbo;
    s_src.x = x, s_src.y = y, s_src.w = w, s_src.h = h;
}

void postfx_present(int fresh, int real, int x, int y, int w, int h) {
    if (!s_ctx) {
        s_src.valid = 0;
        return;
    }
    int ww = 0, wh = 0;
    if (s_platform && s_platform->drawable_size) s_platform->drawable_size(s_win, &ww, &wh);
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (ww > 0 && x + w > ww) w = ww - x;
    if (wh > 0 && y + h > wh) h = wh - y;
    if (w <= 7 || h <= 7) {
        s_src.valid = 0;
        return;
    }
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST),
                    scissor = glIsEnabled(GL_SCISSOR_TEST), stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    const bool want[kStages] = {s_upscaler == 1, s_bloom > 0.0f, pfx_user_path_set() != 0,
                                s_post_aa == 1 && real, s_post_aa == 2 && real};
    bool extracted = false;
    for (int stage = 0; stage < kStages; stage++) {
        if (!want[stage] || !pfx_stage_load(stage)) continue;
        if (stage == PFX_STAGE_RCAS && !s_fsr_easu_used) continue;  // only an upscaled picture is sharpened
        const PfxChain* chain = pfx_stage_chain(stage);
        if ((chain->reads_mask || chain->reads_depth) &&
            !planes_ready(fresh != 0, chain->reads_mask, chain->reads_depth, w, h, &extracted))
            continue;
        run_stage(stage, x, y, w, h, real != 0);
    }
    s_src.valid = 0;
    pfx_mask_wanted_update();  // a user preset's inputs are known once it has loaded
    auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    restore(GL_BLEND, blend);
    restore(GL_DEPTH_TEST, depth);
    restore(GL_SCISSOR_TEST, scissor);
    restore(GL_STENCIL_TEST, stencil);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Whether drawing classifies primitives for the mask: bloom is on, or a loaded active stage reads the mask.
void pfx_mask_wanted_update() {
    int on = s_bloom > 0.0f;
    const PfxChain* user = pfx_user_path_set() ? pfx_stage_chain(PFX_STAGE_USER) : nullptr;
    if (user && user->reads_mask) on = 1;
    gte_postfx_projection_enable(postfx_wanted() ? 1 : 0);
    if (on == s_bcls_on) return;
    if (s_ctx) flush_batches(12001, 12002);
    s_bcls_on = on;
    pgxp_render_wanted_update();  // the classification needs the precise 3D vertices
}

void postfx_reset_gl() {
    for (int stage = 0; stage < kStages; stage++) pfx_stage_release_gl(stage);
    s_post_copy_tex = s_post_copy_fbo = 0;
    s_post_copy_w = s_post_copy_h = 0;
    s_mask_tex = s_mask_fbo = s_depth_tex = s_depth_fbo = 0;
    s_mask_w = s_mask_h = s_mask_ok = s_depth_w = s_depth_h = s_depth_ok = 0;
    s_extract_ds = s_extract_mask = s_extract_fbo = 0;
    s_extract_w = s_extract_h = 0;
    s_mask_prog = s_mask_map_prog = s_depth_map_prog = 0;
    s_src.valid = 0;
    s_bezel_tex = 0;
}

}  // namespace glr

using namespace glr;

void pfx_stage_release_gl(int stage) {
    if (stage < 0 || stage >= kStages) return;
    StageGl& sg = s_stage_gl[stage];
    for (PassGl& pg : sg.passes) {
        if (s_ctx && pg.prog && glDeleteProgram) glDeleteProgram(pg.prog);
        pg.prog = 0;
        delete_target(&pg.out_tex, &pg.out_fbo, &pg.out_w, &pg.out_h);
        delete_target(&pg.down_tex, &pg.down_fbo, &pg.down_w, &pg.down_h);
        delete_target(&pg.hist_tex, &pg.hist_fbo, &pg.hist_w, &pg.hist_h);
        pg.history = 0;
    }
    sg.built = sg.broken = 0;
    sg.started = false;
}

extern "C" {

int gl_renderer_set_post_aa(unsigned mode) {
    gl_rth_acquire("post_aa");
    s_post_aa = mode < 3 ? int(mode) : 0;
    pfx_mask_wanted_update();
    return 1;
}
unsigned gl_renderer_post_aa(void) { return unsigned(s_post_aa); }
uint64_t gl_renderer_post_aa_passes(void) { return s_paa_passes; }

void gl_renderer_set_upscaler(int mode, int sharpness) {
    gl_rth_acquire("set_upscaler");
    s_upscaler = mode == 1;
    s_fsr_sharpness = sharpness < 0 ? 0 : sharpness > 100 ? 100 : sharpness;
    s_fsr_rcas_con = std::exp2f(-2.0f * (1.0f - float(s_fsr_sharpness) / 100.0f));
    if (!s_upscaler) s_fsr_easu_used = 0;
    pfx_mask_wanted_update();
}
int gl_renderer_upscaler(void) { return s_upscaler; }
int gl_renderer_upscaler_engaged(void) { return s_upscaler == 1 && s_fsr_easu_used; }
void gl_renderer_upscaler_stats(uint32_t* sharpness, uint64_t* upscaled_quads, uint64_t* sharpening_runs) {
    gl_rth_acquire("upscaler");
    if (sharpness) *sharpness = uint32_t(s_fsr_sharpness);
    if (upscaled_quads) *upscaled_quads = s_fsr_easu_frames;
    if (sharpening_runs) *sharpening_runs = s_fsr_rcas_passes;
}
double gl_renderer_post_aa_gpu_us(void) { return 0.0; }  // the passes are not timed

void gl_renderer_bloom_debug(GlBloomStats* out, float strength, float threshold) {
    gl_rth_acquire("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold;
    if (!out) return;
    *out = GlBloomStats{};
    out->strength = s_bloom;
    out->threshold = s_bloom_thr;
    out->runs = s_bloom_passes;
    out->reused_passes = s_pfx_reused;
}

void gl_renderer_set_bloom(float strength) {
    gl_rth_acquire("set_bloom");
    if (const char* env = std::getenv("PSX_BLOOM"); env && *env) strength = float(std::strtod(env, nullptr));
    if (!(strength >= 0.0f)) strength = 0.0f;
    s_bloom = strength > 2.0f ? 2.0f : strength;
    pfx_mask_wanted_update();
}
float gl_renderer_get_bloom(void) { return s_bloom; }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_acquire("set_fmv_chroma_smoothing");
    s_fmv_chroma = on != 0;
    return s_fmv_chroma;
}
int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames(void) { return s_fmv_chroma_frames; }

void gl_renderer_set_fmv_filter(unsigned filter) {
    gl_rth_acquire("set_fmv_filter");
    if (filter <= 3) s_fmv_filter_cfg = int(filter);
}

void gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_acquire("set_display_aspect");
    if (num < 1 || den < 1) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

void gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_acquire("set_scanlines");
    s_scanline_on = on != 0;
    s_scanline_strength = strength < 0.0f ? 0.0f : strength > 1.0f ? 1.0f : strength;
}
int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma) {
    gl_rth_acquire("set_post_gamma");
    if (!std::isfinite(gamma)) gamma = 1.0f;
    gamma = gamma < 0.5f ? 0.5f : gamma > 3.0f ? 3.0f : gamma;
    if (std::fabs(gamma - 1.0f) <= 0.005f) gamma = 1.0f;
    if (gamma == s_present_gamma) return;
    s_present_gamma = gamma;
    present_force(2);  // the held image and the skip state carried the old gamma
}
float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height) {
    gl_rth_acquire("set_bezel");
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width < 1 || height < 1) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    s_bezel_w = width;
    s_bezel_h = height;
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}
int gl_renderer_has_bezel(void) { return s_bezel_tex != 0; }

}  // extern "C"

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

#include "render/gl_internal.h"
#include "render/gl_postfx_preset.h"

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
uint64_t s_bloom_passes, s_paa_passes, s_fsr_rcas_passes, s_pfx_builds;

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
GLuint s_mask_tex, s_depth_tex;  // 1 x 1 placeholders: no primitive is classified for bloom or depth yet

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

// Makes or resizes a colour target; false when the framebuffer cannot be completed.
bool ensure_target(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h, int format, int nearest) {
    if (*tex && *tw == w && *th == h) return true;
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, format ? GL_RGBA16F : GL_RGBA8, w, h, 0, GL_RGBA,
                 format ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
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

GLuint placeholder(GLenum internal_format, GLenum format, GLenum type) {
    GLuint tex = 0;
    const float zero[4] = {0, 0, 0, 0};
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), 1, 1, 0, format, type, zero);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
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

void set_pass_uniform(const PfxUniform& u, GLint loc) {
    if (loc < 0) return;
    float v[4] = {u.values[0], u.values[1], u.values[2], u.values[3]};
    pfx_live_uniform(u.name, v);
    switch (u.count) {
        case 1: glUniform1f(loc, v[0]); break;
        case 2: glUniform2f(loc, v[0], v[1]); break;
        case 3: glUniform3f(loc, v[0], v[1], v[2]); break;
        default: glUniform4f(loc, v[0], v[1], v[2], v[3]); break;
    }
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
        if (!real && pass.generated && pg.out_tex) continue;  // keeps the last real frame's output
        const int ow = last ? w : std::max(1, int(std::lround(w * pass.scale)));
        const int oh = last ? h : std::max(1, int(std::lround(h * pass.scale)));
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
        for (int k = 0; k < pass.uniform_count; k++) set_pass_uniform(pass.uniforms[k], pg.uniforms[k]);
        glUniform2f(pg.u_size, float(ow), float(oh));
        glUniform2f(pg.u_rcp, 1.0f / float(ow), 1.0f / float(oh));
        glUniform2i(pg.u_org, last ? x : 0, last ? y : 0);
        glUniform1f(pg.u_time, seconds);
        glUniform4f(pg.u_proj, 0, 0, 0, 0);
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

void postfx_present(int fresh, int real, int x, int y, int w, int h) {
    (void)fresh;
    if (!s_ctx || w <= 0 || h <= 0) return;
    if (!s_mask_tex) s_mask_tex = placeholder(GL_R8, GL_RED, GL_FLOAT);
    if (!s_depth_tex) s_depth_tex = placeholder(GL_R32F, GL_RED, GL_FLOAT);
    const bool want[kStages] = {s_upscaler == 1, s_bloom > 0.0f, pfx_user_path_set() != 0, s_post_aa == 1,
                                s_post_aa == 2};
    for (int stage = 0; stage < kStages; stage++)
        if (want[stage] && pfx_stage_load(stage)) run_stage(stage, x, y, w, h, real != 0);
}

void postfx_reset_gl() {
    for (int stage = 0; stage < kStages; stage++) pfx_stage_release_gl(stage);
    s_post_copy_tex = s_post_copy_fbo = 0;
    s_post_copy_w = s_post_copy_h = 0;
    s_mask_tex = s_depth_tex = 0;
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
    gl_rth_acquire("set_post_aa");
    s_post_aa = mode < 3 ? int(mode) : 0;
    return 1;
}
unsigned gl_renderer_post_aa(void) { return unsigned(s_post_aa); }
uint64_t gl_renderer_post_aa_passes(void) { return s_paa_passes; }

void gl_renderer_set_upscaler(int mode, int sharpness) {
    gl_rth_acquire("set_upscaler");
    s_upscaler = mode == 1;
    s_fsr_sharpness = sharpness < 0 ? 0 : sharpness > 100 ? 100 : sharpness;
    s_fsr_rcas_con = std::exp2f(-2.0f * (1.0f - float(s_fsr_sharpness) / 100.0f));
}
int gl_renderer_upscaler(void) { return s_upscaler; }

void gl_renderer_set_bloom(float strength) {
    gl_rth_acquire("set_bloom");
    if (const char* env = std::getenv("PSX_BLOOM"); env && *env) strength = float(std::strtod(env, nullptr));
    if (!(strength >= 0.0f)) strength = 0.0f;
    s_bloom = strength > 2.0f ? 2.0f : strength;
}
float gl_renderer_get_bloom(void) { return s_bloom; }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_acquire("set_fmv_chroma_smoothing");
    s_fmv_chroma = on != 0;
    return s_fmv_chroma;
}
int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }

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

// OpenGL renderer: mod texture banks. A mod registers images of 16-bit texels by bank id; a primitive the GPU core
// draws with a bank selected samples the bank's texture in place of VRAM (its CLUT from the bank too, or from VRAM
// when the bank asks for the live CLUT). Each bank's texture is made on first selection and kept until forgotten.
#include <cstdint>

#include "mods/mod_netplay_profile.h"
#include "mods/texture_banks.h"
#include "render/gl_internal.h"

using namespace vgl;

namespace glr {

GLuint s_selected_bank_tex, s_tb_bank_tex;
int s_selected_bank_live_clut, s_tb_bank_live_clut;

namespace {

constexpr int kBanks = 65536;
GLuint s_bank_tex[kBanks];  // by bank id; 0 not made (id 0 is never a bank)

enum : int { kSiteForgetFlat = 3760, kSiteForgetTex = 3761 };

GLuint make_bank_texture(const uint16_t* pixels, uint32_t w, uint32_t h) {
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint align = 4, row = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, GLsizei(w), GLsizei(h), 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

int select_bank(uint32_t id, int live_clut) {
    s_selected_bank_live_clut = 0;
    id &= 0xFFFF;
    if (id == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!gl_renderer_texture_banks_supported()) return 0;
    if (!s_bank_tex[id]) {
        uint32_t w = 0, h = 0;
        const uint16_t* pixels = mod_texture_bank_pixels(id, &w, &h);
        if (!pixels || w == 0 || h == 0) return 0;
        if (s_gl_max_dim > 0 && (w > uint32_t(s_gl_max_dim) || h > uint32_t(s_gl_max_dim))) return 0;
        s_bank_tex[id] = make_bank_texture(pixels, w, h);
        if (!s_bank_tex[id]) return 0;
    }
    s_selected_bank_tex = s_bank_tex[id];
    s_selected_bank_live_clut = live_clut;
    return 1;
}

// The mod runtime drops its banks through this when a session starts or a plugin forgets a range.
void forget_hook(uint32_t first, uint32_t count) { gl_renderer_forget_texture_bank_range(first, count); }

}  // namespace

void banks_install_forget_hook() { mod_texture_banks_set_forget_hook(forget_hook); }

void banks_reset_gl() {
    for (GLuint& t : s_bank_tex) t = 0;
    s_selected_bank_tex = s_tb_bank_tex = 0;
    s_selected_bank_live_clut = s_tb_bank_live_clut = 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_texture_banks_supported(void) {
    if (!s_raster_ok || s_hd_native_authority) return 0;
    return !s_cpu_auth_dual || (psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks());
}

int gl_renderer_select_texture_bank(uint32_t id) {
    gl_rth_acquire("select_texture_bank");
    return select_bank(id, 0);
}

int gl_renderer_select_texture_bank_live_clut(uint32_t id) {
    gl_rth_acquire("select_texture_bank_live_clut");
    return select_bank(id, 1);
}

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
    if ((first & 0xFFFF) == 0 || count == 0 || count > uint32_t(kBanks) - first) return;
    gl_rth_acquire("forget_texture_bank_range");
    if (s_ctx) flush_batches(kSiteForgetFlat, kSiteForgetTex);
    if (s_ctx) hiw_flush();
    for (uint32_t id = first; id < first + count; id++) {
        GLuint& tex = s_bank_tex[id];
        if (!tex) continue;
        if (s_selected_bank_tex == tex) s_selected_bank_tex = 0, s_selected_bank_live_clut = 0;
        if (s_tb_bank_tex == tex) s_tb_bank_tex = 0, s_tb_bank_live_clut = 0;
        if (s_ctx) glDeleteTextures(1, &tex);
        tex = 0;
    }
}

}  // extern "C"

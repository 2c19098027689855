// Mod texture banks in the OpenGL renderer, drawn headless on an EGL surfaceless context (Mesa's llvmpipe here): a
// selected bank is sampled in place of VRAM, with its own CLUT or the live one, and forgetting a bank drops its
// texture so a bank defined again under the same id shows its new pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "fake_mod_plugin_services.h"
#include "gl_headless.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "mods/texture_banks.h"
#include "render/gpu_gl_renderer.h"

namespace {

constexpr uint16_t kBlue = 0x7C00, kRed = 0x001F, kGreen = 0x03E0, kWhite = 0x7FFF;
constexpr int kBankW = 64, kBankH = 128, kClutY = 100;

// A bank with a 64 x 64 page at its origin (all words `page`) and a CLUT on line 100 whose entry 1 is `entry1`.
std::vector<uint16_t> bank_image(uint16_t page, uint16_t entry1) {
    std::vector<uint16_t> px(size_t(kBankW) * kBankH, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) px[size_t(y) * kBankW + size_t(x)] = page;
    px[size_t(kClutY) * kBankW + 1] = entry1;
    return px;
}

class GlBanksTest : public vexlan_test::GlHeadlessTest {
protected:
    void SetUp() override {
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(1);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        // VRAM: a blue 15-bit page at (0, 0) and, at the bank's CLUT position, a green entry 1.
        const std::vector<uint16_t> page(64 * 64, kBlue);
        GL_BACKEND.vram_transfer_in(0, 0, 64, 64, page.data());
        const uint16_t clut[2] = {0, kGreen};
        GL_BACKEND.vram_transfer_in(0, kClutY, 2, 1, clut);
    }
    void TearDown() override {
        psx_mod_forget_texture_bank_range(1, 65535);
        GlHeadlessTest::TearDown();
    }
    // A 16 x 16 sprite at (300, 300) from page 0 in the given texture depth; the word at its centre.
    uint16_t sprite(int depth) {
        GL_BACKEND.fill_rect(300, 300, 16, 16, 0);
        GL_BACKEND.draw_textured_rect(300, 300, 16, 16, 0, 0, 0, kClutY, depth << 7);
        uint16_t w = 0;
        EXPECT_EQ(gl_renderer_fbo_peek(308, 308, 1, 1, &w), 1);
        return w & 0x7FFF;
    }
};
using gl_banks = GlBanksTest;

TEST_F(gl_banks, a_selected_bank_is_sampled_in_place_of_vram) {
    ASSERT_EQ(psx_mod_define_texture_bank(7, kBankW, kBankH, bank_image(kRed, kWhite).data()), 1);
    ASSERT_EQ(psx_mod_define_texture_bank(8, kBankW, kBankH, bank_image(0x1111, kWhite).data()), 1);
    struct Case {
        const char* name;
        int bank, live, depth;
        uint16_t expect;
    };
    const Case cases[] = {
        {"no bank", 0, 0, 2, kBlue},
        {"15-bit bank", 7, 0, 2, kRed},
        {"4-bit bank, its own CLUT", 8, 0, 0, kWhite},
        {"4-bit bank, the live CLUT", 8, 1, 0, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.live ? gl_renderer_select_texture_bank_live_clut(uint32_t(c.bank))
                         : gl_renderer_select_texture_bank(uint32_t(c.bank)),
                  1);
        EXPECT_EQ(sprite(c.depth), c.expect);
        gl_renderer_select_texture_bank(0);
    }
    EXPECT_EQ(sprite(2), kBlue) << "deselected, VRAM again";
}

TEST_F(gl_banks, selection_is_refused_where_banks_cannot_be_drawn) {
    ASSERT_EQ(psx_mod_define_texture_bank(7, kBankW, kBankH, bank_image(kRed, kWhite).data()), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1) << "only the low 16 bits count: none";
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0) << "no image";
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0) << "dual raster without a netplay profile that needs banks";
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 1);
    gl_renderer_select_texture_bank(0);
}

TEST_F(gl_banks, forgetting_drops_the_texture_so_a_new_image_shows) {
    ASSERT_EQ(psx_mod_define_texture_bank(7, kBankW, kBankH, bank_image(kRed, kWhite).data()), 1);
    ASSERT_EQ(psx_mod_define_texture_bank(65535, kBankW, kBankH, bank_image(kRed, kWhite).data()), 1);
    for (int id : {7, 65535}) {
        ASSERT_EQ(gl_renderer_select_texture_bank(uint32_t(id)), 1);
        EXPECT_EQ(sprite(2), kRed);
    }
    // Still selected while its texture goes: the draw after the forget no longer samples it.
    ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);
    ASSERT_EQ(psx_mod_forget_texture_bank_range(7, 1), 1);
    EXPECT_EQ(sprite(2), kBlue) << "the forgotten bank was deselected";
    ASSERT_EQ(psx_mod_define_texture_bank(7, kBankW, kBankH, bank_image(kGreen, kWhite).data()), 1);
    gl_renderer_forget_texture_bank_range(65535, 2);  // runs past the last id: nothing
    for (const auto& [id, colour] : {std::pair{7, kGreen}, std::pair{65535, kRed}}) {
        ASSERT_EQ(gl_renderer_select_texture_bank(uint32_t(id)), 1);
        EXPECT_EQ(sprite(2), colour) << "bank " << id;
    }
    gl_renderer_select_texture_bank(0);
}

// A shaded textured triangle a mod wrote into one of its packet arenas, naming bank 7 in the top bytes of its colour
// words: drawn from the bank (which is deselected afterwards), with the packet's sub-pixel positions and weights when
// it carries them; a bank the renderer cannot select leaves the triangle out.
TEST_F(gl_banks, an_arena_triangle_draws_from_its_bank_with_the_packets_precision) {
    static int precise_valid;
    static int32_t precise_x0, precise_y2;
    static float weight1;
    static const gpu_backend_ops spy = [] {
        gpu_backend_ops t = GL_BACKEND;
        t.set_precise_triangle = [](int v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
            precise_valid = v, precise_x0 = x0, precise_y2 = y2;
            GL_BACKEND.set_precise_triangle(v, x0, y0, x1, y1, x2, y2);
        };
        t.set_perspective_triangle = [](int v, float q0, float q1, float q2) {
            weight1 = v ? q1 : 0.0f;
            GL_BACKEND.set_perspective_triangle(v, q0, q1, q2);
        };
        return t;
    }();
    vexlan_test::boot_bus();
    mod_texture_banks_reset_session();
    ASSERT_EQ(psx_mod_define_texture_bank(7, kBankW, kBankH, bank_image(kRed, kWhite).data()), 1);
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena, 0u);
    gr_set_backend_ops(&spy, GR_BACKEND_OPENGL);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_write_gp0(0xA0000000u);  // the blue page at (0, 0) through the GPU, which keeps its own VRAM copy
    gpu_write_gp0(0);
    gpu_write_gp0(64u << 16 | 64u);
    for (int i = 0; i < 64 * 64 / 2; i++) gpu_write_gp0(uint32_t(kBlue) << 16 | kBlue);
    const auto put = [&](uint32_t at, float value) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        vexlan_fake::plugin_services.guest_words[arena + at] = word;
    };
    struct Case {
        const char* what;
        uint32_t bank;
        bool precision;
        uint16_t centre;  // the word drawn at (306, 306)
    } cases[] = {
        {"bank 7 with the packet's precision", 7, true, kRed},
        {"bank 7 alone", 7, false, kRed},
        {"a bank with no image", 9, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vexlan_fake::plugin_services.guest_words.clear();
        if (c.precision) {
            vexlan_fake::plugin_services.guest_words[arena + 36] = 0x48545031;
            for (int i = 0; i < 3; i++) put(40 + 4 * i, i == 1 ? 0.5f : 1.0f);
            const float pos[6] = {300.5f, 300.25f, 332.5f, 300.25f, 300.5f, 332.75f};
            for (int i = 0; i < 6; i++) put(52 + 4 * i, pos[i]);
        }
        GL_BACKEND.fill_rect(288, 288, 64, 64, 0);
        const uint32_t words[9] = {0x35808080u, 302u << 16 | 296u, 0u, c.bank << 24, 302u << 16 | 328u,
                                   2u << 23 | 32u, 0u, 334u << 16 | 296u, 32u << 8};
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
        gpu_write_gp0(0xE5000000u | 4u | (uint32_t(-2) & 0x7FF) << 11);  // drawing offset (4, -2)
        precise_valid = -1;
        for (int i = 0; i < 9; i++) {
            gpu_set_gp0_source(arena + 4u * uint32_t(i));
            gpu_write_gp0(words[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
        uint16_t centre = 0xFFFF;
        ASSERT_EQ(gl_renderer_fbo_peek(306, 306, 1, 1, &centre), 1);
        EXPECT_EQ(centre & 0x7FFF, c.centre);
        if (c.precision) {
            EXPECT_EQ(precise_valid, 1);
            EXPECT_EQ(precise_x0, int32_t((300.5 + 4) * 65536));
            EXPECT_EQ(precise_y2, int32_t((332.75 - 2) * 65536));
            EXPECT_FLOAT_EQ(weight1, 0.5f);
        } else if (c.centre) {
            EXPECT_EQ(precise_valid, 0) << "no precision: the triangle's own preparation stands";
        }
    }
    // The bank is deselected after the triangle: the same triangle from outside the arenas samples VRAM.
    const uint32_t plain[9] = {0x35808080u, 302u << 16 | 296u, 0u, 7u << 24, 302u << 16 | 328u,
                               2u << 23 | 32u, 0u, 334u << 16 | 296u, 32u << 8};
    for (uint32_t w : plain) gpu_write_gp0(w);
    uint16_t centre = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(306, 306, 1, 1, &centre), 1);
    EXPECT_EQ(centre & 0x7FFF, kBlue);
    gpu_write_gp0(0xE5000000u);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    vexlan_fake::plugin_services.guest_words.clear();
    mod_texture_banks_reset_session();
}

}  // namespace

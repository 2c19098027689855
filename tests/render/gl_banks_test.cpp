// Mod texture banks in the OpenGL renderer, drawn headless on an EGL surfaceless context (Mesa's llvmpipe here): a
// selected bank is sampled in place of VRAM, with its own CLUT or the live one, and forgetting a bank drops its
// texture so a bank defined again under the same id shows its new pixels.
#include <gtest/gtest.h>

#include <vector>

#include "gl_headless.h"
#include "hw/gpu_render.h"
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

}  // namespace

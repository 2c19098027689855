// The launcher's palette follows how the console id begins.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>

#include "launcher/launcher_ui.h"
#include "test_support.h"

namespace {

bool same_colours(const LauncherTheme& a, const LauncherTheme& b) {
    const LauncherColor* ca[] = {&a.bg, &a.panel, &a.accent, &a.heading, &a.text};
    const LauncherColor* cb[] = {&b.bg, &b.panel, &b.accent, &b.heading, &b.text};
    for (size_t i = 0; i < std::size(ca); ++i)
        if (std::memcmp(ca[i], cb[i], sizeof *ca[i]) != 0) return false;
    return true;
}

TEST(launcher_theme, the_palette_is_chosen_by_the_start_of_the_console_id) {
    const struct {
        const char* id;
        const char* like;  // an id of the palette it must get
    } cases[] = {
        {"psx", "PS"},     {"ps1", "PS"},   {"PS2", "PS"},    {"gbc", "GBC"}, {"gba-sp", "GBA"}, {"gb", "GB"},
        {"GBX", "GB"},     {"Genesis", "GE"}, {"n64dd", "N64"}, {"nds", "NDS"}, {"nes", "NES"},  {"md", nullptr},
        {"xps", nullptr},  {"", nullptr},   {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "(null)");
        EXPECT_TRUE(same_colours(launcher_theme_for_console(c.id), launcher_theme_for_console(c.like ? c.like : "?")));
    }
    // The families differ from one another and from the default.
    const char* families[] = {"?", "PS", "GB", "GBA", "GBC", "GE", "N64", "NDS", "NES"};
    for (const char* a : families)
        for (const char* b : families)
            if (a != b) {
                EXPECT_FALSE(same_colours(launcher_theme_for_console(a), launcher_theme_for_console(b))) << a << b;
            }
}

// The symbol font's glyphs join the main font (one font in the atlas), a Japanese font shipped beside the program
// is preferred to an installed one, and a display scale of 0 builds the fonts as scale 1 does.
TEST(launcher_fonts, the_merged_fonts_join_the_main_font_at_its_size) {
    const std::filesystem::path base = vexlan_test::temp_dir("launcher_fonts");
    const std::string system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(std::filesystem::exists(system_font)) << "fonts-dejavu-core is not installed";
    std::filesystem::create_directories(base / "assets/fonts");
    // Any TrueType file stands in for the Japanese font: the merge only has to find and read it.
    std::filesystem::copy_file(system_font, base / "assets/fonts/NotoSansCJK-Regular.ttc");
    launcher_set_asset_base(base.c_str());
    const LauncherFontPaths paths = launcher_font_paths();
    EXPECT_EQ(paths.main, system_font);
    EXPECT_EQ(paths.japanese, (base / "assets/fonts/NotoSansCJK-Regular.ttc").string());
    EXPECT_EQ(paths.symbols, paths.main);

    const LauncherTheme th = launcher_theme_for_console("psx");
    const struct {
        float scale, pixels;
    } cases[] = {{0, 18}, {2, 36}, {1, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        ImGui::CreateContext();
        launcher_apply_scale(&th, c.scale);
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ASSERT_EQ(atlas->Fonts.Size, 1);
        const ImFont* font = atlas->Fonts[0];
        EXPECT_EQ(font->FontSize, c.pixels);
        for (ImWchar symbol : {ImWchar(0x2605), ImWchar(0x2713), ImWchar(0x2302), ImWchar(0x2460)})
            EXPECT_NE(font->FindGlyphNoFallback(symbol), nullptr) << std::hex << symbol;
        EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
        ImGui::DestroyContext();
    }
    launcher_set_asset_base(nullptr);
}

}  // namespace

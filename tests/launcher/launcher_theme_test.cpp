// The launcher's palette follows how the console id begins.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/launcher_ui.h"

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

}  // namespace

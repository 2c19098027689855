// Emoji sequences, the flag sheet, the sprite cache's display form and the chat panel's send rules.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "launcher/launcher_chat.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_emoji_text.h"
#include "launcher/launcher_moderation.h"
#include "launcher/launcher_netplay.h"
#include "test_support.h"


namespace {

std::string u8(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps) {
        if (c < 0x80) s += static_cast<char>(c);
        else if (c < 0x800) s += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            s += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
        else
            s += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                  static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return s;
}

// The flag sheet and the sprite cache live for the process: each case starts without either.
struct launcher_emoji : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        korvi_emoji_reset();
        emoji_reset();
    }
};

uint32_t ri(char letter) { return 0x1F1E6u + static_cast<uint32_t>(letter - 'A'); }
std::string flag(char a, char b) { return u8({ri(a), ri(b)}); }

// A 520 x 390 sheet (20 x 15 cells): US half opaque red, half fully transparent blue; GB one faint pixel; the rest
// empty.
std::string write_sheet(const std::string& dir, int width, int height) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4, 0);
    const int cw = width / 26, ch = height / 26;
    auto put = [&](int row, int col, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &px[(static_cast<size_t>(row * ch + y) * width + col * cw + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            if (x < cw / 2) put('U' - 'A', 'S' - 'A', x, y, 255, 0, 0, 255);
            else put('U' - 'A', 'S' - 'A', x, y, 0, 0, 255, 0);
        }
    put('G' - 'A', 'B' - 'A', cw - 1, ch - 1, 0, 255, 0, 128);
    const std::string path = dir + "/flags_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
    std::vector<uint8_t> png;
    EXPECT_TRUE(png_encode_rgba32(px.data(), width, height, size_t(width) * 4, png));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return path;
}

TEST_F(launcher_emoji, scan_finds_sequences_by_their_rules) {
    const uint32_t zwj = 0x200D, vs = 0xFE0F;
    const std::string england = u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
    struct Case {
        const char* what;
        std::string text;
        size_t start;
        int found;
        size_t offset, length;
    } cases[] = {
        {"heart with selector", u8({0x2764, vs}), 0, 1, 0, 6},
        {"heart alone", u8({0x2764}), 0, 0, 0, 0},
        {"keycap with selector", u8({'1', vs, 0x20E3}), 0, 1, 0, 7},
        {"keycap", u8({'1', 0x20E3}), 0, 1, 0, 4},
        {"digit alone", "1", 0, 0, 0, 0},
        {"family", u8({0x1F468, zwj, 0x1F469, zwj, 0x1F467}), 0, 1, 0, 18},
        {"joiner then text", u8({0x1F468, zwj, 'a'}), 0, 1, 0, 4},
        {"skin tone", u8({0x1F44D, 0x1F3FD}), 0, 1, 0, 8},
        {"two tones", u8({0x1F3FB, 0x1F3FB}), 0, 1, 0, 4},
        {"two tones, second", u8({0x1F3FB, 0x1F3FB}), 4, 1, 4, 4},
        {"England", england, 0, 1, 0, 28},
        {"unclosed tags", u8({0x1F3F4, 0xE0067, 0xE0062, 'x'}), 0, 1, 0, 4},
        {"three indicators", u8({ri('U'), ri('S'), ri('F')}), 0, 1, 0, 8},
        {"three indicators, last", u8({ri('U'), ri('S'), ri('F')}), 8, 1, 8, 4},
        {"after plain text", u8({'a', 'b', 0xE9, 0x2615}), 0, 1, 4, 3},
        {"selector-only without it", u8({0xA9, 'x'}), 0, 0, 0, 0},
        {"selector-only with it", u8({0xA9, vs}), 0, 1, 0, 5},
        {"broken lead byte then emoji", std::string("\xE2\x28") + u8({0x2615}), 0, 1, 2, 3},
        {"start past the end", u8({0x2615}), 9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        size_t offset = 99, length = 99;
        EXPECT_EQ(korvi_emoji_scan(c.text.data(), c.text.size(), c.start, &offset, &length), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(offset, c.offset) << c.what;
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
    size_t offset = 0, length = 0;
    EXPECT_EQ(korvi_emoji_scan(nullptr, 3, 0, &offset, &length), 0);
}

TEST_F(launcher_emoji, flag_sheet_cells_and_alpha_weighted_scaling) {
    const std::string dir = vexlan_test::temp_dir("launcher_emoji_sheet").string();
    EXPECT_STREQ(korvi_emoji_backend_name(), "none");
    EXPECT_EQ(korvi_emoji_backend_available(), 0);
    KorviEmojiBitmap bitmap{};
    EXPECT_EQ(korvi_emoji_flags_render('U', 'S', 15, &bitmap), 0);  // no sheet yet
    EXPECT_EQ(korvi_emoji_flags_load(""), 0);
    EXPECT_EQ(korvi_emoji_flags_load((dir + "/missing.png").c_str()), 0);
    ASSERT_EQ(korvi_emoji_flags_load(write_sheet(dir, 520, 390).c_str()), 1);
    EXPECT_EQ(korvi_emoji_flags_load(write_sheet(dir, 500, 500).c_str()), 0);  // not a multiple of 26: old sheet stays
    EXPECT_EQ(korvi_emoji_flags_available(), 1);

    EXPECT_EQ(korvi_emoji_flags_has('U', 'S'), 1);
    EXPECT_EQ(korvi_emoji_flags_has('u', 's'), 1);
    EXPECT_EQ(korvi_emoji_flags_has('G', 'B'), 1);  // one faint pixel marks the cell
    EXPECT_EQ(korvi_emoji_flags_has('F', 'R'), 0);
    EXPECT_EQ(korvi_emoji_flags_has('U', '1'), 0);

    char a = 0, b = 0;
    EXPECT_EQ(korvi_emoji_flags_code(flag('U', 'S').data(), 8, &a, &b), 1);
    EXPECT_EQ(std::string({a, b}), "US");
    EXPECT_EQ(korvi_emoji_flags_code((flag('U', 'S') + "x").data(), 9, &a, &b), 0);
    EXPECT_EQ(korvi_emoji_flags_code(u8({0x1F600, 0x1F600}).data(), 8, &a, &b), 0);

    // Same size: the cell as it is. Twice the height: twice the width.
    ASSERT_EQ(korvi_emoji_render(flag('U', 'S').data(), 8, 15, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 20);
    EXPECT_EQ(bitmap.height, 15);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.pixels, bitmap.pixels + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(bitmap.pixels[(19) * 4 + 3], 0);
    korvi_emoji_free(&bitmap);
    EXPECT_EQ(bitmap.pixels, nullptr);
    ASSERT_EQ(korvi_emoji_flags_render('U', 'S', 30, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 40);
    korvi_emoji_free(&bitmap);
    // One pixel for the whole cell: transparent blue adds nothing to the colour, half the cover gives alpha 128.
    ASSERT_EQ(korvi_emoji_flags_render('U', 'S', 1, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 1);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.pixels, bitmap.pixels + 4), (std::vector<uint8_t>{255, 0, 0, 128}));
    korvi_emoji_free(&bitmap);

    // Empty cell, non-flag emoji, bad heights: nothing, and a zeroed record.
    EXPECT_EQ(korvi_emoji_render(flag('F', 'R').data(), 8, 15, &bitmap), 0);
    EXPECT_EQ(korvi_emoji_render(u8({0x2615}).data(), 3, 15, &bitmap), 0);
    EXPECT_EQ(korvi_emoji_render(flag('U', 'S').data(), 8, 0, &bitmap), 0);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(bitmap.width, 0);
}

TEST_F(launcher_emoji, display_form_round_trips_and_limits_hold) {
    const std::string dir = vexlan_test::temp_dir("launcher_emoji_text").string();
    ASSERT_EQ(korvi_emoji_flags_load(write_sheet(dir, 520, 390).c_str()), 1);
    char out[1024];
    char back[1024];
    const std::string text = "go " + flag('U', 'S') + " vs " + flag('F', 'R') + u8({0x2615}) + "!";

    // Before the font build sets a size nothing is converted.
    emoji_display(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), text);
    EXPECT_EQ(emoji_sprite_count(), 0);

    emoji_set_pixel_size(15);
    emoji_display(text.c_str(), out, sizeof out);
    const std::string us_glyph = u8({kEmojiFirstCodepoint});
    EXPECT_EQ(std::string(out), "go " + us_glyph + " vs " + flag('F', 'R') + u8({0x2615}) + "!");
    EXPECT_TRUE(emoji_atlas_dirty());
    EXPECT_EQ(emoji_sprite_count(), 3);  // FR and the cup were tried once and stay text
    emoji_restore(out, back);
    EXPECT_EQ(std::string(back), text);
    // A private-use character past the last sprite is no emoji.
    const std::string stranger = u8({kEmojiFirstCodepoint + 3, 'x'});
    emoji_restore(stranger.c_str(), back);
    EXPECT_EQ(std::string(back), stranger);
    // A sequence that does not fit whole is not cut.
    emoji_display(("ab" + flag('U', 'S')).c_str(), out, 5);
    EXPECT_EQ(std::string(out), "ab");

    // Up to 1,024 sprites: emoji seen first keep their glyphs, later new ones stay as text.
    for (uint32_t c = 0x1F300; emoji_sprite_count() < kEmojiMaxSprites; ++c) {
        const std::string e = u8({c});
        emoji_display(e.c_str(), out, sizeof out);
    }
    emoji_display(flag('G', 'B').c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), flag('G', 'B'));
    emoji_display(flag('U', 'S').c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), us_glyph);
}

TEST_F(launcher_emoji, input_field_keeps_display_form_and_sends_unicode) {
    const std::string dir = vexlan_test::temp_dir("launcher_emoji_input").string();
    ASSERT_EQ(korvi_emoji_flags_load(write_sheet(dir, 520, 390).c_str()), 1);
    emoji_set_pixel_size(15);

    // Typing the second letter of a flag turns the pair into one glyph; the cursor stays after it.
    char buf[256];
    const std::string typed = "hi " + flag('U', 'S') + "!";
    std::snprintf(buf, sizeof buf, "%s", typed.c_str());
    ImGuiInputTextCallbackData data{};
    data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
    data.Buf = buf;
    data.BufSize = sizeof buf;
    data.BufTextLen = static_cast<int>(typed.size());
    data.CursorPos = static_cast<int>(typed.size()) - 1;  // before the "!"
    emoji_input_callback(&data);
    const std::string shown = "hi " + u8({kEmojiFirstCodepoint}) + "!";
    EXPECT_EQ(std::string(buf), shown);
    EXPECT_EQ(data.BufTextLen, static_cast<int>(shown.size()));
    EXPECT_EQ(data.CursorPos, static_cast<int>(shown.size()) - 1);
    EXPECT_EQ(data.SelectionStart, data.CursorPos);

    char sent[1024];
    EXPECT_TRUE(chat_prepare_send(("  " + shown + "  ").c_str(), sent));
    EXPECT_EQ(std::string(sent), typed);
    EXPECT_FALSE(chat_prepare_send("    ", sent));
    EXPECT_FALSE(chat_prepare_send("", sent));
}

TEST_F(launcher_emoji, country_codes_draw_flags_from_the_sheet_or_their_letters) {
    std::string text;
    bool as_letters = false;
    // Before a sheet is loaded every code reads as its letters.
    ASSERT_TRUE(np_country_flag_text("us", &text, &as_letters));
    EXPECT_TRUE(as_letters);
    EXPECT_EQ(text, "[US]");
    const std::string dir = vexlan_test::temp_dir("launcher_emoji_country").string();
    ASSERT_EQ(korvi_emoji_flags_load(write_sheet(dir, 520, 390).c_str()), 1);
    emoji_set_pixel_size(15);
    ASSERT_TRUE(np_country_flag_text("us", &text, &as_letters));
    EXPECT_FALSE(as_letters);
    EXPECT_TRUE(emoji_sprite_ready(flag('U', 'S').data(), 8));
    EXPECT_EQ(text, u8({kEmojiFirstCodepoint}));
    ASSERT_TRUE(np_country_flag_text("FR", &text, &as_letters));  // an empty cell
    EXPECT_TRUE(as_letters);
    EXPECT_EQ(text, "[FR]");
    for (const char* bad : {"u1", "USA", "", "u"}) EXPECT_FALSE(np_country_flag_text(bad, &text, &as_letters)) << bad;
    EXPECT_FALSE(np_country_flag_text(nullptr, &text, &as_letters));
}

TEST_F(launcher_emoji, ignored_senders_leave_the_log_but_own_lines_and_notices_stay) {
    const std::string dir = vexlan_test::temp_dir("launcher_emoji_moderation").string();
    korvi_moderation_load(dir.c_str());
    korvi_moderation_set("acc-troll", "Troll", 1);
    korvi_moderation_set("acc-spam", "Spam", 2);
    struct Case {
        const char* account;
        int own, system;
        bool shown;
    } cases[] = {{"acc-friend", 0, 0, true}, {"acc-troll", 0, 0, false}, {"acc-spam", 0, 0, false},
                 {"acc-troll", 1, 0, true},  {"acc-spam", 0, 1, true}};
    for (const Case& c : cases) {
        KorviLauncherCNetplayChatMessage msg{};
        std::snprintf(msg.account_id, sizeof msg.account_id, "%s", c.account);
        msg.own = c.own;
        msg.system = c.system;
        EXPECT_EQ(chat_message_shown(msg), c.shown) << c.account << " own " << c.own << " system " << c.system;
    }
}

}  // namespace

// keybinds.ini: the file written when missing, reading it back, the two bindings per input, uniqueness within a
// player, stick directions from keys, and suppressed controls.
#include "host/psx_keybinds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

constexpr int kX = 27, kQ = 20, kLeft = 80, kRight = 79, kUp = 82;
constexpr uint16_t kCross = 0x4000, kL1 = 0x0400;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(keybinds_file, missing_file_is_written_and_read_back) {
    const auto dir = vexlan_test::temp_dir("keybinds_missing");
    psx_keybinds_init((dir / "Pellidor__Vozerazedi").c_str());
    EXPECT_EQ(std::string(psx_keybinds_path()), (dir / "keybinds.ini").string());
    const std::string text = read_text(dir / "keybinds.ini");
    EXPECT_EQ(text.rfind("# Vexlan Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("# assert the input:  cross = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(text.find("\n[player1]\nup        = Up\ndown      = Down\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n[player2]\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "keybinds.ini.tmp"));
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kX);
    EXPECT_EQ(psx_keybinds_get_button(6, 4), 0);
}

TEST(keybinds_file, loading_sections_pairs_and_empty_players) {
    const auto dir = vexlan_test::temp_dir("keybinds_load");
    std::string p2;
    for (int r = 0; r < kKeybindRows; r++) p2 += std::string(psx_keybinds_button_name(r)) + " = None\n";
    const std::string file = "; comment\n[player1]\n  CROSS = X, Mouse1  \nl1 = lmb\n[Player3]\ncross = Q\n"
                             "[player2]\n" + p2 + "[player4]\nbogus = X\nno equals sign\n";
    std::ofstream(dir / "keybinds.ini") << file;
    // Where the bindings came from is a developer's line.
    for (const char* diag : {"", "1"}) {
        setenv("PSX_SESSION_DIAG", diag, 1);
        testing::internal::CaptureStdout();
        psx_keybinds_init((dir.string() + "/").c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  *diag ? "[Keybinds] Loaded " + (dir / "keybinds.ini").string() + "\n" : std::string());
    }
    unsetenv("PSX_SESSION_DIAG");

    EXPECT_EQ(psx_keybinds_get_button(1, 4), kX);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 513);
    EXPECT_EQ(psx_keybinds_get_button(3, 4), kX);   // a capital P selects no player
    EXPECT_EQ(psx_keybinds_get_button(2, 0), kUp);  // all None: the defaults come back

    uint8_t keys[512] = {};
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), 0xFFFF);
    keys[kX] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), uint16_t(~kCross));
    keys[kX] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1, 1), uint16_t(~(kCross | kL1)));  // Mouse1 is both bindings
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1, 6), 0xFFFF);

    psx_keybinds_save();
    EXPECT_NE(read_text(dir / "keybinds.ini").find("\ncross     = X, Mouse1\n"), std::string::npos);
}

TEST(keybinds_file, a_control_drives_one_input_of_a_player) {
    psx_keybinds_reset_player(1);
    psx_keybinds_set_button_alt(1, 9, kQ);  // r1's alternate
    psx_keybinds_set_button(1, 4, kQ);      // Q, l1's default, becomes cross
    EXPECT_EQ(psx_keybinds_get_button(1, 4), kQ);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 9), 0);
    psx_keybinds_set_button_alt(1, 4, kQ);  // the same row's primary gives way too
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), kQ);
    EXPECT_EQ(psx_keybinds_get_button(2, 8), kQ);  // other players keep theirs
}

TEST(keybinds_file, sticks_from_keys_and_suppressed_controls) {
    psx_keybinds_reset_player(1);
    uint8_t keys[512] = {};
    keys[kLeft] = keys[kRight] = 1;
    uint8_t sticks[4] = {0x80, 0x80, 7, 7};
    psx_keybinds_sticks(keys, 0, 1, sticks);
    EXPECT_EQ(sticks[0], 255);  // right wins over left
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sticks[2], 7);  // directions not held keep what the caller put there
    EXPECT_TRUE(psx_keybinds_dpad_active(keys, 0, 1));

    keys[kLeft] = keys[kRight] = 0;
    keys[kX] = 1;
    psx_keybinds_suppress_control(1, kX);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), 0xFFFF);  // still held: still suppressed
    keys[kX] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), 0xFFFF);  // released once
    keys[kX] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), uint16_t(~kCross));
    EXPECT_FALSE(psx_keybinds_control_suppressed(1, kX));

    int32_t session[kKeybindRows] = {};
    session[4] = kQ;
    ASSERT_EQ(psx_keybinds_set_session_player(1, session), 1);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), 0xFFFF);  // the session row replaces the primary
    keys[kQ] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 0, 1), uint16_t(~kCross));
    psx_keybinds_clear_session_players();
    EXPECT_EQ(psx_keybinds_set_session_player(0, session), 0);
}

TEST(keybinds_file, control_names) {
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {{"X", kX}, {"Return", 40}, {"esc", 41}, {"RMB", 515}, {"mouse x2", 517}, {"Mouse5", 517},
                 {"Mouse6", 0}, {"none", 0}, {"", 0}, {"nonsense", 0}};
    for (const auto& c : cases) EXPECT_EQ(psx_keybinds_code_from_name(c.name), c.code) << c.name;
    EXPECT_STREQ(psx_keybinds_name_from_code(0), "None");
    EXPECT_STREQ(psx_keybinds_name_from_code(514), "Mouse2");
    EXPECT_STREQ(psx_keybinds_name_from_code(kX), "X");
}

}  // namespace

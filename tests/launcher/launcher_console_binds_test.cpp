// The keyboard and pad binding stores of the launcher's other consoles: their files, read and written back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/binds/kvu_gb_binds.h"
#include "launcher/binds/kvu_genesis_binds.h"
#include "launcher/binds/kvu_n64_binds.h"
#include "launcher/binds/kvu_nes_binds.h"
#include "launcher/binds/kvu_pad_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_consoles.h"
#include "launcher/binds/zurazor_keybinds.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    const auto bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const fs::path& path, const std::string& text) {
    vexlan_test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string section_of(const std::string& text, const std::string& header) {
    const size_t at = text.find(header + "\n");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// Scancodes used below.
constexpr int32_t kUp = 82, kX = 27, kQ = 20, kA = 4, kD = 7, kW = 26, kZ = 29;

TEST(launcher_bind_generic, a_new_file_lists_both_players_defaults_and_a_read_keeps_missing_buttons) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_generic");
    zurazor_keybinds_reset_player(1);
    zurazor_keybinds_reset_player(2);
    zurazor_keybinds_init((dir / "config.ini").string().c_str());
    const std::string text = read_text(dir / "keybinds.ini");
    const std::string expected =
        "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
        "select  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\nl2      = Q\n"
        "r2      = E\nl3      = None\nr3      = None\n";
    EXPECT_EQ(section_of(text, "[player1]"), "[player1]\n" + expected);
    EXPECT_EQ(section_of(text, "[player2]"), "[player2]\n" + expected);
    EXPECT_EQ(text.rfind("# Controller Keybinds\n", 0), 0u);

    // Missing keys keep their values, an empty value unbinds, "lalt" is no alias here, Player1 selects nothing.
    write_text(dir / "keybinds.ini",
               "[player1]\n  B =  \n x = lalt\n a = esc\n[Player1]\ny = Q\n[player2]\nup = W\n");
    zurazor_keybinds_init((dir / "keybinds.ini").string().c_str());
    EXPECT_EQ(zurazor_keybinds_get_button(1, 1), 0);
    EXPECT_EQ(zurazor_keybinds_get_button(1, 2), 0);
    EXPECT_EQ(zurazor_keybinds_get_button(1, 0), 41);
    EXPECT_EQ(zurazor_keybinds_get_button(1, 3), kA);
    EXPECT_EQ(zurazor_keybinds_get_button(2, 8), kW);
    EXPECT_EQ(zurazor_keybinds_get_button(3, 0), 41);  // any player but 2 reads the first row
    EXPECT_STREQ(zurazor_keybinds_button_name(16), "?");
    EXPECT_EQ(zurazor_keybinds_get_button(1, 16), 0);

    zurazor_keybinds_set_button(2, 0, kQ);
    zurazor_keybinds_save();
    EXPECT_NE(section_of(read_text(dir / "keybinds.ini"), "[player2]").find("a       = Q\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "keybinds.ini.tmp"));
}

TEST(launcher_bind_generic, held_keys_give_the_pad_mask_in_the_snes_order) {
    zurazor_keybinds_reset_player(1);
    uint8_t keyboard[512] = {};
    keyboard[kX] = 1;
    keyboard[kUp] = 1;
    EXPECT_EQ(zurazor_keybinds_read_player(keyboard, 1), 0x88u);
    keyboard[kQ] = 1;  // l2 is not reported
    EXPECT_EQ(zurazor_keybinds_read_player(keyboard, 1), 0x88u);
    keyboard[229] = keyboard[kZ] = 1;  // select, b
    EXPECT_EQ(zurazor_keybinds_read_player(keyboard, 1), 0x888u | 0x200u);
    EXPECT_EQ(zurazor_keybinds_read_player(nullptr, 1), 0u);
    zurazor_keybinds_set_button(1, 0, 100000);  // never read past the keyboard state
    EXPECT_EQ(zurazor_keybinds_read_player(keyboard, 1) & 0x8u, 0u);
    zurazor_keybinds_reset_player(1);
}

TEST(launcher_bind_n64, fields_are_read_strictly_and_written_back_whole) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_n64");
    const std::string path = (dir / "input.cfg").string();
    struct Case {
        const char* lines;
        int32_t slot0_kind, slot0_value, slot1_kind, slot1_value;
    };
    const Case cases[] = {
        {"kb.Z.0=key:4\nkb.Z.1=key:7\n", 1, kA, 1, kD},
        {"kb.Z.1=key:7\nkb.Z.0=key:4\n", 1, kA, 0, -1},  // a slot-0 line clears slot 1
        {"kb.z.0=key:4\nkb.Z.2=key:4\nkb.Z.0 = key:4\nkb.Z.0=key: 4\nkb.Z.0=keys:4\nkbZ.0=key:4\n", 1, 225, 1, 44},
        {"kb.Z.0=none\n", 0, -1, 0, -1},
        {"kb.Z.0=joyaxis-:9\r\n", 7, 9, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        write_text(path, c.lines);
        kvu_n64_binds_init(path.c_str());
        int32_t kind = 0, value = 0;
        kvu_n64_binds_get(nullptr, 0, 2, 0, &kind, &value);
        EXPECT_EQ(kind, c.slot0_kind);
        EXPECT_EQ(value, c.slot0_value);
        kvu_n64_binds_get(nullptr, 0, 2, 1, &kind, &value);
        EXPECT_EQ(kind, c.slot1_kind);
        EXPECT_EQ(value, c.slot1_value);
    }
    int32_t kind = 5, value = 5;
    kvu_n64_binds_get(nullptr, 2, 0, 0, &kind, &value);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(value, -1);

    write_text(path, "pad.C_UP.0=axis-:3\n");
    kvu_n64_binds_init(path.c_str());
    kvu_n64_binds_get(nullptr, 1, 10, 0, &kind, &value);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(value, 3);
    kvu_n64_binds_set(path.c_str(), 0, 0, 1, 9, 5);  // an unknown kind is written as none
    kvu_n64_binds_set(path.c_str(), 0, 0, 0, 1, kQ);
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("# Dravenmoor input bindings - managed by the launcher's\n", 0), 0u);
    EXPECT_NE(text.find("\nkb.A.0=key:20\nkb.A.1=none\nkb.B.0=key:29\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.C_UP.0=axis-:3\npad.C_UP.1=none\n"), std::string::npos);
    EXPECT_NE(text.find("\nkb.Z.0=key:225\nkb.Z.1=key:44\n"), std::string::npos);
    // What was written reads back the same.
    kvu_n64_binds_init(path.c_str());
    kvu_n64_binds_get(nullptr, 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(value, kQ);
    kvu_n64_binds_reset_device(path.c_str(), 1);
    kvu_n64_binds_get(nullptr, 1, 10, 0, &kind, &value);
    EXPECT_EQ(kind, 4);  // the default C-Up is the right stick up
    EXPECT_EQ(value, 3);
}

TEST(launcher_bind_n64, labels_name_keys_buttons_and_axes) {
    struct Case {
        int32_t kind, value;
        const char* label;
    };
    const Case cases[] = {{1, kX, "X"},           {1, 0, "Key 0"},        {2, 14, "D-Pad Right"}, {2, 15, "Button"},
                          {3, 5, "RT"},           {4, 3, "R-Stick Up"},   {3, 6, "Axis+"},        {5, 3, "Btn 3"},
                          {6, 2, "Axis 2+"},      {7, 1, "Axis 1-"},      {9, 1, "\u2014"},       {0, -1, "\u2014"}};
    for (const Case& c : cases) {
        char text[32];
        kvu_n64_binds_label(c.kind, c.value, text, sizeof text);
        EXPECT_STREQ(text, c.label) << c.kind << ":" << c.value;
    }
    char small[4];
    kvu_n64_binds_label(4, 3, small, sizeof small);
    EXPECT_STREQ(small, "R-S");
}

TEST(launcher_bind_genesis, a_player_section_is_added_or_edited_in_place) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_genesis");
    const std::string path = (dir / "settings.ini").string();
    write_text(path, "[video]\nscale = 3\n");
    kvu_genesis_binds_init(path.c_str());
    kvu_genesis_binds_set_key(path.c_str(), 1, 7, 229);
    std::string expected = "[video]\nscale = 3\n\n[input.p2]\n";
    const char* names[] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
    const int keys[] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
    const int pads[] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};
    for (int b = 0; b < 12; b++) expected += std::string("key.") + names[b] + " = " + std::to_string(keys[b]) + "\n";
    for (int b = 0; b < 12; b++) expected += std::string("pad.") + names[b] + " = button:" + std::to_string(pads[b]) + "\n";
    EXPECT_EQ(read_text(path), expected);

    write_text(path,
               "# runner\n[input.p1]\nkey.Up = 82\n  pad.Up=axis:1:-\nturbo = 1\n\n[input.p2]\nkey.Up = 1\n"
               "pad.A = none\npad.B = nothing\npad.C = axis\nkey.Down = abc\nkey.up = 9\nKey.Left = 9\n"
               "pad.X = axis:3\npad.Y = axis:2:+\npad.Z = axis:5:-\n");
    kvu_genesis_binds_init(path.c_str());
    int32_t kind = 0, index = 0, direction = 0;
    kvu_genesis_binds_get_pad(nullptr, 0, 0, &kind, &index, &direction);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(direction, -1);
    for (int b : {4, 5, 6}) {
        kvu_genesis_binds_get_pad(nullptr, 1, b, &kind, &index, &direction);
        EXPECT_EQ(kind, 0) << names[b];
    }
    const int32_t axis_directions[][2] = {{8, 1}, {9, 1}, {10, -1}};
    for (const auto& ad : axis_directions) {
        kvu_genesis_binds_get_pad(nullptr, 1, ad[0], &kind, &index, &direction);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(direction, ad[1]) << names[ad[0]];
    }
    EXPECT_EQ(kvu_genesis_binds_get_key(nullptr, 1, 0), 1);
    EXPECT_EQ(kvu_genesis_binds_get_key(nullptr, 1, 1), 0);   // not a number
    EXPECT_EQ(kvu_genesis_binds_get_key(nullptr, 1, 2), 13);  // Key.Left and key.up ignored: defaults stay
    EXPECT_EQ(kvu_genesis_binds_get_key(nullptr, 4, 0), 0);

    kvu_genesis_binds_set_pad(path.c_str(), 0, 4, 1, 7, -1);
    kvu_genesis_binds_get_pad(nullptr, 0, 4, &kind, &index, &direction);
    EXPECT_EQ(direction, 0);
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("# runner\n[input.p1]\nkey.Up = 82\npad.Up = axis:1:-\nturbo = 1\nkey.Down = 81\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("pad.A = button:7\n"), std::string::npos);
    // The player's other lines land after the section's last line, before the blank that ends it.
    EXPECT_NE(text.find("pad.Mode = button:4\n\n[input.p2]\nkey.Up = 1\n"), std::string::npos) << text;
}

TEST(launcher_bind_gb, one_key_drives_one_button) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_gb");
    const std::string path = (dir / "runtime_prefs.ini").string();
    struct Case {
        const char* lines;
        int action, slot;
        int32_t code;
        int cleared_action, cleared_slot;
    };
    const Case cases[] = {
        {"keyboard.a.0=key:82\n", 4, 0, kUp, 0, 0},                      // a changed binding beats up's default
        {"keyboard.a.0=key:20\nkeyboard.b.0=key:20\n", 4, 0, kQ, 5, 0},  // the lower action
        {"keyboard.a.1=key:20\nkeyboard.b.0=key:20\n", 5, 0, kQ, 4, 1},  // slot 0 first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        write_text(path, c.lines);
        kvu_gb_binds_init(path.c_str());
        EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, c.action, c.slot), c.code);
        EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, c.cleared_action, c.cleared_slot), 0);
    }
    write_text(path, "keyboard.a.0=key:82\n");
    kvu_gb_binds_init(path.c_str());
    EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, 0, 1), kW);

    write_text(path, "[prefs]\nvolume=3\n  keyboard.up.0 = key:26 \r\nkeyboard.start.0=key:x\nlast=1");
    kvu_gb_binds_init(path.c_str());
    EXPECT_EQ(kvu_gb_binds_get(nullptr, 0), kW);
    EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, 0, 1), 0);   // W moved to up's slot 0
    EXPECT_EQ(kvu_gb_binds_get(nullptr, 6), 40);          // an unreadable value changes nothing
    kvu_gb_binds_set_slot(path.c_str(), 7, 1, kUp);       // Up leaves no other button
    EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, 7, 1), kUp);
    kvu_gb_binds_set_slot(path.c_str(), 0, 1, 513);       // mouse codes are refused
    EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, 0, 1), 0);
    kvu_gb_binds_set_slot(path.c_str(), 0, 1, kUp);
    EXPECT_EQ(kvu_gb_binds_get_slot(nullptr, 7, 1), 0);
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("[prefs]\nvolume=3\nkeyboard.up.0=key:26\nkeyboard.start.0=key:40\nlast=1\n"
                         "keyboard.up.1=key:82\nkeyboard.down.0=key:81\n", 0), 0u) << text;
    EXPECT_NE(text.find("keyboard.start.1=none\n"), std::string::npos);
    EXPECT_NE(text.find("keyboard.select.1=none\n"), std::string::npos);
}

TEST(launcher_bind_nes, a_new_file_holds_both_players_the_zapper_camera_and_pads) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_nes");
    const std::string path = (dir / "keybinds.ini").string();
    kvu_nes_binds_init(path.c_str());
    const std::string text = read_text(path);
    // SDL names the backslash key "\\".
    EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\n"
                        "left = Left\nright = Right\n\n[player2]\na = K\nb = L\nselect = Right Shift\n"
                        "start = \\\nup = W\ndown = S\nleft = A\nright = D\n\n[zapper]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("mouse = true\n"), std::string::npos);
    EXPECT_NE(text.find("look_up = Keypad 8\n"), std::string::npos);
    EXPECT_NE(text.find("[gamepad2]\na = a,b\n"), std::string::npos);
    EXPECT_EQ(kvu_nes_binds_get(nullptr, 3, 0), 0);

    kvu_nes_binds_set(path.c_str(), 3, 3, kD);
    EXPECT_NE(read_text(path).find("[player4]\nright = D\n"), std::string::npos);

    // A file with only look_up gains the other eleven camera keys; the zapper takes only yes, true and 1.
    write_text(path, "[camera]\nlook_up = Q\n[zapper]\nmouse = Yes\ncrosshair = on\n[gamepad1]\nup = W\n");
    kvu_nes_binds_init(path.c_str());
    int mouse = 0, crosshair = 1;
    kvu_nes_zapper_get(nullptr, &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    EXPECT_EQ(kvu_nes_camera_bind_get(nullptr, 0), kQ);
    EXPECT_EQ(kvu_nes_camera_bind_get(nullptr, 11), 98);
    EXPECT_EQ(kvu_nes_binds_get(nullptr, 0, 0), kUp);  // gamepad sections are not read
    const std::string grown = read_text(path);
    EXPECT_NE(grown.find("[camera]\nlook_up = Q\nlook_down = Keypad 2\n"), std::string::npos) << grown;
    EXPECT_NE(grown.find("toggle = Keypad 0\n"), std::string::npos);
    for (const char* value : {"TRUE", "1", "2", "enabled"}) {
        write_text(path, std::string("[zapper]\nmouse = ") + value + "\n");
        kvu_nes_binds_init(path.c_str());
        kvu_nes_zapper_get(nullptr, &mouse, nullptr);
        EXPECT_EQ(mouse, value[0] == 'T' || value[0] == '1') << value;
    }
    kvu_nes_zapper_set(path.c_str(), 0, 1);
    EXPECT_NE(read_text(path).find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos);
}

}  // namespace

namespace {

// A launcher model of one console whose binding files live in a temp folder.
struct ConsoleModel {
    fs::path dir;
    std::string config, binds;
    KorviLauncherCGameInfo game{};
    LauncherModel m{};
    ConsoleModel(const char* console, const char* file) : dir(vexlan_test::temp_dir("launcher_bind_consoles")) {
        config = (dir / "config.ini").string();
        binds = (dir / file).string();
        zurazor_keybinds_reset();  // a missing file is written from the bindings in memory
        game.system_id = console;
        game.players = 2;
        KorviLauncherCSettings settings{};
        launcher_model_init(&m, &settings, &game, nullptr);
        launcher_binds_load(&m, config.c_str(), binds.c_str());
    }
};

TEST(launcher_bind_consoles, each_console_shows_and_binds_through_its_own_store) {
    struct Case {
        const char* console;
        const char* default_file;
        int input, slot;              // bound to Q for player 1
        const char* before;           // the input's text before
        const char* in_file;          // what the file holds after
    };
    const Case cases[] = {
        {"snes", "keybinds.ini", 4, 0, "X", "a       = Q\n"},      // UI input 4 is the store's a
        {"gba", "keybinds.ini", 6, 0, "C", "l       = Q\n"},       // GBA L is the store's l
        {"gb", "runtime_prefs.ini", 4, 1, "J", "keyboard.a.1=key:20\n"},
        {"genesis", "settings.ini", 8, 0, "A", "key.X = 20\n"},
        {"nes", "keybinds.ini", 4, 0, "Z", "a = Q\n"},
        {"n64", "input.cfg", 0, 0, "X", "kb.A.0=key:20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        ConsoleModel f(c.console, c.default_file);
        EXPECT_STREQ(launcher_binds_other_default_file(&f.m), c.default_file);
        auto cell = [&](int player) -> const char* {
            return c.slot ? f.m.alt_key_names[player - 1][c.input] : f.m.key_names[player - 1][c.input];
        };
        EXPECT_STREQ(cell(1), c.before);
        launcher_binds_set_button_slot(&f.m, 1, c.input, c.slot, kQ);
        EXPECT_STREQ(cell(1), "Q");
        EXPECT_NE(read_text(f.binds).find(c.in_file), std::string::npos) << read_text(f.binds);
        launcher_binds_reset_player(&f.m, 1);
        EXPECT_STREQ(cell(1), c.before);
        EXPECT_EQ(read_text(f.binds).find(c.in_file), std::string::npos);
    }
}

TEST(launcher_bind_consoles, console_rules_for_players_pads_and_the_camera) {
    {
        ConsoleModel gb("gb", "runtime_prefs.ini");
        launcher_binds_set_button_slot(&gb.m, 1, 0, 1, kZ);  // Z leaves a
        EXPECT_STREQ(gb.m.alt_key_names[0][0], "Z");
        EXPECT_STREQ(gb.m.key_names[0][4], "(unbound)");
        launcher_binds_set_button_slot(&gb.m, 2, 1, 0, kQ);  // the Game Boy has one player
        EXPECT_EQ(kvu_gb_binds_get(nullptr, 1), 81);
    }
    {
        ConsoleModel genesis("genesis", "settings.ini");
        EXPECT_STREQ(genesis.m.key_names[1][0], "I");
        EXPECT_STREQ(genesis.m.pad_labels[0][0], "dpup");
        launcher_binds_set_pad_button(&genesis.m, 1, 4, 2, 5, 1);
        EXPECT_STREQ(genesis.m.pad_labels[0][4], "righttrigger+");
        EXPECT_NE(read_text(genesis.binds).find("pad.A = axis:5:+\n"), std::string::npos);
    }
    {
        ConsoleModel nes("nes", "keybinds.ini");
        EXPECT_STREQ(nes.m.camera_key_names[0], "Keypad 8");
        launcher_binds_set_camera(&nes.m, 0, kQ);
        EXPECT_STREQ(nes.m.camera_key_names[0], "Q");
        EXPECT_NE(read_text(nes.binds).find("look_up = Q\n"), std::string::npos);
        nes.m.bindings_in_settings = 1;  // the host keeps them: the file is left alone
        launcher_binds_set_camera(&nes.m, 1, kQ);
        launcher_binds_set_button(&nes.m, 1, 0, kQ);
        EXPECT_EQ(read_text(nes.binds).find("look_down = Q\n"), std::string::npos);
        EXPECT_STREQ(nes.m.key_names[0][0], "Up");
    }
    {
        ConsoleModel n64("n64", "input.cfg");
        // One keyboard table for every player.
        launcher_binds_set_field(&n64.m, 1, 0, 0, 1, kQ);
        EXPECT_STREQ(n64.m.key_names[1][0], "Q");
        // A gamepad player's field goes to the pad table; a pad button mirrors into it from the pad's profile.
        n64.m.settings.player_source[0] = 2;
        std::snprintf(n64.m.settings.player_pad_id[0], sizeof n64.m.settings.player_pad_id[0], "%s", "pad-one");
        launcher_binds_set_field(&n64.m, 1, 1, 0, 2, 7);
        launcher_binds_set_pad_button(&n64.m, 1, 2, 2, 4, -1);
        const std::string text = read_text(n64.binds);
        EXPECT_NE(text.find("pad.B.0=button:7\n"), std::string::npos) << text;
        EXPECT_NE(text.find("pad.Z.0=axis-:4\n"), std::string::npos) << text;
        EXPECT_STRNE(n64.m.pad_labels[0][2], "");
    }
}

}  // namespace

namespace {

TEST(launcher_bind_n64, pad_profiles_save_rename_and_delete_like_the_ps1) {
    ConsoleModel f("n64", "input.cfg");
    char pads[1024];
    kvu_n64_pad_binds_path(f.binds.c_str(), pads, sizeof pads);
    for (int p = 0; p < 2; p++) {
        f.m.settings.player_source[p] = 2;
        std::snprintf(f.m.settings.player_pad_id[p], sizeof f.m.settings.player_pad_id[p], "%s", "0300abcd12345678");
        std::snprintf(f.m.player_pad_name[p], sizeof f.m.player_pad_name[p], "%s", "Gamepad");
    }
    f.m.settings.player_deadzone[0] = 250;
    launcher_binds_save_n64_gamepad(&f.m, 1);
    // "Gamepad" is no name: the fallback label is saved and shown.
    EXPECT_STREQ(f.m.player_pad_name[0], psx_fallback_pad_label("0300abcd12345678"));
    char name[64];
    kvu_n64_pad_binds_name(pads, "0300abcd12345678", name, sizeof name);
    EXPECT_STREQ(name, f.m.player_pad_name[0]);
    EXPECT_EQ(kvu_n64_pad_binds_deadzone(pads, "0300abcd12345678"), 100);
    EXPECT_EQ(kvu_n64_pad_binds_known_count(pads), 1);

    launcher_binds_rename_n64_gamepad(&f.m, 1, "Grey Pad");
    kvu_n64_pad_binds_name(pads, "0300abcd12345678", name, sizeof name);
    EXPECT_STREQ(name, "Grey Pad");
    EXPECT_EQ(kvu_n64_pad_binds_name_is_custom(pads, "0300abcd12345678"), 1);

    // Both players on the pad go back to the keyboard.
    launcher_binds_delete_n64_gamepad(&f.m, 1);
    EXPECT_EQ(kvu_n64_pad_binds_known_count(pads), 0);
    for (int p = 0; p < 2; p++) {
        EXPECT_EQ(f.m.settings.player_source[p], 1) << p;
        EXPECT_STREQ(f.m.settings.player_pad_id[p], "") << p;
    }
    // A keyboard player has no profile to save.
    launcher_binds_save_n64_gamepad(&f.m, 1);
    EXPECT_EQ(kvu_n64_pad_binds_known_count(pads), 0);
}

}  // namespace

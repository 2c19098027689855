#include "launcher/binds/launcher_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/psx_input_map.h"
#include "host/psx_keybinds.h"
#include "launcher/binds/kvu_pad_binds.h"
#include "launcher/binds/kvu_psx_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_prefs.h"
#include "kill_rewrite.h"
#include "tests/launcher/binds/launcher_binds_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return "";
    const auto bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_text(const fs::path& path, const std::string& text) {
    vexlan_test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

struct IniCase {
    const char* what;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// The editor's main table is launcher_ini_editor (launcher_prefs_test.cpp); these are the cases it leaves out.
TEST(launcher_bind_ini_editor, missing_files_blank_bodies_and_empty_values) {
    const IniCase cases[] = {
        {"missing file", nullptr, "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
        {"body of blank lines only", "[KeyMap]\n\n[Video]\n", "KeyMap", "Turbo", "Tab",
         "[KeyMap]\nTurbo = Tab\n\n[Video]\n"},
        {"empty value", "[KeyMap]\n", "KeyMap", "Turbo", "", "[KeyMap]\nTurbo = \n"},
    };
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_ini");
    int n = 0;
    for (const IniCase& c : cases) {
        const fs::path path = dir / ("case" + std::to_string(n++) + ".ini");
        if (c.before) write_text(path, c.before);
        launcher_ini_kv_write(path.string(), c.section, c.key, c.value);
        EXPECT_EQ(read_text(path), c.after) << c.what;
    }
}

using PsxBinds = PsxBindsModel;

TEST(launcher_bind_hotkeys, read_from_the_keymap_section) {
    PsxBinds b("launcher_bind_hotkeys_read");
    b.load();  // no config.ini: the defaults
    EXPECT_STREQ(b.m.hotkey_labels[0], "Alt+Return");
    EXPECT_STREQ(b.m.hotkey_labels[5], "");
    EXPECT_STREQ(b.m.hotkey_labels[19], "Shift+F5");
    write_text(b.config,
               "# launcher\n[Video]\nFullscreen = X\n  [keymap]\n"
               "fullscreen = ctrl+f # note\nTURBO=\nReset = none\nQuickSave = (Unbound)\nRewind\nUnknown = Q\n"
               "[Other]\nQuickLoad = F1\n");
    b.load();
    EXPECT_STREQ(b.m.hotkey_labels[0], "ctrl+f");
    EXPECT_STREQ(b.m.hotkey_labels[4], "(unbound)");
    EXPECT_STREQ(b.m.hotkey_labels[1], "(unbound)");
    EXPECT_STREQ(b.m.hotkey_labels[18], "(unbound)");
    EXPECT_STREQ(b.m.hotkey_labels[14], "F8");
    EXPECT_STREQ(b.m.hotkey_labels[19], "Shift+F5");
}

TEST(launcher_bind_hotkeys, written_with_modifiers_in_a_fixed_order) {
    PsxBinds b("launcher_bind_hotkeys_write");
    b.load();
    launcher_binds_set_hotkey(&b.m, 19, SDLK_F5, KMOD_RSHIFT | KMOD_LALT | KMOD_RCTRL);
    launcher_binds_set_hotkey(&b.m, 4, SDLK_TAB, 0);
    launcher_binds_set_hotkey(&b.m, 2, 0x40000FFF, KMOD_CTRL);  // a keycode with no name
    launcher_binds_set_hotkey(&b.m, 20, SDLK_F1, 0);             // no such hotkey
    EXPECT_EQ(read_text(b.config), "[KeyMap]\nQuickLoad = Ctrl+Alt+Shift+F5\nTurbo = Tab\nPause = None\n");
    EXPECT_STREQ(b.m.hotkey_labels[19], "Ctrl+Alt+Shift+F5");
    EXPECT_STREQ(b.m.hotkey_labels[2], "(unbound)");
    b.load();  // and read back
    EXPECT_STREQ(b.m.hotkey_labels[19], "Ctrl+Alt+Shift+F5");
    EXPECT_STREQ(b.m.hotkey_labels[2], "(unbound)");
}

TEST(launcher_bind_psx_keyboard, reads_slots_aliases_and_players) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_psx_read");
    const std::string path = (dir / "keybinds.ini").string();
    write_text(path,
               "[player1]\ncross = Z, Mouse1\nstart =\nl1 = bogus\nselect = rshift\n"
               "[player6]\ncross = Q\n[player0]\ncross = Q\n[player]\ncross = Q\n[player2]\nCIRCLE = lmb , Keypad 5\n");
    kvu_psx_binds_init(path.c_str());
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 0, 6), SDL_SCANCODE_Z);
    EXPECT_EQ(kvu_psx_binds_get_slot(path.c_str(), 0, 6, 1), 513);
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 0, 14), 0);
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 0, 8), 0);
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 0, 15), SDL_SCANCODE_RSHIFT);
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 0, 0), SDL_SCANCODE_UP);  // untouched inputs keep their defaults
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 1, 5), 513);
    EXPECT_EQ(kvu_psx_binds_get_slot(path.c_str(), 1, 5, 1), SDL_SCANCODE_KP_5);
    for (int p = 2; p < 5; p++) EXPECT_EQ(kvu_psx_binds_get(path.c_str(), p, 6), SDL_SCANCODE_X) << p;
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 5, 0), 0);
    // A current-layout key was present: the file is not rewritten.
    EXPECT_EQ(read_text(path).rfind("[player1]\ncross = Z, Mouse1\n", 0), 0u);
}

TEST(launcher_bind_psx_keyboard, old_layout_files_are_reset_and_rewritten) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_psx_old");
    const std::string path = (dir / "keybinds.ini").string();
    write_text(path, "[player1]\nup = W\nstart = Space\nselect = Tab\n[player2]\nl2 = Q\n");
    kvu_psx_binds_init(path.c_str());
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 0, 0), SDL_SCANCODE_UP);
    EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 1, 9), SDL_SCANCODE_E);
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("# Vexlan Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    EXPECT_NE(text.find("[player5]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("select    = Right Shift\nls_up     = Up\n"), std::string::npos);
    EXPECT_NE(text.find("rs_right  = None\n\n"), std::string::npos);
}

TEST(launcher_bind_psx_keyboard, slots_of_one_input_stay_distinct) {
    const fs::path dir = vexlan_test::temp_dir("launcher_bind_psx_slots");
    const std::string path = (dir / "keybinds.ini").string();
    kvu_psx_binds_init(path.c_str());
    kvu_psx_binds_set_slot(path.c_str(), 0, 6, 1, SDL_SCANCODE_X);  // the primary's own key
    EXPECT_EQ(kvu_psx_binds_get_slot(path.c_str(), 0, 6, 0), 0);
    EXPECT_EQ(kvu_psx_binds_get_slot(path.c_str(), 0, 6, 1), SDL_SCANCODE_X);
    kvu_psx_binds_set_slot(path.c_str(), 0, 6, 0, SDL_SCANCODE_X);
    EXPECT_EQ(kvu_psx_binds_get_slot(path.c_str(), 0, 6, 1), 0);
    kvu_psx_binds_set_slot(path.c_str(), 0, 0, 1, 514);
    EXPECT_NE(read_text(path).find("up        = Up, Mouse2\n"), std::string::npos);
    kvu_psx_binds_reset(path.c_str(), 5);  // no such player
    kvu_psx_binds_reset(path.c_str(), 0);
    EXPECT_EQ(kvu_psx_binds_get_slot(path.c_str(), 0, 0, 1), 0);
}

TEST(launcher_bind_facade, psx_texts_follow_the_stores) {
    PsxBinds b("launcher_bind_facade");
    b.load();
    EXPECT_STREQ(b.m.key_names[0][6], "X");
    EXPECT_STREQ(b.m.alt_key_names[0][6], "(unbound)");
    EXPECT_STREQ(b.m.pad_labels[0][6], "a");
    EXPECT_STREQ(b.m.key_names[5][6], "(unbound)");  // players 6 to 8 have no keyboard
    launcher_binds_set_button(&b.m, 6, 6, SDL_SCANCODE_K);
    EXPECT_STREQ(b.m.key_names[5][6], "(unbound)");
    launcher_binds_set_button_slot(&b.m, 1, 6, 1, 517);
    EXPECT_STREQ(b.m.alt_key_names[0][6], "Mouse5");
    launcher_binds_set_button(&b.m, 1, 24, SDL_SCANCODE_K);  // no such input
    EXPECT_EQ(fs::exists(b.dir / "input.ini"), true);            // the pad profiles live beside the key file

    // Resetting a player with a gamepad resets the pad's mapping and keeps the keys.
    std::strcpy(b.m.settings.player_pad_id[0], "03000000de2800000001000000000000");
    launcher_binds_set_pad_button(&b.m, 1, 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
    EXPECT_STREQ(b.m.pad_labels[0][6], "b");
    launcher_binds_reset_player(&b.m, 1);
    EXPECT_STREQ(b.m.pad_labels[0][6], "a");
    EXPECT_STREQ(b.m.alt_key_names[0][6], "Mouse5");
    b.m.settings.player_pad_id[0][0] = 0;
    launcher_binds_reset_player(&b.m, 1);
    EXPECT_STREQ(b.m.alt_key_names[0][6], "(unbound)");
}

// The launcher writes keybinds.ini and input.ini; the game runtime's readers must see the same bindings.
TEST(launcher_bind_contract, runtime_reads_what_the_launcher_writes) {
    PsxBinds b("launcher_bind_contract");
    b.load();
    launcher_binds_set_button(&b.m, 1, 6, SDL_SCANCODE_K);         // cross
    launcher_binds_set_button_slot(&b.m, 1, 6, 1, 515);           // cross alternate: Mouse3
    launcher_binds_set_button_slot(&b.m, 2, 14, 1, SDL_SCANCODE_KP_ENTER);
    launcher_binds_set_button(&b.m, 3, 20, SDL_SCANCODE_I);       // rs_up
    launcher_binds_set_button(&b.m, 1, 15, 0);                    // select unbound
    const char* guid = "03000000de2800000001000000000000";
    std::strcpy(b.m.settings.player_pad_id[0], guid);
    launcher_binds_set_pad_button(&b.m, 1, 6, 1, SDL_CONTROLLER_BUTTON_X, 0);
    launcher_binds_set_pad_button(&b.m, 1, 11, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    kvu_psx_pad_binds_remember(launcher_binds_pad_profile_path(), guid, "Test Pad", 20);

    load_input_config(b.dir.string());  // reads input.ini, then keybinds.ini beside it
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_K);  // the runtime's row 4 is cross
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 515);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 14), SDL_SCANCODE_KP_ENTER);
    EXPECT_EQ(psx_keybinds_get_button(3, 20), SDL_SCANCODE_I);
    EXPECT_EQ(psx_keybinds_get_button(1, 15), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 0), SDL_SCANCODE_UP);

    auto sources = [](const ControllerMap& map, const char* name) {
        for (const PsxButtonMap& e : map)
            if (std::strcmp(e.name, name) == 0) return e.sources;
        return std::vector<ControllerSource>{};
    };
    const ControllerMap& pad = controller_map_for_guid(guid);
    ASSERT_EQ(sources(pad, "cross").size(), 1u);
    EXPECT_EQ(sources(pad, "cross")[0].kind, 1);
    EXPECT_EQ(sources(pad, "cross")[0].code, SDL_CONTROLLER_BUTTON_X);
    ASSERT_EQ(sources(pad, "r2").size(), 1u);
    EXPECT_EQ(sources(pad, "r2")[0].kind, 2);
    EXPECT_EQ(sources(pad, "r2")[0].code, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    ASSERT_EQ(sources(controller_default_map(), "cross").size(), 1u);
    EXPECT_EQ(sources(controller_default_map(), "cross")[0].code, SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(sources(controller_default_map(), "ls_left")[0].kind, 3);
    // The file keeps the runtime's own [controller] section.
    EXPECT_NE(read_text(b.dir / "input.ini").find("[controller]\nenabled = true\n"), std::string::npos);
}

// The launcher's rewrite of keybinds.ini is published whole: a kill at any point leaves the old bindings or the new.
TEST(durable_keybinds, kill_rewrite_leaves_the_bindings_old_or_new_whole) {
    const fs::path file = vexlan_test::kill_rewrite_dir("keybinds") / "keybinds.ini";
    kvu_psx_binds_init(file.c_str());
    const int32_t keys[] = {SDL_SCANCODE_F13, SDL_SCANCODE_F14};
    auto rewrite = [&](size_t v) {
        kvu_psx_binds_set(file.c_str(), 0, 4, keys[v]);
        kvu_psx_binds_save(file.c_str());
    };
    std::vector<std::string> versions;
    for (size_t v = 0; v < 2; v++) {
        rewrite(v);
        versions.push_back(read_text(file));
    }
    ASSERT_NE(versions[0], versions[1]);
    EXPECT_EQ(vexlan_test::kill_during_rewrites(file, versions, 200, rewrite), "");
}

}  // namespace

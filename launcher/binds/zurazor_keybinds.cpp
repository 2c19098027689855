#include "launcher/binds/zurazor_keybinds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/env_flag.h"
#include "base/file_write.h"
#include "launcher/binds/kvu_key_text.h"

namespace {

constexpr const char* kButtonName[kZurazorButtons] = {"a",     "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                      "up",    "down", "left", "right", "l2", "r2", "l3",    "r3"};
// X, Z, S, A, C, V, Return, Right Shift, the arrows, Q, E; the stick clicks unbound.
constexpr int32_t kDefaultBinds[kZurazorButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

constexpr char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n\n";

// Mask bit of each button (the SNES pad's serial order from its last button to its first); -1 not reported.
constexpr int kMaskBit[kZurazorButtons] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};

struct GenericKeyboardStore {
    int32_t binds[2][kZurazorButtons];
    char ini_path[512];
};
GenericKeyboardStore s_store = {{{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
                                 {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}},
                                ""};

int row_of(int player) { return player == 2 ? 1 : 0; }

void derive_path(const char* path) {
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    const char* backslash = path ? std::strrchr(path, '\\') : nullptr;
    const char* last = slash && (!backslash || slash > backslash) ? slash : backslash;
    const size_t at = last ? size_t(last - path) : 0;
    if (last && at + 14 <= 511) std::snprintf(s_store.ini_path, sizeof s_store.ini_path, "%.*skeybinds.ini", int(at + 1), path);
    else std::snprintf(s_store.ini_path, sizeof s_store.ini_path, "keybinds.ini");
}

void write_file() {
    std::string text = kHeader;
    char line[128];
    for (int row = 0; row < 2; row++) {
        text += row == 0 ? "[player1]\n" : "[player2]\n";
        for (int i = 0; i < kZurazorButtons; i++) {
            std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonName[i], kvu_kb_code_name(s_store.binds[row][i]).c_str());
            text += line;
        }
        text += "\n";
    }
    if (!psx_atomic_write_file(s_store.ini_path, text)) return;
    std::printf("[Keybinds] Wrote %s\n", s_store.ini_path);
}

}  // namespace

void zurazor_keybinds_init(const char* path) {
    derive_path(path);
    FILE* f = std::fopen(s_store.ini_path, "r");
    if (!f) {
        write_file();
        return;
    }
    int row = -1;
    kvu_ini_walk(
        f, [&](const std::string& name) { row = name == "player1" ? 0 : name == "player2" ? 1 : -1; },
        [&](const std::string& key, const std::string& value) {
            if (row < 0) return;
            for (int i = 0; i < kZurazorButtons; i++)
                if (key == kButtonName[i]) s_store.binds[row][i] = kvu_kb_name_to_scancode(value.c_str());
        });
    std::fclose(f);
    if (psx_session_diag()) std::printf("[Keybinds] Loaded %s\n", s_store.ini_path);
}

void zurazor_keybinds_reset() {
    zurazor_keybinds_reset_player(1);
    zurazor_keybinds_reset_player(2);
    s_store.ini_path[0] = '\0';
}

const int32_t (*zurazor_keybinds_get())[kZurazorButtons] { return s_store.binds; }

int zurazor_keybinds_button_count() { return kZurazorButtons; }

const char* zurazor_keybinds_button_name(int index) {
    return index >= 0 && index < kZurazorButtons ? kButtonName[index] : "?";
}

int32_t zurazor_keybinds_get_button(int player, int index) {
    return index >= 0 && index < kZurazorButtons ? s_store.binds[row_of(player)][index] : 0;
}

void zurazor_keybinds_set_button(int player, int index, int32_t scancode) {
    if (index >= 0 && index < kZurazorButtons) s_store.binds[row_of(player)][index] = scancode;
}

void zurazor_keybinds_reset_player(int player) {
    std::memcpy(s_store.binds[row_of(player)], kDefaultBinds, sizeof kDefaultBinds);
}

void zurazor_keybinds_save() {
    if (!s_store.ini_path[0]) std::snprintf(s_store.ini_path, sizeof s_store.ini_path, "keybinds.ini");
    write_file();
}

uint32_t zurazor_keybinds_read_player(const uint8_t* keyboard, int player) {
    if (!keyboard) return 0;
    uint32_t mask = 0;
    for (int i = 0; i < kZurazorButtons; i++) {
        const int32_t code = s_store.binds[row_of(player)][i];
        // The keyboard state has one byte per scancode; a code past the table is never held.
        if (kMaskBit[i] >= 0 && code > 0 && code < SDL_NUM_SCANCODES && keyboard[code]) mask |= 1u << kMaskBit[i];
    }
    return mask;
}

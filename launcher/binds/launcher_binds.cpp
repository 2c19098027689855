#include "launcher/binds/launcher_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/binds/kvu_pad_binds.h"
#include "launcher/binds/kvu_psx_binds.h"
#include "launcher/binds/launcher_binds_consoles.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_prefs.h"

namespace {

constexpr const char* kHotkeyKey[kLauncherHotkeys] = {
    "Fullscreen", "Reset",         "Pause",       "PauseDimmed", "Turbo",         "WindowBigger", "WindowSmaller",
    "VolumeUp",   "VolumeDown",    "DisplayPerf", "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",
    "Rewind",     "SaveStateMenu", "OpenLauncher", "TurboToggle", "QuickSave",     "QuickLoad"};
constexpr const char* kHotkeyDef[kLauncherHotkeys] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -", "F",
    "R",          "",       "",        "",  "F8",  "F7", "Ctrl+L", "F9", "F5",     "Shift+F5"};

std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;
std::string g_pad_profile_path;

const char* config_path() { return launcher_binds_config_path(); }

void set_cell(char (&cell)[32], const char* text) {
    std::strncpy(cell, text ? text : "", sizeof cell - 1);
    cell[sizeof cell - 1] = 0;
}

bool same_ci(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string strip(const std::string& text, const char* leading, const char* trailing) {
    const size_t first = text.find_first_not_of(leading);
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(trailing);
    return last == std::string::npos || last < first ? "" : text.substr(first, last - first + 1);
}

void refresh_keyboard_texts(LauncherModel* m, int p) {
    const char* path = launcher_binds_keyboard_path();
    for (int i = 0; i < 24; i++) {
        // The PS1 keyboard store holds players 1 to 5; the others show unbound.
        const int32_t primary = p < kPsxBindPlayers ? kvu_psx_binds_get_slot(path, p, i, 0) : 0;
        const int32_t alternate = p < kPsxBindPlayers ? kvu_psx_binds_get_slot(path, p, i, 1) : 0;
        set_cell(m->key_names[p][i], launcher_binds_code_name(primary));
        set_cell(m->alt_key_names[p][i], launcher_binds_code_name(alternate));
    }
}

void refresh_player(LauncherModel* m, int player) {
    if (player < 1 || player > 8 || !launcher_model_is_psx(m)) return;
    const int p = player - 1;
    refresh_keyboard_texts(m, p);
    for (int i = 0; i < 24; i++)
        kvu_psx_pad_binds_label(launcher_binds_pad_profile_path(), m->settings.player_pad_id[p], i, m->pad_labels[p][i],
                                32);
}

void read_hotkeys(LauncherModel* m) {
    for (int h = 0; h < kLauncherHotkeys; h++) set_cell(m->hotkey_labels[h], kHotkeyDef[h]);
    std::ifstream in(config_path(), std::ios::binary);
    if (!in) return;
    bool in_keymap = false;
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = strip(raw, " \t", " \t\r");
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            in_keymap = same_ci(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string::npos) continue;
        const std::string key = strip(line.substr(0, eq), "", " \t");
        std::string value = strip(line.substr(eq + 1), " \t", "");
        value = strip(value.substr(0, value.find('#')), "", " \t");
        for (int h = 0; h < kLauncherHotkeys; h++) {
            if (!same_ci(key, kHotkeyKey[h])) continue;
            const bool unbound = value.empty() || same_ci(value, "None") || same_ci(value, "(unbound)");
            set_cell(m->hotkey_labels[h], unbound ? "(unbound)" : value.c_str());
        }
    }
}

}  // namespace

const char* launcher_binds_code_name(int32_t code) {
    static const char* const kMouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0) return "(unbound)";
    if (code >= 513 && code <= 517) return kMouse[code - 513];
    if (code < 0 || code >= SDL_NUM_SCANCODES) return "(unbound)";
    const char* name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && name[0] ? name : "(unbound)";
}

const char* launcher_binds_hotkey_key(int index) {
    return index >= 0 && index < kLauncherHotkeys ? kHotkeyKey[index] : nullptr;
}

const char* launcher_binds_keyboard_path() {
    return g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str();
}

const char* launcher_binds_pad_profile_path() {
    char path[1024];
    kvu_pad_binds_sibling_path(launcher_binds_keyboard_path(), "input.ini", path, sizeof path);
    g_pad_profile_path = path;
    return g_pad_profile_path.c_str();
}

void launcher_binds_load(LauncherModel* m, const char* config, const char* keybinds) {
    g_launcher_config_path = config ? config : "";
    g_launcher_keybinds_path = keybinds ? keybinds : "";
    if (launcher_model_is_psx(m)) {
        kvu_psx_binds_init(launcher_binds_keyboard_path());
        kvu_psx_pad_binds_init(launcher_binds_pad_profile_path());
        launcher_binds_hydrate_psx_pad_names(m);
    } else {
        if (g_launcher_keybinds_path.empty()) g_launcher_keybinds_path = launcher_binds_other_default_file(m);
        launcher_binds_other_load(m);
    }
    launcher_binds_refresh(m);
    read_hotkeys(m);
}

void launcher_binds_refresh(LauncherModel* m) {
    if (!launcher_model_is_psx(m)) return launcher_binds_other_refresh(m);
    for (int player = 1; player <= 8; player++) refresh_player(m, player);
}

void launcher_binds_set_button(LauncherModel* m, int player, int button, int code) {
    launcher_binds_set_button_slot(m, player, button, 0, code);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int code) {
    if (!launcher_model_is_psx(m)) return launcher_binds_other_set_button_slot(m, player, button, slot, code);
    if (!launcher_model_is_psx(m) || player < 1 || player > 8 || button < 0 || button >= 24 || slot < 0 || slot > 1) return;
    kvu_psx_binds_set_slot(launcher_binds_keyboard_path(), player - 1, button, slot, code);
    refresh_keyboard_texts(m, player - 1);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int kind, int code, int direction) {
    if (!launcher_model_is_psx(m)) return launcher_binds_other_set_pad_button(m, player, button, kind, code, direction);
    if (!launcher_model_is_psx(m) || player < 1 || player > 8 || button < 0 || button >= 24) return;
    const char* id = m->settings.player_pad_id[player - 1];
    if (!id[0]) return;
    kvu_psx_pad_binds_set(launcher_binds_pad_profile_path(), id, button, kind, code, direction);
    kvu_psx_pad_binds_remember(launcher_binds_pad_profile_path(), id, m->player_pad_name[player - 1], -1);
    kvu_psx_pad_binds_label(launcher_binds_pad_profile_path(), id, button, m->pad_labels[player - 1][button], 32);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
    if (!launcher_model_is_psx(m) || player < 1 || player > 8) return;
    kvu_psx_binds_save(launcher_binds_keyboard_path());
    refresh_player(m, player);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (!launcher_model_is_psx(m)) return launcher_binds_other_reset_player(m, player);
    if (!launcher_model_is_psx(m) || player < 1 || player > 8) return;
    const char* id = m->settings.player_pad_id[player - 1];
    if (id[0]) kvu_psx_pad_binds_reset(launcher_binds_pad_profile_path(), id);
    else kvu_psx_binds_reset(launcher_binds_keyboard_path(), player - 1);
    refresh_player(m, player);
}

void launcher_binds_set_hotkey(LauncherModel* m, int index, int key, int mods) {
    if (index < 0 || index >= kLauncherHotkeys) return;
    std::string text = "None";
    if (key != 0) {
        const char* name = SDL_GetKeyName(SDL_Keycode(key));
        if (name && name[0]) {
            text.clear();
            if (mods & 0x00C0) text += "Ctrl+";
            if (mods & 0x0300) text += "Alt+";
            if (mods & 0x0003) text += "Shift+";
            text += name;
        }
    }
    text = text.substr(0, 63);
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[index], text);
    set_cell(m->hotkey_labels[index], text == "None" ? "(unbound)" : text.c_str());
}

namespace {

bool no_name(const char* name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0; }

std::string remembered_name(const char* id) {
    char name[64];
    kvu_psx_pad_binds_name(launcher_binds_pad_profile_path(), id, name, sizeof name);
    return name;
}

bool gamepad_with_id(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.player_pad_id[p][0];
}

// Whether a gamepad player other than `except` (below `limit`) holds the pad id.
bool held_by_other(const LauncherModel* m, const char* id, int except, int limit) {
    for (int q = 0; q < limit; q++)
        if (q != except && gamepad_with_id(m, q) && std::strcmp(m->settings.player_pad_id[q], id) == 0) return true;
    return false;
}

const LauncherGamepadState* connected(const LauncherGamepadState* pads, int count, const char* id) {
    for (int i = 0; pads && i < count; i++)
        if (std::strcmp(pads[i].guid, id) == 0) return &pads[i];
    return nullptr;
}

}  // namespace

const char* psx_fallback_pad_label(const char* id) {
    static char text[64];
    const size_t n = id ? std::strlen(id) : 0;
    if (n > 7) std::snprintf(text, sizeof text, "Controller \xE2\x80\xA6%s", id + n - 8);
    else if (n > 0) std::snprintf(text, sizeof text, "Controller %s", id);
    else std::snprintf(text, sizeof text, "Controller");
    return text;
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!launcher_model_is_psx(m)) return;
    for (int p = 0; p < 8; p++) {
        if (!gamepad_with_id(m, p) || !no_name(m->player_pad_name[p])) continue;
        std::string name = remembered_name(m->settings.player_pad_id[p]);
        if (no_name(name.c_str())) name = psx_fallback_pad_label(m->settings.player_pad_id[p]);
        safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], name.c_str());
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index) {
    const int p = std::clamp(index, 0, 7);
    if (!launcher_model_is_psx(m) || !gamepad_with_id(m, p)) return;
    const std::string name = remembered_name(m->settings.player_pad_id[p]);
    if (!no_name(name.c_str())) safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], name.c_str());
    m->settings.player_deadzone[p] = kvu_psx_pad_binds_deadzone(launcher_binds_pad_profile_path(), m->settings.player_pad_id[p]);
    refresh_player(m, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!launcher_model_is_psx(m) || player < 1 || player > 8 || !gamepad_with_id(m, player - 1)) return;
    const int p = player - 1;
    const char* id = m->settings.player_pad_id[p];
    std::string name = no_name(m->player_pad_name[p]) ? psx_fallback_pad_label(id) : m->player_pad_name[p];
    const char* path = launcher_binds_pad_profile_path();
    kvu_psx_pad_binds_save_profile(path, id, name.c_str(), kvu_psx_pad_binds_name_is_custom(path, id),
                                   std::clamp(m->settings.player_deadzone[p], 0, 100));
    safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], name.c_str());
    refresh_player(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!launcher_model_is_psx(m) || player < 1 || player > 8 || !name || !name[0] || !m->settings.player_pad_id[player - 1][0])
        return;
    kvu_psx_pad_binds_rename(launcher_binds_pad_profile_path(), m->settings.player_pad_id[player - 1], name);
    safe_copy(m->player_pad_name[player - 1], sizeof m->player_pad_name[player - 1], name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!launcher_model_is_psx(m) || player < 1 || player > 8 || !m->settings.player_pad_id[player - 1][0]) return;
    const std::string id = m->settings.player_pad_id[player - 1];  // before any player is switched
    kvu_psx_pad_binds_delete(launcher_binds_pad_profile_path(), id.c_str());
    for (int p = 0; p < 8; p++)
        if (m->settings.player_source[p] == 2 && id == m->settings.player_pad_id[p])
            launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count(void) { return kvu_psx_pad_binds_known_count(launcher_binds_pad_profile_path()); }

int launcher_binds_psx_known_at(int i, char* id, int id_size, char* name, int name_size) {
    return kvu_psx_pad_binds_known_at(launcher_binds_pad_profile_path(), i, id, id_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char* id) {
    if (!id || !id[0]) return 0;
    return kvu_psx_pad_binds_name_is_custom(launcher_binds_pad_profile_path(), id);
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadState* pads, int count) {
    if (!launcher_model_is_psx(m)) return;
    if (!pads) count = 0;
    const char* path = launcher_binds_pad_profile_path();
    const int visible = launcher_model_visible_player_count(m);
    for (int p = 0; p < visible && p < 8; p++) {
        if (m->settings.player_source[p] != 2) continue;
        if (!m->settings.player_pad_id[p][0]) {
            if (count > 0) {
                const LauncherGamepadState* pick = &pads[0];
                for (int i = 0; i < count; i++)
                    if (pads[i].guid[0] && !held_by_other(m, pads[i].guid, p, 8)) {
                        pick = &pads[i];
                        break;
                    }
                launcher_model_set_source(m, p, 2, int(pick->id), pick->name, pick->guid);
            } else {
                char id[40], name[64];
                for (int i = 0; launcher_binds_psx_known_at(i, id, sizeof id, name, sizeof name); i++) {
                    if (held_by_other(m, id, p, 8)) continue;
                    std::string remembered = remembered_name(id);
                    if (no_name(remembered.c_str())) remembered = psx_fallback_pad_label(id);
                    launcher_model_set_source(m, p, 2, 0, remembered.c_str(), id);
                    break;
                }
            }
        }
        const char* id = m->settings.player_pad_id[p];
        if (!id[0]) continue;
        const std::string remembered = remembered_name(id);
        if (const LauncherGamepadState* pad = connected(pads, count, id)) {
            m->player_pad_device[p] = int32_t(pad->id);
            if (kvu_psx_pad_binds_name_is_custom(path, id)) {
                if (!remembered.empty()) safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], remembered.c_str());
            } else if (!no_name(pad->name) && std::strcmp(pad->name, m->player_pad_name[p]) != 0) {
                safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], pad->name);
                kvu_psx_pad_binds_remember(path, id, pad->name, -1);
            }
        } else {
            if (!no_name(remembered.c_str()))
                safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], remembered.c_str());
            else if (no_name(m->player_pad_name[p]))
                safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], psx_fallback_pad_label(id));
            m->player_pad_device[p] = 0;
        }
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadState* pads, int count) {
    if (!launcher_model_is_psx(m)) return;
    if (!pads) count = 0;
    const char* path = launcher_binds_pad_profile_path();
    for (int p = 0; p < 8; p++) {
        if (m->settings.player_source[p] != 2) continue;
        if (!m->settings.player_pad_id[p][0] && count > 0) {
            const LauncherGamepadState* pick = &pads[0];
            for (int i = 0; p > 0 && i < count; i++)
                if (!held_by_other(m, pads[i].guid, p, p)) {
                    pick = &pads[i];
                    break;
                }
            launcher_model_set_source(m, p, 2, int(pick->id), pick->name, pick->guid);
        }
        const char* id = m->settings.player_pad_id[p];
        if (!id[0]) continue;
        const int custom = kvu_psx_pad_binds_name_is_custom(path, id);
        std::string name;
        if (custom) {
            name = remembered_name(id);
            if (name.empty()) name = psx_fallback_pad_label(id);
        } else {
            name = no_name(m->player_pad_name[p]) ? psx_fallback_pad_label(id) : m->player_pad_name[p];
            if (const LauncherGamepadState* pad = connected(pads, count, id); pad && pad->name[0]) {
                name = pad->name;
                safe_copy(m->player_pad_name[p], sizeof m->player_pad_name[p], pad->name);
                m->player_pad_device[p] = int32_t(pad->id);
            }
        }
        kvu_psx_pad_binds_save_profile(path, id, name.c_str(), custom, std::clamp(m->settings.player_deadzone[p], 0, 100));
    }
}

const char* launcher_binds_config_path() {
    return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str();
}

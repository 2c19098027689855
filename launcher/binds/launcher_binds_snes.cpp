// The SNES gamepad map and pad profiles in config.ini: section GamepadMap ("Controls" for player 1, "ControlsP2"
// for player 2, twelve tokens in config order) and one section "Controller.<pad id>" per remembered pad.
#include "launcher/binds/launcher_binds_snes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "launcher/binds/kvu_key_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_prefs.h"

namespace {

// Config order: d-pad up, down, left, right, back, start, the four face buttons, the two shoulders.
const char* const kSnesGamepadDefaultControls[kSnesPadTokens] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight",
                                                                  "Back",   "Start",    "B",        "A",
                                                                  "Y",      "X",        "Lb",       "Rb"};
// The config position of each UI input (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select).
constexpr int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// The token of each SDL gamepad button 0..14.
const char* const kButtonTokens[] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                     "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

bool snes_console(const LauncherModel* m) { return m->console_id && !std::strcmp(m->console_id, "snes"); }

const char* map_key(int player) { return player == 2 ? "ControlsP2" : "Controls"; }

// The value of `key` in the first section named `section` (both ignoring case): blanks trimmed, '#' lines skipped.
// With `strip_comment` a '#' and what follows is dropped from the value. Empty when absent.
std::string read_key(const std::string& section, const char* key, bool strip_comment) {
    bool inside = false;
    for (const std::string& raw : kvu_read_lines(launcher_binds_config_path())) {
        const std::string line = kvu_trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inside = name.size() == section.size() && !strcasecmp(name.c_str(), section.c_str());
            continue;
        }
        if (!inside) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(kvu_trim(line.substr(0, eq)).c_str(), key) != 0) continue;
        std::string value = line.substr(eq + 1);
        if (strip_comment) value = value.substr(0, value.find('#'));
        return kvu_trim(value);
    }
    return "";
}

std::string profile_section(const char* id) { return std::string("Controller.") + id; }

SnesPadMap defaults() {
    SnesPadMap map;
    for (int i = 0; i < kSnesPadTokens; i++) map.tokens[i] = kSnesGamepadDefaultControls[i];
    return map;
}

// A token list: at most twelve tokens, each trimmed and cut to 47 characters; missing ones keep their defaults.
SnesPadMap parse_list(const std::string& list) {
    SnesPadMap map = defaults();
    size_t start = 0;
    for (int i = 0; i < kSnesPadTokens && start <= list.size(); i++) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        map.tokens[i] = kvu_trim(list.substr(start, comma - start)).substr(0, 47);
        start = comma + 1;
    }
    return map;
}

std::string join(const SnesPadMap& map) {
    std::string list;
    for (int i = 0; i < kSnesPadTokens; i++) list += (i ? ", " : "") + map.tokens[i];
    return list.substr(0, 767);
}

void write_map(int player, const SnesPadMap& map) {
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", map_key(player), join(map).c_str());
}

void set_cell(char (&cell)[32], const std::string& text) { std::snprintf(cell, sizeof cell, "%s", text.c_str()); }

bool valid_player(const LauncherModel* m, int player) { return snes_console(m) && (player == 1 || player == 2); }

const char* pad_id(const LauncherModel* m, int player) {
    const char* id = m->settings.player_pad_id[player - 1];
    return id[0] ? id : nullptr;
}

}  // namespace

SnesPadMap launcher_snes_pad_map_read(int player) {
    const std::string list = read_key("GamepadMap", map_key(player), true);
    return list.empty() ? defaults() : parse_list(list);
}

const char* launcher_snes_pad_token_label(const std::string& token) {
    struct Alias {
        const char* token;
        const char* label;
    };
    static const Alias kAliases[] = {
        {"LB", "L1"},   {"L1", "L1"},   {"RB", "R1"},       {"R1", "R1"},       {"L2", "L2"},
        {"R2", "R2"},   {"L3", "L3"},   {"R3", "R3"},       {"Back", "Back"},   {"Guide", "Guide"},
        {"Start", "Start"}, {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
        {"DpadRight", "D-Pad Right"},
    };
    if (token.empty()) return "(unbound)";
    for (const Alias& a : kAliases)
        if (!strcasecmp(a.token, token.c_str())) return a.label;
    return nullptr;  // shows itself
}

void launcher_binds_snes_refresh_pads(LauncherModel* m, int player) {
    if (!valid_player(m, player)) return;
    const SnesPadMap map = launcher_snes_pad_map_read(player);
    for (int i = 0; i < 12; i++) {
        const std::string& token = map.tokens[kSnesUiToGamepadConfig[i]];
        const char* label = launcher_snes_pad_token_label(token);
        set_cell(m->pad_labels[player - 1][i], label ? label : token);
    }
}

void launcher_binds_snes_set_pad(LauncherModel* m, int player, int input, int kind, int code, int direction) {
    if (!valid_player(m, player) || input < 0 || input >= 12) return;
    SnesPadMap map = launcher_snes_pad_map_read(player);
    std::string& token = map.tokens[kSnesUiToGamepadConfig[input]];
    if (kind == 0) {
        token.clear();
    } else if (kind == 1) {
        if (code < 0 || code >= int(sizeof kButtonTokens / sizeof *kButtonTokens)) return;
        token = kButtonTokens[code];
    } else if (kind == 2) {
        // Only the triggers, pressed in: other axes and directions change nothing.
        if (direction < 0 || (code != 4 && code != 5)) return;
        token = code == 4 ? "L2" : "R2";
    } else {
        return;
    }
    write_map(player, map);
    launcher_binds_snes_refresh_pads(m, player);
}

void launcher_binds_snes_reset_pads(LauncherModel* m, int player) {
    if (!valid_player(m, player)) return;
    write_map(player, defaults());
    launcher_binds_snes_refresh_pads(m, player);
}

bool launcher_binds_snes_profile_exists(LauncherModel* m, int player) {
    if (!valid_player(m, player) || !pad_id(m, player)) return false;
    const std::string section = profile_section(pad_id(m, player));
    return !read_key(section, "Controls", false).empty() || !read_key(section, "Name", false).empty();
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
    if (!valid_player(m, player) || !pad_id(m, player)) return;
    const std::string section = profile_section(pad_id(m, player));
    const char* path = launcher_binds_config_path();
    launcher_ini_kv_write(path, section.c_str(), "Controls", join(launcher_snes_pad_map_read(player)).c_str());
    const std::string deadzone = std::to_string(std::clamp(m->settings.player_deadzone[player - 1], 0, 100));
    launcher_ini_kv_write(path, section.c_str(), "Deadzone", deadzone.c_str());
    if (m->player_pad_name[player - 1][0])
        launcher_ini_kv_write(path, section.c_str(), "Name", m->player_pad_name[player - 1]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
    if (!valid_player(m, player) || !pad_id(m, player) || !name || !name[0]) return;
    const std::string section = profile_section(pad_id(m, player));
    launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "Name", name);
    launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "NameCustom", "1");
    std::snprintf(m->player_pad_name[player - 1], sizeof m->player_pad_name[player - 1], "%.63s", name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
    if (!valid_player(m, player) || !pad_id(m, player)) return;
    const std::string section = profile_section(pad_id(m, player));
    const char* path = launcher_binds_config_path();
    for (const char* key : {"Controls", "Name", "Deadzone"}) launcher_ini_kv_write(path, section.c_str(), key, "");
    launcher_ini_kv_write(path, section.c_str(), "NameCustom", "0");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
    if (!valid_player(m, player) || !pad_id(m, player)) return;
    const std::string section = profile_section(pad_id(m, player));
    const std::string controls = read_key(section, "Controls", false);
    if (!controls.empty()) write_map(player, parse_list(controls));
    // A deleted profile keeps an empty Deadzone: that counts as none.
    const std::string deadzone = read_key(section, "Deadzone", false);
    m->settings.player_deadzone[player - 1] =
        deadzone.empty() ? 10 : std::clamp(int(std::strtol(deadzone.c_str(), nullptr, 10)), 0, 100);
    const std::string name = read_key(section, "Name", false);
    if (!name.empty()) std::snprintf(m->player_pad_name[player - 1], sizeof m->player_pad_name[player - 1], "%.63s",
                                     name.c_str());
    launcher_binds_refresh(m);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadState* pads, int count) {
    if (!snes_console(m)) return;
    if (!pads) count = 0;
    for (int player = 1; player <= 2; player++) {
        const int p = player - 1;
        if (m->settings.player_source[p] != 2 || m->settings.player_pad_id[p][0]) continue;
        const char* other = m->settings.player_pad_id[1 - p];
        for (int i = 0; i < count; i++) {
            if (!pads[i].guid[0] || !std::strcmp(pads[i].guid, other)) continue;
            launcher_model_set_source(m, p, 2, int(pads[i].id), pads[i].name, pads[i].guid);
            launcher_binds_apply_snes_pad_profile(m, player);
            break;
        }
    }
    for (int player = 1; player <= 2; player++) {
        const int p = player - 1;
        const char* id = m->settings.player_pad_id[p];
        if (m->settings.player_source[p] != 2 || !id[0]) continue;
        const std::string name = read_key(profile_section(id), "Name", false);
        if (!name.empty()) {
            std::snprintf(m->player_pad_name[p], sizeof m->player_pad_name[p], "%.63s", name.c_str());
            continue;
        }
        for (int i = 0; i < count; i++)
            if (!std::strcmp(pads[i].guid, id)) {
                std::snprintf(m->player_pad_name[p], sizeof m->player_pad_name[p], "%.63s", pads[i].name);
                m->player_pad_device[p] = int32_t(pads[i].id);
                break;
            }
    }
}

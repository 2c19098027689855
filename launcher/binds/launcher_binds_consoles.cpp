#include "launcher/binds/launcher_binds_consoles.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/kvu_gb_binds.h"
#include "launcher/binds/kvu_genesis_binds.h"
#include "launcher/binds/kvu_n64_binds.h"
#include "launcher/binds/kvu_nes_binds.h"
#include "launcher/binds/kvu_pad_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_snes.h"
#include "launcher/binds/zurazor_keybinds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

namespace {

enum class Console { N64, Nes, Genesis, Gb, Gba, Generic };

// The generic store's button behind each UI input (the UI lists the d-pad first).
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

Console console_of(const LauncherModel* m) {
    const char* id = m->console_id ? m->console_id : "";
    if (!std::strcmp(id, "n64")) return Console::N64;
    if (!std::strcmp(id, "nes")) return Console::Nes;
    if (!std::strcmp(id, "genesis")) return Console::Genesis;
    if (!std::strcmp(id, "gb") || !std::strcmp(id, "gbc")) return Console::Gb;
    if (!std::strcmp(id, "gba")) return Console::Gba;
    return Console::Generic;
}

void set_cell(char (&cell)[32], const char* text) { std::snprintf(cell, sizeof cell, "%s", text ? text : ""); }

std::string n64_pad_path() {
    char path[1024];
    kvu_n64_pad_binds_path(launcher_binds_keyboard_path(), path, sizeof path);
    return path;
}

// A Genesis pad input as the Controller page shows it: the SDL name of the button, or of the axis with its side.
void genesis_pad_text(int32_t kind, int32_t index, int32_t direction, char (&cell)[32]) {
    const char* name = nullptr;
    if (kind == 1 && index >= 0 && index < SDL_CONTROLLER_BUTTON_MAX)
        name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(index));
    if (kind == 2) {
        const char* axis = index >= 0 && index < SDL_CONTROLLER_AXIS_MAX
                               ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(index))
                               : nullptr;
        std::snprintf(cell, sizeof cell, "%s%c", axis && axis[0] ? axis : "axis", direction < 0 ? '-' : '+');
        return;
    }
    set_cell(cell, name && name[0] ? name : "(unbound)");
}

void refresh_player(LauncherModel* m, int player) {
    const int p = player - 1;
    const char* path = launcher_binds_keyboard_path();
    switch (console_of(m)) {
        case Console::N64: {
            const std::string pads = n64_pad_path();
            for (int i = 0; i < kN64BindInputs; i++) {
                int32_t kind = 0, value = -1;
                kvu_n64_binds_get(path, 0, i, 0, &kind, &value);
                kvu_n64_binds_label(kind, value, m->key_names[p][i], sizeof m->key_names[p][i]);
                kvu_n64_pad_binds_source(pads.c_str(), m->settings.player_pad_id[p], i, m->pad_labels[p][i], 32);
            }
            return;
        }
        case Console::Nes:
            for (int i = 0; i < kNesButtons; i++)
                set_cell(m->key_names[p][i], launcher_binds_code_name(kvu_nes_binds_get(path, p, i)));
            return;
        case Console::Genesis:
            if (player > 2) return;
            for (int i = 0; i < kGenesisButtons; i++) {
                set_cell(m->key_names[p][i], launcher_binds_code_name(kvu_genesis_binds_get_key(path, p, i)));
                int32_t kind = 0, index = 0, direction = 0;
                kvu_genesis_binds_get_pad(path, p, i, &kind, &index, &direction);
                genesis_pad_text(kind, index, direction, m->pad_labels[p][i]);
            }
            return;
        case Console::Gb:
            if (player != 1) return;
            for (int i = 0; i < kGbActions; i++) {
                set_cell(m->key_names[0][i], launcher_binds_code_name(kvu_gb_binds_get_slot(path, i, 0)));
                set_cell(m->alt_key_names[0][i], launcher_binds_code_name(kvu_gb_binds_get_slot(path, i, 1)));
            }
            return;
        case Console::Gba:
        case Console::Generic: {
            if (player > 2) return;
            const bool gba = console_of(m) == Console::Gba;
            for (int i = 0; i < (gba ? 10 : 12); i++)
                set_cell(m->key_names[p][i], launcher_binds_code_name(zurazor_keybinds_get_button(
                                                  player, gba ? kGbaKbIndex[i] : kKbIndexSnes[i])));
            launcher_binds_snes_refresh_pads(m, player);
            return;
        }
    }
}

}  // namespace

const char* launcher_binds_other_default_file(const LauncherModel* m) {
    switch (console_of(m)) {
        case Console::N64: return "input.cfg";
        case Console::Genesis: return "settings.ini";
        case Console::Gb: return "runtime_prefs.ini";
        default: return "keybinds.ini";
    }
}

void launcher_binds_other_load(LauncherModel* m) {
    const char* path = launcher_binds_keyboard_path();
    switch (console_of(m)) {
        case Console::N64:
            kvu_n64_binds_init(path);
            kvu_n64_pad_binds_init(n64_pad_path().c_str());
            break;
        case Console::Nes:
            // Where the host keeps the bindings in the settings block, the NES file is left alone and the light
            // gun's switches come from the settings (on unless switched off there).
            if (m->bindings_in_settings) {
                m->zapper_mouse = m->settings.zapper_mouse_override >= 0 ? 1 : 0;
                m->zapper_crosshair = m->settings.zapper_crosshair_override >= 0 ? 1 : 0;
            } else {
                kvu_nes_binds_init(path);
                int mouse = 1, crosshair = 1;
                kvu_nes_zapper_get(path, &mouse, &crosshair);
                m->zapper_mouse = mouse ? 1 : 0;
                m->zapper_crosshair = crosshair ? 1 : 0;
            }
            break;
        case Console::Genesis: kvu_genesis_binds_init(path); break;
        case Console::Gb: kvu_gb_binds_init(path); break;
        // The generic store keeps keybinds.ini in the folder of the binding file named.
        default: zurazor_keybinds_init(path); break;
    }
}

void launcher_binds_other_refresh(LauncherModel* m) {
    for (int player = 1; player <= 8; player++) refresh_player(m, player);
    if (console_of(m) == Console::Nes && !m->bindings_in_settings) launcher_binds_refresh_camera(m);
}

void launcher_binds_other_set_button_slot(LauncherModel* m, int player, int input, int slot, int code) {
    const char* path = launcher_binds_keyboard_path();
    if (player < 1 || player > 8 || input < 0 || slot < 0 || slot > 1) return;
    switch (console_of(m)) {
        case Console::N64:
            if (input >= kN64BindInputs || slot != 0) return;
            kvu_n64_binds_set(path, 0, input, 0, 1, code);
            launcher_binds_other_refresh(m);
            return;
        case Console::Nes:
            if (m->bindings_in_settings || input >= kNesButtons || slot != 0) return;
            kvu_nes_binds_set(path, player - 1, input, code);
            break;
        case Console::Genesis:
            if (player > 2 || input >= kGenesisButtons || slot != 0) return;
            kvu_genesis_binds_set_key(path, player - 1, input, code);
            break;
        case Console::Gb:
            if (player != 1 || input >= kGbActions) return;
            kvu_gb_binds_set_slot(path, input, slot, code);
            break;
        case Console::Gba:
        case Console::Generic: {
            const bool gba = console_of(m) == Console::Gba;
            if (player > 2 || input >= (gba ? 10 : 12) || slot != 0) return;
            zurazor_keybinds_set_button(player, gba ? kGbaKbIndex[input] : kKbIndexSnes[input], code);
            zurazor_keybinds_save();
            break;
        }
    }
    refresh_player(m, player);
}

void launcher_binds_other_set_pad_button(LauncherModel* m, int player, int input, int kind, int code, int direction) {
    if (player < 1 || player > 8 || input < 0) return;
    switch (console_of(m)) {
        case Console::N64: {
            const char* id = m->settings.player_pad_id[player - 1];
            if (input >= kN64BindInputs || !id[0]) return;
            const std::string pads = n64_pad_path();
            kvu_n64_pad_binds_set(pads.c_str(), id, input, kind, code, direction);
            kvu_n64_pad_binds_remember(pads.c_str(), id, m->player_pad_name[player - 1], -1);
            // The shared pad table follows: the N64 runner reads it for every pad.
            const int32_t table_kind = kind == 1 ? 2 : kind == 2 ? (direction < 0 ? 4 : 3) : 0;
            kvu_n64_binds_set(launcher_binds_keyboard_path(), 1, input, 0, table_kind, table_kind ? code : -1);
            kvu_n64_pad_binds_source(pads.c_str(), id, input, m->pad_labels[player - 1][input], 32);
            return;
        }
        case Console::Genesis:
            if (player > 2 || input >= kGenesisButtons) return;
            kvu_genesis_binds_set_pad(launcher_binds_keyboard_path(), player - 1, input, kind, code, direction);
            refresh_player(m, player);
            return;
        case Console::Generic: launcher_binds_snes_set_pad(m, player, input, kind, code, direction); return;
        default: return;
    }
}

void launcher_binds_other_reset_player(LauncherModel* m, int player) {
    const char* path = launcher_binds_keyboard_path();
    if (player < 1 || player > 8) return;
    switch (console_of(m)) {
        case Console::N64: {
            const char* id = m->settings.player_pad_id[player - 1];
            if (m->settings.player_source[player - 1] == 2 && id[0]) {
                kvu_n64_pad_binds_reset(n64_pad_path().c_str(), id);
                kvu_n64_binds_reset_device(path, 1);
            } else {
                kvu_n64_binds_reset_device(path, 0);
            }
            launcher_binds_other_refresh(m);
            return;
        }
        case Console::Nes:
            if (m->bindings_in_settings) return;
            kvu_nes_binds_reset(path, player - 1);
            break;
        case Console::Genesis:
            if (player > 2) return;
            kvu_genesis_binds_reset(path, player - 1);
            break;
        case Console::Gb:
            if (player != 1) return;
            kvu_gb_binds_reset(path);
            break;
        case Console::Gba:
        case Console::Generic:
            if (player > 2) return;
            zurazor_keybinds_reset_player(player);
            zurazor_keybinds_save();
            launcher_binds_snes_reset_pads(m, player);
            break;
    }
    refresh_player(m, player);
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int alt, int kind, int value) {
    if (console_of(m) != Console::N64 || player < 1 || player > 8 || input < 0 || input >= kN64BindInputs) return;
    // Keys always go to the keyboard table; other inputs to the pad table while the player is on a gamepad.
    const int device = kind != 1 && m->settings.player_source[player - 1] == 2 ? 1 : 0;
    kvu_n64_binds_set(launcher_binds_keyboard_path(), device, input, alt, kind, value);
    launcher_binds_other_refresh(m);
}

void launcher_binds_set_camera(LauncherModel* m, int control, int code) {
    if (console_of(m) != Console::Nes || m->bindings_in_settings || control < 0 || control >= kNesCameraControls) return;
    kvu_nes_camera_bind_set(launcher_binds_keyboard_path(), control, code);
    set_cell(m->camera_key_names[control], launcher_binds_code_name(code));
}

void launcher_binds_reset_camera(LauncherModel* m) {
    if (console_of(m) != Console::Nes || m->bindings_in_settings) return;
    kvu_nes_camera_bind_reset(launcher_binds_keyboard_path());
    launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
    if (console_of(m) != Console::Nes || m->bindings_in_settings) return;
    for (int c = 0; c < kNesCameraControls; c++)
        set_cell(m->camera_key_names[c],
                 launcher_binds_code_name(kvu_nes_camera_bind_get(launcher_binds_keyboard_path(), c)));
}

void launcher_binds_set_zapper(int mouse, int crosshair) {
    kvu_nes_zapper_set(launcher_binds_keyboard_path(), mouse, crosshair);
}

namespace {

bool n64_gamepad_player(const LauncherModel* m, int player) {
    return console_of(m) == Console::N64 && player >= 1 && player <= 8 &&
           m->settings.player_source[player - 1] == 2 && m->settings.player_pad_id[player - 1][0];
}

}  // namespace

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
    if (!n64_gamepad_player(m, player)) return;
    const int p = player - 1;
    const char* id = m->settings.player_pad_id[p];
    const char* shown = m->player_pad_name[p];
    const std::string name = !shown[0] || !std::strcmp(shown, "Gamepad") ? psx_fallback_pad_label(id) : shown;
    const std::string pads = n64_pad_path();
    kvu_n64_pad_binds_save_profile(pads.c_str(), id, name.c_str(), kvu_n64_pad_binds_name_is_custom(pads.c_str(), id),
                                   std::clamp(m->settings.player_deadzone[p], 0, 100));
    std::snprintf(m->player_pad_name[p], sizeof m->player_pad_name[p], "%s", name.c_str());
    launcher_binds_other_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
    if (console_of(m) != Console::N64 || player < 1 || player > 8 || !name || !name[0] ||
        !m->settings.player_pad_id[player - 1][0])
        return;
    kvu_n64_pad_binds_rename(n64_pad_path().c_str(), m->settings.player_pad_id[player - 1], name);
    std::snprintf(m->player_pad_name[player - 1], sizeof m->player_pad_name[player - 1], "%s", name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
    if (console_of(m) != Console::N64 || player < 1 || player > 8 || !m->settings.player_pad_id[player - 1][0]) return;
    const std::string id = m->settings.player_pad_id[player - 1];  // before any player is switched
    kvu_n64_pad_binds_delete(n64_pad_path().c_str(), id.c_str());
    for (int p = 0; p < 8; p++)
        if (m->settings.player_source[p] == 2 && id == m->settings.player_pad_id[p])
            launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    launcher_binds_other_refresh(m);
}

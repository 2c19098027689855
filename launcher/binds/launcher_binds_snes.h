// The SNES gamepad: the twelve-token map per player in config.ini (GamepadMap) and the pad profiles
// ("Controller.<id>"). Players 1 and 2 of the "snes" console; everything else is a no-op. Main thread only.
#pragma once
#include <string>

struct LauncherModel;
struct LauncherGamepadState;

constexpr int kSnesPadTokens = 12;

// The tokens in config order (d-pad up, down, left, right, back, start, four face buttons, two shoulders).
struct SnesPadMap {
    std::string tokens[kSnesPadTokens];
};
// The player's map: the defaults with what config.ini gives laid over them.
SnesPadMap launcher_snes_pad_map_read(int player);
// What a pad cell shows for a token: "(unbound)" for an empty one, "L1", "D-Pad Up" and the like for the known
// ones; null when the token shows itself.
const char* launcher_snes_pad_token_label(const std::string& token);

// The pad cells of the player from the map; binding one UI input (kind 0 clears, 1 a gamepad button, 2 a trigger
// pressed in); the default map back.
void launcher_binds_snes_refresh_pads(LauncherModel* model, int player);
void launcher_binds_snes_set_pad(LauncherModel* model, int player, int input, int kind, int code, int direction);
void launcher_binds_snes_reset_pads(LauncherModel* model, int player);

// Pad profiles of the player's pad id.
bool launcher_binds_snes_profile_exists(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
// Every frame: gamepad players without a pad take a free connected one (and its profile); names follow the
// profiles, else the connected pads.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadState* pads, int count);

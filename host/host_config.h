// Start-up's use of the two configuration files: game.toml (the title's defaults, pushed into the subsystems that
// take them and kept for the session) and settings.toml (the player's choices over them), then the overrides for
// features that mods own on this title and the environment overrides. The command line wins at session start.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_loader.h"

struct HostStartupState;

// The configuration step of start-up: game.toml when a path is known, then settings.toml beside the executable,
// then the overrides. 0, or the process exit status (1) when game.toml cannot be loaded.
int host_load_configuration(HostStartupState& state);

// The layers one at a time, in the order the step runs them.
void host_apply_game_config(HostStartupState& state, const VexlanV4::GameConfig& game);
// Handles a settings file that did not parse (moved aside to .bad, the player warned) before applying the values.
void host_apply_user_settings(HostStartupState& state, const VexlanV4::UserSettings& settings);
void host_apply_overrides(HostStartupState& state);
// Hands the field-of-view scale to the geometry engine and leaves widescreen disengaged (4:3, off).
void host_apply_projection(const HostStartupState& state);

// Arms persistence of the in-game option values that game_options.toml beside game.toml lists, into
// "<game id>.options" in the writable-state directory. Nothing without a game configuration.
void host_arm_game_options(const HostStartupState& state);

// A pad hotkey code as the settings file gives it, or the hotkey's default when the hotkeys would not read it.
int32_t host_pad_hotkey_code(int32_t code, int32_t fallback);

// The built-in pad codes of rewind, the save-state menu, fast forward and the fast-forward toggle.
inline constexpr int32_t kHotkeyDefaults[4] = {1272, 2040, 1528, 0};
// The roster entry of the 1-based index; the current path stays when it names the same disc (file stems equal,
// ASCII case ignored), when the roster has one entry or the index is outside it.
std::string resolve_selected_disc(const std::vector<std::string>& roster, int32_t index, const std::string& current);

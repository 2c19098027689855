// The binding facade between the Controller page and the binding stores: picks the store and file of the model's
// console, keeps the model's binding display texts in step with it, and keeps the twenty hotkeys in the KeyMap
// section of config.ini. Players count from 1. Out-of-range numbers make an operation a no-op; nothing reports an
// error (a file that cannot be written leaves the in-memory store and its texts). Main thread only.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherGamepadState;

constexpr int kLauncherHotkeys = 20;

// Remembers both paths (null or empty: "config.ini" and the console's default binding file), loads the console's
// stores, fills every display text and reads the hotkeys.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void launcher_binds_set_button(LauncherModel* model, int player, int button, int code);
// slot 0 primary, 1 alternate.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int code);
// A gamepad input of the player's pad profile: kind 1 button, 2 axis (direction's sign), other kinds unbind.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int code, int direction);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
// A player with a gamepad id gets that pad's default mapping back; otherwise the keyboard defaults.
void launcher_binds_reset_player(LauncherModel* model, int player);
// Other consoles. N64: one input's field (kind and value as the N64 store keeps them) in alternative 0 or 1; keys go
// to the keyboard table, other kinds to the pad table while the player is on a gamepad. NES: the twelve camera keys
// (camera_key_names) and the zapper's switches in the NES binding file. All do nothing for other consoles and, for
// the NES, while the host keeps the bindings in the settings block.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int alt, int kind, int value);
void launcher_binds_set_camera(LauncherModel* model, int control, int code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_zapper(int mouse, int crosshair);
// N64 pad profiles of the player's pad (the N64 pad-profile file beside the binding file), as for the PS1.
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
// An SDL keycode with SDL key modifiers; key 0 unbinds.
void launcher_binds_set_hotkey(LauncherModel* model, int index, int key, int mods);

// PS1 pad profiles (input.ini beside the binding file); all do nothing for other consoles. "Gamepad" counts as no
// name. Players count from 1, indices from 0.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
// Forgets the player's pad; every player on that pad goes back to the keyboard.
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int i, char* id, int id_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* id);
// Every frame: gives gamepad players without a pad one (a connected one, else a remembered one) and lets the names
// follow the connected pads.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadState* pads, int count);
// Once when the launcher hands over to the game: settles each gamepad player's pad and saves its profile.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadState* pads, int count);
// "Controller …<last 8 of the id>", "Controller <id>" for a short id, "Controller" without one.
const char* psx_fallback_pad_label(const char* id);

// The text a binding code shows: "(unbound)", "Mouse1".."Mouse5" or the SDL scancode name.
const char* launcher_binds_code_name(int32_t code);
// The KeyMap key of hotkey i in config.ini; null outside 0..19.
const char* launcher_binds_hotkey_key(int index);
// input.ini beside the binding file (which may be relative or absolute).
const char* launcher_binds_pad_profile_path();
const char* launcher_binds_keyboard_path();
// config.ini as launcher_binds_load named it ("config.ini" without a name).
const char* launcher_binds_config_path();

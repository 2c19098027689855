// The binding facade's paths for the consoles other than the PS1 (N64, NES, Genesis, Game Boy, and the generic
// keyboard store for the SNES, the GBA and any other console). launcher_binds.cpp dispatches here; each operation
// checks its own ranges. Players count from 1. Main thread only.
#pragma once

struct LauncherModel;

// The binding file of the console when none is named ("input.cfg", "keybinds.ini", "settings.ini",
// "runtime_prefs.ini").
const char* launcher_binds_other_default_file(const LauncherModel* model);
void launcher_binds_other_load(LauncherModel* model);
void launcher_binds_other_refresh(LauncherModel* model);
void launcher_binds_other_set_button_slot(LauncherModel* model, int player, int input, int slot, int code);
void launcher_binds_other_set_pad_button(LauncherModel* model, int player, int input, int kind, int code, int direction);
void launcher_binds_other_reset_player(LauncherModel* model, int player);

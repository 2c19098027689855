// The frontend's hotkeys: key presses turned into host actions through the hotkey map (rewind, quick save and load,
// volume, fullscreen, ...), the submission of save-state slots with the player's messages, and the rewind browser's
// loop that keeps the window alive and feeds it the navigation buttons while it is open.
#pragma once
#include <cstdint>
#include <string>

struct PsxHostEvent;

// Picks config.ini beside the executable, else in the working directory, else none (the built-in bindings).
void load_host_keymap(const std::string& exe_dir);

// One key press (or auto-repeat) from the event drain.
void host_hotkeys_key_down(const PsxHostEvent& event);

// Saves (save != 0) or loads a slot with the checks and messages the player sees; 1 when the request was made.
int savestate_submit_slot(int slot, int save);

// Runs while the rewind browser is open; returns when it closes.
void rewind_host_pause_loop(void);

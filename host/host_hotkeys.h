// The frontend's hotkeys: key presses turned into host actions through the hotkey map (rewind, quick save and load,
// volume, fullscreen, ...), the submission of save-state slots with the player's messages, and the rewind browser's
// loop that keeps the window alive and feeds it the navigation buttons while it is open.
#pragma once
#include <cstdint>
#include <string>

struct PsxHostEvent;

// Picks config.ini beside the executable, else in the working directory, else none (the built-in bindings).
void load_host_keymap(const std::string& exe_dir);

// One key press (or auto-repeat) from the event drain; 0 when Escape left a netplay match (the caller stops the
// frame's host work at once), else 1.
int host_hotkeys_key_down(const PsxHostEvent& event);

// Saves (save != 0) or loads a slot with the checks and messages the player sees; 1 when the request was made.
int savestate_submit_slot(int slot, int save);

// The pause loops' event poll: a window close shuts the runtime down and ends the process; 1 with any other event.
int host_loop_poll_event(PsxHostEvent* event);

// Runs while the rewind browser is open; returns when it closes.
void rewind_host_pause_loop(void);

// Once per frame: player 1's Back + Left Stick chord opens the game menu of a multi-disc game; while the menu is
// open this runs its loop (keys, pad buttons, the held picture) and returns when it closes.
void runtime_menu_host_frame(void);

// ---- the save-state menu as the frontend drives it ----
int savestate_menu_is_open(void);
int savestate_menu_slot(void);
// Opens (remembering the key that opened it, ignored while it stays held) or closes with "Save states closed".
void savestate_menu_toggle(int opener_scancode);
// One key press inside the menu: digits pick slots, arrows step, Return/Space load (Shift: save), l, s, Escape.
void savestate_menu_key(int keycode, int scancode, uint32_t modifiers, const uint8_t* key_state);
// Held arrows and the pad each iteration: a held direction steps at once and then every 160 ms.
void savestate_menu_poll_nav(uint32_t now_ms, const uint8_t* key_state, void* pad);
int savestate_menu_submit(int save);
void savestate_menu_sync_overlay(void);
void savestate_menu_host_pause_loop(void);

// Player 1's gamepad hotkeys: rewind, the save-state menu, fast forward and the fast-forward toggle, each bound by a
// numeric code (1..26 Back + a button, 100..111 Back + an axis direction, above 1000 a chord of buttons). A title or a
// mod may make a shortcut direct: a one-button chord then acts without Back, and that button is kept from the game.
#pragma once
#include <cstdint>

enum HostPadShortcut : int {
    PAD_SHORTCUT_REWIND = 0,
    PAD_SHORTCUT_SAVE_STATE_MENU = 1,
    PAD_SHORTCUT_FAST_FORWARD = 2,
    PAD_SHORTCUT_FAST_FORWARD_TOGGLE = 3,
};

// Session start: the four binding codes and the title's direct shortcut (-1 none).
void host_pad_shortcuts_configure(const int32_t codes[4], int title_direct_shortcut);
int32_t host_pad_shortcut_code(int shortcut);
// Bit i set: shortcut i is direct (the title's choice and the mods' together).
uint32_t host_direct_shortcut_allowed(void);

// Whether shortcut i counts as direct: its bit is allowed, and the rewind shortcut only while rewind can be used.
bool pad_shortcut_direct(int shortcut, uint32_t allowed, bool rewind_usable);
// The gamepad buttons that direct one-button shortcuts take from the game (as bits over the 26 buttons).
uint32_t pad_shortcut_claims(const int32_t codes[4], uint32_t allowed, bool rewind_usable);

// Whether shortcut 0..3 with this binding code is held on player 1's gamepad now (0 without an open gamepad).
int hotkey_shortcut_down(int shortcut, int32_t code);

// Once per vblank, before the events: the buttons player 1's direct shortcuts claim this frame (a claimed button
// that is still held stays claimed).
void host_pad_shortcut_claims_frame(void);
// Once per vblank after the events: the pad hotkeys of the save-state menu and of rewind act on their press edge.
void savestate_menu_poll_toggle_buttons(void);
void rewind_poll_toggle_buttons(void);
// Session start: no claims, no held shortcuts.
void host_pad_shortcuts_session_reset(void);

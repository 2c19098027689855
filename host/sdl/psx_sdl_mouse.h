// The frontend's side of the local mouse policy (host/local_mouse_policy.h). Every function is inert while no
// plugin installed a policy, except that events still end the suppression of the pad binding a capture took.
#pragma once
#include <cstdint>

// Drops the policy (session end).
void psx_local_mouse_clear(void);
bool psx_local_mouse_installed(void);
// Lets the mouse go and forgets the pad state (save-state loads, the rewind and save-state menus, overrides).
void psx_local_mouse_reset(void);
// Each frame (enabled) and from the pause loops (not enabled): the window (an SDL_Window) and missed releases.
void psx_local_mouse_begin(void* window, bool enabled);
// One SDL event (the SDL_Event itself); true when the policy consumed it.
bool psx_local_mouse_event(const void* sdl_event);
// Player 1's sampled pad: the policy may replace the right stick's X and Y.
void psx_local_mouse_pad(bool pad_valid, bool analog, uint16_t buttons, uint8_t* x, uint8_t* y);

// Host events between guest frames: window close, gamepads coming and going, and the keyboard hotkeys; and the debug
// client's injectors, which queue events so the drain sees them like real input.
#pragma once

// Drains the event queue; 1 when it is empty. A window close shuts the runtime down and ends the process; under
// netplay a window close or Escape leaves the match softly and returns 0 at once: the caller stops the frame's host
// work and leaves the guest run.
int drain_host_events(void);


extern "C" {
// A key by SDL's key name (press when down, else release) with the given modifier bits, for the session window.
// 0 when the name is unknown or the event could not be queued.
int psx_debug_push_host_key(const char* name, int down, int modifiers);
// A gamepad button by SDL's button name on player 1's open gamepad; 0 when the name is unknown or nothing was queued.
int psx_debug_push_host_button(const char* name, int down);
// A mouse move to window coordinates x, y, then a wheel of that many vertical steps, or without a wheel a left click
// (press and release) there; 0 as soon as an event could not be queued.
int psx_debug_push_host_mouse(int wheel, int x, int y);
}

// The event side of binding capture: while the model captures a binding, hotkey or camera control, every window
// event goes here before ImGui; the next suitable key, mouse button, pad button or stick push becomes the binding.
// Escape ends every capture; Backspace clears the binding being captured. Main thread only.
#pragma once
#include <cstdint>

union SDL_Event;
struct LauncherModel;
struct LauncherGamepadState;

// True when the event was consumed (always, while any capture is active).
bool launcher_capture_event(LauncherModel* m, const SDL_Event* event);
// Once per frame after the pads were polled: ends the wait for a released pad and binds a D-pad direction already
// held for the PS1's first four inputs. Also remembers the pad list for the event step.
void launcher_capture_poll(LauncherModel* m, const LauncherGamepadState* pads, int count);
// The pads the last poll listed (for the pages' source lists); `count` gets their number.
const LauncherGamepadState* launcher_capture_pads(int* count);
// Whether Escape ended a capture since the last call (and forgets it): pages that chain captures stop on it.
bool launcher_capture_take_escape();

// Gamepad navigation of the launcher's pages: every pad's buttons and left stick drive ImGui's navigation once a pad
// button has been pressed, and stay out of it while a binding capture listens to the pads. Main thread only.
#pragma once
#include <cstdint>

union SDL_Event;

// Forgets every pad and disarms navigation: each launcher window starts with it off.
void launcher_pad_nav_reset();
// Every window event, before the capture step sees it (`capturing`: a binding, hotkey or camera capture, or an
// automatic mapping, is listening). Keeps each pad's held buttons and left stick. A button press outside a capture
// arms navigation for the rest of the run; one inside a capture is left out of navigation until its release.
void launcher_pad_nav_event(const SDL_Event* event, bool capturing);
bool launcher_pad_nav_armed();
// Before each frame: ImGui's gamepad navigation is on, fed with the pads' state, when armed and `allowed`, else off.
// A button still held from while it was off counts only after its release. Also ends the presses of the last frame.
void launcher_pad_nav_frame(bool allowed);
// Whether a press of SDL controller button `button` arrived, outside a capture, for this frame.
bool launcher_pad_nav_pressed(int button);
// ImGui's navigation inputs (ImGuiNavInput_COUNT values from 0 to 1) for the held buttons (bit b: SDL controller button
// b) and a left stick at (x, y), each from -32768 to 32767.
void launcher_pad_nav_inputs(uint32_t buttons, int32_t stick_x, int32_t stick_y, float* out);

// The Controller page's per-player input settings (source, controller mode, deadzone, mouse and gyro) and the
// binding-capture state: what the next key, click or pad input is bound to. The model only records the capture; the
// window's capture step (launcher_capture.h) turns an event into a code and hands it to the binding facade. Player
// indices count from 0 and are clamped to 0..7; ports to 0..1. Main thread only.
#pragma once
#include <cstdint>

struct LauncherModel;

// The PS1 inputs in the order map-all walks them: d-pad, left stick, face buttons, right stick, shoulders, start.
extern const int kPsxGamepadBindOrder[24];
// The PS1 profile's input names ("Up" .. "R-Stick Right"); null outside 0..23.
const char* launcher_psx_input_name(int input);

// source: 0 none, 1 keyboard, 2 gamepad (device and name/id apply to the gamepad).
void launcher_model_set_source(LauncherModel* m, int index, int source, int device, const char* name, const char* id);
void launcher_model_cycle_player_src(LauncherModel* m, int index);
void launcher_model_set_pad_mode(LauncherModel* m, int port, int mode);
int launcher_model_active_button_count(const LauncherModel* m, int port);
void launcher_model_deadzone_delta(LauncherModel* m, int index, int delta);
void launcher_model_set_deadzone(LauncherModel* m, int index, int value);
void launcher_model_set_mouse_source(LauncherModel* m, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float s);
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
void launcher_model_set_mouse_bind(LauncherModel* m, int button, int pad_button);
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float s);

void launcher_model_begin_capture(LauncherModel* m, int input);
void launcher_model_begin_capture_slot(LauncherModel* m, int input, int slot);
void launcher_model_begin_pad_capture(LauncherModel* m, int input);
void launcher_model_begin_map_all(LauncherModel* m);
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_begin_assist_capture(LauncherModel* m, int shortcut, int from_pad);
// Store a captured code in the settings-held tables; neither ends the capture.
void launcher_model_set_captured_key(LauncherModel* m, int code);
void launcher_model_set_captured_pad(LauncherModel* m, int value);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int shortcut, int pad_button);
void launcher_model_cancel_capture(LauncherModel* m);
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_begin_camera_capture(LauncherModel* m, int control);
void launcher_model_cancel_camera_capture(LauncherModel* m);

// Shows the Controller page for one player.
void launcher_model_open_config(LauncherModel* m, int index);
void launcher_model_reset_player_bindings(LauncherModel* m, int index);
void launcher_model_reset_assist_bindings(LauncherModel* m);

const char* launcher_model_player_src_label(const LauncherModel* m, int index);
const char* launcher_button_name(int i);
const char* launcher_hotkey_name(int i);

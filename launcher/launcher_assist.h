// Assist shortcuts: the actions a game lets the player trigger with a key or a pad input while playing (host
// shortcuts such as fast-forward, or a game's assist tools), the pad-code labels they show and the fast-forward speed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

// The label of SDL gamepad button `button` ("select", "l1", "r3" and the like; "button" when SDL has no name).
const char* settings_pad_button_label(int button);
// The label of a pad code (button, axis direction or chord) into `buffer`, "(unbound)" for none; at most 95 characters.
void settings_pad_label(int32_t code, char* buffer, size_t size);
// Whether the shortcut tables offer a Controller column: on the PS1 only while player 1 plays on a connected gamepad.
bool assist_pad_column_available(const LauncherModel* model);
// A shortcut's pad label into a buffer of kAssistPadLabelSize bytes; on the PS1 a single input reads "select + ...".
constexpr size_t kAssistPadLabelSize = 112;
void assist_pad_label(const LauncherModel* model, int32_t code, char* buffer);
// Stores a typed fast-forward multiple (2.5 for 2.5x) as the stored speed, kept inside the game's range; a value that
// is not finite is ignored (false).
bool launcher_model_set_fast_forward_multiple(LauncherModel* model, double multiple);

// The shortcut block at the bottom of the Controller view, and the Assist Tools page (view 5).
void draw_assist_shortcuts_block(LauncherModel* model, const LauncherTheme* theme);
void draw_assist_pad_chord_hint(const LauncherModel* model, const LauncherTheme* theme);
void draw_assist_tools(LauncherModel* model, const LauncherTheme* theme);

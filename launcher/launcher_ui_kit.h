// Small drawing helpers the launcher pages share.
#pragma once
#include <imgui.h>

#include "launcher/launcher_ui.h"

inline ImVec4 to_imvec(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline ImVec4 with_alpha(const LauncherColor& c, float scale) { return ImVec4(c.r, c.g, c.b, c.a * scale); }

// The call-to-action button: accent fill when enabled and primary; greyed and inert when disabled. True on a press.
bool neon_cta(const LauncherTheme* th, const char* id_label, ImVec2 size, bool enabled, bool primary);
// A section heading in the theme's heading colour with a rule below it.
void section_heading(const LauncherTheme* th, const char* text);
// A label in the muted colour at the settings label width, leaving the cursor on the same line.
void settings_label(const LauncherTheme* th, const char* text);

void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_popup);

// Post-process shader presets of the display settings.
#pragma once
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

struct LauncherTheme;

struct ShaderPresetEntry {
    std::string name;  // from the relative path: separators become blanks, each word capitalised
    std::string path;  // full path, "/" separators
};

// The .glsl and .glslp files below `root` (hidden and "_" folders and files left out), sorted by name.
std::vector<ShaderPresetEntry> launcher_shader_presets(const std::string& root);
// The presets of the launcher's assets/shaders folder, read again.
void refresh_shader_presets();
const std::vector<ShaderPresetEntry>& shader_presets();
// Whether a stored shader path names the preset's file (as given, or as an asset path).
bool shader_path_matches(const char* preset, const char* stored);
void draw_shader_row(LauncherModel* model, const LauncherTheme* theme);

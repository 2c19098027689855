// The launcher preferences INI file (config.ini) of consoles whose games keep their launcher preferences there: 26
// keys read into the settings block before the model is built, and only the keys the player changed written back,
// since the game reads the same file. Applies to the "SUPER NINTENDO" console only; for others both calls do
// nothing.
#pragma once
#include <string>

#include "launcher/launcher_capi.h"

bool launcher_settings_supported(const KorviLauncherCGameInfo* game_info);
void launcher_settings_load(KorviLauncherCSettings* settings, const KorviLauncherCGameInfo* game_info);
void launcher_settings_save(const KorviLauncherCSettings* current, const KorviLauncherCSettings* snapshot,
                            const KorviLauncherCGameInfo* game_info);

// Sets key = value in [section] of an INI file, keeping every other line; adds the section or key when missing.
// The file is published whole (temporary file, then rename). False when it could not be written.
bool launcher_ini_kv_write(const std::string& path, const std::string& section, const std::string& key,
                           const std::string& value);

// What the launcher is told about this PS1 title before its window opens: texts, offered features, player count,
// renderer names and the host's disc and BIOS checks.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/launcher_capi.h"

// The UI library's files beside the executable (config.ini, keybinds.ini); empty until set.
extern std::string g_kvu_keybinds_path;
extern std::string g_kvu_config_ini_path;
extern int32_t g_lnch_game_players;
// The game's pads are forced digital (the multitap's analog choice is then withheld and off).
extern bool g_lnch_pads_forced_digital;

void ae_kvu_set_sidecar_paths(const char* argv0);

// Fills the record's PS1 values; every field it does not name keeps the caller's value. The same call repeats for a
// rematch and writes the same values.
void ae_fill_psx_launcher_game_info(KorviLauncherCGameInfo* record, const char* title, const char* region_label,
                                    int32_t players, int32_t third_renderer, int32_t multitap_analog_withheld,
                                    int32_t pak, int32_t default_pad_mode, const char* const* languages,
                                    int32_t language_count, int32_t lan_return);

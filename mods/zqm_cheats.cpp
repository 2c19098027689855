// The game's cheat plugins: infinite lives (the lives counter rewritten every vertical blank) and the secret options
// (their flags set every vertical blank). Nothing is written during the BIOS boot, before the game has started.
#include <cstdlib>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugin_services.h"

namespace {

constexpr uint32_t kLivesCounter = 0x80065A22;   // one byte
constexpr uint32_t kSecretOptions = 0x80065DA0;  // half-word of flags

uint8_t g_lives = 9;

void lives_activate() {
    g_lives = 9;
    char count[16] = {};
    if (!psx_mod_current_option_value("count", count, sizeof count)) return;
    const long lives = std::strtol(count, nullptr, 10);  // what follows the number does not matter
    if (lives >= 1 && lives <= 99) g_lives = static_cast<uint8_t>(lives);
}

void lives_vblank() {
    if (psx_mod_game_started()) psx_mod_write_byte(kLivesCounter, g_lives);
}

void secret_vblank() {
    if (psx_mod_game_started()) psx_mod_write_half(kSecretOptions, 0xFFFF);
}

const bool zqm_cheats_register = [] {
    psx_mod_register_activation_plugin("zqm.cheats.infinite-lives", lives_activate);
    psx_mod_register_vblank_plugin("zqm.cheats.infinite-lives", lives_vblank);
    psx_mod_register_vblank_plugin("zqm.cheats.secret-options", secret_vblank);
    return true;
}();

}  // namespace

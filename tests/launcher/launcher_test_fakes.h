// Host checks the launcher tests share: a disc check that accepts every image as SLUS-12345, and a BIOS check keyed on
// the file name (empty: OpenBIOS and good.bin usable, retail.bin needs preparing, anything else refused).
#pragma once
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_capi.h"

inline int fake_disc_accepted(const char*, KorviLauncherCDiscVerify* out) {
    std::memset(out, 0, sizeof *out);
    out->verdict = 1;
    std::snprintf(out->serial, sizeof out->serial, "SLUS-12345");
    return 1;
}

// An accepted disc with the fingerprints netplay compares.
inline int fake_disc_netplay_ok(const char* path, KorviLauncherCDiscVerify* out) {
    fake_disc_accepted(path, out);
    out->netplay_ok = 1;
    std::snprintf(out->fingerprint, sizeof out->fingerprint, "%064d", 7);
    return 1;
}

inline int fake_retail_bios_verify(const char* path, KorviLauncherCBiosVerify* out) {
    std::memset(out, 0, sizeof *out);
    const std::string name = std::filesystem::path(path).filename().string();
    out->usable = name.empty() || name == "good.bin";
    out->needs_rebuild = name == "retail.bin";
    std::snprintf(out->message, sizeof out->message, "%s", name.empty() ? "Using bundled OpenBIOS." : "Not built in.");
    return 1;
}

// A PlayStation game in setup mode with the two fake checks; nothing written beside the test executable.
inline void fake_setup_game(KorviLauncherCGameInfo& game) {
    game.title = "Pellidor";
    game.console_name = "PLAYSTATION";
    game.media_noun = "Disc";
    game.uses_bios = 1;
    game.setup_mode = 1;
    game.sidecars_by_host = 1;
    game.disc_verify_fn = fake_disc_accepted;
    game.bios_verify_fn = fake_retail_bios_verify;
}

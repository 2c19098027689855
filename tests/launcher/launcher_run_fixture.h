// A launcher window run headless on SDL's dummy video driver, driven by an automation script: a PlayStation game
// with an accepted disc image and the built-in BIOS, every file in a temp folder.
#pragma once
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "disc_fixture.h"
#include "launch/launch_adapters.h"
#include "launch/launch_bios.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_ui.h"
#include "launcher_test_fakes.h"
#include "test_support.h"

struct LauncherScriptRun {
    std::filesystem::path dir;
    std::filesystem::path disc;
    std::string config_ini;
    KorviLauncherCSettings settings{};
    KorviLauncherCGameInfo game{};
    char out[1024] = {};

    explicit LauncherScriptRun(const char* tag)
        : dir(vexlan_test::temp_dir(tag)), disc(dir / "Pellidor.bin"), config_ini((dir / "config.ini").string()) {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("RAZ_TEST_HIDDEN", "1", 1);
        setenv("KORVI_UI_BUILTIN_FILE_PICKER", "1", 1);
        setenv("RAZ_FORCE_USABLE_BOUNDS", "1920x1080", 1);
        const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
        vexlan_test::write_file(
            disc, vexlan_test::cooked_to_raw(vexlan_test::build_iso(
                      {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                       {"SLUS_123.45", std::vector<uint8_t>(4096, 0x22)}},
                      "PELLIDOR", 40)));
        g_lnch_argv0 = (dir / "game-exe").string();
        fake_setup_game(game);
        game.setup_mode = 0;
        game.system_id = "psx";
        game.config_ini_path = config_ini.c_str();
        game.players = 2;
        settings.window_width = 960;
        settings.volume = 80;
    }
    int run(const std::string& script) {
        setenv("RAZ_SCRIPT", script.c_str(), 1);
        return korvi_launcher_run_window("Pellidor - Launcher", &settings, &game, dir.c_str(), disc.c_str(), out,
                                         sizeof out);
    }
};

// A click on the middle of a control drawn in an earlier run; empty when it never was.
inline std::string click_on(const char* name) {
    float rect[4];
    if (!launcher_ui_item_rect(name, rect)) return "";
    return "click:" + std::to_string(int(rect[0] + rect[2] / 2)) + "," + std::to_string(int(rect[1] + rect[3] / 2));
}

inline std::string click_play() {
    float rect[4];
    launcher_footer_play_rect(rect);
    return "click:" + std::to_string(int(rect[0] + rect[2] / 2)) + "," + std::to_string(int(rect[1] + rect[3] / 2));
}

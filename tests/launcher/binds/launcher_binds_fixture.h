// A PS1 launcher model whose binding files (config.ini, keybinds.ini, input.ini) live in a temp folder.
#pragma once
#include <filesystem>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

struct PsxBindsModel {
    std::filesystem::path dir;
    std::string config, keybinds;
    LauncherModel m{};
    explicit PsxBindsModel(const char* tag, const KorviLauncherCSettings& settings = {})
        : dir(vexlan_test::temp_dir(tag)),
          config((dir / "config.ini").string()),
          keybinds((dir / "keybinds.ini").string()) {
        KorviLauncherCGameInfo game{};
        game.system_id = "psx";
        game.players = 2;
        launcher_model_init(&m, &settings, &game, nullptr);
    }
    void load() { launcher_binds_load(&m, config.c_str(), keybinds.c_str()); }
};

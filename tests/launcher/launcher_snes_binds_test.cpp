// The SNES gamepad map and pad profiles the launcher keeps in config.ini.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_binds_snes.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using scratch::read_text;
using scratch::write_text;

const char* const kDefaults = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";

// A two-player SNES model whose config.ini and keybinds.ini live in a temp folder.
struct SnesModel {
    fs::path dir = vexlan_test::temp_dir("launcher_bind_snes");
    std::string config = (dir / "config.ini").string(), binds = (dir / "keybinds.ini").string();
    KorviLauncherCGameInfo game{};
    LauncherModel m{};
    explicit SnesModel(const std::string& config_text = "") {
        if (!config_text.empty()) write_text(config, config_text);
        game.system_id = "snes";
        game.players = 2;
        KorviLauncherCSettings settings{};
        launcher_model_init(&m, &settings, &game, nullptr);
        launcher_binds_load(&m, config.c_str(), binds.c_str());
    }
    void gamepad(int player, const char* id) {
        m.settings.player_source[player - 1] = 2;
        std::snprintf(m.settings.player_pad_id[player - 1], sizeof m.settings.player_pad_id[0], "%s", id);
    }
};

std::string joined(const SnesPadMap& map) {
    std::string text;
    for (int i = 0; i < kSnesPadTokens; i++) text += (i ? ", " : "") + map.tokens[i];
    return text;
}

TEST(launcher_bind_snes, map_lines_are_read_by_section_and_key_ignoring_case) {
    struct Case {
        const char* config;
        int player;
        const char* want;
    };
    const Case cases[] = {
        {"", 1, kDefaults},
        // 13 tokens: the first 12; comments and blanks go.
        {"[GamepadMap]\nControls = a,b,c,d,e,f,g,h,i,j,k,l,m # note\n", 1, "a, b, c, d, e, f, g, h, i, j, k, l"},
        // 3 tokens: the rest keep their defaults.
        {"[gamepadmap]\n  controls=  X , Y,Z\n", 1, "X, Y, Z, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
        {"[GamepadMap]\nControls = A\nCONTROLSP2 = Start,Back\n", 2,
         "Start, Back, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
        {"[GamepadMapX]\nControls = A\n# [GamepadMap]\n", 1, kDefaults},  // another section, a comment line
        {"[GamepadMap]\nControlsX = A\n", 1, kDefaults},                  // the key must match whole
    };
    for (const Case& c : cases) {
        SnesModel f(c.config);
        EXPECT_EQ(joined(launcher_snes_pad_map_read(c.player)), c.want) << c.config;
    }
}

TEST(launcher_bind_snes, pad_inputs_bind_to_tokens_at_their_config_positions) {
    SnesModel f;
    // UI inputs: Up, A (the sixth config position, token "B"), L ("Lb"), Select ("Back").
    EXPECT_STREQ(f.m.pad_labels[0][0], "D-Pad Up");
    EXPECT_STREQ(f.m.pad_labels[0][4], "B");
    EXPECT_STREQ(f.m.pad_labels[0][8], "L1");
    EXPECT_STREQ(f.m.pad_labels[0][11], "Back");

    launcher_binds_set_pad_button(&f.m, 1, 4, 1, 0, 0);  // SDL button A
    EXPECT_STREQ(f.m.pad_labels[0][4], "A");
    EXPECT_NE(read_text(f.config).find("Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, "
                                       "Lb, Rb\n"),
              std::string::npos)
        << read_text(f.config);
    launcher_binds_set_pad_button(&f.m, 2, 9, 2, 5, 1);  // right trigger pressed in, player 2's R
    EXPECT_STREQ(f.m.pad_labels[1][9], "R2");
    EXPECT_EQ(launcher_snes_pad_map_read(2).tokens[11], "R2");

    const std::string before = read_text(f.config);
    launcher_binds_set_pad_button(&f.m, 1, 9, 2, 5, -1);  // the trigger's negative side: nothing
    launcher_binds_set_pad_button(&f.m, 1, 9, 2, 0, 1);   // a stick axis: nothing
    launcher_binds_set_pad_button(&f.m, 1, 9, 1, 15, 0);  // a button without a token: nothing
    EXPECT_EQ(read_text(f.config), before);

    launcher_binds_set_pad_button(&f.m, 1, 0, 0, 0, 0);
    EXPECT_STREQ(f.m.pad_labels[0][0], "(unbound)");
    launcher_binds_reset_player(&f.m, 1);
    EXPECT_EQ(joined(launcher_snes_pad_map_read(1)), kDefaults);
    EXPECT_STREQ(f.m.pad_labels[0][0], "D-Pad Up");
    EXPECT_STREQ(f.m.pad_labels[1][9], "R2");  // the other player keeps theirs
}

TEST(launcher_bind_snes, pad_profiles_save_rename_apply_and_delete) {
    SnesModel f;
    f.gamepad(1, "pad-1");
    EXPECT_FALSE(launcher_binds_snes_profile_exists(&f.m, 1));
    launcher_binds_set_pad_button(&f.m, 1, 4, 1, 0, 0);
    f.m.settings.player_deadzone[0] = 130;
    std::snprintf(f.m.player_pad_name[0], sizeof f.m.player_pad_name[0], "%s", "Blue Pad");
    launcher_binds_save_snes_gamepad(&f.m, 1);
    const std::string saved = read_text(f.config);
    EXPECT_NE(saved.find("[Controller.pad-1]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Deadzone = 100"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Name = Blue Pad"), std::string::npos) << saved;
    EXPECT_TRUE(launcher_binds_snes_profile_exists(&f.m, 1));

    launcher_binds_rename_snes_gamepad(&f.m, 1, "Couch Pad");
    EXPECT_STREQ(f.m.player_pad_name[0], "Couch Pad");
    EXPECT_NE(read_text(f.config).find("NameCustom = 1"), std::string::npos);

    // Applying the profile brings its map and dead zone back.
    launcher_binds_reset_player(&f.m, 1);
    f.m.settings.player_deadzone[0] = 0;
    launcher_binds_apply_snes_pad_profile(&f.m, 1);
    EXPECT_STREQ(f.m.pad_labels[0][4], "A");
    EXPECT_EQ(f.m.settings.player_deadzone[0], 100);

    launcher_binds_delete_snes_gamepad(&f.m, 1);
    EXPECT_FALSE(launcher_binds_snes_profile_exists(&f.m, 1));
    EXPECT_NE(read_text(f.config).find("NameCustom = 0"), std::string::npos);
    // Without a Deadzone the profile applies 10.
    launcher_binds_apply_snes_pad_profile(&f.m, 1);
    EXPECT_EQ(f.m.settings.player_deadzone[0], 10);
    // Player 3, a player without a pad id, and another console: nothing.
    f.m.settings.player_deadzone[1] = 55;
    launcher_binds_apply_snes_pad_profile(&f.m, 2);
    EXPECT_EQ(f.m.settings.player_deadzone[1], 55);
}

TEST(launcher_bind_snes, gamepad_players_take_free_pads_and_their_names) {
    SnesModel f("[Controller.guid-b]\nName = Named In Profile\nDeadzone = 40\n");
    f.gamepad(1, "");
    f.gamepad(2, "");
    LauncherGamepadState pads[3] = {};
    const char* guids[] = {"", "guid-a", "guid-b"};
    for (int i = 0; i < 3; i++) {
        pads[i].id = uint32_t(10 + i);
        std::snprintf(pads[i].guid, sizeof pads[i].guid, "%s", guids[i]);
        std::snprintf(pads[i].name, sizeof pads[i].name, "Pad %d", i);
    }
    launcher_binds_hydrate_snes_pad_names(&f.m, pads, 3);
    EXPECT_STREQ(f.m.settings.player_pad_id[0], "guid-a");  // the pad without an id is skipped
    EXPECT_STREQ(f.m.settings.player_pad_id[1], "guid-b");  // player 1's pad is taken
    EXPECT_STREQ(f.m.player_pad_name[0], "Pad 1");
    EXPECT_EQ(f.m.player_pad_device[0], 11);
    EXPECT_STREQ(f.m.player_pad_name[1], "Named In Profile");
    EXPECT_EQ(f.m.settings.player_deadzone[1], 40);  // its profile was applied

    // With no free pad a player stays without one.
    SnesModel lone;
    lone.gamepad(1, "guid-a");
    lone.gamepad(2, "");
    launcher_binds_hydrate_snes_pad_names(&lone.m, pads, 2);
    EXPECT_STREQ(lone.m.settings.player_pad_id[1], "");
}

}  // namespace

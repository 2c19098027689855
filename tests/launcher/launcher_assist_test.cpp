// Assist shortcuts: pad-code labels, the fast-forward speed, the model's shortcut values and the two editors (the
// Controller view's block and the Assist Tools page) driven through the window's automation.
#include "launcher/launcher_assist.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "launcher/launcher_capture.h"
#include "launcher/launcher_input.h"
#include "tests/launcher/binds/launcher_binds_fixture.h"
#include "launcher_run_fixture.h"

namespace {

const char* const kLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

// The host's four shortcuts with fast-forward at 1.0x..5.0x in tenths.
void offer_host_shortcuts(KorviLauncherCGameInfo& game) {
    game.bindings_in_settings = 1;
    game.shortcut_labels = kLabels;
    game.shortcut_count = 4;
    game.fast_forward_min = 10;
    game.fast_forward_max = 50;
    game.fast_forward_scale = 10;
    const int32_t pads[4] = {1272, 2040, 1528, 0};
    std::memcpy(game.shortcut_pad_defaults, pads, sizeof pads);
}

LauncherModel shortcut_model(const KorviLauncherCGameInfo& base, const KorviLauncherCSettings& settings = {}) {
    LauncherModel m{};
    launcher_model_init(&m, &settings, &base, nullptr);
    return m;
}

TEST(launcher_assist_shortcuts, pad_codes_read_as_buttons_axes_and_chords) {
    KorviLauncherCGameInfo game{};
    game.system_id = "psx";
    offer_host_shortcuts(game);
    LauncherModel psx = shortcut_model(game);
    game.system_id = "n64";
    LauncherModel other = shortcut_model(game);
    struct Case {
        int32_t code;
        const char* label;      // settings_pad_label
        const char* psx_label;  // assist_pad_label on the PS1
    };
    const Case cases[] = {
        {0, "(unbound)", "(unbound)"},
        {-4, "(unbound)", "(unbound)"},
        {1000, "(unbound)", "(unbound)"},
        {1, "a", "select + a"},
        {5, "select", "select + select"},
        {10, "l1", "select + l1"},
        {9, "r3", "select + r3"},
        {101, "leftx+", "select + leftx+"},
        {100, "leftx-", "select + leftx-"},
        {1003, "a + b", "a + b"},
        {1000 + (1 << 9) + (1 << 10), "l1 + r1", "l1 + r1"},
        {1528, "select + l1", "select + l1"},
    };
    for (const Case& c : cases) {
        char label[96], psx_label[kAssistPadLabelSize], other_label[kAssistPadLabelSize];
        settings_pad_label(c.code, label, sizeof label);
        assist_pad_label(&psx, c.code, psx_label);
        assist_pad_label(&other, c.code, other_label);
        EXPECT_STREQ(label, c.label) << c.code;
        EXPECT_STREQ(psx_label, c.psx_label) << c.code;
        EXPECT_STREQ(other_label, c.label) << c.code;  // only the PS1 names Select for a single input
    }
    char tiny[8];
    settings_pad_label(1000 + (1 << 9) + (1 << 10), tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "l1 + r1");
    settings_pad_label(1000 + (1 << 9) + (1 << 10) + (1 << 4), tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "select ");  // cut to the buffer, terminated
}

TEST(launcher_assist_shortcuts, a_typed_fast_forward_speed_is_kept_in_range_and_rounded) {
    KorviLauncherCGameInfo game{};
    offer_host_shortcuts(game);
    LauncherModel m = shortcut_model(game);
    const struct {
        double typed;
        int32_t stored;
    } cases[] = {{7.3, 50}, {1.26, 13}, {2.5, 25}, {0.2, 10}, {-3, 10}, {4.04, 40}, {4.96, 50}};
    for (const auto& c : cases) {
        EXPECT_TRUE(launcher_model_set_fast_forward_multiple(&m, c.typed));
        EXPECT_EQ(m.settings.fast_forward_speed, c.stored) << c.typed;
    }
    m.settings.fast_forward_speed = 31;
    EXPECT_FALSE(launcher_model_set_fast_forward_multiple(&m, NAN));
    EXPECT_FALSE(launcher_model_set_fast_forward_multiple(&m, INFINITY));
    EXPECT_EQ(m.settings.fast_forward_speed, 31);

    game.fast_forward_scale = 1;  // the stored value is the multiple itself
    game.fast_forward_min = 2;
    game.fast_forward_max = 8;
    m = shortcut_model(game);
    EXPECT_TRUE(launcher_model_set_fast_forward_multiple(&m, 3.4));
    EXPECT_EQ(m.settings.fast_forward_speed, 3);
}

TEST(launcher_assist_shortcuts, the_model_takes_the_games_shortcut_values) {
    KorviLauncherCGameInfo game{};
    offer_host_shortcuts(game);
    KorviLauncherCSettings s{};
    s.fast_forward_speed = 0;  // never chosen: the slowest offered
    s.assist_pad_binds[0] = 1100;
    LauncherModel m = shortcut_model(game, s);
    EXPECT_EQ(m.fast_forward_min, 10);
    EXPECT_EQ(m.fast_forward_max, 50);
    EXPECT_EQ(m.fast_forward_scale, 10);
    EXPECT_EQ(m.settings.fast_forward_speed, 10);
    EXPECT_EQ(m.direct_shortcut_index, -1);  // the game names none
    EXPECT_EQ(m.settings.assist_pad_binds[0], 1100);  // the player's binding stays as it was
    launcher_model_reset_assist_bindings(&m);
    EXPECT_EQ(m.settings.assist_pad_binds[0], 1272);
    EXPECT_EQ(m.settings.assist_pad_binds[2], 1528);

    // The game's values normalised: a direct shortcut counted from 1, a minimum below 1, a maximum under it, a
    // scale out of range; the speed clamped into the range.
    const struct {
        int32_t direct, min, max, scale, speed;
        int32_t want_direct, want_min, want_max, want_scale, want_speed;
    } cases[] = {
        {3, 10, 50, 10, 70, 2, 10, 50, 10, 50},
        {4, 10, 50, 10, 7, 3, 10, 50, 10, 10},
        {5, 0, 1, 1001, 5, -1, 2, 2, 1, 2},
        {0, 3, 2, 1000, 0, -1, 3, 3, 1000, 3},
    };
    for (const auto& c : cases) {
        game.direct_shortcut_index = c.direct;
        game.fast_forward_min = c.min;
        game.fast_forward_max = c.max;
        game.fast_forward_scale = c.scale;
        s.fast_forward_speed = c.speed;
        const LauncherModel n = shortcut_model(game, s);
        EXPECT_EQ(n.direct_shortcut_index, c.want_direct) << c.direct;
        EXPECT_EQ(n.fast_forward_min, c.want_min) << c.min;
        EXPECT_EQ(n.fast_forward_max, c.want_max) << c.max;
        EXPECT_EQ(n.fast_forward_scale, c.want_scale) << c.scale;
        EXPECT_EQ(n.settings.fast_forward_speed, c.want_speed) << c.speed;
    }

    // Without default tables Reset brings back the bindings the launcher opened with.
    KorviLauncherCGameInfo bare = game;
    std::memset(bare.shortcut_pad_defaults, 0, sizeof bare.shortcut_pad_defaults);
    LauncherModel o = shortcut_model(bare, s);
    o.settings.assist_pad_binds[0] = 5;
    launcher_model_reset_assist_bindings(&o);
    EXPECT_EQ(o.settings.assist_pad_binds[0], 1100);

    // Labels missing: no actions to show or capture.
    bare.shortcut_labels = nullptr;
    LauncherModel p = shortcut_model(bare, s);
    EXPECT_EQ(p.shortcut_count, 0);
    launcher_model_begin_assist_capture(&p, 0, 1);
    EXPECT_FALSE(p.capture_active);
}

TEST(launcher_assist_shortcuts, the_controller_column_needs_player_ones_connected_gamepad_on_the_ps1) {
    constexpr const char* kGuid = "03000000de2800000001000000000000";
    PsxBindsModel b("launcher_assist_column");
    LauncherGamepadState pad{};
    pad.id = 7;
    std::strcpy(pad.guid, kGuid);
    launcher_capture_poll(&b.m, &pad, 1);

    launcher_model_set_source(&b.m, 0, 1, 0, nullptr, nullptr);
    EXPECT_FALSE(assist_pad_column_available(&b.m));  // keyboard
    launcher_model_set_source(&b.m, 0, 2, 7, "Test Pad", kGuid);
    EXPECT_TRUE(assist_pad_column_available(&b.m));
    b.m.player_pad_device[0] = 0;  // found by its key alone
    EXPECT_TRUE(assist_pad_column_available(&b.m));
    std::strcpy(b.m.settings.player_pad_id[0], "another");
    EXPECT_FALSE(assist_pad_column_available(&b.m));
    b.m.player_pad_device[0] = 7;  // found by its instance id
    EXPECT_TRUE(assist_pad_column_available(&b.m));
    launcher_capture_poll(&b.m, nullptr, 0);
    EXPECT_FALSE(assist_pad_column_available(&b.m));  // no pad connected

    b.m.console_id = "n64";  // other consoles always offer it
    EXPECT_TRUE(assist_pad_column_available(&b.m));
    EXPECT_TRUE(assist_pad_column_available(nullptr));
}

TEST(launcher_assist_shortcuts, a_pad_capture_stores_a_select_held_button_and_ignores_select_alone) {
    constexpr const char* kGuid = "03000000de2800000001000000000000";
    KorviLauncherCGameInfo game{};
    game.system_id = "psx";
    offer_host_shortcuts(game);
    game.direct_shortcut_index = 4;  // Fast-forward toggle fires without Select
    LauncherModel m = shortcut_model(game);
    launcher_model_set_source(&m, 0, 2, 7, "Test Pad", kGuid);
    LauncherGamepadState pad{};
    pad.id = 7;
    std::strcpy(pad.guid, kGuid);
    launcher_capture_poll(&m, &pad, 1);
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = 7;

    launcher_model_begin_assist_capture(&m, 2, 1);
    e.cbutton.button = SDL_CONTROLLER_BUTTON_BACK;
    launcher_capture_event(&m, &e);
    EXPECT_TRUE(m.capture_active);  // Select alone is the modifier, not a shortcut
    EXPECT_EQ(m.settings.assist_pad_binds[2], 0);
    e.cbutton.button = SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    launcher_capture_event(&m, &e);
    EXPECT_FALSE(m.capture_active);
    EXPECT_EQ(m.settings.assist_pad_binds[2], SDL_CONTROLLER_BUTTON_LEFTSHOULDER + 1);
    EXPECT_EQ(m.settings.pad_binds[0][2], 0);  // not the player's own binding

    launcher_model_begin_assist_capture(&m, 3, 1);
    launcher_capture_event(&m, &e);
    EXPECT_EQ(m.settings.assist_pad_binds[3], 1000 + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
}

// The window: the Controller view's block and the Assist Tools page change the settings the host gets back.
TEST(launcher_assist_shortcuts, shortcuts_and_fast_forward_chosen_in_the_window_reach_the_settings) {
    LauncherScriptRun r("launcher_assist_window");
    offer_host_shortcuts(r.game);
    r.settings.player_source[0] = 1;  // keyboard
    r.settings.fast_forward_speed = 40;
    r.settings.assist_pad_binds[0] = 1100;
    // Tall enough that the block under the binding table is on screen.
    const std::string tall = "size:1100x1800;wait:1;";
    ASSERT_EQ(r.run(tall + "view:controller;wait:3;quit"), 1);
    const std::string preset = click_on("ff_preset_3"), mode = click_on("ff_mode"), key = click_on("cfg_assist_key_1");
    ASSERT_FALSE(preset.empty());
    ASSERT_FALSE(mode.empty());
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(launcher_ui_item_text("assist_pad_note"),
              "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    ASSERT_EQ(r.run(tall + "view:controller;wait:2;" + mode + ";wait:3;quit"), 1);
    const std::string toggle = click_on("ff_mode:Toggle");
    ASSERT_FALSE(toggle.empty());
    ASSERT_EQ(r.run(tall + "view:assist_tools;wait:3;quit"), 1);
    const std::string enable = click_on("assist_enable"), reset = click_on("assist_reset");
    ASSERT_FALSE(enable.empty());
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(r.settings.fast_forward_speed, 40);  // looking changes nothing
    EXPECT_EQ(r.settings.assist_pad_binds[0], 1100);

    EXPECT_EQ(r.run(tall + "view:controller;wait:2;" + preset + ";wait:2;" + mode + ";wait:3;" + toggle + ";wait:2;" + key +
                    ";wait:2;key:F7;wait:2;wait-text:cfg_assist_key_1=F7;view:assist_tools;wait:2;" + enable +
                    ";wait:2;" + reset + ";wait:2;" + click_play() + ";wait:5"),
              0);
    EXPECT_EQ(r.settings.fast_forward_speed, 30);
    EXPECT_EQ(r.settings.fast_forward_mode, 1);
    EXPECT_EQ(r.settings.assist_enabled, 1);
    EXPECT_EQ(r.settings.assist_pad_binds[0], 1272);  // reset to the game's defaults
    EXPECT_EQ(r.settings.assist_key_binds[1], 0);     // the reset also restores the keys
}

}  // namespace

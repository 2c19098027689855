#include "launcher/launcher_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/binds/kvu_psx_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "tests/launcher/binds/launcher_binds_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kGuid = "03000000de2800000001000000000000";

// A PS1 launcher model whose binding files live in a temp folder, with player 1 on the given source.
struct Capture : PsxBindsModel {
    Capture(const char* tag, bool gamepad) : PsxBindsModel(tag) {
        if (gamepad) launcher_model_set_source(&m, 0, 2, 7, "Test Pad", kGuid);
        else launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr);
        load();
        // The pad's id is listed as connected; SDL has no such pad open, so it reads as at rest.
        LauncherGamepadState pad{};
        pad.id = 7;
        std::strcpy(pad.name, "Test Pad");
        std::strcpy(pad.guid, kGuid);
        launcher_capture_poll(&m, &pad, 1);
    }
    bool send(const SDL_Event& e) { return launcher_capture_event(&m, &e); }
    bool key(SDL_Scancode sc, Uint16 mod = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);  // SDL's key map needs its video part
        e.key.keysym.mod = mod;
        e.key.repeat = repeat;
        return send(e);
    }
    bool button(int b, SDL_JoystickID which = 7) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.which = which;
        e.cbutton.button = Uint8(b);
        return send(e);
    }
    bool axis(int a, int value, SDL_JoystickID which = 7) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = which;
        e.caxis.axis = Uint8(a);
        e.caxis.value = Sint16(value);
        return send(e);
    }
    bool idle() const { return !m.capture_active && !m.hotkey_capture_active && !m.camera_capture_active; }
};

TEST(binding_capture, keys_mouse_escape_and_backspace) {
    Capture c("binding_capture_keys", false);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(c.send(motion));  // no capture: the page sees the event

    launcher_model_begin_capture(&c.m, 6);  // cross
    EXPECT_TRUE(c.send(motion));            // a capture swallows everything
    EXPECT_TRUE(c.button(SDL_CONTROLLER_BUTTON_B));  // a key capture ignores the pad
    EXPECT_TRUE(c.m.capture_active);
    c.key(SDL_SCANCODE_K);
    EXPECT_STREQ(c.m.key_names[0][6], "K");
    EXPECT_EQ(kvu_psx_binds_get(c.keybinds.c_str(), 0, 6), SDL_SCANCODE_K);
    EXPECT_TRUE(c.idle());

    launcher_model_begin_capture_slot(&c.m, 6, 1);
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = 3;
    c.send(click);
    EXPECT_STREQ(c.m.alt_key_names[0][6], "Mouse3");

    launcher_model_begin_capture(&c.m, 6);
    c.key(SDL_SCANCODE_BACKSPACE);  // clears
    EXPECT_STREQ(c.m.key_names[0][6], "(unbound)");
    launcher_model_begin_capture(&c.m, 6);
    c.key(SDL_SCANCODE_BACKSPACE, 0, true);  // a held Backspace binds itself
    EXPECT_STREQ(c.m.key_names[0][6], "Backspace");

    launcher_model_begin_capture(&c.m, 5);
    c.key(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(c.idle());
    EXPECT_STREQ(c.m.key_names[0][5], "S");
    launcher_model_begin_capture(&c.m, 24);  // the PS1 has 24 inputs
    EXPECT_TRUE(c.idle());
}

TEST(binding_capture, hotkeys_take_modifiers) {
    Capture c("binding_capture_hotkeys", false);
    launcher_model_begin_hk_capture(&c.m, 18);
    c.key(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(c.idle());
    EXPECT_FALSE(fs::exists(c.config));  // nothing bound
    launcher_model_begin_hk_capture(&c.m, 18);
    c.key(SDL_SCANCODE_LCTRL, KMOD_LCTRL);  // a modifier alone binds nothing
    EXPECT_TRUE(c.m.hotkey_capture_active);
    c.key(SDL_SCANCODE_F5, KMOD_LCTRL);
    EXPECT_STREQ(c.m.hotkey_labels[18], "Ctrl+F5");
    EXPECT_TRUE(c.idle());
    launcher_model_begin_hk_capture(&c.m, 18);
    c.key(SDL_SCANCODE_BACKSPACE);
    EXPECT_STREQ(c.m.hotkey_labels[18], "(unbound)");
}

TEST(binding_capture, gamepad_buttons_and_axes) {
    Capture c("binding_capture_pad", true);
    launcher_model_begin_pad_capture(&c.m, 0);  // up accepts only the D-pad's up
    launcher_capture_poll(&c.m, nullptr, 0);    // the pad is at rest: the wait ends
    c.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    c.button(SDL_CONTROLLER_BUTTON_A);
    EXPECT_TRUE(c.m.capture_active);
    c.button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_TRUE(c.idle());

    launcher_model_begin_pad_capture(&c.m, 6);  // cross: no D-pad, no stick, a trigger
    c.m.capture_wait_release = 0;
    c.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    c.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    c.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 19999);  // inside the dead zone
    c.button(SDL_CONTROLLER_BUTTON_X, 8);              // another pad
    EXPECT_STREQ(c.m.pad_labels[0][6], "a");
    c.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
    EXPECT_STREQ(c.m.pad_labels[0][6], "righttrigger+");
    EXPECT_TRUE(c.idle());

    launcher_model_begin_pad_capture(&c.m, 18);  // left stick left takes a stick axis
    c.m.capture_wait_release = 0;
    c.axis(SDL_CONTROLLER_AXIS_RIGHTX, -20000);
    EXPECT_STREQ(c.m.pad_labels[0][18], "rightx-");

    launcher_model_begin_pad_capture(&c.m, 4);
    c.m.capture_wait_release = 0;
    c.key(SDL_SCANCODE_BACKSPACE);
    EXPECT_STREQ(c.m.pad_labels[0][4], "y");  // unbound in the profile: the default mapping shows
    EXPECT_NE(vexlan_test::read_file(c.dir / "input.ini").size(), 0u);
}

TEST(binding_capture, map_all_walks_every_input) {
    // Keyboard: 24 keys in the walk's order; a held key's repeats fill nothing.
    Capture k("binding_capture_map_keys", false);
    launcher_model_begin_map_all(&k.m);
    for (int step = 0; step < 24; step++) {
        EXPECT_EQ(k.m.capture_index, kPsxGamepadBindOrder[step]);
        k.key(SDL_Scancode(SDL_SCANCODE_A + step));
        k.key(SDL_Scancode(SDL_SCANCODE_A + step), 0, true);
    }
    EXPECT_TRUE(k.idle());
    EXPECT_FALSE(k.m.map_all_active);
    for (int step = 0; step < 24; step++)
        EXPECT_EQ(kvu_psx_binds_get(k.keybinds.c_str(), 0, kPsxGamepadBindOrder[step]), SDL_SCANCODE_A + step) << step;

    // Gamepad: the D-pad for the directions, stick pushes for the stick inputs, buttons for the rest.
    Capture p("binding_capture_map_pad", true);
    launcher_model_begin_map_all(&p.m);
    EXPECT_TRUE(p.m.map_all_from_pad);
    const int dpad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                         SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
    std::string want[24];
    for (int step = 0; step < 24; step++) {
        const int input = kPsxGamepadBindOrder[step];
        p.m.capture_wait_release = 0;
        if (input < 4) {
            p.button(dpad[input]);
            want[input] = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(dpad[input]));
        } else if (input >= 16) {
            const int axis = (input - 16) / 2;  // a stick input takes any stick axis
            p.axis(axis, input % 2 ? 25000 : -25000);
            want[input] = std::string(SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))) +
                          (input % 2 ? "+" : "-");
        } else {
            const int b = step % 11;  // face, shoulder and stick buttons, never the D-pad
            p.button(b);
            want[input] = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b));
        }
    }
    EXPECT_TRUE(p.idle());
    for (int input = 0; input < 24; input++) EXPECT_EQ(p.m.pad_labels[0][input], want[input]) << input;
}

TEST(binding_capture, player_input_settings) {
    Capture c("binding_capture_settings", false);
    c.m.offer_pad_modes = c.m.offer_multitap_analog = 1;
    launcher_model_set_source(&c.m, 1, 0, 0, nullptr, nullptr);
    c.m.settings.pad_mode[1] = 0;
    const int modes[3] = {2, 1, 1};  // none -> keyboard -> gamepad -> none
    for (int i = 0; i < 3; i++) {
        launcher_model_cycle_player_src(&c.m, 1);
        EXPECT_EQ(c.m.settings.pad_mode[1], modes[i]) << i;
    }
    EXPECT_EQ(c.m.settings.player_source[1], 0);
    launcher_model_set_pad_mode(&c.m, 0, 1);  // keyboard port: only mode 2
    EXPECT_EQ(c.m.settings.pad_mode[0], 0);
    launcher_model_set_pad_mode(&c.m, 0, 2);
    EXPECT_EQ(c.m.settings.pad_mode[0], 2);
    launcher_model_set_source(&c.m, 1, 2, 3, nullptr, "id");
    launcher_model_set_pad_mode(&c.m, 1, 3);
    EXPECT_EQ(c.m.settings.pad_mode[1], 2);
    EXPECT_STREQ(launcher_model_player_src_label(&c.m, 1), "id");  // the "Gamepad" placeholder shows the id

    launcher_model_set_mouse_sensitivity(&c.m, 0);
    EXPECT_FLOAT_EQ(c.m.settings.mouse_sensitivity, 0.01f);
    launcher_model_set_mouse_sensitivity(&c.m, 1);
    EXPECT_FLOAT_EQ(c.m.settings.mouse_sensitivity, 0.5f);
    c.m.offer_gyro = 1;
    launcher_model_set_gyro_sensitivity(&c.m, 10);
    EXPECT_FLOAT_EQ(c.m.settings.gyro_sensitivity, 4.0f);
    launcher_model_deadzone_delta(&c.m, 0, -5);
    EXPECT_EQ(c.m.settings.player_deadzone[0], 0);

    launcher_model_begin_pad_capture(&c.m, 3);
    launcher_model_set_captured_key(&c.m, 40);  // a key during a pad capture stores nothing
    EXPECT_EQ(c.m.settings.key_binds[0][3], 0);
    launcher_model_set_captured_pad(&c.m, 5);
    EXPECT_EQ(c.m.settings.pad_binds[0][3], 5);

    c.m.settings.skip_launcher = 1;
    launcher_model_request_skip_toggle(&c.m);
    EXPECT_EQ(c.m.settings.skip_launcher, 0);
    EXPECT_EQ(c.m.skip_confirm_open, 0);
    c.m.direct_shortcut_index = 2;
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&c.m, 2, 3), 1008);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&c.m, 1, 3), 4);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&c.m, 1, 32), 0);
}

}  // namespace

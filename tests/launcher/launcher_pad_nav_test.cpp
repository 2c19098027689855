// Gamepad navigation: the pads' buttons and sticks as ImGui's navigation inputs, the arming latch, captures, and a
// launcher window taken to Play by pad presses alone.
#include "launcher/launcher_pad_nav.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "launcher_run_fixture.h"

namespace {

SDL_Event pad_button(SDL_JoystickID pad, int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = pad;
    e.cbutton.button = Uint8(button);
    return e;
}

SDL_Event pad_axis(SDL_JoystickID pad, int axis, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = pad;
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    return e;
}

TEST(launcher_pad_nav, buttons_and_the_left_stick_map_to_navigation_inputs) {
    const struct {
        uint32_t buttons;
        int32_t x, y;
        ImGuiNavInput input;
        float value;
    } cases[] = {
        {1u << SDL_CONTROLLER_BUTTON_A, 0, 0, ImGuiNavInput_Activate, 1},
        {1u << SDL_CONTROLLER_BUTTON_B, 0, 0, ImGuiNavInput_Cancel, 1},
        {1u << SDL_CONTROLLER_BUTTON_Y, 0, 0, ImGuiNavInput_Input, 1},
        {1u << SDL_CONTROLLER_BUTTON_X, 0, 0, ImGuiNavInput_Menu, 1},
        {1u << SDL_CONTROLLER_BUTTON_DPAD_UP, 0, 0, ImGuiNavInput_DpadUp, 1},
        {1u << SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0, 0, ImGuiNavInput_DpadDown, 1},
        {1u << SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, 0, ImGuiNavInput_DpadLeft, 1},
        {1u << SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, 0, ImGuiNavInput_DpadRight, 1},
        {1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, 0, ImGuiNavInput_FocusPrev, 1},
        {1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, 0, ImGuiNavInput_FocusNext, 1},
        {0, 7999, 0, ImGuiNavInput_LStickRight, 0},  // inside the dead zone
        {0, 32767, 0, ImGuiNavInput_LStickRight, 1},
        {0, -32768, 0, ImGuiNavInput_LStickLeft, 1},
        {0, 0, 20384, ImGuiNavInput_LStickDown, 0.5f},
        {0, 0, -32768, ImGuiNavInput_LStickUp, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        float out[ImGuiNavInput_COUNT];
        launcher_pad_nav_inputs(c.buttons, c.x, c.y, out);
        for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
            // The shoulders both move the focus between windows and slow or speed a tweak.
            const bool twin = (i == ImGuiNavInput_TweakSlow && c.input == ImGuiNavInput_FocusPrev) ||
                              (i == ImGuiNavInput_TweakFast && c.input == ImGuiNavInput_FocusNext);
            EXPECT_NEAR(out[i], i == c.input || twin ? c.value : 0.0f, 0.01f) << i;
        }
    }
}

// Navigation stays off until a pad button is pressed outside a capture; a press that a capture took is left out
// until it is released, so the binding's button does not also press what the focus lands on.
TEST(launcher_pad_nav, the_first_press_arms_it_and_a_captured_press_waits_for_its_release) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    launcher_pad_nav_reset();
    const auto frame = [&](bool allowed) {
        launcher_pad_nav_frame(allowed);
        return (io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0;
    };
    SDL_Event e = pad_axis(3, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    launcher_pad_nav_event(&e, false);
    EXPECT_FALSE(frame(true)) << "a stick alone does not arm it";
    EXPECT_FALSE(launcher_pad_nav_armed());

    e = pad_button(3, SDL_CONTROLLER_BUTTON_A, true);
    launcher_pad_nav_event(&e, true);
    EXPECT_FALSE(frame(false)) << "a press a capture takes does not arm it";
    e = pad_button(3, SDL_CONTROLLER_BUTTON_A, false);
    launcher_pad_nav_event(&e, true);

    e = pad_button(3, SDL_CONTROLLER_BUTTON_START, true);
    launcher_pad_nav_event(&e, false);
    ASSERT_TRUE(frame(true));
    EXPECT_TRUE(launcher_pad_nav_pressed(SDL_CONTROLLER_BUTTON_START));
    EXPECT_FLOAT_EQ(io.NavInputs[ImGuiNavInput_LStickDown], 1.0f);
    EXPECT_FALSE(frame(true) && launcher_pad_nav_pressed(SDL_CONTROLLER_BUTTON_START)) << "a press lasts one frame";

    // A capture ends on a press of A: held on, it does not activate anything, and the next press does.
    e = pad_button(4, SDL_CONTROLLER_BUTTON_A, true);
    launcher_pad_nav_event(&e, true);
    ASSERT_TRUE(frame(true));
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0.0f);
    e = pad_button(4, SDL_CONTROLLER_BUTTON_A, false);
    launcher_pad_nav_event(&e, false);
    frame(true);
    e = pad_button(4, SDL_CONTROLLER_BUTTON_A, true);
    launcher_pad_nav_event(&e, false);
    ASSERT_TRUE(frame(true));
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 1.0f);
    EXPECT_FALSE(frame(false)) << "off while a capture listens";

    // A pad that goes away takes its held buttons and stick with it.
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    removed.cdevice.which = 3;
    launcher_pad_nav_event(&removed, false);
    removed.cdevice.which = 4;
    launcher_pad_nav_event(&removed, false);
    ASSERT_TRUE(frame(true));
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_LStickDown], 0.0f);
    EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], 0.0f);
    ImGui::DestroyContext();
    launcher_pad_nav_reset();
}

// A player with only a pad: Start takes the focus to Play and A presses it; the launcher ends with Play. Without
// the pad the same frames leave the launcher where it was.
TEST(launcher_pad_nav, start_then_a_plays_with_the_pad_alone) {
    LauncherScriptRun r("launcher_pad_nav");
    const std::string start = "padbutton:" + std::to_string(SDL_CONTROLLER_BUTTON_START);
    const std::string a = "padbutton:" + std::to_string(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(r.run("wait:3;wait:3;wait:4;quit"), 1);
    EXPECT_EQ(r.run("wait:3;" + start + ";wait:3;" + a + ";wait:4;quit"), 0);
}

}  // namespace

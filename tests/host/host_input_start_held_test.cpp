// Whether a player holds Start right now (asked while a netplay match is being set up): a gamepad player's Start
// button, a keyboard player's bound key, nobody else.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/host_input.h"
#include "host/sdl/psx_sdl.h"
#include "virtual_gamepad.h"

namespace {

TEST(input_start_held, a_gamepad_players_start_button_and_nobody_else) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(psx_sdl_init_video_gamepad(), 0) << SDL_GetError();
    const SdlSession sdl;  // outlives the gamepad
    VirtualGamepad gamepad("virtual pad");
    ASSERT_TRUE(gamepad.ok()) << SDL_GetError();
    void* pad = psx_sdl_gamepad_open(gamepad.index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();

    const PlayerInput saved[3] = {g_players[0], g_players[1], g_players[2]};
    g_players[0] = PlayerInput{};
    g_players[1] = PlayerInput{};
    g_players[1].kind = 2;
    g_players[1].gamepad = pad;
    g_players[2] = PlayerInput{};
    g_players[2].kind = 1;  // keyboard, nothing pressed
    struct Case {
        int button;  // held on the gamepad, -1 none
        int player;
        int held;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_START, 1, 1}, {SDL_CONTROLLER_BUTTON_BACK, 1, 0}, {-1, 1, 0},
        {SDL_CONTROLLER_BUTTON_START, 0, 0},  // player 1 has no device
        {SDL_CONTROLLER_BUTTON_START, 2, 0},  // a keyboard with no key down
        {SDL_CONTROLLER_BUTTON_START, 5, 0}, {SDL_CONTROLLER_BUTTON_START, -1, 0},
    };
    for (const Case& c : cases) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) gamepad.button(b, b == c.button);
        VirtualGamepad::update();
        EXPECT_EQ(netplay_sdl_start_held(c.player), c.held) << "button " << c.button << " player " << c.player;
    }
    for (int i = 0; i < 3; ++i) g_players[i] = saved[i];
    psx_sdl_gamepad_close(pad);
}

}  // namespace

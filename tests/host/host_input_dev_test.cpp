// Developer any-device input: the switch's values, and a session whose player 1 has no device driven by a virtual
// SDL gamepad that no player owns (the pad and a mod's read of the local sticks).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/host_globals.h"
#include "host/host_input.h"
#include "host/host_startup.h"
#include "host/mods/mod_controller.h"
#include "host/sdl/psx_sdl.h"
#include "hw/sio/sio.h"
#include "test_support.h"
#include "virtual_gamepad.h"

namespace {

TEST(input_any_device, switch_values) {
    const struct {
        const char* value;
        int on;
    } cases[] = {{"1", 1}, {" Yes ", 1}, {"TRUE", 1}, {"on", 1}, {"2", 0}, {"0", 0}, {"", 0}, {nullptr, 0}, {"yes please", 0}};
    for (const auto& c : cases) EXPECT_EQ(dev_any_input_value_on(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(input_any_device, player_one_without_a_device_is_driven_by_any_gamepad) {
    setenv("PSX_DEV_INPUT", " Yes ", 1);
    host_input_reset_env();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(dev_any_input_enabled(), 1);
    ASSERT_EQ(psx_sdl_init_video_gamepad(), 0) << SDL_GetError();
    const SdlSession sdl;  // outlives the gamepad
    VirtualGamepad gamepad("virtual pad");
    ASSERT_TRUE(gamepad.ok()) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(gamepad.index));

    const auto dir = vexlan_test::temp_dir("input_any_device");
    HostStartupState st;
    st.exe_dir = dir.string();
    for (auto& p : st.players) p.device = "none";
    g_headless = 1;  // no refresh: no player opens the pad
    host_input_session_start(st);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0);

    gamepad.button(SDL_CONTROLLER_BUTTON_A, 1);
    gamepad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    gamepad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    VirtualGamepad::update();
    HostPad pad{};
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false), 1);
    EXPECT_EQ(pad.kind, 1);
    EXPECT_EQ(pad.buttons, 0xFFFF & ~(1u << 14)) << std::hex << pad.buttons;  // Cross
    EXPECT_EQ(pad.sticks[0], 255);
    EXPECT_EQ(pad.sticks[1], 128);
    EXPECT_EQ(pad.sticks[2], 128);
    EXPECT_EQ(pad.sticks[3], 0);
    // Player 2 has no device and is not player 1: not sampled.
    EXPECT_EQ(capture_pad_slot_view(1, &pad, false), 0);
    // A mod reading the local sticks sees the same: player 1 through any device, player 2 nothing.
    uint8_t sticks[4] = {};
    EXPECT_EQ(psx_mod_read_local_pad_sticks(0, sticks), 1);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{255, 128, 128, 0}));
    EXPECT_EQ(psx_mod_read_local_pad_sticks(1, sticks), 0);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{128, 128, 128, 128}));

    host_input_shutdown();
    g_headless = 0;
    unsetenv("PSX_DEV_INPUT");
    host_input_reset_env();
}

}  // namespace

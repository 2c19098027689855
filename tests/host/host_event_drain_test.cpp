// The event drain under netplay (SDL's dummy video driver, no window): Escape, held or pressed, and a window close
// leave the match softly and stop the drain at once with the rest of the queue untouched; without a match Escape is
// an ordinary key. And the pad shortcuts' direct rule and the buttons they take from the game, and when a lost pad is
// looked for again.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_keymap.h"
#include "host/host_pad_shortcuts.h"
#include "host/netplay/netplay_start.h"
#include "fake_gpu_services.h"

namespace {

class host_event_drain : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        host_keymap_load(nullptr);
        g_netplay_exit_reason.clear();
        g_netplay_soft_exit = false;
    }
    void TearDown() override {
        vexlan_test::fake_netplay_active = 0;
        g_netplay_exit_reason.clear();
        g_netplay_soft_exit = false;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static void push_key(SDL_Keycode key, SDL_Scancode scancode, int repeat) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.repeat = uint8_t(repeat);
        e.key.keysym.sym = key;
        e.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static void push_quit() {
        SDL_Event e{};
        e.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static int queued() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT); }
};

TEST_F(host_event_drain, escape_and_window_close_leave_a_match_at_once) {
    const struct {
        const char* name;
        void (*push)();
        const char* reason;
    } cases[] = {
        {"Escape", [] { push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0); }, "netplay_escape"},
        {"Escape held (auto-repeat)", [] { push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 1); }, "netplay_escape"},
        {"window close", [] { push_quit(); }, "sdl_window_close"},
    };
    for (const auto& c : cases) {
        vexlan_test::fake_netplay_active = 1;
        g_netplay_exit_reason.clear();
        g_netplay_soft_exit = false;
        c.push();
        push_key(SDLK_a, SDL_SCANCODE_A, 0);  // queued behind: the drain stops before it
        EXPECT_EQ(drain_host_events(), 0) << c.name;
        EXPECT_EQ(g_netplay_exit_reason, c.reason) << c.name;
        EXPECT_TRUE(g_netplay_soft_exit) << c.name << ": a soft exit ends the session with status 0";
        EXPECT_EQ(queued(), 1) << c.name << ": the drain stops at once";
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

TEST_F(host_event_drain, escape_without_a_match_is_an_ordinary_key) {
    vexlan_test::fake_netplay_active = 0;
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0);
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 1);
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(queued(), 0);
    EXPECT_TRUE(g_netplay_exit_reason.empty());
    EXPECT_FALSE(g_netplay_soft_exit);
}

TEST(pad_shortcuts, direct_rule_and_the_buttons_taken_from_the_game) {
    // rewind, save-state menu, fast forward, fast-forward toggle
    const int32_t defaults[4] = {1272, 2040, 1528, 0};
    const int32_t single[4] = {1000 + (1 << 3), 1000 + (1 << 10), 1000 + (1 << 9), 1000 + (1 << 6)};
    const int32_t odd[4] = {4, 1000 + (1 << 26), 105, 1000};
    const struct {
        const char* name;
        const int32_t* codes;
        uint32_t allowed;
        bool rewind_usable;
        uint32_t claimed;
    } cases[] = {
        {"nothing direct", single, 0, true, 0},
        {"all direct", single, 0xF, true, 1u << 3 | 1u << 10 | 1u << 9 | 1u << 6},
        {"rewind direct only while rewind can be used", single, 0xF, false, 1u << 10 | 1u << 9 | 1u << 6},
        {"fast forward alone", single, 1u << 2, true, 1u << 9},
        {"two-button chords claim nothing", defaults, 0xF, true, 0},
        {"Back codes, a button past 25 and an unbound code claim nothing", odd, 0xF, true, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_shortcut_claims(c.codes, c.allowed, c.rewind_usable), c.claimed) << c.name;
    EXPECT_TRUE(pad_shortcut_direct(PAD_SHORTCUT_REWIND, 1, true));
    EXPECT_FALSE(pad_shortcut_direct(PAD_SHORTCUT_REWIND, 1, false));
    EXPECT_TRUE(pad_shortcut_direct(PAD_SHORTCUT_SAVE_STATE_MENU, 2, false));
    EXPECT_FALSE(pad_shortcut_direct(PAD_SHORTCUT_FAST_FORWARD, 3, true));
    EXPECT_FALSE(pad_shortcut_direct(4, 0xFF, true));
    EXPECT_EQ(hotkey_shortcut_down(PAD_SHORTCUT_FAST_FORWARD, 1528), 0) << "no gamepad: never held";
}

TEST(controller_recovery, a_detached_pad_at_once_and_a_missing_one_every_500_ms) {
    int pad = 0;  // any non-null handle
    PlayerInput players[5] = {};
    bool connected[5] = {true, true, true, true, true};
    const auto due = [&](uint32_t now, uint32_t last) { return controller_recovery_due(players, connected, now, last); };
    players[0].kind = 1;  // keyboard: never recovered
    EXPECT_EQ(due(10000, 0).player, -1);

    players[2].kind = 2;  // a gamepad player without a pad
    EXPECT_EQ(due(1499, 1000).player, -1);
    EXPECT_EQ(due(1500, 1000).player, 2);
    EXPECT_FALSE(due(1500, 1000).detached);

    players[3].kind = 2;  // a pad SDL no longer reports: at once, though player 2 is missing one and a retry was late
    players[3].gamepad = &pad;
    connected[3] = false;
    EXPECT_EQ(due(1000, 1000).player, 3);
    EXPECT_TRUE(due(1000, 1000).detached);
    EXPECT_EQ(due(5000, 1000).player, 2) << "players are scanned in order; the first due one is taken";
    connected[3] = true;
    EXPECT_EQ(due(1000, 1000).player, -1);
}

}  // namespace

// The debug client's injectors queue ordinary SDL events (SDL's dummy video driver, no window): the event drain sees
// exactly what a real key, pad button or mouse would send, and unknown names queue nothing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/host_events.h"
#include "host/host_input.h"
#include "host/sdl/psx_sdl.h"

namespace {

class host_event_injection : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    // The queued events as the frontend's poll hands them out (the SDL event copied).
    static std::vector<SDL_Event> take() {
        std::vector<SDL_Event> events;
        PsxHostEvent e;
        while (psx_sdl_poll_event(&e)) events.push_back(*static_cast<const SDL_Event*>(e.native));
        return events;
    }
};

TEST_F(host_event_injection, keys_and_pad_buttons_arrive_as_their_sdl_events) {
    ASSERT_EQ(psx_debug_push_host_key("F5", 1, KMOD_LSHIFT), 1);
    ASSERT_EQ(psx_debug_push_host_key("F5", 0, 0), 1);
    g_players[0].open_instance = 7;
    ASSERT_EQ(psx_debug_push_host_button("start", 1), 1);
    PsxHostEvent first;
    ASSERT_EQ(psx_sdl_poll_event(&first), 1);
    EXPECT_EQ(first.type, PSX_EVENT_KEY_DOWN);
    EXPECT_EQ(first.scancode, SDL_SCANCODE_F5);
    EXPECT_EQ(first.keycode, SDLK_F5);
    EXPECT_EQ(first.sdl_modifiers, uint32_t(KMOD_LSHIFT));
    EXPECT_EQ(first.modifiers, PSX_MOD_SHIFT);
    EXPECT_EQ(first.repeat, 0);
    const std::vector<SDL_Event> rest = take();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].type, SDL_KEYUP);
    EXPECT_EQ(rest[0].key.keysym.scancode, SDL_SCANCODE_F5);
    EXPECT_EQ(rest[1].type, SDL_CONTROLLERBUTTONDOWN);
    EXPECT_EQ(rest[1].cbutton.which, 6);  // the frontend's instance ids are SDL's + 1
    EXPECT_EQ(rest[1].cbutton.button, SDL_CONTROLLER_BUTTON_START);

    for (const char* name : {"NoSuchKey", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(psx_debug_push_host_key(name, 1, 0), 0) << (name ? name : "null");
    EXPECT_EQ(psx_debug_push_host_button("bogus", 1), 0);
    EXPECT_EQ(psx_debug_push_host_button(nullptr, 0), 0);
    EXPECT_TRUE(take().empty()) << "refused names queue nothing";
}

TEST_F(host_event_injection, a_mouse_clicks_without_a_wheel_and_scrolls_with_one) {
    ASSERT_EQ(psx_debug_push_host_mouse(0, 10, 20), 1);
    const std::vector<SDL_Event> click = take();
    ASSERT_EQ(click.size(), 3u) << "motion, press, release";
    EXPECT_EQ(click[0].type, SDL_MOUSEMOTION);
    EXPECT_EQ(click[0].motion.x, 10);
    EXPECT_EQ(click[0].motion.y, 20);
    for (int i = 1; i <= 2; i++) {
        EXPECT_EQ(click[i].type, i == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
        EXPECT_EQ(click[i].button.button, SDL_BUTTON_LEFT);
        EXPECT_EQ(click[i].button.clicks, 1);
        EXPECT_EQ(click[i].button.x, 10);
        EXPECT_EQ(click[i].button.y, 20);
    }
    ASSERT_EQ(psx_debug_push_host_mouse(-2, 5, 6), 1);
    const std::vector<SDL_Event> scroll = take();
    ASSERT_EQ(scroll.size(), 2u) << "motion, wheel";
    EXPECT_EQ(scroll[0].type, SDL_MOUSEMOTION);
    EXPECT_EQ(scroll[1].type, SDL_MOUSEWHEEL);
    EXPECT_EQ(scroll[1].wheel.y, -2);
}

}  // namespace

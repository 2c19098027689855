// The frontend's side of the in-game menu against a provider of the test's own: registration, the attach rules, the
// host table's answers (pause, restart bits, discs, exits, mod changes, netplay refusals), the menu service that
// carries the requests out, the input sink and draw callback while attached, and the detach.
#include "host/host_menu_host.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "fake_gpu_services.h"
#include "host/host_globals.h"
#include "host/host_pause.h"
#include "host/mods/mod_controller.h"
#include "host/netplay/netplay_start.h"
#include "launch/launch_netplay.h"
#include "net/lobby/psx_lobby_client.h"
#include "runtime/scheduler.h"

namespace {

struct FakeProvider {
    const PsxMenuHost* host = nullptr;
    int attach_result = 1, open = 0, attaches = 0, events = 0, draws = 0, detaches = 0;
    int last_w = 0, last_h = 0;
} f;

PsxMenuProvider provider_table() {
    PsxMenuProvider p{};
    p.version = 2;
    p.name = "test-menu";
    p.attach = [](void*, void*, void*, const PsxMenuHost* host) {
        f.attaches++;
        f.host = host;
        return f.attach_result;
    };
    p.event = [](void*, const SDL_Event* e) {
        f.events++;
        return e->type == SDL_KEYDOWN ? 1 : 0;
    };
    p.is_open = [](void*) { return f.open; };
    p.set_open = [](void*, int open) { f.open = open; };
    p.draw = [](void*, int w, int h) {
        f.draws++;
        f.last_w = w;
        f.last_h = h;
    };
    p.detach = [](void*) { f.detaches++; };
    return p;
}

struct menu_host : ::testing::Test {
    PsxMenuProvider provider = provider_table();
    void SetUp() override {
        f = FakeProvider{};
        vexlan_test::fake_netplay_active = 0;
        g_gl_active = 1;
        g_headless = 0;
        ASSERT_EQ(psx_menu_set_provider(&provider), 1);
    }
    void TearDown() override {
        korvi_overlay_detach();
        psx_menu_set_provider(nullptr);
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        psx_clear_return_to_lobby();
        psx_lobby_clear_launch_pending();
        host_menu_set_game("", 0, 1);
        g_ovl_launch_to_start = 0;
        vexlan_test::fake_netplay_active = 0;
        g_gl_active = 0;
    }
    void attach() {
        korvi_overlay_setup("/nonexistent/bin/psx-runtime");
        ASSERT_EQ(korvi_overlay_attached(), 1);
        ASSERT_EQ(f.host, &g_menu_host);
    }
};

TEST_F(menu_host, registration_and_attach_follow_the_rules) {
    PsxMenuProvider old = provider;
    old.version = 1;
    EXPECT_EQ(psx_menu_set_provider(&old), 0);
    EXPECT_EQ(psx_menu_provider(), &provider) << "a refused provider leaves the registered one";
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    psx_menu_set_provider(&provider);
    const struct {
        int gl, headless;
        const char* env;
        int attached;
    } cases[] = {{0, 0, nullptr, 0}, {1, 1, nullptr, 0}, {1, 0, "0", 0}, {1, 0, "off", 1}, {1, 0, nullptr, 1}};
    for (const auto& c : cases) {
        g_gl_active = c.gl;
        g_headless = c.headless;
        if (c.env) setenv("PSX_OVERLAY", c.env, 1);
        else unsetenv("PSX_OVERLAY");
        korvi_overlay_setup("/nonexistent/bin/psx-runtime");
        EXPECT_EQ(korvi_overlay_attached(), c.attached) << c.gl << c.headless << (c.env ? c.env : "-");
        korvi_overlay_detach();
    }
    unsetenv("PSX_OVERLAY");
    g_headless = 0;
    f.attach_result = 0;
    korvi_overlay_setup("/nonexistent/bin/psx-runtime");
    EXPECT_EQ(korvi_overlay_attached(), 0) << "the provider refused";
    f.attach_result = 1;
    attach();
    EXPECT_EQ(g_menu_host.version, 2u);
    EXPECT_EQ(g_menu_host.default_selection, 0);
    EXPECT_STREQ(g_menu_host.assets_dir, "/nonexistent/bin/assets");
    const int attaches = f.attaches;
    korvi_overlay_setup("/nonexistent/bin/psx-runtime");
    EXPECT_EQ(f.attaches, attaches) << "already on";
}

TEST_F(menu_host, while_attached_events_and_draws_reach_the_provider_until_detach) {
    attach();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_EQ(psx_host_input_sink_dispatch(&key), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&motion), 0);
    psx_host_overlay_draw(800, 600);
    psx_host_overlay_draw(0, 600);
    EXPECT_EQ(f.draws, 1);
    EXPECT_EQ(f.last_w, 800);
    EXPECT_EQ(g_host_pause_service, &host_pause_service);
    korvi_overlay_detach();
    EXPECT_EQ(f.detaches, 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(&key), 0);
    psx_host_overlay_draw(800, 600);
    EXPECT_EQ(f.draws, 1);
    EXPECT_EQ(g_host_pause_service, nullptr);
    EXPECT_EQ(f.events, 2);
}

TEST_F(menu_host, the_service_pauses_while_the_menu_is_open_and_wanted) {
    attach();
    EXPECT_EQ(g_menu_host.set_paused(1), 1);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0) << "closed: no pause";
    f.open = 1;
    host_pause_service();
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 1) << "pushed once";
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    char json[512];
    ASSERT_GT(psx_debug_menu_host_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("{\"provider\":\"test-menu\",\"attached\":1,\"default_selection\":0,\"open\":1,"
                                     "\"paused\":1,\"pause_depth\":1,\"ui_capture\":1,\"netplay\":0,"),
              std::string::npos)
        << json;
    EXPECT_EQ(g_menu_host.set_paused(0), 1);
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    g_menu_host.set_paused(1);
    host_pause_service();
    f.open = 0;
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), 0) << "closing releases it";
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST_F(menu_host, requests_are_answered_and_refused_during_netplay) {
    attach();
    PsxHostVideoSettings v{};
    g_menu_host.video_get(&v);
    PsxHostVideoSettings renderer = v;
    renderer.renderer = v.renderer == 1 ? 0 : 1;
    EXPECT_EQ(g_menu_host.video_apply(&renderer), 1u) << "a renderer change needs a relaunch";
    EXPECT_EQ(g_menu_host.video_apply(nullptr), 0u);
    PsxHostVideoSettings resolution = v;
    resolution.internal_resolution = -103;
    EXPECT_EQ(g_menu_host.video_apply(&resolution), 2u) << "no renderer here changes its scale live: a relaunch";
    // A one-disc game offers no roster.
    EXPECT_EQ(g_menu_host.disc_count(), 0);
    EXPECT_EQ(g_menu_host.disc_mounted(), 0);
    EXPECT_EQ(g_menu_host.disc_path(1), nullptr);
    EXPECT_EQ(g_menu_host.disc_insert(0), -1);
    EXPECT_EQ(g_menu_host.disc_insert(2), -1);
    EXPECT_EQ(g_menu_host.mod_set(nullptr, "f", nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("m", "f", nullptr, nullptr), 0);
    KorviLauncherCSettings s{};
    g_menu_host.launcher_settings_get(&s);
    EXPECT_EQ(s.vsync, v.vsync == 0 ? 2 : v.vsync == -1 ? 3 : v.vsync == 2 ? 4 : 1);

    vexlan_test::fake_netplay_active = 1;
    host_pause_service();  // the snapshot learns of the match
    EXPECT_EQ(g_menu_host.netplay_active(), 1);
    EXPECT_EQ(g_menu_host.set_paused(1), 0);
    PsxHostVideoSettings fullscreen = v;
    fullscreen.fullscreen = v.fullscreen ? 0 : 1;
    EXPECT_EQ(g_menu_host.video_apply(&fullscreen) & 0x80000000u, 0u) << "fullscreen still applies";
    PsxHostVideoSettings both = fullscreen;
    both.vsync = v.vsync == 1 ? 0 : 1;
    EXPECT_EQ(g_menu_host.video_apply(&both) & 0x80000000u, 0x80000000u);
    EXPECT_EQ(g_menu_host.mod_set("m", "f", nullptr, "true"), 0) << "switching features waits for the match's end";
    g_menu_host.video_apply(&v);  // put the settings back before the service applies the pending record
    vexlan_test::fake_netplay_active = 0;
    host_pause_service();
}

TEST_F(menu_host, exit_requests_go_to_the_launcher_or_quit) {
    attach();
    f.open = 1;
    g_menu_host.request_exit(1);
    g_netplay_from_lobby = false;
    testing::internal::CaptureStdout();
    host_pause_service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vexlan: in-game menu -> frontend loop\n");
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(f.open, 0) << "the menu closes on the way out";
    // A local session goes back to the launcher, which opens outside the lobby pages; no lobby match waits.
    EXPECT_TRUE(g_netplay_from_lobby);
    EXPECT_EQ(g_ovl_local_entry, 1);
    EXPECT_EQ(g_ovl_launch_to_start, 0);
    g_netplay_from_lobby = false;
    g_ovl_local_entry = 0;
    psx_clear_return_to_lobby();
    // Any kind other than 1 and 2 quits: the process ends with status 0 (in a child, so this one goes on).
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        g_menu_host.request_exit(5);
        host_pause_service();
        _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With the launcher's netplay offered, a local game keeps the lobby going: a match the lobby launches meanwhile takes
// the player back to the launcher, which goes straight into it. Not for a game without netplay, not during netplay,
// not with a match already on its way; without a launch the lobby is only pumped.
TEST_F(menu_host, a_lobby_launch_during_a_local_game_goes_back_to_the_launcher) {
    attach();
    struct Case {
        const char* name;
        int players, netplay, launch_to_start;
        bool launch, leaves;
    } cases[] = {
        {"local game of two, launch pending", 2, 0, 0, true, true},
        {"local game of five, nothing pending", 5, 0, 0, false, false},
        {"one-player game", 1, 0, 0, true, false},
        {"during netplay", 2, 1, 0, true, false},
        {"a match already on its way", 4, 0, 1, true, false},
    };
    for (const Case& c : cases) {
        host_menu_set_game("Game", 0, c.players);
        vexlan_test::fake_netplay_active = c.netplay;
        g_ovl_launch_to_start = c.launch_to_start;
        if (c.launch)
            psx_lobby_handle_server_json(
                "{\"op\":\"launch\",\"host_endpoint\":\"1.2.3.4:7000\",\"guest_endpoint\":\"5.6.7.8:7001\"}");
        ASSERT_EQ(ae_np_launch_pending(), c.launch ? 1 : 0) << c.name;
        g_netplay_from_lobby = false;
        testing::internal::CaptureStdout();
        host_pause_service();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.leaves ? "vexlan: in-game menu -> frontend loop (lobby match)\n" : "")
            << c.name;
        EXPECT_EQ(psx_return_to_lobby_requested(), c.leaves ? 1 : 0) << c.name;
        EXPECT_EQ(g_netplay_from_lobby, c.leaves) << c.name;
        EXPECT_EQ(g_ovl_launch_to_start, c.leaves ? 1 : c.launch_to_start) << c.name;
        EXPECT_EQ(g_ovl_local_entry, 0) << c.name;
        psx_lobby_clear_launch_pending();
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = false;
    }
}

// The launcher's settings pages opened from the game: the fixed PS1 record, the renderers offered, and the lobby's
// operation table exactly for games of 2 to 5 players.
TEST_F(menu_host, the_launcher_pages_offer_netplay_for_games_of_two_to_five) {
    attach();
    struct Case {
        int players, offer_vulkan, renderers;
        bool netplay;
    } cases[] = {{1, 0, 2, false}, {2, 1, 3, true}, {5, 0, 2, true}, {6, 1, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players);
        host_menu_set_game("Game", c.offer_vulkan, c.players);
        KorviLauncherCGameInfo info;
        std::memset(&info, 0x5A, sizeof info);
        g_menu_host.launcher_game_info(&info);
        EXPECT_STREQ(info.system_id, "psx");
        EXPECT_STREQ(info.console_name, "PLAYSTATION");
        EXPECT_STREQ(info.media_noun, "Disc");
        EXPECT_STREQ(info.title, "Game");
        EXPECT_EQ(info.renderer_count, c.renderers);
        EXPECT_EQ(info.netplay, c.netplay ? ae_np_callbacks() : nullptr);
    }
    g_menu_host.launcher_game_info(nullptr);  // ignored
}

// The HUD and overlay draw callbacks: sizes below 1 draw nothing; replacing a callback waits while another thread
// is inside a draw with it; a draw may replace its own callback.
TEST(pause_draw_callbacks, replacing_a_callback_waits_for_the_draws_that_use_it) {
    using Set = void (*)(void (*)(int, int, void*), void*);
    using Draw = void (*)(int, int);
    const struct {
        const char* name;
        Set set;
        Draw draw;
    } guards[] = {{"hud", psx_host_set_hud_draw_cb, psx_host_hud_draw},
                  {"overlay", psx_host_set_overlay_draw, psx_host_overlay_draw}};
    static std::atomic<long> sum{0};
    static std::atomic<bool> entered{false}, release{false};
    static Set s_set;
    const auto add = [](int w, int h, void* user) { sum += *static_cast<int*>(user) + w * 0 + h * 0; };
    // Holds the draw until released, then reads its user data.
    const auto held = [](int, int, void* user) {
        entered = true;
        while (!release) std::this_thread::yield();
        sum += *static_cast<int*>(user);
    };
    for (const auto& g : guards) {
        s_set = g.set;
        sum = 0;
        int one = 1;
        g.set(add, &one);
        g.draw(0, 10);
        g.draw(10, -1);
        EXPECT_EQ(sum.load(), 0) << g.name;
        g.draw(10, 10);
        EXPECT_EQ(sum.load(), 1) << g.name;

        entered = release = false;
        int* value = new int(5);
        g.set(held, value);
        std::thread drawer([&] { g.draw(4, 4); });
        while (!entered) std::this_thread::yield();
        std::atomic<bool> set_returned{false};
        std::thread setter([&] {
            g.set(add, &one);
            set_returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a setter that does not wait returns by now
        EXPECT_FALSE(set_returned.load()) << g.name;
        release = true;
        drawer.join();
        setter.join();
        delete value;
        EXPECT_EQ(sum.load(), 6) << g.name;

        // From inside its own draw: no wait for itself.
        g.set([](int, int, void*) { s_set(nullptr, nullptr); }, nullptr);
        g.draw(10, 10);
        const long before = sum.load();
        g.draw(10, 10);
        EXPECT_EQ(sum.load(), before) << g.name << ": cleared";
        g.set(nullptr, nullptr);  // from outside a draw: what was replaced inside one is freed now
    }
}

}  // namespace

// The host commands: synthetic keyboard, pad and mouse events reach SDL's queue as the frontend would read them, the
// menu host's state, the game menu, and disc changes through the tray with their log.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host_input.h"
#include "host/psx_runtime_menu.h"
#include "hw/cdrom/cdrom.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

class debug_server_host_commands : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        cdrom_disc_roster_set(nullptr, 0, 0);
        DebugServerFixture::TearDown();
    }
    static std::vector<SDL_Event> take() {
        std::vector<SDL_Event> events;
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) events.push_back(e);
        return events;
    }
};

TEST_F(debug_server_host_commands, injected_events_arrive_in_the_queue) {
    g_players[0].open_instance = 7;
    const struct {
        const char* request;
        bool ok;
        std::vector<uint32_t> types;
    } cases[] = {
        {R"({"cmd":"host_key","name":"F5"})", true, {SDL_KEYDOWN, SDL_KEYUP}},
        {R"({"cmd":"host_key","name":"F5","down":1,"mod":1})", true, {SDL_KEYDOWN}},
        {R"({"cmd":"host_key","name":"F5","down":0})", true, {SDL_KEYUP}},
        {R"({"cmd":"host_key","name":"NoSuchKey"})", false, {}},
        {R"({"cmd":"host_key"})", false, {}},
        {R"({"cmd":"host_button","name":"start"})", true, {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP}},
        {R"({"cmd":"host_button","name":"a","down":0})", true, {SDL_CONTROLLERBUTTONUP}},
        {R"({"cmd":"host_button","name":"bogus"})", false, {}},
        {R"({"cmd":"host_mouse","x":10,"y":20})", true, {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}},
        {R"({"cmd":"host_mouse","wheel":-2,"x":5,"y":6})", true, {SDL_MOUSEMOTION, SDL_MOUSEWHEEL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ask(c.request)["ok"], c.ok);
        const std::vector<SDL_Event> events = take();
        ASSERT_EQ(events.size(), c.types.size());
        for (size_t i = 0; i < events.size(); i++) EXPECT_EQ(events[i].type, c.types[i]) << i;
    }
    // The details a tool relies on: the key, its modifiers, the pad and the mouse position.
    ask(R"({"cmd":"host_key","name":"Return","down":1,"mod":"0x1"})");
    ask(R"({"cmd":"host_button","name":"start","down":1})");
    ask(R"({"cmd":"host_mouse","wheel":3,"x":40,"y":50})");
    const std::vector<SDL_Event> events = take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].key.keysym.scancode, SDL_SCANCODE_RETURN);
    EXPECT_EQ(events[0].key.keysym.mod, KMOD_LSHIFT);
    EXPECT_EQ(events[1].cbutton.which, 6);  // SDL's own id: the frontend counts pads from 1
    EXPECT_EQ(events[1].cbutton.button, SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(events[2].motion.x, 40);
    EXPECT_EQ(events[2].motion.y, 50);
    EXPECT_EQ(events[3].wheel.y, 3);
}

TEST_F(debug_server_host_commands, discs_change_through_the_tray_and_are_logged) {
    EXPECT_EQ(ask(R"({"cmd":"disc_select","n":1,"id":2})"),
              json::parse(R"({"id":2,"ok":false,"error":"no multi-disc roster registered"})"));
    const char* const paths[] = {"/nowhere/disc \"one\".cue", "/nowhere/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    json listing = ask(R"({"cmd":"disc_select"})");
    EXPECT_EQ(listing["ok"], true) << "n 0 changes nothing";
    EXPECT_EQ(listing["count"], 2);
    EXPECT_EQ(listing["selected"], 1);
    EXPECT_EQ(listing["discs"], json::parse(R"(["/nowhere/disc \"one\".cue","/nowhere/disc2.cue"])"));
    EXPECT_EQ(listing["has_disc"], false);
    EXPECT_EQ(ask(R"({"cmd":"disc_select","n":5})")["ok"], false);
    EXPECT_EQ(ask(R"({"cmd":"disc_select","n":2})")["ok"], false) << "the image cannot be opened";
    const json reinsert = ask(R"({"cmd":"cd_reinsert"})");
    EXPECT_EQ(reinsert["ok"], true);
    EXPECT_EQ(reinsert["has_disc"], false);

    const json log = ask(R"({"cmd":"disc_tray_log"})");
    EXPECT_EQ(log["total"], 3);
    ASSERT_EQ(log["events"].size(), 3u);
    const struct { const char* origin; int requested; const char* result; } want[] = {
        {"debug_select", 5, "out_of_range"}, {"debug_select", 2, "open_failed"}, {"debug_reinsert", 0, "ok"}};
    for (int i = 0; i < 3; i++) {
        const json& e = log["events"][i];
        EXPECT_EQ(e["seq"], i);
        EXPECT_EQ(e["origin"], want[i].origin);
        EXPECT_EQ(e["requested"], want[i].requested);
        EXPECT_EQ(e["result"], want[i].result);
    }
    EXPECT_EQ(log["events"][0]["from"], 1);

    const json menu = ask(R"({"cmd":"runtime_menu","op":"status"})");
    EXPECT_EQ(menu["ok"], true);
    EXPECT_EQ(menu["open"], false);
    EXPECT_EQ(menu["tray_events"], 3);
    EXPECT_EQ(menu["last_result"], 0);
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"spin"})")["ok"], false);
    psx_runtime_menu_init();
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"select","n":2})")["ok"], false) << "the menu is closed";
    const json opened = ask(R"({"cmd":"runtime_menu","op":"open"})");
    EXPECT_EQ(opened["ok"], true);
    EXPECT_EQ(opened["open"], true);
    const json selected = ask(R"({"cmd":"runtime_menu","op":"select","n":2})");
    EXPECT_EQ(selected["ok"], true);
    EXPECT_EQ(selected["selected"], 2);
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"select","n":3})")["ok"], false) << "two discs only";
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"close"})")["open"], false);

    const json host = ask(R"({"cmd":"menu_host","id":9})");
    EXPECT_EQ(host["id"], 9);
    EXPECT_EQ(host["ok"], true);
    EXPECT_EQ(host["attached"], 0);
    EXPECT_EQ(host["disc_count"], 2);
}

}  // namespace

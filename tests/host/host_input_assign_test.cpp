// Which gamepad each player gets: virtual SDL pads of chosen GUIDs (vendor, product and name) in a chosen order, the
// players' wanted GUIDs and remembered instance ids, and the pad type the serial port then presents.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_gpu_services.h"
#include "host/host_input.h"
#include "host/host_globals.h"
#include "host/host_startup.h"
#include "host/mods/mod_controller.h"
#include "host/sdl/psx_sdl.h"
#include "hw/sio/sio.h"
#include "sio_driver.h"
#include "virtual_gamepad.h"

namespace {

constexpr int kNone = -1, kUnknownGuid = -2;

struct PadSpec {
    const char* name;
    uint16_t vendor, product;
};

// The pad ID byte the guest reads at port 0 or 1: 0x41 digital, 0x73 analog, 0xE3 JogCon, 0x23 neGcon.
uint8_t pad_id(int port) {
    const auto replies = vexlan_test::sio_transfer(port, {0x01, 0x42, 0x00});
    return replies[1].rx;
}

class input_assign : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(psx_sdl_init_video_gamepad(), 0) << SDL_GetError();
        sio_set_multitap(0);
        sio_init();
        reset_players();
    }
    void TearDown() override {
        host_input_shutdown();
        reset_players();
        pads.clear();
        mod_pad_transform_reset();
        vexlan_test::fake_netplay_active = 0;
    }
    static void reset_players() {
        for (PlayerInput& p : g_players) p = PlayerInput{0, "", 1, 3277, nullptr, -1, -1, {}, 0};
    }
    void attach(const std::vector<PadSpec>& specs) {
        for (const PadSpec& s : specs) {
            pads.push_back(std::make_unique<VirtualGamepad>(s.name, s.vendor, s.product));
            ASSERT_TRUE(pads.back()->ok()) << SDL_GetError();
        }
    }
    // The pad a player has open, as an index into pads; kNone without one.
    int pad_of(int player) const {
        if (!g_players[player].gamepad) return kNone;
        for (size_t i = 0; i < pads.size(); i++)
            if (pads[i]->instance() == g_players[player].open_instance) return int(i);
        return -3;
    }
    const SdlSession sdl;  // outlives the pads
    std::vector<std::unique_ptr<VirtualGamepad>> pads;
};

TEST_F(input_assign, players_get_pads_by_guid_reservation_and_list_order) {
    const PadSpec pad_a{"Pad A", 0x1111, 0x0001}, pad_b{"Pad B", 0x2222, 0x0002};
    struct Player {
        int wants;      // index of the pad whose GUID the player asks for; kNone any, kUnknownGuid one not connected
        int remembers;  // index of the pad whose instance id the player remembers; kNone
    };
    const struct {
        const char* what;
        std::vector<PadSpec> pads;
        std::vector<Player> players;
        std::vector<int> got;
    } cases[] = {
        {"two pads of one GUID go in SDL's order", {pad_a, pad_a}, {{kNone, kNone}, {kNone, kNone}}, {0, 1}},
        {"the wanted GUID wins over list order", {pad_a, pad_b}, {{1, kNone}}, {1}},
        {"a GUID not connected takes the first free pad", {pad_a, pad_b}, {{kUnknownGuid, kNone}}, {0}},
        {"a remembered pad is reserved for its player", {pad_a, pad_a}, {{kNone, kNone}, {kNone, 0}}, {1, 0}},
        {"a remembered pad of another GUID is only the first free one", {pad_a, pad_b}, {{1, 0}}, {1}},
        {"a remembered pad of the wanted GUID is taken at once", {pad_a, pad_a}, {{0, 1}}, {1}},
        {"a pad an earlier player took is not taken again", {pad_b, pad_a}, {{kNone, kNone}, {0, kNone}}, {0, 1}},
        {"no free pad leaves the player without one", {pad_a}, {{kNone, kNone}, {kNone, kNone}}, {0, kNone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        attach(c.pads);
        for (size_t p = 0; p < c.players.size(); p++) {
            PlayerInput& player = g_players[p];
            player.kind = 2;
            const int wants = c.players[p].wants;
            const std::string guid = wants >= 0 ? pads[size_t(wants)]->guid()
                                                : (wants == kUnknownGuid ? "030000000000000000000000000000ff" : "");
            std::snprintf(player.guid, sizeof player.guid, "%s", guid.c_str());
            if (c.players[p].remembers >= 0) player.remembered_instance = pads[size_t(c.players[p].remembers)]->instance();
        }
        refresh_player_devices();
        for (size_t p = 0; p < c.got.size(); p++) EXPECT_EQ(pad_of(int(p)), c.got[p]) << "player " << p + 1;
        // A removal closes every player; each gets back the pad it had.
        for (PlayerInput& player : g_players) close_player(player);
        refresh_player_devices();
        for (size_t p = 0; p < c.got.size(); p++) EXPECT_EQ(pad_of(int(p)), c.got[p]) << "again, player " << p + 1;
        host_input_shutdown();
        reset_players();
        pads.clear();
    }
}

TEST_F(input_assign, a_pad_that_comes_back_goes_to_the_player_with_its_guid) {
    attach({{"Pad A", 0x1111, 1}, {"Pad B", 0x2222, 2}});
    g_players[0].kind = g_players[1].kind = 2;
    refresh_player_devices();
    ASSERT_EQ(pad_of(0), 0);
    ASSERT_EQ(pad_of(1), 1);
    // Pad A goes away and comes back with a new instance id, now last in the list; pad C arrives before it.
    pads.erase(pads.begin());
    refresh_player_devices();
    EXPECT_EQ(pad_of(0), kNone);
    EXPECT_EQ(pad_of(1), 0) << "player 2 keeps pad B";
    attach({{"Pad C", 0x3333, 3}, {"Pad A", 0x1111, 1}});
    refresh_player_devices();
    EXPECT_EQ(pad_of(0), 2) << "player 1 asks for pad A's GUID now and finds it behind pad C";
}

TEST_F(input_assign, the_pad_type_follows_the_device_and_a_pad_transform) {
    const struct {
        const char* name;
        int mode;
        int transform_type;  // -1 none
        bool netplay;
        uint8_t id;
    } cases[] = {
        {"Logitech G29", 1, -1, false, 0xE3},
        {"logitech g29", 2, -1, false, 0xE3},
        {"FANATEC CSL", 2, -1, false, 0xE3},
        {"Steering Wheel Pro", 1, -1, false, 0xE3},
        {"Plain Pad", 1, -1, false, 0x73},
        {"Plain Pad", 2, -1, false, 0x41},
        {"Logitech G29", 1, 3, false, 0x23},
        {"Plain Pad", 2, 1, false, 0x73},
        {"Plain Pad", 1, -1, true, 0x41},  // under netplay the session's pads are left alone
    };
    uint16_t product = 0x40;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        // A GUID of its own for every case: SDL names a controller after the first device it saw with that GUID.
        attach({{c.name, 0x4444, product++}});
        sio_set_pad_connected(0, 1);
        sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
        g_players[0].kind = 2;
        g_players[0].mode = c.mode;
        if (c.transform_type >= 0) {
            const DOZUrePadTransform d{24, 0xFu, uint32_t(c.transform_type), {}, [](const DOZUrePadFrame*, DOZUrePadOutput*) {
                                           return 0;
                                       }};
            ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
        }
        vexlan_test::fake_netplay_active = c.netplay ? 1 : 0;
        testing::internal::CaptureStdout();
        refresh_player_devices();
        const std::string out = testing::internal::GetCapturedStdout();
        vexlan_test::fake_netplay_active = 0;
        EXPECT_EQ(pad_of(0), 0);
        EXPECT_EQ(pad_id(0), c.id);
        const bool wheel = c.id == 0xE3 || (c.transform_type >= 0 && std::string(c.name).find("G29") != std::string::npos);
        EXPECT_EQ(g_players[0].steering_wheel, wheel ? 1 : 0);
        EXPECT_EQ(out.find("steering wheel detected for slot 1; using JogCon SIO input") != std::string::npos, wheel)
            << out;
        psx_mod_set_pad_transform(0, nullptr);
        mod_pad_transform_reset();
        host_input_shutdown();
        reset_players();
        pads.clear();
    }
}

TEST(input_assign_device, the_device_setting_names_the_kind_and_the_wanted_pad) {
    const std::string long_text(45, 'a');
    const struct {
        const char* device;
        uint32_t kind;
        std::string guid;
    } cases[] = {
        {"KEYBOARD", 1, ""},
        {"  keyboard ", 1, ""},
        {"   ", 0, ""},
        {"None", 0, ""},
        {"auto", 2, ""},
        {" Controller", 2, ""},
        {"03000000de280000ff11000001000000", 2, "03000000de280000ff11000001000000"},
        {long_text.c_str(), 2, long_text.substr(0, 39)},
    };
    for (const auto& c : cases) {
        HostStartupState st;
        for (auto& p : st.players) p.device = "none";
        st.players[0].device = c.device;
        g_headless = 1;  // no refresh: nothing is opened
        host_input_session_start(st);
        g_headless = 0;
        EXPECT_EQ(g_players[0].kind, c.kind) << "'" << c.device << "'";
        EXPECT_EQ(std::string(g_players[0].guid), c.guid) << "'" << c.device << "'";
        EXPECT_EQ(launcher_source_from_device(c.device), int(c.kind)) << "'" << c.device << "'";
    }
    for (PlayerInput& p : g_players) p = PlayerInput{0, "", 1, 3277, nullptr, -1, -1, {}, 0};
}

}  // namespace

#include "launch/launch_game_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/sdl/psx_sdl.h"
#include "launch/launch_adapters.h"
#include "launch/launch_bios.h"
#include "mods/mod_netplay_profile.h"
#include "net/lan/lan_lobby.h"
#include "test_support.h"

namespace {

TEST(launch_game_info, psx_values_and_what_the_caller_keeps) {
    ae_kvu_set_sidecar_paths("/opt/game/bin/game-exe");
    EXPECT_EQ(g_kvu_config_ini_path, "/opt/game/bin/config.ini");
    EXPECT_EQ(g_kvu_keybinds_path, "/opt/game/bin/keybinds.ini");

    const char* const languages[] = {"English", "Français"};
    const KorviLauncherCDisc disc = {1, "Disc 1", "/discs/a.cue"};
    const struct {
        int32_t players, third_renderer, withheld, language_count;
        int32_t renderer_count, multitap_analog, languages_kept;
        bool netplay;  // offered to games of 2 to 5 players
    } cases[] = {
        {1, 0, 0, 2, 2, 1, 2, false},
        {4, 1, 1, 2, 3, 0, 2, true},
        {2, 0, 0, 0, 2, 1, 0, true},  // a count of 0 drops the list
        {6, 0, 0, 2, 2, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.players);
        KorviLauncherCGameInfo r;
        std::memset(&r, 0, sizeof r);
        r.discs = &disc;  // the frontend's own entries stay
        r.disc_count = 1;
        for (int call = 0; call < 2; call++)  // a rematch writes the same values again
            ae_fill_psx_launcher_game_info(&r, "Pellidor", "(USA)", c.players, c.third_renderer, c.withheld, 0, 2,
                                           languages, c.language_count, 0);
        EXPECT_STREQ(r.title, "Pellidor");
        EXPECT_STREQ(r.region_label, "(USA)");
        EXPECT_STREQ(r.console_name, "PLAYSTATION");
        EXPECT_STREQ(r.system_id, "psx");
        EXPECT_STREQ(r.media_noun, "Disc");
        EXPECT_EQ(r.players, c.players);
        EXPECT_EQ(g_lnch_game_players, c.players);
        EXPECT_EQ(g_lnch_netplay_available, c.netplay);
        // The player name others see is edited on the dashboard only where there is netplay; Credits always show.
        EXPECT_EQ(r.offer_identity, c.netplay ? 1 : 0);
        EXPECT_EQ(r.identity_note != nullptr, c.netplay);
        ASSERT_NE(r.credits, nullptr);
        EXPECT_NE(std::strstr(r.credits, "DejaVu Sans"), nullptr);
        EXPECT_EQ(r.renderer_count, c.renderer_count);
        EXPECT_STREQ(r.renderer_labels[1], "OpenGL (Recommended)");
        EXPECT_EQ(r.offer_multitap_analog, c.multitap_analog);
        EXPECT_EQ(r.language_count, c.languages_kept);
        EXPECT_EQ(r.languages != nullptr, c.languages_kept > 0);
        EXPECT_EQ(r.default_pad_mode, 2);
        EXPECT_EQ(r.offer_vsync + r.offer_vrr + r.offer_window_size + r.offer_renderer + r.offer_pad_modes, 5);
        EXPECT_EQ(r.offer_audio_options + r.offer_rewind + r.disc_selection_locked, 0);
        EXPECT_EQ(r.uses_bios, 0);  // only the built-in BIOS is linked: nothing to select
        EXPECT_EQ(r.disc_verify_fn, &ae_disc_verify);
        EXPECT_EQ(r.bios_verify_fn, &ae_bios_verify);
        EXPECT_STREQ(r.config_ini_path, "/opt/game/bin/config.ini");
        EXPECT_EQ(r.discs, &disc);
        EXPECT_EQ(r.disc_count, 1);
    }
    ae_fill_psx_launcher_game_info(nullptr, "x", "", 1, 0, 0, 0, 1, nullptr, 0, 0);  // no record: nothing happens
    g_lnch_netplay_available = false;
}

// The launcher reopened after a LAN match is told so, with the endpoint the lobby back-end kept (none when empty).
// Only a title netplay profile naming a loading plugin gets a view callback.
TEST(launch_game_info, a_lan_rematch_carries_the_rooms_endpoint) {
    const std::string saved = g_lnch_lan_endpoint;
    const struct {
        int32_t lan_return;
        const char* kept;
        const char* endpoint;  // null: none
    } cases[] = {{0, "192.168.1.5:7000", nullptr}, {1, "", nullptr}, {1, "192.168.1.5:7000", "192.168.1.5:7000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lan_return);
        g_lnch_lan_endpoint = c.kept;
        KorviLauncherCGameInfo r{};
        ae_fill_psx_launcher_game_info(&r, "Pellidor", "", 2, 0, 0, 1, 0, nullptr, 0, c.lan_return);
        EXPECT_EQ(r.lan_lobby_return, c.lan_return);
        if (c.endpoint) EXPECT_STREQ(r.lan_lobby_endpoint, c.endpoint);
        else EXPECT_EQ(r.lan_lobby_endpoint, nullptr);
        EXPECT_EQ(r.offer_tpak, 1);
        // Profiles register once per process: another test of this binary may have left one without a loader.
        const DOZUreNetplayProfile* profile = psx_mod_netplay_profile();
        EXPECT_EQ(r.netplay_view_fn != nullptr, profile && profile->loading_plugin_id);
    }
    g_lnch_lan_endpoint = saved;
    g_lnch_netplay_available = false;
}

// The launcher window gets the program's icon: the one found beside the executable, none when there is none.
TEST(launch_game_info, the_window_icon_is_the_programs_own) {
    const std::string saved = g_lnch_argv0;
    const std::filesystem::path bin = vexlan_test::temp_dir("game_info_icon") / "bin";
    std::filesystem::create_directories(bin / "assets");
    std::ofstream(bin / "assets" / "vexlan.png") << "png";
    g_lnch_argv0 = (bin / "psx-runtime").string();
    // The search runs once per process: run alone, this test's folder is the one searched.
    const std::string found = psx_window_icon_path(g_lnch_argv0.c_str());
    KorviLauncherCGameInfo r{};
    ae_fill_psx_launcher_game_info(&r, "Pellidor", "", 1, 0, 0, 0, 0, nullptr, 0, 0);
    if (found.empty()) EXPECT_EQ(r.window_icon_path, nullptr);
    else EXPECT_STREQ(r.window_icon_path, found.c_str());
    if (found.rfind(bin.string(), 0) == 0) { EXPECT_EQ(std::filesystem::path(found), bin / "assets" / "vexlan.png"); }
    g_lnch_argv0 = saved;
}

}  // namespace

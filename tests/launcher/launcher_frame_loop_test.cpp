// The launcher window driven headless: SDL's dummy video driver, the automation script's injected clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "disc_fixture.h"
#include "launch/launch_adapters.h"
#include "launch/launch_bios.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_ui.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> game_image() {
    const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
    std::vector<vexlan_test::IsoFile> files = {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                                               {"SLUS_123.45", std::vector<uint8_t>(4096, 0x22)}};
    return vexlan_test::cooked_to_raw(vexlan_test::build_iso(files, "PELLIDOR", 40));
}

struct LauncherRun {
    fs::path dir = vexlan_test::temp_dir("launcher_frame_loop");
    fs::path disc = dir / "Pellidor.bin";
    std::string config_ini = (dir / "config.ini").string();
    KorviLauncherCSettings settings{};
    KorviLauncherCGameInfo game{};
    char out[1024] = {};

    LauncherRun() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("RAZ_TEST_HIDDEN", "1", 1);
        vexlan_test::write_file(disc, game_image());
        g_lnch_expected_serial = "SLUS-12345";
        g_lnch_argv0 = (dir / "game-exe").string();
        game.title = "Pellidor";
        game.console_name = "PLAYSTATION";
        game.system_id = "psx";
        game.media_noun = "Disc";
        game.config_ini_path = config_ini.c_str();
        game.players = 2;
        game.uses_bios = 1;
        game.offer_window_size = game.offer_vsync = 1;
        game.disc_verify_fn = ae_disc_verify;
        game.bios_verify_fn = ae_bios_verify;
        settings.window_width = 960;
        settings.volume = 80;
    }
    int run(const std::string& script, const char* media) {
        setenv("RAZ_SCRIPT", script.c_str(), 1);
        std::memset(out, 0x55, sizeof out);
        return korvi_launcher_run_window("Pellidor - Launcher", &settings, &game, dir.c_str(), media, out, sizeof out);
    }
    std::string click_play() {
        float rect[4];
        launcher_footer_play_rect(rect);
        return "click:" + std::to_string(int(rect[0] + rect[2] / 2)) + "," + std::to_string(int(rect[1] + rect[3] / 2));
    }
};

TEST(launcher_frame_loop, clicking_play_hands_back_the_chosen_disc) {
    LauncherRun r;
    // A first run draws the footer and quits on its own, so the Play button's place is known.
    ASSERT_EQ(r.run("wait:2;quit", r.disc.c_str()), 1);
    float rect[4];
    launcher_footer_play_rect(rect);
    ASSERT_GT(rect[2], 0);
    EXPECT_TRUE(fs::exists(r.dir / "launcher-window.ini"));

    EXPECT_EQ(r.run("wait:1;" + r.click_play() + ";wait:5", r.disc.c_str()), 0);
    EXPECT_EQ(std::string(r.out), r.disc.string());
    EXPECT_EQ(r.settings.bios_path[0], 0);  // the built-in OpenBIOS
    EXPECT_EQ(r.settings.volume, 80);
}

TEST(launcher_frame_loop, play_stays_disabled_without_a_usable_disc) {
    LauncherRun r;
    ASSERT_EQ(r.run("wait:2;quit", r.disc.c_str()), 1);
    const std::string click = r.click_play();
    const fs::path blank = r.dir / "Blank.bin";
    vexlan_test::write_file(blank, vexlan_test::filler_sectors(40, 0));
    const struct {
        std::string media;
    } cases[] = {{(r.dir / "missing.bin").string()}, {blank.string()}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        // The script runs out after the click, which closes the launcher without a choice.
        EXPECT_EQ(r.run("wait:1;" + click + ";wait:5", c.media.c_str()), 1);
        EXPECT_EQ(r.out[0], char(0x55));  // the buffer is only written for a launch
    }
}

TEST(launcher_frame_loop, window_size_file_is_read_and_rewritten) {
    const std::pair<const char*, int> dims[] = {{"1280", 1280}, {" 640 \n", 640}, {"199", 0}, {"16385", 0},
                                                {"800px", 0},   {"", 0},          {"+300", 300}};
    for (const auto& [text, value] : dims) EXPECT_EQ(launcher_window_dimension(text), value) << text;

    LauncherRun r;
    vexlan_test::write_file(r.dir / "launcher-window.ini",
                            {'l', 'o', 'g', 'i', 'c', 'a', 'l', '_', 'w', 'i', 'd', 't', 'h', '=', '7', '0', '0', '\n'});
    ASSERT_EQ(r.run("size:1000x700;wait:2;quit", r.disc.c_str()), 1);
    const auto bytes = vexlan_test::read_file(r.dir / "launcher-window.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "# Launcher dimensions in logical UI units.\nlogical_width=1000\nlogical_height=700\n");
}

}  // namespace

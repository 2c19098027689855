// The launcher's dialogs drawn on SDL's dummy video driver and answered through the automation script's clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_ui.h"
#include "launcher_test_fakes.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;


int failing_generate(const char*, char*, size_t, char* err, size_t err_cap, KorviProgressFn, void*) {
    std::snprintf(err, err_cap, "SDK not found");
    return 0;
}

// One launcher window over a model the test prepares, run until its script ends.
struct DialogRun {
    fs::path dir = vexlan_test::temp_dir("launcher_dialogs");
    std::string disc = (dir / "game.cue").string();
    std::string retail = (dir / "retail.bin").string();
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    LauncherModel model;
    DialogRun() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);  // an X server run (Xvfb) sets x11 itself
        setenv("RAZ_TEST_HIDDEN", "1", 1);
        setenv("RAZ_FORCE_USABLE_BOUNDS", "1920x1080", 1);
        vexlan_test::write_file(disc, std::vector<uint8_t>(64, 'x'));
        vexlan_test::write_file(retail, std::vector<uint8_t>(512 * 1024, 0));
        fake_setup_game(game);
        game.prepare_generate_fn = failing_generate;
    }
    // A fresh model with the retail BIOS awaiting confirmation, then the window with the script.
    int run_switch_dialog(const std::string& script) {
        launcher_model_init(&model, &settings, &game, disc.c_str());
        launcher_model_request_bios_path(&model, retail.c_str());
        EXPECT_TRUE(model.bios_confirm_open);
        return run_window(script);
    }
    // A fresh model with the movie training asked for, then the window with the script.
    int run_pgo_prompt(const std::string& script) {
        launcher_model_init(&model, &settings, &game, disc.c_str());
        launcher_model_request_pgo_optimize(&model);
        EXPECT_TRUE(model.pgo_confirm_open);
        return run_window(script);
    }
    int run_window(const std::string& script) {
        setenv("RAZ_SCRIPT", script.c_str(), 1);
        static LauncherPlatform platform;
        if (!launcher_platform_open(&platform, "dialogs", 1100, 800)) return -1;
        const LauncherTheme theme = launcher_theme_for_console("psx");
        const int action = launcher_backend_run(&platform, &model, &theme);
        launcher_model_cancel_job(&model);
        launcher_platform_close(&platform);
        return action;
    }
};

std::string click_item(const char* name) {
    float rect[4];
    if (!launcher_ui_item_rect(name, rect)) return "";
    return "click:" + std::to_string(int(rect[0] + rect[2] / 2)) + "," + std::to_string(int(rect[1] + rect[3] / 2));
}

TEST(launcher_bios_dialog, switch_bios_offers_generate_openbios_and_cancel) {
    DialogRun r;
    ASSERT_EQ(r.run_switch_dialog("wait:3;quit"), kExitQuit);
    const std::string generate = click_item("bios_switch_generate");
    const std::string openbios = click_item("bios_switch_openbios");
    const std::string cancel = click_item("bios_switch_cancel");
    ASSERT_FALSE(generate.empty());
    ASSERT_FALSE(openbios.empty());
    ASSERT_FALSE(cancel.empty());

    // Cancel keeps the BIOS chosen before.
    ASSERT_EQ(r.run_switch_dialog("wait:2;" + cancel + ";wait:3;quit"), kExitQuit);
    EXPECT_FALSE(r.model.bios_confirm_open);
    EXPECT_EQ(r.model.settings.bios_path[0], 0);

    // Use OpenBIOS closes the dialog on the built-in BIOS, ready to play.
    std::snprintf(r.settings.bios_path, sizeof r.settings.bios_path, "%s", (r.dir / "good.bin").c_str());
    ASSERT_EQ(r.run_switch_dialog("wait:2;" + openbios + ";wait:3;quit"), kExitQuit);
    EXPECT_FALSE(r.model.bios_confirm_open);
    EXPECT_EQ(r.model.settings.bios_path[0], 0);
    EXPECT_TRUE(r.model.bios_ok);
    r.settings.bios_path[0] = 0;

    // Generate & rebuild takes the retail BIOS and starts generating; the failure puts the old choice back.
    ASSERT_EQ(r.run_switch_dialog("wait:2;" + generate + ";wait:2;wait-ready;wait:2;quit"), kExitQuit);
    EXPECT_FALSE(r.model.bios_confirm_open);
    EXPECT_STREQ(r.model.job_error, "SDK not found");
    EXPECT_EQ(r.model.settings.bios_path[0], 0);
}

// The movie training rebuilds the game for minutes: the button asks first, Cancel leaves everything as it was and
// the start button runs the job on the chosen disc.
TEST(launcher_rebuild_prompt, optimize_fmv_asks_first_and_trains_only_when_started) {
    DialogRun r;
    static std::string trained;
    trained.clear();
    r.game.pgo_optimize_fn = [](const char* input, char*, size_t, char* err, size_t err_cap, KorviProgressFn,
                                void*) {
        trained = input;
        std::snprintf(err, err_cap, "training stopped");
        return 0;
    };
    ASSERT_EQ(r.run_pgo_prompt("wait:3;quit"), kExitQuit);
    const std::string start = click_item("pgo_start"), cancel = click_item("pgo_start_cancel");
    ASSERT_FALSE(start.empty());
    ASSERT_FALSE(cancel.empty());

    ASSERT_EQ(r.run_pgo_prompt("wait:2;" + cancel + ";wait:3;quit"), kExitQuit);
    EXPECT_FALSE(r.model.pgo_confirm_open);
    EXPECT_TRUE(trained.empty());
    EXPECT_EQ(r.model.job_error[0], 0);

    ASSERT_EQ(r.run_pgo_prompt("wait:2;" + start + ";wait:2;wait-ready;wait:2;quit"), kExitQuit);
    EXPECT_FALSE(r.model.pgo_confirm_open);
    EXPECT_EQ(trained, r.disc);
    EXPECT_STREQ(r.model.job_error, "training stopped");
}

}  // namespace

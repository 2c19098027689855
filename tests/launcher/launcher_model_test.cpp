#include "launcher/launcher_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A host BIOS check keyed on the file name: good (usable), retail (needs preparation), bad (refused), fail (the
// check itself failed); an empty path is the built-in BIOS.
int fake_bios_verify(const char* path, KorviLauncherCBiosVerify* out) {
    std::memset(out, 0, sizeof *out);
    const std::string name = fs::path(path).filename().string();
    if (name.empty()) {
        out->usable = 1;
        std::snprintf(out->message, sizeof out->message, "Using bundled OpenBIOS.");
    } else if (name == "good.bin") {
        out->usable = 1;
        std::snprintf(out->message, sizeof out->message, "SCPH1001.BIN (CRC OK).");
    } else if (name == "retail.bin") {
        out->needs_rebuild = 1;
        std::snprintf(out->message, sizeof out->message, "Prepare it once.");
    } else if (name == "bad.bin") {
        std::snprintf(out->message, sizeof out->message, "BIOS file not found.");
    } else {
        return 0;
    }
    return 1;
}

// The host disc check: anything whose name starts with "ok" is accepted, the rest rejected.
int fake_disc_verify(const char* path, KorviLauncherCDiscVerify* out) {
    std::memset(out, 0, sizeof *out);
    const bool ok = fs::path(path).filename().string().rfind("ok", 0) == 0;
    out->verdict = ok ? 1 : 3;
    std::snprintf(out->serial, sizeof out->serial, "SLUS-12345");
    if (!ok) std::snprintf(out->message, sizeof out->message, "rejected");
    return 1;
}

struct ModelFixture {
    fs::path dir = vexlan_test::temp_dir("launcher_model");
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    LauncherModel model;
    ModelFixture() {
        game.title = "Pellidor";
        game.console_name = "playstation";
        game.media_noun = "Disc";
        game.uses_bios = 1;
        game.bios_verify_fn = fake_bios_verify;
        game.disc_verify_fn = fake_disc_verify;
        game.offer_window_size = 1;
        settings.window_width = 1000;  // not offered: becomes 960
    }
    std::string put(const std::string& name, size_t size = 2352 * 4) {
        vexlan_test::write_file(dir / name, std::vector<uint8_t>(size, 0));
        return (dir / name).string();
    }
};

TEST(launcher_model, chosen_disc_is_measured_checked_and_gates_play) {
    ModelFixture f;
    const std::string ok = f.put("ok.bin", 3 << 20);
    const std::string rejected = f.put("other.bin");
    const std::string empty = f.put("ok-empty.bin", 0);
    launcher_model_init(&f.model, &f.settings, &f.game, ok.c_str());
    EXPECT_EQ(f.model.settings.window_width, 960);
    EXPECT_STREQ(f.model.rom_file_name, "ok.bin");
    EXPECT_STREQ(f.model.rom_size_text, "3.00 MB (24 Mbit)");
    EXPECT_STREQ(f.model.bios_message, "Using bundled OpenBIOS.");

    const struct {
        std::string path;
        int verdict;
        bool can_launch;
    } cases[] = {{ok, 1, true}, {rejected, 3, false}, {empty, 1, false}, {(f.dir / "gone.bin").string(), 3, false},
                 {"", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        launcher_model_set_rom(&f.model, c.path.c_str());
        EXPECT_EQ(f.model.disc_verify.verdict, c.verdict);
        EXPECT_EQ(launcher_model_can_launch(&f.model), c.can_launch);
        launcher_model_play(&f.model);
        EXPECT_EQ(f.model.exit_action, c.can_launch ? kExitPlay : kExitNone);
        f.model.exit_action = kExitNone;
    }
    launcher_model_set_rom(&f.model, rejected.c_str());
    EXPECT_STREQ(f.model.disc_verify.message, "rejected");
}

TEST(launcher_model, bios_requests_take_refuse_or_ask_for_confirmation) {
    ModelFixture f;
    const std::string ok = f.put("ok.bin");
    launcher_model_init(&f.model, &f.settings, &f.game, ok.c_str());
    const std::string good = (f.dir / "good.bin").string();

    launcher_model_request_bios_path(&f.model, good.c_str());
    EXPECT_STREQ(f.model.settings.bios_path, good.c_str());
    EXPECT_TRUE(f.model.bios_ok);
    EXPECT_TRUE(launcher_model_can_launch(&f.model));

    const struct {
        const char* name;
        bool rejected, confirm;
        const char* message;
    } cases[] = {{"bad.bin", true, false, "BIOS file not found."},
                 {"retail.bin", false, true, "Prepare it once."},
                 {"fail.bin", false, true, "BIOS verification failed."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_model_request_bios_path(&f.model, (f.dir / c.name).c_str());
        EXPECT_STREQ(f.model.settings.bios_path, good.c_str());  // the choice stays until confirmed
        EXPECT_EQ(f.model.bios_reject_shown, c.rejected);
        EXPECT_EQ(f.model.bios_confirm_open, c.confirm);
        EXPECT_STREQ(f.model.bios_message, c.message);
        launcher_model_bios_confirm_cancel(&f.model);
    }
    // A BIOS set as it is that the host refuses blocks Play with its prompt; OpenBIOS lifts it.
    launcher_model_set_bios_path(&f.model, (f.dir / "bad.bin").c_str());
    EXPECT_TRUE(launcher_model_bios_blocks_play(&f.model));
    launcher_model_play(&f.model);
    EXPECT_EQ(f.model.exit_action, kExitNone);
    EXPECT_TRUE(f.model.bios_play_prompt_open);
    launcher_model_request_bios_path(&f.model, "");
    EXPECT_EQ(f.model.settings.bios_path[0], 0);
    EXPECT_TRUE(launcher_model_can_launch(&f.model));
}

TEST(launcher_model, roster_slot_follows_the_chosen_disc) {
    ModelFixture f;
    const std::string d1 = f.put("ok Disc 1.bin"), d2 = f.put("ok Disc 2.bin");
    const KorviLauncherCDisc roster[] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}, {3, nullptr, ""}};
    f.game.discs = roster;
    f.game.disc_count = 3;
    f.settings.disc_number = 1;
    launcher_model_init(&f.model, &f.settings, &f.game, d1.c_str());
    EXPECT_EQ(f.model.disc_count, 2);  // the roster stops at the entry without a path
    EXPECT_EQ(f.model.disc_selected, 0);

    const std::string copy = (f.dir / "sub" / "OK DISC 2.cue").string();
    fs::create_directories(f.dir / "sub");
    vexlan_test::write_file(copy, std::vector<uint8_t>(16, 0));
    launcher_model_set_rom(&f.model, copy.c_str());
    EXPECT_EQ(f.model.disc_selected, 1);
    EXPECT_EQ(f.model.settings.disc_number, 2);

    const std::string stranger = f.put("ok elsewhere.bin");
    launcher_model_set_rom(&f.model, stranger.c_str());
    EXPECT_EQ(f.model.disc_selected, 1);
    EXPECT_STREQ(f.model.disc_paths[1], stranger.c_str());  // stored as the slot's override
}

TEST(launcher_model, defaults_restore_presentation_but_keep_the_chosen_bios) {
    ModelFixture f;
    KorviLauncherCSettings defaults{};
    defaults.window_width = 1280;
    defaults.volume = 100;
    f.game.defaults = &defaults;
    std::snprintf(f.settings.bios_path, sizeof f.settings.bios_path, "%s", (f.dir / "good.bin").c_str());
    f.settings.volume = 30;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    EXPECT_TRUE(launcher_model_can_restore_defaults(&f.model));
    launcher_model_restore_defaults(&f.model);
    EXPECT_EQ(f.model.settings.volume, 100);
    EXPECT_EQ(f.model.settings.window_width, 1280);
    EXPECT_STREQ(f.model.settings.bios_path, (f.dir / "good.bin").c_str());

    KorviLauncherCSettings out{};
    launcher_model_commit(&f.model, &out);
    EXPECT_EQ(std::memcmp(&out, &f.model.settings, sizeof out), 0);
}

}  // namespace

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
    } else if (name == "managed.bin") {
        out->host_managed = 1;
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
        game.sidecars_by_host = 1;     // no rom.cfg / bios.cfg beside the test executable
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
    EXPECT_STREQ(f.model.rom_size_text, "3.00 MB");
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

// A disc the player named is the start image whatever its check says: a missing or refused one is shown with its
// verdict and holds Play, where a proposed image that cannot be opened gives way to the remembered one.
TEST(launcher_model, a_named_disc_keeps_its_verdict_in_place_of_the_remembered_one) {
    ModelFixture f;
    const std::string remembered = f.put("ok-remembered.bin");
    const std::string refused = f.put("other.bin");
    const std::string missing = (f.dir / "gone.cue").string();
    const fs::path before = fs::current_path();
    fs::current_path(f.dir);  // the remembered-path files are read from the current folder first
    vexlan_test::write_file(f.dir / "rom.cfg", std::vector<uint8_t>(remembered.begin(), remembered.end()));
    const struct {
        std::string image;
        int given;
        std::string shown;
        int verdict;
    } cases[] = {
        {missing, 1, missing, 3},
        {refused, 1, refused, 3},
        {missing, 0, remembered, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + (c.given ? " (named)" : ""));
        f.game.launch_image_given = c.given;
        launcher_model_init(&f.model, &f.settings, &f.game, c.image.c_str());
        EXPECT_STREQ(f.model.rom_path, c.shown.c_str());
        EXPECT_EQ(f.model.disc_verify.verdict, c.verdict);
        EXPECT_EQ(launcher_model_can_launch(&f.model), c.verdict == 1);
    }
    fs::current_path(before);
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

// The dashboard's "BIOS required" rows and the System panel follow the last check: a BIOS the host manages is
// neither missing nor the player's to choose, a chosen file the host cannot use is missing like no file at all.
TEST(launcher_model, the_bios_check_decides_what_is_missing_and_what_the_player_chooses) {
    ModelFixture f;
    const std::string ok = f.put("ok.bin");
    launcher_model_init(&f.model, &f.settings, &f.game, ok.c_str());
    const struct {
        const char* name;  // "" the built-in BIOS
        bool ok, missing, applies;
    } cases[] = {{"", true, false, true},         {"good.bin", true, false, true}, {"managed.bin", true, false, false},
                 {"retail.bin", false, true, true}, {"bad.bin", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_model_set_bios_path(&f.model, c.name[0] ? (f.dir / c.name).c_str() : "");
        EXPECT_EQ(bool(f.model.bios_ok), c.ok);
        EXPECT_EQ(launcher_model_bios_missing(&f.model), c.missing);
        EXPECT_EQ(launcher_model_bios_applies(&f.model), c.applies);
    }
    f.model.uses_bios = 0;
    EXPECT_FALSE(launcher_model_bios_missing(&f.model));
    EXPECT_FALSE(launcher_model_bios_missing(nullptr));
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

    // A saved disc number with a ROM in no slot: the number picks the slot, counted from 1.
    ModelFixture g;
    const std::string e1 = g.put("ok Disc 1.bin"), e2 = g.put("ok Disc 2.bin"), other = g.put("ok other.bin");
    const KorviLauncherCDisc second[] = {{1, nullptr, e1.c_str()}, {2, nullptr, e2.c_str()}};
    g.game.discs = second;
    g.game.disc_count = 2;
    g.settings.disc_number = 1;
    launcher_model_init(&g.model, &g.settings, &g.game, other.c_str());
    EXPECT_EQ(g.model.disc_selected, 0);
    EXPECT_EQ(g.model.settings.disc_number, 1);
    EXPECT_STREQ(g.model.disc_paths[0], other.c_str());
    EXPECT_EQ(g.model.disc_paths[1][0], 0);
}

TEST(launcher_model, roster_accessors_answer_the_pages) {
    ModelFixture f;
    const std::string d1 = f.put("ok Disc 1.bin");
    const std::string d2 = (f.dir / "gone" / "ok Disc 2.bin").string();  // offered, not on disk
    const KorviLauncherCDisc roster[] = {{1, nullptr, d1.c_str()}, {0, "Bonus", d2.c_str()}};
    f.game.discs = roster;
    f.game.disc_count = 2;
    launcher_model_init(&f.model, &f.settings, &f.game, d1.c_str());
    EXPECT_EQ(launcher_model_disc_count(&f.model), 2);
    EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
    EXPECT_EQ(launcher_model_disc_selected(&f.model), 0);
    EXPECT_EQ(launcher_model_disc_number(&f.model, 1), 2) << "a number of 0 counts from the slot";
    EXPECT_EQ(launcher_model_disc_number(&f.model, 2), 0);
    EXPECT_EQ(launcher_model_disc_suggested_name(&f.model, 1), "ok Disc 2.bin");
    EXPECT_TRUE(launcher_model_disc_ready(&f.model, 0));
    EXPECT_FALSE(launcher_model_disc_ready(&f.model, 1));
    EXPECT_EQ(launcher_model_discs_ready_count(&f.model), 1);

    launcher_model_select_disc(&f.model, 1);
    EXPECT_EQ(launcher_model_disc_selected(&f.model), 1);
    EXPECT_STREQ(f.model.rom_path, d2.c_str());
    launcher_model_select_disc(&f.model, 5);  // outside the roster: nothing
    EXPECT_EQ(launcher_model_disc_selected(&f.model), 1);

    // Without a netplay table nothing is netplay-ready; with one a disc must be accepted and fingerprinted.
    EXPECT_FALSE(launcher_model_netplay_disc_ok(&f.model));
    KorviLauncherCNetplayCallbacks table{};
    f.model.np.callbacks = &table;
    launcher_model_select_disc(&f.model, 0);
    f.model.disc_verify.netplay_ok = 1;
    f.model.disc_verify.fingerprint[0] = 0;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(&f.model));
    std::snprintf(f.model.disc_verify.fingerprint, sizeof f.model.disc_verify.fingerprint, "ab12");
    EXPECT_EQ(f.model.disc_verify.verdict, 1);
    EXPECT_TRUE(launcher_model_netplay_disc_ok(&f.model));
    f.model.disc_verify.netplay_ok = 0;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(&f.model));

    launcher_model_bios_play_prompt(&f.model);
    EXPECT_EQ(f.model.bios_play_prompt_open, 1);
    launcher_model_bios_play_cancel(&f.model);
    EXPECT_EQ(f.model.bios_play_prompt_open, 0);
}

// An image-aware BIOS check: usable only with the image whose name says "ok"; asked again when the image changes.
struct ExCheck {
    int calls = 0;
    std::string last_image;
};
int image_aware_bios_verify(void* user, const char* bios, const char* image, KorviLauncherCBiosVerify* out) {
    auto* check = static_cast<ExCheck*>(user);
    check->calls++;
    check->last_image = image;
    out->usable = std::string(image).find("ok") != std::string::npos && bios[0] ? 1 : 0;
    std::snprintf(out->message, sizeof out->message, "%s", out->usable ? "fits the disc" : "not for this disc");
    return 1;
}

TEST(launcher_model, an_image_aware_bios_check_follows_the_chosen_image) {
    ModelFixture f;
    ExCheck check;
    f.game.bios_verify_ex_fn = image_aware_bios_verify;
    f.game.host_user_data = &check;
    const std::string ok = f.put("ok.bin"), other = f.put("other.bin"), bios = f.put("good.bin", 512 * 1024);
    std::snprintf(f.settings.bios_path, sizeof f.settings.bios_path, "%s", bios.c_str());
    launcher_model_init(&f.model, &f.settings, &f.game, ok.c_str());
    EXPECT_EQ(check.last_image, ok);
    EXPECT_EQ(f.model.bios_ok, 1);
    EXPECT_STREQ(f.model.bios_message, "fits the disc");
    launcher_model_set_rom(&f.model, other.c_str());
    EXPECT_EQ(check.last_image, other) << "the new image is asked about";
    EXPECT_EQ(f.model.bios_ok, 0);
    EXPECT_STREQ(f.model.bios_message, "not for this disc");
    EXPECT_TRUE(launcher_model_has_bios_check(&f.model));
    EXPECT_FALSE(launcher_model_has_bios_check(nullptr));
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
    f.model.settings.memcard_inserted[1] = 0;
    launcher_model_commit(&f.model, &out);
    EXPECT_EQ(out.memcard_inserted[0], 1);
    EXPECT_EQ(out.memcard_inserted[1], -1);  // removed, and still removed when read back
    out.memcard_inserted[0] = f.model.settings.memcard_inserted[0];
    out.memcard_inserted[1] = f.model.settings.memcard_inserted[1];
    EXPECT_EQ(std::memcmp(&out, &f.model.settings, sizeof out), 0);
}

TEST(launcher_model, image_size_is_given_in_the_unit_of_the_medium) {
    ModelFixture f;
    const std::string small = f.put("ok-small.bin", 838861);
    f.put("track1.bin", 1 << 20);
    f.put("track2.bin", 1 << 19);
    const std::string cue = (f.dir / "ok-game.cue").string();
    const std::string sheet = "FILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    vexlan_test::write_file(cue, std::vector<uint8_t>(sheet.begin(), sheet.end()));
    const struct {
        const char* console;
        std::string path;
        const char* text;
    } cases[] = {{"PLAYSTATION", small, "0.80 MB"},
                 {"PLAYSTATION", cue, "1.50 MB"},  // a cue sheet counts its tracks, not its own few bytes
                 {"SUPER NINTENDO", small, "0.80 MB (6 Mbit)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        f.game.console_name = c.console;
        launcher_model_init(&f.model, &f.settings, &f.game, c.path.c_str());
        EXPECT_STREQ(f.model.rom_size_text, c.text);
    }
}

TEST(launcher_model, skipping_the_launcher_needs_confirmation_and_switching_back_does_not) {
    ModelFixture f;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    launcher_model_request_skip_toggle(&f.model);
    EXPECT_EQ(f.model.settings.skip_launcher, 0);
    EXPECT_TRUE(f.model.skip_confirm_open);
    launcher_model_skip_cancel(&f.model);
    EXPECT_FALSE(f.model.skip_confirm_open);
    EXPECT_EQ(f.model.settings.skip_launcher, 0);
    launcher_model_request_skip_toggle(&f.model);
    launcher_model_skip_confirm(&f.model);
    EXPECT_EQ(f.model.settings.skip_launcher, 1);
    EXPECT_FALSE(f.model.skip_confirm_open);
    launcher_model_request_skip_toggle(&f.model);
    EXPECT_EQ(f.model.settings.skip_launcher, 0);
    EXPECT_FALSE(f.model.skip_confirm_open);
}

int fake_memcard_inspect(const char* path, KorviLauncherCMemcard* out) {
    if (!fs::is_regular_file(path)) return 0;
    const auto bytes = vexlan_test::read_file(path);
    if (bytes.size() != 131072) return 0;
    out->formatted = bytes[0] == 'M' && bytes[1] == 'C';
    for (int i = 0; i < 15; i++)
        if ((bytes[size_t(128 * (i + 1))] & 0xF0) == 0x50) out->used_mask = uint16_t(out->used_mask | (1u << i));
    return 1;
}

TEST(launcher_model, a_new_card_is_created_and_an_existing_name_is_refused) {
    ModelFixture f;
    f.game.memcard_inspect_fn = fake_memcard_inspect;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    const std::string fresh = (f.dir / "fresh.mcd").string();
    ASSERT_TRUE(launcher_model_new_memcard(&f.model, 1, fresh.c_str()));
    EXPECT_STREQ(f.model.settings.memcard_paths[1], fresh.c_str());
    EXPECT_TRUE(f.model.memcard_created[1]);
    EXPECT_TRUE(f.model.memcard_inspected[1]);
    EXPECT_TRUE(f.model.memcard_formatted[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(&f.model, 1), 0);

    // A card with saves on it: picking its name for a new card leaves it and the slot as they were.
    auto used = vexlan_test::read_file(fresh);
    used[128] = 0x51;
    used[256] = 0x51;
    const std::string saved = (f.dir / "saved.mcd").string();
    vexlan_test::write_file(saved, used);
    launcher_model_set_memcard_path(&f.model, 0, saved.c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(&f.model, 0), 0b11);
    EXPECT_FALSE(launcher_model_new_memcard(&f.model, 1, saved.c_str()));
    EXPECT_EQ(vexlan_test::read_file(saved), used);
    EXPECT_STREQ(f.model.settings.memcard_paths[1], fresh.c_str());
    EXPECT_NE(std::string(f.model.memcard_message).find("already exists"), std::string::npos);

    launcher_model_toggle_memcard(&f.model, 0);
    EXPECT_EQ(f.model.settings.memcard_inserted[0], 0);
    // A card that cannot be read shows no saves.
    launcher_model_set_memcard_path(&f.model, 0, (f.dir / "missing.mcd").c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(&f.model, 0), 0);
}

TEST(launcher_model, multitap_shows_more_than_two_ports_only_when_on) {
    ModelFixture f;
    f.game.players = 4;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    EXPECT_TRUE(launcher_model_multitap_available(&f.model));
    EXPECT_EQ(launcher_model_visible_player_count(&f.model), 2);
    launcher_model_toggle_multitap(&f.model);
    EXPECT_TRUE(launcher_model_multitap_enabled(&f.model));
    EXPECT_EQ(launcher_model_visible_player_count(&f.model), 4);
    // Switching it off while player 4 is configured moves the page to player 2.
    f.model.config_player = 3;
    launcher_model_toggle_multitap(&f.model);
    EXPECT_EQ(f.model.config_player, 1);
    f.game.players = 2;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    EXPECT_FALSE(launcher_model_multitap_available(&f.model));
    launcher_model_toggle_multitap(&f.model);
    EXPECT_EQ(f.model.settings.multitap, 0);
}

TEST(launcher_model, multitap_analog_and_virtual_stylus_follow_their_offers) {
    struct Case {
        int players, offer_analog, default_mode;
        bool want;
    };
    const Case cases[] = {{4, 1, 2, true}, {4, 0, 1, true}, {4, 0, 2, false}, {2, 1, 1, false}};
    for (const Case& c : cases) {
        ModelFixture f;
        f.game.players = c.players;
        f.game.offer_multitap_analog = c.offer_analog;
        f.game.default_pad_mode = c.default_mode;
        launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
        EXPECT_EQ(launcher_model_multitap_analog_available(&f.model), c.want) << c.players << c.offer_analog;
        launcher_model_toggle_multitap_analog(&f.model);
        EXPECT_EQ(launcher_model_multitap_analog_enabled(&f.model), c.want);
        EXPECT_EQ(f.model.settings.multitap_analog, c.want ? 1 : 0);
    }

    // A stored 0 reads as on; toggles go -1, then 1. Not offered: off and left alone.
    ModelFixture f;
    f.game.offer_virtual_stylus = 1;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(&f.model));
    launcher_model_toggle_virtual_stylus(&f.model);
    EXPECT_EQ(f.model.settings.virtual_stylus, -1);
    EXPECT_FALSE(launcher_model_virtual_stylus_enabled(&f.model));
    launcher_model_toggle_virtual_stylus(&f.model);
    EXPECT_EQ(f.model.settings.virtual_stylus, 1);
    f.model.offer_virtual_stylus = 0;
    launcher_model_toggle_virtual_stylus(&f.model);
    EXPECT_EQ(f.model.settings.virtual_stylus, 1);
    EXPECT_FALSE(launcher_model_virtual_stylus_enabled(&f.model));
}

TEST(launcher_memcard_manager, copy_delete_and_format_never_replace_a_card) {
    ModelFixture f;
    f.game.memcard_inspect_fn = fake_memcard_inspect;
    launcher_model_init(&f.model, &f.settings, &f.game, nullptr);
    const std::string a = (f.dir / "a.mcd").string(), b = (f.dir / "b.mcd").string();
    ASSERT_TRUE(launcher_memcard_format_new(&f.model, a.c_str()));
    EXPECT_FALSE(launcher_memcard_format_new(&f.model, a.c_str()));
    auto saves = vexlan_test::read_file(a);
    saves[128] = 0x51;
    vexlan_test::write_file(a, saves);

    ASSERT_TRUE(launcher_memcard_copy(&f.model, a.c_str(), b.c_str()));
    EXPECT_EQ(vexlan_test::read_file(b), saves);
    auto other = saves;
    other[256] = 0x51;
    vexlan_test::write_file(b, other);
    EXPECT_FALSE(launcher_memcard_copy(&f.model, a.c_str(), b.c_str()));  // b is kept as it was
    EXPECT_EQ(vexlan_test::read_file(b), other);
    EXPECT_FALSE(launcher_memcard_copy(&f.model, (f.dir / "none.mcd").c_str(), (f.dir / "c.mcd").c_str()));
    EXPECT_FALSE(fs::exists(f.dir / "c.mcd"));
    f.put("notes.txt", 4);
    EXPECT_EQ(launcher_memcard_list(f.dir.c_str()), (std::vector<std::string>{a, b}));

    launcher_model_set_memcard_path(&f.model, 1, b.c_str());
    ASSERT_TRUE(launcher_memcard_delete(&f.model, b.c_str()));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(f.model.settings.memcard_paths[1][0], 0);
    EXPECT_FALSE(launcher_memcard_delete(&f.model, b.c_str()));
}

}  // namespace

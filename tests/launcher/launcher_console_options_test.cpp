// Options of other consoles' games in the launcher model: transfer paks, battery saves, MSU-1, the solar sensor,
// the light gun and the game password.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/binds/kvu_nes_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_checksums.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using scratch::read_text;
using scratch::write_text;

// A model of a game that offers every other-console option; files live in a temp folder.
struct OptionsModel {
    fs::path dir;
    std::string sram, record, text_file, msu1_patch;
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    LauncherModel m{};
    explicit OptionsModel(const char* console = "n64", int players = 4, int pak_limit = 4)
        : dir(vexlan_test::temp_dir("launcher_console_options")) {
        sram = (dir / "game.srm").string();
        record = (dir / "save.bin").string();
        text_file = (dir / "password.txt").string();
        msu1_patch = (dir / "msu1.ips").string();
        game.system_id = console;
        game.players = players;
        game.offer_msu1 = game.offer_sram = game.offer_solar = game.offer_integer_scale = game.offer_hdpack = 1;
        game.offer_zapper = game.offer_tpak = 1;
        game.pak_port_limit = pak_limit;
        game.sram_path = sram.c_str();
        game.msu1_patch_path = msu1_patch.c_str();
        launcher_model_init(&m, &settings, &game, nullptr);
    }
};

TEST(launcher_console_options, pak_ports_follow_players_console_multitap_and_the_limit) {
    struct Case {
        const char* console;
        int players, limit, multitap, want;
    };
    const Case cases[] = {
        {"n64", 4, 4, 0, 4}, {"n64", 8, 4, 0, 4}, {"n64", 3, 4, 0, 3}, {"n64", 4, 2, 0, 2}, {"n64", 4, 0, 0, 0},
        {"psx", 8, 4, 0, 2}, {"psx", 8, 4, 1, 4}, {"psx", 8, 0, 1, 0},
    };
    for (const Case& c : cases) {
        OptionsModel f(c.console, c.players, c.limit);
        f.m.settings.multitap = c.multitap;
        EXPECT_EQ(launcher_model_pak_ports(&f.m), c.want) << c.console << " players " << c.players;
    }
}

int g_inspections;
int inspect_pak(const char* rom, const char* save, void* info, int32_t) {
    g_inspections++;
    std::snprintf(static_cast<char*>(info), 152, "%s|%s", rom, save ? save : "(none)");
    return std::strcmp(rom, "bad.gb") != 0;
}

TEST(launcher_console_options, transfer_pak_state_toggles_and_inspection) {
    OptionsModel f("n64", 2, 4);
    f.m.tpak_inspect_fn = inspect_pak;
    // Port 2 is beyond the two ports of a two-player game.
    launcher_model_set_tpak_rom(&f.m, 2, "cart.gb");
    EXPECT_STREQ(f.m.settings.tpak_rom_path[2], "");
    EXPECT_FALSE(launcher_model_tpak_enabled(&f.m, 0));

    launcher_model_set_tpak_rom(&f.m, 1, "cart.gb");
    EXPECT_EQ(f.m.settings.tpak_state[1], 1);
    EXPECT_TRUE(f.m.tpak_info_valid[1]);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.m.tpak_info[1]), "cart.gb|(none)");
    launcher_model_set_tpak_save(&f.m, 1, "cart.sav");
    EXPECT_STREQ(reinterpret_cast<const char*>(f.m.tpak_info[1]), "cart.gb|cart.sav");
    launcher_model_set_tpak_rom(&f.m, 1, "bad.gb");  // the host cannot read it: no record
    EXPECT_FALSE(f.m.tpak_info_valid[1]);
    EXPECT_EQ(f.m.tpak_info[1][0], 0);

    // Automatic (0) with a cartridge is on; toggling turns it off, then on.
    f.m.settings.tpak_state[1] = 0;
    EXPECT_TRUE(launcher_model_tpak_enabled(&f.m, 1));
    launcher_model_toggle_tpak(&f.m, 1);
    EXPECT_EQ(f.m.settings.tpak_state[1], -1);
    EXPECT_FALSE(launcher_model_tpak_enabled(&f.m, 1));
    launcher_model_toggle_tpak(&f.m, 1);
    EXPECT_EQ(f.m.settings.tpak_state[1], 1);
    // Without a cartridge, automatic is off and the toggle turns it on.
    launcher_model_clear_tpak(&f.m, 1);
    EXPECT_EQ(f.m.settings.tpak_state[1], 0);
    EXPECT_FALSE(launcher_model_tpak_enabled(&f.m, 1));
    launcher_model_toggle_tpak(&f.m, 1);
    EXPECT_EQ(f.m.settings.tpak_state[1], 1);
    EXPECT_FALSE(f.m.tpak_info_valid[1]);

    // A model built with a cartridge in a pak port inspects it at once.
    g_inspections = 0;
    f.settings.tpak_rom_path[0][0] = 'x';
    f.game.tpak_inspect_fn = inspect_pak;
    launcher_model_init(&f.m, &f.settings, &f.game, nullptr);
    EXPECT_EQ(g_inspections, 1);
    EXPECT_TRUE(f.m.tpak_info_valid[0]);
}

TEST(launcher_console_options, battery_save_import_and_clear_keep_a_backup) {
    OptionsModel f;
    const fs::path chosen = f.dir / "chosen.srm";
    const std::string bak = f.sram + ".bak";
    write_text(chosen, "NEW");
    // No save yet: the chosen file is copied and no backup is made.
    launcher_model_import_sram(&f.m, chosen.c_str());
    EXPECT_EQ(read_text(f.sram), "NEW");
    EXPECT_FALSE(fs::exists(bak));
    // A save exists: it goes to the backup first.
    write_text(chosen, "NEWER");
    launcher_model_import_sram(&f.m, chosen.c_str());
    EXPECT_EQ(read_text(f.sram), "NEWER");
    EXPECT_EQ(read_text(bak), "NEW");
    // A chosen file that cannot be read leaves the save alone.
    launcher_model_import_sram(&f.m, (f.dir / "missing.srm").c_str());
    EXPECT_EQ(read_text(f.sram), "NEWER");
    // Clearing keeps the save as the backup.
    launcher_model_clear_sram(&f.m);
    EXPECT_FALSE(fs::exists(f.sram));
    EXPECT_EQ(read_text(bak), "NEWER");
    // Where no backup can be written, the save is not deleted.
    write_text(f.sram, "ONLY");
    fs::remove(bak);
    fs::create_directory(bak);
    launcher_model_clear_sram(&f.m);
    EXPECT_EQ(read_text(f.sram), "ONLY");
}

TEST(launcher_console_options, msu1_patch_writes_a_sibling_rom_and_chooses_it) {
    const struct {
        const char* rom;
        const char* want;
    } names[] = {
        {"games/rom.sfc", "games/rom.msu1.sfc"},
        {"C:\\games\\rom.smc", "C:\\games\\rom.msu1.smc"},
        {"rom", "rom.msu1"},
        {"games.d/rom", "games.d/rom.msu1"},
    };
    for (const auto& c : names) EXPECT_EQ(launcher_msu1_output_path(c.rom), c.want) << c.rom;

    OptionsModel f;
    const fs::path games = f.dir / "games";
    fs::create_directory(games);
    write_text(games / "rom.sfc", "0123456789");
    write_text(games / "other.sfc", "9876543210");
    write_text(f.msu1_patch, std::string("PATCH") + std::string("\0\0\3\0\2MS", 7) + "EOF");
    // The question comes up for the dump the build was made from, and only for it.
    f.m.has_built_rom_crc32 = 1;
    f.m.built_rom_crc32 = zurazor_crc32_compute("0123456789", 10);
    launcher_model_set_rom(&f.m, (games / "other.sfc").c_str());
    EXPECT_FALSE(f.m.msu1_patch_pending);
    // Without an open question nothing is written.
    launcher_model_apply_msu1_patch(&f.m);
    EXPECT_FALSE(fs::exists(games / "other.msu1.sfc"));
    launcher_model_set_rom(&f.m, (games / "rom.sfc").c_str());
    EXPECT_TRUE(f.m.msu1_patch_pending);

    write_text(f.msu1_patch, "not a patch");
    launcher_model_apply_msu1_patch(&f.m);  // a bad patch: the question stays open
    EXPECT_TRUE(f.m.msu1_patch_pending);
    EXPECT_FALSE(f.m.msu1_patch_done);
    EXPECT_FALSE(fs::exists(games / "rom.msu1.sfc"));

    write_text(f.msu1_patch, std::string("PATCH") + std::string("\0\0\3\0\2MS", 7) + "EOF");
    launcher_model_apply_msu1_patch(&f.m);
    EXPECT_EQ(read_text(games / "rom.msu1.sfc"), "012MS56789");
    EXPECT_EQ(read_text(games / "rom.sfc"), "0123456789");
    EXPECT_TRUE(f.m.msu1_patch_done);
    EXPECT_FALSE(f.m.msu1_patch_pending);
    EXPECT_EQ(std::string(f.m.rom_path), (games / "rom.msu1.sfc").string());

    // An answered question stays answered when the dump is chosen again; a game without MSU-1 never asks.
    OptionsModel skip;  // a folder of its own
    skip.m.has_built_rom_crc32 = 1;
    skip.m.built_rom_crc32 = f.m.built_rom_crc32;
    write_text(skip.dir / "rom.sfc", "0123456789");
    launcher_model_set_rom(&skip.m, (skip.dir / "rom.sfc").c_str());
    EXPECT_TRUE(skip.m.msu1_patch_pending);
    launcher_model_skip_msu1_patch(&skip.m);
    EXPECT_FALSE(skip.m.msu1_patch_pending);
    EXPECT_TRUE(skip.m.msu1_patch_done);
    launcher_model_set_rom(&skip.m, (skip.dir / "rom.sfc").c_str());
    EXPECT_FALSE(skip.m.msu1_patch_pending);
    skip.m.offer_msu1 = 0;
    skip.m.msu1_patch_done = 0;
    launcher_model_set_rom(&skip.m, (skip.dir / "rom.sfc").c_str());
    EXPECT_FALSE(skip.m.msu1_patch_pending);
}

TEST(launcher_console_options, setters_trim_clamp_and_respect_the_offers) {
    OptionsModel f;
    launcher_model_set_solar_zip(&f.m, " \t12345-6789 \t");
    EXPECT_STREQ(f.m.settings.solar_zip, "12345-6789");
    launcher_model_set_solar_zip(&f.m, "1234567890123456789");
    EXPECT_STREQ(f.m.settings.solar_zip, "123456789012345");
    launcher_model_set_solar_country(&f.m, "  Deutschland ");
    EXPECT_STREQ(f.m.settings.solar_country, "Deutsch");
    launcher_model_set_solar_source(&f.m, 7);
    EXPECT_EQ(f.m.settings.solar_source, 1);
    launcher_model_set_solar_manual_step(&f.m, 9);
    EXPECT_EQ(f.m.settings.solar_manual_step, 8);
    launcher_model_set_solar_full_sun(&f.m, 100);
    EXPECT_EQ(f.m.settings.solar_full_sun, 300);
    launcher_model_set_solar_full_sun(&f.m, 5000);
    EXPECT_EQ(f.m.settings.solar_full_sun, 1200);
    launcher_model_toggle_msu1(&f.m);
    launcher_model_toggle_integer_scale(&f.m);
    launcher_model_toggle_hdpack(&f.m);
    EXPECT_EQ(f.m.settings.msu1_enabled + f.m.settings.integer_scale + f.m.settings.hdpack_enabled, 3);

    // A game that offers none of them: nothing changes.
    OptionsModel none;
    none.m.offer_msu1 = none.m.offer_solar = none.m.offer_integer_scale = none.m.offer_hdpack = 0;
    none.m.offer_zapper = 0;
    launcher_model_set_solar_zip(&none.m, "123");
    launcher_model_set_solar_full_sun(&none.m, 500);
    launcher_model_toggle_msu1(&none.m);
    launcher_model_toggle_integer_scale(&none.m);
    launcher_model_toggle_hdpack(&none.m);
    launcher_model_toggle_zapper_mouse(&none.m);
    EXPECT_STREQ(none.m.settings.solar_zip, "");
    EXPECT_EQ(none.m.settings.solar_full_sun, 0);
    EXPECT_EQ(none.m.settings.msu1_enabled + none.m.settings.integer_scale + none.m.settings.hdpack_enabled, 0);
    EXPECT_EQ(none.m.zapper_mouse, 0);
}

TEST(launcher_console_options, light_gun_switches_go_to_the_settings_or_the_nes_file) {
    {
        OptionsModel f("nes", 2);
        const std::string config = (f.dir / "config.ini").string(), binds = (f.dir / "keybinds.ini").string();
        launcher_binds_load(&f.m, config.c_str(), binds.c_str());
        EXPECT_EQ(f.m.zapper_mouse + f.m.zapper_crosshair, 2);  // both on when the file has none
        launcher_model_toggle_zapper_crosshair(&f.m);
        const std::string text = read_text(binds);
        EXPECT_NE(text.find("crosshair = false"), std::string::npos) << text;
        EXPECT_NE(text.find("mouse = true"), std::string::npos) << text;
        EXPECT_EQ(f.m.settings.zapper_crosshair_override, 0);
    }
    {
        OptionsModel f("nes", 2);
        f.game.bindings_in_settings = 1;
        f.settings.zapper_mouse_override = -1;
        launcher_model_init(&f.m, &f.settings, &f.game, nullptr);
        const std::string config = (f.dir / "config.ini").string(), binds = (f.dir / "keybinds.ini").string();
        launcher_binds_load(&f.m, config.c_str(), binds.c_str());
        EXPECT_EQ(f.m.zapper_mouse, 0);
        EXPECT_EQ(f.m.zapper_crosshair, 1);
        launcher_model_toggle_zapper_mouse(&f.m);
        EXPECT_EQ(f.m.settings.zapper_mouse_override, 1);
        EXPECT_EQ(f.m.settings.zapper_crosshair_override, 1);
        EXPECT_FALSE(fs::exists(binds));
    }
}

TEST(launcher_console_options, password_record_is_written_checked_and_read_back) {
    OptionsModel f;
    f.game.password_record_file = f.record.c_str();
    f.game.password_record_offset = 4096;
    launcher_model_init(&f.m, &f.settings, &f.game, nullptr);

    // Refused texts leave no file behind.
    for (const char* bad : {"1234-5678-1239", "1234-5678-1230", "1234-5678-123", "1234-5678-12345", "1234x5678-1234"}) {
        launcher_model_password_commit(&f.m, bad);
        EXPECT_FALSE(fs::exists(f.record)) << bad;
    }
    launcher_model_password_commit(&f.m, " 1234-5678-1234\r\n");
    EXPECT_EQ(fs::file_size(f.record), 4118u);
    EXPECT_STREQ(f.m.password_text, "1234-5678-1234");

    // A second commit keeps the bytes around the record.
    auto bytes = vexlan_test::read_file(f.record);
    bytes[0] = 0xEE;
    bytes[4117 - 22] = 0xDD;
    vexlan_test::write_file(f.record, bytes);
    launcher_model_password_commit(&f.m, "8765-4321-8765");
    bytes = vexlan_test::read_file(f.record);
    EXPECT_EQ(bytes.size(), 4118u);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[4117 - 22], 0xDD);
    EXPECT_STREQ(f.m.password_text, "8765-4321-8765");

    // Damaged records read as no password.
    const auto good = bytes;
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } damage[] = {{"version 2", 4096 + 8, 2},
                  {"digit 0", 4096 + 9, 0},
                  {"check byte", 4096 + 21, uint8_t(good[4096 + 21] + 1)}};
    for (const auto& d : damage) {
        auto broken = good;
        broken[d.at] = d.value;
        vexlan_test::write_file(f.record, broken);
        launcher_model_password_reload(&f.m);
        EXPECT_STREQ(f.m.password_text, "") << d.what;
    }
    // A record cut short reads as none too.
    vexlan_test::write_file(f.record, std::vector<uint8_t>(good.begin(), good.begin() + 4096 + 21));
    launcher_model_password_reload(&f.m);
    EXPECT_STREQ(f.m.password_text, "");
}

TEST(launcher_console_options, password_text_file_holds_one_line) {
    OptionsModel f;
    f.game.password_text_file = f.text_file.c_str();
    launcher_model_init(&f.m, &f.settings, &f.game, nullptr);
    launcher_model_password_reload(&f.m);
    EXPECT_STREQ(f.m.password_text, "");
    write_text(f.text_file, "ABCD EFGH\r\nsecond line\n");
    launcher_model_password_reload(&f.m);
    EXPECT_STREQ(f.m.password_text, "ABCD EFGH");
    launcher_model_password_commit(&f.m, "any text 9");
    EXPECT_EQ(read_text(f.text_file), "any text 9\n");
    EXPECT_STREQ(f.m.password_text, "any text 9");
}

}  // namespace

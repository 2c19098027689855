// A mod that replaces a file of the game disc, in a running session: the guest program disc_file boots from a test
// disc and prints MESSAGE.TXT as the drive delivers it. With the mod's feature on, its activation plugin replaces the
// file and the guest reads the new bytes; with the feature off the guest reads the disc's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "disc_fixture.h"
#include "host/host_globals.h"
#include "host/host_startup.h"
#include "mods/mod_disc.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mod_package_fixture.h"
#include "replay_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kOriginal = "the disc's own message";
const std::string kReplacement = "a message the mod put on the disc, longer than the original";

int g_mounted_at_activation = -1;  // what psx_mod_mounted_disc answered the plugin

void replace_message() {
    g_mounted_at_activation = psx_mod_mounted_disc();
    uint32_t lba = 0;
    if (!psx_mod_replace_disc_file("MESSAGE.TXT", reinterpret_cast<const uint8_t*>(kReplacement.data()),
                                   uint32_t(kReplacement.size()), &lba))
        psx_mod_counter_add("test.disc.replace_refused", 1);
}

const bool registered = psx_mod_register_activation_plugin("test.disc.replace", replace_message) != 0;

// A bootable raw disc: SYSTEM.CNF starting PROG.EXE (disc_file) and MESSAGE.TXT.
fs::path write_disc(const fs::path& dir) {
    const std::string cnf = "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n";
    const std::vector<uint8_t> iso = vexlan_test::build_iso(
        {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
         {"PROG.EXE", vexlan_test::read_file(vexlan_test::guest_dir() / "disc_file.exe")},
         {"MESSAGE.TXT", std::vector<uint8_t>(kOriginal.begin(), kOriginal.end())}},
        "MODDISC", 300);
    vexlan_test::write_file(dir / "game.bin", vexlan_test::cooked_to_raw(iso));
    vexlan_test::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "game.cue";
}

// `two_discs`: the test disc is the second of a two-disc game's roster.
std::string run_with_feature(const std::string& tag, bool enabled, bool two_discs = false) {
    const fs::path dir = vexlan_test::temp_dir(tag);
    const fs::path mods = dir / "mods";
    vexlan_test::write_mod_package(mods, "installed", "test.message", "1.0.0",
                                   vexlan_test::mod_manifest("test.message", "1.0.0",
                                                             "[[feature]]\nid = \"message\"\nname = \"Message\"\n"
                                                             "[[plugin]]\nfeature = \"message\"\nid = \"test.disc.replace\"\n"));
    VexlanV4::ModPackageManager manager(mods);
    std::string error;
    EXPECT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(manager.select_version("test.message", "1.0.0", &error)) << error;
    EXPECT_TRUE(manager.set_feature_enabled("test.message", "message", enabled, &error)) << error;
    EXPECT_TRUE(manager.save_state(&error)) << error;

    unsetenv("PSX_MAX_FRAMES");
    HostStartupState st = vexlan_test::guest_session(dir.string(), "disc_file");
    st.cmd.disc_path = write_disc(dir).string();
    st.game_id = "GAME";
    if (two_discs) {
        fs::create_directories(dir / "first");
        st.disc_roster = {write_disc(dir / "first").string(), st.cmd.disc_path};
    }
    g_mounted_at_activation = -1;
    const vexlan_test::CapturedSession run = vexlan_test::run_headless_session(st);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    fs::remove_all(dir);
    return run.err;
}

}  // namespace

TEST(mod_disc_session, the_guest_reads_a_replaced_file_only_while_the_mod_is_on) {
    ASSERT_TRUE(registered);
    // Plugins learn which disc of a multi-disc game is in the drive; a later single-disc session forgets the roster.
    const std::string second = run_with_feature("mod_disc_session_roster", true, true);
    EXPECT_NE(second.find("MESSAGE.TXT " + std::to_string(kReplacement.size()) + " bytes: " + kReplacement + "\n"),
              std::string::npos)
        << second;
    EXPECT_EQ(g_mounted_at_activation, 2);
    const std::string on = run_with_feature("mod_disc_session_on", true);
    EXPECT_NE(on.find("MESSAGE.TXT " + std::to_string(kReplacement.size()) + " bytes: " + kReplacement + "\n"),
              std::string::npos)
        << on;
    EXPECT_EQ(g_mounted_at_activation, 0);
    const std::string off = run_with_feature("mod_disc_session_off", false);
    EXPECT_NE(off.find("MESSAGE.TXT " + std::to_string(kOriginal.size()) + " bytes: " + kOriginal + "\n"),
              std::string::npos)
        << off;
}

// A mod that replaces a file of the game disc, in a running session: the guest program disc_file boots from a test
// disc and prints MESSAGE.TXT as the drive delivers it. With the mod's feature on, its activation plugin replaces the
// file and the guest reads the new bytes; with the feature off the guest reads the disc's own. A package's derived
// disc is mounted in place of the player's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "host/host_globals.h"
#include "host/host_startup.h"
#include "hw/cdrom/cdrom.h"
#include "mods/mod_disc.h"
#include "mods/mod_packages.h"
#include "mods/mod_packages_internal.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "runtime/exec/fntrace.h"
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

// A bootable disc (2048-byte sectors): SYSTEM.CNF starting PROG.EXE (disc_file) and MESSAGE.TXT holding `message`.
std::vector<uint8_t> bootable_iso(const std::string& message) {
    const std::string cnf = "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n";
    return vexlan_test::build_iso({{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                                   {"PROG.EXE", vexlan_test::read_file(vexlan_test::guest_dir() / "disc_file.exe")},
                                   {"MESSAGE.TXT", std::vector<uint8_t>(message.begin(), message.end())}},
                                  "MODDISC", 300);
}
std::vector<uint8_t> bootable_disc_image(const std::string& message) {
    return vexlan_test::cooked_to_raw(bootable_iso(message));
}

// game.cue and game.bin in `dir`, with the disc's own message.
fs::path write_disc(const fs::path& dir) {
    vexlan_test::write_file(dir / "game.bin", bootable_disc_image(kOriginal));
    vexlan_test::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "game.cue";
}

// Selects the one version of package `id` in the mods folder of `dir` with its feature switched as asked (the whole
// package for an empty feature: a package without features).
void select_feature(const fs::path& dir, const std::string& id, const std::string& feature, bool enabled) {
    VexlanV4::ModPackageManager manager(dir / "mods");
    std::string error;
    EXPECT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(manager.select_version(id, "1.0.0", &error)) << error;
    const bool switched = feature.empty() ? manager.set_enabled(id, enabled, &error)
                                          : manager.set_feature_enabled(id, feature, enabled, &error);
    EXPECT_TRUE(switched) << error;
    EXPECT_TRUE(manager.save_state(&error)) << error;
}

// The guest program disc_file booted headless from `disc`, the mods folder of `dir` in place.
vexlan_test::CapturedSession run_session(const fs::path& dir, const fs::path& disc,
                                         const std::vector<std::string>& roster = {}) {
    unsetenv("PSX_MAX_FRAMES");
    HostStartupState st = vexlan_test::guest_session(dir.string(), "disc_file");
    st.cmd.disc_path = disc.string();
    st.game_id = "GAME";
    st.disc_roster = roster;
    g_mounted_at_activation = -1;
    return vexlan_test::run_headless_session(st);
}

// `two_discs`: the test disc is the second of a two-disc game's roster.
std::string run_with_feature(const std::string& tag, bool enabled, bool two_discs = false) {
    const fs::path dir = vexlan_test::temp_dir(tag);
    vexlan_test::write_mod_package(dir / "mods", "installed", "test.message", "1.0.0",
                                   vexlan_test::mod_manifest("test.message", "1.0.0",
                                                             "[[feature]]\nid = \"message\"\nname = \"Message\"\n"
                                                             "[[plugin]]\nfeature = \"message\"\nid = \"test.disc.replace\"\n"));
    select_feature(dir, "test.message", "message", enabled);
    const fs::path disc = write_disc(dir);
    std::vector<std::string> roster;
    if (two_discs) {
        fs::create_directories(dir / "first");
        roster = {write_disc(dir / "first").string(), disc.string()};
    }
    const vexlan_test::CapturedSession run = run_session(dir, disc, roster);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    fs::remove_all(dir);
    return run.err;
}

}  // namespace

TEST(mod_disc_session, the_guest_reads_a_replaced_file_only_while_the_mod_is_on) {
    ASSERT_TRUE(registered);
    // Plugins learn which disc of a multi-disc game is in the drive; a later single-disc session forgets the roster
    // and starts with no game started.
    const std::string second = run_with_feature("mod_disc_session_roster", true, true);
    EXPECT_NE(second.find("MESSAGE.TXT " + std::to_string(kReplacement.size()) + " bytes: " + kReplacement + "\n"),
              std::string::npos)
        << second;
    EXPECT_EQ(g_mounted_at_activation, 2);
    fntrace_restore_game_started(1);  // as a side-loaded game leaves it
    const std::string on = run_with_feature("mod_disc_session_on", true);
    EXPECT_NE(on.find("MESSAGE.TXT " + std::to_string(kReplacement.size()) + " bytes: " + kReplacement + "\n"),
              std::string::npos)
        << on;
    EXPECT_EQ(g_mounted_at_activation, 0);
    EXPECT_EQ(cdrom_disc_roster_count(), 0) << "the drive kept the two-disc roster";
    EXPECT_EQ(fntrace_is_game_started(), 0) << "a disc of unknown entry counted as started by the last session's game";
    const std::string off = run_with_feature("mod_disc_session_off", false);
    EXPECT_NE(off.find("MESSAGE.TXT " + std::to_string(kOriginal.size()) + " bytes: " + kOriginal + "\n"),
              std::string::npos)
        << off;
}

// A package's derived disc, built by the real xdelta3 from the player's disc, is what the drive mounts; a derived
// disc whose digest differs from the declared one stops the launch and leaves the stock disc and the cache clean.
TEST(mod_disc_session, a_derived_disc_is_mounted_in_place_of_the_stock_disc) {
    const char* decoder = "/usr/bin/xdelta3";
    if (!fs::exists(decoder)) GTEST_SKIP() << "xdelta3 is not installed (scripts/setup-debian.sh installs it)";
    const std::string derived_message = "the message of the derived disc";
    for (const bool wrong_digest : {false, true}) {
        const fs::path dir = vexlan_test::temp_dir(wrong_digest ? "mod_derived_wrong" : "mod_derived");
        const fs::path disc = write_disc(dir);
        const std::vector<uint8_t> stock = vexlan_test::read_file(dir / "game.bin");
        const std::vector<uint8_t> derived = bootable_disc_image(derived_message);
        vexlan_test::write_file(dir / "derived.bin", derived);
        const fs::path folder = dir / "mods" / "installed" / "test.derived" / "1.0.0";
        fs::create_directories(folder);
        const auto made = vexlan_test::run_command(std::string(decoder) + " -e -f -s " + (dir / "game.bin").string() +
                                                   " " + (dir / "derived.bin").string() + " " +
                                                   (folder / "disc.vcdiff").string() + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        fs::remove(dir / "derived.bin");
        const std::vector<uint8_t> delta = vexlan_test::read_file(folder / "disc.vcdiff");
        const std::string output_sha =
            wrong_digest ? std::string(64, '0') : VexlanV4::modpkg::sha256_hex(derived.data(), derived.size());
        vexlan_test::write_mod_package(
            dir / "mods", "installed", "test.derived", "1.0.0",
            vexlan_test::mod_manifest("test.derived", "1.0.0",
                                      "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                                          VexlanV4::modpkg::sha256_hex(delta.data(), delta.size()) +
                                          "\"\noutput_size = " + std::to_string(derived.size()) +
                                          "\noutput_sha256 = \"" + output_sha + "\"\n"));
        select_feature(dir, "test.derived", "", true);
        setenv("VEXLAN_XDELTA3", decoder, 1);
        const vexlan_test::CapturedSession run = run_session(dir, disc);
        unsetenv("VEXLAN_XDELTA3");
        if (wrong_digest) {
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.err.find("test.derived: derived disc checksum failed"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("vexlan: stock disc remains " + disc.string() + "; mounting private mod cache "),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.err.find("MESSAGE.TXT " + std::to_string(derived_message.size()) + " bytes: " +
                                   derived_message + "\n"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_EQ(vexlan_test::read_file(dir / "game.bin"), stock);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "mods" / "cache", ec))
            EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
        fs::remove_all(dir);
    }
}

// The plan's guarded disc writes reach the guest through the drive (raw Form 1 sectors take the user-data patch);
// a write whose expected bytes are not on the disc rejects the disc plan, once, and the guest reads the stock bytes.
TEST(mod_disc_session, guarded_disc_writes_reach_the_guest_or_reject_the_disc_plan) {
    const std::vector<uint8_t> iso = bootable_iso(kOriginal);
    const auto found = std::search(iso.begin(), iso.end(), kOriginal.begin(), kOriginal.end());
    ASSERT_NE(found, iso.end());
    const uint64_t own = uint64_t(found - iso.begin()) + kOriginal.find("own");
    for (const bool guard_holds : {true, false}) {
        const fs::path dir = vexlan_test::temp_dir(guard_holds ? "mod_disc_write" : "mod_disc_write_refused");
        vexlan_test::write_mod_package(
            dir / "mods", "installed", "test.write", "1.0.0",
            vexlan_test::mod_manifest("test.write", "1.0.0",
                                      "[[feature]]\nid = \"w\"\nname = \"W\"\n"
                                      "[[patch]]\nfeature = \"w\"\ntarget = \"disc_user\"\noffset = " +
                                          std::to_string(own) + "\nexpected = \"" +
                                          (guard_holds ? "6f776e" : "6f7778") + "\"\nreplace = \"4d4f44\"\n"));
        select_feature(dir, "test.write", "w", true);
        const fs::path disc = write_disc(dir);
        const vexlan_test::CapturedSession run = run_session(dir, disc);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string seen = guard_holds ? "the disc's MOD message" : kOriginal;
        EXPECT_NE(run.err.find("MESSAGE.TXT " + std::to_string(kOriginal.size()) + " bytes: " + seen + "\n"),
                  std::string::npos)
            << run.err;
        const std::string rejected = "vexlan: disc mod plan ";
        const size_t at = run.err.find(rejected);
        EXPECT_EQ(at != std::string::npos, !guard_holds) << run.err;
        if (at != std::string::npos) {
            EXPECT_NE(run.err.find(" rejected at LBA " + std::to_string(own / 2048) + "+" + std::to_string(own % 2048) +
                                   " (expected-byte guard failed; disc overlay disabled)\n", at),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.err.find(rejected, at + 1), std::string::npos) << "reported once";
        }
        fs::remove_all(dir);
    }
}

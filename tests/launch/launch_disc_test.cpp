#include "launch/launch_disc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/config_loader.h"
#include "disc_fixture.h"
#include "host/host_globals.h"
#include "hw/disc/disc_identity.h"
#include "hw/disc/iso_reader.h"
#include "host/netplay/netplay_start.h"
#include "launch/launch_adapters.h"
#include "launch/netplay_disc_expect.h"
#include "net/lobby/psx_lobby_client.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace VexlanV4;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A raw image of a game disc booting the given serial's executable.
std::vector<uint8_t> game_image(const std::string& boot_file) {
    std::vector<vexlan_test::IsoFile> files = {
        {"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\n")},
        {boot_file, std::vector<uint8_t>(4096, 0x22)}};
    return vexlan_test::cooked_to_raw(vexlan_test::build_iso(files, "PELLIDOR", 40));
}

struct DiscFolder {
    fs::path dir = vexlan_test::temp_dir("launch_disc");
    fs::path good = put("Pellidor.bin", game_image("SLUS_123.45"));
    fs::path other_game = put("Other.bin", game_image("SCES_999.99"));
    fs::path no_header = put("Blank.bin", vexlan_test::filler_sectors(40, 0));
    fs::path missing = dir / "Gone.bin";
    DiscFolder() {
        g_headless = 1;  // warnings go to standard error only
        g_disc_serials.clear();
        required_disc_sha256().clear();
        required_disc_fps().clear();
    }
    ~DiscFolder() {
        required_disc_sha256().clear();
        required_disc_fps().clear();
    }
    fs::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
        vexlan_test::write_file(dir / name, bytes);
        return dir / name;
    }
    std::string toc_fingerprint(const fs::path& disc) {
        PS1::ISOReader reader;
        EXPECT_TRUE(reader.Open(disc.string()));
        return disc_toc_fingerprint(reader);
    }
};

TEST(launch_disc, image_verdicts_and_launch_acceptance) {
    DiscFolder f;
    struct Case {
        fs::path disc;
        bool readable, header, serial_ok, launches;
        std::string message_part;
    } cases[] = {
        {f.good, true, true, true, true, ""},
        {f.other_game, true, true, false, true, "does not contain the expected game ID SLUS-12345"},
        {f.no_header, true, false, true, true, ""},
        {f.missing, false, false, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc.string());
        const DiscImageVerdict v = validate_disc_image(c.disc, "slus-12345");
        EXPECT_EQ(v.readable, c.readable);
        EXPECT_EQ(v.header_found, c.header);
        if (c.header) {
            EXPECT_EQ(v.serial_ok, c.serial_ok);
        }
        if (!c.message_part.empty()) {
            EXPECT_NE(v.message.find(c.message_part), std::string::npos) << v.message;
        }
        EXPECT_EQ(validate_disc_for_launch(c.disc, "slus-12345"), c.launches);
    }
}

TEST(launch_disc, layout_and_content_lists_gate_the_launch) {
    DiscFolder f;
    std::string why;
    // Both lists empty: nothing is read, so even a missing file passes.
    EXPECT_TRUE(required_disc_content_matches(f.missing, {}, &why, {}));

    const std::string fp = f.toc_fingerprint(f.good);
    EXPECT_TRUE(required_disc_content_matches(f.good, {}, &why, {fp}));
    EXPECT_FALSE(required_disc_content_matches(f.good, {}, &why, {std::string(64, '0')}));
    EXPECT_EQ(why, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
    EXPECT_FALSE(required_disc_content_matches(f.no_header, {}, &why, {fp}));
    EXPECT_EQ(why, "Cannot verify the required original disc layout. Select the original supported disc image.");

    std::string digest;
    ASSERT_TRUE(disc_content_sha256(f.good, digest, nullptr));
    EXPECT_TRUE(required_disc_content_matches(f.good, {digest}, &why, {}));
    EXPECT_FALSE(required_disc_content_matches(f.other_game, {digest}, &why, {}));
    EXPECT_EQ(why.rfind("Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc "
                        "SHA-256: ", 0), 0u);
    EXPECT_EQ(why.size() - why.rfind(' ') - 1, 64u);
    EXPECT_FALSE(required_disc_content_matches("", {digest}, &why, {}));
    EXPECT_EQ(why, "Cannot verify the required original disc. Select the original supported disc image.");

    // The configured lists refuse a launch the header check alone would allow.
    required_disc_sha256() = {digest};
    EXPECT_TRUE(validate_disc_for_launch(f.good, ""));
    EXPECT_FALSE(validate_disc_for_launch(f.other_game, ""));
}

TEST(launch_disc, session_disc_comes_from_command_line_then_config_then_disc_cfg) {
    DiscFolder f;
    const std::string argv0 = (f.dir / "game-exe").string();
    vexlan_test::write_file(f.dir / "disc.cfg", bytes_of("Pellidor.bin\n"));
    const std::string missing = f.missing.string(), good = f.good.string();

    // A refused command-line disc does not fall back to disc.cfg.
    EXPECT_TRUE(resolve_disc_for_runtime("", &missing, "", argv0.c_str(), "Pellidor").empty());
    EXPECT_EQ(resolve_disc_for_runtime("", &good, "", argv0.c_str(), "Pellidor"), f.good);
    EXPECT_EQ(resolve_disc_for_runtime(f.other_game, nullptr, "", argv0.c_str(), "Pellidor"), f.other_game);
    // A configured disc that is missing gives way to the remembered one.
    EXPECT_EQ(resolve_disc_for_runtime(f.missing, nullptr, "", argv0.c_str(), "Pellidor"), f.good);
    fs::remove(f.dir / "disc.cfg");
    EXPECT_TRUE(resolve_disc_for_runtime(f.missing, nullptr, "", argv0.c_str(), "Pellidor").empty());
}

TEST(launch_disc, per_disc_serials_regions_and_roster) {
    DiscFolder f;
    set_disc_serials({"discs/Pellidor (Disc 1).cue", "Pellidor (Disc 2).cue", "Bonus.cue"},
                     {"SLUS-00001", "SLUS-00002", ""});
    EXPECT_EQ(expected_serial_for_disc("/x/PELLIDOR (DISC 2).bin", "SLUS-99999"), "SLUS-00002");
    EXPECT_EQ(expected_serial_for_disc("/x/Bonus.bin", "SLUS-99999"), "");  // unlisted: no serial check
    g_disc_serials.clear();
    EXPECT_EQ(expected_serial_for_disc("/x/Bonus.bin", "SLUS-99999"), "SLUS-99999");

    const std::pair<const char*, const char*> regions[] = {
        {"slus-01234", "(USA)"}, {"SCUS-94163", "(USA)"}, {"LSP-12345", "(USA)"}, {"SLES-01234", "(Europe)"},
        {"SCES-00001", "(Europe)"}, {"SLPM-86000", "(Japan)"}, {"SCPS-10001", "(Japan)"}, {"SL", ""},
        {"ABCD-00000", ""}};
    for (const auto& [serial, label] : regions) EXPECT_EQ(region_label_from_serial(serial), label) << serial;

    const std::vector<fs::path> roster = {"a/Disc 1.bin", "b/Disc 2.bin"};
    EXPECT_EQ(roster_index_for_disc(roster, "/elsewhere/DISC 2.cue"), 1);
    EXPECT_EQ(roster_index_for_disc(roster, "Disc 3.cue"), -1);
    EXPECT_EQ(roster_index_for_disc(roster, ""), -1);
}

TEST(launch_disc, launcher_disc_check_verdicts) {
    DiscFolder f;
    g_lnch_expected_serial = "SLUS-12345";
    struct Case {
        fs::path disc;
        int verdict, identified;
        std::string message_part;
    } cases[] = {
        {f.good, 1, 1, ""},
        {f.other_game, 3, 1, "SLUS-12345"},
        {f.no_header, 3, 0, "ISO9660"},
        {f.missing, 3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc.string());
        KorviLauncherCDiscVerify out;
        ASSERT_EQ(ae_disc_verify(c.disc.c_str(), &out), 1);
        EXPECT_EQ(out.verdict, c.verdict);
        EXPECT_EQ(out.identified, c.identified);
        EXPECT_EQ(out.netplay_ok, 1);
        if (c.verdict == 3) {
            EXPECT_NE(out.message[0], 0);
        }
        if (!c.message_part.empty()) {
            EXPECT_NE(std::string(out.message).find(c.message_part), std::string::npos) << out.message;
        }
    }
    KorviLauncherCDiscVerify out;
    EXPECT_EQ(ae_disc_verify("", &out), 0);
    EXPECT_EQ(ae_disc_verify(f.good.c_str(), nullptr), 0);
    g_lnch_expected_serial.clear();
}

// With netplay offered the check also judges the disc for a match: a readable disc that does not qualify is accepted
// with reservations and says why; the fingerprint goes to the session and the lobby only while netplay is offered.
TEST(launch_disc, launcher_disc_check_judges_netplay_when_offered) {
    DiscFolder f;
    struct Case {
        bool offered;
        int32_t required_tracks;
        int verdict, netplay_ok;
        bool session_ok;
        std::string message_part;
    } cases[] = {
        {true, 0, 1, 1, true, ""},
        {true, 2, 2, 0, false, "netplay requires 2"},
        {false, 2, 1, 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offered) + " " + std::to_string(c.required_tracks));
        g_lnch_netplay_available = c.offered;
        g_netplay_disc_expect = NetplayDiscExpect{};
        g_netplay_disc_expect.required_tracks = c.required_tracks;
        g_session_disc_fp = "stale";
        psx_lobby_set_disc_fp(nullptr);
        KorviLauncherCDiscVerify out;
        ASSERT_EQ(ae_disc_verify(f.good.c_str(), &out), 1);
        EXPECT_EQ(out.verdict, c.verdict);
        EXPECT_EQ(out.netplay_ok, c.netplay_ok);
        EXPECT_EQ(out.track_count, c.offered ? 1 : 0);
        EXPECT_EQ(std::strlen(out.fingerprint), 64u);
        EXPECT_EQ(g_session_netplay_disc_ok, c.session_ok);
        EXPECT_EQ(g_session_disc_fp, c.offered ? out.fingerprint : "");
        EXPECT_STREQ(psx_lobby_disc_fp(), c.offered ? out.fingerprint : "");
        EXPECT_NE(std::string(out.message).find(c.message_part), std::string::npos) << out.message;
        if (c.message_part.empty()) { EXPECT_STREQ(out.message, ""); }
    }
    // A disc the check refuses never counts for a match, whatever its layout.
    g_lnch_netplay_available = true;
    g_netplay_disc_expect = NetplayDiscExpect{};
    KorviLauncherCDiscVerify out;
    ASSERT_EQ(ae_disc_verify(f.no_header.c_str(), &out), 1);
    EXPECT_EQ(out.verdict, 3);
    EXPECT_NE(std::string(out.message).find("ISO9660"), std::string::npos) << out.message;
    g_lnch_netplay_available = false;
    g_netplay_disc_expect = NetplayDiscExpect{};
}

}  // namespace

// The regional catalog of a package: which executable plays which exact disc, the start-up step's probe and
// selection modes, the remembered pick, the launcher's pick and hand-off, and every refusal of a bad catalog.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc_fixture.h"
#include "base/sha256.h"
#include "hw/disc/disc_identity.h"
#include "launch/launch_adapters.h"
#include "launch/launch_game_info.h"
#include "launch/regional_catalog.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace regional = VexlanV4::regional;

namespace {

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read_text(const fs::path& path) {
    const std::vector<uint8_t> bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string sha256_of(const fs::path& path) {
    uint8_t digest[32];
    EXPECT_EQ(psx_sha256_file(path.c_str(), digest), PSX_FILE_HASH_OK);
    return VexlanV4::sha256_hex(digest);
}

// A package: two backends (eu, fr) in bin/, a disc for each with its own boot serial, the catalog at the top.
struct Package {
    fs::path root = vexlan_test::temp_dir("regional_package");
    fs::path eu = root / "bin/game-eu", fr = root / "bin/game-fr";
    fs::path eu_disc = root / "discs/eu.bin", fr_disc = root / "discs/fr.bin", other_disc = root / "discs/other.bin";
    Package() {
        regional::reset();
        write_text(eu, "backend\n");
        write_text(fr, "backend\n");
        disc(eu_disc, "SLES_990.17");
        disc(fr_disc, "SLES_990.18");
        disc(other_disc, "SLES_990.17", 0x33);  // the same serial, other bytes
    }
    static void disc(const fs::path& path, const std::string& boot, uint8_t fill = 0x22) {
        const std::string cnf = "BOOT = cdrom:\\" + boot + ";1\r\n";
        fs::create_directories(path.parent_path());
        vexlan_test::write_file(path, vexlan_test::cooked_to_raw(vexlan_test::build_iso(
                                          {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                                           {boot, std::vector<uint8_t>(4096, fill)}},
                                          "REGIONAL", 40)));
    }
    std::string profile(const std::string& id, const fs::path& disc, const std::string& backend) const {
        return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + sha256_of(disc) + "\"\nsize = " +
               std::to_string(fs::file_size(disc)) + "\nbackend = \"" + backend + "\"\n";
    }
    void catalog(const std::string& text) const { write_text(root / "regional-launch.toml", text); }
    void standard() const {
        catalog("disc_selection_locked = true\n" + profile("SLES-99017", eu_disc, "bin/game-eu") +
                profile("SLES-99018", fr_disc, "bin/game-fr"));
    }
    // The start-up step of `exe` with the arguments; its status, standard output and standard error.
    struct Result {
        int status;
        std::string out, err;
    };
    Result start(const fs::path& exe, std::vector<std::string> args) const {
        args.insert(args.begin(), exe.string());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = regional::startup(int(argv.size()), argv.data());
        const std::string out = testing::internal::GetCapturedStdout();
        return {status, out, testing::internal::GetCapturedStderr()};
    }
    fs::path selection() const { return root / "europe-selection.toml"; }
};

TEST(regional_catalog, a_bad_catalog_is_refused_with_its_reason) {
    Package p;
    fs::create_directories(p.root.parent_path() / "outside");
    write_text(p.root.parent_path() / "outside/exe", "x");
    fs::create_symlink(p.root.parent_path() / "outside", p.root / "link");
    const std::string good = p.profile("SLES-99017", p.eu_disc, "bin/game-eu");
    const std::string sha = sha256_of(p.fr_disc);
    const auto entry = [&](const std::string& id, const std::string& digest, const std::string& size,
                           const std::string& backend) {
        return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + digest + "\"\nsize = " + size + "\nbackend = \"" +
               backend + "\"\n";
    };
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {good + entry("B", sha, "5", p.fr.string()), "Profile backend must be relative"},
        {good + entry("B", sha, "5", ""), "Profile backend must be relative"},
        {good + entry("B", sha, "5", "../outside/exe"), "Profile backend escapes package"},
        {good + entry("B", sha, "5", "link/exe"), "Profile backend escapes package"},
        {good + entry("", sha, "5", "bin/game-fr"), "Invalid regional identity"},
        {good + entry("B", sha.substr(1), "5", "bin/game-fr"), "Invalid regional identity"},
        {good + entry("B", sha, "0", "bin/game-fr"), "Invalid regional identity"},
        {good + entry("SLES-99017", sha, "5", "bin/game-fr"), "Duplicate regional profile"},
        {good + entry("B", sha, "5", "bin/../bin/game-eu"), "Duplicate regional profile"},
        {entry("B", sha, "5", "bin/game-fr"), "Executable not declared in regional catalog"},
        {"profile = 3\n", nullptr},  // the TOML reader's own type error
    };
    for (const Case& c : cases) {
        p.catalog(c.text);
        const Package::Result r = p.start(p.eu, {});
        EXPECT_EQ(r.status, 1) << c.text;
        if (c.error) EXPECT_EQ(r.err, std::string("regional launcher: ") + c.error + "\n") << c.text;
        else EXPECT_EQ(r.err.rfind("regional launcher: ", 0), 0u) << r.err;
    }
    // A profile with a negative size loads but never matches.
    p.catalog(good + entry("SLES-99018", sha, "-1", "bin/game-fr"));
    EXPECT_EQ(p.start(p.eu, {"--disc", p.fr_disc.string(), "--regional-probe"}).status, 1);
    ASSERT_EQ(regional::profiles.size(), 2u);
}

TEST(regional_catalog, start_up_probes_selects_and_enters_the_right_backend) {
    Package p;
    p.standard();
    const std::string eu = p.eu_disc.string(), fr = p.fr_disc.string();
    const std::string unsupported = "Unsupported European disc or missing backend\n";
    struct Case {
        const char* what;
        fs::path exe;
        std::vector<std::string> args;
        int status;
        std::string out, err;
        bool remembered;  // europe-selection.toml written
    };
    const Case cases[] = {
        {"probe without a disc", p.eu, {"--regional-probe"}, 1, "", "", false},
        {"no disc at all", p.eu, {}, -1, "", "", false},
        {"probe", p.eu, {"--disc", fr, "--regional-probe"}, 0, "regional profile=SLES-99018 backend=game-fr\n", "",
         false},
        {"probe and select", p.fr, {"--regional-select-only", "--disc", eu, "--regional-probe"}, 0,
         "regional profile=SLES-99017 backend=game-eu\n", "", true},
        {"select only", p.fr, {"--game", "x.toml", "--regional-select-only", "--disc", fr}, 0,
         "regional profile=SLES-99018 backend=game-fr\n", "", true},
        {"another backend's disc", p.eu, {"--disc", fr}, 1, "",
         "regional launcher: this disc is played by " + fs::weakly_canonical(p.fr).string() + "\n", false},
        {"exec probe", p.eu, {"--regional-exec-probe", "--disc", eu}, 0, "regional entered=SLES-99017\n", "", false},
        {"own disc", p.eu, {"--disc", eu}, -1, "", "", true},
        {"a disc of no profile", p.eu, {"--disc", p.other_disc.string()}, 1, "", unsupported, false},
    };
    for (const Case& c : cases) {
        fs::remove(p.selection());
        const Package::Result r = p.start(c.exe, c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(fs::exists(p.selection()), c.remembered) << c.what;
    }
    EXPECT_TRUE(regional::disc_selection_locked);

    // The pick remembered by the last start is used when no disc is named; it names the disc's normal path.
    fs::remove(p.selection());
    ASSERT_EQ(p.start(p.eu, {"--disc", (p.root / "discs/../discs/eu.bin").string()}).status, -1);
    EXPECT_EQ(regional::selected_disc, eu);
    const std::string remembered = read_text(p.selection());
    EXPECT_NE(remembered.find("profile = \"SLES-99017\""), std::string::npos) << remembered;
    EXPECT_NE(remembered.find("disc = \"" + eu + "\""), std::string::npos) << remembered;
    regional::selected_disc.clear();
    EXPECT_EQ(p.start(p.eu, {}).status, -1);
    EXPECT_EQ(regional::selected_disc, eu);
    // The remembered disc changed since: the start goes on without it.
    Package::disc(p.eu_disc, "SLES_990.17", 0x44);
    const Package::Result changed = p.start(p.eu, {});
    EXPECT_EQ(changed.status, -1);
    EXPECT_EQ(changed.err, unsupported);

    // An upper-case digest never matches (the computed one is lower-case).
    std::string digest = sha256_of(p.fr_disc);
    for (char& ch : digest) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    p.catalog(p.profile("SLES-99017", p.eu_disc, "bin/game-eu") + "[[profile]]\nid = \"SLES-99018\"\nsha256 = \"" +
              digest + "\"\nsize = " + std::to_string(fs::file_size(p.fr_disc)) + "\nbackend = \"bin/game-fr\"\n");
    const Package::Result upper = p.start(p.eu, {"--disc", fr, "--regional-probe"});
    EXPECT_EQ(upper.status, 1);
    EXPECT_EQ(upper.err, unsupported);
}

TEST(regional_catalog, the_catalog_is_looked_for_in_four_folders_only) {
    Package p;
    p.standard();
    const fs::path deep = p.root / "a/b/c/game", deeper = p.root / "a/b/c/d/game";
    write_text(deep, "x");
    write_text(deeper, "x");
    // Three folders up finds the catalog (which does not declare this executable); four up is too far.
    EXPECT_EQ(p.start(deep, {}).err, "regional launcher: Executable not declared in regional catalog\n");
    const Package::Result far = p.start(deeper, {"--disc", p.fr_disc.string()});
    EXPECT_EQ(far.status, -1);
    EXPECT_TRUE(regional::profiles.empty());
    EXPECT_EQ(regional::picked(p.fr_disc), 0);
}

TEST(regional_catalog, the_launcher_pick_hands_other_discs_over) {
    Package p;
    p.standard();
    ASSERT_EQ(p.start(p.eu, {}).status, -1);
    EXPECT_EQ(regional::picked(p.fr_disc), 1);
    EXPECT_EQ(regional::pending_profile.id, "SLES-99018");
    EXPECT_EQ(regional::pending_disc, p.fr_disc);
    EXPECT_FALSE(fs::exists(p.selection()));
    EXPECT_EQ(regional::picked(p.eu_disc), 0);
    EXPECT_TRUE(fs::exists(p.selection()));
    EXPECT_EQ(regional::picked(p.other_disc), -1);

    // The launcher's disc check: another backend's disc is a hand-off and nothing else; an unknown one is refused.
    KorviLauncherCDiscVerify v;
    ASSERT_EQ(ae_disc_verify(p.fr_disc.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(v.handoff, 1);
    EXPECT_STREQ(v.serial, "");
    ASSERT_EQ(ae_disc_verify(p.other_disc.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(v.handoff, 0);
    ASSERT_EQ(ae_disc_verify(p.eu_disc.c_str(), &v), 1);
    EXPECT_EQ(v.handoff, 0);
    EXPECT_STREQ(v.serial, "SLES-99017");

    // The launcher's record: the lock and the package's artwork folder.
    KorviLauncherCGameInfo info{};
    ae_fill_psx_launcher_game_info(&info, "T", "Europe", 1, 0, 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(info.disc_selection_locked, 1);
    ASSERT_NE(info.artwork_dir, nullptr);
    EXPECT_EQ(fs::path(info.artwork_dir), fs::weakly_canonical(p.root) / "artwork");
    regional::reset();
    ae_fill_psx_launcher_game_info(&info, "T", "Europe", 1, 0, 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(info.disc_selection_locked, 0);
    EXPECT_EQ(info.artwork_dir, nullptr);
}

}  // namespace

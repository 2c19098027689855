// The patched image before Play, and the disc set's search for sibling discs.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_checksums.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kSrc(40, 'a');
const std::string kPat(40, 'b');

TEST(launcher_patch_prepare, cache_file_names) {
    static const struct {
        const char* dir;
        const char* source;
        const char* want;  // "" when the path does not fit
    } kCases[] = {
        {"/cache/", "/games/Game.sfc", "/cache/{s}-{p}.sfc"},
        {"/cache", "/games/Game.cue", "/cache/{s}-{p}.cue"},
        {"C:\\cache\\", "C:\\games\\Game.bin", "C:\\cache\\{s}-{p}.bin"},
        {"/cache", "/games/Game", "/cache/{s}-{p}.rom"},
        {"/cache", "/games.d/Game", "/cache/{s}-{p}.rom"},                 // the dot of a folder is no extension
        {"/cache", "/games/Game.abcdefghijk", "/cache/{s}-{p}.abcdefghijk"},  // 12 characters with the dot
        {"/cache", "/games/Game.abcdefghijkl", "/cache/{s}-{p}.rom"},         // 13: too long
    };
    for (const auto& c : kCases) {
        std::string want = c.want;
        want.replace(want.find("{s}"), 3, kSrc);
        want.replace(want.find("{p}"), 3, kPat);
        EXPECT_EQ(launcher_patch_cache_path(c.dir, c.source, kSrc.c_str(), kPat.c_str()), want) << c.source;
    }
    // 511 characters fit, 512 do not.
    const std::string dir = "/" + std::string(424, 'd');
    EXPECT_EQ(launcher_patch_cache_path(dir.c_str(), "/g/Game.bin", kSrc.c_str(), kPat.c_str()).size(), 511u);
    EXPECT_EQ(launcher_patch_cache_path((dir + "d").c_str(), "/g/Game.bin", kSrc.c_str(), kPat.c_str()), "");
}

std::string sha1_of(const Bytes& data) {
    uint8_t digest[20];
    char hex[41];
    zurazor_sha1_compute(data.data(), data.size(), digest);
    zurazor_sha1_hex(digest, hex);
    return hex;
}

// A verified source image, an IPS patch that writes "XY" at offset 2, and a model that offers patching.
struct PatchFixture {
    fs::path dir;
    Bytes source{'0', '1', '2', '3', '4', '5'};
    Bytes patched{'0', '1', 'X', 'Y', '4', '5'};
    std::string expected;
    KorviLauncherCGameInfo game{};
    LauncherModel m{};
    explicit PatchFixture(const char* tag) : dir(vexlan_test::temp_dir(tag)) {
        vexlan_test::write_file(dir / "Game.bin", source);
        const std::string ips = std::string("PATCH") + std::string("\0\0\2\0\2XY", 7) + "EOF";
        vexlan_test::write_file(dir / "fix.ips", Bytes(ips.begin(), ips.end()));
        fs::create_directory(dir / "cache");
        game.system_id = "psx";
        game.offer_rom_patch = 1;
        const std::string cache = (dir / "cache").string();
        cache_dir = cache;
        game.patch_cache_dir = cache_dir.c_str();
        game.patch_expected_sha1 = expected.c_str();
        KorviLauncherCSettings s{};
        s.rom_patch_enabled = 1;
        std::snprintf(s.rom_patch_path, sizeof s.rom_patch_path, "%s", (dir / "fix.ips").c_str());
        launcher_model_init(&m, &s, &game, nullptr);
        m.rom_set = 1;
        std::snprintf(m.rom_path, sizeof m.rom_path, "%s", (dir / "Game.bin").c_str());
        m.disc_verify.verdict = 1;
    }
    std::string cache_dir;
    std::vector<fs::path> cache_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir / "cache")) out.push_back(e.path());
        return out;
    }
};

TEST(launcher_patch_prepare, a_patch_is_applied_checked_and_published) {
    PatchFixture f("launcher_patch_ok");
    ASSERT_EQ(launcher_model_prepare_rom_patch(&f.m), 1) << f.m.rom_patch_message;
    EXPECT_STREQ(f.m.rom_patch_message, "Patch prepared and checksum-verified.");
    const auto files = f.cache_files();
    ASSERT_EQ(files.size(), 1u);  // no temporary left beside it
    EXPECT_EQ(vexlan_test::read_file(files[0]), f.patched);
    EXPECT_EQ(files[0].extension(), ".bin");
    EXPECT_STREQ(launcher_model_effective_rom_path(&f.m), files[0].c_str());
    EXPECT_EQ(f.m.patched_rom_sha1, sha1_of(f.patched));
    EXPECT_EQ(f.m.settings.rom_patch_sha1, sha1_of(f.patched));
    EXPECT_STREQ(f.m.settings.rom_patch_source, f.m.rom_path);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", zurazor_crc32_compute(f.patched.data(), f.patched.size()));
    EXPECT_STREQ(f.m.settings.rom_patch_crc32, crc);

    // Running again replaces the cache file in place; switching patching off runs the unpatched image.
    ASSERT_EQ(launcher_model_prepare_rom_patch(&f.m), 1);
    EXPECT_EQ(f.cache_files().size(), 1u);
    f.m.settings.rom_patch_enabled = 0;
    EXPECT_EQ(launcher_model_prepare_rom_patch(&f.m), 1);
    EXPECT_STREQ(launcher_model_effective_rom_path(&f.m), f.m.rom_path);
    EXPECT_STREQ(f.m.settings.rom_patch_sha1, "");
    EXPECT_STREQ(f.m.settings.rom_patch_crc32, "");
}

TEST(launcher_patch_prepare, refusals_say_why_and_leave_no_file) {
    struct Case {
        const char* name;
        void (*spoil)(PatchFixture&);
        const char* message;
    };
    static const Case kCases[] = {
        {"unverified source", [](PatchFixture& f) { f.m.disc_verify.verdict = 3; },
         "The source ROM must verify before applying a patch."},
        {"no patch file", [](PatchFixture& f) { f.m.settings.rom_patch_path[0] = 0; },
         "Patch file or cache directory is unavailable."},
        {"patch missing", [](PatchFixture& f) { fs::remove(f.dir / "fix.ips"); },
         "Could not read the source ROM or patch file."},
        {"truncated patch", [](PatchFixture& f) { vexlan_test::write_file(f.dir / "fix.ips", {'P', 'A', 'T', 'C', 'H', 0, 0}); },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"different release",
         [](PatchFixture& f) {
             // The right digest in upper case: the comparison is exact.
             f.expected = sha1_of(f.patched);
             for (char& c : f.expected) c = char(std::toupper(static_cast<unsigned char>(c)));
             f.m.patch_expected_sha1 = f.expected.c_str();
         },
         "This executable was built for a different patch release."},
        {"cache not writable", [](PatchFixture& f) { fs::remove(f.dir / "cache"); },
         "Could not write the patched-ROM cache."},
    };
    for (const Case& c : kCases) {
        PatchFixture f("launcher_patch_refused");
        c.spoil(f);
        EXPECT_EQ(launcher_model_prepare_rom_patch(&f.m), 0) << c.name;
        EXPECT_STREQ(f.m.rom_patch_message, c.message) << c.name;
        EXPECT_STREQ(f.m.patched_rom_path, "") << c.name;
        EXPECT_STREQ(launcher_model_effective_rom_path(&f.m), f.m.rom_path) << c.name;
        if (fs::exists(f.dir / "cache")) {
            EXPECT_TRUE(f.cache_files().empty()) << c.name;
        }
    }
}

TEST(launcher_patch_prepare, the_switches_turn_the_patch_on_and_off_and_forget_the_prepared_image) {
    PatchFixture f("launcher_patch_switches");
    ASSERT_EQ(launcher_model_prepare_rom_patch(&f.m), 1);
    ASSERT_STRNE(f.m.patched_rom_path, "");

    launcher_model_toggle_rom_patch(&f.m);  // off: Play must not run the image prepared while it was on
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 0);
    EXPECT_STREQ(launcher_model_effective_rom_path(&f.m), f.m.rom_path);
    launcher_model_toggle_rom_patch(&f.m);
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 1);

    ASSERT_EQ(launcher_model_prepare_rom_patch(&f.m), 1);
    launcher_model_set_rom_patch(&f.m, (f.dir / "other.ips").c_str());
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 1);
    EXPECT_STREQ(f.m.patched_rom_path, "");
    EXPECT_STREQ(f.m.rom_patch_message, "");
    launcher_model_set_rom_patch(&f.m, nullptr);
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 0);

    launcher_model_toggle_rom_patch(&f.m);  // no file chosen: stays off and says why
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 0);
    EXPECT_STREQ(f.m.rom_patch_message, "Select a patch file first.");

    launcher_model_set_rom_patch(&f.m, (f.dir / "fix.ips").c_str());
    ASSERT_EQ(launcher_model_prepare_rom_patch(&f.m), 1);
    launcher_model_clear_rom_patch(&f.m);
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 0);
    EXPECT_STREQ(f.m.settings.rom_patch_path, "");
    EXPECT_STREQ(f.m.settings.rom_patch_sha1, "");
    EXPECT_STREQ(f.m.settings.rom_patch_crc32, "");
    EXPECT_STREQ(f.m.settings.rom_patch_source, "");
    EXPECT_STREQ(launcher_model_effective_rom_path(&f.m), f.m.rom_path);

    // A game that offers no patches keeps its switches as they are.
    f.m.offer_rom_patch = 0;
    launcher_model_set_rom_patch(&f.m, (f.dir / "fix.ips").c_str());
    launcher_model_toggle_rom_patch(&f.m);
    EXPECT_EQ(f.m.settings.rom_patch_enabled, 0);
    EXPECT_STREQ(f.m.settings.rom_patch_path, "");
}

// A two- or three-disc roster whose first disc is picked; the others are searched beside it.
struct DiscSet {
    fs::path dir;
    KorviLauncherCDisc discs[3]{};
    KorviLauncherCGameInfo game{};
    LauncherModel m{};
    std::string defaults[3];
    DiscSet(const char* tag, int count) : dir(vexlan_test::temp_dir(tag)) {
        for (int i = 0; i < count; i++) {
            // The game offers a default image per disc; none of them is on this machine.
            defaults[i] = (dir / ("offered-" + std::to_string(i + 1) + ".cue")).string();
            discs[i].number = i + 1;
            discs[i].default_path = defaults[i].c_str();
        }
        game.system_id = "psx";
        game.discs = discs;
        game.disc_count = count;
        KorviLauncherCSettings s{};
        launcher_model_init(&m, &s, &game, nullptr);
    }
    void touch(const std::string& name) { vexlan_test::write_file(dir / name, {1}); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
};

TEST(launcher_disc_set, other_discs_are_found_beside_the_picked_one) {
    static const struct {
        const char* picked;
        std::vector<const char*> present;  // files beside it
        const char* want2;                 // what slot 2 should get; "" nothing
    } kCases[] = {
        {"Game (Disc 1).cue", {"Game (Disc 2).cue"}, "Game (Disc 2).cue"},
        {"GAME (DISC 1).cue", {"GAME (DISC 2).cue"}, "GAME (DISC 2).cue"},
        {"game_cd1.bin", {"game_cd2.bin"}, "game_cd2.bin"},
        {"Game Disc1.chd", {"Game Disc2.chd"}, "Game Disc2.chd"},
        {"Game (Disc 1).cue", {"Game (Disc 3).cue"}, ""},
        {"Game (Disc 10).cue", {"Game (Disc 20).cue", "Game (Disc 2)0.cue"}, ""},  // "Disc 1" then a digit
        {"Game.cue", {"Game2.cue"}, ""},
    };
    for (const auto& c : kCases) {
        DiscSet d("launcher_disc_set", 2);
        d.touch(c.picked);
        for (const char* name : c.present) d.touch(name);
        launcher_model_set_disc_path(&d.m, 0, d.at(c.picked).c_str());
        const int filled = launcher_model_autofill_sibling_discs(&d.m);
        EXPECT_EQ(filled, c.want2[0] ? 1 : 0) << c.picked;
        EXPECT_EQ(std::string(d.m.disc_paths[1]), c.want2[0] ? d.at(c.want2) : "") << c.picked;
    }
}

TEST(launcher_disc_set, the_search_starts_from_any_located_disc_and_fills_every_gap) {
    DiscSet d("launcher_disc_set_three", 3);
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&d.m), 0);  // nothing located yet
    for (const char* name : {"Saga CD1.cue", "Saga CD2.cue", "Saga CD3.cue"}) d.touch(name);
    launcher_model_set_disc_path(&d.m, 1, d.at("Saga CD2.cue").c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&d.m), 2);
    EXPECT_EQ(std::string(d.m.disc_paths[0]), d.at("Saga CD1.cue"));
    EXPECT_EQ(std::string(d.m.disc_paths[2]), d.at("Saga CD3.cue"));
    EXPECT_EQ(launcher_model_autofill_sibling_discs(&d.m), 0);  // nothing left to find
    EXPECT_EQ(launcher_model_disc_label(&d.m, 2), "Disc 3");
}

}  // namespace

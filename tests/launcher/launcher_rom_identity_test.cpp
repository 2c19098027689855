// Identification of a cartridge image in the launcher model: checksums without copier headers, the build's
// fingerprints, the table of known dumps, archives, and the headline and report built from the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_checksums.h"
#include "launcher/launcher_model.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 7 + seed);
    return bytes;
}

std::string crc_text(const std::vector<uint8_t>& data, bool lower = false) {
    char text[9];
    std::snprintf(text, sizeof text, lower ? "%08x" : "%08X", zurazor_crc32_compute(data.data(), data.size()));
    return text;
}

std::string sha1_text(const std::vector<uint8_t>& data) {
    uint8_t digest[20];
    char text[41];
    zurazor_sha1_compute(data.data(), data.size(), digest);
    zurazor_sha1_hex(digest, text);
    return text;
}

// A cartridge game ("SUPER NINTENDO", no media noun: "ROM") with its images in a temp folder.
struct CartFixture {
    fs::path dir = vexlan_test::temp_dir("launcher_rom_identity");
    std::vector<uint8_t> good = pattern(2048, 1), other = pattern(2048, 2), third = pattern(1024, 3);
    KorviLauncherCGameInfo game{};
    KorviLauncherCSettings settings{};
    LauncherModel m{};
    CartFixture() {
        game.title = "Tulpa";
        game.console_name = "SUPER NINTENDO";
        game.sidecars_by_host = 1;
    }
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        vexlan_test::write_file(dir / name, bytes);
        return (dir / name).string();
    }
    void open() { launcher_model_init(&m, &settings, &game, nullptr); }
    std::string headline() {
        char text[64];
        launcher_model_rom_headline(&m, text, sizeof text);
        return text;
    }
};

TEST(launcher_rom_identity, build_fingerprints_headers_archives_and_unreadable_files) {
    CartFixture f;
    f.game.has_built_rom_crc32 = 1;
    f.game.built_rom_crc32 = zurazor_crc32_compute(f.good.data(), f.good.size());
    const std::string sha1 = sha1_text(f.good);
    const char* sha1_list[] = {"0000000000000000000000000000000000000000", sha1.c_str()};
    f.game.built_rom_sha1 = sha1_list;
    f.game.has_built_rom_sha1 = 2;
    f.open();

    std::vector<uint8_t> copier(512, 0xEE);  // 2,560 bytes: 512 modulo 1024, the first 512 are not hashed
    copier.insert(copier.end(), f.good.begin(), f.good.end());
    std::vector<uint8_t> ines = {'N', 'E', 'S', 0x1A, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ines.insert(ines.end(), f.good.begin(), f.good.end());
    std::vector<uint8_t> zip = {0x50, 0x4B, 0x03, 0x04};
    zip.resize(300, 0);
    std::vector<uint8_t> rar = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0};
    const std::string need = "Tulpa needs the ROM it was built from (SHA-1 0000000000000000000000000000000000000000).";
    struct Case {
        std::string path;
        int32_t state;
        const char* headline;
        std::string message;
        bool launch;
    };
    const Case cases[] = {
        {f.put("good.sfc", f.good), ROM_VERIFIED, "ROM verified", "", true},
        {f.put("copier.smc", copier), ROM_VERIFIED, "ROM verified", "", true},
        {f.put("ines.nes", ines), ROM_VERIFIED, "ROM verified", "", true},
        {f.put("other.sfc", f.other), ROM_UNRECOGNIZED, "ROM not recognized",
         "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad dump. " +
             need,
         false},
        {f.put("game.zip", zip), ROM_ARCHIVE, "Archive, not a ROM",
         "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.", false},
        {f.put("game.rar", rar), ROM_ARCHIVE, "Archive, not a ROM",
         "This is a RAR archive, not a ROM. Extract it first, then select the ROM file that was inside.", false},
        {f.put("empty.sfc", {}), ROM_UNREADABLE, "ROM unreadable", "This file is empty.", false},
        {(f.dir / "gone.sfc").string(), ROM_UNREADABLE, "ROM unreadable",
         "This file could not be opened. It may have been moved or deleted.", false},
    };
    for (const Case& c : cases) {
        launcher_model_set_rom(&f.m, c.path.c_str());
        EXPECT_EQ(f.m.rom_state, c.state) << c.path;
        EXPECT_EQ(f.headline(), c.headline) << c.path;
        EXPECT_EQ(std::string(f.m.rom_message), c.message) << c.path;
        EXPECT_EQ(launcher_model_can_launch(&f.m), c.launch) << c.path;
        EXPECT_EQ(launcher_model_rom_verified(&f.m), c.state == ROM_VERIFIED) << c.path;
        EXPECT_EQ(f.m.disc_verify.verdict, 0) << "a cartridge gets no disc verdict";
    }
    launcher_model_set_rom(&f.m, f.put("copier2.smc", copier).c_str());
    EXPECT_EQ(std::string(f.m.rom_crc32_hex), crc_text(f.good));
    EXPECT_EQ(std::string(f.m.rom_sha1_hex), sha1);
    EXPECT_TRUE(f.m.rom_crc_match && f.m.rom_sha1_match);
    EXPECT_FALSE(f.m.rom_sha256_match);
    EXPECT_STREQ(f.m.rom_size_text, "0.00 MB (0 Mbit)");

    launcher_model_set_rom(&f.m, nullptr);
    EXPECT_EQ(f.m.rom_state, ROM_STATE_NONE);
    EXPECT_EQ(f.headline(), "No ROM loaded");
    EXPECT_STREQ(f.m.rom_crc32_hex, "");
}

void name_prototype(void* user, const uint8_t*, size_t length, char* out) {
    *static_cast<size_t*>(user) = length;
    std::snprintf(out, 256, "It looks like a prototype.");
}

TEST(launcher_rom_identity, known_dumps_name_the_image_and_say_what_the_game_needs) {
    CartFixture f;
    const std::string good_crc = crc_text(f.good, true);  // the table may give lower case
    const std::string other_sha1 = sha1_text(f.other);
    const KorviLauncherCRom roms[] = {
        {"Tulpa (Beta)", nullptr, nullptr, nullptr, 0, nullptr},  // gives no fingerprint: never matches
        {"Tulpa (Europe)", nullptr, other_sha1.c_str(), nullptr, 0, "Europe runs at 50 Hz."},
        {"Tulpa (USA)", "", nullptr, good_crc.c_str(), 1, nullptr},
        {"Tulpa (USA, again)", nullptr, nullptr, good_crc.c_str(), 1, nullptr},
    };
    size_t identified_length = 0;
    f.game.supported_roms = roms;
    f.game.supported_rom_count = 4;
    f.game.rom_mismatch_note = "See the manual.";
    f.game.rom_identify_fn = name_prototype;
    f.game.rom_identify_user = &identified_length;
    f.open();
    EXPECT_TRUE(launcher_model_rom_has_fingerprint(&f.m));

    const std::string need = "Tulpa (USA) (CRC32 " + good_crc + ") or Tulpa (USA, again) (CRC32 " + good_crc + ")";
    launcher_model_set_rom(&f.m, f.put("good.sfc", f.good).c_str());
    EXPECT_EQ(f.m.rom_state, ROM_VERIFIED);
    EXPECT_STREQ(f.m.rom_identified_as, "Tulpa (USA)");
    EXPECT_TRUE(launcher_model_can_launch(&f.m));

    launcher_model_set_rom(&f.m, f.put("other.sfc", f.other).c_str());
    EXPECT_EQ(f.m.rom_state, ROM_WRONG);
    EXPECT_STREQ(f.m.rom_identified_as, "Tulpa (Europe)");
    EXPECT_EQ(std::string(f.m.rom_message),
              "This is Tulpa (Europe). Tulpa needs " + need + ". Europe runs at 50 Hz. See the manual.");
    EXPECT_FALSE(launcher_model_can_launch(&f.m));
    char report[2048];
    const int length = launcher_model_rom_report(&f.m, report, sizeof report);
    EXPECT_EQ(length, int(std::strlen(report)));
    const std::string expected_head = "Tulpa: Wrong ROM\nFile: " + (f.dir / "other.sfc").string() + "\nSHA-256: ";
    EXPECT_EQ(std::string(report).substr(0, expected_head.size()), expected_head);
    for (const std::string& line : {"\nSHA-1: " + other_sha1 + "\n", "\nCRC32: " + crc_text(f.other) + "\n",
                                   std::string("\nIdentified as: Tulpa (Europe)\n"), "\nRequired: " + need + "\n",
                                   "\n" + std::string(f.m.rom_message) + "\n"})
        EXPECT_NE(std::string(report).find(line), std::string::npos) << line;
    EXPECT_EQ(launcher_model_rom_report(&f.m, report, 0), 0);
    char tiny[8] = {};
    launcher_model_rom_report(&f.m, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Tulpa: ");

    // A copier header is not handed to the host's namer either.
    std::vector<uint8_t> headered(512, 0);
    headered.insert(headered.end(), f.third.begin(), f.third.end());
    launcher_model_set_rom(&f.m, f.put("third.smc", headered).c_str());
    EXPECT_EQ(f.m.rom_state, ROM_UNRECOGNIZED);
    EXPECT_EQ(identified_length, f.third.size());
    EXPECT_EQ(std::string(f.m.rom_message),
              "This file matches no known dump. It looks like a prototype. Tulpa needs " + need + ". See the manual.");
}

TEST(launcher_rom_identity, without_anything_to_check_against_an_image_plays_unverified) {
    CartFixture f;
    const std::string other_crc = crc_text(f.other);
    const KorviLauncherCRom roms[] = {{"", nullptr, nullptr, other_crc.c_str(), 0, nullptr}};
    f.game.supported_roms = roms;
    f.game.supported_rom_count = 1;
    f.open();
    EXPECT_FALSE(launcher_model_rom_has_fingerprint(&f.m));
    for (const auto& image : {f.put("good.sfc", f.good), f.put("other.sfc", f.other)}) {
        launcher_model_set_rom(&f.m, image.c_str());
        EXPECT_EQ(f.m.rom_state, ROM_NOT_VERIFIED) << image;
        EXPECT_EQ(f.headline(), "ROM not verified");
        EXPECT_STREQ(f.m.rom_message, "");
        EXPECT_TRUE(launcher_model_can_launch(&f.m)) << image;
    }

    // A matched entry that is not accepted while another is: the wrong dump, named generically.
    const KorviLauncherCRom two[] = {{"", nullptr, nullptr, other_crc.c_str(), 0, nullptr},
                                     {"Tulpa (USA)", nullptr, nullptr, "00000000", 1, nullptr}};
    f.game.supported_roms = two;
    f.game.supported_rom_count = 2;
    f.open();
    launcher_model_set_rom(&f.m, f.put("other.sfc", f.other).c_str());
    EXPECT_EQ(f.m.rom_state, ROM_WRONG);
    EXPECT_STREQ(f.m.rom_message, "This is a different ROM. Tulpa needs Tulpa (USA) (CRC32 00000000).");
}

TEST(launcher_rom_identity, a_disc_is_never_hashed_and_its_headline_uses_the_disc_noun) {
    CartFixture f;
    f.game.console_name = "PLAYSTATION";
    f.game.media_noun = "Disc";
    f.game.has_built_rom_crc32 = 1;  // ignored for discs
    f.open();
    char text[64];
    launcher_model_rom_headline(&f.m, text, sizeof text);
    EXPECT_STREQ(text, "No Disc loaded");
    launcher_model_set_rom(&f.m, f.put("game.bin", f.good).c_str());
    EXPECT_EQ(f.m.rom_state, ROM_STATE_NONE);
    EXPECT_STREQ(f.m.rom_crc32_hex, "");
    launcher_model_rom_headline(&f.m, text, sizeof text);
    EXPECT_STREQ(text, "Disc not recognized");
    EXPECT_EQ(f.m.disc_verify.verdict, 1);
    EXPECT_TRUE(launcher_model_can_launch(&f.m));
}

// The chosen cartridge is remembered in the game's own file when PLAY commits, and found there at the next start;
// nothing is remembered in setup, for a disc, or for an image the fingerprints did not verify.
TEST(launcher_rom_identity, a_verified_cartridge_is_remembered_in_the_games_file) {
    CartFixture f;
    const fs::path work = vexlan_test::temp_dir("launcher_rom_sidecar");
    const fs::path before = fs::current_path();
    fs::current_path(work);
    f.game.rom_sidecar_name = "tulpa.cfg";
    f.game.sidecars_by_host = 0;  // the launcher keeps its files, here in a folder of the test's own
    f.game.has_built_rom_crc32 = 1;
    f.game.built_rom_crc32 = zurazor_crc32_compute(f.good.data(), f.good.size());
    const std::string good = f.put("good.sfc", f.good), other = f.put("other.sfc", f.other);
    const struct {
        const char* name;
        std::string image;
        int setup_mode;
        const char* console;
        bool remembered;
    } cases[] = {
        {"a verified image", good, 0, "SUPER NINTENDO", true},
        {"an image the fingerprints reject", other, 0, "SUPER NINTENDO", false},
        {"in setup", good, 1, "SUPER NINTENDO", false},
        {"a disc", good, 0, "PLAYSTATION", false},
    };
    for (const auto& c : cases) {
        fs::remove(work / "tulpa.cfg");
        f.game.console_name = c.console;
        f.game.setup_mode = c.setup_mode;
        f.open();
        launcher_model_set_rom(&f.m, c.image.c_str());
        KorviLauncherCSettings out{};
        launcher_model_commit(&f.m, &out);
        EXPECT_EQ(fs::exists(work / "tulpa.cfg"), c.remembered) << c.name;
    }
    f.game.console_name = "SUPER NINTENDO";
    f.game.setup_mode = 0;
    f.game.sidecars_by_host = 1;
    f.open();
    launcher_model_set_rom(&f.m, good.c_str());
    KorviLauncherCSettings out{};
    launcher_model_commit(&f.m, &out);
    EXPECT_FALSE(fs::exists(work / "tulpa.cfg")) << "the host keeps the remembered files";
    f.game.sidecars_by_host = 0;
    f.open();
    launcher_model_set_rom(&f.m, good.c_str());
    launcher_model_commit(&f.m, &out);
    EXPECT_EQ(scratch::read_text(work / "tulpa.cfg"), fs::absolute(good).lexically_normal().string() + "\n");

    // The next start finds it there before rom.cfg, which names the other image.
    scratch::write_text(work / "rom.cfg", other + "\n");
    f.open();
    EXPECT_STREQ(f.m.rom_path, good.c_str());
    fs::remove(work / "tulpa.cfg");
    f.open();
    EXPECT_STREQ(f.m.rom_path, other.c_str()) << "rom.cfg after the game's own file";
    fs::current_path(before);
}

}  // namespace

#include "hw/disc/disc_identity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "base/crc32.h"
#include "base/sha256.h"
#include "hw/disc/chd_reader.h"
#include "hw/disc/iso_reader.h"
#include "test_support.h"

namespace {

using VexlanV4::identify_disc;
using VexlanV4::NetplayDiscExpect;
namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> game_iso(const std::string& system_cnf) {
    std::vector<vexlan_test::IsoFile> files;
    if (!system_cnf.empty()) files.push_back({"SYSTEM.CNF", bytes_of(system_cnf)});
    files.push_back({"SCES_123.45", std::vector<uint8_t>(4096, 0x11)});
    return vexlan_test::build_iso(files, "PELLIDOR   ", 60);
}

std::string hex_sha256(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    char text[65];
    for (int i = 0; i < 32; i++) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

struct Folder {
    fs::path dir = vexlan_test::temp_dir("disc_identity");
    fs::path put(const std::string& name, const std::vector<uint8_t>& bytes) {
        vexlan_test::write_file(dir / name, bytes);
        return dir / name;
    }
};

TEST(disc_identity, toc_fingerprint_hashes_the_track_layout_text) {
    Folder f;
    f.put("one.iso", std::vector<uint8_t>(1000 * 2048, 0));
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open((f.dir / "one.iso").string()));
    EXPECT_EQ(VexlanV4::disc_toc_fingerprint(reader),
              hex_sha256(bytes_of("vexlan-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n")));

    f.put("game.bin", vexlan_test::filler_sectors(300, 0));
    vexlan_test::write_text(f.dir / "game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                                "TRACK 02 AUDIO\nINDEX 00 00:01:00\nINDEX 01 00:01:10\n"
                                                "TRACK 03 AUDIO\nINDEX 01 00:03:00\n");
    ASSERT_TRUE(reader.Open((f.dir / "game.cue").string()));
    EXPECT_EQ(VexlanV4::disc_toc_fingerprint(reader),
              hex_sha256(bytes_of("vexlan-toc-v1\ntracks=3\nleadout=300\nt=1,a=0,start=0,pregap=0\n"
                                  "t=2,a=1,start=85,pregap=75\nt=3,a=1,start=225,pregap=225\n")));
}

TEST(disc_identity, content_digest_is_the_data_file_or_every_chd_sector) {
    Folder f;
    std::vector<uint8_t> data = vexlan_test::cooked_to_raw(game_iso(""));
    fs::path bin = f.put("game.bin", data);
    f.put("t2.bin", vexlan_test::filler_sectors(10, 0x33));
    vexlan_test::write_text(f.dir / "game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                                "FILE t2.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    for (fs::path chosen : {bin, f.dir / "game.cue", f.dir / "t2.bin"}) {
        std::string digest = "stale";
        ASSERT_TRUE(VexlanV4::disc_content_sha256(chosen, digest, nullptr)) << chosen;
        EXPECT_EQ(digest, hex_sha256(data)) << chosen;
    }
    std::string digest = "stale", error;
    EXPECT_TRUE(VexlanV4::disc_content_sha256("", digest, &error));
    EXPECT_TRUE(digest.empty());
    EXPECT_FALSE(VexlanV4::disc_content_sha256(f.dir / "absent.iso", digest, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (f.dir / "absent.iso").string());

    vexlan_test::ChdSpec spec;
    spec.tracks = {{"MODE2_RAW", 6}};
    std::vector<uint8_t> raw;
    for (uint32_t i = 0; i < 6; i++) {
        spec.frames.push_back(vexlan_test::filler_sectors(1, uint8_t(i)));
        raw.insert(raw.end(), spec.frames.back().begin(), spec.frames.back().end());
    }
    std::vector<uint8_t> chd = vexlan_test::build_chd(spec);
    ASSERT_TRUE(VexlanV4::disc_content_sha256(f.put("game.chd", chd), digest, &error)) << error;
    EXPECT_EQ(digest, hex_sha256(raw));
    // Damage the only hunk's deflate data: open succeeds, a sector fails.
    PS1::ChdFile parsed;
    ASSERT_TRUE(parsed.OpenMemory(chd, "x", &error));
    chd[parsed.Map()[0].offset + 5] ^= 0xFF;
    EXPECT_FALSE(VexlanV4::disc_content_sha256(f.put("bad.chd", chd), digest, &error));
    EXPECT_TRUE(digest.empty());
    EXPECT_EQ(error, "cannot finish decoding image fingerprint: " + (f.dir / "bad.chd").string());
}

TEST(disc_identity, serial_region_label_and_crc_of_a_raw_image) {
    Folder f;
    std::vector<uint8_t> image = vexlan_test::cooked_to_raw(game_iso("BOOT = cdrom:\\SCES_123.45;1\r\nTCB = 4\r\n"));
    fs::path bin = f.put("game.bin", image);
    auto id = identify_disc(bin, "sces-12345", crc32_compute(image.data(), image.size()), true, true, nullptr);
    EXPECT_TRUE(id.toc_mounted);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_ok);
    EXPECT_EQ(id.volume_label, "PELLIDOR");
    EXPECT_EQ(id.serial, "SCES-12345");
    EXPECT_EQ(id.region, "PAL");
    EXPECT_TRUE(id.serial_match);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_TRUE(id.crc_match);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 60u);
    EXPECT_EQ(id.toc_fingerprint.size(), 64u);
    EXPECT_TRUE(id.netplay_ok);
    EXPECT_TRUE(id.error.empty()) << id.error;

    auto no_compute = identify_disc(bin, "", 0, true, false, nullptr);
    EXPECT_FALSE(no_compute.crc_computed);
    EXPECT_FALSE(no_compute.crc_match);
}

TEST(disc_identity, serial_from_the_scan_buffer_and_expected_serial_forms) {
    struct Case {
        const char* what;
        std::string system_cnf;
        const char* embedded;  // text placed in a file of the disc, found only by the scan
        const char* expected;
        const char* serial;
        const char* region;
        bool match;
    };
    const Case cases[] = {
        {"serial only in the scan", "", "BOOT=cdrom:SLUS_007.77;1", "", "SLUS-00777", "NTSC-U", false},
        {"no serial, region from the expected one", "BOOT = cdrom:PSX.EXE;1", "", "slps-01234", "", "NTSC-J", false},
        {"expected serial in boot-file form", "BOOT = cdrom:PSX.EXE;1", "SLPS_012.34", "slps-01234", "", "NTSC-J",
         true},
        {"expected serial of another length is looked for as given", "", "XYZ99", "xyz99", "", "", true},
        {"long path: only the last component counts", "BOOT=cdrom:\\A\\B\\SCUS_941.63;1", "", "", "SCUS-94163",
         "NTSC-U", false},
    };
    for (const Case& c : cases) {
        Folder f;
        std::vector<vexlan_test::IsoFile> files;
        if (!c.system_cnf.empty()) files.push_back({"SYSTEM.CNF", bytes_of(c.system_cnf)});
        files.push_back({"DATA.BIN", bytes_of(std::string("....") + c.embedded + "....")});
        fs::path iso = f.put("game.iso", vexlan_test::build_iso(files, "X", 20));
        auto id = identify_disc(iso, c.expected, 0, false, false, nullptr);
        EXPECT_EQ(id.serial, c.serial) << c.what;
        EXPECT_EQ(id.region, c.region) << c.what;
        EXPECT_EQ(id.serial_match, c.match) << c.what;
        EXPECT_TRUE(id.iso_ok) << c.what;
    }
}

TEST(disc_identity, descriptor_locations_and_failures) {
    Folder f;
    std::vector<uint8_t> cooked = game_iso("");
    std::vector<uint8_t> tiny(34815, 0);
    std::memcpy(tiny.data(), cooked.data(), tiny.size());
    auto tiny_id = identify_disc(f.put("tiny.iso", tiny), "", 0, false, true, nullptr);
    EXPECT_TRUE(tiny_id.opened);
    EXPECT_FALSE(tiny_id.iso_ok);
    EXPECT_FALSE(tiny_id.crc_computed);
    EXPECT_EQ(tiny_id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    auto empty = identify_disc("", "", 0, false, false, nullptr);
    EXPECT_FALSE(empty.toc_mounted);
    EXPECT_FALSE(empty.opened);
    EXPECT_EQ(empty.error, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_FALSE(empty.netplay_ok);

    // A sheet whose files are all missing: the sheet itself is mounted and read as the data file.
    vexlan_test::write_text(f.dir / "lost.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    auto lost = identify_disc(f.dir / "lost.cue", "", 0, false, false, nullptr);
    EXPECT_FALSE(lost.toc_mounted);
    EXPECT_TRUE(lost.opened);
    EXPECT_FALSE(lost.iso_ok);
    EXPECT_EQ(lost.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
}

TEST(disc_identity, netplay_expectation_rules_in_order) {
    Folder f;
    fs::path bin = f.put("game.bin", vexlan_test::cooked_to_raw(game_iso("")));
    const std::string fingerprint = identify_disc(bin, "", 0, false, false, nullptr).toc_fingerprint;
    struct Case {
        const char* what;
        NetplayDiscExpect expect;
        const char* message;
    };
    const Case cases[] = {
        {"cue required for a bare image", {true, 3, true, 1, "x"},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"track count", {false, 3, true, 1, "x"},
         "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {"lead-out", {false, 1, true, 61, "x"}, "Disc lead-out LBA 60 != required 61."},
        {"fingerprint", {false, 0, false, 0, "0000"}, "Disc TOC fingerprint does not match this build's required dump."},
        {"satisfied", {false, 1, true, 60, fingerprint}, ""},
    };
    for (const Case& c : cases) {
        auto id = identify_disc(bin, "", 0, false, false, &c.expect);
        EXPECT_EQ(id.netplay_message, c.message) << c.what;
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty()) << c.what;
    }
    NetplayDiscExpect any;
    auto missing = identify_disc(f.dir / "absent.bin", "", 0, false, false, &any);
    EXPECT_EQ(missing.netplay_message, "Disc TOC could not be opened for netplay.");
}

TEST(disc_identity, chd_images_are_read_through_the_reader) {
    Folder f;
    std::vector<uint8_t> raw = vexlan_test::cooked_to_raw(game_iso("BOOT = cdrom:\\SCES_123.45;1\n"));
    vexlan_test::ChdSpec spec;
    spec.tracks = {{"MODE2_RAW", 60}};
    for (uint32_t i = 0; i < 60; i++) spec.frames.emplace_back(raw.begin() + i * 2352, raw.begin() + (i + 1) * 2352);
    fs::path chd = f.put("game.chd", vexlan_test::build_chd(spec));
    NetplayDiscExpect expect;
    expect.required_tracks = 2;
    auto id = identify_disc(chd, "SCES-12345", crc32_compute(raw.data(), raw.size()), true, true, &expect);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso_ok);
    EXPECT_EQ(id.serial, "SCES-12345");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.region, "PAL");
    EXPECT_TRUE(id.crc_match);
    EXPECT_EQ(id.leadout_lba, 60u);
    EXPECT_FALSE(id.netplay_ok);  // a CHD is held to the netplay expectation too

    spec.frames[16].assign(2352, 0);  // no descriptor
    auto bare = identify_disc(f.put("bare.chd", vexlan_test::build_chd(spec)), "slus-00001", 0, false, false, nullptr);
    EXPECT_FALSE(bare.iso_ok);
    EXPECT_EQ(bare.error, "No ISO9660 CD001 header was found in the CHD data track.");
    EXPECT_EQ(bare.region, "NTSC-U");
}

}  // namespace

#include "hw/disc/iso_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "test_support.h"

namespace {

using PS1::ISOReader;
using vexlan_test::write_file;
using vexlan_test::write_text;
namespace fs = std::filesystem;

std::vector<uint8_t> game_iso() {
    std::vector<uint8_t> big(10000);
    for (std::size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
    return vexlan_test::build_iso({{"SYSTEM.CNF", std::vector<uint8_t>{'B', 'O', 'O', 'T'}},
                                   {"NAME.", {9}},
                                   {"DATA/FILE.DAT", big},
                                   {"DATA/SMALL.BIN", {1, 2, 3}}},
                                  "MY GAME", 40);
}

// One 1000-sector file: data track 1, audio track 2 with INDEX 00 at 00:10:00 and INDEX 01 at 00:12:00.
std::string index0_disc(const fs::path& dir) {
    write_file(dir / "game.bin", vexlan_test::filler_sectors(1000, 0x11));
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                 " TRACK 02 AUDIO\n  INDEX 00 00:10:00\n  INDEX 01 00:12:00\n");
    return (dir / "game.cue").string();
}

TEST(iso_reader, single_file_format_is_sniffed_from_the_sync_pattern) {
    fs::path dir = vexlan_test::temp_dir("iso_reader_sniff");
    std::vector<uint8_t> cooked = game_iso();
    write_file(dir / "raw.bin", vexlan_test::cooked_to_raw(cooked));
    // A cooked image whose size is also a whole number of raw sectors stays cooked.
    std::vector<uint8_t> cooked_2352(2352 * 64, 0);
    std::memcpy(cooked_2352.data(), cooked.data(), 2352 * 16);
    write_file(dir / "cooked.iso", cooked_2352);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool raw;
    };
    const Case cases[] = {
        {"raw.bin", vexlan_test::cooked_to_raw(cooked), true},
        {"cooked.iso", cooked_2352, false},
        {"short.bin", std::vector<uint8_t>(11, 0xFF), false},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        bool raw = !c.raw;
        ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / c.name).string(), &raw)) << c.name;
        EXPECT_EQ(raw, c.raw) << c.name;
    }
    // Through a cue sheet the first file's declared sector size decides; sizes that disagree or 2336 give no answer.
    const struct {
        const char* types;
        int raw;  // -1: no answer
    } sheets[] = {{"MODE1/2048", 0}, {"AUDIO", 1}, {"MODE2", 1}, {"MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO", -1},
                  {"MODE2/2336", -1}};
    for (const auto& c : sheets) {
        write_text(dir / "game.cue", std::string("FILE raw.bin BINARY\nTRACK 01 ") + c.types + "\nINDEX 01 00:00:05\n");
        bool raw = false;
        bool answered = ISOReader::FirstFileIsRaw((dir / "game.cue").string(), &raw);
        EXPECT_EQ(answered, c.raw >= 0) << c.types;
        if (answered) { EXPECT_EQ(raw, c.raw == 1) << c.types; }
    }

    ISOReader reader;
    ASSERT_TRUE(reader.Open((dir / "raw.bin").string()));
    EXPECT_EQ(reader.TrackCount(), 1);
    EXPECT_EQ(reader.TrackStartLBA(1), 0u);
    ASSERT_EQ(reader.spans.size(), 1u);
    EXPECT_EQ(reader.GetSectorCount(), cooked.size() / 2048);
    EXPECT_EQ(reader.GetVolumeID(), "MYGAME");
    uint8_t sector[2352];
    ASSERT_TRUE(reader.ReadSector(16, sector));
    EXPECT_EQ(0, std::memcmp(sector, cooked.data() + 16 * 2048, 2048));  // user data at offset 24
    ASSERT_TRUE(reader.ReadRawSector(16, sector));
    EXPECT_EQ(sector[15], 2);
    EXPECT_FALSE(reader.ReadSector(reader.GetSectorCount(), sector));

    ASSERT_TRUE(reader.Open((dir / "cooked.iso").string()));
    EXPECT_FALSE(reader.ReadRawSector(0, sector));  // cooked images have no raw sectors
    EXPECT_TRUE(reader.ReadSector(0, sector));
}

// A raw sector's header says where its user data starts: Mode 1 at byte 16, Mode 2 at 24; sectors without a
// header (audio) keep 24.
TEST(iso_reader, raw_sectors_read_user_data_by_their_mode_byte) {
    fs::path dir = vexlan_test::temp_dir("iso_reader_mode");
    std::vector<uint8_t> bin = vexlan_test::filler_sectors(3, 0);
    const struct {
        uint8_t mode;
        uint32_t user_at;
    } cases[] = {{1, 16}, {2, 24}, {0, 24}};
    for (uint32_t lba = 0; lba < 3; lba++) {
        uint8_t* s = &bin[lba * 2352];
        if (cases[lba].mode != 0) std::memset(s + 1, 0xFF, 10);
        s[15] = cases[lba].mode;
        for (uint32_t i = 16; i < 2352; i++) s[i] = uint8_t(i + lba);
    }
    write_file(dir / "game.bin", bin);
    write_text(dir / "game.cue", "FILE game.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    for (const char* image : {"game.bin", "game.cue"}) {
        ISOReader reader;
        ASSERT_TRUE(reader.Open((dir / image).string())) << image;
        uint8_t user[2048];
        for (uint32_t lba = 0; lba < 3; lba++) {
            ASSERT_TRUE(reader.ReadSector(lba, user));
            EXPECT_EQ(0, std::memcmp(user, &bin[lba * 2352 + cases[lba].user_at], 2048)) << image << " mode "
                                                                                          << int(cases[lba].mode);
        }
    }
}

TEST(iso_reader, cue_with_two_tracks_in_one_file_maps_index0_into_the_data_run) {
    ISOReader reader;
    ASSERT_TRUE(reader.Open(index0_disc(vexlan_test::temp_dir("iso_reader_cue1"))));
    ASSERT_EQ(reader.spans.size(), 2u);
    EXPECT_EQ(reader.spans[0].start_lba, 0u);
    EXPECT_EQ(reader.spans[0].count, 750u);
    EXPECT_EQ(reader.spans[1].start_lba, 750u);
    EXPECT_EQ(reader.spans[1].count, 250u);
    EXPECT_EQ(reader.spans[1].file_sector, 750u);
    EXPECT_EQ(reader.TrackPregapLBA(2), 750u);
    EXPECT_EQ(reader.TrackStartLBA(2), 900u);
    EXPECT_TRUE(reader.TrackIsAudio(2));
    EXPECT_FALSE(reader.TrackIsAudio(3));
    EXPECT_EQ(reader.GetVolumeID(), "");  // no volume descriptor: still opens
    EXPECT_EQ(reader.root_lba, 0u);
}

TEST(iso_reader, cue_with_two_files_and_inserted_gaps) {
    fs::path dir = vexlan_test::temp_dir("iso_reader_cue2");
    write_file(dir / "a.bin", vexlan_test::cooked_to_raw(game_iso()));  // 40 sectors
    write_file(dir / "b.bin", vexlan_test::filler_sectors(500, 0x22));
    struct Case {
        const char* track2;
        std::vector<std::array<uint32_t, 3>> spans;  // start, count, file (-1 as 9)
        uint32_t pregap_lba, start_lba, count;
    };
    const Case cases[] = {
        {" TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n", {{0, 40, 0}, {40, 500, 1}}, 40, 190, 540},
        {" TRACK 02 AUDIO\n  PREGAP 00:02:00\n  INDEX 01 00:00:00\n", {{0, 40, 0}, {40, 150, 9}, {190, 500, 1}}, 40,
         190, 690},
        {" TRACK 02 AUDIO\n  INDEX 01 00:00:00\n  POSTGAP 00:00:10\n", {{0, 40, 0}, {40, 500, 1}, {540, 10, 9}}, 40, 40,
         550},
    };
    for (const Case& c : cases) {
        write_text(dir / "game.cue", std::string("FILE a.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                                 "FILE b.bin BINARY\n") + c.track2);
        ISOReader reader;
        ASSERT_TRUE(reader.Open((dir / "game.cue").string())) << c.track2 << reader.GetError();
        ASSERT_EQ(reader.spans.size(), c.spans.size()) << c.track2;
        for (std::size_t i = 0; i < c.spans.size(); i++) {
            EXPECT_EQ(reader.spans[i].start_lba, c.spans[i][0]) << c.track2 << i;
            EXPECT_EQ(reader.spans[i].count, c.spans[i][1]) << c.track2 << i;
            EXPECT_EQ(reader.spans[i].file_index, c.spans[i][2] == 9 ? -1 : int32_t(c.spans[i][2])) << c.track2 << i;
        }
        EXPECT_EQ(reader.TrackPregapLBA(2), c.pregap_lba) << c.track2;
        EXPECT_EQ(reader.TrackStartLBA(2), c.start_lba) << c.track2;
        EXPECT_EQ(reader.GetSectorCount(), c.count) << c.track2;
        EXPECT_EQ(reader.GetVolumeID(), "MYGAME");
        uint8_t raw[2352];
        const PS1::BinSpan* gap = nullptr;
        for (const auto& span : reader.spans) {
            if (span.file_index < 0) gap = &span;
        }
        if (gap) {
            std::memset(raw, 0x5A, sizeof raw);
            ASSERT_TRUE(reader.ReadRawSector(gap->start_lba, raw));
            EXPECT_EQ(raw[0], 0);
            EXPECT_EQ(raw[2351], 0);
        }
        ASSERT_TRUE(reader.ReadRawSector(c.start_lba + 1, raw));
        EXPECT_EQ(raw[100], 0x22);
    }
}

TEST(iso_reader, open_refuses_bad_images_with_the_file_named) {
    fs::path dir = vexlan_test::temp_dir("iso_reader_bad");
    write_file(dir / "a.bin", vexlan_test::filler_sectors(10, 0));
    write_file(dir / "empty.bin", {});
    struct Case {
        const char* cue;
        const char* error_has;
    };
    const Case cases[] = {
        {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:05\n",
         "different sector sizes"},
        {"FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", "2336"},
        {"FILE a.wav WAVE\n", "not BINARY"},
        {"REM nothing\n", "names no FILE"},
        {"FILE missing.bin BINARY\n", "missing.bin"},
        {"FILE empty.bin BINARY\n", "empty.bin: the image file is empty"},
    };
    for (const Case& c : cases) {
        write_text(dir / "game.cue", c.cue);
        ISOReader reader;
        EXPECT_FALSE(reader.Open((dir / "game.cue").string())) << c.cue;
        EXPECT_NE(reader.GetError().find(c.error_has), std::string::npos) << reader.GetError();
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.TrackCount(), 0);
    }
    ISOReader reader;
    EXPECT_FALSE(reader.Open((dir / "nothere.iso").string()));
}

// A folder or a device where an image should be is refused with its path; a file that ends in part of a sector opens
// with its whole sectors and a notice naming the file, the bytes dropped and where they start.
TEST(iso_reader, non_files_are_refused_and_a_partial_last_sector_is_reported) {
    const fs::path dir = vexlan_test::temp_dir("iso_reader_shapes");
    fs::create_directories(dir / "folder.bin");
    write_text(dir / "folder.cue", "FILE folder.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    const struct {
        std::string path, error;
    } refused[] = {
        {(dir / "folder.bin").string(), (dir / "folder.bin").string() + ": not a regular file"},
        {(dir / "folder.cue").string(), (dir / "folder.bin").string() + ": not a regular file"},
        {"/dev/null", "/dev/null: not a regular file"},
        {(dir / "none.bin").string(), (dir / "none.bin").string() + ": no such file"},
    };
    for (const auto& c : refused) {
        ISOReader reader;
        EXPECT_FALSE(reader.Open(c.path)) << c.path;
        EXPECT_EQ(reader.GetError(), c.error);
    }

    const std::vector<uint8_t> whole = vexlan_test::cooked_to_raw(std::vector<uint8_t>(2048 * 20, 0x33));
    std::vector<uint8_t> raw = whole;
    raw.resize(raw.size() + 1000, 0x44);
    write_file(dir / "partial.bin", raw);
    write_file(dir / "partial.iso", std::vector<uint8_t>(2048 * 20 + 7, 0x55));
    write_file(dir / "whole.bin", whole);
    const struct {
        const char* name;
        std::string notice;  // empty: none
    } opened[] = {
        {"partial.bin", "partial.bin: the last 1000 bytes (from offset 47040) are not a whole 2352-byte sector and are "
                        "not read"},
        {"partial.iso", "partial.iso: the last 7 bytes (from offset 40960) are not a whole 2048-byte sector and are not "
                        "read"},
        {"whole.bin", ""},
    };
    for (const auto& c : opened) {
        ISOReader reader;
        ASSERT_TRUE(reader.Open((dir / c.name).string())) << reader.GetError();
        EXPECT_EQ(reader.GetSectorCount(), 20u) << c.name;
        if (c.notice.empty()) {
            EXPECT_TRUE(reader.GetNotices().empty()) << c.name;
        } else {
            ASSERT_EQ(reader.GetNotices().size(), 1u) << c.name;
            EXPECT_EQ(reader.GetNotices()[0], (dir / "").string() + c.notice);
        }
    }
}

// An image shorter than its cue sheet or its volume descriptor says is refused at open with one line naming the image
// and what is missing: a track that starts past the end of its file, or a data track that ends inside its volume.
TEST(disc_truncated, images_cut_short_are_refused_at_open) {
    const fs::path dir = vexlan_test::temp_dir("disc_truncated");
    const std::vector<uint8_t> raw = vexlan_test::cooked_to_raw(vexlan_test::build_iso({{"SYSTEM.CNF", {'B'}}}, "CUT", 400));
    const auto first = [&](uint32_t sectors) {
        return std::vector<uint8_t>(raw.begin(), raw.begin() + long(sectors) * 2352);
    };
    const std::string one_track = "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
    const std::string two_files = one_track + "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n";
    // Track 2 at 00:08:00: sector 600 of game.bin.
    const std::string two_tracks = one_track + " TRACK 02 AUDIO\n  INDEX 01 00:08:00\n";
    // Its pregap from sector 450 is in the file, its first sector is not.
    const std::string gapped = one_track + " TRACK 02 AUDIO\n  INDEX 00 00:06:00\n  INDEX 01 00:08:00\n";
    const struct {
        uint32_t data_sectors;  // of game.bin: the image's first sectors, then audio filler up to `total`
        uint32_t total;
        const std::string* cue;
        const char* error;  // nullptr: the image opens
    } cases[] = {
        {400, 400, &one_track, nullptr},
        {300, 300, &one_track, nullptr},  // a missing postgap is within the volume's slack
        {200, 200, &one_track, "game.cue: the data track holds 200 sectors but its volume declares 400: the image is cut short"},
        {400, 700, &two_tracks, nullptr},
        {400, 500, &two_tracks, "game.cue: track 2 starts at sector 600 but game.bin holds only 500 sectors: the image is cut short"},
        {200, 200, &two_files, "game.cue: the data track holds 200 sectors but its volume declares 400"},
        {400, 500, &gapped, "game.cue: track 2 starts at sector 600 but game.bin holds only 500 sectors"},
    };
    write_file(dir / "audio.bin", vexlan_test::filler_sectors(100, 0x22));
    for (const auto& c : cases) {
        std::vector<uint8_t> bin = first(c.data_sectors);
        const std::vector<uint8_t> audio = vexlan_test::filler_sectors(c.total - c.data_sectors, 0x22);
        bin.insert(bin.end(), audio.begin(), audio.end());
        write_file(dir / "game.bin", bin);
        write_text(dir / "game.cue", *c.cue);
        ISOReader reader;
        const bool opened = reader.Open((dir / "game.cue").string());
        EXPECT_EQ(opened, c.error == nullptr) << c.data_sectors << " " << reader.GetError();
        if (c.error) {
            EXPECT_NE(reader.GetError().find(c.error), std::string::npos) << reader.GetError();
            EXPECT_FALSE(reader.IsOpen());
        }
    }
}

// An audio track shorter than the four seconds every CD track lasts opens with one notice naming the image and the
// track: whether it ends at its own file's end (one file a track), at the next track's pregap or at the image's end.
TEST(disc_truncated, an_audio_track_shorter_than_any_cd_track_is_named_at_mount) {
    const fs::path dir = vexlan_test::temp_dir("disc_truncated_audio");
    write_file(dir / "game.bin", vexlan_test::cooked_to_raw(vexlan_test::build_iso({{"SYSTEM.CNF", {'B'}}}, "CUT", 400)));
    const std::string data = "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
    const auto audio_file = [](const char* name, int track, bool gap) {
        return std::string("FILE \"") + name + "\" BINARY\n TRACK 0" + std::to_string(track) + " AUDIO\n" +
               (gap ? "  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n" : "  INDEX 01 00:00:00\n");
    };
    const struct {
        const char* what;
        std::string cue;
        uint32_t a_sectors, b_sectors;  // of a.bin and b.bin
        std::vector<std::string> notices;  // after "<cue>: "
    } cases[] = {
        {"four seconds", data + audio_file("a.bin", 2, false), 300, 300, {}},
        {"one sector less", data + audio_file("a.bin", 2, false), 299, 300,
         {"track 2 holds 299 sectors, less than the 4 seconds (300) of the shortest CD track: the image is probably cut "
          "short"}},
        {"its pregap in the file", data + audio_file("a.bin", 2, true), 449, 300,
         {"track 2 holds 299 sectors, less than the 4 seconds (300) of the shortest CD track: the image is probably cut "
          "short"}},
        {"a middle track", data + audio_file("a.bin", 2, true) + audio_file("b.bin", 3, true), 200, 500,
         {"track 2 holds 50 sectors, less than the 4 seconds (300) of the shortest CD track: the image is probably cut "
          "short"}},
        {"the last track", data + audio_file("a.bin", 2, true) + audio_file("b.bin", 3, true), 500, 400,
         {"track 3 holds 250 sectors, less than the 4 seconds (300) of the shortest CD track: the image is probably cut "
          "short"}},
    };
    for (const auto& c : cases) {
        write_file(dir / "a.bin", vexlan_test::filler_sectors(c.a_sectors, 0x22));
        write_file(dir / "b.bin", vexlan_test::filler_sectors(c.b_sectors, 0x33));
        write_text(dir / "game.cue", c.cue);
        ISOReader reader;
        ASSERT_TRUE(reader.Open((dir / "game.cue").string())) << c.what << ": " << reader.GetError();
        std::vector<std::string> expected;
        for (const std::string& notice : c.notices) expected.push_back((dir / "game.cue").string() + ": " + notice);
        EXPECT_EQ(reader.GetNotices(), expected) << c.what;
    }
}

TEST(iso_reader, subchannel_q_follows_the_track_list) {
    ISOReader reader;
    ASSERT_TRUE(reader.Open(index0_disc(vexlan_test::temp_dir("iso_reader_subq"))));
    struct Case {
        uint32_t lba;
        uint8_t expect[12];
    };
    const Case cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20}},
        // In track 2's INDEX 00 part the track is still 1; at 900 track 2 starts at relative 0.
        {800, {0x41, 0x01, 0x01, 0x00, 0x10, 0x50, 0x00, 0x12, 0x50, 0x00, 0, 0}},
        {975, {0x01, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x15, 0x00, 0x00, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t q[12];
        bool flag = false;
        ASSERT_TRUE(reader.ReadSubChannelQ(c.lba, q, &flag));
        EXPECT_TRUE(flag);
        EXPECT_EQ(0, std::memcmp(q, c.expect, 10)) << c.lba;
        if (c.lba == 0) { EXPECT_EQ(0, std::memcmp(q + 10, c.expect + 10, 2)); }
    }
}

TEST(iso_reader, iso9660_lookups) {
    fs::path dir = vexlan_test::temp_dir("iso_reader_fs");
    write_file(dir / "game.iso", game_iso());
    ISOReader reader;
    ASSERT_TRUE(reader.Open((dir / "game.iso").string()));
    std::vector<PS1::ISOFileEntry> root = reader.ListFiles("");
    ASSERT_EQ(root.size(), 3u);  // DATA, SYSTEM.CNF, NAME. — no "." or ".."
    for (const auto& entry : root) {
        EXPECT_NE(entry.name, ".");
        EXPECT_NE(entry.name, "..");
    }
    EXPECT_EQ(reader.ListFiles("data").size(), 2u);

    struct Case {
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {"system.cnf", true}, {"SYSTEM.CNF;1", false}, {"/SYSTEM.CNF", true},   {"DATA/FILE.DAT", true},
        {"DATA\\file.dat", true}, {"A/B/C.DAT", false}, {"NAME.", true},        {"NAME", false},
        {"DATA", true},           {"MISSING.TXT", false},
    };
    for (const Case& c : cases) {
        PS1::ISOFileEntry entry;
        EXPECT_EQ(reader.FindFile(c.path, &entry), c.found) << c.path;
    }
    EXPECT_EQ(reader.GetFileSize("DATA/FILE.DAT"), 10000u);
    EXPECT_EQ(reader.GetFileSize("MISSING"), 0u);

    std::vector<uint8_t> out(20000, 0);
    EXPECT_EQ(reader.ReadFile("DATA/FILE.DAT", out.data(), 20000), 10000u);
    EXPECT_EQ(out[9999], uint8_t(9999 * 7));
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(reader.ReadFile("DATA/FILE.DAT", out.data(), 3000), 3000u);
    EXPECT_EQ(out[2999], uint8_t(2999 * 7));
    EXPECT_EQ(out[3000], 0);
    EXPECT_EQ(reader.ReadFile("DATA/FILE.DAT", nullptr, 10), 0u);
}

TEST(iso_reader, directory_listing_stops_at_zero_lengths_and_damage) {
    fs::path dir = vexlan_test::temp_dir("iso_reader_dir");
    std::vector<uint8_t> image = game_iso();
    // Root records: ".", "..", DATA, SYSTEM.CNF, NAME. Clear everything after DATA: a zero length mid-block skips
    // to the next block, which (LBA 19) is the DATA directory.
    uint8_t* root = &image[18 * 2048];
    std::size_t after_data = root[0] + root[root[0]];
    after_data += root[after_data];
    std::memset(root + after_data, 0, 2048 - after_data);
    // A copy of the DATA directory behind an empty block (LBA 38 empty, LBA 39 records).
    std::memcpy(&image[39 * 2048], &image[19 * 2048], 2048);
    write_file(dir / "game.iso", image);
    ISOReader reader;
    ASSERT_TRUE(reader.Open((dir / "game.iso").string()));

    std::vector<PS1::ISOFileEntry> skipped = reader.ListFilesByLBA(18, 4096);
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0].name, "DATA");
    EXPECT_EQ(skipped[1].name, "FILE.DAT");
    EXPECT_EQ(skipped[2].name, "SMALL.BIN");
    EXPECT_EQ(reader.ListFilesByLBA(39, 2048).size(), 2u);
    EXPECT_EQ(reader.ListFilesByLBA(38, 4096).size(), 0u);  // a zero length at a block start ends the listing
    EXPECT_EQ(reader.ListFilesByLBA(0, 2048).size(), 0u);
    EXPECT_EQ(reader.ListFilesByLBA(18, 0xFFFFFFFFu).size(), 0u);  // a damaged extent size reads nothing
    EXPECT_EQ(reader.ListFilesByLBA(39, 2048 * 4).size(), 0u);     // an extent past the end of the image
}

}  // namespace

#include "hw/disc/cue_sheet.h"

#include <gtest/gtest.h>

#include "disc_fixture.h"
#include "hw/disc/disc_path.h"
#include "hw/disc/iso_reader.h"
#include "test_support.h"

namespace {

using VexlanV4::CueSheet;
using VexlanV4::parse_cue_sheet;
namespace fs = std::filesystem;

struct CueDir {
    fs::path dir = vexlan_test::temp_dir("cue_sheet");
    fs::path sheet(const std::string& text, const std::string& name = "game.cue") {
        vexlan_test::write_text(dir / name, text);
        return dir / name;
    }
    void touch(const std::string& name) { vexlan_test::write_file(dir / name, {1, 2, 3}); }
};

TEST(cue_sheet, two_tracks_with_indexes_gaps_and_types) {
    CueDir d;
    d.touch("Track 01.bin");
    d.touch("audio.bin");
    CueSheet sheet = parse_cue_sheet(d.sheet("REM made by a ripper\r\n"
                                             "FILE \"Track 01.bin\" BINARY\r\n"
                                             "  TRACK 01 MODE2/2352\r\n"
                                             "    INDEX 01 00:00:00\r\n"
                                             "  POSTGAP 00:02:00\r\n"
                                             "file audio.bin binary\r\n"
                                             "  track 02 audio\r\n"
                                             "    pregap 00:01:00\r\n"
                                             "    index 00 00:00:00\r\n"
                                             "    index 01 00:02:05\r\n"
                                             "    index 02 00:03:00\r\n"
                                             "    index 01 00:09:00"));  // no final line feed
    ASSERT_TRUE(sheet.ok);
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_EQ(sheet.files[0].name, "Track 01.bin");
    EXPECT_EQ(sheet.files[1].name, "audio.bin");
    EXPECT_TRUE(sheet.files[1].is_binary);
    EXPECT_TRUE(sheet.usable());
    ASSERT_EQ(sheet.tracks.size(), 2u);
    const auto& t1 = sheet.tracks[0];
    EXPECT_EQ(t1.number, 1);
    EXPECT_FALSE(t1.is_audio);
    EXPECT_EQ(t1.sector_size, 2352);
    EXPECT_EQ(t1.postgap, 150);
    const auto& t2 = sheet.tracks[1];
    EXPECT_TRUE(t2.is_audio);
    EXPECT_EQ(t2.sector_size, 2352);
    EXPECT_EQ(t2.file_index, 1u);
    EXPECT_TRUE(t2.has_index0);
    EXPECT_EQ(t2.index0, 0);
    EXPECT_EQ(t2.index1, 155);  // the second INDEX 01 and INDEX 02 are ignored
    EXPECT_EQ(t2.pregap, 75);
    EXPECT_EQ(sheet.data_file_index(), 0u);
}

TEST(cue_sheet, lines_that_do_not_complete_a_track) {
    struct Case {
        const char* what;
        const char* text;
        std::size_t files;
        std::size_t tracks;
    };
    const Case cases[] = {
        {"INDEX before any FILE", "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 0, 0},
        {"TRACK numbered 0", "FILE a.bin BINARY\nTRACK 00 MODE1/2048\nINDEX 01 00:00:00\n", 1, 0},
        {"FILE between INDEX 00 and 01",
         "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nFILE b.bin BINARY\nINDEX 01 00:02:00\n", 2, 0},
        {"unclosed quote skips the FILE and resets the track",
         "FILE a.bin BINARY\nTRACK 01 AUDIO\nFILE \"b.bin BINARY\nINDEX 01 00:00:00\n", 1, 0},
        {"CDTEXTFILE is no data file and ends no track",
         "CDTEXTFILE \"cd.cdt\"\nFILE a.bin BINARY\nTRACK 1 MODE1/2048\nCDTEXTFILE cd.cdt\nINDEX 1 0:0:0\n", 1, 1},
        {"FILE inside a title or comment is not a file line",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nTITLE \"Profile\"\nREM FILE b.bin\nINDEX 01 00:00:00\n", 1, 1},
    };
    for (const Case& c : cases) {
        CueDir d;
        CueSheet sheet = parse_cue_sheet(d.sheet(c.text));
        EXPECT_EQ(sheet.files.size(), c.files) << c.what;
        EXPECT_EQ(sheet.tracks.size(), c.tracks) << c.what;
    }
}

TEST(cue_sheet, gap_lines_apply_only_to_their_track) {
    CueDir d;
    CueSheet sheet = parse_cue_sheet(d.sheet("FILE a.bin BINARY\n"
                                             "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\nPREGAP 00:02:00\n"
                                             "TRACK 02 AUDIO\nPOSTGAP 00:01:00\nINDEX 01 00:10:00\n"));
    ASSERT_EQ(sheet.tracks.size(), 2u);
    EXPECT_EQ(sheet.tracks[0].pregap, 0);   // PREGAP after INDEX 01
    EXPECT_EQ(sheet.tracks[0].postgap, 0);  // POSTGAP after the next TRACK line
    EXPECT_EQ(sheet.tracks[1].postgap, 0);
    EXPECT_EQ(sheet.tracks[0].sector_size, 2048);
}

// A sheet with CD-TEXT mounts through the sheet with every track, its CD audio included.
TEST(cue_sheet, cd_text_sheet_mounts_with_all_its_tracks) {
    CueDir d;
    vexlan_test::write_file(d.dir / "data.bin", vexlan_test::cooked_to_raw(vexlan_test::build_iso({}, "CDTEXT", 20)));
    vexlan_test::write_file(d.dir / "audio.bin", vexlan_test::filler_sectors(300, 0x5A));
    d.touch("disc.cdt");
    const fs::path cue = d.sheet("CDTEXTFILE \"disc.cdt\"\nFILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                 "    INDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n"
                                 "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    CueSheet sheet = parse_cue_sheet(cue);
    ASSERT_EQ(sheet.side_files.size(), 1u);
    EXPECT_EQ(sheet.side_files[0].command, "CDTEXTFILE");
    EXPECT_EQ(sheet.side_files[0].name, "disc.cdt");
    EXPECT_TRUE(sheet.usable());

    VexlanV4::DiscPathResolution r = VexlanV4::resolve_disc_path(cue);
    EXPECT_TRUE(r.via_cue);
    EXPECT_FALSE(r.image_fallback) << r.message;
    EXPECT_EQ(r.data_path, d.dir / "data.bin");
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(r.mount_path.string())) << reader.GetError();
    EXPECT_EQ(reader.TrackCount(), 2);
    EXPECT_TRUE(reader.TrackIsAudio(2));
    EXPECT_EQ(reader.TrackStartLBA(2), 170u);
    EXPECT_EQ(reader.GetSectorCount(), 320u);
}

TEST(cue_sheet, usability_and_file_kinds) {
    CueDir d;
    d.touch("a.bin");
    CueSheet wave = parse_cue_sheet(d.sheet("FILE a.bin BINARY\nFILE \"b.wav\" WAVE\n"));
    EXPECT_FALSE(wave.usable());
    EXPECT_TRUE(wave.has_non_binary_file());
    CueSheet missing = parse_cue_sheet(d.sheet("FILE nothere.bin BINARY\n"));
    EXPECT_FALSE(missing.usable());
    EXPECT_FALSE(missing.files[0].exists);
    CueSheet unreadable = parse_cue_sheet(d.dir / "absent.cue");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_FALSE(unreadable.usable());
    CueSheet audio_first = parse_cue_sheet(d.sheet("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                                   "FILE a.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n"));
    EXPECT_EQ(audio_first.data_file_index(), 1u);
    CueSheet audio_only = parse_cue_sheet(d.sheet("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"));
    EXPECT_EQ(audio_only.data_file_index(), 0u);
}

TEST(cue_sheet, file_names_resolve_relative_backslashed_and_by_case) {
    CueDir d;
    fs::create_directories(d.dir / "sub");
    vexlan_test::write_file(d.dir / "sub" / "Track.BIN", {1});
    vexlan_test::write_file(d.dir / "abs.bin", {1});
    CueSheet sheet = parse_cue_sheet(d.sheet("FILE sub\\track.bin BINARY\nFILE \"" + (d.dir / "abs.bin").string() +
                                             "\" BINARY\nFILE Sub/track.bin BINARY\n"));
    ASSERT_EQ(sheet.files.size(), 3u);
    EXPECT_EQ(sheet.files[0].path, d.dir / "sub" / "Track.BIN");
    EXPECT_TRUE(sheet.files[0].exists);
    EXPECT_EQ(sheet.files[1].path, d.dir / "abs.bin");
    EXPECT_FALSE(sheet.files[2].exists);  // only the last component is matched ignoring case
}

TEST(cue_sheet, sheet_without_directory_resolves_against_working_directory) {
    CueDir d;
    d.touch("a.bin");
    d.sheet("FILE a.bin BINARY\n");
    fs::path old = fs::current_path();
    fs::current_path(d.dir);
    CueSheet sheet = parse_cue_sheet("game.cue");
    fs::current_path(old);
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_EQ(sheet.files[0].path, fs::path("a.bin"));
    EXPECT_TRUE(sheet.files[0].exists);
}

TEST(cue_sheet, extension_test_ignores_case) {
    EXPECT_TRUE(VexlanV4::path_has_extension_ci("dir/GAME.CUE", ".cue"));
    EXPECT_FALSE(VexlanV4::path_has_extension_ci("game.cue.bak", ".cue"));
    EXPECT_FALSE(VexlanV4::path_has_extension_ci("dir/.cue", ".cue"));
    EXPECT_TRUE(VexlanV4::path_has_extension_ci("dir/noext", ""));
}

}  // namespace

#include "hw/disc/disc_path.h"

#include <gtest/gtest.h>

#include "disc_fixture.h"
#include "test_support.h"

namespace {

using VexlanV4::resolve_disc_path;
namespace fs = std::filesystem;

struct Folder {
    fs::path dir = vexlan_test::temp_dir("disc_path");
    fs::path file(const std::string& name) {
        vexlan_test::write_file(dir / name, {1, 2, 3, 4});
        return dir / name;
    }
    fs::path cue(const std::string& name, const std::string& text) {
        vexlan_test::write_text(dir / name, text);
        return dir / name;
    }
};

const char* kThreeTracks = "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                           "FILE \"t2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                           "FILE \"t3.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n";

TEST(disc_path, empty_chd_and_unknown_paths_are_mounted_as_chosen) {
    auto empty = resolve_disc_path("");
    EXPECT_TRUE(empty.requested_path.empty());
    EXPECT_TRUE(empty.mount_path.empty());
    EXPECT_TRUE(empty.data_path.empty());
    EXPECT_TRUE(empty.message.empty());

    Folder f;
    f.file("game.chd");
    fs::path old = fs::current_path();
    fs::current_path(f.dir);
    auto chd = resolve_disc_path("game.chd");
    auto other = resolve_disc_path("notes.txt");
    fs::current_path(old);
    EXPECT_EQ(chd.mount_path, f.dir / "game.chd");  // relative paths come back absolute
    EXPECT_EQ(chd.data_path, f.dir / "game.chd");
    EXPECT_FALSE(chd.via_cue);
    EXPECT_EQ(other.mount_path, f.dir / "notes.txt");
}

TEST(disc_path, chosen_image_is_mounted_through_a_sheet_that_lists_it) {
    Folder f;
    fs::path bin = f.file("game.bin");
    f.file("t2.bin");
    f.file("t3.bin");
    fs::path sheet = f.cue("game.cue", kThreeTracks);
    for (fs::path chosen : {bin, f.dir / "t3.bin"}) {
        auto r = resolve_disc_path(chosen);
        EXPECT_EQ(r.mount_path, sheet);
        EXPECT_EQ(r.data_path, bin);  // the data track's file, whichever track file was chosen
        EXPECT_TRUE(r.via_cue);
        EXPECT_TRUE(r.cue_preferred);
    }
    EXPECT_EQ(resolve_disc_path(bin).message,
              "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are "
              "available.");
    auto sheet_chosen = resolve_disc_path(sheet);
    EXPECT_TRUE(sheet_chosen.via_cue);
    EXPECT_FALSE(sheet_chosen.cue_preferred);
    EXPECT_EQ(sheet_chosen.data_path, bin);

    // A single-track sheet: mounted the same way, without a note.
    f.cue("game.cue", "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    auto single = resolve_disc_path(bin);
    EXPECT_EQ(single.mount_path, sheet);
    EXPECT_TRUE(single.message.empty());
}

TEST(disc_path, another_sheet_in_the_folder_is_found_when_the_same_name_one_does_not_list_the_image) {
    Folder f;
    fs::path bin = f.file("Game.BIN");
    f.file("other.bin");
    f.cue("Game.cue", "FILE other.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    fs::path disc = f.cue("disc.cue", "FILE Game.BIN BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    auto r = resolve_disc_path(bin);
    EXPECT_EQ(r.mount_path, disc);
    EXPECT_TRUE(r.cue_preferred);

    fs::remove(disc);
    auto unlisted = resolve_disc_path(bin);
    EXPECT_EQ(unlisted.mount_path, bin);
    EXPECT_EQ(unlisted.data_path, bin);
    EXPECT_FALSE(unlisted.via_cue);
}

TEST(disc_path, unusable_sheet_falls_back_to_a_bare_image) {
    struct Case {
        const char* what;
        const char* sheet;
        std::vector<const char*> files;
        const char* mount;  // nullptr: the sheet itself stays
        const char* message_tail;
    };
    const Case cases[] = {
        {"data file missing, second BINARY exists",
         "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE t2.bin BINARY\n", {"t2.bin"}, "t2.bin",
         nullptr},
        {"WAVE file beside an existing BINARY", "FILE a.wav WAVE\nFILE t2.bin BINARY\n", {"t2.bin", "a.wav"}, "t2.bin",
         nullptr},
        {"sibling game.img", "FILE gone.bin BINARY\n", {"game.img", "game.iso"}, "game.img", nullptr},
        {"sibling by listing, stem compared exactly", "FILE gone.bin BINARY\n", {"game.BIN", "GAME.bin"}, "game.BIN",
         nullptr},
        {"only WAVE", "FILE a.wav WAVE\n", {"a.wav"}, nullptr,
         " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
         "mounted."},
        {"no FILE", "REM nothing here\n", {}, nullptr, " names no FILE."},
        {"both files missing", "FILE \"one.bin\" BINARY\nFILE two.bin BINARY\n", {}, nullptr,
         " references files that are not next to it: \"one.bin\", \"two.bin\"."},
    };
    for (const Case& c : cases) {
        Folder f;
        for (const char* name : c.files) f.file(name);
        fs::path sheet = f.cue("game.cue", c.sheet);
        auto r = resolve_disc_path(sheet);
        if (c.mount) {
            EXPECT_EQ(r.mount_path, f.dir / c.mount) << c.what;
            EXPECT_EQ(r.data_path, f.dir / c.mount) << c.what;
            EXPECT_TRUE(r.image_fallback) << c.what;
            EXPECT_EQ(r.message, std::string("The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; "
                                             "falling back to \"") + c.mount +
                                     "\". CD audio tracks described by the cue will not be available.")
                << c.what;
        } else {
            EXPECT_EQ(r.mount_path, sheet) << c.what;
            EXPECT_FALSE(r.image_fallback) << c.what;
            EXPECT_EQ(r.message, std::string("The cue sheet \"game.cue\"") + c.message_tail) << c.what;
        }
        EXPECT_FALSE(r.via_cue) << c.what;
    }
    Folder f;
    EXPECT_EQ(resolve_disc_path(f.dir / "absent.cue").message, "The cue sheet \"absent.cue\" could not be read.");
}

TEST(disc_path, all_audio_sheet_takes_its_first_file_as_data) {
    Folder f;
    fs::path a = f.file("a.bin");
    f.file("b.bin");
    fs::path sheet = f.cue("music.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                        "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    EXPECT_EQ(resolve_disc_path(sheet).data_path, a);
}

}  // namespace

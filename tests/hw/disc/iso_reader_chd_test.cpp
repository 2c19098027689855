#include "hw/disc/iso_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "test_support.h"

namespace {

using vexlan_test::ChdSpec;
using vexlan_test::ChdTrackSpec;
namespace fs = std::filesystem;

// Every frame of the file holds its own file frame number in bytes 16..2351 (as a 16-bit big-endian pattern for
// audio byte-order checks): frame f byte i = (f + i) & 0xFF.
std::vector<uint8_t> tagged_frame(uint32_t frame) {
    std::vector<uint8_t> s(2352);
    for (std::size_t i = 0; i < s.size(); i++) s[i] = uint8_t(frame + i);
    return s;
}

// `extra_frames` stores frames that no track metadata describes.
std::string open_spec(PS1::ISOReader& reader, std::vector<ChdTrackSpec> tracks, uint32_t extra_frames = 0) {
    ChdSpec spec;
    spec.tracks = std::move(tracks);
    uint32_t frames = extra_frames;
    for (const auto& t : spec.tracks) frames += (t.frames + 3) / 4 * 4;
    for (uint32_t f = 0; f < frames; f++) spec.frames.push_back(tagged_frame(f));
    spec.frames_per_hunk = 4;
    fs::path path = vexlan_test::temp_dir("iso_reader_chd") / "disc.chd";
    vexlan_test::write_file(path, vexlan_test::build_chd(spec));
    reader.Open(path.string());
    return reader.GetError();
}

TEST(iso_reader_chd, track_layouts_from_metadata) {
    struct Case {
        const char* what;
        std::vector<ChdTrackSpec> tracks;
        uint32_t sectors;
        uint32_t t2_pregap, t2_start;
        uint32_t probe_lba, probe_frame;  // an LBA and the file frame it must read (~0: zeros)
    };
    const Case cases[] = {
        {"stored pregap", {{"MODE2_RAW", 800}, {"AUDIO", 500, 150, "VAUDIO"}}, 1300, 800, 950, 800, 800},
        {"inserted pregap", {{"MODE2_RAW", 800}, {"AUDIO", 500, 150, "AUDIO"}}, 1450, 800, 950, 950, 800},
        {"inserted pregap reads zeros", {{"MODE2_RAW", 800}, {"AUDIO", 500, 150, "AUDIO"}}, 1450, 800, 950, 900, ~0u},
        {"frame offsets round up to 4", {{"MODE1_RAW", 1001}, {"MODE2_RAW", 10}}, 1011, 1001, 1001, 1001, 1004},
        {"legacy tag", {{"MODE2_RAW", 30, 0, "", true}, {"MODE2_RAW", 10, 0, "", true}}, 40, 30, 30, 35, 37},
    };
    for (const Case& c : cases) {
        PS1::ISOReader reader;
        std::string error = open_spec(reader, c.tracks);
        ASSERT_TRUE(reader.IsOpen()) << c.what << ": " << error;
        EXPECT_EQ(reader.TrackCount(), 2) << c.what;
        EXPECT_EQ(reader.TrackStartLBA(1), 0u) << c.what;
        EXPECT_EQ(reader.GetSectorCount(), c.sectors) << c.what;
        EXPECT_EQ(reader.TrackPregapLBA(2), c.t2_pregap) << c.what;
        EXPECT_EQ(reader.TrackStartLBA(2), c.t2_start) << c.what;
        EXPECT_TRUE(reader.bin_files.empty());
        uint8_t raw[2352];
        ASSERT_TRUE(reader.ReadRawSector(c.probe_lba, raw)) << c.what;
        std::vector<uint8_t> expect = c.probe_frame == ~0u ? std::vector<uint8_t>(2352, 0) : tagged_frame(c.probe_frame);
        if (reader.TrackIsAudio(2) && c.probe_lba >= c.t2_pregap) {
            for (std::size_t i = 0; i + 1 < expect.size(); i += 2) std::swap(expect[i], expect[i + 1]);
        }
        EXPECT_EQ(0, std::memcmp(raw, expect.data(), 2352)) << c.what;
    }
}

TEST(iso_reader_chd, user_data_offset_follows_the_track_type) {
    PS1::ISOReader reader;
    ASSERT_TRUE(open_spec(reader, {{"MODE1_RAW", 4}, {"MODE2_RAW", 4}}).empty());
    uint8_t user[2048];
    ASSERT_TRUE(reader.ReadSector(1, user));
    EXPECT_EQ(0, std::memcmp(user, tagged_frame(1).data() + 16, 2048));
    ASSERT_TRUE(reader.ReadSector(5, user));
    EXPECT_EQ(0, std::memcmp(user, tagged_frame(5).data() + 24, 2048));
    EXPECT_FALSE(reader.ReadSector(8, user));
}

// Cooked tracks keep only part of the sector, at the start of the frame; a raw read completes it as a Mode 2 sector
// with sync, the LBA's header and (2048-byte data and Form 2) a subheader, so the drive sees a PS1 disc's sector.
TEST(iso_reader_chd, cooked_tracks_read_from_the_frame_start) {
    struct Case {
        const char* type;
        uint32_t user_at;   // in the frame
        uint32_t raw_at;    // where the frame's bytes sit in the raw sector
        uint32_t stored;    // frame bytes kept
        uint8_t mode;
        int submode;        // -1: the stored subheader
    };
    const Case cases[] = {
        {"MODE1", 0, 24, 2048, 2, 0x08},     {"MODE2_FORM1", 0, 24, 2048, 2, 0x08},
        {"MODE2_FORM2", 0, 24, 2324, 2, 0x20}, {"MODE2", 8, 16, 2336, 2, -1},
        {"MODE2_FORM_MIX", 8, 16, 2336, 2, -1},
    };
    for (const Case& c : cases) {
        PS1::ISOReader reader;
        ASSERT_TRUE(open_spec(reader, {{c.type, 8}}).empty()) << c.type;
        const std::vector<uint8_t> frame = tagged_frame(5);
        uint8_t user[2048], raw[2352];
        ASSERT_TRUE(reader.ReadSector(5, user)) << c.type;
        EXPECT_EQ(0, std::memcmp(user, frame.data() + c.user_at, 2048)) << c.type;
        ASSERT_TRUE(reader.ReadRawSector(5, raw)) << c.type;
        EXPECT_EQ(std::vector<uint8_t>(raw, raw + 16),
                  (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02,
                                        0x05, c.mode}))
            << c.type << ": sync and the header of LBA 5 (00:02:05)";
        EXPECT_EQ(0, std::memcmp(raw + c.raw_at, frame.data(), c.stored)) << c.type;
        const uint8_t submode = c.submode < 0 ? frame[2] : uint8_t(c.submode);
        if (c.mode == 2) {
            EXPECT_EQ(raw[18], submode) << c.type;
        }
    }
}

TEST(iso_reader_chd, track_list_limits) {
    std::vector<ChdTrackSpec> many(100, ChdTrackSpec{"MODE2_RAW", 1});
    PS1::ISOReader reader;
    ASSERT_TRUE(open_spec(reader, many).empty());
    EXPECT_EQ(reader.TrackCount(), 99);  // the walk stops after track 99
    EXPECT_EQ(reader.GetSectorCount(), 99u);

    EXPECT_NE(open_spec(reader, {}, 4).find("no CD track metadata"), std::string::npos);
    EXPECT_NE(open_spec(reader, {{"MODE2_RAW", 4}, {"MODE2_RAW", 0}}).find("has no frames"), std::string::npos);
    EXPECT_NE(open_spec(reader, {{"MODE3", 4}}).find("unknown type MODE3"), std::string::npos);
}

}  // namespace

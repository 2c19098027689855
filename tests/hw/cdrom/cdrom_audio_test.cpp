#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cdrom_test_disc.h"
#include "hw/spu/spu.h"

namespace {

using namespace cdrom_test;

constexpr uint8_t kAudioRealtime = 0x64;  // form 2, real-time, audio
constexpr uint8_t kMono18900 = 0x04, kStereo37800 = 0x01;
// From ReadN to the first sector near the start of the disc: the shortest seek and two double-speed periods.
constexpr uint64_t kFirstSector = 20000 + 451584;

// An XA-ADPCM sector whose 18 sound groups all carry the same parameter byte and the same data byte.
Bytes xa_sector(int32_t lba, uint8_t channel, uint8_t coding, uint8_t param, uint8_t data, uint8_t submode = kAudioRealtime) {
    Bytes s = raw_sector(lba, 1, channel, submode, coding);
    for (int g = 0; g < 18; g++) {
        uint8_t* group = &s[24 + g * 128];
        for (int i = 0; i < 16; i++) group[i] = param;
        for (int i = 16; i < 128; i++) group[i] = data;
    }
    return s;
}

// The frames waiting in the sound chip's CD audio input, oldest first (interleaved left/right).
std::vector<int16_t> audio() {
    std::vector<uint8_t> section(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(section.data());
    std::vector<int16_t> frames((section.size() - 4) / 2);
    if (!frames.empty()) std::memcpy(frames.data(), section.data() + 4, section.size() - 4);
    return frames;
}
int16_t left(size_t frame) { return audio()[2 * frame]; }
int16_t right(size_t frame) { return audio()[2 * frame + 1]; }

struct AudioFixture : ::testing::Test {
    Drive d;
    std::filesystem::path dir = vexlan_test::temp_dir("cdrom_audio");
    void SetUp() override { spu_cd_audio_reset(); }  // the sound chip outlives each test
    void TearDown() override {
        cdrom_init("/nonexistent/no-disc.bin");
        std::filesystem::remove_all(dir);
    }
    void read_from(int32_t lba, uint8_t mode, std::initializer_list<uint8_t> filter = {}) {
        d.command(0x0E, {mode});
        d.take();
        if (filter.size()) {
            d.command(0x0D, filter);
            d.take();
        }
        const int p = lba + 150;
        d.command(0x02, {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)});
        d.take();
        d.command(0x06);
        d.take();
    }
    // Runs the stream sector by sector (double speed), acknowledging whatever it raises; the interrupts seen.
    Bytes run_sectors(int count) {
        Bytes irqs;
        Drive::advance(kFirstSector);
        for (int i = 0; i < count; i++) {
            if (uint8_t f = Drive::flag()) irqs.push_back(f), Drive::ack();
            Drive::advance(225792);
        }
        if (uint8_t f = Drive::flag()) irqs.push_back(f), Drive::ack();
        return irqs;
    }
};

using cdrom_xa = AudioFixture;
using cdrom_cdda = AudioFixture;
using cdrom_snapshot_audio = AudioFixture;

// ---------------------------------------------------------------------------------------------------------------
// XA-ADPCM

TEST_F(cdrom_xa, known_mono_block_decodes_resamples_and_carries_history) {
    DiscImage disc;
    // Range 0, filter 0: each nibble shifted by 12. Data 0x21: even units 1 << 12, odd units 2 << 12.
    disc.put(0, xa_sector(0, 3, kMono18900, 0x00, 0x21));
    // Range 12, filter 1, zero nibbles: the first samples are only the filter's echo of the previous sector.
    disc.put(1, xa_sector(1, 3, kMono18900, 0x1C, 0x00));
    disc.put(2, xa_sector(2, 4, kMono18900, 0x00, 0x21));  // another channel restarts the stream
    disc.put(3, xa_sector(3, 3, kMono18900, 0x1C, 0x00));
    disc.put(4, data_sector(4));
    d.fresh(disc.write_raw(dir, "xa.bin"));
    read_from(0, 0xC0);
    Drive::advance(kFirstSector);
    ASSERT_EQ(audio().size(), 2u * 9408) << "an 18900 Hz mono sector gives 9408 frames";
    // 4032 input samples at 18900 Hz: 7 outputs per 3 inputs; frames 63-66 straddle sample 27 (4096) and 28 (8192).
    EXPECT_EQ(left(0), 4096);
    EXPECT_EQ(left(63), 4096);
    EXPECT_EQ(left(64), 4096 + 4096 * 18900 / 44100);
    EXPECT_EQ(left(65), 4096 + 4096 * 37800 / 44100);
    EXPECT_EQ(left(66), 8192);
    EXPECT_EQ(right(65), left(65)) << "mono plays on both channels";

    spu_cd_audio_reset();
    Drive::advance(225792);
    ASSERT_EQ(audio().size(), 2u * 9408);
    // Echo of 8192 through K0 = 60: (60 * 8192 + 32) >> 6 = 7680, then (60 * 7680 + 32) >> 6 = 7200.
    EXPECT_EQ(left(0), 7680);
    EXPECT_EQ(left(1), 7680 + (7200 - 7680) * 18900 / 44100);

    Drive::advance(225792);
    spu_cd_audio_reset();
    Drive::advance(225792);
    EXPECT_EQ(left(0), 0) << "the channel switch in between cleared the history";
    EXPECT_EQ(Drive::flag(), 0) << "audio sectors raise nothing";
    Drive::advance(225792);
    EXPECT_EQ(Drive::take(), (Bytes{1, 0x22}));
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
}

TEST_F(cdrom_xa, stereo_rate_and_volume_matrix) {
    DiscImage disc;
    for (int32_t lba = 0; lba < 4; lba++) disc.put(lba, xa_sector(lba, 0, kStereo37800, 0x00, 0x21));
    d.fresh(disc.write_raw(dir, "xa.bin"));
    read_from(0, 0xC0);
    Drive::advance(kFirstSector);
    ASSERT_EQ(audio().size(), 2u * 2352) << "a 37800 Hz stereo sector gives 2352 frames";
    EXPECT_EQ(left(100), 4096);
    EXPECT_EQ(right(100), 8192);

    struct Case {
        uint8_t ll, lr, rl, rr;
        bool apply;
        int16_t l, r;
    };
    const Case cases[] = {
        {0x40, 0, 0, 0x40, true, 2048, 4096},     // halved
        {0, 0x80, 0x80, 0, true, 8192, 4096},     // swapped
        {0x80, 0x80, 0, 0, true, 4096, 4096},     // left to both
        {0x10, 0x10, 0x10, 0x10, false, 4096, 8192},  // written without the apply bit: still identity
    };
    for (const Case& c : cases) {
        d.volumes(0x80, 0, 0, 0x80);
        Drive::reg(2, 2, c.ll), Drive::reg(3, 2, c.lr), Drive::reg(1, 3, c.rr), Drive::reg(2, 3, c.rl);
        if (c.apply) Drive::reg(3, 3, 0x20);
        spu_cd_audio_reset();
        Drive::advance(225792);
        ASSERT_EQ(audio().size(), 2u * 2352);
        EXPECT_EQ(left(7), c.l) << int(c.ll);
        EXPECT_EQ(right(7), c.r) << int(c.ll);
        d.command(0x02, {0x00, 0x02, 0x00});  // back to the start for the next case
        d.take();
        d.command(0x06);
        d.take();
        Drive::advance(kFirstSector - 225792);
    }
}

TEST_F(cdrom_xa, filter_and_refused_codings_keep_audio_out_of_the_data_fifo) {
    DiscImage disc;
    disc.put(0, xa_sector(0, 1, kMono18900, 0, 0x11));         // another channel
    disc.put(1, xa_sector(1, 2, 0x10 | kMono18900, 0, 0x11));  // 8-bit samples: refused
    disc.put(2, xa_sector(2, 2, kMono18900, 0, 0x11));         // played
    disc.put(3, data_sector(3));
    const std::string image = disc.write_raw(dir, "xa.bin");

    d.fresh(image);
    read_from(0, 0xC8, {0x01, 0x02});
    EXPECT_EQ(run_sectors(3), (Bytes{1})) << "only the data sector reaches the FIFO";
    EXPECT_EQ(audio().size(), 2u * 9408) << "only the matching, decodable sector plays";

    // XA playback off: a real-time audio sector is data like any other.
    d.fresh(image);
    read_from(0, 0x80);
    EXPECT_EQ(run_sectors(3), (Bytes{1, 1, 1, 1}));
    EXPECT_TRUE(audio().empty());
}

TEST_F(cdrom_xa, end_of_file_with_auto_pause_stops_with_int4) {
    DiscImage disc;
    disc.put(0, xa_sector(0, 0, kMono18900, 0, 0x11));
    disc.put(1, xa_sector(1, 0, kMono18900, 0, 0x11, 0x80 | kAudioRealtime));
    disc.put(2, data_sector(2));
    d.fresh(disc.write_raw(dir, "xa.bin"));
    read_from(0, 0xC2);
    Drive::advance(kFirstSector + 225792);
    EXPECT_EQ(Drive::take(), (Bytes{4, 0x22}));
    EXPECT_EQ(Drive::snap().reading, 0u);
    Drive::advance(1000000);
    EXPECT_EQ(Drive::flag(), 0);
    EXPECT_EQ(cdrom_load_in_progress(), 0) << "an XA stream is no loading";
}

TEST_F(cdrom_xa, xa_streams_keep_real_timing_under_a_speed_divisor) {
    DiscImage disc = DiscImage::data(4);
    d.fresh(disc.write_raw(dir, "d.bin"));
    cdrom_set_speed(4);
    read_from(0, 0xC0);
    Drive::until_flag(2000000);
    Drive::ack();
    EXPECT_EQ(Drive::until_flag(1000000), 225792u);
    Drive::ack();
    read_from(0, 0x80);
    Drive::until_flag(2000000);
    Drive::ack();
    EXPECT_EQ(Drive::until_flag(1000000), 56448u) << "data reads run four times faster";
}

// ---------------------------------------------------------------------------------------------------------------
// CD-DA

// LBA 0-19 data; track 2 audio from 22 (pregap at 20) to 39; track 3 audio from 40 to 59. Left samples alternate
// +-(lba * 100); right samples are lba; LBA 50 has one left sample of -32768.
std::string cdda_disc(const std::filesystem::path& dir) {
    DiscImage disc = DiscImage::data(20);
    for (int32_t lba = 20; lba < 60; lba++) {
        Bytes s(2352, 0);
        for (int i = 0; i < 588; i++) {
            int16_t l = int16_t((i & 1 ? -1 : 1) * lba * 100), r = int16_t(lba);
            if (lba == 50 && i == 300) l = -32768;
            std::memcpy(&s[4 * i], &l, 2);
            std::memcpy(&s[4 * i + 2], &r, 2);
        }
        disc.put(lba, s);
    }
    disc.write_raw(dir, "music.bin");
    std::ofstream(dir / "music.cue") << "FILE \"music.bin\" BINARY\n"
                                        "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:22\n"
                                        "  TRACK 03 AUDIO\n    INDEX 01 00:00:40\n";
    return (dir / "music.cue").string();
}

TEST_F(cdrom_cdda, play_track_pushes_one_sector_per_period) {
    d.fresh(cdda_disc(dir));
    d.command(0x13);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02, 0x01, 0x03}));
    d.command(0x14, {0x02});
    EXPECT_EQ(d.take(), (Bytes{3, 0x02, 0x00, 0x02})) << "track 2 at 00:02:22";
    d.command(0x03, {0x02});
    EXPECT_EQ(d.take(), (Bytes{3, 0x82}));
    Drive::advance(451583);
    EXPECT_TRUE(audio().empty());
    Drive::advance(1);
    ASSERT_EQ(audio().size(), 2u * 588);
    EXPECT_EQ(left(0), 2200);
    EXPECT_EQ(left(1), -2200);
    EXPECT_EQ(right(0), 22);
    d.command(0x11);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x23}));

    // A backlog of 20 sectors plays 16 and drops the rest.
    spu_cd_audio_reset();
    psx_cycle_count += 20 * 451584;
    cdrom_advance(20 * 451584);
    EXPECT_EQ(audio().size(), 2u * 16 * 588);
    EXPECT_EQ(right(16 * 588 - 1), 38);
    Drive::advance(451583);
    EXPECT_EQ(audio().size(), 2u * 16 * 588);
}

TEST_F(cdrom_cdda, track_end_moves_on_or_stops_with_auto_pause) {
    for (uint8_t mode : {uint8_t(0x00), uint8_t(0x02)}) {
        d.fresh(cdda_disc(dir));
        d.command(0x0E, {mode});
        d.take();
        d.command(0x02, {0x00, 0x02, 0x25});  // LBA 25: Play without a track starts at the Setloc position
        d.take();
        d.command(0x03);
        d.take();
        Drive::advance(15 * 451584);  // LBA 25..39
        if (mode == 0x02) {
            EXPECT_EQ(d.take(), (Bytes{4, 0x02})) << "auto-pause at the end of track 2";
            Drive::advance(451584);
            EXPECT_EQ(audio().size(), 2u * 15 * 588);
        } else {
            EXPECT_EQ(Drive::flag(), 0);
            Drive::advance(451584);
            d.command(0x11);
            EXPECT_EQ(d.take()[1], 0x03) << "playing track 3";
            Drive::advance(19 * 451584);  // the last track ends at the end of the disc
            EXPECT_EQ(d.take(), (Bytes{4, 0x02}));
        }
    }
}

TEST_F(cdrom_cdda, reports_every_ten_frames_alternating_absolute_and_relative) {
    d.fresh(cdda_disc(dir));
    d.command(0x0E, {0x04});
    d.take();
    d.command(0x03, {0x02});
    d.take();
    std::vector<Bytes> reports;
    for (int i = 0; i < 35; i++) {
        Drive::advance(451584);
        if (Drive::flag()) reports.push_back(Drive::take());
    }
    // LBA 30 (disc frame 30): relative 00:00:08 with bit 0x80; LBA 40: absolute 00:02:40 in track 3; LBA 50: relative
    // to track 3 and the -32768 sample as peak 0x7FFF.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (Bytes{1, 0x82, 0x02, 0x01, 0x00, 0x80, 0x08, 0xB8, 0x0B}));
    EXPECT_EQ(reports[1], (Bytes{1, 0x82, 0x03, 0x01, 0x00, 0x02, 0x40, 0xA0, 0x0F}));
    EXPECT_EQ(reports[2], (Bytes{1, 0x82, 0x03, 0x01, 0x00, 0x80, 0x10, 0xFF, 0x7F}));

    // Muted: silence goes out to the sound chip.
    d.command(0x0B);
    d.take();
    spu_cd_audio_reset();
    Drive::advance(2 * 451584);
    ASSERT_EQ(audio().size(), 2u * 2 * 588);
    for (int16_t v : audio()) ASSERT_EQ(v, 0);
}

TEST_F(cdrom_cdda, play_of_a_data_position_reports_playing_without_audio) {
    d.fresh(cdda_disc(dir));
    d.command(0x02, {0x00, 0x02, 0x05});
    d.take();
    d.command(0x03);
    EXPECT_EQ(d.take(), (Bytes{3, 0x82}));
    Drive::advance(5 * 451584);
    EXPECT_TRUE(audio().empty());
    d.command(0x03, {0x01});
    EXPECT_EQ(d.take(), (Bytes{5, 0x83, 0x10})) << "track 1 is data";
    d.command(0x03, {0x04});
    EXPECT_EQ(d.take(), (Bytes{5, 0x83, 0x10})) << "no track 4";
}

// Rollback: restoring a section saved while CD audio played at a guest-set volume feeds the sound chip the same
// samples as the run that never left, even when the abandoned timeline changed the volumes and the read stream.
TEST_F(cdrom_snapshot_audio, rollback_replay_feeds_the_same_cd_samples) {
    d.fresh(cdda_disc(dir));
    d.volumes(0x40, 0x10, 0x08, 0x30);
    d.command(0x03, {0x02});
    d.take();
    Drive::advance(3 * 451584);
    std::vector<uint8_t> saved(cdrom_snapshot_bytes());
    cdrom_snapshot_write(saved.data());
    const uint64_t generation = cdrom_get_stream_generation();
    const uint64_t saved_at = psx_cycle_count;

    spu_cd_audio_reset();
    Drive::advance(4 * 451584);
    const std::vector<int16_t> uninterrupted = audio();
    ASSERT_EQ(uninterrupted.size(), 2u * 4 * 588);

    // The abandoned timeline: new volumes (one pending, not yet applied) and a Setloc.
    d.volumes(0x80, 0, 0, 0x80);
    Drive::reg(2, 2, 0x11);
    d.command(0x02, {0x00, 0x02, 0x30});
    d.take();
    Drive::advance(2 * 451584);

    psx_cycle_count = saved_at;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(cdrom_get_stream_generation(), generation);
    spu_cd_audio_reset();
    Drive::advance(4 * 451584);
    EXPECT_EQ(audio(), uninterrupted);
    // The pending matrix came back too: applying it now gives the saved timeline's volumes, not the abandoned one's.
    std::vector<uint8_t> after(cdrom_snapshot_bytes());
    cdrom_snapshot_write(after.data());
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 23757, after.begin() + 23765),
              std::vector<uint8_t>(saved.begin() + 23757, saved.begin() + 23765));
}

}  // namespace

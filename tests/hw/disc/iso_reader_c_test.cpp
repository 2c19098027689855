#include "hw/disc/iso_reader_c.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "fake_disc_neighbours.h"
#include "mods/mod_runtime_internal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vexlan_fake::mod_disc;
using VexlanV4::RuntimeMods;

// The mod runtime's disc view, set up directly: appended extents and audio tracks, and a plan whose overlay sets the
// first user-data byte of sector 16 to 0xEE.
struct iso_reader_c : ::testing::Test {
    fs::path dir = vexlan_test::temp_dir("iso_reader_c");
    RuntimeMods& mods = VexlanV4::mod_runtime_state();
    std::vector<uint8_t> stored = std::vector<uint8_t>(100 * 2336, 0x3C);
    std::vector<uint8_t> held = std::vector<uint8_t>(1000 * 2352, 0xA5);
    void SetUp() override {
        mod_disc = {};
        reset();
        mods.disc_patches_enabled = true;
    }
    void TearDown() override { reset(); }
    void reset() {
        VexlanV4::mod_clear_disc_additions();
        VexlanV4::ModResolution empty;
        empty.ok = true;
        ASSERT_TRUE(VexlanV4::mod_runtime_install_plan(empty));
        mods.initialized = mods.disc_patches_enabled = mods.disc_patch_failed = false;
    }
    void extents(uint32_t start, uint32_t count) {
        mods.disc_extents = {{start, count, stored.data()}};
        mods.extent_start_lba = start;
    }
    void patch_sector_16() {
        VexlanV4::ModResolution plan;
        plan.ok = true;
        plan.overlays.emplace_back();
        plan.overlays[0].target = VexlanV4::ModPatchTarget::DiscUser;
        plan.overlays[0].offset = 16 * 2048;
        plan.overlays[0].data = {0xEE};
        ASSERT_TRUE(VexlanV4::mod_runtime_install_plan(plan));
        mods.initialized = true;
    }

    // 250000 sectors in two tracks, as a sparse file: track 2 (audio) starts at 200000.
    std::string big_two_track_disc() {
        std::vector<uint8_t> head = vexlan_test::cooked_to_raw(vexlan_test::build_iso({}, "BIG"));
        vexlan_test::write_file(dir / "big.bin", head);
        fs::resize_file(dir / "big.bin", uint64_t(250000) * 2352);
        vexlan_test::write_text(dir / "big.cue", "FILE big.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                                 "TRACK 02 AUDIO\nINDEX 01 44:26:50\n");
        return (dir / "big.cue").string();
    }
    std::string cooked_disc() {
        vexlan_test::write_file(dir / "game.iso", vexlan_test::build_iso({}, "COOKED", 30));
        return (dir / "game.iso").string();
    }
};

TEST_F(iso_reader_c, short_buffers_and_null_handles_are_refused) {
    void* disc = iso_open(cooked_disc().c_str());
    ASSERT_NE(disc, nullptr);
    std::vector<uint8_t> buffer(2352, 0x77);
    EXPECT_EQ(iso_read_sector(disc, 16, buffer.data(), 2047), 0);
    EXPECT_EQ(iso_read_raw_sector(disc, 16, buffer.data(), 2351), 0);
    EXPECT_EQ(buffer[0], 0x77);
    EXPECT_EQ(mod_disc.spans, 0);  // refused before the image was asked
    EXPECT_EQ(iso_read_sector(disc, 16, buffer.data(), 2048), 1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(mod_disc.spans, 1);
    EXPECT_EQ(mod_disc.last_span_lba, 16u);
    // A failed read still closes its span.
    EXPECT_EQ(iso_read_sector(disc, 5000, buffer.data(), 2048), 0);
    EXPECT_EQ(mod_disc.spans, 2);
    int flag = 0;
    EXPECT_EQ(iso_read_subq(disc, 0, buffer.data(), 11, &flag), 0);
    EXPECT_EQ(iso_read_subq(disc, 0, buffer.data(), 12, nullptr), 0);
    iso_close(disc);

    EXPECT_EQ(iso_open((dir / "missing.bin").string().c_str()), nullptr);
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buffer.data(), 2048), 0);
    EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buffer.data(), 2352), 0);
    iso_close(nullptr);
}

TEST_F(iso_reader_c, mod_extents_add_a_data_track_after_the_disc) {
    void* disc = iso_open(big_two_track_disc().c_str());
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(iso_track_count(disc), 2);
    EXPECT_EQ(iso_sector_count(disc), 250000u);
    EXPECT_EQ(iso_track_start_lba(disc, 2), 200000u);
    EXPECT_EQ(iso_track_is_audio(disc, 2), 1);

    extents(300000, 100);
    EXPECT_EQ(iso_track_count(disc), 3);
    EXPECT_EQ(iso_track_start_lba(disc, 3), 300000u);
    EXPECT_EQ(iso_track_pregap_lba(disc, 3), 300000u);
    EXPECT_EQ(iso_sector_count(disc), 300100u);
    EXPECT_EQ(iso_cdda_track_count(disc), 3);  // no audio layout: the plain answers

    uint8_t q[12];
    int flag = 0;
    ASSERT_EQ(iso_read_subq(disc, 300000, q, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    const uint8_t expect[10] = {0x41, 0x03, 0x01, 0x00, 0x00, 0x00, 0x66, 0x42, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(q, expect, 10));
    ASSERT_EQ(iso_read_subq(disc, 200075, q, 12, &flag), 1);  // on the image: track 2, relative 00:01:00
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[4], 0x01);

    uint8_t sector[2352];
    ASSERT_EQ(iso_read_sector(disc, 300050, sector, 2048), 1);
    EXPECT_EQ(sector[0], 0x3C);
    patch_sector_16();
    ASSERT_EQ(iso_read_sector(disc, 16, sector, 2048), 1);
    EXPECT_EQ(sector[0], 0xEE);  // patches apply to image sectors
    ASSERT_EQ(iso_read_raw_sector(disc, 16, sector, 2352), 1);
    EXPECT_EQ(sector[24], 0xEE);
    EXPECT_EQ(sector[25], 'C');
    iso_close(disc);
}

TEST_F(iso_reader_c, cooked_image_has_raw_sectors_only_in_mod_extents) {
    void* disc = iso_open(cooked_disc().c_str());
    ASSERT_NE(disc, nullptr);
    extents(1000, 10);
    uint8_t sector[2352];
    EXPECT_EQ(iso_read_raw_sector(disc, 16, sector, 2352), 0);
    ASSERT_EQ(iso_read_raw_sector(disc, 1005, sector, 2352), 1);
    EXPECT_EQ(sector[15], 2);
    EXPECT_EQ(sector[12], 0x00);
    EXPECT_EQ(sector[13], 0x15);  // LBA 1005 + 150 = 00:15:30
    EXPECT_EQ(sector[14], 0x30);
    iso_close(disc);
}

TEST_F(iso_reader_c, mod_audio_layout_answers_the_cd_audio_player) {
    // 5 tracks: data track 1, audio 2-5, end 5000; track 2 held in memory, the others read from the disc.
    // Installing the plan empties the disc additions: the patch comes first.
    patch_sector_16();
    mods.audio_tracks = {{1000, 1000, 0, held.data()},
                         {2000, 1000, 10, nullptr},
                         {3000, 1000, 1010, nullptr},
                         {4000, 1000, 2010, nullptr}};
    EXPECT_EQ(iso_cdda_track_count(nullptr), 5);  // the layout answers even without a disc
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 5), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 6), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(nullptr, 3), 2000u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(nullptr, 3), 2000u);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 5000u);

    std::vector<uint8_t> raw = vexlan_test::cooked_to_raw(vexlan_test::build_iso({}, "AUDIO", 30));
    vexlan_test::write_file(dir / "game.bin", raw);
    void* disc = iso_open((dir / "game.bin").string().c_str());
    ASSERT_NE(disc, nullptr);
    uint8_t sector[2352];
    ASSERT_EQ(iso_read_cdda_sector(disc, 1200, sector, 2352), 1);  // held by the mod
    EXPECT_EQ(sector[24], 0xA5);
    ASSERT_EQ(iso_read_cdda_sector(disc, 2006, sector, 2352), 1);  // mapped onto disc LBA 16, unpatched
    EXPECT_EQ(sector[24], 0x01);
    EXPECT_EQ(sector[25], 'C');
    EXPECT_EQ(iso_read_cdda_sector(disc, 6000, sector, 2352), 0);
    EXPECT_EQ(mod_disc.spans, 0);  // the layout path takes no timing span

    mods.audio_tracks.clear();
    ASSERT_EQ(iso_read_cdda_sector(disc, 16, sector, 2352), 1);  // no layout: a plain raw read, patched
    EXPECT_EQ(sector[24], 0xEE);
    EXPECT_EQ(iso_cdda_track_count(disc), 1);
    iso_close(disc);
}

}  // namespace

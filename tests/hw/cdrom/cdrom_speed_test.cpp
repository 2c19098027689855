#include <gtest/gtest.h>

#include <string>

#include "cdrom_test_disc.h"
#include "runtime/load_accel.h"

namespace {

using namespace cdrom_test;

struct SpeedFixture : ::testing::Test {
    Drive d;
    std::filesystem::path dir = vexlan_test::temp_dir("cdrom_speed");
    std::string image;
    void SetUp() override {
        DiscImage disc = DiscImage::data(1100);
        disc.put(1002, raw_sector(1002, 0, 0, 0x28, 0));  // a Form 2 sector
        image = disc.write_raw(dir, "big.bin");
        d.fresh(image);
        cdrom_set_speed(1);
    }
    void TearDown() override {
        cdrom_set_speed(1);
        cdrom_init("/nonexistent/no-disc.bin");
        std::filesystem::remove_all(dir);
    }
    void setloc(int32_t lba) {
        const int p = lba + 150;
        d.command(0x02, {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)});
        d.take();
    }
    void start_read(int32_t lba, uint8_t mode = 0x80) {
        d.command(0x0E, {mode});
        d.take();
        setloc(lba);
        d.command(0x06);
        d.take();
    }
    static std::string routes_json() {
        char text[1024];
        cdrom_warm_route_stats_json(text, sizeof text);
        return text;
    }
    static uint64_t sector_gap() {
        Drive::until_flag(100000000);
        Drive::ack();
        return Drive::until_flag(100000000);
    }
};

using cdrom_speed = SpeedFixture;
using cdrom_warm_routes = SpeedFixture;
using cdrom_resident = SpeedFixture;
using cdrom_diagnostics = SpeedFixture;

// ---------------------------------------------------------------------------------------------------------------
// Speed

TEST_F(cdrom_speed, sector_period_by_divisor_and_instant_rate) {
    struct Case {
        int divisor, rate;
        uint8_t mode;
        uint64_t period;
    };
    const Case cases[] = {
        {1, 32, 0x80, 225792}, {1, 32, 0x00, 451584}, {4, 32, 0x80, 56448},
        {0, 32, 0x80, 17640},  {0, 4096, 0x80, 500},  {2, 32, 0x08, 225792 * 2},  // the XA filter keeps real time
    };
    for (const Case& c : cases) {
        d.fresh(image);
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        start_read(10, c.mode);
        EXPECT_EQ(sector_gap(), c.period) << c.divisor << " " << c.rate << " " << int(c.mode);
    }
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdrom_set_instant_rate(5000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(cdrom_speed, post_load_boost_caps_pending_delays) {
    d.command(0x1E);  // ReadTOC: second response 30000000 cycles away
    d.take();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_EQ(Drive::until_flag(40000000), 4096u);
    d.take();
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
    for (int i = 0; i < 200; i++) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

TEST_F(cdrom_speed, loading_lasts_thirty_frames_after_the_last_data_sector) {
    s_frame_count = 100;
    start_read(10);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    // The vblank-query replacement's own devices ask the drive, which registered itself with it.
    psx_vsync_query_hle_set_devices(nullptr);
    EXPECT_EQ(psx_vsync_query_hle_devices()->cdrom_load_in_progress(), 1);
    EXPECT_EQ(psx_vsync_query_hle_devices()->cdrom_cycles_to_irq(0xFFFFFFFFu), cdrom_cycles_to_irq(0xFFFFFFFFu));
    Drive::until_flag(2000000);
    Drive::ack();
    Drive::until_flag(1000000);
    d.command(0x09);  // Pause
    d.take();
    EXPECT_EQ(cdrom_data_read_active(), 0);
    s_frame_count = 130;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 131;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    CdromBurstRecord bursts[4];
    ASSERT_GE(cdrom_get_bursts(bursts, 4), 1);
    EXPECT_EQ(bursts[0].sectors, 2u);
    EXPECT_EQ(bursts[0].first_frame, 100u);
    EXPECT_EQ(cdrom_get_bursts(bursts, 0), 0);
}

// A new session counts its frames from 0 again: the last session's loading must not look like one still going on.
TEST_F(cdrom_speed, a_new_session_starts_without_the_last_sessions_loads) {
    s_frame_count = 5000;
    start_read(10);
    Drive::until_flag(2000000);
    Drive::ack();
    d.command(0x09);  // Pause
    d.take();
    s_frame_count = 0;
    cdrom_init(image.c_str());
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    EXPECT_EQ(cdrom_get_burst_total(), 0u);
    char stats[2048];
    ASSERT_GT(cdrom_timing_stats_json(stats, sizeof stats), 0);
    EXPECT_NE(std::string(stats).find("\"records\":0"), std::string::npos) << stats;
}

// ---------------------------------------------------------------------------------------------------------------
// Warm routes

TEST_F(cdrom_warm_routes, setloc_sequence_enters_follows_and_breaks_a_route) {
    const int32_t entries[2] = {2000, 2100};
    cdrom_register_warm_route(1000, entries, 2, 10);
    struct Step {
        int32_t lba;
        const char* expect;  // a member of the statistics after the step
    };
    const Step steps[] = {
        {1000, "\"armed\":1"},        {2000, "\"active\":1"},      {2000, "\"matches\":1"},
        {2100, "\"next_entry\":2"},   {2200, "\"mismatches\":1"},  {2200, "\"active\":0"},
        {1000, "\"armed\":1"},        {2100, "\"mismatches\":2"},  {2100, "\"armed\":0"},
    };
    for (const Step& s : steps) {
        setloc(s.lba);
        EXPECT_NE(routes_json().find(s.expect), std::string::npos) << s.lba << " " << s.expect << "\n" << routes_json();
    }
    // A 17th route and a 65-entry route are not registered.
    int32_t many[65] = {};
    cdrom_register_warm_route(5, many, 65, 10);
    for (int i = 0; i < 16; i++) cdrom_register_warm_route(10 + i, entries, 2, 10);
    EXPECT_NE(routes_json().find("\"routes\":16"), std::string::npos) << routes_json();
}

TEST_F(cdrom_warm_routes, an_active_route_paces_reads_by_its_rate) {
    const int32_t entries[1] = {20};
    cdrom_register_warm_route(10, entries, 1, 10);
    setloc(10);
    start_read(20);
    EXPECT_EQ(Drive::snap().read_delay, 2 * 56448) << "seek and first sector at the route's rate";
    EXPECT_EQ(sector_gap(), 56448u);
    // The guest does not take the sector: the drive waits as long as it takes.
    Drive::advance(10 * 56448);
    EXPECT_EQ(Drive::snap().int1_pended, 0u);
    EXPECT_EQ(cdrom_cycles_to_irq(4), 0u);
    EXPECT_NE(routes_json().find("\"sectors\":2"), std::string::npos) << routes_json();
}

// ---------------------------------------------------------------------------------------------------------------
// Resident reads

struct Copy {
    int calls = 0;
    int result = 1;
    static int run(void* self) {
        auto c = static_cast<Copy*>(self);
        c->calls++;
        return c->result;
    }
};

Bytes user_data(int32_t lba) {
    Bytes b(2048);
    for (int i = 0; i < 2048; i++) b[size_t(i)] = user_byte(lba, i);
    return b;
}

TEST_F(cdrom_resident, complete_read_leaves_the_drive_after_the_last_sector) {
    for (uint8_t mode : {uint8_t(0x80), uint8_t(0xA0)}) {
        d.fresh(image);
        start_read(1000, mode);
        Copy copy;
        Bytes wrong = user_data(1009);
        wrong[77] ^= 1;
        EXPECT_EQ(cdrom_resident_complete_read(1000, 10, wrong.data(), Copy::run, &copy), 0);
        EXPECT_EQ(cdrom_resident_complete_read(1001, 10, user_data(1010).data(), Copy::run, &copy), 0)
            << "not the read the game just started";
        copy.result = 0;
        EXPECT_EQ(cdrom_resident_complete_read(1000, 10, user_data(1009).data(), Copy::run, &copy), 0);
        EXPECT_EQ(Drive::snap().reading, 1u) << "a refusing callback changes nothing";
        copy.result = 1;
        ASSERT_EQ(cdrom_resident_complete_read(1000, 10, user_data(1009).data(), Copy::run, &copy), 1);
        EXPECT_EQ(copy.calls, 2);
        const auto s = Drive::snap();
        EXPECT_EQ(s.reading, 0u);
        EXPECT_EQ(s.last_sector_lba, 1009);
        EXPECT_EQ(s.read_min * 4500 + s.read_sec * 75 + s.read_sect, 1160u);
        EXPECT_EQ(s.fifo_pos, mode == 0xA0 ? 2060u : 2048u);
        EXPECT_EQ(s.fifo_size, mode == 0xA0 ? 2340u : 2048u);
        EXPECT_EQ(Drive::flag(), 0) << "no interrupt";
        if (mode == 0xA0) {
            EXPECT_EQ(cdrom_read(0x1F801802), 0xEC) << "the error-correction tail is left";
        }
    }
}

TEST_F(cdrom_resident, feed_delivers_the_next_sector_now) {
    start_read(1000, 0xA0);
    ASSERT_EQ(cdrom_resident_feed_sector(1000, user_data(1000).data()), 1);
    EXPECT_EQ(Drive::flag(), 1);
    EXPECT_EQ(cdrom_resident_feed_sector(1001, user_data(1001).data()), 0) << "INT1 not yet acknowledged";
    EXPECT_EQ(Drive::take(), (Bytes{1, 0x22}));
    Drive::reg(3, 0, 0x80);
    for (int i = 0; i < 2060; i++) cdrom_read(0x1F801802);  // header, subheader and data taken
    ASSERT_EQ(cdrom_resident_feed_sector(1001, user_data(1001).data()), 1) << "the ECC tail may remain";
    Drive::take();
    Drive::reg(3, 0, 0x00);
    EXPECT_EQ(cdrom_resident_feed_sector(1002, user_data(1002).data()), 0) << "a Form 2 sector";
    EXPECT_EQ(Drive::snap().read_delay, 225792) << "the next sector one period from now";
    Drive::advance(225792);
    EXPECT_EQ(Drive::flag(), 1);
    EXPECT_EQ(cdrom_get_delivered_lba(), 1002);
}

// ---------------------------------------------------------------------------------------------------------------
// Diagnostics

TEST_F(cdrom_diagnostics, rings_wrap_and_refuse_stale_records) {
    cdrom_debug_clear_trace();
    for (int i = 0; i < 65537; i++) cdrom_read(0x1F801800);
    const CdromTraceEntry* ring;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[0].kind, 'R');

    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    start_read(0);
    const uint64_t first = cdrom_timing_total();
    for (int i = 0; i < 4100; i++) {
        Drive::until_flag(1000000);
        Drive::ack();
    }
    const uint64_t total = cdrom_timing_total();
    ASSERT_GE(total - first, 4100u);
    CdromTimingRecord r;
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    ASSERT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(r.seq, total - 4096);
    EXPECT_EQ(r.flags & (CDROM_TIMING_DATA | CDROM_TIMING_IRQ_ARMED), CDROM_TIMING_DATA | CDROM_TIMING_IRQ_ARMED);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    EXPECT_EQ(cdrom_timing_record(UINT64_MAX, &r), 0);
}

TEST_F(cdrom_diagnostics, timing_statistics_and_last_sector_copy) {
    cdrom_timing_reset();
    char text[4096];
    cdrom_timing_stats_json(text, sizeof text);
    std::string empty = text;
    EXPECT_EQ(empty.find("\"stream_starts\":0,\"records\":0"), 0u) << empty;
    EXPECT_NE(empty.find("\"data_span_cycles\":0"), std::string::npos);
    EXPECT_NE(empty.find("\"late_cycles_avg\":0"), std::string::npos);

    start_read(10);
    for (int i = 0; i < 3; i++) {
        Drive::until_flag(2000000);
        Drive::advance(5000);
        Drive::ack();
    }
    cdrom_timing_stats_json(text, sizeof text);
    std::string stats = text;
    for (const char* member : {"\"stream_starts\":1", "\"data_sectors\":3", "\"schedule_exact\":3", "\"irq_armed\":3",
                               "\"intc_exposed\":3", "\"exposure_delay_max\":5000", "\"late_bins\":[3,0,0,0,0]",
                               "\"read_start_count\":1", "\"latency_upper_cycles\":471584"})
        EXPECT_NE(stats.find(member), std::string::npos) << member << "\n" << stats;
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);

    uint8_t out[16];
    CdromLastSectorInfo info;
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, sizeof out, out, &info), 8u);
    EXPECT_EQ(out[0], user_byte(12, 2040));
    EXPECT_EQ(info.last_sector_lba, 12);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, sizeof out, out, &info), 0u);
}

}  // namespace

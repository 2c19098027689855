#include "hw/cdrom/cdrom.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "cdrom_test_disc.h"
#include "hw/cdrom/cdrom_internal.h"
#include "disc_fixture.h"
#include "runtime/bus/dma.h"

extern "C" uint8_t* g_psx_ram;

namespace {

using namespace cdrom_test;

struct CdromFixture : ::testing::Test {
    Drive d;
    std::filesystem::path dir = vexlan_test::temp_dir("cdrom");
    std::string image;
    void SetUp() override {
        image = DiscImage::data(40).write_raw(dir, "disc.bin");
        d.fresh(image);
    }
    void TearDown() override {
        cdrom_init("/nonexistent/no-disc.bin");
        std::filesystem::remove_all(dir);
    }
    // Setloc to an LBA, ReadN at double speed; the first responses are taken.
    void start_read(int32_t lba, uint8_t mode = 0x80) {
        d.command(0x0E, {mode});
        d.take();
        const int p = lba + 150;
        d.command(0x02, {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)});
        d.take();
        d.command(0x06);
        ASSERT_EQ(d.take(), (Bytes{3, 0x22}));
    }
    static void set_bfrd(bool on) { Drive::reg(3, 0, on ? 0x80 : 0x00); }
};

using cdrom_registers = CdromFixture;
using cdrom_commands = CdromFixture;
using cdrom_timing = CdromFixture;
using cdrom_reading = CdromFixture;
using cdrom_lid = CdromFixture;
using cdrom_snapshot = CdromFixture;
using cdrom_getid = CdromFixture;
using sector_mode = CdromFixture;

// ---------------------------------------------------------------------------------------------------------------
// Registers and interrupt presentation

TEST_F(cdrom_registers, status_enable_flag_and_fifos) {
    EXPECT_EQ(cdrom_read(0x1F801800), 0x18) << "index 0, parameter FIFO empty and not full";
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801802, 0xE5);  // enable register keeps the low 5 bits
    EXPECT_EQ(cdrom_read(0x1F801800) & 3, 1);
    EXPECT_EQ(cdrom_read(0x1F801803), 0xE0) << "flag register reads with the high bits set";
    cdrom_write(0x1F801800, 0);
    EXPECT_EQ(cdrom_read(0x1F801803), 0x05) << "index 0 reads the enable register without high bits";
    for (int i = 0; i < 17; i++) cdrom_write(0x1F801802, uint8_t(i));
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x18, 0x00) << "16 parameters: not empty, full";
    EXPECT_EQ(d.snap().param_count, 16u) << "a 17th parameter byte is dropped";
    EXPECT_EQ(cdrom_read(0x1F801801), 0) << "empty response FIFO";
    EXPECT_EQ(cdrom_read(0x1F801802), 0) << "data FIFO not readable";
    EXPECT_EQ(cdrom_read(0x1F801804), 0) << "outside the register file";
}

// The interrupt generation comes back from save states as stored; counting on from the largest value wraps.
TEST_F(cdrom_registers, interrupt_generation_counts_on_from_any_restored_value) {
    g_cd.irq_generation = INT32_MAX;
    cdrom_latch_stat(3);
    EXPECT_EQ(g_cd.irq_generation, INT32_MIN);
    cdrom_latch_stat(3);
    EXPECT_EQ(g_cd.irq_generation, INT32_MIN + 1);
}

Bytes section();

// A clock step's quick "nothing to do" answer follows every entry that gives the drive work or takes it away.
TEST_F(cdrom_registers, quiet_step_follows_every_writer) {
    Bytes held;
    struct Case {
        const char* what;
        std::function<void()> busy, quiet;
    } cases[] = {
        {"command written, response taken", [&] { d.command(0x01); }, [&] { d.take(); }},
        {"response restored from a snapshot",
         [&] {
             d.command(0x01);
             held = section();
             d.take();
             ASSERT_TRUE(cdrom_step_quiet());
             ASSERT_EQ(cdrom_snapshot_read(held.data(), uint32_t(held.size())), 1);
         },
         [&] { d.take(); }},
        {"read started, drive reset", [&] { start_read(16); }, [&] { d.fresh(image); }},
        {"lid opened, drive reset", [] { debug_force_cd_reinsert(); }, [&] { d.fresh(image); }},
        {"response presented by the clock", [&] { d.command(0x01); d.advance(5000); }, [&] { d.take(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cdrom_step_quiet());
        c.busy();
        EXPECT_FALSE(cdrom_step_quiet());
        c.quiet();
        EXPECT_TRUE(cdrom_step_quiet());
    }
    // A spin-up keeps the drive quiet until the cycle it ends on.
    d.power_on(image);
    ASSERT_NE(g_cd.spin_up_due, 0u);
    EXPECT_TRUE(cdrom_step_quiet());
    psx_cycle_count = g_cd.spin_up_due;
    EXPECT_FALSE(cdrom_step_quiet());
}

TEST_F(cdrom_registers, response_is_flagged_at_once_and_raised_5000_cycles_later) {
    d.command(0x01);
    EXPECT_EQ(d.flag(), 3);
    EXPECT_EQ(i_stat & 4, 0u);
    d.advance(4999);
    EXPECT_EQ(i_stat & 4, 0u);
    EXPECT_EQ(cdrom_cycles_to_irq(4), 1u);
    EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu) << "a mask without the CD-ROM line asks for nothing";
    d.advance(1);
    EXPECT_EQ(i_stat & 4, 4u);
    EXPECT_EQ(cdrom_cycles_to_irq(4), 0u) << "an enabled, unacknowledged response stays due";
    d.ack();
    EXPECT_EQ(cdrom_cycles_to_irq(4), 0xFFFFFFFFu);

    // Masked by the enable register: visible in the flag register, never raised.
    i_stat = 0;
    Drive::reg(2, 1, 0x00);
    d.command(0x01);
    d.advance(20000);
    EXPECT_EQ(d.flag(), 3);
    EXPECT_EQ(i_stat & 4, 0u);
}

TEST_F(cdrom_registers, command_written_while_unacknowledged_waits_for_the_ack) {
    d.command(0x01);
    d.command(0x0F);  // Getparam, queued
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x80, 0x80);
    d.advance(100000);
    Bytes first = d.take();  // the acknowledge runs the queued command at once
    EXPECT_EQ(first, (Bytes{3, 0x02}));
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x80, 0x00);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02, 0x00, 0x00, 0x00, 0x00}));
}

// ---------------------------------------------------------------------------------------------------------------
// Commands: first responses on a disc of 40 data sectors

TEST_F(cdrom_commands, first_responses) {
    struct Case {
        const char* name;
        uint8_t cmd;
        std::initializer_list<uint8_t> params;
        Bytes expected;  // INT number, then bytes
    };
    const Case cases[] = {
        {"Getstat", 0x01, {}, {3, 0x02}},
        {"Setloc 99:59:74", 0x02, {0x99, 0x59, 0x74}, {3, 0x02}},
        {"Setloc 00:02:00", 0x02, {0x00, 0x02, 0x00}, {3, 0x02}},
        {"Setloc bad second", 0x02, {0x00, 0x60, 0x00}, {5, 0x03, 0x10}},
        {"Setloc bad frame", 0x02, {0x00, 0x02, 0x75}, {5, 0x03, 0x10}},
        {"Setloc too few", 0x02, {0x00, 0x02}, {3, 0x02}},
        {"Setmode", 0x0E, {0x80}, {3, 0x02}},
        {"Setfilter", 0x0D, {0x01, 0x02}, {3, 0x02}},
        {"Getparam", 0x0F, {}, {3, 0x02, 0x80, 0x00, 0x01, 0x02}},
        {"Test 0x20", 0x19, {0x20}, {3, 0x94, 0x09, 0x19, 0xC0}},
        {"Test other", 0x19, {0x04}, {3, 0x02}},
        {"GetTN", 0x13, {}, {3, 0x02, 0x01, 0x01}},
        {"GetTD end", 0x14, {0x00}, {3, 0x02, 0x00, 0x02}},  // 40 sectors + 150 = 00:02:40
        {"GetTD 0xAA", 0x14, {0xAA}, {3, 0x02, 0x00, 0x02}},
        {"GetTD track 1", 0x14, {0x01}, {3, 0x02, 0x00, 0x02}},
        {"MotorOn while on", 0x07, {}, {5, 0x03, 0x20}},
        {"Mute", 0x0B, {}, {3, 0x02}},
        {"invalid 0x00", 0x00, {}, {5, 0x03}},
        {"invalid 0x1F", 0x1F, {}, {5, 0x03}},
        {"GetlocP before reading", 0x11, {}, {3, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        d.command(c.cmd, c.params);
        EXPECT_EQ(d.take(), c.expected) << c.name;
    }
    EXPECT_EQ(cdrom_get_setloc_lba(), 0) << "the refused Setlocs changed nothing";
}

// The netplay command log asks the session through the table netplay registers: nothing without one or while the
// session does not want the tick, and the session's tick and resimulation flag on each line when it does.
TEST_F(cdrom_commands, netplay_log_asks_the_registered_session) {
    static int active;
    const CdromNetplayTrace trace = {[] { return active; }, [] { return 77u; }, [] { return 1; }};
    struct Case {
        const char* name;
        const CdromNetplayTrace* trace;
        int active;
        bool logged;
    };
    const Case cases[] = {
        {"no table", nullptr, 1, false},
        {"tick not wanted", &trace, 0, false},
        {"tick wanted", &trace, 1, true},
    };
    for (const Case& c : cases) {
        cdrom_set_netplay_trace(c.trace);
        active = c.active;
        testing::internal::CaptureStderr();
        d.command(0x01);
        d.take();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("rb cd-cmd ISSUE sim=77 ") != std::string::npos, c.logged) << c.name << ": " << log;
        EXPECT_EQ(log.find(" resim=1\n") != std::string::npos, c.logged) << c.name << ": " << log;
    }
    cdrom_set_netplay_trace(nullptr);
}

TEST_F(cdrom_commands, without_a_disc) {
    d.fresh("");
    struct Case {
        const char* name;
        uint8_t cmd;
        Bytes expected;
    };
    const Case cases[] = {
        {"Getstat", 0x01, {3, 0x10}},
        {"GetTN", 0x13, {3, 0x10, 0x01, 0x01}},
        {"GetTD", 0x14, {5, 0x11, 0x80}},
        {"ReadN", 0x06, {5, 0x11}},
        {"Play", 0x03, {5, 0x11}},
        {"SeekL", 0x15, {5, 0x15}},
    };
    for (const Case& c : cases) {
        d.command(c.cmd);
        EXPECT_EQ(d.take(), c.expected) << c.name;
    }
    d.command(0x1A);
    EXPECT_EQ(d.take(), (Bytes{3, 0x10}));
    d.until_flag(100000);
    EXPECT_EQ(d.take(), (Bytes{5, 0x18, 0x80})) << "GetID second response without a disc";
}

TEST_F(cdrom_commands, second_responses_and_their_delays) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> setup;
        uint8_t cmd;
        uint64_t delay;
        Bytes second;
    };
    const Case cases[] = {
        {"Init", {}, 0x0A, 131072, {2, 0x02}},
        {"GetID", {}, 0x1A, 33868, {2, 0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"ReadTOC", {}, 0x1E, 30000000, {2, 0x02}},
        {"Stop", {}, 0x08, 30000, {2, 0x00}},
        {"MotorOn after Stop", {{0x08, {}}}, 0x07, 30000, {2, 0x02}},
        {"SeekL near", {{0x02, {0x00, 0x02, 0x05}}}, 0x15, 2048, {2, 0x22}},
        {"SeekL far", {{0x02, {0x00, 0x02, 0x20}}}, 0x15, 1806336, {2, 0x22}},
        {"Pause when idle", {}, 0x09, 5000, {2, 0x02}},
    };
    for (const Case& c : cases) {
        d.fresh(image);
        for (auto& [cmd, params] : c.setup) {
            cdrom_write(0x1F801800, 0);
            for (uint8_t p : params) cdrom_write(0x1F801802, p);
            cdrom_write(0x1F801801, cmd);
            d.take();
            d.until_flag(40000000);
            if (d.flag()) d.take();
        }
        d.command(c.cmd);
        d.take();
        const uint64_t start = psx_cycle_count;
        d.until_flag(40000000);
        EXPECT_EQ(psx_cycle_count - start, c.delay) << c.name;
        EXPECT_EQ(d.take(), c.second) << c.name;
    }
}

TEST_F(cdrom_commands, new_command_discards_an_armed_second_response) {
    d.command(0x08);  // Stop
    d.take();
    d.until_flag(100000);
    d.take();
    d.command(0x07);  // MotorOn
    d.take();
    d.command(0x0F);  // Getparam reports the status without touching it
    EXPECT_EQ(d.take(), (Bytes{3, 0x00, 0x00, 0x00, 0x00, 0x00}));
    d.advance(1000000);
    EXPECT_EQ(d.flag(), 0) << "the MotorOn second response was dropped";
    d.command(0x0F);
    EXPECT_EQ(d.take()[1], 0x00) << "motor bit still clear";
}

// GetID names the mounted disc's market: from its boot serial through the region table, else from the licence
// text of sector 4; a disc that tells neither gets the American letters.
TEST_F(cdrom_getid, identification_letters_follow_the_disc_region) {
    struct Case {
        const char* what;
        const char* boot;     // SYSTEM.CNF text, or null for no file system
        const char* licence;  // text of sector 4, or null
        const char* letters;
    };
    const Case cases[] = {
        {"European serial", "BOOT = cdrom:\\SLES_123.45;1\r\n", nullptr, "SCEE"},
        {"Japanese serial", "BOOT = cdrom:\\SLPS_012.34;1\r\n", nullptr, "SCEI"},
        {"American serial", "BOOT = cdrom:\\SCUS_944.55;1\r\n", nullptr, "SCEA"},
        {"serial outranks the licence", "BOOT = cdrom:\\SCPS_100.01;1\r\n",
         "          Licensed  by          Sony Computer Entertainment Euro pe   ", "SCEI"},
        {"licence of Europe, no serial", "BOOT = cdrom:PSX.EXE;1\r\n",
         "          Licensed  by          Sony Computer Entertainment Euro pe   ", "SCEE"},
        {"licence of Japan, no file system", nullptr,
         "          Licensed  by          Sony Computer Entertainment Inc.", "SCEI"},
        {"neither", nullptr, nullptr, "SCEA"},
    };
    for (const Case& c : cases) {
        Bytes cooked(40 * 2048, 0);
        if (c.boot) {
            std::string boot = c.boot;
            cooked = vexlan_test::build_iso({{"SYSTEM.CNF", Bytes(boot.begin(), boot.end())}}, "REGION", 40);
        }
        if (c.licence) std::memcpy(&cooked[4 * 2048], c.licence, std::strlen(c.licence));
        vexlan_test::write_file(dir / "region.bin", vexlan_test::cooked_to_raw(cooked));
        d.fresh((dir / "region.bin").string());
        d.command(0x1A);
        d.take();
        d.until_flag(100000);
        const Bytes second = d.take();
        ASSERT_EQ(second.size(), 9u) << c.what;
        EXPECT_EQ(std::string(second.begin() + 5, second.end()), c.letters) << c.what;
    }
}

TEST_F(cdrom_commands, pause_while_reading_waits_by_position_and_speed) {
    for (uint8_t mode : {uint8_t(0x80), uint8_t(0x00)}) {
        d.fresh(image);
        start_read(0, mode);
        d.command(0x09);
        d.take();
        const uint64_t start = psx_cycle_count;
        d.until_flag(3000000);
        EXPECT_EQ(psx_cycle_count - start, mode ? 1124584u : 2249168u);
        EXPECT_EQ(d.take(), (Bytes{2, 0x02}));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Read timing

TEST_F(cdrom_timing, first_sector_delay_by_seek_distance_and_motor) {
    struct Case {
        const char* name;
        int32_t target;
        bool motor_off;
        int32_t expected;
    };
    // Nothing read yet: the seek counts from the read position 00:00:00 (LBA -150), or from LBA 0 with the motor off.
    const Case cases[] = {
        {"near", -140, false, 20000 + 451584},
        {"2249 sectors", 2099, false, int32_t(2249LL * 33868800 / 324000) + 451584},
        {"2250 sectors", 2100, false, int32_t(2250LL * 33868800 / 324000) + 10160640 + 451584},
        {"motor off", 10, true, 20000 + 33868800 + 451584},
    };
    for (const Case& c : cases) {
        d.fresh(image);
        if (c.motor_off) {
            d.command(0x08);
            d.take();
            d.until_flag(100000);
            d.take();
        }
        const int p = c.target + 150;
        d.command(0x0E, {0x80});
        d.take();
        d.command(0x02, {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)});
        d.take();
        d.command(0x06);
        d.take();
        EXPECT_EQ(d.snap().read_delay, c.expected) << c.name;
    }
}

TEST_F(cdrom_timing, first_int1_after_seek_and_two_periods_then_one_per_period) {
    start_read(2);
    d.until_flag(2000000);  // first sector: delivered LBA 2
    d.take();
    d.command(0x02, {0x00, 0x02, 0x13});  // 10 sectors past the next one
    d.take();
    d.command(0x06);
    const uint64_t issued = psx_cycle_count;
    d.take();
    i_stat = 0;
    d.until_flag(2000000);
    EXPECT_EQ(psx_cycle_count - issued, 20000u + 451584u);
    EXPECT_EQ(i_stat & 4, 0u);
    d.advance(5000);
    EXPECT_EQ(i_stat & 4, 4u) << "presented 5000 cycles after latching";
    EXPECT_EQ(d.take(), (Bytes{1, 0x22}));
    const uint64_t second = psx_cycle_count;
    d.until_flag(1000000);
    EXPECT_EQ(psx_cycle_count - second, 225792u - 5000u) << "one double-speed period after the first";
    EXPECT_EQ(cdrom_get_delivered_lba(), 14);
}

TEST_F(cdrom_timing, held_back_int1_is_presented_500_cycles_after_the_ack_or_lost) {
    start_read(5);
    d.until_flag(2000000);  // INT1 for LBA 5, not acknowledged
    d.advance(225792);      // LBA 6 arrives while the flag register is busy and no DMA runs
    auto s = d.snap();
    EXPECT_EQ(s.pending_dataready, 1);
    EXPECT_EQ(s.int1_pended, 1u);
    EXPECT_EQ(s.int1_lost, 0u);
    d.advance(225792);  // LBA 7: the held-back interrupt for LBA 6 is lost
    s = d.snap();
    EXPECT_EQ(s.int1_pended, 2u);
    EXPECT_EQ(s.int1_lost, 1u);
    d.ack();
    d.advance(499);
    EXPECT_EQ(d.flag(), 0);
    d.advance(1);
    EXPECT_EQ(d.flag(), 1);
    set_bfrd(true);
    EXPECT_EQ(cdrom_read(0x1F801802), user_byte(7, 0)) << "the ring read index points at the held-back sector";
}

TEST_F(cdrom_timing, accelerated_drive_waits_at_most_one_period_for_the_guest) {
    cdrom_set_speed(4);
    start_read(0);
    d.until_flag(2000000);
    const uint64_t first = psx_cycle_count;
    const auto before = d.snap();
    // The guest never acknowledges: the drive waits one real period, then runs on (one scaled period later).
    while (d.snap().int1_pended == before.int1_pended && psx_cycle_count - first < 1000000) d.advance(1000);
    EXPECT_GE(psx_cycle_count - first, 225792u);
    EXPECT_LE(psx_cycle_count - first, 225792u + 56448u + 1000u);
    EXPECT_GT(d.snap().accel_consumer_waits, before.accel_consumer_waits);
}

// ---------------------------------------------------------------------------------------------------------------
// Sector ring, data FIFO and DMA

TEST_F(cdrom_reading, readn_stream_through_dma_into_ram) {
    const uint64_t dropped = d.snap().ring_dropped;  // a session counter: earlier tests' drops are in it
    dma_init();
    dma_write(0x1F8010F0, 0x0FEDCBA9);
    start_read(20);
    for (int32_t lba = 20; lba < 23; lba++) {
        d.until_flag(2000000);
        EXPECT_EQ(d.take(), (Bytes{1, 0x22})) << lba;
        set_bfrd(true);
        EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
        dma_write(0x1F8010B0, 0x10000);
        dma_write(0x1F8010B4, 0);  // a sector's words
        dma_write(0x1F8010B8, 0x11000000);
        dma_advance(10000);
        EXPECT_EQ(dma_cdrom_transfer_active(), 0);
        for (int i = 0; i < 2048; i++)
            if (g_psx_ram[0x10000 + i] != user_byte(lba, i)) {
                ADD_FAILURE() << "LBA " << lba << " byte " << i;
                break;
            }
        set_bfrd(false);
    }
    EXPECT_EQ(d.snap().ring_dropped, dropped);
}

TEST_F(cdrom_reading, dma_of_two_sectors_takes_the_second_as_it_arrives) {
    dma_init();
    dma_write(0x1F8010F0, 0x0FEDCBA9);
    start_read(20);
    d.until_flag(2000000);  // INT1 for LBA 20, left unacknowledged while the DMA runs
    set_bfrd(true);
    dma_write(0x1F8010B0, 0x20000);
    dma_write(0x1F8010B4, 1024);
    dma_write(0x1F8010B8, 0x11000000);
    dma_advance(5000);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1) << "waiting for the second sector";
    const uint64_t pended = d.snap().int1_pended;
    d.advance(225792);  // LBA 21 goes straight to the running DMA
    EXPECT_EQ(d.snap().int1_pended, pended) << "no interrupt held back: the DMA consumes the previous one";
    CdromTimingRecord r;
    ASSERT_EQ(cdrom_timing_record(cdrom_timing_total() - 1, &r), 1);
    EXPECT_EQ(r.flags, CDROM_TIMING_DATA | CDROM_TIMING_DMA_REFILL);
    dma_advance(5000);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    for (int i = 0; i < 4096; i++)
        if (g_psx_ram[0x20000 + i] != user_byte(20 + i / 2048, i % 2048)) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
}

TEST_F(cdrom_reading, byte_reads_and_whole_sector_forms) {
    struct Case {
        const char* name;
        const char* image;  // bin: raw sectors; iso: cooked; chd: a MODE1 track, as a CHD made from an ISO
        uint8_t mode;
        int32_t size;
        uint32_t words;
        Bytes head;  // first bytes of the FIFO
        int last;    // last byte of a whole sector, -1: not checked
    };
    // The CHD keeps only the user data; the drive gets the Mode 2 Form 1 sector a PS1 disc holds, read as data.
    const Case cases[] = {
        {"user data", "bin", 0x80, 2048, 512, {user_byte(3, 0), user_byte(3, 1)}, -1},
        {"whole raw sector", "bin", 0xA0, 2340, 585, {0x00, 0x02, 0x03, 0x02, 0x00, 0x00, 0x08, 0x00}, 0xEC},
        {"whole sector synthesised", "iso", 0xA0, 2060, 515, {0x00, 0x02, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00}, -1},
        {"cooked CHD user data", "chd", 0x80, 2048, 512, {user_byte(3, 0), user_byte(3, 1)}, -1},
        {"cooked CHD whole sector", "chd", 0xA0, 2340, 585, {0x00, 0x02, 0x03, 0x02, 0x00, 0x00, 0x08, 0x00}, -1},
    };
    vexlan_test::ChdSpec chd;
    chd.tracks = {{"MODE1", 40}};
    for (int32_t lba = 0; lba < 40; lba++) {
        chd.frames.emplace_back(2352, 0);
        for (int i = 0; i < 2048; i++) chd.frames.back()[size_t(i)] = user_byte(lba, i);
    }
    vexlan_test::write_file(dir / "disc.chd", vexlan_test::build_chd(chd));
    for (const Case& c : cases) {
        const std::string kind = c.image;
        d.fresh(kind == "iso" ? DiscImage::data(40).write_cooked(dir, "disc.iso")
                              : kind == "chd" ? (dir / "disc.chd").string() : image);
        start_read(3, c.mode);
        d.until_flag(2000000);
        set_bfrd(true);
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.words) << c.name;
        Bytes got;
        while (cdrom_read(0x1F801800) & 0x40) got.push_back(cdrom_read(0x1F801802));
        ASSERT_EQ(got.size(), size_t(c.size)) << c.name;
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), got.begin())) << c.name;
        const size_t data_at = c.mode == 0xA0 ? 12 : 0;
        EXPECT_EQ(got[data_at + 100], user_byte(3, 100)) << c.name;
        if (c.last >= 0) {
            EXPECT_EQ(got[2339], c.last) << c.name;
        }
    }
}

TEST_F(cdrom_reading, ninth_unread_sector_overwrites_the_first_slot) {
    const uint64_t dropped = d.snap().ring_dropped;  // a session counter: earlier tests' drops are in it
    start_read(0);
    for (int i = 0; i < 9; i++) {
        d.until_flag(2000000);
        d.take();
    }
    EXPECT_EQ(d.snap().ring_dropped - dropped, 1u);
}

TEST_F(cdrom_reading, getlocl_is_refused_until_the_first_sector_arrives) {
    start_read(4);
    d.command(0x10);
    EXPECT_EQ(d.take(), (Bytes{5, 0x23, 0x80}));
    d.until_flag(2000000);
    d.take();
    d.command(0x10);
    EXPECT_EQ(d.take(), (Bytes{3, 0x00, 0x02, 0x04, 0x02, 0x00, 0x00, 0x08, 0x00}));
    d.command(0x11);
    EXPECT_EQ(d.take(), (Bytes{3, 0x01, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x05}));
}

TEST_F(cdrom_reading, readn_at_the_next_sector_continues_the_stream) {
    start_read(0);
    d.until_flag(2000000);
    d.take();
    d.command(0x02, {0x00, 0x02, 0x01});  // exactly the next sector
    d.take();
    const auto before = d.snap();
    d.command(0x06);
    EXPECT_EQ(d.take(), (Bytes{3, 0x22}));
    const auto after = d.snap();
    EXPECT_EQ(after.read_delay, before.read_delay) << "no restart, no seek";
    d.until_flag(1000000);
    EXPECT_EQ(cdrom_get_delivered_lba(), 1);
}

TEST_F(cdrom_reading, read_from_frame_73_crosses_into_the_next_second) {
    // 00:02:73 is LBA 73; the fourth sector read is 00:03:01. A raw image carries its own headers, a cooked one
    // gets them from the drive's position, which must carry frame 74 into the next second.
    const uint8_t positions[4][3] = {{0x00, 0x02, 0x73}, {0x00, 0x02, 0x74}, {0x00, 0x03, 0x00}, {0x00, 0x03, 0x01}};
    const DiscImage disc = DiscImage::data(80);
    for (bool cooked : {false, true}) {
        d.fresh(cooked ? disc.write_cooked(dir, "second.iso") : disc.write_raw(dir, "second.bin"));
        start_read(73, 0xA0);  // double speed, whole sector: the header leads the FIFO
        for (int32_t n = 0; n < 4; n++) {
            const int32_t lba = 73 + n;
            const char* kind = cooked ? "cooked LBA " : "raw LBA ";
            d.until_flag(2000000);
            ASSERT_EQ(d.take(), (Bytes{1, 0x22})) << kind << lba;
            set_bfrd(true);
            Bytes got;
            while (cdrom_read(0x1F801800) & 0x40) got.push_back(cdrom_read(0x1F801802));
            set_bfrd(false);
            ASSERT_EQ(got.size(), cooked ? 2060u : 2340u) << kind << lba;
            const Bytes header = {positions[n][0], positions[n][1], positions[n][2], 0x02};
            EXPECT_TRUE(std::equal(header.begin(), header.end(), got.begin())) << kind << lba;
            for (int i = 0; i < 2048; i++)
                if (got[12 + i] != user_byte(lba, i)) {
                    ADD_FAILURE() << kind << lba << " byte " << i;
                    break;
                }
            d.command(0x10);  // GetlocL: the header of the sector just read
            const Bytes loc = d.take();
            ASSERT_GE(loc.size(), 4u) << kind << lba;
            EXPECT_TRUE(std::equal(header.begin(), header.begin() + 3, loc.begin() + 1)) << kind << lba;
        }
    }
}

TEST_F(cdrom_reading, unreadable_sectors_read_as_zeros) {
    start_read(38);
    for (int i = 0; i < 3; i++) {  // 38, 39, then past the end of the image
        d.until_flag(2000000);
        d.take();
    }
    set_bfrd(true);
    EXPECT_EQ(cdrom_get_delivered_lba(), 40);
    EXPECT_EQ(cdrom_read(0x1F801802), 0);
    EXPECT_EQ(cdrom_read(0x1F801800) & 0x40, 0x40) << "a zero sector is still a sector";
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up after power-on

using cdrom_start_up = CdromFixture;

// The first Getstat after power-on reports the shell as open and clears the report; the motor takes a second to
// spin up, and until then the commands that need the disc are refused with "cannot respond yet".
TEST_F(cdrom_start_up, shell_reported_once_then_commands_wait_for_the_motor) {
    d.power_on(image);
    const uint64_t powered = psx_cycle_count;
    struct Step {
        const char* name;
        uint8_t cmd;
        std::initializer_list<uint8_t> params;
        Bytes expected;
    };
    const Step spinning[] = {
        {"Getstat first", 0x01, {}, {3, 0x10}},
        {"Getstat again", 0x01, {}, {3, 0x00}},
        {"Setloc", 0x02, {0x00, 0x02, 0x10}, {3, 0x00}},
        {"SeekL", 0x15, {}, {5, 0x01, 0x80}},
        {"ReadN", 0x06, {}, {5, 0x01, 0x80}},
        {"Play", 0x03, {}, {5, 0x01, 0x80}},
        {"Init", 0x0A, {}, {3, 0x00}},
    };
    for (const Step& s : spinning) {
        d.command(s.cmd, s.params);
        EXPECT_EQ(d.take(), s.expected) << s.name;
    }
    d.until_flag(200000);
    EXPECT_EQ(d.take(), (Bytes{2, 0x00})) << "Init completes with the motor still spinning up";
    d.advance(powered + kSpinUp - 1 - psx_cycle_count);
    d.command(0x15);
    EXPECT_EQ(d.take(), (Bytes{5, 0x01, 0x80})) << "one cycle before the second is up";
    d.advance(1);
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02}));
    d.command(0x15);
    EXPECT_EQ(d.take(), (Bytes{3, 0x42}));
    d.until_flag(2000000);
    EXPECT_EQ(d.take(), (Bytes{2, 0x22})) << "the seek completes";
}

// MotorOn during the start-up answers when the motor is at speed; Stop ends the start-up with the motor off.
TEST_F(cdrom_start_up, motor_on_answers_at_the_end_and_stop_ends_it) {
    d.power_on(image);
    const uint64_t powered = psx_cycle_count;
    d.command(0x07);
    EXPECT_EQ(d.take(), (Bytes{3, 0x10}));
    d.until_flag(2 * kSpinUp);
    EXPECT_EQ(psx_cycle_count - powered, kSpinUp);
    EXPECT_EQ(d.take(), (Bytes{2, 0x12}));

    d.power_on(image);
    d.command(0x08);
    d.take();
    d.until_flag(100000);
    EXPECT_EQ(d.take(), (Bytes{2, 0x10}));
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x12})) << "the shell report, then the motor Getstat turns on";
    d.command(0x02, {0x00, 0x02, 0x05});
    d.take();
    d.command(0x15);
    EXPECT_EQ(d.take(), (Bytes{3, 0x42})) << "no start-up left to wait for";
}

// Left alone, the drive turns its motor bit on at the step that reaches the end of the second, and not before.
TEST_F(cdrom_start_up, motor_reaches_speed_on_the_step_that_ends_the_second) {
    d.power_on(image);
    ASSERT_NE(g_cd.spin_up_due, 0u);
    d.advance(kSpinUp - 1);
    EXPECT_NE(g_cd.spin_up_due, 0u);
    EXPECT_FALSE(g_cd.stat_reg & kStatMotor);
    d.advance(1);
    EXPECT_EQ(g_cd.spin_up_due, 0u);
    EXPECT_TRUE(g_cd.stat_reg & kStatMotor);
}

// A snapshot taken during the start-up keeps the time left and the shell report.
TEST_F(cdrom_start_up, snapshot_keeps_the_time_left) {
    d.power_on(image);
    const uint64_t powered = psx_cycle_count;
    d.advance(kSpinUp / 2);
    Bytes saved(cdrom_snapshot_bytes());
    cdrom_snapshot_write(saved.data());
    d.fresh(image);
    psx_cycle_count += 5555;
    const uint64_t loaded = psx_cycle_count;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x10}));
    d.advance(loaded + (powered + kSpinUp - (powered + kSpinUp / 2)) - 1 - psx_cycle_count);
    d.command(0x15);
    EXPECT_EQ(d.take(), (Bytes{5, 0x01, 0x80}));
    d.advance(1);
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02}));

    // An older section has no start-up: the drive is ready at once.
    d.power_on(image);
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), 23745), 1);
    d.command(0x01);
    d.take();
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02}));
}

// ---------------------------------------------------------------------------------------------------------------
// Lid and roster

TEST_F(cdrom_lid, roster_keeps_eight_valid_paths) {
    std::string long_path(1024, 'x');
    const char* paths[9] = {"a", "b", nullptr, "d", long_path.c_str(), "f", "g", "h", "i"};
    cdrom_disc_roster_set(paths, 9, 3);
    EXPECT_EQ(cdrom_disc_roster_count(), 6);
    EXPECT_STREQ(cdrom_disc_roster_path(3), "d");
    EXPECT_STREQ(cdrom_disc_roster_path(6), "h");
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(7), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 3);
    EXPECT_EQ(cdrom_disc_select(7), 0);
}

TEST_F(cdrom_lid, disc_swap_opens_the_lid_for_two_seconds) {
    std::string second = DiscImage::data(60).write_raw(dir, "disc2.bin");
    const char* paths[2] = {image.c_str(), second.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    d.command(0x01);  // INT3 left unacknowledged
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(vexlan_fake::cd.disc_scope, 2);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02})) << "the lid interrupt waits for the flag register";
    EXPECT_EQ(d.take(), (Bytes{5, 0x11, 0x08}));
    d.command(0x06);
    EXPECT_EQ(d.take(), (Bytes{5, 0x11})) << "no disc while the lid is open";
    d.advance(67737600);
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x12}));
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x02}));
    EXPECT_EQ(cdrom_mounted_sector_count(), 60u);
    EXPECT_EQ(cdrom_disc_selected(), 2);

    const char* one[1] = {image.c_str()};
    cdrom_disc_roster_set(one, 1, 1);
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(vexlan_fake::cd.disc_scope, 0) << "a single disc gives save states no disc scope";
}

// A drive that had no disc gets none from an image that does not open.
TEST_F(cdrom_lid, failed_swap_leaves_the_drive_empty) {
    d.fresh((dir / "no-disc.bin").string());
    const std::string missing = (dir / "missing.bin").string();
    const char* paths[1] = {missing.c_str()};
    cdrom_disc_roster_set(paths, 1, 0);
    EXPECT_EQ(cdrom_disc_select(1), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    d.take();
    d.advance(67737600);
    d.command(0x01);
    EXPECT_EQ(d.take(), (Bytes{3, 0x10}));
    EXPECT_EQ(cdrom_has_disc(), 0);
}

// The new image is opened before the old one is closed: one that does not open (missing, a folder) leaves the old
// disc in the drive with its lid shut, and the game reads on from it.
TEST_F(cdrom_lid, disc_swap_to_an_image_that_does_not_open_keeps_the_old_disc) {
    std::filesystem::create_directories(dir / "folder.bin");
    const std::string bad[] = {(dir / "missing.bin").string(), (dir / "folder.bin").string()};
    for (const std::string& second : bad) {
        const char* paths[2] = {image.c_str(), second.c_str()};
        cdrom_disc_roster_set(paths, 2, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cdrom_disc_select(2), 0) << second;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("disc 2 (" + second + ") could not be opened; disc 1 stays in the drive"), std::string::npos)
            << log;
        EXPECT_EQ(cdrom_disc_selected(), 1);
        EXPECT_EQ(cdrom_has_disc(), 1);
        EXPECT_EQ(cdrom_mounted_sector_count(), 40u);
        d.command(0x01);
        EXPECT_EQ(d.take(), (Bytes{3, 0x02})) << "no lid interrupt, the motor still on";
        start_read(16);
        d.until_flag(2000000);
        EXPECT_EQ(d.take(), (Bytes{1, 0x22})) << second << ": the old disc still reads";
        d.command(0x09);  // Pause
        d.take();
        d.until_flag(3000000);
        d.take();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Snapshot section

Bytes section() {
    Bytes b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

TEST_F(cdrom_snapshot, layout_and_round_trip_mid_stream) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 23773u);
    start_read(10, 0xA0);
    d.until_flag(2000000);
    d.take();
    d.advance(100000);
    set_bfrd(true);
    for (int i = 0; i < 5; i++) cdrom_read(0x1F801802);
    d.command(0x01);  // a response 5000 cycles from presentation
    d.advance(2000);
    const Bytes saved = section();
    EXPECT_EQ(saved[0], 0);
    EXPECT_EQ(std::string(saved.begin() + 4935, saved.begin() + 4939), "CDF2");
    EXPECT_EQ(std::string(saved.begin() + 23739, saved.begin() + 23743), "CDF4");
    EXPECT_EQ(std::string(saved.begin() + 23745, saved.begin() + 23749), "CDF5");
    EXPECT_EQ(std::string(saved.begin() + 23753, saved.begin() + 23757), "CDF6");

    // Play on, then restore at another cycle: everything relative comes back the same.
    d.advance(1000000);
    psx_cycle_count += 12345678;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(section(), saved);
    EXPECT_EQ(cdrom_cycles_to_irq(4), 3000u) << "the response due in 3000 cycles when saved";
    EXPECT_EQ(d.snap().fifo_pos, 5u);
    EXPECT_EQ(d.snap().fifo_size, 2340u);
}

TEST_F(cdrom_snapshot, older_layouts_restore_with_defaults) {
    start_read(10);
    d.until_flag(2000000);
    set_bfrd(true);
    cdrom_read(0x1F801802);
    Bytes saved = section();
    for (uint32_t length : {4935u, 23739u, 23745u, 23753u}) {
        d.fresh(image);
        ASSERT_EQ(cdrom_snapshot_read(saved.data(), length), 1) << length;
        auto s = d.snap();
        EXPECT_EQ(s.fifo_pos, 1u);
        EXPECT_EQ(s.fifo_size, 2048u);
        EXPECT_EQ(cdrom_read(0x1F801802), user_byte(10, 1)) << length;
    }
    // Base only: the FIFO's sector is also slot 0, so BFRD re-exposes it from the start.
    d.fresh(image);
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), 4935), 1);
    set_bfrd(false);
    set_bfrd(true);
    EXPECT_EQ(cdrom_read(0x1F801802), user_byte(10, 0));
}

TEST_F(cdrom_snapshot, bad_sections_are_refused_with_the_offset_and_change_nothing) {
    start_read(10);
    d.until_flag(2000000);
    const Bytes good = section();
    auto put32 = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* offset;
    };
    std::vector<Case> cases;
    Bytes b = good;
    put32(b, 4955 + 2340, 10), put32(b, 4955 + 2344, 5);
    cases.push_back({"slot position beyond size", b, "offset 7295"});
    b = good;
    put32(b, 4951, 502);
    cases.push_back({"held-back 502", b, "offset 4951"});
    b = good;
    b[4935] = 'X';
    cases.push_back({"ring tag", b, "offset 4935"});
    b = good;
    put32(b, 4943, 8);
    cases.push_back({"ring write index", b, "offset 4943"});
    b = good;
    b[23744] = 2;
    cases.push_back({"stale flag", b, "offset 23744"});
    b = good;
    b[23745] = 'X';
    cases.push_back({"start-up tag", b, "offset 23745"});
    b = good;
    put32(b, 23749, 33868801);
    cases.push_back({"start-up above a second", b, "offset 23749"});
    b = good;
    b[23753] = 'X';
    cases.push_back({"sound tag", b, "offset 23753"});
    b = good;
    std::memset(&b[23765], 0, 8);
    cases.push_back({"stream counter 0", b, "offset 23765"});
    b = good;
    b.push_back(0);
    cases.push_back({"length 23774", b, "offset 23774"});
    b = good;
    b.resize(23740);
    cases.push_back({"length 23740", b, "offset 23740"});
    for (const Case& c : cases) {
        EXPECT_EQ(cdrom_snapshot_validate(c.bytes.data(), uint32_t(c.bytes.size())), 0) << c.name;
        EXPECT_NE(std::string(cdrom_snapshot_error()).find(c.offset), std::string::npos)
            << c.name << ": " << cdrom_snapshot_error();
        EXPECT_EQ(cdrom_snapshot_read(c.bytes.data(), uint32_t(c.bytes.size())), 0) << c.name;
        EXPECT_EQ(section(), good) << c.name;
    }
    EXPECT_EQ(cdrom_snapshot_validate(nullptr, 4935), 0);
}

TEST_F(cdrom_snapshot, crafted_counts_cannot_reach_outside_the_fifos) {
    Bytes b = section();
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(57, 0), put32(61, 0x7FFFFFFF);  // response read 0 of 2^31 bytes
    put32(37, 1000);                      // parameter count
    put32(4761, 99999);                   // last sector size
    put32(4803, 1), put32(4821, 0x80000000u);  // reading, with the most negative delay
    put32(4815, 0x7FFFFFFF);                   // read position frame
    put32(4828, 1), put32(4832, 0x7FFFFFFF), put32(4836, 0x7FFFFFFF), put32(4840, 0x80000000u);  // CD-DA
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    int n = 0;
    while ((cdrom_read(0x1F801800) & 0x20) && n < 100) cdrom_read(0x1F801801), n++;
    EXPECT_EQ(n, 16);
    uint8_t out[4096];
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, sizeof out, out, nullptr), 2340u);
    d.advance(1000000);  // the sanitizers stop the test on any overflow of the restored delays and positions
    d.ack();
    d.command(0x01);
    EXPECT_EQ(d.take()[0], 3);
}

TEST_F(cdrom_snapshot, held_back_interrupt_keeps_its_distance) {
    start_read(5);
    d.until_flag(2000000);
    d.advance(225792);  // held back behind the unacknowledged INT1
    d.ack();
    d.advance(300);  // presented 200 cycles from now
    const Bytes saved = section();
    psx_cycle_count += 777;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    d.advance(199);
    EXPECT_EQ(d.flag(), 0);
    d.advance(1);
    EXPECT_EQ(d.flag(), 1);
}

TEST_F(cdrom_snapshot, shell_open_status_restarts_the_tray_cycle) {
    Bytes b = section();
    b[1] = 0x11;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    d.command(0x06);
    EXPECT_EQ(d.take(), (Bytes{5, 0x11})) << "the lid is open again";
    d.advance(67737600);
    d.command(0x01);
    EXPECT_EQ(d.take()[1] & 0x10, 0x10) << "the first Getstat after closing shows the shell open";
}

// ---------------------------------------------------------------------------------------------------------------
// Sector modes

// The drive takes a sector's user data where its mode byte says, as the image reader does: a Mode 1 disc stored raw
// reads as the same bytes as its cooked ISO and its cooked CHD. In whole-sector mode the drive hands over the 2340
// bytes after the sync whatever the mode, so Mode 1 data starts 4 bytes in and Mode 2 data 12 bytes in (after the
// subheader); an image with no raw sectors is given the 12 bytes of a Mode 2 header and subheader.
TEST_F(sector_mode, the_drive_takes_user_data_where_the_sector_mode_byte_says) {
    const DiscImage mode1 = DiscImage::mode1(24);
    const std::string cooked = DiscImage::data(24).write_cooked(dir, "cooked.iso");
    struct Case {
        std::string what, image;
        int whole_user_at;  // where the user data starts in a whole-sector read
        uint8_t whole_mode;  // the header's mode byte in a whole-sector read
    };
    std::vector<Case> cases = {
        {"Mode 2 raw", image, 12, 2},
        {"Mode 1 raw", mode1.write_raw(dir, "mode1.bin"), 4, 1},
        {"cooked ISO", cooked, 12, 2},
    };
    disc_image::write_text(dir / "cooked.cue", "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    const std::string chd = (dir / "cooked.chd").string();
    const auto made = vexlan_test::run_command("chdman createcd -f -i '" + (dir / "cooked.cue").string() + "' -o '" +
                                               chd + "' -c none 2>&1");
    if (made.status == 0)
        cases.push_back({"cooked Mode 1 CHD", chd, 12, 2});  // the reader completes it as a Mode 2 Form 1 sector
    else
        ADD_FAILURE() << "chdman (Debian's mame-tools) is needed for the CHD case: " << made.output;
    for (const Case& c : cases) {
        for (const uint8_t mode : {uint8_t(0x80), uint8_t(0xA0)}) {
            SCOPED_TRACE(c.what + (mode == 0x80 ? ", 2048-byte reads" : ", whole-sector reads"));
            d.fresh(c.image);
            ASSERT_EQ(cdrom_has_disc(), 1);
            start_read(20, mode);
            for (int32_t lba = 20; lba < 22; lba++) {
                d.until_flag(2000000);
                ASSERT_EQ(d.take(), (Bytes{1, 0x22})) << lba;
                set_bfrd(true);
                Bytes got(mode == 0x80 ? 2048 : 2340);
                for (uint8_t& b : got) b = cdrom_read(0x1F801802);
                set_bfrd(false);
                const int at = mode == 0x80 ? 0 : c.whole_user_at;
                if (mode == 0xA0) {
                    const int p = lba + 150;
                    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4),
                              (Bytes{bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75), c.whole_mode}));
                }
                int wrong = 0;
                for (int i = 0; i < 2048 && wrong < 3; i++)
                    if (got[size_t(at + i)] != user_byte(lba, i))
                        ADD_FAILURE() << "LBA " << lba << " user byte " << i << " " << int(got[size_t(at + i)]), wrong++;
            }
        }
    }
}

}  // namespace

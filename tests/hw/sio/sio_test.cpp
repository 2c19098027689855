// The serial port driven through its registers: controller and multitap byte exchanges, the memory-card protocol
// against real card files, byte pacing with acknowledge and interrupt timing, and the snapshot section.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"
#include "runtime/bus/memory.h"
#include "sio_driver.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vexlan_test::sio_deselect;
using vexlan_test::sio_exchange;
using vexlan_test::sio_select;
using vexlan_test::sio_transfer;

Bytes answers(const std::vector<vexlan_test::SioReply>& replies) {
    Bytes out;
    for (const auto& r : replies) out.push_back(r.rx);
    return out;
}

// True when every byte but the last was acknowledged and the last was not.
bool acked_all_but_last(const std::vector<vexlan_test::SioReply>& replies) {
    for (size_t i = 0; i < replies.size(); ++i)
        if (replies[i].ack != (i + 1 < replies.size())) return false;
    return true;
}

class sio_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vexlan_test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        sio_set_multitap(0);
        sio_set_multitap_port(0);
        sio_set_legacy_cfg(0);
        sio_init();
        memcard_init(dir.c_str());
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// ---- Controllers ----

using sio_pad = sio_fixture;

struct PadCase {
    const char* name;
    std::function<void()> setup;
    Bytes sent;
    Bytes expected;
};

TEST_F(sio_pad, exchange_tables) {
    const PadCase cases[] = {
        {"digital poll", [] { sio_set_pad_state_slot(0, 0xFFFE); }, {0x01, 0x42, 0, 0, 0},
         {0xFF, 0x41, 0x5A, 0xFE, 0xFF}},
        {"analog poll: right stick first",
         [] {
             sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
             sio_set_pad_state_slot(0, 0x7FFF);
         },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x73, 0x5A, 0xFF, 0x7F, 0x30, 0x40, 0x10, 0x20}},
        {"NeGcon poll: twist, I, II, L",
         [] {
             sio_set_pad_type(0, PAD_NEGCON, 0x11, 0x80, 0x80, 0x80);
             sio_set_pad_negcon(0, 0x22, 0x33, 0x44);
         },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44}},
        {"JogCon poll: dial below centre, sign-extended", [] { sio_set_pad_type(0, PAD_JOGCON, 0x7E, 0, 0, 0); },
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0xFE, 0xFF, 0x02, 0x00}},
        {"digital 0x43 outside configuration: a poll reply", [] {}, {0x01, 0x43, 0, 0, 0},
         {0xFF, 0x41, 0x5A, 0xFF, 0xFF}},
        {"configuration-incapable digital refuses 0x43 with its identification",
         [] { sio_set_pad_config_capable(0, 0); }, {0x01, 0x43}, {0xFF, 0x41}},
        {"configuration command outside configuration mode", [] {}, {0x01, 0x45}, {0xFF, 0xFF}},
        {"legacy configuration answers 0x46 outside configuration mode", [] { sio_set_legacy_cfg(1); },
         {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {"unknown command", [] {}, {0x01, 0x99}, {0xFF, 0xFF}},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.name);
        sio_init();
        sio_set_legacy_cfg(0);
        sio_set_pad_connected(0, 1);
        c.setup();
        const auto replies = sio_transfer(0, c.sent);
        EXPECT_EQ(answers(replies), c.expected);
        EXPECT_TRUE(acked_all_but_last(replies));
    }
}

TEST_F(sio_pad, unplugged_or_unaddressed_controller_is_not_acknowledged) {
    auto replies = sio_transfer(0, {0x01, 0x42});
    EXPECT_EQ(answers(replies), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(replies[0].ack);
    sio_set_pad_connected(1, 1);
    replies = sio_transfer(1, {0x01, 0x42, 0, 0, 0});  // port 2 is controller 1
    EXPECT_EQ(answers(replies), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_FALSE(sio_transfer(1, {0x02})[0].ack);  // multitap addresses need a multitap
    EXPECT_EQ(i_stat & 0x80u, 0x80u);                // acknowledged bytes raised interrupt 7
}

TEST_F(sio_pad, configuration_mode_switches_analog_and_locks_it) {
    sio_set_pad_connected(0, 1);
    sio_transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00});  // enter configuration
    auto replies = sio_transfer(0, {0x01, 0x46, 0x00, 0x01, 0, 0, 0, 0, 0});
    EXPECT_EQ(answers(replies), (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}));
    sio_transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});  // analog, locked
    sio_transfer(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});     // leave configuration
    EXPECT_EQ(sio_get_pad_analog(0), PAD_ANALOG);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);

    sio_request_pad_type(0, PAD_DIGITAL);  // stays queued while the lock holds
    replies = sio_transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(replies[1].rx, 0x73);
    EXPECT_EQ(sio_get_pad_analog(0), PAD_ANALOG);
}

TEST_F(sio_pad, vibration_map_drives_the_motors) {
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    sio_transfer(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    sio_transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    const auto replies = sio_transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(answers(replies), (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));  // the map read back
    sio_transfer(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_transfer(0, {0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0});
    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x80);
    EXPECT_EQ(small, 0x40);
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);  // unplugging stops the motors
}

TEST_F(sio_pad, press_counts_grow_per_press_not_per_frame) {
    sio_set_pad_connected(0, 1);
    for (uint16_t frame : {0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xFFBF}) sio_set_pad_state_slot(0, frame);  // bit 6 held
    SioPadHistory h;
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_EQ(h.presses[6], 2u);
    EXPECT_EQ(h.mask, 0x40u);
    const uint32_t generation = h.generation;
    sio_set_pad_type(0, PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_resolved_digital_pad(0, &h), 0);  // only digital controllers resolve
    sio_set_pad_type(0, PAD_DIGITAL, 0x80, 0x80, 0x80, 0x80);
    ASSERT_EQ(sio_get_resolved_digital_pad(0, &h), 1);
    EXPECT_NE(h.generation, generation);  // a kind change restarts the statistics
    EXPECT_EQ(h.presses[6], 0u);
}

// ---- Multitap ----

using sio_multitap = sio_fixture;

TEST_F(sio_multitap, block_and_short_reply_alternate_while_the_game_asks) {
    sio_set_multitap(1);
    for (int n = 0; n < 4; ++n) sio_set_pad_connected(n, 1);
    sio_set_pad_state_slot(1, 0xFFF7);
    sio_set_pad_analog(2, 0, 0, 0, 0, 0);
    const Bytes ask = {0x01, 0x42, 0x01, 0, 0};
    EXPECT_EQ(sio_transfer(0, ask)[1].rx, 0x41);  // the first poll is plain

    Bytes block(ask);
    block.resize(35, 0x00);
    auto replies = sio_transfer(0, block);
    ASSERT_EQ(replies.size(), 35u);
    const Bytes got = answers(replies);
    EXPECT_EQ(Bytes(got.begin() + 1, got.begin() + 3), (Bytes{0x80, 0x5A}));
    EXPECT_EQ(Bytes(got.begin() + 11, got.begin() + 19), (Bytes{0x41, 0x5A, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(acked_all_but_last(replies));

    replies = sio_transfer(0, ask);
    EXPECT_EQ(answers(replies), (Bytes{0xFF, 0x80, 0x5A, 0x41, 0xFF}));
    EXPECT_FALSE(replies[3].ack);  // three bytes: the reply ends there
    EXPECT_EQ(sio_transfer(0, block)[1].rx, 0x80);
    EXPECT_EQ(sio_transfer(0, {0x01, 0x42, 0x00, 0, 0})[1].rx, 0x80);  // not asked any more: the next poll is plain
    EXPECT_EQ(sio_transfer(0, ask)[1].rx, 0x41);
}

TEST_F(sio_multitap, slots_answer_at_their_addresses_and_the_other_port_is_controller_4) {
    sio_set_multitap(1);
    sio_set_pad_connected(2, 1);
    sio_set_pad_connected(4, 1);
    sio_set_pad_state_slot(2, 0xFFFD);
    sio_set_pad_state_slot(4, 0xFFFB);
    // A selection reaches the controllers with 0x01 (slot A, here empty); later accesses may address slots B-D.
    EXPECT_EQ(answers(sio_transfer(0, {0x01, 0x42, 0x03, 0x42, 0, 0, 0})),
              (Bytes{0xFF, 0xFF, 0xFF, 0x41, 0x5A, 0xFD, 0xFF}));
    EXPECT_EQ(answers(sio_transfer(1, {0x01, 0x42, 0, 0, 0})), (Bytes{0xFF, 0x41, 0x5A, 0xFB, 0xFF}));
    sio_set_pad_analog(2, 1, 0, 0, 0, 0);  // multitap slots stay digital unless analog is allowed there
    EXPECT_EQ(sio_get_pad_analog(2), PAD_DIGITAL);
    sio_set_multitap_analog(1);
    sio_set_pad_analog(2, 1, 0, 0, 0, 0);
    EXPECT_EQ(sio_get_pad_analog(2), PAD_ANALOG);
}

TEST_F(sio_multitap, netplay_set_up_for_four_players) {
    for (int n = 0; n < 5; ++n) sio_set_pad_connected(n, 1);
    sio_set_pad_analog(0, 1, 0, 0, 0, 0);
    sio_netplay_canonicalize_session_pads(4);
    EXPECT_EQ(sio_get_multitap(), 1);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(sio_get_pad_connected(n), 1) << n;
        EXPECT_EQ(sio_get_pad_analog(n), PAD_DIGITAL) << n;
    }
    EXPECT_EQ(sio_get_pad_connected(4), 0);
}

// ---- Memory cards ----

class sio_card : public sio_fixture {
protected:
    static Bytes read_cmd(uint16_t sector) {
        Bytes b = {0x81, 0x52, 0, 0, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
        b.resize(b.size() + 128 + 2, 0x00);
        return b;
    }
    static Bytes write_cmd(uint16_t sector, const Bytes& data, int checksum_delta = 0) {
        Bytes b = {0x81, 0x57, 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
        uint8_t x = uint8_t(sector >> 8) ^ uint8_t(sector);
        for (uint8_t d : data) x ^= d, b.push_back(d);
        b.push_back(uint8_t(x + checksum_delta));
        b.insert(b.end(), {0, 0, 0});
        return b;
    }
    static uint8_t flag_byte() { return sio_transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0})[1].rx; }
};

TEST_F(sio_card, read_answers_header_data_checksum_and_end) {
    Bytes sector(128);
    for (int i = 0; i < 128; ++i) sector[i] = uint8_t(i * 7 + 1);
    ASSERT_EQ(memcard_write_sector(0, 5, sector.data()), 0);
    const auto replies = sio_transfer(0, read_cmd(5));
    const Bytes got = answers(replies);
    ASSERT_EQ(got.size(), 140u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0, 0, 0x5C, 0x5D, 0x00, 0x05}));
    EXPECT_EQ(Bytes(got.begin() + 10, got.begin() + 138), sector);
    uint8_t x = 0x05;
    for (uint8_t d : sector) x ^= d;
    EXPECT_EQ(got[138], x);
    EXPECT_EQ(got[139], 0x47);
    EXPECT_TRUE(acked_all_but_last(replies));

    const Bytes past = answers(sio_transfer(0, read_cmd(0x400)));  // past the last sector
    EXPECT_EQ(Bytes(past.begin() + 10, past.begin() + 138), Bytes(128, 0xFF));
    EXPECT_EQ(past[139], 0xFF);
}

TEST_F(sio_card, identify_unknown_command_and_empty_port) {
    EXPECT_EQ(answers(sio_transfer(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));

    auto replies = sio_transfer(0, {0x81, 0x41});
    EXPECT_EQ(answers(replies), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(replies[1].ack);
    const SioCardTxn* txns = nullptr;
    uint32_t idx = 0;
    sio_get_card_txns(&txns, &idx, nullptr);
    EXPECT_EQ(txns[(idx + 4095) % 4096].end_reason, SIO_TXN_REJECTED);

    MemcardSlotConfig only_slot1 = {nullptr, 1, nullptr, 0};
    memcard_init_slots(dir.c_str(), &only_slot1);
    replies = sio_transfer(1, {0x81});
    EXPECT_EQ(replies[0], (vexlan_test::SioReply{0xFF, false}));
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(sio_card, write_reaches_the_file_and_clears_the_flag) {
    Bytes data(128);
    for (int i = 0; i < 128; ++i) data[i] = uint8_t(0xA0 ^ i);
    const auto replies = sio_transfer(0, write_cmd(0x3FF, data));
    EXPECT_EQ(replies.back(), (vexlan_test::SioReply{0x47, false}));
    EXPECT_EQ(replies[6].rx, 0xFF);  // the first data byte is answered with the sector LSB
    const Bytes file = vexlan_test::read_file(dir / "card1.mcd");
    ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES);
    EXPECT_EQ(Bytes(file.begin() + 0x3FF * 128, file.end()), data);
    EXPECT_EQ(flag_byte(), 0x00);
    EXPECT_EQ(sio_transfer(1, {0x81, 0x53})[1].rx, 0x08);  // the other card keeps its own flag
}

TEST_F(sio_card, refused_writes_leave_the_image_alone) {
    const Bytes before = vexlan_test::read_file(dir / "card1.mcd");
    const Bytes data(128, 0x5A);
    EXPECT_EQ(sio_transfer(0, write_cmd(3, data, 1)).back().rx, 0x4E);  // wrong checksum
    EXPECT_EQ(sio_transfer(0, write_cmd(0x400, data)).back().rx, 0xFF);  // no such sector
    uint8_t sector[128];
    memcard_read_sector(0, 3, sector);
    EXPECT_EQ(Bytes(sector, sector + 128), Bytes(before.begin() + 3 * 128, before.begin() + 4 * 128));
    EXPECT_EQ(vexlan_test::read_file(dir / "card1.mcd"), before);
    EXPECT_EQ(flag_byte(), 0x00);  // a finished write access clears the flag even when refused
}

TEST_F(sio_card, failed_file_write_reports_4E_and_keeps_the_sector) {
    const Bytes data(128, 0x33);
    memcard_rebind_path(0, (dir / "missing" / "card1.mcd").c_str());
    std::filesystem::remove_all(dir / "missing");  // publishing can no longer create its temporary file
    EXPECT_EQ(sio_transfer(0, write_cmd(7, data)).back().rx, 0x4E);
    uint8_t sector[128];
    ASSERT_EQ(memcard_read_sector(0, 7, sector), 0);
    EXPECT_EQ(Bytes(sector, sector + 128), data);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_IO_ERROR);
}

TEST_F(sio_card, deselect_mid_read_drops_the_transfer_and_arms_the_handoff_trace) {
    sio_select(0);
    sio_exchange(0x81);
    sio_exchange(0x52);
    sio_exchange(0x00);
    EXPECT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    sio_deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    EXPECT_EQ(sio_peek_stat() & 0x5u, 0x5u);
    const SioCardTxn* txns = nullptr;
    uint32_t idx = 0;
    int32_t open = 1;
    sio_get_card_txns(&txns, &idx, &open);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(txns[(idx + 4095) % 4096].end_reason, SIO_TXN_DROPPED);
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    uint32_t hidx = 0, count = 0;
    const SioCardHandoffEvent* events = sio_get_card_handoff(&hidx, &count);
    bool found = false;
    for (uint32_t i = 0; i < count && i < 256; ++i) found |= events[i].kind == 1 && events[i].byte == 0x52;
    EXPECT_TRUE(found);
    EXPECT_EQ(flag_byte(), 0x08);
}

// ---- Port registers and pacing ----

using sio_port = sio_fixture;

TEST_F(sio_port, registers_after_reset_and_unused_addresses) {
    EXPECT_EQ(sio_read(SIO_STAT), 0x0005u);
    EXPECT_EQ(sio_read(SIO_DATA), 0xFFu);
    sio_write(SIO_MODE, 0x000D);
    sio_write(SIO_BAUD, 0x0088);
    sio_write(SIO_CTRL, 0x1003);
    EXPECT_EQ(sio_read(SIO_MODE), 0x000Du);
    EXPECT_EQ(sio_read(SIO_BAUD), 0x0088u);
    EXPECT_EQ(sio_read(0x1F801042), 0u);
    EXPECT_EQ(sio_read(0x1F80104C), 0u);
    sio_write(SIO_DATA, 0x81);
    sio_write(SIO_CTRL, SIO_CTRL_RESET | SIO_CTRL_SELECT);
    EXPECT_EQ(sio_read(SIO_STAT), 0x0005u);
    EXPECT_EQ(sio_read(SIO_MODE) | sio_read(SIO_CTRL) | sio_read(SIO_BAUD), 0u);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(sio_port, gated_write_is_lost) {
    sio_write(SIO_CTRL, SIO_CTRL_SELECT);
    const uint32_t gated = sio_get_tx_gated();
    sio_write(SIO_DATA, 0x01);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(sio_peek_stat(), 0x0005u);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(sio_port, byte_time_then_acknowledge_delay) {
    sio_set_pad_connected(0, 1);
    const struct {
        uint16_t ctrl_at_tx, ctrl_at_ack;
        bool irq;
    } cases[] = {{0x1003, 0x1003, true}, {0x0003, 0x1003, true}, {0x1003, 0x0003, true}, {0x0003, 0x0003, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ctrl_at_tx * 0x10000 + c.ctrl_at_ack);
        sio_write(SIO_CTRL, SIO_CTRL_ACK);  // deselect and clear the last acknowledge
        i_stat = 0;
        sio_write(SIO_CTRL, c.ctrl_at_tx);
        const uint32_t seq = sio_get_seq();
        sio_write(SIO_DATA, 0x01);
        EXPECT_EQ(sio_cycles_to_irq(0x80), SIO_SHIFT_CYCLES);
        EXPECT_EQ(sio_cycles_to_irq(0x00), 0xFFFFFFFFu);  // no event planned while the line is masked
        sio_advance(SIO_SHIFT_CYCLES - 1);
        EXPECT_EQ(sio_get_seq(), seq);
        sio_advance(1);
        EXPECT_EQ(sio_get_seq(), seq + 1);
        EXPECT_EQ(sio_peek_rx_data(), 0xFF);
        EXPECT_EQ(sio_cycles_to_irq(0x80), SIO_ACK_DELAY_CYCLES);
        sio_write(SIO_CTRL, c.ctrl_at_ack);
        sio_advance(SIO_ACK_DELAY_CYCLES - 1);
        EXPECT_EQ(i_stat, 0u);
        sio_advance(1);
        EXPECT_EQ(i_stat, c.irq ? 0x80u : 0u);
        EXPECT_EQ((sio_peek_stat() & SIO_STAT_IRQ) != 0, c.irq);
    }
    sio_write(SIO_CTRL, 0);  // a device that does not acknowledge: no interrupt at all
    sio_write(SIO_CTRL, 0x1003);
    i_stat = 0;
    sio_write(SIO_DATA, 0x77);
    sio_advance(10000);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
}

TEST_F(sio_port, acknowledge_is_visible_to_two_status_reads) {
    sio_set_pad_connected(0, 1);
    sio_select(0);
    sio_write(SIO_DATA, 0x01);
    sio_advance(SIO_SHIFT_CYCLES + SIO_ACK_DELAY_CYCLES);
    EXPECT_TRUE(sio_read(SIO_STAT) & SIO_STAT_ACK);
    EXPECT_TRUE(sio_read(SIO_STAT) & SIO_STAT_ACK);
    EXPECT_FALSE(sio_read(SIO_STAT) & SIO_STAT_ACK);

    sio_write(SIO_DATA, 0x42);
    sio_advance(SIO_SHIFT_CYCLES + SIO_ACK_DELAY_CYCLES);
    EXPECT_EQ(sio_peek_stat() & 0x280u, 0x280u);
    sio_write(SIO_CTRL, sio_peek_ctrl() | SIO_CTRL_ACK);  // clears both at once, reads still owed or not
    EXPECT_EQ(sio_read(SIO_STAT) & 0x280u, 0u);
}

TEST_F(sio_port, second_byte_buffers_third_is_dropped) {
    sio_set_pad_connected(0, 1);
    sio_select(0);
    SioPaceState before, after;
    sio_get_pace_state(&before);
    sio_write(SIO_DATA, 0x01);
    sio_write(SIO_DATA, 0x42);
    sio_write(SIO_DATA, 0x00);
    const uint32_t seq = sio_get_seq();
    sio_advance(SIO_SHIFT_CYCLES);
    EXPECT_EQ(sio_get_seq(), seq + 1);
    sio_get_pace_state(&after);
    EXPECT_EQ(after.v[9] - before.v[9], 1);    // buffered
    EXPECT_EQ(after.v[10] - before.v[10], 1);  // dropped
    EXPECT_EQ(after.v[12] - before.v[12], 1);  // promoted when the first was exchanged
    EXPECT_EQ(after.v[2], 1);                  // and now shifting
    sio_advance(SIO_SHIFT_CYCLES);
    EXPECT_EQ(sio_get_seq(), seq + 2);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);  // the controller saw 01 42, never the dropped byte
    sio_advance(SIO_SHIFT_CYCLES);
    EXPECT_EQ(sio_get_seq(), seq + 2);
}

// ---- Snapshot section ----

using sio_snapshot = sio_fixture;

TEST_F(sio_snapshot, round_trip_is_byte_exact) {
    sio_set_pad_connected(0, 1);
    sio_set_pad_type(0, PAD_JOGCON, 0x90, 0, 0, 0);
    sio_request_pad_type(1, PAD_ANALOG);
    sio_select(0);
    sio_exchange(0x81);
    sio_exchange(0x52);
    sio_write(SIO_DATA, 0x00);  // mid-byte
    sio_advance(100);
    Bytes first(sio_snapshot_bytes()), second(sio_snapshot_bytes());
    sio_snapshot_write(first.data());
    const uint32_t seq = sio_get_seq();

    sio_init();
    sio_exchange(0x55);
    ASSERT_EQ(sio_snapshot_read(first.data(), uint32_t(first.size())), 1);
    sio_snapshot_write(second.data());
    EXPECT_EQ(first, second);
    EXPECT_EQ(sio_get_seq(), seq);
    EXPECT_EQ(sio_card_protocol_active(), 1);
    sio_advance(SIO_SHIFT_CYCLES);  // the byte in flight completes after the load
    EXPECT_EQ(sio_peek_rx_data(), 0x5A);
}

// Two peers start a rematch, one of them after a session of its own: their sections must match byte for byte.
TEST_F(sio_snapshot, a_session_after_another_writes_what_a_first_session_writes) {
    const auto session = [] {
        sio_set_pad_connected(0, 1);
        sio_transfer(0, {0x01, 0x42, 0x00});
        Bytes image(sio_snapshot_bytes());
        sio_snapshot_write(image.data());
        return image;
    };
    const Bytes first = session();
    sio_init();  // as the rematch's session start does
    EXPECT_EQ(session(), first);
    EXPECT_EQ(sio_get_seq(), 3u);
}

TEST_F(sio_snapshot, lengths_and_older_layouts) {
    Bytes image(SIO_SNAPSHOT_BYTES);
    sio_snapshot_write(image.data());
    for (uint32_t length : {612u, 614u, 0u}) EXPECT_EQ(sio_snapshot_validate(image.data(), length), 0) << length;
    for (uint32_t length : {613u, 603u, 593u, 553u})
        EXPECT_EQ(sio_snapshot_validate(image.data(), length), 1) << length;
    EXPECT_EQ(sio_snapshot_validate(nullptr, 613), 0);
    sio_set_pad_connected(3, 1);
    Bytes before(SIO_SNAPSHOT_BYTES), after(SIO_SNAPSHOT_BYTES);
    sio_snapshot_write(before.data());
    EXPECT_EQ(sio_snapshot_read(image.data(), 612), 0);  // a refused section changes nothing
    sio_snapshot_write(after.data());
    EXPECT_EQ(before, after);

    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0, 0, 0, 0);
    sio_transfer(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    sio_transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    sio_snapshot_write(image.data());
    ASSERT_EQ(sio_snapshot_read(image.data(), 553), 1);
    for (int n = 0; n < SIO_PADS; ++n) EXPECT_EQ(sio_get_pad_mode_locked(n), 0) << n;
    // Still in configuration mode: 0x4D answers the map the older layout defaults to.
    const Bytes map = answers(sio_transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(map.begin() + 3, map.end()), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));

    SioSnapshotSectionEnds ends;
    sio_snapshot_section_ends(&ends);
    EXPECT_EQ((std::vector<uint32_t>{ends.head, ends.pads, ends.cards, ends.pacing, ends.end}),
              (std::vector<uint32_t>{10, 50, 487, 545, 613}));
}

// Only a restored snapshot starts the legacy countdown; every register access ticks it once.
TEST_F(sio_snapshot, restored_legacy_countdown_raises_the_interrupt) {
    Bytes image(SIO_SNAPSHOT_BYTES);
    sio_snapshot_write(image.data());
    image[533] = 1;  // pending
    image[537] = 3;  // countdown
    ASSERT_EQ(sio_snapshot_read(image.data(), SIO_SNAPSHOT_BYTES), 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 3u);
    sio_read(SIO_MODE);
    sio_write(SIO_BAUD, 0);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(sio_read(SIO_STAT), 0x0285u);  // ticked to 0 before the read is answered
    EXPECT_EQ(i_stat, 0x80u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

TEST_F(sio_snapshot, multitap_block_in_flight_is_not_resumed) {
    sio_set_multitap(1);
    sio_set_pad_connected(0, 1);
    sio_transfer(0, {0x01, 0x42, 0x01, 0, 0});
    sio_select(0);
    for (uint8_t b : {0x01, 0x42, 0x01, 0x00}) sio_exchange(b);  // a 34-byte block is being sent
    Bytes image(SIO_SNAPSHOT_BYTES);
    sio_snapshot_write(image.data());
    EXPECT_EQ(image[32], 34);
    ASSERT_EQ(sio_snapshot_read(image.data(), SIO_SNAPSHOT_BYTES), 1);
    EXPECT_EQ(sio_exchange(0x00).rx, 0xFF);  // the protocol is idle: the byte is an address, not a reply byte
}

}  // namespace

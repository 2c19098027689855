// The serial-port, memory-card, CD-ROM and thread commands against the real devices: a card read through the serial
// port, a disc read through the drive and DMA, and the card probes and the freeze check's histogram fed directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug/card_probes.h"
#include "debug/fn_rings.h"
#include "host/host_cadence.h"
#include "hw/sio/memcard.h"
#include "hw/sio/sio.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/psx_cycles.h"
#include "tests/hw/cdrom/cdrom_test_disc.h"
#include "server_fixture.h"
#include "sio_driver.h"

extern "C" uint8_t* g_psx_ram;

namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

TEST(debug_server_card_probes, summary_and_data_write_probe_follow_their_rules) {
    card_read_summary_reset();
    const uint8_t data[128] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (int i = 0; i < 33; i++) card_read_summary_record(1, 0x52, uint16_t(i), 0x11, 128, i == 1 ? nullptr : data);
    const CardReadSummaryEntry* entries = nullptr;
    ASSERT_EQ(card_read_summary_get(&entries), 32u);  // the 33rd read is not kept
    EXPECT_EQ(entries[31].seq, 31u);
    EXPECT_EQ(entries[31].sector, 31);
    EXPECT_EQ(entries[0].data_peek[1], 0xAD);
    EXPECT_EQ(entries[1].data_peek[0], 0);  // no data given
    card_read_summary_set_dest(0x1234);
    EXPECT_EQ(entries[31].dest_ram, 0x1234u);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(nullptr), 0u);

    card_data_writes_reset();
    card_data_writes_check(0x100, 0x34, 1);  // not armed
    card_data_writes_arm(0x34, 11, 5, 1);
    card_data_writes_check(0x100, 0x35, 1);  // another byte
    card_data_writes_check(0x200, 0x1234, 2);  // only the low byte is compared
    card_data_writes_check(0x300, 0x34, 1);  // disarmed by the hit
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, nullptr), 1u);
    EXPECT_EQ(ring[0].addr, 0x200u);
    EXPECT_EQ(ring[0].value, 0x1234u);
    EXPECT_EQ(ring[0].width, 2);
    EXPECT_EQ(ring[0].mc_state, 11);
    EXPECT_EQ(ring[0].mc_idx, 5);
    EXPECT_EQ(ring[0].slot, 1);
    for (int i = 0; i < 5000; i++) {
        card_data_writes_arm(7, 10, 0, 0);
        card_data_writes_check(uint32_t(i), 7, 1);
    }
    uint32_t head = 0;
    EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 4096u);
    EXPECT_EQ(total, 5001u);
    EXPECT_EQ(head, 5001u % 4096u);
    card_data_writes_reset();
}

class debug_server_sio : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        sio_set_multitap(0);
        sio_init();
        memcard_init(dir.c_str());
        card_read_summary_reset();
        card_data_writes_reset();
    }
    // The cards come out and the port forgets its traffic, as before the test: the cards' folder is gone.
    void TearDown() override {
        DebugServerFixture::TearDown();
        memcard_init_slots(nullptr, nullptr);
        sio_init();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir = vexlan_test::temp_dir("debug_sio");
};

TEST_F(debug_server_sio, a_card_read_shows_in_every_view_of_the_serial_port) {
    Bytes sector(128);
    for (int i = 0; i < 128; i++) sector[size_t(i)] = uint8_t(0x30 + i);
    ASSERT_EQ(memcard_write_sector(0, 5, sector.data()), 0);
    Bytes read = {0x81, 0x52, 0, 0, 0, 5, 0, 0, 0, 0};
    read.resize(read.size() + 130, 0);
    const uint32_t closed_before = sio_get_card_txns(nullptr, nullptr, nullptr);
    vexlan_test::sio_transfer(0, read);
    // The last card byte the guest read in the data, checksum or end state was the checksum: its landing in RAM is
    // caught once.
    uint8_t checksum = 0x05;
    for (uint8_t b : sector) checksum ^= b;
    psx_write_half(0x80001000u, 0x5500u | checksum);
    psx_write_byte(0x80001002u, checksum);

    const json summary = ask(R"({"cmd":"card_read_summary"})");
    ASSERT_EQ(summary["count"], 1);
    EXPECT_EQ(summary["cap"], 32);
    EXPECT_EQ(summary["entries"][0]["sector"], 5);
    EXPECT_EQ(summary["entries"][0]["cmd"], "0x52");
    EXPECT_EQ(summary["entries"][0]["data_peek"], "303132333435363738393A3B3C3D3E3F");
    EXPECT_EQ(summary["entries"][0]["dest_ram"], "0x00000000");

    const json writes = ask(R"({"cmd":"card_data_writes"})");
    EXPECT_EQ(writes["total_seq"], 1);
    ASSERT_EQ(writes["entries"].size(), 1u);
    EXPECT_EQ(writes["entries"][0]["addr"], "0x00001000");
    char value[16];
    std::snprintf(value, sizeof value, "0x%08X", 0x5500u | checksum);
    EXPECT_EQ(writes["entries"][0]["value"], value);
    EXPECT_EQ(writes["entries"][0]["width"], 2);
    EXPECT_EQ(writes["entries"][0]["mc_state"], 12);

    const json txns = ask(R"({"cmd":"card_txn_dump","slot":0})");
    EXPECT_EQ(txns["total_closed"], closed_before + 1);
    EXPECT_EQ(txns["open"], false);
    ASSERT_EQ(txns["emitted"], 1);
    const json& t = txns["entries"][0];
    EXPECT_EQ(t["cmd"], "0x52");
    EXPECT_EQ(t["sector"], "0x0005");
    EXPECT_EQ(t["end_reason"], "success");
    EXPECT_EQ(t["bytes"], 140);
    EXPECT_EQ(t["tx"].size(), 140u);
    EXPECT_EQ(t["rx"][10], "0x30");
    EXPECT_EQ(ask(R"({"cmd":"card_txn_dump","slot":1})")["emitted"], 0);

    const json trace = ask(R"({"cmd":"sio_trace","count":0})");
    EXPECT_EQ(trace["total"], 140);
    ASSERT_EQ(trace["count"], 1);  // a count below 1 shows one entry
    EXPECT_EQ(trace["entries"][0]["seq"], 139);
    EXPECT_EQ(trace["entries"][0]["rx"], "0x47");
    const json window = ask(R"({"cmd":"sio_trace_window","seq":1,"before":8,"after":2})");
    EXPECT_EQ(seqs(window), (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(window["entries"][1]["tx"], "0x52");
    EXPECT_EQ(ask(R"({"cmd":"sio_trace_window"})")["error"], "missing seq");

    const json irqs = ask(R"({"cmd":"sio_irq_dump","count":3})");
    EXPECT_EQ(irqs["total"], 139);  // every byte but the last is acknowledged
    EXPECT_EQ(irqs["shown"], 3);
    EXPECT_EQ(irqs["entries"][0]["src"], "card");
    EXPECT_EQ(ask(R"({"cmd":"sio_irq_dump","count":3,"src":2})")["emitted"], 0);
    const json irq_window = ask(R"({"cmd":"sio_irq_window","byte_seq":3,"before":1,"after":0})");
    EXPECT_EQ(irq_window["emitted"], 2);

    const json dump = ask(R"({"cmd":"card_buffer_dump","slot":0,"offset":640,"len":4})");
    EXPECT_EQ(dump["hex"], "30313233");
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"({"cmd":"card_buffer_dump","slot":-1})", "bad slot"},
        {R"({"cmd":"card_buffer_dump","offset":131073})", "bad offset"},
        {R"({"cmd":"card_buffer_dump","len":0})", "bad len"},
        {R"({"cmd":"card_buffer_dump","offset":131072})", "slot empty or read failed"},
    };
    for (const auto& [request, error] : refusals) EXPECT_EQ(ask(request)["error"], error) << request;
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","offset":131070,"len":100})")["len"], 2);

    const json audit = ask(R"({"cmd":"sio_arm_audit"})");
    for (const char* device : {"card", "pad", "none"}) EXPECT_TRUE(audit["by_device"][device]["ctrl_last"].is_string());
    EXPECT_EQ(ask(R"({"cmd":"pace_state"})")["bus_owner"], "none");

    ask(R"({"cmd":"card_read_summary_reset"})");
    ask(R"({"cmd":"card_data_writes_reset"})");
    EXPECT_EQ(ask(R"({"cmd":"card_read_summary"})")["count"], 0);
    EXPECT_EQ(ask(R"({"cmd":"card_data_writes"})")["avail"], 0);
}

TEST_F(debug_server_sio, an_open_transaction_is_listed_live) {
    vexlan_test::sio_select(1);
    for (uint8_t b : {0x81, 0x52, 0x00}) vexlan_test::sio_exchange(b);
    const json txns = ask(R"({"cmd":"card_txn_dump","slot":1,"count":1})");
    EXPECT_EQ(txns["open"], true);
    ASSERT_EQ(txns["emitted"], 1);
    EXPECT_EQ(txns["entries"][0]["live"], true);
    EXPECT_EQ(txns["entries"][0]["end_reason"], "open");
    vexlan_test::sio_deselect();
}

class debug_server_cdrom : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        image = cdrom_test::DiscImage::data(40).write_raw(dir, "disc.bin");
        d.fresh(image);
        dma_init();
        dma_write(0x1F8010F0, 0x0FEDCBA9);
        cdrom_debug_clear_trace();
        cdrom_debug_clear_command_history();
        cdrom_debug_clear_sector_history();
        dma_debug_clear_cdrom_history();
    }
    void TearDown() override {
        DebugServerFixture::TearDown();
        cdrom_init("/nonexistent/no-disc.bin");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir = vexlan_test::temp_dir("debug_cdrom");
    std::string image;
    cdrom_test::Drive d;
};

TEST_F(debug_server_cdrom, a_sector_read_through_dma_shows_in_every_history) {
    using cdrom_test::bcd;
    const int p = 16 + 150;
    d.command(0x0E, {0x80});
    d.take();
    d.command(0x02, {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)});
    d.take();
    d.command(0x06);
    d.take();
    d.until_flag(2000000);
    ASSERT_EQ(d.take(), (cdrom_test::Bytes{1, 0x22}));
    cdrom_test::Drive::reg(3, 0, 0x80);
    dma_write(0x1F8010B0, 0x10000);
    dma_write(0x1F8010B4, 0);
    dma_write(0x1F8010B8, 0x11000000);
    dma_advance(10000);
    ASSERT_EQ(g_psx_ram[0x10000 + 5], cdrom_test::user_byte(16, 5));

    const json commands = ask(R"({"cmd":"cdrom_command_history","count":3})");
    ASSERT_EQ(commands["emitted"], 3);
    EXPECT_EQ(commands["entries"][0]["cmd"], "0x06");  // newest first
    EXPECT_EQ(commands["entries"][1]["cmd"], "0x02");
    EXPECT_EQ(commands["entries"][1]["params"], json::parse(R"(["0x00","0x02","0x16"])"));
    EXPECT_EQ(commands["entries"][1]["kind"], "exec");

    const json by_hex = ask(R"({"cmd":"cdrom_sector_history","lba":"0x10"})");
    const json by_number = ask(R"({"cmd":"cdrom_sector_history","lba":16})");
    ASSERT_GE(by_hex["emitted"].get<int>(), 1);
    EXPECT_EQ(by_hex["entries"], by_number["entries"]);
    EXPECT_EQ(by_hex["entries"][0]["lba"], 16);
    EXPECT_EQ(by_hex["entries"][0]["data_delivered"], 1);
    EXPECT_EQ(ask(R"({"cmd":"cdrom_sector_history","lba":"0x1F"})")["emitted"], 0);

    const json trace = ask(R"({"cmd":"cdrom_trace_dump","count":65536})");
    EXPECT_EQ(trace["oldest"], 0);
    bool saw_command = false, saw_sector = false;
    for (const json& e : trace["entries"]) {
        saw_command |= e["kind"] == "cmd";
        saw_sector |= e["kind"] == "sector";
    }
    EXPECT_TRUE(saw_command && saw_sector);
    EXPECT_EQ(ask(R"({"cmd":"cdrom_trace_dump","frame_lo":5})")["emitted"], 0);  // every record is from frame 0

    const json timing = ask(R"({"cmd":"cdrom_timing_dump","lba_lo":16,"lba_hi":16})");
    ASSERT_GE(timing["entries"].size(), 1u);
    EXPECT_EQ(timing["entries"][0]["lba"], 16);
    EXPECT_EQ(timing["entries"][0]["data"], 1);

    const json dmas = ask(R"({"cmd":"dma_cdrom_history"})");
    ASSERT_EQ(dmas["emitted"], 1);
    const json& t = dmas["entries"][0];
    EXPECT_EQ(t["lba"], 16);
    EXPECT_EQ(t["sector_size"], 2048);
    EXPECT_EQ(t["sector_read_pos_start"], 0);
    EXPECT_EQ(t["sector_read_pos_end"], 2048);
    EXPECT_EQ(t["sector_available_start"], 1);
    EXPECT_EQ(t["sector_available_end"], 0);
    EXPECT_EQ(t["mode"], "0x80");
    EXPECT_EQ(t["moved_words"], 512);
    EXPECT_EQ(t["completed"], 1);
    EXPECT_EQ(t["first_words"].size(), 16u);

    const json log = ask(R"({"cmd":"cd_read_log","lba_lo":16,"lba_hi":16})");
    ASSERT_EQ(log["entries"].size(), 1u);
    EXPECT_EQ(log["entries"][0]["dest"], "0x00010000");
    EXPECT_EQ(ask(R"({"cmd":"cd_read_log","lba_lo":17})")["entries"].size(), 0u);
}

TEST_F(debug_server_cdrom, settings_change_only_for_values_in_range) {
    const std::vector<std::pair<std::string, int>> rates = {
        {R"({"cmd":"cdrom_instant_rate","n":0})", 32}, {R"({"cmd":"cdrom_instant_rate","n":9999})", 4096},
        {R"({"cmd":"cdrom_instant_rate","n":-3})", 4096}, {R"({"cmd":"cdrom_instant_rate","n":8})", 8}};
    for (const auto& [request, rate] : rates) EXPECT_EQ(ask(request)["instant_max_per_frame"], rate) << request;

    const int before = g_turbo_loads_enabled;
    g_turbo_loads_enabled = 1;
    EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":2})")["enabled"], 1);
    EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":0})")["enabled"], 0);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    g_turbo_loads_enabled = before;

    const json overwrites = ask(R"({"cmd":"cd_overwrite"})");
    EXPECT_EQ(overwrites["overwrites"], 0);
    EXPECT_EQ(overwrites["last"]["frame"], 0);
}

TEST_F(DebugServerFixture, debug_server_freeze_check_keeps_the_recent_functions) {
    ASSERT_NE(g_fn_rings.entries, nullptr);
    const auto fill = [](const std::vector<uint32_t>& funcs) {
        for (size_t i = 0; i < funcs.size(); i++) g_fn_rings.entries[i].func = funcs[i];
        g_fn_rings.entry_total = funcs.size();
    };
    std::vector<uint32_t> funcs;
    for (uint32_t i = 1; i <= 17; i++) funcs.push_back(0x80010000u + i);
    fill(funcs);
    json r = ask(R"({"cmd":"freeze_check"})");
    EXPECT_EQ(r["recent_total"], 17);
    ASSERT_EQ(r["hist"].size(), 16u);
    EXPECT_EQ(r["hist"][0]["func"], "0x80010011");  // the 17th took the earliest slot seen once
    EXPECT_EQ(r["recent_func_min"], "0x80010001");
    EXPECT_EQ(r["client_connected"], 1);

    funcs.clear();
    for (int round = 0; round < 2; round++)
        for (uint32_t i = 1; i <= 16; i++) funcs.push_back(0x80010000u + i);
    funcs.push_back(0x80020000u);
    funcs.push_back(0x80010003u);
    fill(funcs);
    r = ask(R"({"cmd":"freeze_check"})");
    EXPECT_EQ(r["hist"][0], json::parse(R"({"func":"0x80010003","count":3})"));
    for (const json& h : r["hist"]) EXPECT_NE(h["func"], "0x80020000");  // every slot was seen twice: dropped

    r = ask(R"({"cmd":"freeze_check","window":0})");
    EXPECT_EQ(r["window"], 1);
    EXPECT_EQ(r["recent_total"], 1);
    g_fn_rings.entry_total = 0;
}

TEST_F(DebugServerFixture, debug_server_thread_and_restore_traces_answer_empty) {
    json r = ask(R"({"cmd":"thread_trace","kind":"8","count":0})");
    EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0,"oldest_seq":0})"));
    r = ask(R"({"cmd":"restore_trace_window","byte_seq":5,"before":8,"after":-1})");
    EXPECT_EQ(r["byte_seq"], 5);
    EXPECT_EQ(r["emitted"], 0);
    EXPECT_EQ(ask(R"({"cmd":"restore_trace_window"})")["error"], "missing byte_seq");
}

// The ordering-table walk's statistics, whole: ten walks started and stopped by the guest, each stop from its own
// store pc. The cancel ring keeps the last eight, oldest first (slots 2 ... 7, 0, 1).
TEST_F(DebugServerFixture, debug_server_dma_state_carries_the_ordering_table_walks) {
    dma_init();
    g_psx_guest_time_frozen = 1;  // the walk does not hold the CPU while the test drives it
    psx_host_write_word(0x80001000u, 0x00001000u);  // a node with no words that links to itself: the walk never ends
    psx_write_word(0x1F8010F0u, 0x00000800u);  // DPCR: the GPU channel on
    for (uint32_t i = 0; i < 10; i++) {
        psx_write_word(0x1F8010A0u, 0x00001000u);
        psx_write_word(0x1F8010A8u, 0x01000401u);  // linked list from RAM, started
        g_debug_last_store_pc = 0x80010000u + 4 * i;
        psx_write_word(0x1F8010A8u, 0x00000401u);  // stopped by the guest
    }
    g_psx_guest_time_frozen = 0;
    const json r = ask(R"({"cmd":"dma_state"})");
    ASSERT_EQ(r.value("ok", false), true) << r.dump();
    const std::vector<std::string> top = {"id", "ok", "dpcr", "dicr", "channels", "gpu_ot", "gpu_ot_chcr",
                                          "gpu_ot_cancels"};
    const std::vector<std::string> ot = {"starts", "starts_dropped", "completes", "cancels", "nodes_last", "nodes_max",
                                         "words_last", "words_max", "cycles_last", "cycles_max", "active"};
    const std::vector<std::string> chcr = {"reads_total", "reads_in_walk", "cancel_ring_count", "initiator_pc"};
    const auto keys = [](const json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(keys(r), sorted(top));
    EXPECT_EQ(keys(r["gpu_ot"]), sorted(ot));
    EXPECT_EQ(keys(r["gpu_ot_chcr"]), sorted(chcr));
    EXPECT_EQ(r["gpu_ot"]["starts"], 10);
    EXPECT_EQ(r["gpu_ot"]["cancels"], 10);
    EXPECT_EQ(r["gpu_ot"]["active"], 0);
    EXPECT_EQ(r["gpu_ot_chcr"]["cancel_ring_count"], 10);
    ASSERT_EQ(r["gpu_ot_cancels"].size(), 8u);
    for (size_t k = 0; k < 8; k++) {
        char pc[16];
        std::snprintf(pc, sizeof pc, "0x%08X", 0x80010000u + 4 * uint32_t(k + 2));
        EXPECT_EQ(r["gpu_ot_cancels"][k]["pc"], pc) << k;
        EXPECT_EQ(r["gpu_ot_cancels"][k]["chcr"], "0x00000401") << k;
    }
}

}  // namespace

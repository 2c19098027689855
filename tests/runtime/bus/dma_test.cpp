#include "runtime/bus/dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/mdec/mdec.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/bus/dma_gpu_ll.h"
#include "runtime/mod_memory.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"
#include "bus_fixture.h"

extern "C" {
extern uint8_t* g_psx_ram;
extern uint32_t i_stat;
extern uint64_t psx_cycle_count;
extern int32_t psx_in_device_service;
}

namespace {

constexpr uint32_t kMadr = 0x1F801080, kBcr = 0x1F801084, kChcr = 0x1F801088;
constexpr uint32_t kDpcr = 0x1F8010F0, kDicr = 0x1F8010F4;

uint32_t reg(int channel, uint32_t base) { return base + 16u * uint32_t(channel); }

uint32_t ram_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + address, 4);
    return v;
}
void set_ram_word(uint32_t address, uint32_t v) { std::memcpy(g_psx_ram + address, &v, 4); }

class DmaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();  // the walks hold the CPU on the guest clock and count what they took
        dma_init();
        std::memset(g_psx_ram, 0, 0x200000);
        i_stat = 0;
        dma_write(kDpcr, 0x0FEDCBA9);  // every channel enabled (reset leaves them all off)
    }
    void enable_irq(int channel) { dma_write(kDicr, (1u << 23) | (1u << (16 + channel))); }
    bool irq3() const { return i_stat & (1u << 3); }
};

using dma = DmaFixture;

TEST_F(dma, disabled_channel_does_nothing) {
    dma_write(kDpcr, 0);
    dma_write(reg(6, kMadr), 0x1000);
    dma_write(reg(6, kBcr), 4);
    dma_write(reg(6, kChcr), 0x11000002);
    EXPECT_EQ(ram_word(0x1000), 0u);
    EXPECT_TRUE(dma_read(reg(6, kChcr)) & 0x01000000u);
    dma_write(kDpcr, 0x08000000);  // enabling later does not start it
    EXPECT_EQ(ram_word(0x1000), 0u);
}

TEST_F(dma, otc_builds_reverse_list) {
    dma_write(reg(6, kMadr), 0x1000);
    dma_write(reg(6, kBcr), 4);
    dma_write(reg(6, kChcr), 0x11000002);
    EXPECT_EQ(ram_word(0x1000), 0x000FFCu);
    EXPECT_EQ(ram_word(0xFFC), 0x000FF8u);
    EXPECT_EQ(ram_word(0xFF8), 0x000FF4u);
    EXPECT_EQ(ram_word(0xFF4), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(reg(6, kMadr)), 0x1000u);  // MADR unchanged
    EXPECT_FALSE(dma_read(reg(6, kChcr)) & 0x01000000u);
}

// What each channel's registers read back: MADR keeps 24 bits, CHCR only its used bits; the OTC channel's CHCR keeps
// start, trigger and bit 30 and always reads the step-back bit. Start is left clear so that nothing runs.
TEST_F(dma, registers_read_back_their_wired_bits) {
    struct Case {
        int channel;
        uint32_t offset, written, read;
    } cases[] = {
        {6, kChcr, 0x70770703u, 0x50000002u}, {6, kChcr, 0x00000000u, 0x00000002u},
        {6, kChcr, 0x8E88F8FCu, 0x00000002u}, {2, kChcr, 0xFEFFFFFFu, 0x70770703u},
        {0, kChcr, 0x8E88F8FCu, 0x00000000u}, {3, kMadr, 0xFFFFFFFFu, 0x00FFFFFFu},
        {4, kBcr, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        dma_write(reg(c.channel, c.offset), c.written);
        EXPECT_EQ(dma_read(reg(c.channel, c.offset)), c.read) << "ch" << c.channel << " +" << std::hex << c.offset;
    }
    dma_init();
    EXPECT_EQ(dma_read(reg(6, kChcr)), 0x2u);
}

// All-at-once mode waits for the trigger bit: without it nothing moves and start stays set; writing it starts. The
// OTC channel ignores the direction and sync mode it is given, and reads 0x2 once done.
TEST_F(dma, otc_needs_the_trigger_and_ignores_direction_and_mode) {
    dma_write(reg(6, kMadr), 0x1000);
    dma_write(reg(6, kBcr), 2);
    dma_write(reg(6, kChcr), 0x01000002);
    EXPECT_EQ(ram_word(0x1000), 0u);
    EXPECT_EQ(dma_read(reg(6, kChcr)), 0x01000002u);
    for (uint32_t chcr : {0x11000002u, 0x11000001u, 0x11000200u, 0x11000400u, 0x11000600u}) {
        set_ram_word(0x1000, 0);
        dma_write(reg(6, kChcr), chcr);
        EXPECT_EQ(ram_word(0x1000), 0xFFCu) << std::hex << chcr;
        EXPECT_EQ(ram_word(0xFFC), 0x00FFFFFFu) << std::hex << chcr;
        EXPECT_EQ(dma_read(reg(6, kChcr)), 0x2u) << std::hex << chcr;
    }
}

TEST_F(dma, gpu_block_completes_after_one_cycle_per_word) {
    enable_irq(2);
    dma_write(reg(2, kMadr), 0x2000);
    dma_write(reg(2, kBcr), (1u << 16) | 256);
    dma_write(reg(2, kChcr), 0x01000201);
    EXPECT_EQ(dma_read(reg(2, kMadr)), 0x2400u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 256u);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 256u);
    dma_advance(255);
    EXPECT_FALSE(irq3());
    EXPECT_TRUE(dma_read(reg(2, kChcr)) & 0x01000000u);
    dma_advance(1);
    EXPECT_TRUE(irq3());
    EXPECT_FALSE(dma_read(reg(2, kChcr)) & 0x01000000u);
    EXPECT_TRUE(dma_read(kDicr) & 0x80000000u);
    EXPECT_TRUE(dma_read(kDicr) & (1u << 26));
}

// Block mode pays a gap between blocks (longer for bigger blocks); a chopped all-at-once transfer gives the CPU its
// window after each DMA window but the last, the window capped at 32 cycles a word of the DMA window.
TEST_F(dma, gpu_blocks_and_chopping_windows_take_their_time) {
    struct Case {
        uint32_t bcr, chcr, cycles;
    } cases[] = {
        {(4u << 16) | 16, 0x01000201u, 64 + 3 * (10 + 1)},
        {(1u << 16) | 32, 0x01000201u, 32},
        {16, 0x11000101u | (3u << 20) | (2u << 16), 16 + 4 * 6 + 3 * 8},
        {4, 0x11000101u | (7u << 20), 4 + 4 * 6 + 3 * 32},
        {16, 0x11000001u | (7u << 20) | (7u << 16), 16},  // windows without the chopping bit: none
    };
    for (const Case& c : cases) {
        dma_write(reg(2, kMadr), 0x2000);
        dma_write(reg(2, kBcr), c.bcr);
        dma_write(reg(2, kChcr), c.chcr);
        EXPECT_EQ(dma_cycles_to_internal_event(), c.cycles) << std::hex << c.bcr << " " << c.chcr;
        dma_advance(c.cycles);
        EXPECT_FALSE(dma_read(reg(2, kChcr)) & 0x01000000u);
    }
}

// The CPU's store that starts an all-at-once transfer to the GPU returns once the transfer has ended, chopped or not;
// in block mode the CPU runs beside the blocks.
TEST_F(dma, a_burst_to_the_gpu_holds_the_cpu_until_it_ends) {
    vexlan_test::boot_bus();
    dma_write(kDpcr, 0x0FEDCBA9);
    struct Case {
        uint32_t bcr, chcr;
        uint64_t held;
    } cases[] = {
        {16, 0x11000001u, 16},
        {16, 0x11000101u | (3u << 20) | (2u << 16), 16 + 4 * 6 + 3 * 8},
        {(4u << 16) | 16, 0x01000201u, 0},
    };
    for (const Case& c : cases) {
        dma_write(reg(2, kMadr), 0x2000);
        dma_write(reg(2, kBcr), c.bcr);
        const uint64_t before = psx_get_cycle_count();
        psx_write_word(reg(2, kChcr), c.chcr);
        EXPECT_EQ(psx_get_cycle_count() - before, c.held) << std::hex << c.chcr;
        EXPECT_EQ(bool(dma_read(reg(2, kChcr)) & 0x01000000u), c.held == 0) << std::hex << c.chcr;
        dma_advance(dma_cycles_to_internal_event());
    }
}

// Without the trigger bit an all-at-once transfer to the GPU starts on its request: at once when the FIFO is empty,
// once the words the CPU wrote ahead of it have left the FIFO (32 words, 34 cycles), never with the direction off.
TEST_F(dma, an_untriggered_burst_to_the_gpu_waits_for_the_fifo) {
    struct Case {
        const char* name;
        uint32_t direction, cpu_words, cycles;  // cycles until the transfer of 16 words ends; 0: it does not start
    } cases[] = {
        {"fifo empty", 2, 0, 16},
        {"cpu words waiting", 2, 32, 32 + 16},
        {"direction off", 0, 32, 0},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x04000000u | c.direction);
        for (uint32_t w : {0xA0000000u, 0u, (8u << 16) | 16u}) gpu_write_gp0(w);  // 64 words to come
        for (uint32_t i = 0; i < c.cpu_words; i++) gpu_write_gp0(i);
        dma_write(reg(2, kMadr), 0x2000);
        dma_write(reg(2, kBcr), 16);
        dma_write(reg(2, kChcr), 0x01000001u);
        const uint32_t left = dma_cycles_to_internal_event();
        EXPECT_EQ(left, c.cycles ? c.cycles : 0xFFFFFFFFu) << c.name;
        dma_write(reg(2, kChcr), 0);
    }
    gpu_write_gp1(0x00000000);
}

// A block transfer's words reach the GPU block by block: in the FIFO direction its request (GPUSTAT bit 25) drops once
// 16 received words wait behind a drawing, the rectangle's 3 command words and the first 13 of the first block, while
// the later blocks are still to come.
TEST_F(dma, the_fifo_direction_drops_its_request_as_a_block_transfer_fills_the_fifo) {
    struct Case {
        uint64_t after;  // cycles after the start
        bool request;
    } cases[] = {{0, true}, {11, true}, {12, false}, {60, false}};
    for (const Case& c : cases) {
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x04000001);
        for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_write_gp0(w);
        for (uint32_t w : {0x60800000u, 0u, 128u << 16 | 128u}) gpu_write_gp0(w);  // a tile to draw first
        for (uint32_t w : {0xA0000000u, 0u, 8u << 16 | 16u}) gpu_write_gp0(w);    // 64 words to come
        const uint64_t start = psx_cycle_count;
        dma_write(reg(2, kMadr), 0x2000);
        dma_write(reg(2, kBcr), 4u << 16 | 16u);
        dma_write(reg(2, kChcr), 0x01000201u);
        psx_cycle_count = start + c.after;
        EXPECT_EQ((gpu_peek_gpustat() >> 25) & 1, c.request ? 1u : 0u) << c.after << " cycles after the start";
        psx_cycle_count = start;
        dma_write(reg(2, kChcr), 0);
    }
    gpu_write_gp1(0x00000000);
}

// MADR after a transfer: the address after the last word, but the start address after an all-at-once transfer without
// chopping.
TEST_F(dma, madr_ends_after_the_last_word_unless_all_at_once) {
    struct Case {
        int channel;
        uint32_t bcr, chcr, madr;
    } cases[] = {
        {2, 16, 0x11000001u, 0x2000},
        {2, 16, 0x11000101u, 0x2040},
        {2, (1u << 16) | 16, 0x01000201u, 0x2040},
        {4, 16, 0x11000001u, 0x2000},
        {4, (1u << 16) | 16, 0x01000201u, 0x2040},
        {5, 16, 0x11000001u, 0x2000},
        {5, 16, 0x11000101u, 0x2040},
    };
    for (const Case& c : cases) {
        dma_write(reg(c.channel, kMadr), 0x2000);
        dma_write(reg(c.channel, kBcr), c.bcr);
        dma_write(reg(c.channel, kChcr), c.chcr);
        EXPECT_EQ(dma_read(reg(c.channel, kMadr)), c.madr) << c.channel << " " << std::hex << c.chcr;
        dma_advance(dma_cycles_to_internal_event());
        EXPECT_FALSE(dma_read(reg(c.channel, kChcr)) & 0x01000000u) << c.channel << " " << std::hex << c.chcr;
    }
}

TEST_F(dma, dicr_read_rule_and_acknowledge) {
    dma_write(kDicr, 0x80000000u);  // bit 31 is never stored
    EXPECT_EQ(dma_read(kDicr), 0u);
    dma_write(kDicr, 1u << 15);  // force: bit 31 reads 1 and the edge raises line 3
    EXPECT_EQ(dma_read(kDicr), 0x80008000u);
    EXPECT_TRUE(irq3());
    dma_write(kDicr, (1u << 23) | (1u << 22));
    dma_write(reg(6, kMadr), 0x100);
    dma_write(reg(6, kBcr), 1);
    dma_write(reg(6, kChcr), 0x11000002);
    EXPECT_EQ(dma_read(kDicr) & 0xFF000000u, 0xC0000000u);
    dma_write(kDicr, (1u << 23) | (1u << 22));  // writing 0 to the flag leaves it
    EXPECT_EQ(dma_read(kDicr) & 0xFF000000u, 0xC0000000u);
    dma_write(kDicr, (1u << 23) | (1u << 22) | (1u << 30));  // writing 1 acknowledges it
    EXPECT_EQ(dma_read(kDicr) & 0xFF000000u, 0u);
    // A byte store into the flag lane acknowledges through the mask.
    dma_write(reg(6, kChcr), 0x11000002);
    dma_write_masked(kDicr, 0x40000000u, 0xFF000000u);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u);
    EXPECT_EQ(dma_read(kDicr) & 0x00FF0000u, 0x00C00000u);
}

TEST_F(dma, mdec_out_moves_in_bursts) {
    // One 15-bit macroblock pending: with the reset's zero scale table every pixel is mid grey (0x4210).
    mdec_init();
    mdec_dma_write_word(0x38000006);
    for (int i = 0; i < 6; i++) mdec_dma_write_word(0xFE000000u);
    enable_irq(1);
    dma_write(reg(1, kMadr), 0x3000);
    dma_write(reg(1, kBcr), (4u << 16) | 25);  // 100 words
    dma_write(reg(1, kChcr), 0x01000200);
    dma_advance(32 * 14 - 1);
    EXPECT_EQ(ram_word(0x3000), 0u);
    EXPECT_EQ(dma_read(reg(1, kMadr)), 0x3000u);
    dma_advance(1);
    EXPECT_EQ(ram_word(0x3000), 0x42104210u);
    EXPECT_EQ(dma_read(reg(1, kMadr)), 0x3000u + 32 * 4);
    dma_advance(100 * 14);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dma_read(reg(1, kMadr)), 0x3000u + 100 * 4);
    mdec_init();  // no colour output stays behind for a later case's movie test (widescreen presentation)
}

// Puts a 2048-byte sector of one repeated word into the CD-ROM data FIFO, readable (BFRD set), with a Setloc LBA:
// a base-only CD-ROM snapshot section says exactly that.
void load_cd_fifo(uint32_t word, int32_t setloc_lba) {
    std::vector<uint8_t> cd(CDROM_SNAPSHOT_BASE_BYTES, 0);
    cd[2] = 0x80;
    for (size_t i = 0; i < 2048; i += 4) std::memcpy(&cd[65 + i], &word, 4);
    const uint32_t size = 2048, no_sector = uint32_t(-1);
    std::memcpy(&cd[2413], &size, 4);
    std::memcpy(&cd[4757], &no_sector, 4);
    std::memcpy(&cd[4795], &setloc_lba, 4);
    ASSERT_EQ(cdrom_snapshot_read(cd.data(), uint32_t(cd.size())), 1);
}

TEST_F(dma, cdrom_words_reach_ram_and_log) {
    load_cd_fifo(0xCD0000CDu, 16);
    dirty_ram_reset_for_boot();
    EXPECT_FALSE(dirty_ram_is_dirty(0x8000));
    uint32_t total_before = cd_dma_log_get_total();
    dma_write(reg(3, kMadr), 0x8000);
    dma_write(reg(3, kBcr), 0x10);
    dma_write(reg(3, kChcr), 0x11000000);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(10);
    EXPECT_EQ(ram_word(0x8000 + 9 * 4), 0xCD0000CDu);
    EXPECT_EQ(ram_word(0x8000 + 10 * 4), 0u);
    dma_advance(10);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    EXPECT_TRUE(dirty_ram_is_dirty(0x8000));  // CD data may be code: its pages leave native execution
    ASSERT_EQ(cd_dma_log_get_total(), total_before + 1);
    int32_t lba;
    uint32_t address, bytes;
    cd_dma_log_get_entry(total_before, &lba, &address, &bytes);
    EXPECT_EQ(lba, 16);
    EXPECT_EQ(address, 0x8000u);
    EXPECT_EQ(bytes, 0x40u);
    cd_dma_log_get_entry(total_before + 5, &lba, &address, &bytes);
    EXPECT_EQ(lba, -1);
    const CdromDmaHistoryRecord* ring;
    uint64_t seq = dma_debug_get_cdrom_history(&ring);
    ASSERT_GE(seq, 1u);
    EXPECT_EQ(ring[(seq - 1) % DMA_CDROM_HISTORY_RING].moved_words, 16u);
    EXPECT_EQ(ring[(seq - 1) % DMA_CDROM_HISTORY_RING].completed, 1u);
    // From RAM is refused without completion.
    dma_write(reg(3, kChcr), 0x11000001);
    EXPECT_EQ(dma_read(reg(3, kChcr)) & 0x11000000u, 0u);
}

// The in-flight flag an idle clock step reads is kept by every writer of a transfer's state: after each change it
// says what the transfers themselves say.
TEST_F(dma, in_flight_flag_follows_every_writer) {
    std::vector<uint8_t> section(DMA_SNAPSHOT_BYTES);
    struct Case {
        const char* what;
        std::function<void()> on, off;
    } cases[] = {
        {"GPU block completion counted down",
         [] {
             dma_write(reg(2, kMadr), 0x2000);
             dma_write(reg(2, kBcr), (1u << 16) | 16);
             dma_write(reg(2, kChcr), 0x01000201);
         },
         [] { dma_advance(16); }},
        {"SPU transfer cancelled",
         [] {
             dma_write(reg(4, kMadr), 0x4000);
             dma_write(reg(4, kBcr), (1u << 16) | 8);
             dma_write(reg(4, kChcr), 0x01000201);
         },
         [] { dma_write(reg(4, kChcr), 0x00000201); }},
        {"MDEC input cancelled",
         [] {
             dma_write(reg(0, kMadr), 0x5000);
             dma_write(reg(0, kBcr), (1u << 16) | 32);
             dma_write(reg(0, kChcr), 0x01000201);
         },
         [] { dma_write(reg(0, kChcr), 0x00000201); }},
        {"CD-ROM words all moved",
         [] {
             load_cd_fifo(0x12345678u, 20);
             dma_write(reg(3, kMadr), 0x8000);
             dma_write(reg(3, kBcr), 0x10);
             dma_write(reg(3, kChcr), 0x11000000);
         },
         [] { dma_advance(20); }},
        {"GPU linked list walked to its end",
         [] {
             set_ram_word(0x600, 0x00FFFFFF);
             psx_in_device_service = 1;  // no hold: the clock walks the list
             dma_write(reg(2, kMadr), 0x600);
             dma_write(reg(2, kChcr), 0x01000401);
             psx_in_device_service = 0;
         },
         [] { dma_advance(100); }},
        {"GPU linked list cancelled",
         [] {
             set_ram_word(0x600, 0x00FFFFFF);
             psx_in_device_service = 1;
             dma_write(reg(2, kMadr), 0x600);
             dma_write(reg(2, kChcr), 0x01000401);
             psx_in_device_service = 0;
         },
         [] { dma_write(reg(2, kChcr), 0x00000401); }},
        {"snapshot loaded, controller reset",
         [&] {
             dma_write(reg(4, kMadr), 0x4000);
             dma_write(reg(4, kBcr), (1u << 16) | 8);
             dma_write(reg(4, kChcr), 0x01000201);
             dma_snapshot_write(section.data());
             dma_init();
             ASSERT_EQ(dma_transfer_in_flight(), 0);
             ASSERT_EQ(dma_snapshot_read(section.data(), section.size()), 1);
         },
         [] { dma_init(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dma_write(kDpcr, 0x0FEDCBA9);
        ASSERT_EQ(dma_transfer_in_flight(), 0);
        c.on();
        EXPECT_EQ(dma_transfer_in_flight(), 1);
        c.off();
        EXPECT_EQ(dma_transfer_in_flight(), 0);
        EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    }
}

TEST_F(dma, host_cdrom_write_checks_range) {
    uint32_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(dma_host_cdrom_write(0x10002, data, 16, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x10000, data, 6, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x10000, nullptr, 16, 5), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x10000, nullptr, 0, 5), 1);
    EXPECT_EQ(dma_host_cdrom_write(0x1FFFF8, data, 16, 5), 0);  // runs past the end of RAM
    EXPECT_EQ(dma_host_cdrom_write(0x80010000, data, 16, 5), 1);
    EXPECT_EQ(ram_word(0x1000C), 4u);
}

TEST_F(dma, spu_completion_costs_48_cycles_per_word) {
    enable_irq(4);
    dma_write(reg(4, kMadr), 0x4000);
    dma_write(reg(4, kBcr), (2u << 16) | 8);
    dma_write(reg(4, kChcr), 0x01000201);
    EXPECT_EQ(dma_cycles_to_internal_event(), 16u * 48u);
    dma_advance(16 * 48 - 1);
    EXPECT_FALSE(irq3());
    dma_advance(1);
    EXPECT_TRUE(irq3());
}

TEST_F(dma, cancel_raises_nothing) {
    enable_irq(2);
    dma_write(reg(2, kMadr), 0x2000);
    dma_write(reg(2, kBcr), (1u << 16) | 16);
    dma_write(reg(2, kChcr), 0x01000201);
    dma_write(reg(2, kChcr), 0x00000201);
    dma_advance(100);
    EXPECT_FALSE(irq3());
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST(dma_death, insane_block_length_halts) {
    EXPECT_EXIT(
        {
            dma_init();
            dma_write(kDpcr, 0x0FEDCBA9);
            dma_write(reg(2, kMadr), 0);
            dma_write(reg(2, kBcr), 0x00090000u | 0x10000u);  // 9 blocks of 65,536 words
            dma_write(reg(2, kChcr), 0x01000201);
        },
        ::testing::ExitedWithCode(1), "DMA ch2 insane transfer length 0x90000 words");
}

// --- the linked-list walker with its own operation table ----------------------------------------------------------

struct ListMemory {
    std::vector<uint32_t> words = std::vector<uint32_t>(0x10000, 0);
    std::vector<std::pair<uint32_t, uint32_t>> emitted;
    int completions = 0, truncated = -1;
};

uint32_t mem_read(void* ctx, uint32_t address) { return static_cast<ListMemory*>(ctx)->words[(address & 0x3FFFF) / 4]; }
void mem_emit(void* ctx, uint32_t address, uint32_t word) { static_cast<ListMemory*>(ctx)->emitted.push_back({address, word}); }
void mem_complete(void* ctx, int truncated) {
    auto* m = static_cast<ListMemory*>(ctx);
    m->completions++;
    m->truncated = truncated;
}
const GpuLinkedListOps kOps = {nullptr, mem_read, nullptr, nullptr, mem_emit, mem_complete};

// Cycles a walk needs, advancing one cycle at a time.
uint32_t cycles_to_finish(GpuLinkedList& st, ListMemory& m) {
    uint32_t cycles = 0;
    while (st.active && cycles < 10000000) {
        dma_gpu_ll_advance(&st, 1, &kOps, &m);
        cycles++;
    }
    return cycles;
}

TEST(gpu_ll, node_of_three_words_costs_four_cycles) {
    ListMemory m;
    m.words[0x100 / 4] = 0x03FFFFFFu;
    m.words[0x104 / 4] = 0xA;
    m.words[0x108 / 4] = 0xB;
    m.words[0x10C / 4] = 0xC;
    GpuLinkedList st;
    dma_gpu_ll_start(&st, 0x100, GPU_LL_NODE_LIMIT);
    EXPECT_EQ(cycles_to_finish(st, m), 4u);
    ASSERT_EQ(m.emitted.size(), 3u);
    EXPECT_EQ(m.emitted[2], std::make_pair(0x10Cu, 0xCu));
    EXPECT_EQ(m.truncated, 0);
    // The same walk in one budget.
    ListMemory m2 = m;
    m2.emitted.clear();
    dma_gpu_ll_start(&st, 0x100, GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&st, 3, &kOps, &m2);
    EXPECT_TRUE(st.active);
    dma_gpu_ll_advance(&st, 1, &kOps, &m2);
    EXPECT_FALSE(st.active);
    EXPECT_EQ(m2.emitted.size(), 3u);
}

TEST(gpu_ll, empty_nodes_cost_one_cycle_each) {
    ListMemory m;
    for (uint32_t i = 0; i < 3; i++) m.words[(0x200 + 4 * i) / 4] = 0x204 + 4 * i;
    m.words[0x20C / 4] = 0x00FFFFFF;
    GpuLinkedList st;
    dma_gpu_ll_start(&st, 0x200, GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&st, 0, &kOps, &m);  // nothing
    EXPECT_EQ(st.nodes_visited, 0u);
    EXPECT_EQ(cycles_to_finish(st, m), 4u);
    EXPECT_EQ(st.ot_rank, 3);
}

TEST(gpu_ll, first_cycle_reads_header_and_begins_node) {
    ListMemory m;
    m.words[0] = 0x02FFFFFFu;
    GpuLinkedList st;
    dma_gpu_ll_start(&st, 0, GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&st, 1, &kOps, &m);
    EXPECT_EQ(st.phase, GPU_LL_PHASE_EMIT);
    EXPECT_EQ(st.node_word_count, 2u);
    EXPECT_TRUE(m.emitted.empty());
}

TEST(gpu_ll, cyclic_list_is_truncated) {
    ListMemory m;
    m.words[0x300 / 4] = 0x300;  // points at itself
    GpuLinkedList st;
    dma_gpu_ll_start(&st, 0x300, GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&st, 0xFFFFFFFFu, &kOps, &m);
    EXPECT_FALSE(st.active);
    EXPECT_EQ(m.truncated, 1);
    EXPECT_EQ(st.nodes_visited, GPU_LL_NODE_LIMIT);
}

class GpuChannelFixture : public DmaFixture {};
using gpu_ll_channel = GpuChannelFixture;

TEST_F(gpu_ll_channel, walk_holds_cpu_and_completes) {
    enable_irq(2);
    set_ram_word(0x500, 0x03000510);  // 3 words, then the node at 0x510
    set_ram_word(0x510, 0x00FFFFFF);
    uint64_t before = psx_cycle_count;
    dma_write(reg(2, kMadr), 0x500);
    dma_write(reg(2, kChcr), 0x01000401);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(dma_read(reg(2, kMadr)), 0x00FFFFFFu);
    EXPECT_GE(psx_cycle_count - before, 5u);
    EXPECT_TRUE(irq3());
    DmaGpuOtStats stats = dma_debug_get_gpu_ot_stats(nullptr);
    EXPECT_EQ(stats.last_nodes, 2u);
    EXPECT_EQ(stats.last_words, 3u);
}

TEST_F(gpu_ll_channel, cancel_stops_walk_without_irq) {
    enable_irq(2);
    // Start a walk with the hold skipped (as while the devices are being walked), then cancel it.
    set_ram_word(0x600, 0x00FFFFFF);
    psx_in_device_service = 1;
    dma_write(reg(2, kMadr), 0x600);
    dma_write(reg(2, kChcr), 0x01000401);
    psx_in_device_service = 0;
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    dma_write(reg(2, kChcr), 0x00000401);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_FALSE(irq3());
    EXPECT_EQ(dma_read(reg(2, kMadr)), 0x600u);
    EXPECT_EQ(dma_debug_get_gpu_ot_stats(nullptr).cancellations, 1u);
}

// A mod display list in a registered host view is drawn without guest time; an image transfer in it is not.
TEST_F(gpu_ll_channel, host_draw_node_skips_guest_time) {
    ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
    uint32_t base = psx_mod_gpu_dma_memory_alloc(64, 4);
    ASSERT_NE(base, 0u);
    uint32_t list[] = {
        (5u << 24) | 0xFFFFFFu, 0xE1000000u, 0x20FF0000u, 0x00000000u, 0x00000010u, 0x00100000u,  // draw mode, flat tri
    };
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(base, list, sizeof list), 1);
    ASSERT_EQ(psx_mod_set_host_gpu_draw_range(0, base, 64), 1);
    uint64_t nodes_before, words_before;
    dma_debug_host_draw(&nodes_before, &words_before);
    uint64_t cycles_before = psx_cycle_count;
    dma_write(reg(2, kMadr), base & 0xFFFFFF);
    dma_write(reg(2, kChcr), 0x01000401);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(psx_cycle_count, cycles_before);
    uint64_t nodes, words;
    dma_debug_host_draw(&nodes, &words);
    EXPECT_EQ(nodes - nodes_before, 1u);

    uint32_t image[] = {(3u << 24) | 0xFFFFFFu, 0xA0000000u, 0x00000000u, 0x00010001u};
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(base, image, sizeof image), 1);
    cycles_before = psx_cycle_count;
    dma_write(reg(2, kMadr), base & 0xFFFFFF);
    dma_write(reg(2, kChcr), 0x01000401);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_GE(psx_cycle_count - cycles_before, 4u);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(2, base, 64), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, base + 2, 64), 0);
    EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, base, 0), 1);
}

// --- snapshot section 12 ---------------------------------------------------------------------------------------------

using dma_snapshot = DmaFixture;

// A chopped GPU transfer half done when saved completes after the same cycles once loaded, with its interrupt; the
// channel's registers read back as before.
TEST_F(dma_snapshot, a_transfer_in_flight_finishes_after_a_load) {
    enable_irq(2);
    dma_write(reg(2, kMadr), 0x2000);
    dma_write(reg(2, kBcr), 64);
    dma_write(reg(2, kChcr), 0x11000101u | (4u << 20) | (3u << 16));
    const uint32_t total = dma_cycles_to_internal_event();
    dma_advance(total / 2);
    std::vector<uint8_t> image(dma_snapshot_bytes());
    dma_snapshot_write(image.data());
    const uint32_t chcr = dma_read(reg(2, kChcr));
    dma_init();
    i_stat = 0;
    ASSERT_EQ(dma_snapshot_read(image.data(), image.size()), 1);
    EXPECT_EQ(dma_read(reg(2, kChcr)), chcr);
    EXPECT_EQ(dma_cycles_to_internal_event(), total - total / 2);
    dma_advance(total - total / 2 - 1);
    EXPECT_FALSE(irq3());
    dma_advance(1);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dma_read(reg(2, kChcr)), chcr & ~0x11000000u);
}

TEST_F(dma_snapshot, round_trip_and_rejects) {
    dma_write(reg(1, kMadr), 0x3000);
    dma_write(reg(1, kBcr), (4u << 16) | 25);
    dma_write(reg(1, kChcr), 0x01000200);
    dma_write(reg(4, kMadr), 0x4000);
    dma_write(reg(4, kBcr), 0x00010010);
    dma_write(reg(4, kChcr), 0x01000201);
    dma_write(kDicr, 0x00FF8000u);
    ASSERT_EQ(dma_snapshot_bytes(), 253u);
    std::vector<uint8_t> a(253), b(253);
    dma_snapshot_write(a.data());
    dma_init();
    ASSERT_EQ(dma_snapshot_read(a.data(), a.size()), 1);
    dma_snapshot_write(b.data());
    EXPECT_EQ(a, b);

    // Phase 4, a word index beyond the count, and wrong lengths are refused; the machine stays as it was.
    struct Bad {
        size_t offset;
        uint8_t value;
    } bad[] = {{147, 4}, {166, 9}};
    for (const Bad& x : bad) {
        std::vector<uint8_t> c = a;
        c[x.offset] = x.value;
        EXPECT_EQ(dma_snapshot_read(c.data(), c.size()), 0) << x.offset;
        dma_snapshot_write(b.data());
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(dma_snapshot_read(a.data(), 252), 0);
    std::vector<uint8_t> longer = a;
    longer.push_back(0);
    EXPECT_EQ(dma_snapshot_read(longer.data(), longer.size()), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
}

}  // namespace

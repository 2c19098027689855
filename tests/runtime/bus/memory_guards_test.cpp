// Store guards and bus watches: the BIOS-specific drops before and after the game-started mark, the memory-card
// event protection, the 0x79D44 watch ring and the GP0 source attribution.
#include "runtime/bus/memory_guards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus_fixture.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/mod_memory.h"

extern "C" void fntrace_restore_game_started(int flag);

namespace {

constexpr uint32_t kRetailCrc = 0x37157331u;

PsxBiosImage g_retail{0, 0, 0, 0, 0, 0x80000u, kRetailCrc, 0, "", "RETAIL", 0};
PsxBiosImage g_other{0, 0, 0, 0, 0, 0x80000u, 0x0BADF00Du, 0, "", "OTHER", 1};
PsxBiosBackend g_retail_backend{&g_retail, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0};
PsxBiosBackend g_other_backend{&g_other, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0};

// Makes the RAM word at x equal the ROM word at r (the BIOS code in RAM is still the ROM's).
void copy_rom_word(uint32_t x, uint32_t r) { std::memcpy(memory_get_ram_ptr() + x, memory_get_bios_ptr() + r, 4); }

void boot(const PsxBiosBackend& backend) {
    psx_bios_activate(&backend);
    vexlan_test::boot_bus();
    fntrace_restore_game_started(0);
    for (auto [x, r] : {std::pair{0xF00u, 0x10A00u}, {0x56EB4u, 0x3EEB4u}, {0x585E4u, 0x405E4u}, {0x58788u, 0x40788u},
                        {0x59C50u, 0x41C50u}, {0x1CE4u, 0x117E4u}, {0x50B1Cu, 0x38B1Cu}})
        copy_rom_word(x, r);
}

// Stores value to the RAM word at p from the given store PC; true when the store was performed.
bool store_lands(uint32_t p, uint32_t store_pc, uint32_t value = 0x5A5A5A5Au) {
    std::memset(memory_get_ram_ptr() + p, 0, 4);
    g_debug_last_store_pc = store_pc;
    psx_write_word(0x80000000u | p, value);
    g_debug_last_store_pc = 0;
    return psx_peek_word_untraced(p) == value;
}

struct Rule {
    uint32_t p, store_pc;
    bool dropped_retail, dropped_other;  // once the game has started
} const kRules[] = {
    {0x0u, 0xBFC04E90u, true, true},    // unconditional store PCs
    {0x0u, 0x80012434u, true, true},
    {0x0u, 0xBFC0D634u, true, true},
    {0x4u, 0xBFC04E90u, false, false},  // only word 0
    {0x0u, 0x80056EB4u, true, false},   // retail BIOS routines
    {0x0u, 0x80059C50u, true, false},
    {0x8u, 0xF00u, true, false},        // RAM bytes 0..15 from the kernel's scratch routine
    {0x10u, 0xF00u, false, false},
    {0x0u, 0x80001234u, false, false},
};

TEST(store_guards, low_ram_rules_before_and_after_the_game_starts) {
    for (const PsxBiosBackend* backend : {&g_retail_backend, &g_other_backend}) {
        const bool retail = backend == &g_retail_backend;
        boot(*backend);
        for (const Rule& r : kRules)
            EXPECT_TRUE(store_lands(r.p, r.store_pc)) << "before the mark: " << std::hex << r.p << " pc " << r.store_pc;
        fntrace_restore_game_started(1);
        for (const Rule& r : kRules) {
            bool dropped = retail ? r.dropped_retail : r.dropped_other;
            EXPECT_EQ(store_lands(r.p, r.store_pc), !dropped)
                << (retail ? "retail " : "other ") << std::hex << r.p << " pc " << r.store_pc;
        }
    }
    boot(g_retail_backend);
    fntrace_restore_game_started(1);
    memory_get_ram_ptr()[0x56EB4] ^= 1;  // the routine in RAM no longer matches the ROM
    EXPECT_TRUE(store_lands(0, 0x80056EB4u));
    fntrace_restore_game_started(0);
}

TEST(store_guards, dropped_store_changes_nothing_but_the_store_count) {
    boot(g_retail_backend);
    fntrace_restore_game_started(1);
    const uint64_t stores = g_guest_store_count;
    EXPECT_FALSE(store_lands(0, 0xBFC04E90u));
    EXPECT_EQ(g_guest_store_count, stores + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u) << "no tracking for a dropped store";
    psx_write_half(0x80000000u, 0x1234u);
    EXPECT_EQ(psx_peek_word_untraced(0), 0x1234u) << "only 32-bit stores are guarded";
    fntrace_restore_game_started(0);
}

// An event block of class 0xF0000011 at 0x8000 (P = its status word), spec word `spec`, mode word 0x2000.
void card_event_block(uint32_t spec) {
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t words[] = {0xF0000011u, 0x4000u, spec, 0x2000u};
    std::memcpy(ram + 0x8000 - 4, words, sizeof words);
}

bool card_store_lands(uint32_t spec) {
    card_event_block(spec);
    g_debug_last_store_pc = 0x1CE4u;
    psx_write_word(0x80008000u, 0x2000u);
    g_debug_last_store_pc = 0;
    return psx_peek_word_untraced(0x8000u) == 0x2000u;
}

TEST(store_guards, card_event_protection) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The switch is latched once per process: each setting runs in a freshly started child.
    auto run = [](const char* setting) {
        if (setting) setenv("PSX_WRENN_CARD_EVCB_PROTECT", setting, 1);
        else unsetenv("PSX_WRENN_CARD_EVCB_PROTECT");
        boot(g_retail_backend);
        int mask = 0;
        if (card_store_lands(0x4u)) mask |= 1;  // protected spec, game not started
        fntrace_restore_game_started(1);
        if (card_store_lands(0x4u)) mask |= 2;
        if (card_store_lands(0x2000u)) mask |= 4;
        if (card_store_lands(0x10u)) mask |= 8;  // not one of the protected specs
        boot(g_other_backend);
        fntrace_restore_game_started(1);
        if (card_store_lands(0x4u)) mask |= 16;
        std::exit(mask);
    };
    EXPECT_EXIT(run("1"), testing::ExitedWithCode(1 | 8 | 16), "");
    EXPECT_EXIT(run(nullptr), testing::ExitedWithCode(1 | 2 | 4 | 8 | 16), "");
    EXPECT_EXIT(run("0"), testing::ExitedWithCode(1 | 2 | 4 | 8 | 16), "");
    EXPECT_EXIT(run("yes"), testing::ExitedWithCode(1 | 2 | 4 | 8 | 16), "");
}

TEST(store_guards, watch_ring_of_0x79d44) {
    boot(g_other_backend);
    const uint64_t first = g_d44_seq;
    g_dma_exec_depth = 0;
    s_frame_count = 0x100000007ull;
    for (uint32_t i = 0; i < 33; i++) {
        g_debug_last_store_pc = 0x80010000u + i;
        psx_write_word(0x80079D44u, i + 1);
    }
    psx_write_half(0x80079D44u, 0xFFFFu);  // only word stores are watched
    g_debug_last_store_pc = 0;
    EXPECT_EQ(g_d44_seq, first + 33);
    for (uint64_t seq = first + 1; seq < first + 33; seq++) {
        const D44RingRecord& rec = g_d44_ring[seq & 31];
        ASSERT_EQ(rec.seq, seq);
        EXPECT_EQ(rec.new_value, static_cast<uint32_t>(seq - first + 1));
        EXPECT_EQ(rec.old_value, static_cast<uint32_t>(seq - first));
        EXPECT_EQ(rec.store_pc, 0x80010000u + static_cast<uint32_t>(seq - first));
        EXPECT_EQ(rec.dma_ch, -1);
        EXPECT_EQ(rec.frame, 7u);
    }
    s_frame_count = 0;
}

uint32_t g_gp0_source;

TEST(store_guards, gp0_source_attribution) {
    MemoryDeviceOps ops = {sio_read,      sio_write,        sio_tick,      dma_read,         dma_write,
                           dma_write_masked, timers_read,   timers_write,  cdrom_read,       cdrom_write,
                           gpu_read_gpuread, gpu_read_gpustat, [](uint32_t a) { g_gp0_source = a; },
                           [](uint32_t) {},  gpu_write_gp1, mdec_read,     mdec_write,       spu_read,
                           spu_write};
    CPUState cpu{};
    auto source_for = [&](uint32_t store_pc, uint32_t a0) {
        memory_set_device_ops(&ops);
        cpu.gpr[4] = a0;
        g_debug_last_store_pc = store_pc;
        psx_write_word(0x1F801810u, 0);
        g_debug_last_store_pc = 0;
        memory_set_device_ops(nullptr);
        return g_gp0_source;
    };
    boot(g_retail_backend);
    debug_cpu_ptr = &cpu;
    EXPECT_EQ(source_for(0x80050B1Cu, 0x80123458u), 0x123454u);
    EXPECT_EQ(source_for(0x80050B1Cu, 0x80623458u), 0x023454u) << "masked into 2 MiB of RAM";
    EXPECT_EQ(source_for(0x80050B18u, 0x80123458u), 0x1F801810u) << "another store PC";
    psx_mod_memory_reset_session();
    psx_mod_gpu_dma_memory_alloc(0x100, 0);
    EXPECT_EQ(source_for(0x80050B1Cu, 0x80800010u), 0x80000Cu) << "inside the used GPU-DMA window";
    EXPECT_EQ(source_for(0x80050B1Cu, 0x80800104u), 0x100u) << "beyond its used part";
    psx_mod_memory_reset_session();
    debug_cpu_ptr = nullptr;
    EXPECT_EQ(source_for(0x80050B1Cu, 0x80123458u), 0x1F801810u) << "no CPU record registered";
    boot(g_other_backend);
    debug_cpu_ptr = &cpu;
    EXPECT_EQ(source_for(0x80050B1Cu, 0x80123458u), 0x1F801810u) << "another BIOS";
    debug_cpu_ptr = nullptr;
}

}  // namespace

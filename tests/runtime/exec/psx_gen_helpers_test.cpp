// The generated-code helpers as a C unit sees them: RAM span reads and the clock arithmetic of block charges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The unit-local copies here are unused; the header supplies the declarations of the globals the helpers read.
#include "runtime/exec/psx_gen_helpers.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "bus_fixture.h"
#include "runtime/bus/memory.h"

extern "C" {
uint8_t gen_c_span_byte(CPUState* cpu, uint32_t address);
uint16_t gen_c_span_half(CPUState* cpu, uint32_t address);
uint32_t gen_c_span_word(CPUState* cpu, uint32_t address);
void gen_c_cpu_charge(uint32_t cycles);
void gen_c_batch_flush(void);
void gen_c_bb_defer_end(void);
int gen_c_store(CPUState* cpu, uint32_t size, uint32_t address, uint32_t value, uint32_t store_pc);
int gen_c_store_known(CPUState* cpu, uint32_t* known, uint32_t size, uint32_t address, uint32_t value,
                      uint32_t store_pc);
int64_t gen_c_span_offset_known(uint32_t* known, uint32_t address, uint32_t size);
int64_t gen_c_ram_offset_known(uint32_t* known, uint32_t address);
int64_t gen_c_rom_read_known(uint32_t* known, uint32_t address, uint32_t size, uint32_t* value);
uint32_t gen_c_charge_fast_known(uint32_t* known, uint32_t cycles);
uint32_t gen_c_charge_block(uint32_t* known, uint64_t* left, uint64_t* limit, uint32_t cycles);
int gen_c_check_idle_known(const CPUState* cpu, uint32_t* known);
int gen_c_check_idle_local(const CPUState* cpu, uint32_t* known, uint64_t* grant);
void gen_c_grant_write_back(uint64_t grant);
int gen_c_pgxp_on(uint32_t* known);
int gen_c_muldiv_set_fast(CPUState* cpu, uint32_t latency);
int gen_c_muldiv_stall_fast(CPUState* cpu);
int gen_c_muldiv_set_known(CPUState* cpu, uint32_t* known, uint32_t latency);
int gen_c_muldiv_stall_known(CPUState* cpu, const uint32_t* known);
int gen_c_gte_wait(const CPUState* cpu, uint64_t* now, uint32_t ahead);
int gen_c_gte_wait_known(const CPUState* cpu, uint32_t* known, uint64_t* now, uint32_t ahead);
int gen_c_direct_callable(uint32_t known, uint32_t lo, uint32_t hi, uint32_t own_lo, uint32_t own_hi);
int gen_c_direct_back_clean(uint32_t* known, uint32_t* carried, uint32_t own_lo, uint32_t own_hi);
void gen_c_back_hand(uint32_t known, uint64_t limit, uint64_t* grant, uint64_t out[2]);
void gen_c_back_take(const uint64_t in[2], uint32_t* known, uint64_t* left, uint64_t* limit, uint64_t* grant);
void gen_c_back_carry(const uint64_t in[2]);
long gen_c_stdc_version(void);
}

namespace {

constexpr uint32_t k_slow_tag = 0x5A000000u;  // what the slow-path callbacks answer: tag + low address bits
std::vector<uint32_t> g_slow_reads;

uint32_t slow_read(uint32_t address) {
    g_slow_reads.push_back(address);
    return k_slow_tag | (address & 0xFFFFu);
}

class gen_helpers : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ram_ = g_psx_ram;
        saved_mask_ = g_psx_ram_mask;
        ram_.assign(0x200000, 0);
        for (size_t i = 0; i < ram_.size(); i++) ram_[i] = (uint8_t)(i * 7 + 1);
        g_psx_ram = ram_.data();
        g_psx_ram_mask = 0x1FFFFF;
        cpu_ = CPUState{};
        cpu_.read_word = cpu_.read_half = cpu_.read_byte = slow_read;
        g_slow_reads.clear();
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = ~0ull;  // no device walk in these tests
        g_psx_gcs_recip_q16 = PSX_GCS_ONE;
        g_psx_gcs_frac = 0;
        psx_gen_gate_refresh();
    }
    void TearDown() override {
        g_psx_ram = saved_ram_;
        g_psx_ram_mask = saved_mask_;
        g_ls_mode = g_ls_replay_active = g_ds_recording = g_ram_read_watch_active = g_dma_exec_depth = 0;
        g_psx_gcs_recip_q16 = PSX_GCS_ONE;
        g_psx_gcs_frac = 0;
        psx_gen_gate_refresh();
        psx_cycles_reset_for_boot();
    }
    uint32_t ram_word(uint32_t offset) const {
        return ram_[offset] | ram_[offset + 1] << 8 | ram_[offset + 2] << 16 | (uint32_t)ram_[offset + 3] << 24;
    }

    std::vector<uint8_t> ram_;
    uint8_t* saved_ram_ = nullptr;
    uint32_t saved_mask_ = 0;
    CPUState cpu_{};
};

TEST_F(gen_helpers, built_as_c11) { EXPECT_GE(gen_c_stdc_version(), 201112L); }

TEST_F(gen_helpers, span_reads_take_ram_fast_path_or_slow_path) {
    struct Case {
        int size;
        uint32_t address;
        bool fast;
        uint32_t offset;  // RAM offset when fast
    } cases[] = {
        {4, 0x80200010, true, 0x10},        // 2 MiB mirror
        {4, 0x00000100, true, 0x100},       // KUSEG
        {4, 0xA0001000, true, 0x1000},      // KSEG1
        {4, 0x801FFFFC, true, 0x1FFFFC},    // the last whole word before the mask end
        {4, 0x801FFFFD, false, 0},          // mask - 2: would run past the end
        {2, 0x801FFFFE, true, 0x1FFFFE},
        {2, 0x801FFFFF, false, 0},
        {1, 0x801FFFFF, true, 0x1FFFFF},    // the byte at the mask itself
        {4, 0x1F800000, false, 0},          // scratchpad
        {4, 0xBFC00000, false, 0},          // BIOS ROM
        {4, 0x1F801810, false, 0},          // I/O
        {4, 0x00800000, false, 0},          // expansion window
        {4, 0x1F000000, false, 0},          // mod arena
        {4, 0xC0000000, false, 0},          // KSEG2
        {1, 0xFFFE0130, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "size " << c.size << " at 0x" << c.address);
        g_slow_reads.clear();
        uint32_t got = c.size == 4 ? gen_c_span_word(&cpu_, c.address)
                     : c.size == 2 ? gen_c_span_half(&cpu_, c.address)
                                   : gen_c_span_byte(&cpu_, c.address);
        if (c.fast) {
            uint32_t want = c.size == 4 ? ram_word(c.offset)
                          : c.size == 2 ? (uint32_t)(ram_[c.offset] | ram_[c.offset + 1] << 8)
                                        : ram_[c.offset];
            EXPECT_EQ(got, want);
            EXPECT_TRUE(g_slow_reads.empty());
        } else {
            ASSERT_EQ(g_slow_reads.size(), 1u);
            EXPECT_EQ(g_slow_reads[0], c.address);
            uint32_t slow = k_slow_tag | (c.address & 0xFFFF);
            EXPECT_EQ(got, c.size == 4 ? slow : c.size == 2 ? (slow & 0xFFFF) : (slow & 0xFF));
        }
    }
}

// The BIOS's code reads its own ROM from the image the bus serves it from, at the ROM's 512 KiB in every segment but
// KSEG2; everything else, and every read while a flag behind the load bit is set, is the callback's.
TEST_F(gen_helpers, rom_reads_take_the_rom_image_or_the_callback) {
    vexlan_test::boot_bus();  // the synthetic ROM: word i is test_bios_word(i)
    g_psx_ram = ram_.data();
    g_psx_ram_mask = 0x1FFFFF;
    psx_gen_gate_refresh();
    struct Case {
        uint32_t size, address;
        int64_t offset;  // ROM offset, -1 for the callback
    } cases[] = {
        {4, 0xBFC00000, 0},       {4, 0x9FC00010, 0x10},     {4, 0x1FC7FFFC, 0x7FFFC},  {2, 0xBFC00102, 0x102},
        {1, 0xBFC7FFFF, 0x7FFFF}, {4, 0xBFC80000, -1},       {4, 0xBFBFFFFC, -1},       {4, 0xDFC00000, -1},
        {4, 0xFFC00000, -1},      {4, 0x80000100, -1},       {4, 0x1F800000, -1},       {1, 0x1F801070, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "size " << c.size << " at 0x" << c.address);
        uint32_t known = 0u, value = 0xDEADBEEFu;
        ASSERT_EQ(gen_c_rom_read_known(&known, c.address, c.size, &value), c.offset);
        if (c.offset < 0) continue;
        const uint32_t word = vexlan_test::test_bios_word(uint32_t(c.offset) / 4u), shift = (c.address & 3u) * 8u;
        const uint32_t mask = c.size == 4 ? 0xFFFFFFFFu : c.size == 2 ? 0xFFFFu : 0xFFu;
        EXPECT_EQ(value, (word >> shift) & mask);
        EXPECT_EQ(value, psx_read_word(c.address & ~3u) >> shift & mask) << "what the bus reads";
    }
}

TEST_F(gen_helpers, any_observer_flag_or_missing_ram_sends_reads_to_slow_path) {
    int32_t* flags[] = {&g_ls_mode, &g_ls_replay_active, &g_ds_recording, &g_ram_read_watch_active, &g_dma_exec_depth};
    for (int32_t* flag : flags) {
        *flag = 1;
        psx_gen_gate_refresh();
        g_slow_reads.clear();
        gen_c_span_word(&cpu_, 0x80000100);
        gen_c_span_half(&cpu_, 0x80000100);
        gen_c_span_byte(&cpu_, 0x80000100);
        EXPECT_EQ(g_slow_reads.size(), 3u);
        *flag = 0;
        psx_gen_gate_refresh();
    }
    g_psx_ram = nullptr;
    g_slow_reads.clear();
    EXPECT_EQ(gen_c_span_word(&cpu_, 0x80000100), k_slow_tag | 0x100);
    EXPECT_EQ(g_slow_reads.size(), 1u);
}

TEST_F(gen_helpers, scaled_block_charge_carries_the_fraction) {
    g_psx_gcs_recip_q16 = 0x8000;  // scale 2
    psx_gen_gate_refresh();
    struct Step {
        uint32_t charge, counter_after, frac_after;
    } steps[] = {{3, 1, 0x8000}, {3, 3, 0}, {1, 3, 0x8000}, {1, 4, 0}};
    for (const Step& s : steps) {
        gen_c_cpu_charge(s.charge);
        EXPECT_EQ(psx_cycle_count, s.counter_after);
        EXPECT_EQ(g_psx_gcs_frac, s.frac_after);
    }
}

TEST_F(gen_helpers, block_charge_folds_the_batch) {
    g_psx_cyc_batch = 7;
    g_psx_cyc_batch_limit = 20;
    gen_c_cpu_charge(10);
    EXPECT_EQ(psx_cycle_count, 17u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);

    // A batch and a charge whose sum does not fit 32 bits both still reach the counter.
    g_psx_cyc_batch = 0xFFFFFFF0u;
    gen_c_cpu_charge(0x20);
    EXPECT_EQ(psx_cycle_count, 17ull + 0xFFFFFFF0u + 0x20u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(gen_helpers, defer_end_flushes_only_at_the_outermost_end) {
    g_psx_cyc_batch = 4;
    g_psx_cyc_bb_defer = 2;
    gen_c_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 1);
    EXPECT_EQ(g_psx_cyc_batch, 4u);
    EXPECT_EQ(psx_cycle_count, 0u);
    gen_c_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 4u);

    g_psx_cyc_batch = 2;  // already 0: flushes again
    gen_c_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_cycle_count, 6u);

    g_psx_cyc_batch = 2;  // negative: left alone, no flush
    g_psx_cyc_bb_defer = -1;
    gen_c_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, -1);
    EXPECT_EQ(psx_cycle_count, 6u);
}

TEST_F(gen_helpers, flush_commits_accumulator_and_batch_and_keeps_the_cell) {
    uint32_t cell = 5;
    g_psx_cyc_local_acc = &cell;
    g_psx_cyc_batch = 3;
    g_psx_cyc_batch_limit = 10;
    EXPECT_EQ(psx_get_cycle_count(), 8u);
    gen_c_batch_flush();
    EXPECT_EQ(psx_cycle_count, 8u);
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &cell);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    g_psx_cyc_local_acc = nullptr;
}

// A store lands in RAM directly only where the bus would do nothing but write it; everything the bus tracks, guards or
// routes elsewhere goes to the record's callback, and RAM is left to it.
TEST_F(gen_helpers, direct_ram_stores_only_where_the_bus_tracks_nothing) {
    cpu_.write_word = psx_write_word;
    cpu_.write_half = psx_write_half;
    cpu_.write_byte = psx_write_byte;
    const uint32_t plain = 0x80123450u;  // above the kernel's RAM, on a page nothing watches
    const uint32_t page = (plain & 0x1FFFFFu) >> 12;
    ASSERT_EQ(g_dirty_ram_store_slow[page], 0u);
    for (uint32_t size : {4u, 2u, 1u}) {
        SCOPED_TRACE(size);
        const uint64_t stores = g_guest_store_count;
        EXPECT_EQ(gen_c_store(&cpu_, size, plain, 0xA1B2C3D4u, 0x80010000u), 1);
        EXPECT_EQ(g_guest_store_count, stores + 1);
        const uint32_t mask = size == 4 ? ~0u : (1u << (8 * size)) - 1u;
        EXPECT_EQ(ram_word(0x123450) & mask, 0xA1B2C3D4u & mask);
        ram_[0x123450] = ram_[0x123451] = ram_[0x123452] = ram_[0x123453] = 0;
    }

    uint32_t sr = 0x10000u;  // cache isolated
    int32_t* flags[] = {&g_psx_render_pass_active, &g_ls_mode,           &g_ls_replay_active, &g_ds_recording,
                        &g_psx_track_last_store,   &g_dma_exec_depth,    &g_host_store_depth,
                        &g_psx_ram_store_observed};
    struct Case {
        const char* what;
        uint32_t address, store_pc;
        std::function<void()> set, clear;
    } cases[] = {
        {"kernel RAM", 0x80000100u, 0x80010000u, [] {}, [] {}},
        {"guarded word", 0x80079D44u, 0x80010000u, [] {}, [] {}},
        {"guarded store pc", plain, 0x1CE4u, [] {}, [] {}},
        {"scratchpad", 0x1F800010u, 0x80010000u, [] {}, [] {}},
        {"I/O", 0x1F801070u, 0x80010000u, [] {}, [] {}},
        {"KSEG2", 0xFFFE0130u, 0x80010000u, [] {}, [] {}},
        {"watched page", plain, 0x80010000u, [&] { overlay_watch_set_range(page << 12, 4096u); },
         [&] { overlay_watch_clear_range(page << 12, 4096u); }},
        {"page with executed code", plain, 0x80010000u,
         [&] {
             uint32_t next = 0;
             exec_one_fetched(&cpu_, plain + 0x10u, 0u, &next);  // the interpreter runs a NOP on the page
         },
         [&] { dirty_ram_note_ram_store(plain & 0x1FFFFFu, 4u, 0u); }},  // as the bus does for a store there
        {"cache isolation", plain, 0x80010000u, [&] { g_psx_bus_sr = &sr; }, [] { g_psx_bus_sr = nullptr; }},
        {"overlay flush", plain, 0x80010000u, [] { g_overlay_flush_pending_cycles = [] {}; },
         [] { g_overlay_flush_pending_cycles = nullptr; }},
        {"another callback", plain, 0x80010000u,
         [&] { cpu_.write_word = cpu_.write_half = cpu_.write_byte = [](uint32_t, uint32_t) {}; },
         [&] {
             cpu_.write_word = psx_write_word;
             cpu_.write_half = psx_write_half;
             cpu_.write_byte = psx_write_byte;
         }},
    };
    uint32_t* saved_sr = g_psx_bus_sr;
    g_psx_bus_sr = nullptr;
    auto refused = [&](const char* what, uint32_t address, uint32_t store_pc) {
        SCOPED_TRACE(what);
        const uint64_t stores = g_guest_store_count;
        const uint32_t before = ram_word(0x123450);
        for (uint32_t size : {4u, 2u, 1u}) EXPECT_EQ(gen_c_store(&cpu_, size, address, 0xFFFFFFFFu, store_pc), 0);
        EXPECT_EQ(g_guest_store_count, stores);
        EXPECT_EQ(ram_word(0x123450), before);
    };
    for (const Case& c : cases) {
        c.set();
        psx_gen_gate_refresh();
        refused(c.what, c.address, c.store_pc);
        c.clear();
        psx_gen_gate_refresh();
    }
    for (int32_t* flag : flags) {
        *flag = 1;
        psx_gen_gate_refresh();
        refused("a bus flag", plain, 0x80010000u);
        *flag = 0;
        psx_gen_gate_refresh();
    }
    g_psx_bus_sr = saved_sr;
    // Once the watch is gone and a store cleared the executed-code marks, the page is plain again.
    EXPECT_EQ(gen_c_store(&cpu_, 4u, plain, 1u, 0x80010000u), 1);
}

// Generated code remembers within an entry point what a fast path's test found until it next calls the runtime.
// A path learns its bit only from a test that passed, and with the bit known it still makes the tests that depend
// on the address, the deadline and the grant.
TEST_F(gen_helpers, fast_paths_learn_only_from_a_passed_test) {
    cpu_.write_word = psx_write_word;
    cpu_.write_half = psx_write_half;
    cpu_.write_byte = psx_write_byte;
    uint32_t* saved_sr = g_psx_bus_sr;
    const int32_t saved_idle_skip = g_idle_skip_enabled;
    const uint32_t saved_stat = i_stat, saved_mask = i_mask;
    g_psx_bus_sr = nullptr;
    g_idle_skip_enabled = 0;
    i_stat = i_mask = 0;
    g_psx_irq_inline_checks = 100;
    uint32_t sr = 0x10000u, cell = 3u;
    const uint32_t plain = 0x80123450u;
    // Each fast path with the bits it was handed: its result (non-zero: taken) and the bits afterwards.
    struct Path {
        const char* what;
        uint32_t bit;
        std::function<bool(uint32_t*)> taken;
    } paths[] = {
        {"charge", PSX_GEN_KNOWN_CHARGE, [](uint32_t* k) { return gen_c_charge_fast_known(k, 2u) == 0u; }},
        {"idle check", PSX_GEN_KNOWN_IDLE, [&](uint32_t* k) { return gen_c_check_idle_known(&cpu_, k) != 0; }},
        {"load", PSX_GEN_KNOWN_LOAD, [](uint32_t* k) { return gen_c_span_offset_known(k, plain, 4u) >= 0; }},
        {"aligned load", PSX_GEN_KNOWN_RAM, [](uint32_t* k) { return gen_c_ram_offset_known(k, plain) == 0x123450; }},
        {"ROM load", PSX_GEN_KNOWN_LOAD,
         [](uint32_t* k) {
             uint32_t value = 0;
             return gen_c_rom_read_known(k, 0xBFC00100u, 4u, &value) == 0x100;
         }},
        {"store", PSX_GEN_KNOWN_STORE,
         [&](uint32_t* k) { return gen_c_store_known(&cpu_, k, 4u, plain, 1u, 0x80010000u) != 0; }},
        {"plain block copy", PSX_GEN_KNOWN_PGXP_OFF, [](uint32_t* k) { return gen_c_pgxp_on(k) == 0; }},
    };
    struct Blocker {
        const char* what;
        uint32_t blocks;  // the paths' bits it refuses
        std::function<void()> set, clear;
    } blockers[] = {
        {"scaled clock", PSX_GEN_KNOWN_CHARGE, [] { g_psx_gcs_recip_q16 = 0x8000; },
         [] { g_psx_gcs_recip_q16 = PSX_GCS_ONE; }},
        {"batch", PSX_GEN_KNOWN_CHARGE | PSX_GEN_KNOWN_IDLE, [] { g_psx_cyc_batch = 1; }, [] { g_psx_cyc_batch = 0; }},
        {"conservative stepping", PSX_GEN_KNOWN_CHARGE, [] { g_event_step_conservative = 1; },
         [] { g_event_step_conservative = 0; }},
        {"local accumulator", PSX_GEN_KNOWN_IDLE, [&] { g_psx_cyc_local_acc = &cell; },
         [] { g_psx_cyc_local_acc = nullptr; }},
        {"frozen time", PSX_GEN_KNOWN_IDLE, [] { g_psx_guest_time_frozen = 1; }, [] { g_psx_guest_time_frozen = 0; }},
        {"save state pending", PSX_GEN_KNOWN_IDLE, [] { g_psx_savestate_pending = 1; },
         [] { g_psx_savestate_pending = 0; }},
        {"idle skip", PSX_GEN_KNOWN_IDLE, [] { g_idle_skip_enabled = 1; }, [] { g_idle_skip_enabled = 0; }},
        {"interrupt pending", PSX_GEN_KNOWN_IDLE, [] { i_stat = i_mask = 4u; }, [] { i_stat = i_mask = 0u; }},
        {"software interrupt", PSX_GEN_KNOWN_IDLE, [&] { cpu_.cop0[12] = cpu_.cop0[13] = 0x100u; },
         [&] { cpu_.cop0[12] = cpu_.cop0[13] = 0u; }},
        {"read watch", PSX_GEN_KNOWN_LOAD | PSX_GEN_KNOWN_RAM, [] { g_ram_read_watch_active = 1; },
         [] { g_ram_read_watch_active = 0; }},
        {"DMA", PSX_GEN_KNOWN_LOAD | PSX_GEN_KNOWN_RAM | PSX_GEN_KNOWN_STORE, [] { g_dma_exec_depth = 1; },
         [] { g_dma_exec_depth = 0; }},
        {"no RAM", PSX_GEN_KNOWN_LOAD | PSX_GEN_KNOWN_RAM | PSX_GEN_KNOWN_STORE, [] { g_psx_ram = nullptr; },
         [&] { g_psx_ram = ram_.data(); }},
        {"RAM mask not a power of two less one", PSX_GEN_KNOWN_RAM, [] { g_psx_ram_mask = 0x1FFFFEu; },
         [] { g_psx_ram_mask = 0x1FFFFFu; }},
        {"host store", PSX_GEN_KNOWN_STORE, [] { g_host_store_depth = 1; }, [] { g_host_store_depth = 0; }},
        {"cache isolation", PSX_GEN_KNOWN_STORE, [&] { g_psx_bus_sr = &sr; }, [] { g_psx_bus_sr = nullptr; }},
        {"another byte callback", PSX_GEN_KNOWN_STORE, [&] { cpu_.write_byte = [](uint32_t, uint32_t) {}; },
         [&] { cpu_.write_byte = psx_write_byte; }},
        {"precision on", PSX_GEN_KNOWN_PGXP_OFF, [] { g_pgxp_active = 1; }, [] { g_pgxp_active = 0; }},
    };
    for (const Blocker& b : blockers) {
        b.set();
        psx_gen_gate_refresh();
        for (const Path& p : paths) {
            SCOPED_TRACE(::testing::Message() << b.what << ", " << p.what);
            uint32_t known = 0u;
            const bool blocked = (b.blocks & p.bit) != 0u;
            EXPECT_EQ(p.taken(&known), !blocked);
            // A direct store also notes its page (the page memory's own case below).
            EXPECT_EQ(known & ~(PSX_GEN_KNOWN_PAGE | PSX_GEN_KNOWN_PAGE_TAG), blocked ? 0u : p.bit);
        }
        b.clear();
        psx_gen_gate_refresh();
    }
    // Known, the paths still test what changes from one use to the next.
    uint32_t known = PSX_GEN_KNOWN_CHARGE | PSX_GEN_KNOWN_IDLE | PSX_GEN_KNOWN_LOAD | PSX_GEN_KNOWN_STORE;
    const uint64_t cycles = psx_cycle_count;
    psx_next_service_cycle = cycles + 5u;
    EXPECT_EQ(gen_c_charge_fast_known(&known, 4u), 0u);
    EXPECT_EQ(gen_c_charge_fast_known(&known, 1u), (uint32_t)PSX_GEN_CHARGE_DEVICES);
    EXPECT_EQ(psx_cycle_count, cycles + 5u);
    psx_next_service_cycle = ~0ull;
    g_psx_irq_inline_checks = 1;
    EXPECT_EQ(gen_c_check_idle_known(&cpu_, &known), 1);
    EXPECT_EQ(gen_c_check_idle_known(&cpu_, &known), 0) << "the grant is spent";
    EXPECT_LT(gen_c_span_offset_known(&known, 0x1F800000u, 4u), 0);
    EXPECT_LT(gen_c_span_offset_known(&known, 0x801FFFFDu, 4u), 0);
    known |= PSX_GEN_KNOWN_RAM;
    for (uint32_t slow : {0x1F800000u, 0xBFC00000u, 0xC0000000u, 0x00800000u}) {
        SCOPED_TRACE(slow);
        EXPECT_LT(gen_c_ram_offset_known(&known, slow), 0);
    }
    EXPECT_EQ(gen_c_ram_offset_known(&known, 0x80200010u), 0x10) << "mirror";
    EXPECT_EQ(gen_c_ram_offset_known(&known, 0xA01FFFFCu), 0x1FFFFC) << "the last word";
    EXPECT_EQ(gen_c_store_known(&cpu_, &known, 4u, 0x80000100u, 1u, 0x80010000u), 0) << "kernel RAM";
    EXPECT_EQ(gen_c_store_known(&cpu_, &known, 4u, 0x1F801070u, 1u, 0x80010000u), 0) << "I/O";
    g_psx_irq_inline_checks = 0;
    g_psx_bus_sr = saved_sr;
    g_idle_skip_enabled = saved_idle_skip;
    i_stat = saved_stat;
    i_mask = saved_mask;
}

// A direct store notes its page in the known bits: the next store to that page takes neither the outside-RAM test
// nor the page's mark (only the runtime changes marks, and code clears the bits after every runtime call), a store
// elsewhere looks again, and a page whose stores the bus or the kernel-bless note must see is never noted. The steps
// run in order on one set of bits unless a step starts from fresh ones.
TEST_F(gen_helpers, direct_store_notes_its_page_until_the_bits_are_cleared) {
    cpu_.write_word = psx_write_word;
    cpu_.write_half = psx_write_half;
    cpu_.write_byte = psx_write_byte;
    uint32_t* const saved_sr = g_psx_bus_sr;
    g_psx_bus_sr = nullptr;
    psx_gen_gate_refresh();
    const uint32_t data = 0x123u, other = 0x124u, kernel = 0x000u;  // pages, by physical address >> 12
    const uint8_t saved[3] = {g_dirty_ram_store_slow[data], g_dirty_ram_store_slow[other],
                              g_dirty_ram_store_slow[kernel]};
    struct Step {
        const char* what;
        uint8_t data_mark, other_mark, kernel_mark;
        bool fresh;
        uint32_t size, address, pc;
        bool direct;
    } steps[] = {
        {"the page's first store looks", DIRTY_RAM_STORE_DIRECT, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, true, 4,
         0x80123450u, 0x80010000u, true},
        {"the noted page goes on direct without its mark", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS,
         DIRTY_RAM_STORE_BUS, false, 1, 0x80123FFFu, 0x80010000u, true},
        {"the same RAM by its KSEG1 address looks", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS,
         false, 2, 0xA0123452u, 0x80010000u, false},
        {"fresh bits look again", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, true, 4,
         0x80123450u, 0x80010000u, false},
        {"noted again", DIRTY_RAM_STORE_DIRECT, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, true, 4, 0x80123450u,
         0x80010000u, true},
        {"the next page looks", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, false, 4,
         0x80124000u, 0x80010000u, false},
        {"a store that went to the bus leaves the note", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS,
         DIRTY_RAM_STORE_BUS, false, 4, 0x80123454u, 0x80010000u, true},
        {"the card event's store pc goes to the bus on the noted page too", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS,
         DIRTY_RAM_STORE_BUS, false, 4, 0x80123458u, MEMORY_GUARD_CARD_EVENT_PC, false},
        {"a dirty kernel page is direct", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_KERNEL, true, 4,
         0x80000100u, 0x80010000u, true},
        {"but not noted", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS, false, 4, 0x80000104u,
         0x80010000u, false},
        {"fresh bits note no page, the first one either", DIRTY_RAM_STORE_BUS, DIRTY_RAM_STORE_BUS,
         DIRTY_RAM_STORE_BUS, true, 4, 0x00000100u, 0x80010000u, false},
    };
    uint32_t known = 0u;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        g_dirty_ram_store_slow[data] = step.data_mark;
        g_dirty_ram_store_slow[other] = step.other_mark;
        g_dirty_ram_store_slow[kernel] = step.kernel_mark;
        if (step.fresh) known = 0u;
        EXPECT_EQ(gen_c_store_known(&cpu_, &known, step.size, step.address, 0x11u, step.pc) != 0, step.direct);
    }
    g_dirty_ram_store_slow[data] = saved[0];
    g_dirty_ram_store_slow[other] = saved[1];
    g_dirty_ram_store_slow[kernel] = saved[2];
    g_psx_bus_sr = saved_sr;
    psx_gen_gate_refresh();
}

// Main RAM is the first 8 MiB of the physical space in KUSEG, KSEG0 and KSEG1 only: every segment and every 8 MiB window
// of it, at both ends of the window, against the bus's test, the aligned read's and the byte read's.
TEST_F(gen_helpers, ram_is_the_first_8_mib_of_kuseg_kseg0_and_kseg1) {
    uint32_t known = 0u, span_known = 0u;
    for (uint32_t top = 0; top < 512u; top++) {
        for (uint32_t low : {0x0u, 0x1F0u, 0x7FFFFCu}) {
            const uint32_t address = top << 23 | low, segment = address >> 29;
            const bool ram = (segment == 0u || segment == 4u || segment == 5u) && (address & 0x1FFFFFFFu) < 0x800000u;
            SCOPED_TRACE(::testing::Message() << std::hex << "0x" << address);
            EXPECT_EQ(psx_outside_ram(address) != 0, !ram);
            const int64_t offset = gen_c_ram_offset_known(&known, address);
            if (ram) EXPECT_EQ(offset, int64_t(address & 0x1FFFFFu));
            else EXPECT_LT(offset, 0);
            const int64_t byte = gen_c_span_offset_known(&span_known, address, 1u);
            if (ram) EXPECT_EQ(byte, int64_t(address & 0x1FFFFFu));
            else EXPECT_LT(byte, 0);
        }
    }
}

// The countdown charge of code that keeps the clock in locals: a run of block charges leaves the clock (limit - left)
// where the charges put it, takes the fast path exactly while the clock stays below the device deadline, and the
// charge that reaches the deadline asks for the devices with psx_cycle_count stored.
TEST_F(gen_helpers, countdown_charge_takes_the_full_path_exactly_at_the_deadline) {
    struct Case {
        const char* what;
        uint64_t start, deadline;
        std::vector<uint32_t> charges, steps;  // the step each charge returns
    };
    constexpr uint32_t full = PSX_GEN_CHARGE_FULL, devices = PSX_GEN_CHARGE_FULL | PSX_GEN_CHARGE_DEVICES;
    const std::vector<Case> cases = {
        {"up to one short of the deadline", 100, 120, {5, 4, 10}, {full, 0, 0}},
        {"onto the deadline", 100, 120, {5, 14, 1}, {full, 0, devices}},
        {"past the deadline", 100, 120, {5, 10, 9}, {full, 0, devices}},
        {"the first charge reaches it", 100, 105, {5}, {devices}},
        {"a far deadline", 100, ~0ull, {5, 0xFFFFFFFFu, 7}, {full, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_cycle_count = c.start;
        psx_next_service_cycle = c.deadline;
        uint32_t known = 0u;
        uint64_t limit = 0u, left = 0u - psx_cycle_count, clock = c.start;  // forgotten, as after a runtime call
        for (size_t i = 0; i < c.charges.size(); ++i) {
            SCOPED_TRACE(i);
            clock += c.charges[i];
            const uint32_t step = gen_c_charge_block(&known, &left, &limit, c.charges[i]);
            EXPECT_EQ(step, c.steps[i]);
            EXPECT_EQ(limit - left, clock);
            if (step != 0u) {
                EXPECT_EQ(psx_cycle_count, clock) << "the full path stores the clock";
            }
        }
    }
    psx_next_service_cycle = ~0ull;
}

// Code that keeps the idle checks' grant in a local takes exactly as many checks as the runtime granted, and the
// global it gives back (at a runtime call, after any number of checks) is what the runtime's own count would be.
TEST_F(gen_helpers, local_grant_takes_and_gives_back_the_runtime_count) {
    const int32_t saved_idle_skip = g_idle_skip_enabled;
    const uint32_t saved_stat = i_stat, saved_mask = i_mask;
    g_idle_skip_enabled = 0;
    i_stat = i_mask = 0;
    struct Case {
        uint64_t granted;
        std::vector<uint32_t> runs;  // checks between write-backs (each run starts with a fresh local)
    } cases[] = {
        {1, {3}}, {2, {1, 1, 1}}, {3, {5}}, {3, {2, 2}}, {7, {1, 2, 3, 4}}, {7, {6, 0, 1}},
        {100, {40, 59, 1, 1}}, {(1ull << 63) + 5u, {3, 4}}, {~0ull, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.granted);
        g_psx_irq_inline_checks = c.granted;
        uint64_t count = c.granted;  // the runtime's count of checks left
        for (uint32_t run : c.runs) {
            uint32_t known = 0u;
            uint64_t grant = 0u;
            for (uint32_t i = 0; i < run; i++) {
                const int taken = gen_c_check_idle_local(&cpu_, &known, &grant);
                ASSERT_EQ(taken, count != 0u ? 1 : 0) << "check " << i;
                if (!taken) break;  // the code asks the runtime, after giving the grant back
                count--;
            }
            gen_c_grant_write_back(grant);
            EXPECT_EQ(g_psx_irq_inline_checks, count);
        }
    }
    g_psx_irq_inline_checks = 0;
    g_idle_skip_enabled = saved_idle_skip;
    i_stat = saved_stat;
    i_mask = saved_mask;
}

// What a direct call's tests read, kept for the test's cases and put back after them: the dispatch gate, the RAM mask,
// the text guard's marks; the dispatcher's other watchers off, whatever earlier cases in this process left.
struct DirectCallState {
    uint32_t gate = g_psx_dispatch_gate, mask = g_psx_ram_mask, clean[DIRTY_RAM_BITMAP_WORDS];
    int32_t flags[4] = {g_psx_mod_guest_functions, g_ds_recording, g_psx_call_bail, g_rfe_escape_pending};
    decltype(g_psx_bios_hle_hook) hle = g_psx_bios_hle_hook;
    decltype(g_psx_func_override_hook) override_hook = g_psx_func_override_hook;
    DirectCallState() {
        std::memcpy(clean, g_dirty_ram_text_clean, sizeof clean);
        g_psx_mod_guest_functions = g_ds_recording = g_psx_call_bail = g_rfe_escape_pending = 0;
        g_psx_bios_hle_hook = nullptr;
        g_psx_func_override_hook = nullptr;
    }
    ~DirectCallState() {
        std::memcpy(g_dirty_ram_text_clean, clean, sizeof clean);
        g_psx_dispatch_gate = gate;
        g_psx_ram_mask = mask;
        g_psx_mod_guest_functions = flags[0];
        g_ds_recording = flags[1];
        g_psx_call_bail = flags[2];
        g_rfe_escape_pending = flags[3];
        g_psx_bios_hle_hook = hle;
        g_psx_func_override_hook = override_hook;
    }
};

// A direct call's test: a caller whose known bits hold PSX_GEN_KNOWN_QUIET asks nothing for a callee on its own text
// pages and only the text guard for a callee elsewhere; without the bit it asks the dispatcher's quiet pass too.
TEST_F(gen_helpers, direct_call_test_leaves_out_only_what_the_quiet_bit_stands_for) {
    const DirectCallState kept;
    constexpr uint32_t Q = PSX_GEN_KNOWN_QUIET | PSX_GEN_KNOWN_CHARGE, N = PSX_GEN_KNOWN_CHARGE;
    constexpr uint32_t own_lo = 0x10100u, own_hi = 0x10800u;  // the caller's code: page 0x10
    struct Case {
        uint32_t known, lo, hi;
        bool page10_clean, page11_clean, watched;  // watched: a dispatch gate owner sees the dispatcher's calls
        uint32_t ram_mask;
        int callable;
    } cases[] = {
        {Q, 0x10000u, 0x10100u, false, false, true, 0x1FFFFFu, 1},  // on the caller's page: the bit stands for it
        {Q, 0x10100u, 0x10800u, false, false, true, 0x1FFFFFu, 1},  // the caller itself
        {Q, 0x10800u, 0x10C00u, false, false, true, 0x1FFFFFu, 1},  // past the caller on its page, RAM reaching on
        {Q, 0x10800u, 0x10C00u, true, true, false, 0x10AFFu, 0},    // ... RAM ending short of it
        {Q, 0x10F00u, 0x11100u, true, true, true, 0x1FFFFFu, 1},    // onto the next page: its page asked only
        {Q, 0x10F00u, 0x11100u, true, false, false, 0x1FFFFFu, 0},
        {Q, 0x11000u, 0x11100u, false, true, true, 0x1FFFFFu, 1},
        {Q, 0x11000u, 0x11100u, true, false, false, 0x1FFFFFu, 0},
        {N, 0x10000u, 0x10100u, true, true, false, 0x1FFFFFu, 1},  // without the bit: both asked
        {N, 0x10000u, 0x10100u, true, true, true, 0x1FFFFFu, 0},
        {N, 0x10000u, 0x10100u, false, true, false, 0x1FFFFFu, 0},
        {N, 0x11000u, 0x11100u, true, false, false, 0x1FFFFFu, 0},
        {N, 0x11000u, 0x11100u, false, true, false, 0x1FFFFFu, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.known << " [" << c.lo << ", " << c.hi << ") " << c.page10_clean
                                        << c.page11_clean << c.watched << " mask " << c.ram_mask);
        std::memset(g_dirty_ram_text_clean, 0, sizeof g_dirty_ram_text_clean);
        g_dirty_ram_text_clean[0] = (c.page10_clean ? 1u << 0x10 : 0u) | (c.page11_clean ? 1u << 0x11 : 0u);
        g_psx_dispatch_gate = c.watched ? 1u : 0u;
        g_psx_ram_mask = c.ram_mask;
        EXPECT_EQ(gen_c_direct_callable(c.known, c.lo, c.hi, own_lo, own_hi), c.callable);
    }
}

// The way back in line from a callee: the quiet bit stands for the test; a test that holds sets the bit, and an entry
// point that was carried its caller's bits then hands nothing back (the bit it would hand back would say that no
// runtime call ran since its entry); a test that fails changes nothing.
TEST_F(gen_helpers, direct_call_way_back_sets_the_quiet_bit_only_where_nothing_is_handed_back) {
    const DirectCallState kept;
    g_psx_ram_mask = 0x1FFFFFu;
    constexpr uint32_t Q = PSX_GEN_KNOWN_QUIET, C = PSX_GEN_KNOWN_CHARGE;
    struct Case {
        uint32_t known;
        bool clean, watched;  // the caller's page 0x10 clean; a dispatch gate owner watching
        int carried;          // -1: the entry point takes and hands back nothing
        int back;
        uint32_t known_after;
        int carried_after;
    } cases[] = {
        {C | Q, false, true, 1, 1, C | Q, 1},  // the bit stands for the test: nothing asked, the hand-back kept
        {C | Q, false, true, 0, 1, C | Q, 0},
        {C, true, false, 1, 1, C | Q, 0},      // asked and held: the bit set, the hand-back dropped
        {C, true, false, 0, 1, C | Q, 0},
        {C, true, false, -1, 1, C | Q, -1},
        {C, false, false, 1, 0, C, 1},         // the page rewritten
        {C, true, true, 1, 0, C, 1},           // the dispatcher watched
        {C, true, true, -1, 0, C, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.known << " clean " << c.clean << " watched " << c.watched
                                        << " carried " << c.carried);
        std::memset(g_dirty_ram_text_clean, 0, sizeof g_dirty_ram_text_clean);
        g_dirty_ram_text_clean[0] = c.clean ? 1u << 0x10 : 0u;
        g_psx_dispatch_gate = c.watched ? 1u : 0u;
        uint32_t known = c.known, carried = (uint32_t)c.carried;
        EXPECT_EQ(gen_c_direct_back_clean(&known, c.carried < 0 ? nullptr : &carried, 0x10100u, 0x10800u), c.back);
        EXPECT_EQ(known, c.known_after);
        EXPECT_EQ(carried, (uint32_t)c.carried_after);
    }
}

// A body's value: what its end hands back comes to the caller whole (a grant past the low word's reach leaves the rest
// in the runtime's count); a body that took the carry and hands back nothing makes the caller forget; one that took
// nothing gives the caller's grant back to the runtime's count. The entry of the plain name hands the same on through
// g_psx_gen_carry.
TEST_F(gen_helpers, body_value_hands_back_what_the_carry_carried) {
    const uint64_t saved_checks = g_psx_irq_inline_checks, saved_clock = psx_cycle_count;
    const PsxGenCarry saved_carry = g_psx_gen_carry;
    constexpr uint32_t K = PSX_GEN_KNOWN_QUIET | PSX_GEN_KNOWN_CHARGE | PSX_GEN_KNOWN_PAGE | 0x12345000u;
    struct Case {
        bool handed;            // the body's end handed back (else its value is {0, grant untaken})
        uint64_t grant;         // the body's local grant at its end, or the grant it took nothing of
        uint64_t kept_grant;    // what the caller's local holds after
        uint64_t written_back;  // what went to the runtime's count
    } cases[] = {
        {true, 7u, 7u, 0u},
        {true, 0u, 0u, 0u},
        {true, 0x100000005ull, 0xFFFFFFFFull, 6u},
        {false, 0u, 0u, 0u},
        {false, 9u, 0u, 9u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.handed << " grant " << c.grant);
        g_psx_irq_inline_checks = 100u;
        psx_cycle_count = 1000u;
        uint64_t back[2] = {0u, c.grant}, grant = c.grant;
        if (c.handed) {
            gen_c_back_hand(K, 1500u, &grant, back);
            EXPECT_EQ(grant, 0u);  // no longer the body's to give back
        }
        uint32_t known = 0xFFu;
        uint64_t left = 0u, limit = 1u, local = 1u;
        gen_c_back_take(back, &known, &left, &limit, &local);
        EXPECT_EQ(known, c.handed ? K : 0u);
        EXPECT_EQ(limit, c.handed ? 1500u : 0u);
        EXPECT_EQ(left, c.handed ? uint64_t{500} : uint64_t{0} - 1000u);
        EXPECT_EQ(local, c.kept_grant);
        EXPECT_EQ(g_psx_irq_inline_checks, 100u + c.written_back);
        // Through the entry of the plain name: handed on, or nothing armed.
        g_psx_gen_carry = {};
        gen_c_back_carry(back);
        EXPECT_EQ(g_psx_gen_carry.armed, c.handed ? 2u : 0u);
        if (c.handed) {
            EXPECT_EQ(g_psx_gen_carry.known, K);
            EXPECT_EQ(g_psx_gen_carry.lim, 1500u);
            EXPECT_EQ(g_psx_gen_carry.grant, c.kept_grant);
        }
    }
    // Without a local grant the hand-back carries none.
    uint64_t back[2];
    gen_c_back_hand(K, 1500u, nullptr, back);
    EXPECT_EQ(back[1], (uint64_t)(K | PSX_GEN_BACK_HANDED) << 32);
    g_psx_gen_carry = saved_carry;
    g_psx_irq_inline_checks = saved_checks;
    psx_cycle_count = saved_clock;
}

// The multiply/divide unit's inline paths decide only when nothing is pending and the clock is unscaled; otherwise
// the runtime's calls do the work.
TEST_F(gen_helpers, muldiv_fast_paths_defer_to_the_runtime_when_anything_is_pending) {
    psx_cycle_count = 100;
    EXPECT_EQ(gen_c_muldiv_set_fast(&cpu_, 14), 1);
    EXPECT_EQ(cpu_.muldiv_busy_until, 114u);
    psx_cycle_count = 114;
    EXPECT_EQ(gen_c_muldiv_stall_fast(&cpu_), 1);
    g_psx_cyc_batch = 1;
    EXPECT_EQ(gen_c_muldiv_set_fast(&cpu_, 7), 0);
    EXPECT_EQ(gen_c_muldiv_stall_fast(&cpu_), 0);
    g_psx_cyc_batch = 0;
    g_psx_gcs_recip_q16 = 0x8000;
    EXPECT_EQ(gen_c_muldiv_set_fast(&cpu_, 7), 0);
    EXPECT_EQ(cpu_.muldiv_busy_until, 114u);
    // The known bit is set only where the test passed, and vouches for it until the caller forgets it (only the
    // runtime scales the clock or leaves cycles pending, and the caller forgets at every runtime call).
    uint32_t known = 0;
    EXPECT_EQ(gen_c_muldiv_set_known(&cpu_, &known, 7), 0);
    EXPECT_EQ(known, 0u);
    g_psx_gcs_recip_q16 = PSX_GCS_ONE;
    EXPECT_EQ(gen_c_muldiv_set_known(&cpu_, &known, 7), 1);
    EXPECT_EQ(known, uint32_t(PSX_GEN_KNOWN_UNIT));
    EXPECT_EQ(cpu_.muldiv_busy_until, 121u);
    psx_cycle_count = 121;
    g_psx_cyc_batch = 1;
    EXPECT_EQ(gen_c_muldiv_stall_known(&cpu_, &known), 1);
    const uint32_t forgotten = 0;
    EXPECT_EQ(gen_c_muldiv_stall_known(&cpu_, &forgotten), 0);
    g_psx_cyc_batch = 0;
    // The latency by operand magnitude, MULT counting a negative operand like its one's complement.
    EXPECT_EQ(psx_mult_latency_s(0xFFFFF800u), 7u);
    EXPECT_EQ(psx_mult_latency_s(0xFFFFF7FFu), 10u);
    EXPECT_EQ(psx_mult_latency_s(0x80000000u), 14u);
    EXPECT_EQ(psx_mult_latency_u(0x7FFu), 7u);
    EXPECT_EQ(psx_mult_latency_u(0x800u), 10u);
    EXPECT_EQ(psx_mult_latency_u(0xFFFFFu), 10u);
    EXPECT_EQ(psx_mult_latency_u(0x100000u), 14u);
}

// The engine's wait taken inline is none (it takes the instruction and leaves the clock) exactly when the runtime's
// read (psx_gte_read) would move nothing but the load fields: the clock stays and the recorded wait is 0.
TEST_F(gen_helpers, gte_wait_is_none_exactly_when_the_runtime_read_waits_for_nothing) {
    struct Case {
        int64_t busy;  // the engine's busy-until, relative to the clock
        uint32_t batch;
        int cell;  // -1: no local accumulator, else its count
    };
    const Case cases[] = {{-1, 0, -1}, {0, 0, -1}, {1, 0, -1}, {30, 0, -1}, {0, 3, -1},
                          {-5, 0, 0},  {-5, 0, 5}, {1, 0, 0},  {0, 2, 4},   {-100, 1, -1}};
    constexpr uint64_t kNow = 1000;
    for (const Case& c : cases) {
        uint32_t cell = c.cell < 0 ? 0u : uint32_t(c.cell);
        psx_cycle_count = kNow;
        g_psx_cyc_batch = c.batch;
        g_psx_cyc_local_acc = c.cell < 0 ? nullptr : &cell;
        cpu_.gte_busy_until = uint64_t(int64_t(kNow) + c.busy);
        cpu_.load_delay_absorb = 77;
        uint64_t now = kNow;
        const bool idle = gen_c_gte_wait(&cpu_, &now, 0) != 0 && now == kNow;
        psx_gte_read(&cpu_, 5);
        const bool waited_for_nothing = psx_cycle_count == kNow && cpu_.load_delay_absorb == 0;
        EXPECT_EQ(idle, waited_for_nothing) << "busy " << c.busy << " batch " << c.batch << " cell " << c.cell;
        EXPECT_EQ(cpu_.load_delay_reg, 5u);
        g_psx_cyc_local_acc = nullptr;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
}

// The engine's wait on the caller's known bits: the pending test is made where the bit is clear, the bit is set only
// where that test passed on an unscaled clock, and a set bit vouches for it until the caller forgets it.
TEST_F(gen_helpers, gte_wait_known_tests_for_pending_cycles_only_where_the_bit_is_clear) {
    struct Case {
        const char* what;
        uint32_t known, batch, scale;
        int taken;
        uint32_t known_after;
    } cases[] = {
        {"nothing known, nothing pending", 0, 0, PSX_GCS_ONE, 1, PSX_GEN_KNOWN_UNIT},
        {"nothing known, cycles batched", 0, 3, PSX_GCS_ONE, 0, 0},
        {"nothing known, scaled clock", 0, 0, 0x8000, 1, 0},
        {"vouched for, cycles batched", PSX_GEN_KNOWN_UNIT, 3, PSX_GCS_ONE, 1, PSX_GEN_KNOWN_UNIT},
        {"other bits kept", PSX_GEN_KNOWN_LOAD, 0, PSX_GCS_ONE, 1, PSX_GEN_KNOWN_LOAD | PSX_GEN_KNOWN_UNIT},
    };
    constexpr uint64_t kNow = 1000;
    for (const Case& c : cases) {
        psx_cycle_count = kNow;
        g_psx_cyc_batch = c.batch;
        g_psx_gcs_recip_q16 = c.scale;
        cpu_.gte_busy_until = kNow - 5;
        uint32_t known = c.known;
        uint64_t now = kNow;
        EXPECT_EQ(gen_c_gte_wait_known(&cpu_, &known, &now, 0), c.taken) << c.what;
        EXPECT_EQ(known, c.known_after) << c.what;
        EXPECT_EQ(now, kNow) << c.what;
        g_psx_cyc_batch = 0;
        g_psx_gcs_recip_q16 = PSX_GCS_ONE;
    }
}

// The stall waits for the unit inline exactly as the runtime's psx_muldiv_stall does (clock, unit, the absorbed
// cycles of the load in flight), and leaves the case to it when something is pending, the clock needs its slow
// commit or the wait makes the devices due.
TEST_F(gen_helpers, muldiv_stall_inline_matches_the_runtime) {
    struct Case {
        const char* what;
        uint64_t busy_until;
        uint8_t which, absorb;
        uint64_t deadline;
        uint32_t batch, scale;
        int inline_done;
    } cases[] = {
        {"unit idle", 90, 5, 9, ~0ull, 0, 1, 1},
        {"one cycle left", 101, 5, 9, ~0ull, 0, 1, 1},
        {"wait shortens the absorb", 114, 5, 20, ~0ull, 0, 1, 1},
        {"wait uses the absorb up", 114, 5, 3, ~0ull, 0, 1, 1},
        {"no register in flight", 114, 40, 3, ~0ull, 0, 1, 1},
        {"deadline just past the wait", 114, 5, 3, 115, 0, 1, 1},
        {"devices due", 114, 5, 3, 114, 0, 1, 0},
        {"batch pending", 114, 5, 3, ~0ull, 2, 1, 0},
        {"scaled clock", 114, 5, 3, ~0ull, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto prepare = [&](CPUState& cpu) {
            psx_cycles_reset_for_boot();
            psx_guest_cycle_scale_set(c.scale);
            psx_cycle_count = 100;
            psx_next_service_cycle = c.deadline;
            g_psx_cyc_batch = c.batch;
            g_psx_cyc_batch_limit = c.batch ? 64 : 0;
            cpu = CPUState{};
            cpu.muldiv_busy_until = c.busy_until;
            cpu.read_absorb_which = c.which;
            cpu.read_absorb[c.which <= 32 ? c.which : 32] = c.absorb;
        };
        CPUState runtime{}, gen{};
        prepare(gen);
        ASSERT_EQ(gen_c_muldiv_stall_fast(&gen), c.inline_done);
        if (!c.inline_done) {
            EXPECT_EQ(psx_cycle_count, 100u);
            EXPECT_EQ(gen.muldiv_busy_until, c.busy_until);
            continue;
        }
        const uint64_t gen_clock = psx_cycle_count;
        prepare(runtime);
        psx_muldiv_stall(&runtime);
        EXPECT_EQ(gen_clock, psx_cycle_count);
        EXPECT_EQ(gen.muldiv_busy_until, runtime.muldiv_busy_until);
        EXPECT_EQ(0, std::memcmp(gen.read_absorb, runtime.read_absorb, sizeof gen.read_absorb));
    }
    psx_guest_cycle_scale_set(1);
}

// The engine's wait taken inline ends where the runtime's read (psx_gte_read, the engine's end moved ahead by the
// block's lead as the record path moves it) leaves the clock and the load's wait, and is left to the runtime when
// something is pending, the clock needs its slow commit or the wait, at the block's clock, makes the devices due.
TEST_F(gen_helpers, gte_wait_inline_matches_the_runtime_read) {
    struct Case {
        const char* what;
        uint64_t busy_until;
        uint32_t ahead;
        uint64_t deadline;
        uint32_t batch, scale;
        int inline_done;
    } cases[] = {
        {"engine idle", 90, 3, ~0ull, 0, 1, 1},
        {"ends at the read", 100, 3, ~0ull, 0, 1, 1},
        {"one cycle left", 101, 3, ~0ull, 0, 1, 1},
        {"wait", 114, 3, ~0ull, 0, 1, 1},
        {"deadline just past the block's clock", 114, 3, 118, 0, 1, 1},
        {"devices due at the block's clock", 114, 3, 117, 0, 1, 0},
        {"devices due, no lead", 114, 0, 114, 0, 1, 0},
        {"batch pending", 114, 3, ~0ull, 2, 1, 0},
        {"scaled clock", 114, 3, ~0ull, 0, 2, 0},
    };
    constexpr uint64_t kAt = 100;  // the reading instruction's clock
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto prepare = [&](CPUState& cpu) {
            psx_cycles_reset_for_boot();
            psx_guest_cycle_scale_set(c.scale);
            psx_cycle_count = kAt + c.ahead;
            psx_next_service_cycle = c.deadline;
            g_psx_cyc_batch = c.batch;
            g_psx_cyc_batch_limit = c.batch ? 64 : 0;
            cpu = CPUState{};
            cpu.gte_busy_until = c.busy_until;
        };
        CPUState runtime{}, gen{};
        prepare(gen);
        uint64_t now = kAt;
        ASSERT_EQ(gen_c_gte_wait(&gen, &now, c.ahead), c.inline_done);
        if (!c.inline_done) {
            EXPECT_EQ(now, kAt);
            continue;
        }
        prepare(runtime);
        runtime.gte_busy_until += c.ahead;
        psx_gte_read(&runtime, 5);
        runtime.gte_busy_until -= c.ahead;
        EXPECT_EQ(now + c.ahead, psx_cycle_count);
        EXPECT_EQ(uint64_t(runtime.load_delay_absorb), now - kAt);
        EXPECT_EQ(gen.gte_busy_until, runtime.gte_busy_until);
    }
    psx_guest_cycle_scale_set(1);
}

// Generated units may be built as strict C99; compile the header that way when a C compiler is at hand.
TEST_F(gen_helpers, header_compiles_as_strict_c99) {
    if (std::system("cc --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler on PATH";
    std::string cmd = std::string("printf '#include \"runtime/exec/psx_gen_helpers.h\"\\nint main(void) { return 0; }\\n' | ") +
                      "cc -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I" + std::string(VEXLAN_SOURCE_DIR) + " -x c - 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) output += buf;
    EXPECT_EQ(pclose(pipe), 0) << output;
}

}  // namespace

// The guest clock and device scheduler (suite clock) and the MUL/DIV, GTE latency, freeze and uncharged-bracket model
// (suite latency), driven against recording stand-in devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycles.h"

extern "C" uint32_t g_boot_state_cpu_timing_restored;

namespace {

// A device with one pending event at an absolute number of elapsed device cycles. It logs every call.
struct FakeDevice {
    const char* name;
    uint64_t event_at = 0;  // 0 = no event
    uint64_t elapsed = 0;
    std::vector<uint32_t> advances{};
    uint32_t last_mask = 0;

    uint32_t query() const {
        if (event_at == 0 || event_at <= elapsed) return 0xFFFFFFFFu;
        return (uint32_t)(event_at - elapsed);
    }
    void advance(uint32_t n);
};

struct Bench {
    FakeDevice vblank{"irq"}, timers{"timers"}, cdrom{"cdrom"}, dma{"dma"}, sio{"sio"}, spu{"spu"};
    FakeDevice dma_irq{"dma_irq"};  // the deliverable-interrupt query of the DMA controller
    std::vector<std::string> log;
    int events = 0;
    int spu_services = 0;
    int netplay_on = 0;
    int pumps = 0;
    uint32_t irq_mask = 0;
    void (*on_advance)(const char* device, uint32_t n) = nullptr;
};
Bench* g_bench = nullptr;

void FakeDevice::advance(uint32_t n) {
    elapsed += n;
    advances.push_back(n);
    g_bench->log.push_back(std::string(name) + "+" + std::to_string(n));
    if (g_bench->on_advance) g_bench->on_advance(name, n);
}

const PsxCycleDevices k_fake_devices = {
    [] { return g_bench->vblank.query(); },
    [](uint32_t n) { g_bench->vblank.advance(n); },
    [] {
        g_bench->events++;
        g_bench->log.push_back("events");
    },
    [](uint32_t mask) {
        g_bench->timers.last_mask = mask;
        return g_bench->timers.query();
    },
    [](uint32_t n) { g_bench->timers.advance(n); },
    [](uint32_t mask) {
        g_bench->cdrom.last_mask = mask;
        return g_bench->cdrom.query();
    },
    [](uint32_t n) { g_bench->cdrom.advance(n); },
    [] { return g_bench->dma.query(); },
    [](uint32_t mask) {
        g_bench->dma_irq.last_mask = mask;
        return g_bench->dma_irq.query();
    },
    [](uint32_t n) {
        g_bench->dma.advance(n);
        g_bench->dma_irq.elapsed += n;
    },
    [](uint32_t mask) {
        g_bench->sio.last_mask = mask;
        return g_bench->sio.query();
    },
    [](uint32_t n) { g_bench->sio.advance(n); },
    [] { return g_bench->spu.query(); },
    [] {
        g_bench->spu_services++;
        g_bench->log.push_back("spu");
    },
    [] { return g_bench->netplay_on; },
    [] { g_bench->pumps++; },
    [] { return g_bench->irq_mask; },
};

class ClockFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_bench = &bench_;
        psx_cycles_set_devices(&k_fake_devices);
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
    }
    void TearDown() override {
        g_event_step_conservative = 0;
        g_ls_replay_active = 0;
        psx_gen_gate_refresh();  // the flags above were written directly: the combined word follows them
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        psx_cycles_reset_for_boot();
        psx_cycles_set_devices(nullptr);
        g_bench = nullptr;
    }
    // Walk once at cycle 0 so the deadline reflects the devices, and forget what that walk logged.
    void settle() {
        psx_advance_cycles(0);
        clear_log();
    }
    void clear_log() {
        for (FakeDevice* d : {&bench_.vblank, &bench_.timers, &bench_.cdrom, &bench_.dma, &bench_.sio, &bench_.spu})
            d->advances.clear();
        bench_.log.clear();
        bench_.events = 0;
        bench_.spu_services = 0;
        bench_.pumps = 0;
    }
    Bench bench_;
};

class clock : public ClockFixture {};
class latency : public ClockFixture {};

using Advances = std::vector<uint32_t>;

TEST_F(clock, charge_landing_exactly_on_the_deadline_walks_and_one_less_does_not) {
    bench_.vblank.event_at = 10;
    settle();
    ASSERT_EQ(psx_next_service_cycle, 10u);
    psx_advance_cycles(9);
    EXPECT_EQ(bench_.events, 0);
    EXPECT_TRUE(bench_.sio.advances.empty());
    psx_advance_cycles(1);
    EXPECT_EQ(bench_.sio.advances, (Advances{9, 1}));
    EXPECT_EQ(psx_cycle_count, 10u);
}

TEST_F(clock, walk_across_a_vblank_steps_the_last_cycle_alone_in_device_order) {
    bench_.vblank.event_at = 100;
    settle();
    psx_advance_cycles(150);
    for (FakeDevice* d : {&bench_.vblank, &bench_.timers, &bench_.cdrom, &bench_.dma, &bench_.sio})
        EXPECT_EQ(d->advances, (Advances{99, 1, 50})) << d->name;
    std::vector<std::string> first_span(bench_.log.begin(), bench_.log.begin() + 8);
    EXPECT_EQ(first_span, (std::vector<std::string>{"events", "sio+99", "cdrom+99", "dma+99", "timers+99", "irq+99",
                                                    "spu", "sio+1"}));
    EXPECT_EQ(bench_.log.back(), "events");
    EXPECT_EQ(psx_cycle_count, 150u);
}

TEST_F(clock, charges_batch_below_the_deadline_then_commit_together) {
    bench_.vblank.event_at = 10;
    settle();
    for (int i = 0; i < 3; i++) psx_cyc_charge(3);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 9u);
    EXPECT_EQ(psx_get_cycle_count(), 9u);  // reading changes nothing
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 12u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(bench_.sio.advances, (Advances{9, 1, 2}));
}

TEST_F(clock, batch_never_exceeds_64_cycles_and_a_passed_deadline_commits_at_once) {
    settle();  // no device event: deadline 16,384 ahead
    for (int i = 0; i < 21; i++) psx_cyc_charge(3);
    EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
    EXPECT_EQ(g_psx_cyc_batch, 63u);
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 66u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    psx_next_service_cycle = psx_cycle_count;  // deadline already reached
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch_limit, 1u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 67u);
    EXPECT_EQ(bench_.sio.advances.back(), 67u);
}

TEST_F(clock, deadline_stays_between_1_and_16384_cycles_ahead) {
    struct Case {
        uint64_t vblank_at, sio_at;
        uint64_t want;
    } cases[] = {{0, 0, 16384}, {20000, 0, 16384}, {5, 0, 5}, {0, 16384, 16384}, {0, 16385, 16384}, {3, 2, 2}};
    for (const Case& c : cases) {
        bench_.vblank = FakeDevice{"irq", c.vblank_at};
        bench_.sio = FakeDevice{"sio", c.sio_at};
        EXPECT_EQ(psx_devices_rovivoute_deadline(), c.want);
        EXPECT_EQ(psx_next_service_cycle - psx_cycle_count, c.want);
    }
    // A device whose event is due now still leaves the deadline one cycle ahead.
    PsxCycleDevices due_now = k_fake_devices;
    due_now.sio_cycles_to_irq = [](uint32_t) { return 0u; };
    psx_cycles_set_devices(&due_now);
    EXPECT_EQ(psx_devices_rovivoute_deadline(), 1u);
}

TEST_F(clock, walk_requested_during_a_walk_does_nothing_and_charges_only_raise_the_counter) {
    bench_.vblank.event_at = 30;
    settle();
    bench_.on_advance = [](const char* device, uint32_t) {
        if (std::strcmp(device, "timers") != 0) return;
        g_bench->on_advance = nullptr;  // once
        size_t before = g_bench->log.size();
        psx_devices_service_to_now();
        psx_cyc_charge(5);
        psx_advance_cycles(2);
        EXPECT_EQ(g_bench->log.size(), before);
    };
    psx_advance_cycles(30);
    EXPECT_EQ(bench_.timers.advances, (Advances{29, 1}));
    EXPECT_EQ(psx_cycle_count, 37u);  // the callback's 7 cycles land on top of the walk's target
    EXPECT_EQ(psx_in_device_service, 0);
    psx_devices_mmio_sync();  // and are walked by the next walk
    EXPECT_EQ(bench_.timers.advances, (Advances{29, 1, 7}));
}

TEST_F(clock, first_charge_after_boot_reset_walks_every_device) {
    psx_advance_cycles(500);
    psx_cycles_reset_for_boot();
    clear_log();
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_charge(4);
    EXPECT_EQ(psx_cycle_count, 4u);
    for (FakeDevice* d : {&bench_.vblank, &bench_.timers, &bench_.cdrom, &bench_.dma, &bench_.sio})
        EXPECT_EQ(d->advances, (Advances{4})) << d->name;
}

TEST_F(clock, conservative_stepping_steps_every_cycle_alone) {
    settle();
    g_event_step_conservative = 1;
    psx_advance_cycles(5);
    EXPECT_EQ(bench_.events, 6);
    for (FakeDevice* d : {&bench_.vblank, &bench_.timers, &bench_.cdrom, &bench_.dma, &bench_.sio})
        EXPECT_EQ(d->advances, (Advances{1, 1, 1, 1, 1})) << d->name;
    EXPECT_EQ(bench_.spu_services, 5);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(psx_next_service_cycle, 0u);  // the next ordinary commit walks
}

TEST_F(clock, conservative_stepping_switched_on_by_the_environment) {
    struct Case {
        const char* value;
        int32_t want;
    } cases[] = {{"0", 0}, {"", 0}, {"yes", 0}, {"1", 1}, {"17", 1}};
    for (const Case& c : cases) {
        g_event_step_conservative = 0;
        setenv("PSX_EVENT_STEP_CONSERVATIVE", c.value, 1);
        psx_event_step_conservative_env_init();
        EXPECT_EQ(g_event_step_conservative, c.want) << '"' << c.value << '"';
    }
    unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
}

TEST_F(clock, slow_commits_pump_netplay_every_65536_cycles) {
    bench_.netplay_on = 1;
    settle();
    g_event_step_conservative = 1;
    psx_advance_cycles_slow(40000);
    EXPECT_EQ(bench_.pumps, 0);
    psx_advance_cycles_slow(30000);
    EXPECT_EQ(bench_.pumps, 1);
}

TEST_F(clock, walks_pump_netplay_once_per_65536_cycles) {
    bench_.netplay_on = 1;
    psx_advance_cycles(1);
    EXPECT_EQ(bench_.pumps, 1);
    for (int i = 0; i < 8; i++) psx_advance_cycles(10000);  // walks at 20,001 ... 80,001
    EXPECT_EQ(bench_.pumps, 2);
    bench_.netplay_on = 0;
    for (int i = 0; i < 8; i++) psx_advance_cycles(10000);
    EXPECT_EQ(bench_.pumps, 2);
}

TEST_F(clock, shadow_replay_charges_nothing_unless_a_cycle_replay_runs) {
    settle();
    bench_.log.clear();
    EXPECT_EQ(psx_cycle_replay_begin(1000), 0);  // only inside a load/store shadow replay
    g_ls_replay_active = 1;
    psx_cyc_charge(7);
    psx_advance_cycles(20000);
    EXPECT_EQ(psx_cycle_count, 0u);
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(5), 0);  // no nesting
    psx_cyc_charge(7);
    psx_advance_cycles(20000);
    EXPECT_EQ(psx_cycle_replay_end(), 21007u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_TRUE(bench_.log.empty());
    EXPECT_EQ(psx_cycle_replay_end(), 0u);  // without a replay: the counter, unchanged
}

TEST_F(clock, local_accumulator_collects_unscaled_charges_up_to_its_cap) {
    settle();
    uint32_t cell = 0;
    g_psx_cyc_local_acc = &cell;
    psx_cyc_charge(5);
    psx_cyc_charge(6);
    EXPECT_EQ(cell, 11u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 11u);

    cell = PSX_LOCAL_ACC_MAX - 2;
    psx_cyc_charge(3);  // would pass the cap: the old value is committed, the cell starts over
    EXPECT_EQ(psx_cycle_count, PSX_LOCAL_ACC_MAX - 2);
    EXPECT_EQ(cell, 3u);
    EXPECT_EQ(g_psx_cyc_local_acc, &cell);

    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, PSX_LOCAL_ACC_MAX + 1);
    EXPECT_EQ(cell, 0u);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(clock, block_deferral_grows_the_batch_past_deadline_and_limit) {
    bench_.vblank.event_at = 10;
    settle();
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(30);
    psx_cyc_charge(50);
    EXPECT_EQ(g_psx_cyc_batch, 80u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(psx_cycle_count, 80u);
    EXPECT_EQ(bench_.sio.advances, (Advances{9, 1, 70}));
}

TEST_F(clock, mmio_sync_flushes_and_brings_devices_to_the_counter) {
    bench_.vblank.event_at = 1000;
    settle();
    psx_cyc_charge(7);
    EXPECT_TRUE(bench_.sio.advances.empty());
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 7u);
    EXPECT_EQ(bench_.sio.advances, (Advances{7}));
    psx_devices_mmio_sync();  // already current: only the deadline is looked at again
    EXPECT_EQ(bench_.sio.advances, (Advances{7}));
    EXPECT_EQ(psx_next_service_cycle, 1000u);
}

TEST_F(clock, idle_horizon_asks_under_the_interrupt_mask) {
    bench_.irq_mask = 0x0D;
    bench_.vblank.event_at = 9000;
    bench_.timers.event_at = 7000;
    bench_.spu.event_at = 100;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 7000u);  // sound events need mask bit 9
    EXPECT_EQ(bench_.timers.last_mask, 0x0Du);
    EXPECT_EQ(bench_.sio.last_mask, 0x0Du);
    EXPECT_EQ(bench_.dma_irq.last_mask, 0x0Du);
    bench_.irq_mask = 0x200;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 100u);
    bench_.dma_irq.event_at = 0;
    bench_.vblank.event_at = bench_.timers.event_at = bench_.spu.event_at = 0;
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 0xFFFFFFFFu);
    PsxCycleDevices due_now = k_fake_devices;
    due_now.cdrom_cycles_to_irq = [](uint32_t) { return 0u; };
    psx_cycles_set_devices(&due_now);
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 1u);
}

std::vector<std::pair<uint64_t, uint32_t>> g_samples;

TEST_F(clock, sampling_profile_bounds_the_deadline_and_reports_elapsed_periods) {
    g_samples.clear();
    psx_cycle_sample_period = 4096;
    psx_cycle_sample_hook = [](uint64_t cycle, uint32_t weight) { g_samples.emplace_back(cycle, weight); };
    settle();  // arms the first sample at 4096
    EXPECT_EQ(psx_next_service_cycle, 4096u);
    psx_advance_cycles(4096);
    ASSERT_EQ(g_samples.size(), 1u);
    EXPECT_EQ(g_samples[0], (std::pair<uint64_t, uint32_t>{4096, 1}));
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(3 * 4096);  // deferred past three sample points
    psx_cyc_bb_defer_end();
    ASSERT_EQ(g_samples.size(), 2u);
    EXPECT_EQ(g_samples[1], (std::pair<uint64_t, uint32_t>{4 * 4096, 3}));
}

TEST_F(clock, per_instruction_step_runs_the_load_timing_model) {
    settle();
    CPUState cpu{};
    cpu.load_delay_reg = 32;
    cpu.read_absorb_which = 5;
    cpu.read_absorb[5] = 3;
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(cpu.read_absorb[5], 2);
    EXPECT_EQ(psx_get_cycle_count(), 0u);

    cpu.read_absorb[5] = 0;
    cpu.read_absorb[9] = 4;
    cpu.read_absorb[0] = 4;
    cpu.load_delay_reg = 8;
    cpu.load_delay_absorb = 0x105;  // only the low byte is kept
    psx_cyc_step(&cpu, (1u << 9) | 1u);
    EXPECT_EQ(psx_get_cycle_count(), 1u);
    EXPECT_EQ(cpu.read_absorb[9], 0);  // named by the instruction
    EXPECT_EQ(cpu.read_absorb[0], 4);  // bit 0 is ignored
    EXPECT_EQ(cpu.read_absorb[8], 5);
    EXPECT_EQ(cpu.load_delay_reg, 32);
    EXPECT_EQ(cpu.read_absorb_which, 5 | 8);
    EXPECT_EQ(cpu.read_fudge, 8);

    // Indexes from a damaged snapshot stand for "no register" rather than reaching past the counters.
    cpu.read_absorb_which = 200;
    cpu.load_delay_reg = 77;
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(cpu.read_fudge, 32);
    EXPECT_EQ(cpu.read_absorb_which, 32);
}

// A step's unabsorbed cycle leaves the clock as psx_cyc_charge(1) leaves it, in each state the step's own batch path
// must tell apart from those it leaves to the charge.
TEST_F(clock, a_step_charges_its_cycle_as_the_runtime_charge_does) {
    enum Setting { kOpen, kFull, kClosed, kCell, kDeferred, kInService, kScaled };
    for (const Setting setting : {kOpen, kFull, kClosed, kCell, kDeferred, kInService, kScaled}) {
        uint64_t counted[2];
        uint32_t batched[2], cells[2];
        for (int charge = 0; charge < 2; ++charge) {
            psx_cycles_reset_for_boot();
            settle();
            uint32_t cell = 5;
            psx_cyc_charge(setting == kClosed ? 0 : 3);  // opens a batch
            if (setting == kFull) g_psx_cyc_batch = g_psx_cyc_batch_limit - 1;
            if (setting == kCell) g_psx_cyc_local_acc = &cell;
            if (setting == kDeferred) g_psx_cyc_bb_defer = 1;
            if (setting == kInService) psx_in_device_service = 1;
            if (setting == kScaled) psx_guest_cycle_scale_set(2);
            CPUState cpu{};
            cpu.load_delay_reg = 32;
            cpu.read_absorb_which = 32;
            if (charge)
                psx_cyc_charge(1);
            else
                psx_cyc_step(&cpu, 0);
            counted[charge] = psx_cycle_count;
            batched[charge] = g_psx_cyc_batch;
            cells[charge] = cell;
            g_psx_cyc_local_acc = nullptr;
            g_psx_cyc_bb_defer = 0;
            psx_in_device_service = 0;
            psx_guest_cycle_scale_set(1);
        }
        EXPECT_EQ(counted[0], counted[1]) << "setting " << setting;
        EXPECT_EQ(batched[0], batched[1]) << "setting " << setting;
        EXPECT_EQ(cells[0], cells[1]) << "setting " << setting;
    }
}

TEST_F(clock, restore_resynchronises_the_clock_and_reinitialises_missing_cpu_timing) {
    bench_.vblank.event_at = 50;
    settle();
    uint32_t cell = 9;
    g_psx_cyc_local_acc = &cell;
    g_psx_cyc_batch = 4;
    g_psx_cyc_bb_defer = 3;
    CPUState cpu{};
    // Translated code's last device access and a note for the next block's load, both later than the state a
    // rollback goes back to: neither may reach into the restored run.
    psx_cycle_count = 200000;
    psx_devices_note_access();
    psx_devices_note_next_load(&cpu, 0x80010000u, 200000u, 300000u);
    psx_cycle_count = 123456;  // as section 6 would set it
    cpu.muldiv_busy_until = cpu.gte_busy_until = 5;
    cpu.read_absorb[3] = 7;
    cpu.load_delay_reg = 4;
    g_boot_state_cpu_timing_restored = 0;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(psx_devices_access_floor(), 123456u);
    EXPECT_FALSE(psx_devices_next_load_pending());
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(cpu.muldiv_busy_until, 123456u);
    EXPECT_EQ(cpu.gte_busy_until, 123456u);
    EXPECT_EQ(cpu.read_absorb[3], 0);
    EXPECT_EQ(cpu.read_fudge, 32);
    EXPECT_EQ(cpu.load_delay_reg, 32);
    // Devices are not walked over the restored distance: they were restored too.
    clear_log();
    psx_advance_cycles(2);
    EXPECT_EQ(bench_.sio.advances, (Advances{2}));

    cpu.read_absorb[3] = 7;
    g_boot_state_cpu_timing_restored = 1;  // the snapshot held the timing section
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(cpu.read_absorb[3], 7);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 0u);
    psx_cycles_resync_after_restore(nullptr);
}

TEST_F(clock, snapshot_section_holds_the_whole_guest_time) {
    settle();
    psx_advance_cycles(0x1234);
    g_psx_cyc_batch = 6;
    uint8_t bytes[8];
    ASSERT_EQ(psx_cycles_snapshot_bytes(), 8u);
    psx_cycles_snapshot_write(bytes);
    EXPECT_EQ(bytes[0], 0x3A);
    EXPECT_EQ(bytes[1], 0x12);
    uint8_t big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    g_psx_gcs_frac = 0x1234;
    EXPECT_EQ(psx_cycles_snapshot_read(big, 7), 0);
    EXPECT_EQ(psx_cycles_snapshot_read(big, 9), 0);
    EXPECT_EQ(g_psx_gcs_frac, 0x1234u);
    EXPECT_EQ(psx_cycles_snapshot_read(big, 8), 1);
    EXPECT_EQ(psx_cycle_count, 0x0807060504030201ull);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

// ---- latency ----

TEST_F(latency, multiply_latency_by_operand_magnitude) {
    struct Case {
        bool is_signed;
        uint32_t operand, want;
    } cases[] = {
        {true, 0x7FF, 7},       {true, (uint32_t)-0x800, 7}, {true, 0x800, 10},       {true, (uint32_t)-1, 7},
        {true, 0x80000000, 14}, {true, 0xFFFFF, 10},         {true, 0x100000, 14},    {false, 0xFFFFFFFF, 14},
        {false, 0xFFFFF, 10},   {false, 0x7FF, 7},           {false, 0x800, 10},      {false, 0, 7},
    };
    for (const Case& c : cases) {
        uint32_t got = c.is_signed ? psx_mult_latency_s(c.operand) : psx_mult_latency_u(c.operand);
        EXPECT_EQ(got, c.want) << (c.is_signed ? "signed " : "unsigned ") << std::hex << c.operand;
    }
}

TEST_F(latency, gte_command_latency_reads_only_the_function_field) {
    EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);
    EXPECT_EQ(psx_gte_cmd_latency(0x4BF80030), 22u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x16), 43u);
}

TEST_F(latency, reading_hi_lo_early_stalls_for_the_rest) {
    settle();
    CPUState cpu{};
    psx_muldiv_set(&cpu, 10);
    for (int i = 0; i < 3; i++) psx_cyc_charge(1);
    cpu.read_absorb[0] = 9;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(cpu.read_absorb[0], 2);  // the wait consumed 7 steps of load overlap

    cpu.muldiv_busy_until = psx_cycle_count + 1;  // one cycle left overlaps the read
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(cpu.muldiv_busy_until, 10u);
    psx_muldiv_stall(&cpu);  // ready: nothing happens
    EXPECT_EQ(psx_cycle_count, 10u);
}

TEST_F(latency, gte_commands_wait_for_each_other_and_reads_record_the_wait) {
    settle();
    CPUState cpu{};
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x02));
    EXPECT_EQ(cpu.gte_busy_until, 0u);  // undefined function: free at once
    psx_gte_set(&cpu, 20);
    psx_cyc_charge(5);
    psx_gte_set(&cpu, 8);  // waits out the 15 remaining cycles first
    EXPECT_EQ(psx_cycle_count, 20u);
    EXPECT_EQ(cpu.gte_busy_until, 28u);
    psx_gte_read(&cpu, 6);
    EXPECT_EQ(psx_cycle_count, 28u);
    EXPECT_EQ(cpu.load_delay_absorb, 8u);
    EXPECT_EQ(cpu.load_delay_reg, 6);
    psx_gte_read(&cpu, 7);
    EXPECT_EQ(cpu.load_delay_absorb, 0u);
    EXPECT_EQ(cpu.load_delay_reg, 7);
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 28u);
}

TEST_F(latency, scaled_latency_carries_the_fraction) {
    settle();
    psx_guest_cycle_scale_set(4);
    CPUState cpu{};
    psx_muldiv_set(&cpu, 7);  // 7/4: 1 cycle, fraction 0xC000
    EXPECT_EQ(cpu.muldiv_busy_until, 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0xC000u);
    psx_gte_set(&cpu, 37);
    EXPECT_EQ(cpu.gte_busy_until, 10u);  // (37 * 0x4000 + 0xC000) >> 16
    psx_guest_cycle_scale_set(1);
}

int g_overruns = 0;

TEST_F(latency, freeze_discards_guest_time_and_leaves_devices_alone) {
    bench_.vblank.event_at = 30000;
    settle();
    psx_advance_cycles(100);
    uint32_t cell = 4;
    g_psx_cyc_local_acc = &cell;
    g_psx_cyc_batch = 2;
    g_psx_cyc_batch_limit = 9;
    clear_log();
    PsxCycleFreezeState state;
    g_overruns = 0;
    ASSERT_EQ(psx_cycle_freeze_begin(&state, 0, [] { g_overruns++; }), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
    PsxCycleFreezeState nested;
    EXPECT_EQ(psx_cycle_freeze_begin(&nested, 0, nullptr), 0);
    EXPECT_EQ(psx_cycle_uncharged_begin(&nested, 0), 0);
    for (int i = 0; i < 50; i++) psx_cyc_charge(1000);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 50100u);
    psx_cycle_freeze_end(&state);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(g_psx_cyc_batch, 2u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 9u);
    EXPECT_EQ(g_psx_cyc_local_acc, &cell);
    EXPECT_EQ(cell, 4u);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_TRUE(bench_.log.empty());
    EXPECT_EQ(g_overruns, 0);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(latency, freeze_overrun_is_reported_once_at_the_first_deadline_step_past_the_limit) {
    settle();
    PsxCycleFreezeState state;
    g_overruns = 0;
    ASSERT_EQ(psx_cycle_freeze_begin(&state, 1000, [] { g_overruns++; }), 1);
    psx_advance_cycles(1000);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_overruns, 0);  // exactly the limit is not past it
    psx_advance_cycles(1);
    EXPECT_EQ(g_overruns, 0);  // no deadline step yet
    psx_devices_mmio_sync();
    EXPECT_EQ(g_overruns, 1);
    psx_advance_cycles(40000);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_overruns, 1);
    psx_cycle_freeze_end(&state);
    EXPECT_EQ(psx_cycle_count, 0u);
}

TEST_F(latency, uncharged_bracket_within_its_limit_leaves_the_counter) {
    settle();
    psx_advance_cycles(10);
    clear_log();
    PsxCycleFreezeState state;
    ASSERT_EQ(psx_cycle_uncharged_begin(&state, 5000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    psx_cyc_charge(3000);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 3000u);
    EXPECT_EQ(psx_cycle_uncharged_end(&state), 1);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
    EXPECT_TRUE(bench_.log.empty());
}

TEST_F(latency, uncharged_bracket_past_its_limit_thaws_and_charges_everything) {
    settle();
    PsxCycleFreezeState state;
    ASSERT_EQ(psx_cycle_uncharged_begin(&state, 1000), 1);
    PsxCycleFreezeState freeze;
    EXPECT_EQ(psx_cycle_freeze_begin(&freeze, 0, nullptr), 0);  // time is already frozen
    psx_advance_cycles(20000);  // reaches the frozen deadline at 16,384: past the limit, time thaws
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_TRUE(bench_.sio.advances.empty());
    psx_advance_cycles(1);  // the next commit walks the devices over the consumed time
    EXPECT_EQ(bench_.sio.advances.size(), 1u);
    EXPECT_EQ(bench_.sio.advances[0], 20001u);
    EXPECT_EQ(psx_cycle_uncharged_end(&state), 0);
    EXPECT_EQ(psx_cycle_count, 20001u);
}

TEST_F(latency, ending_what_was_never_begun_changes_nothing) {
    settle();
    psx_advance_cycles(77);
    PsxCycleFreezeState stale{};
    psx_cycle_freeze_end(&stale);
    EXPECT_EQ(psx_cycle_uncharged_end(&stale), 0);
    EXPECT_EQ(psx_cycle_count, 77u);
}

}  // namespace

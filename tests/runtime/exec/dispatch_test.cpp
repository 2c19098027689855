#include "runtime/exec/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "cpu_fixture.h"
#include "fake_spies.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "test_support.h"
#include "translation_fixture.h"
#include "runtime/bios/kernel_bless_internal.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycles.h"

namespace {

// Synthetic windows, deliberately unlike any real BIOS: kernel 0x800..0x2000 copied from ROM offset 0x10000, shell
// RAM copy 0x40000..0x48000 of the ROM image at 0x1FC04000.
constexpr uint32_t kKernelKey = 0x900;          // a kernel function
constexpr uint32_t kKernelRom = 0xBFC10100;     // the same function in the kernel's ROM image (KSEG1)
constexpr uint32_t kShellKey = 0x1FC04000;      // the shell's entry, run from its RAM copy at 0x80040000
constexpr uint32_t kShellKey2 = 0x1FC04100;
constexpr uint32_t kRomKey = 0x1FC00100;        // plain ROM code, home 0xBFC00100
constexpr uint32_t kRamA = 0x10000, kRamB = 0x11000, kRamC = 0x12000, kRamD = 0x8900;
constexpr uint32_t kSp = 0x801FFF00, kScratchSp = 0x1F800200;

CPUState g_cpu;
std::vector<uint32_t> g_calls;  // keys of the functions that ran, in order
const PsxBiosBackend* g_backend;

// Per-key behaviour of the synthetic functions, set by each test.
struct Behaviour {
    uint32_t next = 0;     // pc to leave
    int32_t sp_delta = 0;  // added to sp before leaving
    bool set_sp = false;
    uint32_t sp = 0;
    bool set_ra = false;
    uint32_t ra = 0;
    uint32_t nested_pc = 0, nested_ret = 0;  // a host-side call made from inside the function
    bool nested = false;
};
Behaviour g_behaviour[8];

template <int N>
void guest_fn(CPUState* cpu) {
    static const uint32_t keys[] = {kKernelKey, kShellKey, kShellKey2, kRomKey, kRamA, kRamB, kRamC, kRamD};
    g_calls.push_back(keys[N]);
    const Behaviour& b = g_behaviour[N];
    if (b.nested) psx_table_dispatch(g_backend, cpu, b.nested_pc, b.nested_ret);
    if (b.set_sp) cpu->gpr[29] = b.sp;
    cpu->gpr[29] += uint32_t(b.sp_delta);
    if (b.set_ra) cpu->gpr[31] = b.ra;
    if (!b.nested) cpu->pc = b.next;
}
Behaviour& behaviour_of(uint32_t key) {
    static const uint32_t keys[] = {kKernelKey, kShellKey, kShellKey2, kRomKey, kRamA, kRamB, kRamC, kRamD};
    return g_behaviour[std::find(std::begin(keys), std::end(keys), key) - std::begin(keys)];
}

const PsxDispatchEntry kTable[] = {
    {kKernelKey, guest_fn<0>}, {kRamD, guest_fn<7>},      {kRamA, guest_fn<4>},   {kRamB, guest_fn<5>},
    {kRamC, guest_fn<6>},      {kRomKey, guest_fn<3>},    {kShellKey, guest_fn<1>}, {kShellKey2, guest_fn<2>},
};
const PsxBiosImage kImage = {0x800, 0x2000, 0x10000, 0x40000, 0, 0x80000, 0, 0, "", "SYNTH", 0};
// The kernel function's body, so that the kernel bless can compare its RAM copy with the ROM image.
const PsxKernelBody kKernelBodies[] = {{kKernelKey, kKernelKey, kKernelKey + 0x40}};
const PsxBiosBackend kBackend = {
    &kImage, nullptr, nullptr, kKernelBodies, 1, nullptr, 0, kTable, uint32_t(std::size(kTable)), 0x40000, 0x48000,
    0x1FC04000,
};

class dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::is_sorted(std::begin(kTable), std::end(kTable),
                                   [](const PsxDispatchEntry& a, const PsxDispatchEntry& b) { return a.key < b.key; }));
        vexlan_test::cpu_fixture_init(&g_cpu);
        g_cpu.gpr[29] = kSp;
        vexlan_fake::reset_spies();
        g_calls.clear();
        for (Behaviour& b : g_behaviour) b = Behaviour{};
        g_backend = &kBackend;
        // The kernel bless reads the active backend's bodies and compares the body in RAM with the ROM image: the
        // RAM copy is what the ROM holds there.
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        std::memcpy(memory_get_ram_ptr() + kKernelKey,
                    memory_get_bios_ptr() + kImage.kbless_rom_off + (kKernelKey - kImage.kbless_ram_lo), 0x40);
        // The shell's RAM copy holds what the BIOS copies there from its ROM image.
        std::memcpy(memory_get_ram_ptr() + kBackend.shell_ram_lo,
                    memory_get_bios_ptr() + (kBackend.shell_rom_lo - PSX_BIOS_ROM_BASE),
                    kBackend.shell_ram_hi - kBackend.shell_ram_lo);
        psx_kernel_bless_reset_for_boot();
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        g_psx_ram_mask = 0x1FFFFF;
        g_psx_bios_hle_hook = nullptr;
        g_psx_func_override_hook = nullptr;
        psx_unknown_dispatch_set_fail_fast(0);  // the fallback's dispatches nothing runs are only recorded
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        bail_first = g_psx_bail_first;
        bail_resolved = g_psx_bail_resolved;
        bail_flattened = g_psx_bail_flattened;
        misses = g_dispatch_segment_misses;
    }
    void TearDown() override {
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(g_psx_call_bail, 0);
        g_psx_bios_hle_hook = nullptr;
        g_psx_func_override_hook = nullptr;
        // A game table, its text, and the text guard a game dispatch armed with it leave with the case.
        psx_game_dispatch_register(nullptr, 0);
        psx_game_text_register(0, nullptr, 0);
        dirty_ram_clear_text_image();
    }
    void run(uint32_t pc, uint32_t ret = 0) { psx_table_dispatch(g_backend, &g_cpu, pc, ret); }
    uint64_t new_misses() const { return g_dispatch_segment_misses - misses; }
    uint64_t bail_first = 0, bail_resolved = 0, bail_flattened = 0, misses = 0;
};

TEST_F(dispatch, key_folding_through_the_backend_windows) {
    struct Case {
        uint32_t pc, key;
    };
    const Case cases[] = {
        {0x00000900, kKernelKey},  {0x80000900, kKernelKey}, {kKernelRom, kKernelKey},
        {0x9FC10100, kKernelKey},  {0x80040000, kShellKey},  {0x00040100, kShellKey2},
        {0xBFC04000, kShellKey},   {0x00200900, kKernelKey},  // 2 MiB mirror
        {0x1FC0FFFC, 0x1FC0FFFC},  // just below the kernel's ROM image
        {0x1FC11800, 0x1FC11800},  // just past it (0x1FC10000 + 0x1800)
        {0x8003FFFC, 0x3FFFC},     {0x80048000, 0x48000},     // around the shell copy
        {0x1F800100, 0x1F800100},  // scratchpad: not masked as RAM
    };
    for (const Case& c : cases) EXPECT_EQ(psx_dispatch_fold_key(&kBackend, c.pc), c.key) << std::hex << c.pc;
    g_psx_ram_mask = 0x7FFFFF;
    EXPECT_EQ(psx_dispatch_fold_key(&kBackend, 0x00200900), 0x200900u);
}

TEST_F(dispatch, one_function_through_ram_kseg0_and_rom_forms) {
    const uint32_t forms[] = {0x00000900, 0x80000900, kKernelRom};
    for (uint32_t pc : forms) run(pc);
    EXPECT_EQ(g_calls, std::vector<uint32_t>(3, kKernelKey));
    EXPECT_EQ(new_misses(), 2u);  // only the physical form is at home
    EXPECT_EQ(g_debug_current_func_addr, kKernelKey);
    EXPECT_EQ(g_cpu.pc, 0u);
}

TEST_F(dispatch, shell_ram_copy_runs_rom_functions) {
    run(0x80040000);  // home of the shell's entry: no miss
    run(0x80040100);
    EXPECT_EQ(new_misses(), 0u);
    run(0xBFC04000);  // the ROM image itself is away from home
    run(0x9FC00100);  // plain ROM code through KSEG0
    run(0xBFC00100);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kShellKey, kShellKey2, kShellKey, kRomKey, kRomKey}));
    EXPECT_EQ(new_misses(), 2u);
}

TEST_F(dispatch, ram_mirror_masked_before_the_search) {
    run(0x00200900);
    run(0x80600900);
    EXPECT_EQ(g_calls, std::vector<uint32_t>(2, kKernelKey));
    EXPECT_EQ(new_misses(), 1u);  // the KSEG0 mirror is another segment; the KUSEG one is not
    g_psx_ram_mask = 0x7FFFFF;    // 8 MiB: no mirror, no function
    run(0x00200900);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, 1);
    EXPECT_EQ(vexlan_fake::traps.last_unknown_key, 0x200900u);
}

TEST_F(dispatch, keys_outside_the_table_reach_the_fallback) {
    const uint32_t pcs[] = {0x00000004, 0x1FC7FFFC, 0xFFFFFFFC, 0x1FC00104, 0x800008FC};
    for (uint32_t pc : pcs) run(pc);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, int(std::size(pcs)));
    // An empty table and a one-entry table behave the same way.
    const PsxBiosBackend empty = {&kImage, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0};
    EXPECT_EQ(psx_dispatch_table_find(&empty, 0), -1);
    const PsxBiosBackend single = {&kImage, nullptr, nullptr, nullptr, 0, nullptr, 0, kTable, 1, 0, 0, 0};
    EXPECT_EQ(psx_dispatch_table_find(&single, 0x8FF), -1);
    EXPECT_EQ(psx_dispatch_table_find(&single, kKernelKey), 0);
    EXPECT_EQ(psx_dispatch_table_find(&single, 0x901), -1);
}

TEST(dispatch_table, search_agrees_with_a_linear_scan) {
    std::mt19937 rng(7);
    std::vector<PsxDispatchEntry> table;
    for (uint32_t key = 0; table.size() < 3990; key += 1 + rng() % 64) table.push_back({key * 4, nullptr});
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    backend.image = &image;
    backend.dispatch_table = table.data();
    backend.dispatch_table_count = uint32_t(table.size());
    const uint32_t last = table.back().key;
    for (int i = 0; i < 20000; i++) {
        uint32_t key = (i & 1) ? uint32_t(rng()) : uint32_t(rng() % (last + 64));
        auto it = std::find_if(table.begin(), table.end(), [&](const PsxDispatchEntry& e) { return e.key == key; });
        int32_t expected = it == table.end() ? -1 : int32_t(it - table.begin());
        ASSERT_EQ(psx_dispatch_table_find(&backend, key), expected) << key;
    }
}

// The search remembers where each key stood, or would stand, by key alone: asked in turn of two tables, each with
// keys the other lacks and a position the other's answer left behind, every answer is still the table's own.
TEST(dispatch_table, remembered_positions_answer_for_one_table_only) {
    std::vector<PsxDispatchEntry> evens, thirds;
    for (uint32_t key = 0; key < 4000; key += 8) evens.push_back({key, nullptr});
    for (uint32_t key = 0; key < 6000; key += 12) thirds.push_back({key, nullptr});
    PsxBiosImage image{};
    PsxBiosBackend a{}, b{};
    a.image = b.image = &image;
    a.dispatch_table = evens.data();
    a.dispatch_table_count = uint32_t(evens.size());
    b.dispatch_table = thirds.data();
    b.dispatch_table_count = uint32_t(thirds.size());
    auto scan = [](const std::vector<PsxDispatchEntry>& table, uint32_t key) {
        auto it = std::find_if(table.begin(), table.end(), [&](const PsxDispatchEntry& e) { return e.key == key; });
        return it == table.end() ? -1 : int32_t(it - table.begin());
    };
    for (int round = 0; round < 2; round++)
        for (uint32_t key = 0; key < 6100; key += 4) {
            ASSERT_EQ(psx_dispatch_table_find(&a, key), scan(evens, key)) << key;
            ASSERT_EQ(psx_dispatch_table_find(&b, key), scan(thirds, key)) << key;
            ASSERT_EQ(psx_dispatch_table_find(&a, key), scan(evens, key)) << key;
        }
}

TEST_F(dispatch, kernel_function_with_overwritten_ram_goes_to_the_interpreter) {
    memory_get_ram_ptr()[kKernelKey + 8] ^= 0xFFu;  // the guest patched the kernel body in RAM
    run(0x80000900);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, 1);
    run(0x1FC00100);  // outside the kernel window the bless is not asked
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRomKey});
}

// A pass remembers the backend's entry for a pc, and for a kernel key its bless verdict: a store that drops the
// verdict, or a RAM mask under which the pc is RAM of its own, is what the next pass sees; the remembered verdict's
// uses count as native hits like the asked ones.
TEST_F(dispatch, remembered_backend_lookups_follow_the_bless_and_the_ram_mask) {
    constexpr uint32_t kMirror = 0x80200900;  // kKernelKey under a 2 MiB mask, RAM of its own under 8 MiB
    PsxKernelBlessStats stats{};
    psx_kernel_bless_stats(&stats);
    const uint64_t hits = stats.native_hits;
    run(0x80000900);
    run(0x80000900);
    psx_kernel_bless_stats(&stats);
    EXPECT_EQ(stats.native_hits, hits + 2);
    EXPECT_EQ(g_calls, std::vector<uint32_t>(2, kKernelKey));

    const int unknown = vexlan_fake::traps.unknown_dispatches;
    g_psx_ram_mask = 0x7FFFFF;
    run(kMirror);
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, unknown + 1) << "no code there under 8 MiB";
    g_psx_ram_mask = 0x1FFFFF;
    run(kMirror);
    EXPECT_EQ(g_calls, std::vector<uint32_t>(3, kKernelKey));

    // The guest patches the body after the verdict was remembered: the bus tells the bless of the store.
    uint8_t* const patched = memory_get_ram_ptr() + kKernelKey + 8;
    *patched ^= 0xFFu;
    psx_kernel_bless_note_store(kKernelKey + 8);
    run(0x80000900);
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, unknown + 2);
    *patched ^= 0xFFu;  // put back: verified again on the next pass
    psx_kernel_bless_note_store(kKernelKey + 8);
    run(0x80000900);
    EXPECT_EQ(g_calls, std::vector<uint32_t>(4, kKernelKey));
}

// Vector stubs: words at 0xA0 (long form), 0xB0 (short form) and 0xC0 (not a stub).
TEST_F(dispatch, vector_stub_forms) {
    using vexlan_test::guest_word_set;
    // lui t0,0x8001 / addiu t0,t0,-0x7700 / jr t0 / nop -> 0x80008900
    guest_word_set(0xA0, 0x3C088001);
    guest_word_set(0xA4, 0x25088900);
    guest_word_set(0xA8, 0x01000008);
    guest_word_set(0xAC, 0);
    // addiu t0,zero,0x900 / jr t0 / nop / nop -> 0x900
    guest_word_set(0xB0, 0x24080900);
    guest_word_set(0xB4, 0x01000008);
    // The stubs cost what their instructions would: each fetched through the instruction cache at its full address
    // (a cached line fill of 7 cycles then hits in KSEG0; 4 cycles per uncached fetch in KSEG1) and one cycle step.
    uint64_t before = psx_get_cycle_count();
    run(0x800000A0);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRamD});
    EXPECT_EQ(g_cpu.gpr[8], 0x80008900u);
    EXPECT_EQ(psx_get_cycle_count() - before, 7u + 4u);
    EXPECT_EQ(g_psx_icache_tv[(0xACu >> 2) & 0x3FF], 0x800000ACu);
    before = psx_get_cycle_count();
    run(0xA00000B0);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamD, kKernelKey}));
    EXPECT_EQ(g_cpu.gpr[8], 0x900u);
    EXPECT_EQ(psx_get_cycle_count() - before, 3u * 4u + 3u);

    // jr t0 at +8 with a non-zero fourth word is no stub: the override hook and then the table are consulted, and
    // the address reaches the unknown-dispatch fallback, whose own jump-stub emulation continues at the target
    // without the vector stub's charges or its t0.
    guest_word_set(0xC0, 0x3C088001);
    guest_word_set(0xC4, 0x25088900);
    guest_word_set(0xC8, 0x01000008);
    guest_word_set(0xCC, 0x00000001);
    static std::vector<uint32_t> overridden;
    overridden.clear();
    g_psx_func_override_hook = [](CPUState*, uint32_t phys) {
        overridden.push_back(phys);
        return 0;
    };
    g_cpu.gpr[8] = 0;
    g_calls.clear();
    before = psx_get_cycle_count();
    run(0x800000C0);
    EXPECT_EQ(overridden, (std::vector<uint32_t>{0xC0, kRamD}));
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRamD});
    EXPECT_EQ(g_cpu.gpr[8], 0u);
    EXPECT_EQ(psx_get_cycle_count(), before);
}

// A stub's words cost what stepping its instructions one at a time costs, whatever load is in flight or waiting when
// the stub is entered: the same clock and the same state of the loads' waits after.
TEST_F(dispatch, vector_stub_steps_like_its_instructions) {
    using vexlan_test::guest_word_set;
    const uint32_t words[8] = {0x3C088001, 0x25088900, 0x01000008, 0, 0x24088900, 0x01000008, 0, 0};
    for (uint32_t i = 0; i < 8; i++) guest_word_set(0xA0 + 4 * i, words[i]);
    static const uint32_t kLong[4] = {0x100, 0x100, 0x101, 0x1}, kShort[3] = {0x100, 0x100, 0x1};
    struct Wait {
        const char* what;
        uint8_t in_flight, waiting;
        uint32_t absorb;
    };
    const Wait waits[] = {
        {"nothing", 32, 0, 0},
        {"a load into v0 that the stub outlasts", 2, 0, 2},
        {"a load into v0 that outlasts the stub", 2, 0, 9},
        {"a load into t0, which the stub writes", 8, 0, 3},
        {"an earlier load's wait on a1", 32, 5, 2},
    };
    struct State {
        uint64_t cycles;
        std::array<uint8_t, 33> absorb;
        uint8_t which, fudge, in_flight;
        bool operator==(const State&) const = default;
    };
    for (const uint32_t pc : {0x800000A0u, 0x800000B0u, 0xA00000A0u}) {
        const uint32_t* masks = (pc & 0x10u) ? kShort : kLong;
        const uint32_t steps = (pc & 0x10u) ? 3 : 4;
        for (const Wait& w : waits) {
            State state[2];
            for (int stepped = 0; stepped < 2; ++stepped) {
                psx_icache_reset();
                psx_advance_cycles(5);  // an open batch and a committed clock, as a call from running code finds
                psx_cyc_charge(1);
                std::memset(g_cpu.read_absorb, 0, sizeof g_cpu.read_absorb);
                g_cpu.read_absorb_which = w.waiting;
                g_cpu.read_absorb[w.waiting] = w.waiting != 0 ? uint8_t(w.absorb) : 0;
                g_cpu.load_delay_reg = w.in_flight;
                g_cpu.load_delay_absorb = w.in_flight != 32 ? w.absorb : 0;
                g_cpu.read_fudge = 32;
                const uint64_t before = psx_get_cycle_count();
                if (stepped) {
                    for (uint32_t i = 0; i < steps; i++) {
                        psx_icache_fetch(&g_cpu, pc + 4 * i);
                        psx_cyc_step(&g_cpu, masks[i]);
                    }
                } else {
                    run(pc);
                }
                State& s = state[stepped];
                s.cycles = psx_get_cycle_count() - before;
                std::memcpy(s.absorb.data(), g_cpu.read_absorb, sizeof g_cpu.read_absorb);
                s.which = g_cpu.read_absorb_which;
                s.fudge = g_cpu.read_fudge;
                s.in_flight = g_cpu.load_delay_reg;
            }
            EXPECT_TRUE(state[0] == state[1]) << std::hex << pc << " " << w.what << std::dec << ": "
                                              << state[0].cycles << " cycles against " << state[1].cycles;
        }
    }
    vexlan_test::cpu_fixture_init(&g_cpu);
}

// The stubs' words read through the machine's bus come from RAM itself: the same targets, t0, charges and cache tags
// as through another bus, and through the bus again while the debug server watches RAM reads.
TEST_F(dispatch, vector_stubs_read_alike_through_every_bus) {
    struct Case {
        uint32_t pc;
        uint32_t words[4];
        uint32_t key, t0;
    };
    const Case cases[] = {
        {0x800000A0, {0x3C088001, 0x25088900, 0x01000008, 0}, kRamD, 0x80008900},
        {0xA00000B0, {0x24080900, 0x01000008, 0, 0}, kKernelKey, 0x900},
    };
    enum Bus { kOther, kMachine, kMachineWatched };
    for (const Case& c : cases) {
        uint64_t charged[3] = {};
        for (const Bus bus : {kOther, kMachine, kMachineWatched}) {
            if (bus == kOther)
                vexlan_test::cpu_fixture_init(&g_cpu);
            else
                vexlan_test::cpu_fixture_init_bus(&g_cpu);
            g_cpu.gpr[29] = kSp;
            for (uint32_t i = 0; i < 4; i++) {
                const uint32_t at = (c.pc & 0x1FFFFFFFu) + 4 * i;
                vexlan_test::guest_word_set(at, bus == kOther ? c.words[i] : ~c.words[i]);
                std::memcpy(memory_get_ram_ptr() + at, bus == kOther ? &i : &c.words[i], sizeof(uint32_t));
            }
            g_ram_read_watch_active = bus == kMachineWatched;
            psx_gen_gate_refresh();
            psx_icache_reset();
            g_calls.clear();
            g_cpu.gpr[8] = 0;
            const uint64_t before = psx_get_cycle_count();
            run(c.pc);
            charged[bus] = psx_get_cycle_count() - before;
            g_ram_read_watch_active = 0;
            psx_gen_gate_refresh();
            EXPECT_EQ(g_calls, std::vector<uint32_t>{c.key}) << std::hex << c.pc << " bus " << bus;
            EXPECT_EQ(g_cpu.gpr[8], c.t0) << std::hex << c.pc << " bus " << bus;
        }
        EXPECT_EQ(charged[kMachine], charged[kOther]) << std::hex << c.pc;
        EXPECT_EQ(charged[kMachineWatched], charged[kOther]) << std::hex << c.pc;
    }
    vexlan_test::cpu_fixture_init(&g_cpu);
}

TEST_F(dispatch, handling_hooks_continue_at_ra) {
    g_cpu.gpr[31] = kRamA;
    static std::vector<uint32_t> hle_seen;
    g_psx_bios_hle_hook = [](CPUState*, uint32_t phys) {
        hle_seen.push_back(phys);
        return phys == 0x1FC00200 ? 1 : 0;
    };
    run(0xBFC00200);  // handled by HLE, continues at ra
    EXPECT_EQ(hle_seen, (std::vector<uint32_t>{0x1FC00200, kRamA}));  // the hook sees physical addresses
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRamA});
    g_psx_func_override_hook = [](CPUState*, uint32_t phys) { return phys == kRamB ? 1 : 0; };
    run(0x80000000 | kRamB);  // overridden, continues at ra
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamA, kRamA}));
}

// While no owner of the trace hook's work can act on a dispatch, the pass keeps only the rings every dispatch feeds.
// Each owner opens the dispatch gate when it turns on, so the pass runs its work, and closes it when it turns off;
// the interceptors are asked either way.
TEST_F(dispatch, every_owner_of_the_trace_hook_opens_the_gate) {
    static constexpr uint32_t kPc = 0x80000000 | kRamA, kRecord = 0x80050000;
    static uint64_t seq_before;
    struct Owner {
        const char* name;
        void (*on)();
        bool (*ran)();  // after one dispatch to kPc
        void (*off)();
    };
    const Owner owners[] = {
        {"function trace: record all",
         [] {
             seq_before = g_fntrace_seq;
             fntrace_set_record_all(1);
         },
         [] { return g_fntrace_seq == seq_before + 1; }, [] { fntrace_set_record_all(0); }},
        {"function trace: armed address",
         [] {
             seq_before = g_fntrace_seq;
             fntrace_arm(kPc);
         },
         [] { return g_fntrace_seq == seq_before + 1; }, [] { fntrace_disarm_all(); }},
        {"game-started mark", [] { fntrace_set_game_range(kPc); }, [] { return fntrace_is_game_started() != 0; },
         [] { fntrace_set_game_range(0); }},
        {"mod plan writes at the entry",
         [] {
             std::string error;
             ASSERT_TRUE(VexlanV4::mod_runtime_initialize(vexlan_test::temp_dir("dispatch_gate_mods"), "GAME", kPc,
                                                          {}, &error))
                 << error;
         },
         [] { return VexlanV4::mod_runtime_main_writes_applied(); },
         [] {
             VexlanV4::mod_runtime_state().initialized = false;
             VexlanV4::mod_runtime_refresh_dispatch_gate();
         }},
        {"text translation",
         [] {
             // A Shift-JIS record the table translates, passed in a0: the pass redirects a0 to a translated copy.
             const uint8_t hello[] = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0};
             std::memcpy(memory_get_ram_ptr() + (kRecord & 0x1FFFFF), hello, sizeof hello);
             g_cpu.gpr[4] = kRecord;
             vexlan_test::load_translations({{"t.toml", "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hi\"\n"}});
         },
         [] { return g_cpu.gpr[4] != kRecord; },
         [] {
             vexlan_test::load_translations({});
             std::memset(memory_get_ram_ptr() + (kRecord & 0x1FFFFF), 0, 16);  // later tests interpret this RAM
         }},
    };
    g_insn_log_frozen = 0;
    run(kPc);  // the trace selection is read on the first full pass
    ASSERT_EQ(g_psx_dispatch_gate, 0u);
    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.name);
        uint64_t quiet = g_dispatch_quiet_passes;
        run(kPc);
        EXPECT_EQ(g_dispatch_quiet_passes - quiet, 1u);
        owner.on();
        quiet = g_dispatch_quiet_passes;
        run(kPc);
        EXPECT_TRUE(owner.ran());
        EXPECT_EQ(g_dispatch_quiet_passes, quiet);
        owner.off();
        EXPECT_EQ(g_psx_dispatch_gate, 0u);
    }

    static int asked;
    asked = 0;
    g_psx_bios_hle_hook = [](CPUState*, uint32_t) { return ++asked, 0; };
    g_psx_func_override_hook = [](CPUState*, uint32_t) { return ++asked, 0; };
    const uint64_t quiet = g_dispatch_quiet_passes;
    g_calls.clear();
    run(kPc);
    EXPECT_EQ(g_dispatch_quiet_passes - quiet, 1u);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRamA});
}

TEST_F(dispatch, call_returns_at_ret_with_the_same_stack) {
    // kRamA moves sp down and returns to ret: the stack is not back, so ret is dispatched like any address; there
    // kRamB restores sp and names ret again, which ends the call.
    behaviour_of(kRamA) = Behaviour{.next = kRamB, .sp_delta = -16};
    behaviour_of(kRamB) = Behaviour{.next = kRamB, .sp_delta = 16};
    run(kRamA, kRamB);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamA, kRamB}));
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(g_cpu.gpr[29], kSp);
}

TEST_F(dispatch, call_returns_when_the_stack_moved_into_the_scratchpad_and_ra_is_ret) {
    behaviour_of(kRamA) = Behaviour{.next = kRamC, .set_sp = true, .sp = kScratchSp, .set_ra = true, .ra = kRamC};
    run(kRamA, kRamC);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRamA});
    // With ra elsewhere, ret is just the next address.
    g_calls.clear();
    g_cpu.gpr[29] = kSp;
    behaviour_of(kRamA).ra = kRamD;
    behaviour_of(kRamC) = Behaviour{.next = kRamC, .set_sp = true, .sp = kSp, .set_ra = true, .ra = kRamC};
    run(kRamA, kRamC);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamA, kRamC}));
}

TEST_F(dispatch, call_bail_resolves_at_the_owner_of_the_return_address) {
    // Outer call of kRamA returning to kRamD; inside it a host call of kRamB returning to 0x80001234. kRamB comes back
    // with no successor and ra = kRamD: the inner call bails, the outer one owns kRamD and ends.
    behaviour_of(kRamA) = Behaviour{.nested_pc = kRamB, .nested_ret = 0x80001234, .nested = true};
    behaviour_of(kRamB) = Behaviour{.next = 0, .set_ra = true, .ra = kRamD};
    run(kRamA, kRamD);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamA, kRamB}));
    EXPECT_EQ(g_psx_bail_first - bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved - bail_resolved, 1u);
    EXPECT_EQ(g_psx_bail_flattened - bail_flattened, 0u);
    EXPECT_EQ(g_cpu.pc, 0u);
}

TEST_F(dispatch, call_bail_flattened_by_the_outermost_dispatch) {
    // Same inner bail, but the outer dispatch is plain: it continues where the guest went (kRamC).
    behaviour_of(kRamA) = Behaviour{.nested_pc = kRamB, .nested_ret = 0x80001234, .nested = true};
    behaviour_of(kRamB) = Behaviour{.next = 0, .set_ra = true, .ra = kRamC};
    run(kRamA);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamA, kRamB, kRamC}));
    EXPECT_EQ(g_psx_bail_first - bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved - bail_resolved, 0u);
    EXPECT_EQ(g_psx_bail_flattened - bail_flattened, 1u);
    // A call at depth 0 whose callee names no successor and whose ra is not ret flattens at once.
    g_calls.clear();
    // kRamC then returns properly (no successor, ra = ret).
    behaviour_of(kRamB) = Behaviour{.next = 0, .set_ra = true, .ra = kRamC};
    behaviour_of(kRamC) = Behaviour{.next = 0, .set_ra = true, .ra = 0x80001234};
    run(kRamB, 0x80001234);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamB, kRamC}));
    EXPECT_EQ(g_psx_bail_flattened - bail_flattened, 2u);
}

// A backend without RAM functions: the kernel and ROM keys only. Active while it lives.
struct RamlessBackend {
    const PsxDispatchEntry bios[2] = {{kKernelKey, guest_fn<0>}, {kRomKey, guest_fn<3>}};
    PsxBiosBackend backend = kBackend;
    bool activate() {
        backend.dispatch_table = bios;
        backend.dispatch_table_count = 2;
        if (psx_bios_activate(&backend) != 1) return false;
        g_backend = &backend;
        return true;
    }
};

// Translated game code: the registered game table is searched when the backend's table has no entry, before the
// interpreter; the interpreter then leaves the game's text to it, and a page marked executable again (a reloaded
// program) is interpreted instead.
TEST_F(dispatch, game_table_after_the_backend_and_before_the_interpreter) {
    static constexpr uint32_t kGame = 0x20000, kBare = 0x20010;  // a game function; text with no native entry
    static std::vector<uint32_t> game_calls;
    game_calls.clear();
    const PsxDispatchEntry game[] = {
        {kRamA, [](CPUState*) { game_calls.push_back(kRamA); }},
        {kGame, [](CPUState*) { game_calls.push_back(kGame); }},
    };
    // A backend without RAM functions, so that only the game table can cover the text.
    RamlessBackend ramless;
    ASSERT_TRUE(ramless.activate());
    // Code in RAM, where the interpreter reads it, and in the fixture's words, where the trap's stub check reads it.
    const auto code = [](uint32_t address, uint32_t word) {
        vexlan_test::guest_word_set(address, word);
        std::memcpy(memory_get_ram_ptr() + address, &word, sizeof word);
    };
    // addiu v0, zero, 7 / jr ra / nop, for the interpreter: no jump stub, so a dispatch nothing runs is recorded.
    code(kBare, 0x24020007);
    code(kBare + 4, 0x03E00008);
    code(kBare + 8, 0);
    // Interpreted runs return here and stop: a jump to 0 would go on through whatever RAM holds.
    constexpr uint32_t kRet = 0x80001234;
    g_cpu.gpr[31] = kRet;

    const uint64_t hits = g_dispatch_game_hits;
    const uint64_t insns = g_dirty_ram_insns_run;
    run(0x80000000 | kBare, kRet);  // no game table: the text is interpreted
    const uint64_t interpreted = g_dirty_ram_insns_run;
    EXPECT_EQ(interpreted - insns, 3u);
    EXPECT_EQ(g_cpu.gpr[2], 7u);
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, 0);

    psx_game_dispatch_register(game, 2);
    run(0x80000000 | kGame);
    run(0x00200000 | kGame);  // a RAM mirror
    EXPECT_EQ(game_calls, std::vector<uint32_t>(2, kGame));
    EXPECT_EQ(g_dispatch_game_hits - hits, 2u);
    g_backend = &kBackend;  // a key in both tables runs the backend's function
    run(0x80000000 | kRamA);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kRamA});
    g_backend = &ramless.backend;
    g_cpu.gpr[2] = 0;
    run(0x80000000 | kBare, kRet);  // text where no native function starts is still interpreted
    EXPECT_EQ(g_dirty_ram_insns_run - interpreted, 3u);
    EXPECT_EQ(g_cpu.gpr[2], 7u);
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, 0);
    const uint64_t interpreted_again = g_dirty_ram_insns_run;

    // The text the table was made from becomes the text guard's reference: a store that rewrites the function sends
    // it to the interpreter.
    static uint8_t text[16];
    code(kGame, 0x03E00008);
    code(kGame + 4, 0);
    std::memcpy(text, memory_get_ram_ptr() + kGame, sizeof text);
    psx_game_text_register(kGame, text, sizeof text);
    run(0x80000000 | kGame);
    EXPECT_EQ(game_calls.size(), 3u);
    psx_write_word(0x80000000 | (kGame + 4), 0x24020001);  // the delay slot now sets v0
    g_cpu.gpr[31] = kRet;
    run(0x80000000 | kGame, kRet);
    EXPECT_EQ(game_calls.size(), 3u);
    EXPECT_EQ(g_dirty_ram_insns_run - interpreted_again, 2u);
    EXPECT_EQ(g_cpu.gpr[2], 1u);
    psx_game_text_register(0, nullptr, 0);
    dirty_ram_reset_for_boot();

    dirty_ram_mark_executable_range(kGame, 4);  // reloaded: the table no longer describes it
    const uint64_t before_reload = g_dirty_ram_insns_run;
    g_cpu.gpr[31] = kRet;
    run(0x80000000 | kGame, kRet);
    EXPECT_EQ(game_calls.size(), 3u);
    EXPECT_EQ(g_dirty_ram_insns_run - before_reload, 2u);

    psx_game_dispatch_register(nullptr, 5);
    uint32_t count = 1;
    EXPECT_EQ(psx_game_dispatch_table(&count), nullptr);
    EXPECT_EQ(count, 0u);
    dirty_ram_reset_for_boot();
}

// A game function's code reaches past the entry after it (the point its call returns to) to a word on the next page:
// with the table's spans, a rewrite of that word sends the function to the interpreter; a table without spans, or
// with spans it cannot take, judges only the words up to the next entry.
TEST_F(dispatch, a_game_function_rewritten_past_its_next_entry_is_interpreted) {
    static constexpr uint32_t kEntry = 0x20000, kCont = 0x20008, kFar = 0x21100;
    static int entry_calls;
    entry_calls = 0;
    const PsxDispatchEntry game[] = {{kEntry, [](CPUState*) { entry_calls++; }}, {kCont, [](CPUState*) {}}};
    static const uint32_t spans[] = {0, 2, 0, 2};  // both entries run the function's two runs
    static const uint32_t runs[] = {kEntry, kEntry + 12, kFar, kFar + 4};
    RamlessBackend ramless;
    ASSERT_TRUE(ramless.activate());
    const auto code = [](uint32_t address, uint32_t word) {
        vexlan_test::guest_word_set(address, word);
        std::memcpy(memory_get_ram_ptr() + address, &word, sizeof word);
    };
    code(kEntry, 0x24020007);  // addiu v0, zero, 7 / jr ra / nop
    code(kEntry + 4, 0x03E00008);
    code(kEntry + 8, 0);
    code(kFar, 0x24420001);
    static uint8_t text[kFar + 4 - kEntry];
    std::memcpy(text, memory_get_ram_ptr() + kEntry, sizeof text);
    constexpr uint32_t kRet = 0x80001234;
    struct Case {
        const char* name;
        uint32_t runs;     // given with the spans; 0: no spans
        int native_calls;  // after the far word is rewritten
        int warm = 1;      // runs before: the first teaches the text guard the pages, the second is remembered
    };
    for (const Case& c : {Case{"spans", 2, 0}, Case{"no spans", 0, 1}, Case{"a span past the runs", 1, 1},
                          Case{"spans, remembered by the quiet pass", 2, 0, 2}}) {
        SCOPED_TRACE(c.name);
        dirty_ram_reset_for_boot();
        code(kFar, 0x24420001);
        psx_game_dispatch_register(game, 2);
        if (c.runs) psx_game_dispatch_register_spans(spans, runs, c.runs);
        psx_game_text_register(kEntry, text, sizeof text);
        entry_calls = 0;
        for (int i = 0; i < c.warm; ++i) run(0x80000000 | kEntry);
        ASSERT_EQ(entry_calls, c.warm) << "the function as translated runs natively";
        psx_write_word(0x80000000 | kFar, 0x24420002);
        g_cpu.gpr[31] = kRet;
        g_cpu.gpr[2] = 0;
        run(0x80000000 | kEntry, kRet);
        EXPECT_EQ(entry_calls, c.warm + c.native_calls);
        EXPECT_EQ(g_cpu.gpr[2], c.native_calls ? 0u : 7u);
        EXPECT_EQ(psx_game_entry_native(kEntry), c.native_calls);
        EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, 0);
        psx_game_text_register(0, nullptr, 0);
        dirty_ram_clear_text_image();
    }
    psx_game_dispatch_register(nullptr, 0);
    EXPECT_EQ(psx_game_entry_native(kEntry), -1);
    dirty_ram_reset_for_boot();
}

// Direct calls between game functions. One caller written both ways (leaving through pc for its call, or calling
// through psx_dispatch_direct and coming back in line) must leave the same trace and state in every case the
// dispatcher treats specially around a call.
namespace direct {

constexpr uint32_t kCaller = 0x80020000, kBack = 0x80020008, kCallee = 0x80020100, kOther = 0x80020200;
bool g_direct;
int g_resumed;              // the call came back in line
uint32_t g_callee_next;     // the callee's successor
bool g_callee_bail;         // the callee leaves a bail in flight, as a nested call that did not come back would
int g_hook_takes;           // the override hook handles kBack this many times
std::vector<uint32_t> g_log;

void caller(CPUState* cpu);
void caller_back(CPUState* cpu) {  // thin continuation entry
    cpu->pc = kBack;
    caller(cpu);
}
void caller(CPUState* cpu) {
    g_psx_cyc_bb_defer += 1;
    g_psx_last_fn_entry = kCaller & 0x1FFFFFFFu;
    PsxDirectToken tok = psx_direct_take();
    if (cpu->pc == kBack) {
        cpu->pc = 0;
        goto back;
    }
    g_log.push_back(kCaller);
    cpu->gpr[31] = kBack;
    cpu->pc = kCallee;
    if (g_direct && tok.backend != nullptr) {
        psx_cyc_bb_defer_end();
        if (psx_dispatch_direct(cpu, &tok, kBack, caller_back)) {
            g_psx_cyc_bb_defer += 1;
            g_psx_last_fn_entry = kCaller & 0x1FFFFFFFu;
            g_resumed++;
            goto back;
        }
        return;
    }
    goto end;
back:
    g_log.push_back(kBack);
    cpu->pc = 0;
end:
    psx_cyc_bb_defer_end();
}
void leaf(CPUState* cpu, uint32_t self, uint32_t next) {
    g_psx_cyc_bb_defer += 1;
    g_psx_last_fn_entry = self & 0x1FFFFFFFu;
    (void)psx_direct_take();
    g_log.push_back(self);
    if (self == kCallee && g_callee_bail) g_psx_call_bail = 1;
    cpu->pc = next;
    psx_cyc_bb_defer_end();
}
void callee(CPUState* cpu) { leaf(cpu, kCallee, g_callee_next); }
void other(CPUState* cpu) { leaf(cpu, kOther, 0); }
int override_back(CPUState*, uint32_t phys) { return phys == (kBack & 0x1FFFFFFFu) && g_hook_takes-- > 0; }

struct Outcome {
    std::vector<uint32_t> log;
    uint32_t pc, ra, current;
    uint64_t hits, flattened, first, resolved;
    int32_t defer, last_entry, unknown;
    bool operator==(const Outcome&) const = default;
};

}  // namespace direct

TEST_F(dispatch, direct_call_matches_the_dispatcher) {
    using namespace direct;
    const PsxDispatchEntry game[] = {{kCaller & 0x1FFFFFFFu, caller},
                                     {kBack & 0x1FFFFFFFu, caller_back},
                                     {kCallee & 0x1FFFFFFFu, callee},
                                     {kOther & 0x1FFFFFFFu, other}};
    RamlessBackend ramless;
    ASSERT_TRUE(ramless.activate());
    psx_game_dispatch_register(game, 4);

    struct Case {
        const char* what;
        uint32_t ret;  // the dispatcher's: 0 for a plain dispatch
        uint32_t callee_next;
        bool callee_bail;
        int hook_takes;
        bool resumes;  // the direct form comes back in line
    };
    const Case cases[] = {
        {"callee returns", 0, kBack, false, 0, true},
        {"callee goes elsewhere", 0, kOther, false, 0, false},
        {"callee names no successor", 0, 0, false, 0, false},
        {"bail in flight", 0, kBack, true, 0, false},
        {"the dispatcher waits for the callee", kCallee, kBack, false, 0, false},
        {"the dispatcher waits for the return address", kBack, kBack, false, 0, false},
        {"a hook takes the return address once", 0, kBack, false, 1, false},
    };
    for (const Case& c : cases) {
        Outcome outcome[2];
        for (int form = 0; form < 2; ++form) {
            vexlan_fake::reset_spies();
            g_direct = form == 1;
            g_resumed = 0;
            g_callee_next = c.callee_next;
            g_callee_bail = c.callee_bail;
            g_hook_takes = c.hook_takes;
            g_psx_func_override_hook = c.hook_takes ? override_back : nullptr;
            g_log.clear();
            g_cpu.gpr[29] = kSp;
            g_cpu.gpr[31] = 0;
            const uint64_t hits = g_dispatch_game_hits, flattened = g_psx_bail_flattened;
            const uint64_t first = g_psx_bail_first, resolved = g_psx_bail_resolved;
            run(kCaller, c.ret);
            outcome[form] = Outcome{g_log,
                                    g_cpu.pc,
                                    g_cpu.gpr[31],
                                    g_debug_current_func_addr,
                                    g_dispatch_game_hits - hits,
                                    g_psx_bail_flattened - flattened,
                                    g_psx_bail_first - first,
                                    g_psx_bail_resolved - resolved,
                                    g_psx_cyc_bb_defer,
                                    int32_t(g_psx_last_fn_entry),
                                    vexlan_fake::traps.unknown_dispatches};
            EXPECT_EQ(g_psx_direct_entry.backend, nullptr) << c.what;
            if (g_direct) { EXPECT_EQ(g_resumed > 0, c.resumes) << c.what; }
        }
        EXPECT_TRUE(outcome[0] == outcome[1]) << c.what;
        EXPECT_FALSE(outcome[0].log.empty()) << c.what;
    }
    g_psx_func_override_hook = nullptr;
    psx_game_dispatch_register(nullptr, 0);
}

// A chain of direct calls: top calls mid, mid calls leaf, each comes back in line. Written both ways (through the
// dispatcher or through psx_dispatch_direct), it must leave the same dispatch rings, function trace, interceptor calls,
// counters, clock and RAM, also when an interceptor or the function trace turns on or off inside the chain.
namespace chain {

struct Node {
    uint32_t self, call, back, next;  // call 0: a leaf that leaves for next
};
constexpr uint32_t kTop = 0x80030000, kMid = 0x80030100, kLeaf = 0x80030200;
constexpr Node kNodes[] = {{kTop, kMid, kTop + 8, 0}, {kMid, kLeaf, kMid + 8, kTop + 8}, {kLeaf, 0, 0, kMid + 8}};
constexpr uint32_t kTextLo = 0x30000, kTextSize = 0x300, kRamNote = 0x38000;
bool g_direct;
int g_resumed;
void (*g_in_leaf)();  // what the leaf changes
std::vector<uint32_t> g_log, g_asked;

int note_hook(CPUState*, uint32_t phys) {
    g_asked.push_back(phys);
    return 0;
}

template <int N>
void node(CPUState* cpu);
template <int N>
void node_back(CPUState* cpu) {  // thin continuation entry
    cpu->pc = kNodes[N].back;
    node<N>(cpu);
}
template <int N>
void node(CPUState* cpu) {
    const Node& n = kNodes[N];
    g_psx_cyc_bb_defer += 1;
    g_psx_last_fn_entry = n.self & 0x1FFFFFFFu;
    PsxDirectToken tok = psx_direct_take();
    if (n.call != 0 && cpu->pc == n.back) {
        cpu->pc = 0;
        goto back;
    }
    g_log.push_back(n.self);
    psx_cyc_charge(3 + N);
    psx_write_word(kRamNote + 4 * N, uint32_t(psx_cycle_count_now()));
    if (n.call == 0) {
        if (g_in_leaf) g_in_leaf();
        cpu->pc = n.next;
        goto end;
    }
    cpu->gpr[31] = n.back;
    cpu->pc = n.call;
    if (g_direct && tok.backend != nullptr) {
        psx_cyc_bb_defer_end();
        if (psx_dispatch_direct(cpu, &tok, n.back, node_back<N>)) {
            g_psx_cyc_bb_defer += 1;
            g_psx_last_fn_entry = n.self & 0x1FFFFFFFu;
            g_resumed++;
            goto back;
        }
        return;
    }
    goto end;
back:
    g_log.push_back(n.back);
    psx_cyc_charge(2);
    cpu->pc = n.next;
end:
    psx_cyc_bb_defer_end();
}

// Dispatch tail entries as (cycle, pc, ra, sp); function trace entries as their nine words.
using TailEntry = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>;  // cycles counted from the run's start
using TraceEntry = std::array<uint32_t, 9>;
static_assert(sizeof(TraceEntry) == sizeof(FnTraceEntry));

struct Outcome {
    std::vector<uint32_t> log, asked;
    std::vector<TailEntry> tail;
    std::vector<TraceEntry> traced;
    std::array<uint64_t, 3> counts;  // quiet passes, game hits, guest cycles
    std::array<uint32_t, 7> state;   // pc, current function, defer, last entry, the three RAM notes (clocks)
};

}  // namespace chain

// The token a caller gives is the one the function it calls takes, and it is taken once.
TEST(dispatch_token, given_is_taken) {
    const struct {
        const PsxBiosBackend* backend;
        uint32_t ret, depth;
    } cases[] = {{&kBackend, 0x80010AE0u, 1u}, {&kBackend, 0xBFC00180u, 63u}, {nullptr, 0u, 0u}};
    for (const auto& c : cases) {
        psx_direct_give(c.backend, c.ret, c.depth);
        const PsxDirectToken taken = psx_direct_take();
        EXPECT_EQ(taken.backend, c.backend);
        EXPECT_EQ(taken.ret, c.ret);
        EXPECT_EQ(taken.depth, c.depth);
        EXPECT_EQ(psx_direct_take().backend, nullptr);
    }
}

// Registers a game table and the text it was made from (RAM's bytes at lo, kept in text), so that the text guard
// knows its pages clean after the first dispatch.
void register_game(const PsxDispatchEntry* table, uint32_t count, uint32_t lo, uint8_t* text, uint32_t size) {
    psx_game_dispatch_register(table, count);
    dirty_ram_reset_for_boot();
    std::memcpy(text, memory_get_ram_ptr() + lo, size);
    psx_game_text_register(lo, text, size);
}

TEST_F(dispatch, direct_call_chain_keeps_hooks_and_traces) {
    using namespace chain;
    const PsxDispatchEntry game[] = {{kTop & 0x1FFFFFFFu, node<0>},         {(kTop + 8) & 0x1FFFFFFFu, node_back<0>},
                                     {kMid & 0x1FFFFFFFu, node<1>},         {(kMid + 8) & 0x1FFFFFFFu, node_back<1>},
                                     {kLeaf & 0x1FFFFFFFu, node<2>}};
    RamlessBackend ramless;
    ASSERT_TRUE(ramless.activate());
    static uint8_t text[kTextSize];
    register_game(game, 5, kTextLo, text, sizeof text);

    // Where the interceptor is asked, how many dispatches the function trace records and how many passes stay quiet,
    // whichever way the chain is written.
    constexpr uint32_t kP = 0x1FFFFFFFu, kAll[] = {kTop & kP, kMid & kP, kLeaf & kP};
    constexpr uint32_t kBacks[] = {(kMid + 8) & kP, (kTop + 8) & kP};
    const std::vector<uint32_t> none, all_entries(std::begin(kAll), std::end(kAll)),
        returns(std::begin(kBacks), std::end(kBacks)), everything = {kAll[0], kAll[1], kAll[2], kBacks[0], kBacks[1]};
    struct Case {
        const char* what;
        void (*before)();   // before the run
        void (*in_leaf)();  // inside the chain, at its deepest point
        void (*after)();    // cleanup
        const std::vector<uint32_t>& asked;
        uint64_t traced, quiet;
    };
    const Case cases[] = {
        {"nothing looks", [] {}, nullptr, [] {}, none, 0, 5},
        {"override hook set throughout", [] { g_psx_func_override_hook = note_hook; }, nullptr,
         [] { g_psx_func_override_hook = nullptr; }, everything, 0, 5},
        {"override hook set inside", [] {}, [] { g_psx_func_override_hook = note_hook; },
         [] { g_psx_func_override_hook = nullptr; }, returns, 0, 5},
        {"override hook cleared inside", [] { g_psx_func_override_hook = note_hook; },
         [] { g_psx_func_override_hook = nullptr; }, [] {}, all_entries, 0, 5},
        {"HLE hook set inside", [] {}, [] { g_psx_bios_hle_hook = note_hook; }, [] { g_psx_bios_hle_hook = nullptr; },
         returns, 0, 5},
        {"function trace on throughout", [] { fntrace_set_record_all(1); }, nullptr,
         [] { fntrace_set_record_all(0); }, none, 5, 0},
        {"function trace turned on inside", [] {}, [] { fntrace_set_record_all(1); },
         [] { fntrace_set_record_all(0); }, none, 2, 3},
        {"function trace turned off inside", [] { fntrace_set_record_all(1); }, [] { fntrace_set_record_all(0); },
         [] {}, none, 3, 2},
    };
    for (const Case& c : cases) {
        chain::Outcome outcome[2];
        for (int form = 0; form < 2; ++form) {
            g_direct = form == 1;
            g_resumed = 0;
            g_in_leaf = c.in_leaf;
            g_log.clear();
            g_asked.clear();
            g_cpu.gpr[29] = kSp;
            g_cpu.gpr[31] = 0;
            run(kTop);  // the first dispatch registers the text with the guard
            c.after();
            g_log.clear();
            g_asked.clear();
            c.before();
            const uint64_t tail_seq = g_disp_tail_seq, trace_seq = g_fntrace_seq;
            const uint64_t quiet = g_dispatch_quiet_passes, hits = g_dispatch_game_hits, cycles = psx_cycle_count_now();
            g_resumed = 0;
            run(kTop);
            chain::Outcome& o = outcome[form];
            o.log = g_log;
            o.asked = g_asked;
            ASSERT_LE(g_disp_tail_seq - tail_seq, FNTRACE_DISP_TAIL_SIZE) << c.what;
            for (uint64_t i = tail_seq; i < g_disp_tail_seq; ++i) {
                const FnTraceDispTail& t = g_disp_tail[i & (FNTRACE_DISP_TAIL_SIZE - 1)];
                o.tail.emplace_back(t.cycle - cycles, t.pc, t.ra, t.sp);  // the clock runs on between runs
            }
            for (uint64_t i = trace_seq; i < g_fntrace_seq; ++i) {
                TraceEntry entry;
                std::memcpy(entry.data(), &g_fntrace_ring[i & (FNTRACE_RING_SIZE - 1)], sizeof entry);
                o.traced.push_back(entry);
            }
            o.counts = {g_dispatch_quiet_passes - quiet, g_dispatch_game_hits - hits, psx_cycle_count_now() - cycles};
            o.state = {g_cpu.pc,
                       g_debug_current_func_addr,
                       uint32_t(g_psx_cyc_bb_defer),
                       g_psx_last_fn_entry,
                       psx_read_word(kRamNote) - uint32_t(cycles),
                       psx_read_word(kRamNote + 4) - uint32_t(cycles),
                       psx_read_word(kRamNote + 8) - uint32_t(cycles)};
            c.after();
            if (g_direct) { EXPECT_EQ(g_resumed, 2) << c.what; }
            EXPECT_EQ(g_psx_direct_entry.backend, nullptr) << c.what;
        }
        EXPECT_EQ(outcome[0].log, outcome[1].log) << c.what;
        EXPECT_EQ(outcome[0].asked, outcome[1].asked) << c.what;
        EXPECT_EQ(outcome[0].tail, outcome[1].tail) << c.what;
        EXPECT_EQ(outcome[0].traced, outcome[1].traced) << c.what;
        EXPECT_EQ(outcome[0].counts, outcome[1].counts) << c.what;
        EXPECT_EQ(outcome[0].state, outcome[1].state) << c.what;
        EXPECT_EQ(outcome[0].log, (std::vector<uint32_t>{kTop, kMid, kLeaf, kMid + 8, kTop + 8})) << c.what;
        EXPECT_EQ(outcome[0].tail.size(), 5u) << c.what;
        EXPECT_EQ(outcome[0].asked, c.asked) << c.what;
        EXPECT_EQ(outcome[0].traced.size(), c.traced) << c.what;
        EXPECT_EQ(outcome[0].counts[0], c.quiet) << c.what;
    }
    g_in_leaf = nullptr;
    psx_game_text_register(0, nullptr, 0);
    dirty_ram_reset_for_boot();
    psx_game_dispatch_register(nullptr, 0);
}

// A BIOS call of translated code: a call wrapper jumps to the A0/B0 vector, whose stub in RAM names the kernel
// function. Written three ways (leaving through pc, making the passes through psx_dispatch_kernel_call before it
// returns, or calling the vector itself by psx_dispatch_direct and coming back in line), it must leave the same
// calls, dispatch rings, interceptor calls, counters, clock and registers.
namespace kcall {

constexpr uint32_t kWrap = 0x80024000, kAfter = 0x80024100;  // the wrapper and its caller's return address
constexpr uint32_t kTextLo = 0x24000, kTextSize = 0x200;
enum class Form { dispatcher, kernel_call, direct_call };
Form g_form;
uint32_t g_vector;
std::vector<uint32_t> g_asked;

int note_hook(CPUState*, uint32_t phys) {
    g_asked.push_back(phys);
    return 0;
}

void after(CPUState* cpu) {
    (void)psx_direct_take();
    g_calls.push_back(kAfter);
    cpu->pc = 0;
}
void wrapper(CPUState* cpu) {
    g_psx_cyc_bb_defer += 1;
    g_psx_last_fn_entry = kWrap & 0x1FFFFFFFu;
    PsxDirectToken tok = psx_direct_take();
    g_calls.push_back(kWrap);
    psx_cyc_charge(3);
    cpu->gpr[31] = kAfter;  // as the caller's JAL left it
    cpu->pc = g_vector;
    if (g_form != Form::dispatcher && tok.backend != nullptr) {
        psx_cyc_bb_defer_end();
        if (g_form == Form::kernel_call) {
            psx_dispatch_kernel_call(cpu, &tok);
        } else if (psx_dispatch_direct(cpu, &tok, kAfter, after)) {
            g_calls.push_back(kAfter);  // the continuation in line
            cpu->pc = 0;
        }
        return;
    }
    psx_cyc_bb_defer_end();
}

using TailEntry = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>;  // cycles counted from the run's start
struct Outcome {
    std::vector<uint32_t> calls, asked;
    std::vector<TailEntry> tail;
    std::array<uint64_t, 4> counts;  // quiet passes, static hits, game hits, guest cycles
    std::array<uint32_t, 5> state;   // pc, t0, current function, defer, last entry
    bool operator==(const Outcome&) const = default;
};

}  // namespace kcall

TEST_F(dispatch, kernel_call_matches_the_dispatcher) {
    using namespace kcall;
    const PsxDispatchEntry game[] = {{kWrap & 0x1FFFFFFFu, wrapper}, {kAfter & 0x1FFFFFFFu, after}};
    RamlessBackend ramless;
    ASSERT_TRUE(ramless.activate());
    static uint8_t text[kTextSize];
    register_game(game, 2, kTextLo, text, sizeof text);
    // The vectors' stubs: the long form at A0 (lui t0,0 / addiu t0,t0,0x900 / jr t0 / nop), the short one at B0
    // (addiu t0,zero,0x900 / jr t0 / nop / nop).
    const uint32_t stubs[8] = {0x3C080000, 0x25080000 | kKernelKey, 0x01000008, 0,
                               0x24080000 | kKernelKey, 0x01000008, 0, 0};
    std::memcpy(memory_get_ram_ptr() + 0xA0, stubs, sizeof stubs);
    const auto fixture_read = g_cpu.read_word;
    g_cpu.read_word = psx_read_word;  // the machine's bus, which reads the stubs from RAM

    struct Case {
        const char* what;
        uint32_t vector, kernel_next, ret;
        bool hook;
        std::vector<uint32_t> calls;
    };
    const Case cases[] = {
        {"long stub, back to ra", 0x800000A0, kAfter, 0, false, {kWrap, kKernelKey, kAfter}},
        {"short stub, back to ra", 0xA00000B0, kAfter, 0, false, {kWrap, kKernelKey, kAfter}},
        {"the kernel names no successor", 0x800000A0, 0, 0, false, {kWrap, kKernelKey}},
        {"the dispatcher waits for the kernel function", 0x800000B0, kAfter, kKernelKey, false, {kWrap}},
        {"an interceptor looks", 0x800000A0, kAfter, 0, true, {kWrap, kKernelKey, kAfter}},
    };
    for (const Case& c : cases) {
        Outcome outcome[3];
        for (int form = 0; form < 3; ++form) {
            g_form = Form(form);
            g_vector = c.vector;
            behaviour_of(kKernelKey).next = c.kernel_next;
            g_cpu.gpr[29] = kSp;
            run(kWrap, c.ret);  // the first dispatch registers the text with the guard and fills the memos
            g_calls.clear();
            g_asked.clear();
            g_psx_func_override_hook = c.hook ? note_hook : nullptr;
            g_cpu.gpr[8] = 0;
            const uint64_t tail_seq = g_disp_tail_seq, quiet = g_dispatch_quiet_passes;
            const uint64_t statics = g_dispatch_static_hits, hits = g_dispatch_game_hits, cycles = psx_cycle_count_now();
            run(kWrap, c.ret);
            g_psx_func_override_hook = nullptr;
            Outcome& o = outcome[form];
            o.calls = g_calls;
            o.asked = g_asked;
            for (uint64_t i = tail_seq; i < g_disp_tail_seq; ++i) {
                const FnTraceDispTail& t = g_disp_tail[i & (FNTRACE_DISP_TAIL_SIZE - 1)];
                o.tail.emplace_back(t.cycle - cycles, t.pc, t.ra, t.sp);
            }
            o.counts = {g_dispatch_quiet_passes - quiet, g_dispatch_static_hits - statics, g_dispatch_game_hits - hits,
                        psx_cycle_count_now() - cycles};
            o.state = {g_cpu.pc, g_cpu.gpr[8], g_debug_current_func_addr, uint32_t(g_psx_cyc_bb_defer),
                       g_psx_last_fn_entry};
            EXPECT_EQ(g_psx_direct_entry.backend, nullptr) << c.what;
        }
        EXPECT_TRUE(outcome[0] == outcome[1]) << c.what;
        EXPECT_TRUE(outcome[0] == outcome[2]) << c.what;
        EXPECT_EQ(outcome[1].calls, c.calls) << c.what;
        EXPECT_EQ(outcome[1].tail.size(), c.calls.size() + 1) << c.what;  // and the stub's pass
        EXPECT_EQ(outcome[1].asked.empty(), !c.hook) << c.what;
        EXPECT_EQ(outcome[1].state[1], kKernelKey) << c.what;  // t0 as the stub left it
    }
    behaviour_of(kKernelKey).next = 0;
    g_cpu.read_word = fixture_read;
    psx_game_text_register(0, nullptr, 0);
    dirty_ram_reset_for_boot();
    psx_game_dispatch_register(nullptr, 0);
}

// A program loaded over the shell's RAM window (a game whose text reaches into it) is not the shell any more: its
// addresses stop folding onto the shell's ROM functions and reach the game table.
TEST_F(dispatch, shell_window_folds_only_while_ram_holds_the_shell) {
    static int game_runs;
    game_runs = 0;
    const PsxDispatchEntry game[] = {{0x40000, [](CPUState*) { ++game_runs; }}};
    psx_game_dispatch_register(game, 1);
    const uint8_t* rom = memory_get_bios_ptr();
    ASSERT_NE(rom, nullptr);
    std::memcpy(memory_get_ram_ptr() + 0x40000, rom + 0x4000, 16);  // the shell as the BIOS copied it
    run(0x80040000);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{kShellKey});
    EXPECT_EQ(game_runs, 0);
    memory_get_ram_ptr()[0x40008] ^= 0xFF;  // the game loaded over it
    run(0x80040000);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(game_runs, 1);
    psx_game_dispatch_register(nullptr, 0);
}

// The quiet pass remembers what it found for a pc only while the game's table and the RAM mask are the ones it found
// it with: a table registered again, or a mask under which a mirror of the text is RAM of its own, is what the next
// pass sees.
TEST_F(dispatch, quiet_lookups_follow_the_game_table_and_the_ram_mask) {
    static constexpr uint32_t kGame = 0x20000, kMirror = 0x80200000 | kGame;
    static std::vector<int> runs;
    runs.clear();
    const PsxDispatchEntry first[] = {{kGame, [](CPUState*) { runs.push_back(1); }}};
    const PsxDispatchEntry second[] = {{0x10000, [](CPUState*) { runs.push_back(3); }},
                                       {kGame, [](CPUState*) { runs.push_back(2); }}};
    RamlessBackend ramless;
    ASSERT_TRUE(ramless.activate());
    static uint8_t text[16];
    dirty_ram_reset_for_boot();
    std::memcpy(text, memory_get_ram_ptr() + kGame, sizeof text);
    psx_game_dispatch_register(first, 1);
    psx_game_text_register(kGame, text, sizeof text);
    // The two pcs share a memo slot: each run below asks for the pc the previous one remembered.
    run(0x80000000 | kGame);  // the text guard learns the page clean
    run(kMirror);
    psx_game_dispatch_register(second, 2);
    run(kMirror);
    run(0x80000000 | kGame);
    run(kMirror);
    g_psx_ram_mask = 0x7FFFFF;
    const int unknown = vexlan_fake::traps.unknown_dispatches;
    run(kMirror);
    EXPECT_EQ(vexlan_fake::traps.unknown_dispatches, unknown + 1) << "no code there under 8 MiB";
    g_psx_ram_mask = 0x1FFFFF;
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 2, 2, 2}));
    psx_game_text_register(0, nullptr, 0);
    psx_game_dispatch_register(nullptr, 0);
    dirty_ram_reset_for_boot();
}

// The interrupt checks the dispatcher makes, seen through the real controller: with an interrupt pending and enabled,
// every check delivers it, and the handler notes the resume address the check offered (0 for a plain check, ret for
// a check at a call's return) and leaves pc where the test says.
struct CheckLog {
    int deliveries;
    uint32_t offered[4];
    uint32_t pc_after;  // where the handler leaves the guest
};
CheckLog g_checks;

void note_check(CPUState* cpu, uint32_t) {
    if (g_checks.deliveries < 4) g_checks.offered[g_checks.deliveries] = psx_compiled_irq_resume_pc();
    g_checks.deliveries++;
    i_stat = 0;  // acknowledged
    cpu->pc = g_checks.pc_after;
}

TEST_F(dispatch, interrupt_checks_only_at_depth_zero) {
    psx_irq_set_handler_dispatch(note_check);
    psx_irq_set_cause_ptr(&g_cpu.cop0[13]);
    // A fresh controller with the vblank pending and enabled, so that the next check delivers it.
    auto arm = [](uint32_t pc_after) {
        interrupts_init();  // also ends the cooldown of the previous delivery
        i_stat = i_mask = 1u << PSX_IRQ_VBLANK;
        g_cpu.cop0[12] = PSX_SR_IEC | PSX_SR_IM_HW;
        g_checks = CheckLog{};
        g_checks.pc_after = pc_after;
    };

    arm(0);
    run(kRamC);  // plain dispatch, pc left at 0: one check, offering no resume address
    EXPECT_EQ(g_checks.deliveries, 1);
    EXPECT_EQ(g_checks.offered[0], 0u);

    // A nested plain dispatch ending inside a call does not check; the outer call checks once at its ret.
    arm(0);
    behaviour_of(kRamA) = Behaviour{.nested_pc = kRamC, .nested_ret = 0, .nested = true};
    g_cpu.gpr[31] = kRamD;
    run(kRamA, kRamD);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{kRamC, kRamA, kRamC}));
    EXPECT_EQ(g_checks.deliveries, 1);
    EXPECT_EQ(g_checks.offered[0], kRamD);

    // A check that leaves pc at ret is cleared to 0; one that redirects is kept.
    arm(kRamD);
    run(kRamA, kRamD);
    EXPECT_EQ(g_checks.deliveries, 1);
    EXPECT_EQ(g_cpu.pc, 0u);
    arm(0x80000080);
    run(kRamA, kRamD);
    EXPECT_EQ(g_checks.deliveries, 1);
    EXPECT_EQ(g_cpu.pc, 0x80000080u);

    psx_irq_set_handler_dispatch(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    i_stat = i_mask = 0;
}

}  // namespace

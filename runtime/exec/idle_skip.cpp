#include "runtime/exec/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/interrupts_deps.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/exec_services.h"
#include "runtime/psx_cycles.h"

extern "C" {
int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
int32_t g_idle_note_suppress;
uint64_t g_idle_skip_count;
uint64_t g_idle_skip_cycles;
uint32_t g_idle_skip_last_pc;
uint32_t g_idle_skip_last_quantum;
}

namespace {

constexpr uint32_t kNoStore = 0xFFFFFFFFu;
constexpr int32_t kPatternBroken = -2;
constexpr int32_t kNoRegisterChange = -1;
constexpr uint32_t kMaxStreak = 1000000u;
constexpr uint32_t kMaxInnerEdges = 7;

struct Detector {
    uint32_t candidate = 0;
    int snapshot_valid = 0;
    uint32_t regs[32] = {};  // 1..31 used
    uint32_t hi = 0, lo = 0;
    uint32_t store_addr = kNoStore;  // the one store of the last iteration
    int32_t store_val = 0;
    uint32_t inner_edges = 0;
    uint32_t iteration_edges = 0;
    uint64_t last_cycle = 0, last_stores = 0, last_mmio = 0;
    uint32_t quantum = 0;
    int32_t progress_reg = kPatternBroken;
    int32_t progress_delta = 0;
    int memory_progress = 0;
    uint32_t streak = 0;
};

int32_t s_dummy_flag;
uint32_t s_no_store_cell = kNoStore;

struct Settings {
    int32_t audited_only = 0;
    uint32_t sites[PSX_IDLE_SKIP_MAX_SITES] = {};
    int32_t site_count = 0;
    PsxIdleHostWriter host_writer = nullptr;
    int32_t* track_flag = &s_dummy_flag;
    uint32_t* track_addr = &s_no_store_cell;
    uint32_t* track_val = &s_no_store_cell;
};

Detector s_det;
Settings s_set;

int32_t decide_from_env(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '1' ? 1 : 0;
}

bool is_site(uint32_t pc) {
    for (int32_t i = 0; i < s_set.site_count; i++)
        if (s_set.sites[i] == pc) return true;
    return false;
}

void clear_loop() {
    s_det.candidate = 0;
    s_det.streak = 0;
    s_det.snapshot_valid = 0;
    s_det.inner_edges = 0;
}

void leave_early() {
    if (s_set.audited_only) *s_set.track_flag = 0;
}

void mark_visit(uint64_t now, uint64_t stores, uint64_t mmio) {
    s_det.last_cycle = now;
    s_det.last_stores = stores;
    s_det.last_mmio = mmio;
}

void clear_pattern() {
    s_det.streak = 0;
    s_det.quantum = 0;
    s_det.progress_delta = 0;
    s_det.memory_progress = 0;
    s_det.progress_reg = kPatternBroken;
}

void take_snapshot(const CPUState* cpu) {
    std::memcpy(&s_det.regs[1], &cpu->gpr[1], 31 * sizeof(uint32_t));
    s_det.hi = cpu->hi;
    s_det.lo = cpu->lo;
    s_det.snapshot_valid = 1;
}

void new_candidate(uint32_t pc, uint64_t now, uint64_t stores, uint64_t mmio) {
    s_det.candidate = pc;
    clear_pattern();
    s_det.snapshot_valid = 0;
    s_det.store_addr = kNoStore;
    s_det.inner_edges = 0;
    mark_visit(now, stores, mmio);
}

// Registers 1..31, HI and LO against the last visit: -1 none changed, r when only r went down by exactly 1, else -2.
int32_t register_progress(const CPUState* cpu) {
    if (cpu->hi != s_det.hi || cpu->lo != s_det.lo) return kPatternBroken;
    int32_t changed = 0;
    for (int32_t r = 1; r < 32; r++) {
        if (cpu->gpr[r] == s_det.regs[r]) continue;
        if (changed) return kPatternBroken;
        changed = r;
    }
    if (!changed) return kNoRegisterChange;
    return cpu->gpr[changed] == s_det.regs[changed] - 1u ? changed : kPatternBroken;
}

void skip(CPUState* cpu, uint32_t pc) {
    const uint32_t q = s_det.quantum;
    const bool edges = s_det.iteration_edges != 0;
    uint64_t horizon = psx_idle_cycles_to_next_observable_event();
    if (edges || s_det.memory_progress) {
        uint64_t synced = psx_devices_synced_cycle();
        if (synced < psx_cycle_count) {
            uint64_t lag = psx_cycle_count - synced;
            if (lag >= horizon) return;
            horizon -= lag;
        }
    }
    if (q >= horizon) return;
    uint64_t n = edges ? (horizon - 1) / q : (horizon + q - 1) / q;  // with inner edges, stop short of the event
    if (s_det.progress_reg > 0) {
        uint32_t value = cpu->gpr[s_det.progress_reg];
        if (value < 2) return;
        if (n > value - 1u) n = value - 1u;
    }
    if (s_det.memory_progress) {
        if (s_det.store_val < 2) return;
        if (n > (uint64_t)(s_det.store_val - 1)) n = (uint64_t)(s_det.store_val - 1);
    }
    if (n == 0 || n * q > PSX_IDLE_SKIP_MAX_CYCLES) return;

    const uint32_t cycles = (uint32_t)(n * q);
    if (s_det.progress_reg > 0) cpu->gpr[s_det.progress_reg] -= (uint32_t)n;
    if (s_det.memory_progress) s_set.host_writer(s_det.store_addr, (uint32_t)(s_det.store_val - (int32_t)n));
    g_idle_skip_last_pc = pc;
    g_idle_skip_count++;
    g_idle_skip_cycles += cycles;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(cycles);

    s_det.streak = 0;
    take_snapshot(cpu);
    if (s_det.memory_progress) s_det.store_val -= (int32_t)n;
    else s_det.store_addr = kNoStore;
    mark_visit(psx_get_cycle_count(), g_guest_store_count, g_mmio_access_count);
}

void visit(CPUState* cpu, uint32_t pc, bool has_store, uint32_t store_addr, int32_t store_val, uint64_t now,
           uint64_t stores, uint64_t mmio) {
    if (mmio != s_det.last_mmio) {
        new_candidate(pc, now, stores, mmio);
        return;
    }
    const uint32_t edges = s_det.inner_edges;
    if (!s_det.snapshot_valid) {
        take_snapshot(cpu);
        s_det.store_addr = has_store ? store_addr : kNoStore;
        s_det.store_val = store_val;
        s_det.iteration_edges = edges;
        clear_pattern();
        s_det.inner_edges = 0;
        mark_visit(now, stores, mmio);
        return;
    }

    int32_t reg = register_progress(cpu);
    int32_t delta = reg > 0 ? -1 : 0;
    int memory_progress = 0;
    bool broken = false;
    if (!has_store) {
        broken = s_det.store_addr != kNoStore;
    } else {
        broken = store_addr != s_det.store_addr || store_val != s_det.store_val - 1 || store_val < 2 ||
                 (reg > 0 && cpu->gpr[reg] != (uint32_t)store_val);
        memory_progress = broken ? 0 : 1;
    }
    const uint32_t q = (uint32_t)(now - s_det.last_cycle);
    if (q < 1 || q > PSX_IDLE_SKIP_MAX_QUANTUM || reg == kPatternBroken) broken = true;

    if (broken) {
        clear_pattern();
    } else if (q == s_det.quantum && reg == s_det.progress_reg && delta == s_det.progress_delta &&
               memory_progress == s_det.memory_progress && edges == s_det.iteration_edges) {
        if (s_det.streak < kMaxStreak) s_det.streak++;
    } else {
        s_det.quantum = q;
        s_det.progress_reg = reg;
        s_det.progress_delta = delta;
        s_det.memory_progress = memory_progress;
        s_det.streak = 1;
    }

    s_det.store_addr = has_store ? store_addr : kNoStore;
    s_det.store_val = store_val;
    take_snapshot(cpu);
    s_det.iteration_edges = edges;
    s_det.inner_edges = 0;
    mark_visit(now, stores, mmio);

    if (s_det.streak >= 4 && (edges == 0 || s_det.memory_progress)) skip(cpu, pc);
}

bool store_in_ram_or_scratchpad(uint32_t address) {
    if (address == kNoStore || (address & 3u)) return false;
    uint32_t physical = address & 0x1FFFFFFFu;
    return (physical >= 0x1F800000u && physical <= 0x1F8003FFu) || (address & 0x1F800000u) == 0;
}

}  // namespace

extern "C" {

int32_t psx_idle_skip_is_enabled(void) {
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = decide_from_env("PSX_IDLE_SKIP");
    return g_idle_skip_enabled;
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriter fn) { s_set.host_writer = fn; }

void psx_idle_skip_set_store_tracker(int32_t* flag, uint32_t* address, uint32_t* value) {
    s_set.track_flag = flag ? flag : &s_dummy_flag;
    s_set.track_addr = address ? address : &s_no_store_cell;
    s_set.track_val = value ? value : &s_no_store_cell;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t* list, int32_t count) {
    if (!list || count < 0) count = 0;
    if (count > PSX_IDLE_SKIP_MAX_SITES) count = PSX_IDLE_SKIP_MAX_SITES;
    for (int32_t i = 0; i < count; i++) s_set.sites[i] = list[i];
    s_set.site_count = count;
}

void psx_idle_skip_reset_detector(void) {
    clear_loop();
    s_det.quantum = 0;
    s_det.progress_delta = 0;
    s_det.memory_progress = 0;
    s_det.progress_reg = kPatternBroken;
    s_det.last_cycle = psx_cycle_count;
    if (s_set.audited_only) *s_set.track_flag = 0;
}

void psx_idle_skip_set_audited_only(int32_t flag) {
    psx_idle_skip_reset_detector();
    s_set.audited_only = flag ? 1 : 0;
    if (s_set.audited_only) *s_set.track_flag = 0;
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress) return;
    if (!psx_idle_skip_is_enabled()) {
        leave_early();
        return;
    }
    if (s_set.audited_only && pc != 0 && !is_site(pc)) {
        if (s_det.candidate || s_det.snapshot_valid || s_det.streak || s_det.inner_edges) psx_idle_skip_reset_detector();
        leave_early();
        return;
    }
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        clear_loop();
        leave_early();
        return;
    }

    const uint64_t now = psx_get_cycle_count();
    const uint64_t stores = g_guest_store_count;
    const uint64_t mmio = g_mmio_access_count;
    if (g_idle_skip_ext < 0) g_idle_skip_ext = decide_from_env("PSX_IDLE_SKIP_EXT");
    const bool tracking = g_idle_skip_ext > 0 && s_set.host_writer && s_set.track_flag != &s_dummy_flag;
    *s_set.track_flag = tracking ? 1 : 0;
    const uint32_t key = s_det.candidate ? s_det.candidate : pc;

    if (!tracking || s_set.site_count == 0 || !is_site(key)) {
        if (stores != s_det.last_stores || pc != s_det.candidate) new_candidate(pc, now, stores, mmio);
        else visit(cpu, pc, false, kNoStore, 0, now, stores, mmio);
        return;
    }

    if (s_det.candidate && pc != s_det.candidate) {
        if (s_det.inner_edges <= kMaxInnerEdges && mmio == s_det.last_mmio) s_det.inner_edges++;
        else new_candidate(pc, now, stores, mmio);
        return;
    }
    const uint64_t d = stores - s_det.last_stores;
    if (d == 0) {
        if (pc != s_det.candidate) new_candidate(pc, now, stores, mmio);
        else visit(cpu, pc, false, kNoStore, 0, now, stores, mmio);
        return;
    }
    const uint32_t store_addr = *s_set.track_addr;
    if (d >= 2 || !store_in_ram_or_scratchpad(store_addr) || pc != s_det.candidate) {
        new_candidate(pc, now, stores, mmio);
        return;
    }
    visit(cpu, pc, true, store_addr, (int32_t)*s_set.track_val, now, stores, mmio);
}

}  // extern "C"

#include "runtime/load_accel.h"

#include <cstdio>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/exec/exec_services.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Count = 0x1F801110u;
constexpr uint32_t kLibraryPage = 0x80090000u;  // the lui the function's loads are based on
constexpr uint32_t kAllSources = 0xFFFFFFFFu;
constexpr uint32_t kNearEvent = 64;  // cycles: an event this close is not worth a jump

struct SiteList {
    uint32_t sites[PSX_VSYNC_QUERY_MAX_SITES] = {};
    uint32_t count = 0;
    bool contains(uint32_t address) const {
        for (uint32_t i = 0; i < count; i++)
            if (sites[i] == address) return true;
        return false;
    }
    void add(uint32_t address) {
        if (address == 0 || contains(address) || count == PSX_VSYNC_QUERY_MAX_SITES) return;
        sites[count++] = address;
    }
};

struct VsyncQuery {
    uint32_t function = 0, counter = 0, gpustat_ptr = 0, timer1_ptr = 0, timer1_cache = 0;
    int32_t enabled = 1, horizon_enabled = 1, extra_horizon_enabled = 1, horizon_any = 0;
    SiteList horizon, extra;
    uint64_t calls = 0, handled = 0, fallback_mode = 0, fallback_diagnostic = 0, fallback_layout = 0;
    uint64_t horizon_hits = 0, horizon_cycles = 0, extra_hits = 0, extra_cycles = 0;
};
VsyncQuery s_vq;

int (*s_cdrom_loading)(void);
uint32_t (*s_cdrom_irq)(uint32_t mask);
int machine_cdrom_loading() { return s_cdrom_loading ? s_cdrom_loading() : 0; }
uint32_t machine_cdrom_irq(uint32_t mask) { return s_cdrom_irq ? s_cdrom_irq(mask) : 0xFFFFFFFFu; }
const VsyncQueryDevices k_machine_devices = {machine_cdrom_loading, cycles_to_next_event, machine_cdrom_irq};
const VsyncQueryDevices* s_dev = &k_machine_devices;

// Moves the clock to the next device event; returns the cycles jumped (0 = none).
uint32_t jump_to_next_event() {
    uint32_t o = s_dev->cycles_to_next_event();
    if (o <= kNearEvent) {
        o = s_dev->cdrom_cycles_to_irq(kAllSources);
        if (o <= kNearEvent || o == 0xFFFFFFFFu) return 0;
    }
    if (o > PSX_VSYNC_QUERY_MAX_JUMP) return 0;
    psx_advance_cycles(o);
    return o;
}

void store_word(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t value) {
    g_debug_last_store_pc = pc;
    cpu->write_word(address, value);
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t function, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
    s_vq.function = function;
    s_vq.counter = counter;
    s_vq.gpustat_ptr = gpustat_ptr;
    s_vq.timer1_ptr = timer1_ptr;
    s_vq.timer1_cache = timer1_cache;
}

const VsyncQueryDevices* psx_vsync_query_hle_devices(void) { return s_dev; }

void psx_vsync_query_hle_set_cdrom(int (*load_in_progress)(void), uint32_t (*cycles_to_irq)(uint32_t mask)) {
    s_cdrom_loading = load_in_progress;
    s_cdrom_irq = cycles_to_irq;
}

void psx_vsync_query_hle_reset(void) {
    s_vq = VsyncQuery{};
    s_dev = &k_machine_devices;
}

void psx_vsync_query_hle_set_enabled(int32_t flag) { s_vq.enabled = flag != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int32_t flag) { s_vq.horizon_enabled = flag != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int32_t flag) { s_vq.extra_horizon_enabled = flag != 0; }
void psx_vsync_query_hle_set_horizon_any(int32_t flag) { s_vq.horizon_any = flag != 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address) { s_vq.horizon.add(address); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address) { s_vq.extra.add(address); }

void psx_vsync_query_hle_set_devices(const VsyncQueryDevices* devices) {
    s_dev = devices ? devices : &k_machine_devices;
}

int32_t psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
    if (s_vq.function == 0 || pc != s_vq.function) return 0;
    return psx_vsync_query_hle_enter(cpu, s_vq.function, s_vq.counter, s_vq.gpustat_ptr, s_vq.timer1_ptr,
                                     s_vq.timer1_cache);
}

int32_t psx_vsync_query_hle_enter(CPUState* cpu, uint32_t f, uint32_t counter, uint32_t gpustat_ptr,
                                  uint32_t timer1_ptr, uint32_t timer1_cache) {
    s_vq.calls++;
    if (!s_vq.enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
        s_vq.fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_vq.fallback_diagnostic++;
        return 0;
    }
    if (cpu->read_word(gpustat_ptr) != kGpuStat || cpu->read_word(timer1_ptr) != kTimer1Count) {
        s_vq.fallback_layout++;
        return 0;
    }
    s_vq.handled++;

    uint32_t* r = cpu->gpr;
    const uint32_t ra = r[31];
    const int site_class = s_vq.horizon.contains(ra) ? 1 : s_vq.extra.contains(ra) ? 2 : 0;
    if (s_vq.horizon_enabled && s_dev->cdrom_load_in_progress() &&
        (s_vq.horizon_any || site_class == 1 || (site_class == 2 && s_vq.extra_horizon_enabled))) {
        uint32_t jumped = jump_to_next_event();
        if (jumped && site_class == 2) {
            s_vq.extra_hits++;
            s_vq.extra_cycles += jumped;
        } else if (jumped) {
            s_vq.horizon_hits++;
            s_vq.horizon_cycles += jumped;
        }
    }

    // The function's own instructions, in order, with their timing.
    psx_icache_fetch(cpu, f);
    psx_cyc_step(cpu, 0x4);
    r[2] = kLibraryPage;
    r[2] = psx_cyc_load_word_slow(cpu, gpustat_ptr, 2, 0x4);
    psx_cyc_step(cpu, 0x8);
    r[3] = kLibraryPage;
    r[3] = psx_cyc_load_word_slow(cpu, timer1_ptr, 3, 0x8);
    psx_icache_fetch(cpu, f + 16);
    psx_cyc_step(cpu, 0x20000000);
    r[29] -= 32;
    psx_cyc_step(cpu, 0xA0000000);
    store_word(cpu, f + 20, r[29] + 24, r[31]);
    psx_cyc_step(cpu, 0x20020000);
    store_word(cpu, f + 24, r[29] + 20, r[17]);
    psx_cyc_step(cpu, 0x20010000);
    store_word(cpu, f + 28, r[29] + 16, r[16]);
    psx_icache_fetch(cpu, f + 32);
    psx_cyc_load_word_timing_only(cpu, kGpuStat, 16, 0x4);  // the device is not read: only its time is charged
    r[16] = 0;
    psx_cyc_load_word_timing_only(cpu, kTimer1Count, 2, 0x8);
    r[2] = 0;
    psx_cyc_step(cpu, 0x8);
    r[3] = kLibraryPage;
    r[3] = psx_cyc_load_word_slow(cpu, timer1_cache, 3, 0x8);
    psx_icache_fetch(cpu, f + 48);
    psx_cyc_step(cpu, 0x1);
    psx_cyc_step(cpu, 0xC);
    r[2] = r[2] - r[3];
    psx_cyc_step(cpu, 0x10);
    psx_cyc_step(cpu, 0x20004);
    r[17] = r[2] & 0xFFFFu;
    psx_check_interrupts_at(cpu, f + 64);
    psx_icache_fetch(cpu, f + 64);
    psx_cyc_step(cpu, 0x4);
    r[2] = kLibraryPage;
    r[2] = psx_cyc_load_word_slow(cpu, counter, 2, 0x4);
    psx_cyc_step(cpu, 0x0);
    psx_cyc_step(cpu, 0x1);
    psx_check_interrupts_at(cpu, f + 304);
    psx_icache_fetch(cpu, f + 304);
    r[31] = psx_cyc_load_word_slow(cpu, r[29] + 24, 31, 0x20000000);
    r[17] = psx_cyc_load_word_slow(cpu, r[29] + 20, 17, 0x20000000);
    r[16] = psx_cyc_load_word_slow(cpu, r[29] + 16, 16, 0x20000000);
    psx_cyc_step(cpu, 0x20000000);
    r[29] += 32;
    psx_icache_fetch(cpu, f + 320);
    psx_cyc_step(cpu, 0x80000001);
    psx_cyc_step(cpu, 0x1);
    psx_check_interrupts_at(cpu, r[31]);
    cpu->pc = r[31];
    return 1;
}

void psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size,
                  "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                  "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                  "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                  "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                  s_vq.enabled, s_vq.horizon_enabled, s_vq.extra_horizon_enabled, s_vq.horizon_any,
                  (unsigned long long)s_vq.calls, (unsigned long long)s_vq.handled,
                  (unsigned long long)s_vq.fallback_mode, (unsigned long long)s_vq.fallback_diagnostic,
                  (unsigned long long)s_vq.fallback_layout, s_vq.horizon.count,
                  (unsigned long long)s_vq.horizon_hits, (unsigned long long)s_vq.horizon_cycles, s_vq.extra.count,
                  (unsigned long long)s_vq.extra_hits, (unsigned long long)s_vq.extra_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_vq.horizon_hits + s_vq.extra_hits;
    if (cycles) *cycles = s_vq.horizon_cycles + s_vq.extra_cycles;
}

}  // extern "C"

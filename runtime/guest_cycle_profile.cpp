#include "runtime/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_write.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/large_table.h"
#include "runtime/psx_cycles.h"

extern "C" {
uint32_t debug_guest_ra(void);
uint32_t overlay_loader_native_inprogress(void);
uint32_t debug_server_frame_count(void);

uint32_t g_psx_last_block;
}

namespace {

struct Profile {
    uint32_t period = GUEST_CYCLE_PROFILE_DEFAULT_PERIOD;
    uint64_t total = 0;  // samples since the hook was installed
    GuestCycleSample ring[GUEST_CYCLE_PROFILE_CAPACITY];
};
Profile& s_gcp = large_table<Profile>();  // mapped at start-up: nothing is allocated while sampling

}  // namespace

extern "C" {

void guest_cycle_profile_record(uint64_t cycle, uint32_t weight) {
    GuestCycleSample& s = s_gcp.ring[s_gcp.total % GUEST_CYCLE_PROFILE_CAPACITY];
    s.cycle = cycle;
    s.frame = debug_server_frame_count();
    s.block = g_psx_last_block;
    s.fn = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native = overlay_loader_native_inprogress();
    s.disp = g_debug_current_func_addr;
    s.weight = weight;
    s.phase = (uint8_t)psx_exec_phase();
    s.flags = psx_get_in_exception() ? 1u : 0u;
    s_gcp.total++;
}

uint32_t guest_cycle_profile_install(void) {
    uint32_t period = GUEST_CYCLE_PROFILE_DEFAULT_PERIOD;
    const char* env = std::getenv("PSX_GCP_PERIOD");
    if (env && env[0]) period = (uint32_t)std::strtoul(env, nullptr, 0);
    s_gcp.period = period;
    s_gcp.total = 0;  // each session (the debug server's CPU record) samples its own run
    psx_cycle_sample_period = period;
    psx_cycle_sample_hook = guest_cycle_profile_record;
    return period;
}

uint32_t guest_cycle_profile_period(void) { return s_gcp.period; }
uint64_t guest_cycle_profile_total(void) { return s_gcp.total; }
uint32_t guest_cycle_profile_capacity(void) { return GUEST_CYCLE_PROFILE_CAPACITY; }

uint64_t guest_cycle_profile_oldest(void) {
    return s_gcp.total < GUEST_CYCLE_PROFILE_CAPACITY ? 0 : s_gcp.total - GUEST_CYCLE_PROFILE_CAPACITY;
}

int guest_cycle_profile_get(uint64_t sequence, GuestCycleSample* out) {
    if (sequence >= s_gcp.total || s_gcp.total - sequence > GUEST_CYCLE_PROFILE_CAPACITY) return 0;
    if (out) *out = s_gcp.ring[sequence % GUEST_CYCLE_PROFILE_CAPACITY];
    return 1;
}

int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows_out,
                                  uint64_t* weight_out) {
    if (!path) return 0;
    std::string csv = "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
    uint64_t rows = 0, weight = 0;
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < s_gcp.total; seq++) {
        const GuestCycleSample& s = s_gcp.ring[seq % GUEST_CYCLE_PROFILE_CAPACITY];
        if (s.frame < frame_lo || s.frame > frame_hi) continue;
        char row[160];
        std::snprintf(row, sizeof row, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                      (unsigned long long)s.cycle, s.frame, s.weight, s.phase, s.flags, s.block, s.fn, s.ra, s.native,
                      s.disp);
        csv += row;
        rows++;
        weight += s.weight;
    }
    // Published whole: a tool reading the file never sees half a profile, nor a failed write reported as written.
    if (!psx_atomic_write_file(path, csv, nullptr)) return 0;
    if (rows_out) *rows_out = rows;
    if (weight_out) *weight_out = weight;
    return 1;
}

}  // extern "C"

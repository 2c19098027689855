// The guest clock, the device scheduler, the MUL/DIV and GTE latency model, the cycle freeze and the uncharged bracket.
#include "runtime/psx_cycles.h"

// The generated-code helpers, compiled here once more as the runtime's out-of-line copies (overlay service table,
// runtime callers), so the arithmetic exists in one place.
#define PSX_GEN_HELPER
#define PSX_GEN_HELPERS_CLOCK_ONLY
#include "runtime/exec/psx_gen_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/bus/device_links.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/timers.h"
#include "runtime/exec/psx_gen_gate.h"

// What the clock calls in netplay, the idle skip and the dirty-RAM interpreter, by their exported names.
extern "C" {
int psx_netplay_active(void);
void psx_netplay_pump(void);
void psx_idle_skip_reset_detector(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
}

extern "C" {
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint32_t g_psx_device_steps_pc = 0;
uint32_t g_psx_device_steps_on = 0;
uint32_t g_psx_device_steps_unit = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
int32_t g_psx_cyc_bb_defer = 0;
uint64_t psx_next_service_cycle = 0;
int32_t psx_in_device_service = 0;
uint64_t g_psx_cycle_fast_limit = 0;
int32_t g_event_step_conservative = 0;
uint32_t g_psx_deadline_moves = 0;
uint32_t psx_cycle_sample_period = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
int32_t g_psx_guest_time_frozen = 0;
int32_t g_psx_render_pass_active = 0;
}

extern "C" {
static int walk_past_block(uint32_t w);
}

namespace {

uint32_t machine_interrupt_mask() { return i_mask; }
uint32_t serial_cycles_to_irq(uint32_t mask) { return g_serial_port.cycles_to_irq(mask); }
void serial_advance(uint32_t n) { g_serial_port.advance(n); }
uint32_t drive_cycles_to_irq(uint32_t mask) { return g_cdrom_clock.cycles_to_irq(mask); }
void drive_advance(uint32_t n) { g_cdrom_clock.advance(n); }

const PsxCycleDevices k_machine_devices = {
    interrupts_cycles_to_vblank, interrupts_advance_cycles, interrupts_service_scheduled_events,
    timers_cycles_to_irq,        timers_advance,            drive_cycles_to_irq,
    drive_advance,               dma_cycles_to_internal_event, dma_cycles_to_deliverable_irq,
    dma_advance,                 serial_cycles_to_irq,      serial_advance,
    psx_spu_sample_event_cycles_to_next, psx_spu_sample_event_service, psx_netplay_active,
    psx_netplay_pump,            machine_interrupt_mask,
};

constexpr uint64_t k_watchdog_period = 65536;
constexpr uint64_t k_pc_sample_period = 1048576;
constexpr uint32_t k_net_pump_every = 65535;  // slow-path cycles between netplay pumps
constexpr uint32_t k_all_lines = 0xFFFFFFFFu;
constexpr uint32_t k_irq_spu = 1u << 9;

struct ClockState {
    const PsxCycleDevices* dev = &k_machine_devices;
    uint64_t devices_synced_cycle = 0;  // every device has been advanced up to here
    uint64_t next_watchdog_cycle = 0;
    uint64_t next_pc_sample_cycle = 0;
    uint64_t next_sample_cycle = 0;     // 0 = not armed
    uint32_t net_pump_throttle = 0;
    int32_t cycle_replay_active = 0;
    uint64_t replay_saved_counter = 0;
    // Frozen time (render-pass freeze or uncharged bracket).
    uint64_t freeze_start = 0;
    uint64_t freeze_limit = 0;          // 0 = none
    PsxCycleOverrunFn overrun = nullptr;
    int32_t overrun_requested = 0;      // call the overrun at the next deadline step, whatever the limit
    int32_t freeze_active = 0;          // a render-pass freeze is in force
    int32_t uncharged_bracket = 0;
    int32_t thawed = 0;
    // The devices' last answer, valid at `known_cycle` while no device reported a change since (`known_moves`).
    uint64_t known_cycle = ~uint64_t(0);
    uint32_t known_distance = 0;
    uint32_t known_moves = 0;
    // The clock at translated code's last device access, which walked the devices there (0: none since the boot or
    // the last restore). A later access of the block whose own point lies before it meets the block's clock.
    uint64_t device_access_point = 0;
    // A copy of the CPU's load-timing fields, kept for a later block to take.
    struct TimingFields {
        uint8_t absorb[33] = {};
        uint8_t which = 0, fudge = 32, ldr = 32;
        uint32_t ldr_absorb = 0;
        void save(const CPUState* cpu) {
            std::memcpy(absorb, cpu->read_absorb, sizeof absorb);
            which = cpu->read_absorb_which;
            fudge = cpu->read_fudge;
            ldr = cpu->load_delay_reg;
            ldr_absorb = cpu->load_delay_absorb;
        }
        void restore(CPUState* cpu) const {
            std::memcpy(cpu->read_absorb, absorb, sizeof absorb);
            cpu->read_absorb_which = which;
            cpu->read_fudge = fudge;
            cpu->load_delay_reg = ldr;
            cpu->load_delay_absorb = ldr_absorb;
        }
    };
    // The fields a translated device load's steps left for the next block's first load (psx_devices_note_next_load);
    // pc 0: none.
    struct NextLoad {
        uint32_t pc = 0;
        uint64_t clock = 0, until = 0;
        TimingFields fields;
    } next_load;
    // The steps a translated device load made past its block's end into the block it was expected to go on to
    // (psx_device_steps_after_load): the load's steps pc, the clock they left, what those into the next block gave
    // back and the fields before them, for the block to take back where it goes elsewhere. pc 0: none.
    struct StepsTaken {
        uint32_t pc = 0, back = 0;
        uint64_t clock = 0;
        TimingFields fields;
    } steps_taken;
    // The words after the last translated device load that its steps found absorbing (psx_device_steps_after_load):
    // the clock the steps left, what the block charged after the load, the steps' first pc and count, a bit for each
    // word that absorbed (psx_gen_gte_overlap_walk) and what those into the next block absorbed. count 0: none.
    struct AbsorbedAfter {
        uint64_t clock = 0;
        uint32_t ahead = 0, pc = 0, count = 0, bits = 0, next = 0;
    } absorbed;
    // The same for the block those steps went on into (its clock once it has charged its words on entry, ahead that
    // charge), for an access of that block.
    AbsorbedAfter absorbed_next;
    uint64_t next_fetched = 0;  // g_psx_icache_fetch_cycles when absorbed_next was noted
    // Where the steps into a later block reached its transfer with overlap left (g_psx_device_steps_on): the clock at
    // that block's exit and the fields the steps left, for them to go on there (psx_device_steps_on).
    struct StepsOn {
        uint64_t clock = 0;
        TimingFields fields;
        bool slot_taken = false;  // the steps took the transfer's delay slot already
    } steps_on;
    // The clock the last steps into a later block left, having given back what that block's words absorb before they
    // run (psx_device_steps_ahead). ~0: none.
    uint64_t ahead_clock = ~uint64_t(0);
    // Where the steps after a device load ended at a word of the multiply unit inside the load's block
    // (g_psx_device_steps_unit): the clock they left and the fields after that word's step, for the word to take
    // (psx_device_steps_take_at_unit) and the steps to go on with past it (psx_device_steps_after_unit).
    struct StepsAtUnit {
        uint64_t clock = 0;
        TimingFields fields;
    } at_unit;
};
ClockState s_clock;

// The word at a of code the CPU runs from main RAM; false elsewhere (where the steps end).
bool code_word(uint32_t a, uint32_t* w) {
    if ((a & 3u) != 0u || !g_psx_ram || psx_outside_ram(a)) return false;
    const uint8_t* p = g_psx_ram + (a & g_psx_ram_mask);
    *w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return true;
}

// What a block charges for each of its words at pc: uncached code's words cost 5.
uint32_t word_charge(uint32_t pc) { return pc >= 0xA0000000u && pc < 0xC0000000u ? 5u : 1u; }

// After the steps into a later block from its start at clock (s's next words, walked of them taken): where they
// took them all, up to a transfer, and left overlap, they go on at the exit of the transfer's block, which the clock
// reaches once the blocks up to it charged those words and the delay slot. Where they took the transfer's delay slot
// too, they go on there past it, unless the slot ended them.
void keep_steps_on(const CPUState* cpu, const PsxDeviceSteps* s, uint32_t walked, uint64_t clock) {
    g_psx_device_steps_on = 0;
    if (walked == 0u || walked != s->next_count || psx_gen_timing_at_rest(cpu)) return;
    uint32_t transfer = walked, w = 0u;
    const bool slot_taken = walked >= 2u && code_word(s->next + 4u * (walked - 2u), &w) && mips_is_control_transfer(w);
    if (slot_taken) {
        if (!code_word(s->next + 4u * (walked - 1u), &w) || walk_past_block(w) != 1) return;
        transfer = walked - 1u;
    }
    const uint32_t per = word_charge(s->next);
    // A first line the steps refilled is fetched by its block on the way, from the steps' first word to its end.
    const uint32_t refill = per == 1u && psx_icache_misses(s->next) ? 7u - ((s->next >> 2) & 3u) : 0u;
    s_clock.steps_on.clock = clock + per * (transfer + 1u) + refill;
    s_clock.steps_on.fields.save(cpu);
    s_clock.steps_on.slot_taken = slot_taken;
    g_psx_device_steps_on = s->next + 4u * (transfer - 1u);
}

// After steps that ended with the word at last (clock: where they left the clock): where that is a word of the
// multiply unit and overlap is left, the fields are kept for the word to take (psx_device_steps_take_at_unit).
void keep_at_unit(const CPUState* cpu, uint32_t last, uint64_t clock) {
    uint32_t w = 0u;
    if (!code_word(last, &w) || !mips_uses_muldiv_unit(w) || psx_gen_timing_at_rest(cpu)) return;
    s_clock.at_unit.clock = clock;
    s_clock.at_unit.fields.save(cpu);
    g_psx_device_steps_unit = last;
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Unsigned minimum of the devices' next events, in the walk's query order.
uint32_t device_deadline() {
    const PsxCycleDevices* dev = s_clock.dev;
    uint32_t d = dev->interrupts_cycles_to_vblank();
    d = min_u32(d, dev->timers_cycles_to_irq(k_all_lines));
    d = min_u32(d, dev->cdrom_cycles_to_irq(k_all_lines));
    d = min_u32(d, dev->dma_cycles_to_internal_event());
    d = min_u32(d, dev->sio_cycles_to_irq(k_all_lines));
    d = min_u32(d, dev->spu_sample_event_cycles_to_next());
    return d;
}

// Move the counter and every device n cycles forward. True when the scheduled-event service that ends the machine's
// interrupt advance is still current: the sound sample service after it did nothing.
bool step_devices(uint32_t n) {
    const PsxCycleDevices* dev = s_clock.dev;
    psx_cycle_count += n;
    dev->sio_advance(n);
    dev->cdrom_advance(n);
    dev->dma_advance(n);
    dev->timers_advance(n);
    dev->interrupts_advance_cycles(n);
    const uint32_t moves = g_psx_deadline_moves;
    dev->spu_sample_event_service();
    return moves == g_psx_deadline_moves && dev == &k_machine_devices;
}

void step_devices_then_events(uint32_t n) {
    step_devices(n);
    s_clock.dev->interrupts_service_scheduled_events();
}

void netplay_pump_if_active() {
    if (!s_clock.dev->netplay_active()) return;
    s_clock.dev->netplay_pump();
    psx_deadline_moved();
}

void thaw_bracket() {
    g_psx_guest_time_frozen = 0;
    s_clock.freeze_limit = 0;
    s_clock.thawed = 1;
    psx_next_service_cycle = 0;
}

// Under frozen time reaching the deadline only moves the deadline and watches the freeze limit.
void frozen_deadline_step() {
    g_psx_cycle_fast_limit = 0;
    psx_next_service_cycle = psx_cycle_count + PSX_DEVICE_DEADLINE_MAX;
    const bool requested = s_clock.overrun_requested && s_clock.overrun;
    s_clock.overrun_requested = 0;
    if (!requested &&
        (s_clock.freeze_limit == 0 || psx_cycle_count - s_clock.freeze_start <= s_clock.freeze_limit))
        return;
    if (!requested && s_clock.uncharged_bracket && !s_clock.freeze_active) {
        thaw_bracket();
    } else if (s_clock.overrun) {
        PsxCycleOverrunFn overrun = s_clock.overrun;
        s_clock.overrun = nullptr;  // at most once per freeze
        overrun();
    }
}

// Diagnostic mode: every cycle stepped alone, scheduled events between the steps.
void conservative_step(uint32_t n) {
    const PsxCycleDevices* dev = s_clock.dev;
    uint32_t remaining = n;
    dev->interrupts_service_scheduled_events();
    while (g_event_step_conservative && remaining > 1) {
        step_devices_then_events(1);
        remaining--;
    }
    // Conservative stepping switched off meanwhile: still stop at the vblank on the way.
    for (uint32_t to_vblank = dev->interrupts_cycles_to_vblank(); to_vblank != 0 && to_vblank < remaining;
         to_vblank = dev->interrupts_cycles_to_vblank()) {
        step_devices_then_events(to_vblank);
        remaining -= to_vblank;
    }
    step_devices(remaining);
    dev->interrupts_service_scheduled_events();
    psx_deadline_moved();
    psx_next_service_cycle = 0;
    s_clock.devices_synced_cycle = psx_cycle_count;
}

void save_clock(PsxCycleFreezeState* state) {
    PsxGuestCycleScaleSnapshot gates;
    psx_guest_cycle_scale_snapshot(&gates);
    state->counter = psx_cycle_count;
    state->deadline = psx_next_service_cycle;
    state->fast_limit = g_psx_cycle_fast_limit;
    state->batch = g_psx_cyc_batch;
    state->batch_limit = g_psx_cyc_batch_limit;
    state->local_acc = g_psx_cyc_local_acc;
    state->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    state->in_device_service = (uint32_t)psx_in_device_service;
    state->bb_defer = (uint32_t)g_psx_cyc_bb_defer;
    state->gcs_frac = gates.frac;
    state->gcs_mod_gate_open = gates.mod_gate_open;
    state->gcs_ram_gate_open = gates.ram_gate_open;
}

// Batch, limit, cell, walk flag and deferral depth: what both the freeze and the bracket put back.
void restore_pending(const PsxCycleFreezeState* state) {
    g_psx_cyc_batch = state->batch;
    g_psx_cyc_batch_limit = state->batch_limit;
    g_psx_cyc_local_acc = state->local_acc;
    if (state->local_acc) *state->local_acc = state->local_acc_value;
    psx_in_device_service = (int32_t)state->in_device_service;
    g_psx_cyc_bb_defer = (int32_t)state->bb_defer;
}

void restore_time(const PsxCycleFreezeState* state) {
    psx_deadline_moved();
    psx_cycle_count = state->counter;
    psx_next_service_cycle = state->deadline;
    g_psx_cycle_fast_limit = state->fast_limit;
}

// Stop time: charges still add to the counter, but devices are not walked.
void freeze_clock(uint64_t limit) {
    s_clock.freeze_start = psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + PSX_DEVICE_DEADLINE_MAX;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_clock.freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
    g_psx_cycle_fast_limit = 0;
}

// The merge of an open batch in front of a slow commit.
void fold_commit_slow(uint32_t n) {
    uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (batch + n < batch) {
        psx_advance_cycles_slow(batch);
        psx_advance_cycles_slow(n);
    } else {
        psx_advance_cycles_slow(batch + n);
    }
}

// Index of a load-timing counter; out-of-range values (a damaged snapshot) stand for "no register".
uint8_t absorb_index(uint8_t reg) { return reg <= 32 ? reg : 32; }

}  // namespace

extern "C" {

void psx_cycles_set_devices(const PsxCycleDevices* devices) {
    s_clock.dev = devices ? devices : &k_machine_devices;
    psx_deadline_moved();
}

uint64_t psx_get_cycle_count(void) { return psx_cycle_count_now(); }

void psx_advance_cycles(uint32_t n) { psx_gen_fold_commit(n); }

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_clock.cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_deadline_step();
        return;
    }
    if (g_event_step_conservative && !psx_in_device_service) {
        conservative_step(n);
    } else {
        // A device callback charging during a walk only raises the counter, conservative or not.
        psx_cycle_count += n;
        if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    }
    uint64_t throttle = (uint64_t)s_clock.net_pump_throttle + n;
    if (throttle > k_net_pump_every) {
        s_clock.net_pump_throttle = 0;
        netplay_pump_if_active();
    } else {
        s_clock.net_pump_throttle = (uint32_t)throttle;
    }
}

void psx_cyc_charge(uint32_t n) {
    int scaled = g_psx_gcs_recip_q16 != PSX_GCS_ONE;
    if (scaled) {
        n = psx_guest_cycle_scale_apply(n);
        if (n == 0) return;
        if (!g_psx_gcs_batch) {
            psx_gen_fold_commit(n);
            return;
        }
    }
    if (g_event_step_conservative || g_ls_replay_active) {
        fold_commit_slow(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (!scaled) {
        uint32_t* cell = g_psx_cyc_local_acc;
        if (cell) {
            uint32_t value = *cell;
            uint32_t sum = value + n;
            if (sum >= value && sum <= PSX_LOCAL_ACC_MAX) {
                *cell = sum;
                return;
            }
            *cell = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_gen_fold_commit(value);
            g_psx_cyc_local_acc = cell;
            if (n <= PSX_LOCAL_ACC_MAX) {
                *cell = n;
            } else {
                psx_gen_fold_commit(n);  // the cell never holds more than its cap
            }
            return;
        }
        if (g_psx_cyc_bb_defer > 0) {
            uint32_t sum = g_psx_cyc_batch + n;
            if (sum < n) {
                psx_gen_fold_commit(n);
            } else {
                g_psx_cyc_batch = sum;
            }
            return;
        }
    }
    uint32_t batch = g_psx_cyc_batch;
    if (batch == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
            psx_gen_commit(n);
            return;
        }
        uint64_t distance = psx_next_service_cycle - psx_cycle_count;
        g_psx_cyc_batch_limit = distance < PSX_CYC_BATCH_MAX ? (uint32_t)distance : PSX_CYC_BATCH_MAX;
        if (n < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = n;
        } else {
            psx_gen_commit(n);
        }
        return;
    }
    uint32_t sum = batch + n;
    if (sum >= batch && sum < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = sum;
        return;
    }
    psx_gen_fold_commit(n);
}

void psx_cyc_step(CPUState* cpu, uint32_t mask) {
#ifndef NDEBUG
    psx_gen_gate_verify("cycle step");  // the step's batch path trusts the gate's charge bit
#endif
    psx_cyc_step_in_line(cpu, mask);
}

}  // extern "C"

// Internal linkage (outside the C block) so that these small steps of the walk are inlined into it.
namespace {

bool known_usable() {
    return s_clock.known_cycle == s_clock.devices_synced_cycle && s_clock.known_moves == g_psx_deadline_moves &&
           s_clock.dev == &k_machine_devices;
}

#ifndef NDEBUG
// A remembered or counted-down distance may come before the devices' answer: a device's answer can be an early bound
// that does not shrink as cycles pass (a counter its sync mode holds still, armed for its target), and servicing
// early only asks again. Coming after it would make an event late.
uint32_t checked_known(uint32_t known, const char* where) {
    uint32_t asked = device_deadline();
    if (asked < known) {
        const PsxCycleDevices* dev = s_clock.dev;
        std::fprintf(stderr,
                     "vexlan: device deadline %s is %u but the devices answer %u at cycle %llu (vblank %u, timers %u, "
                     "cdrom %u, dma %u, sio %u, sound %u)\n",
                     where, known, asked, (unsigned long long)psx_cycle_count, dev->interrupts_cycles_to_vblank(),
                     dev->timers_cycles_to_irq(k_all_lines), dev->cdrom_cycles_to_irq(k_all_lines),
                     dev->dma_cycles_to_internal_event(), dev->sio_cycles_to_irq(k_all_lines),
                     dev->spu_sample_event_cycles_to_next());
        std::abort();
    }
    return known;
}
#else
uint32_t checked_known(uint32_t known, const char*) { return known; }
#endif

// The devices' next event now that they stand at the synced cycle: the remembered answer when it still holds.
uint32_t next_event_at_sync() {
    if (known_usable()) return checked_known(s_clock.known_distance, "remembered");
    return device_deadline();
}

void remember(uint32_t distance) {
    s_clock.known_cycle = s_clock.devices_synced_cycle;
    s_clock.known_distance = distance;
    s_clock.known_moves = g_psx_deadline_moves;
}

// The deadline from a distance to the devices' next event (0 counts as 1).
uint64_t set_deadline(uint64_t d) {
    if (d == 0) d = 1;
    if (d > PSX_DEVICE_DEADLINE_MAX) d = PSX_DEVICE_DEADLINE_MAX;
    if (psx_cycle_sample_period != 0 && s_clock.next_sample_cycle > psx_cycle_count &&
        s_clock.next_sample_cycle - psx_cycle_count < d) {
        d = s_clock.next_sample_cycle - psx_cycle_count;
    }
    psx_next_service_cycle = psx_cycle_count + d;
    return d;
}

// The devices' next event after a walk whose last span stopped short of the event `known` cycles ahead: that answer
// counted down holds while no device reported other work meanwhile. Test device tables are always asked.
uint32_t deadline_after_walk(uint32_t known, uint32_t moves_before) {
    if (known == 0 || g_psx_deadline_moves != moves_before || s_clock.dev != &k_machine_devices)
        return device_deadline();
    return checked_known(known, "counted down");
}

// No device event lies between the synced cycle and now, and nothing touched the devices since their last answer:
// a walk to now would only count their countdowns down. Also false where a walk to now would do host work of its
// own (the watchdog, the netplay pump, the PC sample, the fast window) or the deadline was moved by hand.
bool no_event_since_sync() {
    const uint64_t now = psx_cycle_count;
    return known_usable() && now - s_clock.devices_synced_cycle < s_clock.known_distance &&
           now < psx_next_service_cycle && now < s_clock.next_watchdog_cycle && now < s_clock.next_pc_sample_cycle &&
           !g_psx_guest_time_frozen && g_psx_cycle_fast_limit == 0;
}

}  // namespace

extern "C" {

uint64_t psx_devices_rovivoute_deadline(void) {
    if (psx_cycle_count != s_clock.devices_synced_cycle) return set_deadline(device_deadline());
    uint32_t d = next_event_at_sync();
    remember(d);
    return set_deadline(d);
}

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        frozen_deadline_step();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) g_plp_svc_calls++;
    const PsxCycleDevices* dev = s_clock.dev;
    uint64_t target = psx_cycle_count;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    uint32_t known = 0;  // the next event as the last span's query counted down; 0 = unknown
    uint32_t moves_before = 0;
    if (s_clock.devices_synced_cycle < target) {
        psx_cycle_count = s_clock.devices_synced_cycle;
        bool serviced = false;  // the last step's own event service still holds
        for (;;) {
            if (!serviced) dev->interrupts_service_scheduled_events();
            if (psx_cycle_count >= target) break;
            uint32_t remaining = (uint32_t)(target - psx_cycle_count);
            if (remaining == 0) remaining = 1;
            uint32_t to_event = psx_cycle_count == s_clock.devices_synced_cycle ? next_event_at_sync() : device_deadline();
            if (to_event == 0) to_event = 1;
            uint32_t span = min_u32(to_event, remaining);
            moves_before = g_psx_deadline_moves;
            if (span >= 2 && remaining >= to_event) {
                // The last cycle before an event is always stepped alone.
                step_devices(span - 1);
                serviced = step_devices(1);
                known = 0;
            } else {
                serviced = step_devices(span);
                known = span < to_event ? to_event - span : 0;
            }
        }
        s_clock.devices_synced_cycle = target;
    }
    if (psx_cycle_sample_period != 0 && psx_cycle_sample_hook) {
        uint64_t period = psx_cycle_sample_period;
        if (s_clock.next_sample_cycle == 0 || s_clock.next_sample_cycle > target + period) {
            s_clock.next_sample_cycle = target + period;
        } else if (target >= s_clock.next_sample_cycle) {
            uint64_t periods = (target - s_clock.next_sample_cycle) / period + 1;
            s_clock.next_sample_cycle += periods * period;
            psx_cycle_sample_hook(target, periods > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)periods);
        }
    }
    uint32_t next_event = deadline_after_walk(known, moves_before);
    remember(next_event);
    set_deadline(next_event);
    psx_in_device_service = 0;
    if (target >= s_clock.next_watchdog_cycle) {
        s_clock.next_watchdog_cycle = target + k_watchdog_period;
        starvation_watchdog_check();
        netplay_pump_if_active();
    }
    if (target >= s_clock.next_pc_sample_cycle) {
        s_clock.next_pc_sample_cycle = target + k_pc_sample_period;
        starvation_ring_pc_sample();
    }
}

void psx_devices_service_until(uint64_t limit) {
    const uint64_t clock = psx_cycle_count;
    if (limit >= clock || g_psx_guest_time_frozen) {
        psx_devices_service_to_now();
        return;
    }
    if (limit <= s_clock.devices_synced_cycle) return;  // the next walk goes on from there
    psx_cycle_count = limit;
    psx_devices_service_to_now();
    psx_cycle_count = clock;
}

void psx_devices_note_access(void) {
    s_clock.device_access_point = psx_cycle_count;
    s_clock.next_load.pc = 0;
}

void psx_devices_note_next_load(const CPUState* cpu, uint32_t pc, uint64_t clock, uint64_t until) {
    ClockState::NextLoad& n = s_clock.next_load;
    n.pc = pc;
    n.clock = clock;
    n.until = until;
    n.fields.save(cpu);
}

int psx_devices_take_next_load(CPUState* cpu, uint32_t pc, uint64_t clock) {
    ClockState::NextLoad& n = s_clock.next_load;
    const bool match = n.pc != 0u && n.pc == pc && n.clock == clock;
    n.pc = 0;
    if (!match) return 0;
    n.fields.restore(cpu);
    cpu->load_delay_reg = 32;  // the load takes its own register: none is in flight before it
    cpu->load_delay_absorb = 0;
    return 1;
}

int psx_devices_next_load_pending(void) {
    return s_clock.next_load.pc != 0u && psx_cycle_count <= s_clock.next_load.until;
}

uint64_t psx_devices_access_floor(void) {
    return s_clock.device_access_point > s_clock.devices_synced_cycle ? s_clock.device_access_point
                                                                      : s_clock.devices_synced_cycle;
}

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        frozen_deadline_step();
    } else if (psx_cycle_count == s_clock.devices_synced_cycle) {
        psx_devices_rovivoute_deadline();
    } else if (!psx_in_device_service) {
        psx_devices_service_to_now();
    }
}

// A register that only a device event changes reads the same at every cycle before the devices' next event, so the
// devices are walked only once that event is due or another access needs them current; that walk covers the cycles
// left out here.
void psx_devices_event_sync(void) {
    psx_cyc_batch_flush();
    if (!no_event_since_sync()) {
        psx_devices_mmio_sync();
        return;
    }
#ifndef NDEBUG
    const uint64_t now = psx_cycle_count;  // the devices answer from where they stand
    psx_cycle_count = s_clock.devices_synced_cycle;
    checked_known(s_clock.known_distance, "left for later");
    psx_cycle_count = now;
#endif
}

uint64_t psx_devices_synced_cycle(void) { return s_clock.devices_synced_cycle; }

uint32_t psx_idle_cycles_to_next_observable_event(void) {
    const PsxCycleDevices* dev = s_clock.dev;
    uint32_t mask = dev->interrupt_mask();
    uint32_t d = dev->interrupts_cycles_to_vblank();
    d = min_u32(d, dev->timers_cycles_to_irq(mask));
    d = min_u32(d, dev->cdrom_cycles_to_irq(mask));
    d = min_u32(d, dev->dma_cycles_to_deliverable_irq(mask));
    d = min_u32(d, dev->sio_cycles_to_irq(mask));
    if (mask & k_irq_spu) d = min_u32(d, dev->spu_sample_event_cycles_to_next());
    return d ? d : 1;
}

int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || s_clock.cycle_replay_active) return 0;
    s_clock.replay_saved_counter = psx_cycle_count;
    psx_deadline_moved();
    psx_cycle_count = start;
    s_clock.cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    uint64_t reached = psx_cycle_count;
    if (s_clock.cycle_replay_active) {
        psx_cycle_count = s_clock.replay_saved_counter;
        s_clock.cycle_replay_active = 0;
        psx_deadline_moved();
    }
    return reached;
}

void psx_event_step_conservative_env_init(void) {
    const char* value = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    if (value && value[0] == '1') {
        g_event_step_conservative = 1;
        psx_gen_gate_refresh();
    }
}

void psx_cycles_reset_for_boot(void) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_clock.devices_synced_cycle = 0;
    s_clock.device_access_point = 0;
    psx_device_steps_drop();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_clock.next_watchdog_cycle = 0;
    s_clock.next_pc_sample_cycle = 0;
    s_clock.next_sample_cycle = 0;
    psx_deadline_moved();
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_clock.devices_synced_cycle = psx_cycle_count;
    s_clock.device_access_point = 0;
    psx_device_steps_drop();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_deadline_moved();
    psx_idle_skip_reset_detector();
    if (cpu && !g_boot_state_cpu_timing_restored) {
        cpu->muldiv_busy_until = psx_cycle_count;
        cpu->gte_busy_until = psx_cycle_count;
        psx_cpu_timing_rest(cpu);
    }
    g_boot_state_cpu_timing_restored = 0;
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

size_t psx_cycles_snapshot_bytes(void) { return PSX_CYCLES_SNAPSHOT_BYTES; }

void psx_cycles_snapshot_write(uint8_t* out) {
    uint64_t now = psx_get_cycle_count();  // the batch and the accumulator belong to the counter
    for (int i = 0; i < 8; i++) out[i] = (uint8_t)(now >> (8 * i));
}

int psx_cycles_snapshot_validate(const uint8_t* data, size_t length) {
    return data != nullptr && length == PSX_CYCLES_SNAPSHOT_BYTES;
}

int psx_cycles_snapshot_read(const uint8_t* data, size_t length) {
    if (!psx_cycles_snapshot_validate(data, length)) return 0;
    uint64_t counter = 0;
    for (int i = 0; i < 8; i++) counter |= (uint64_t)data[i] << (8 * i);
    psx_cycle_count = counter;
    g_psx_gcs_frac = 0;
    psx_deadline_moved();
    return 1;
}

void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }
void starvation_watchdog_check(void) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_record(uint32_t, uint32_t) {}
void starvation_ring_reset(void) {}
void starvation_ring_dump(void) {}
uint32_t starvation_ring_total(void) { return 0; }
int starvation_ring_get(uint32_t, StarvationRingEntry*) { return 0; }

// ---- MUL/DIV and GTE latency ----

// Busy cycles after the issuing instruction, by the command's function field (bits 0..5).
static const uint8_t k_gte_latency[64] = {
    /* 00 */ 14, 14,  0,  0,  0,  0,  7,  0,  0,  0,  0,  0,  5,  0,  0,  0,
    /* 10 */  7,  7,  7, 18, 12,  0, 43,  0,  0,  0,  7, 16, 10,  0, 13,  0,
    /* 20 */ 29,  0,  0,  0,  0,  0,  0,  0,  4,  7, 16,  0,  0,  4,  4,  0,
    /* 30 */ 22,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  4, 38,
};

uint32_t psx_mult_latency_u(uint32_t x) { return psx_gen_mult_latency_u(x); }

uint32_t psx_mult_latency_s(uint32_t x) { return psx_gen_mult_latency_s(x); }

uint32_t psx_gte_cmd_latency(uint32_t command) { return k_gte_latency[command & 0x3F]; }

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    psx_cyc_batch_flush();
    cpu->muldiv_busy_until = psx_cycle_count + psx_guest_cycle_scale_apply(latency);
}

void psx_muldiv_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    uint64_t now = psx_cycle_count;
    uint64_t busy_until = cpu->muldiv_busy_until;
    if (now >= busy_until) return;
    if (busy_until == now + 1) {  // the one remaining cycle overlaps the read
        cpu->muldiv_busy_until = now;
        return;
    }
    uint32_t wait = (uint32_t)(busy_until - now);
    uint8_t which = absorb_index(cpu->read_absorb_which);
    cpu->read_absorb[which] = cpu->read_absorb[which] > wait ? (uint8_t)(cpu->read_absorb[which] - wait) : 0;
    psx_gen_fold_commit(wait);
}

void psx_gte_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < cpu->gte_busy_until) psx_gen_fold_commit((uint32_t)(cpu->gte_busy_until - psx_cycle_count));
}

void psx_gte_set(CPUState* cpu, uint32_t latency) {
    psx_gte_stall(cpu);
    cpu->gte_busy_until = psx_cycle_count + psx_guest_cycle_scale_apply(latency);
}

void psx_gte_read(CPUState* cpu, uint32_t reg) {
    psx_cyc_batch_flush();
    if (psx_cycle_count < cpu->gte_busy_until) {
        uint32_t wait = (uint32_t)(cpu->gte_busy_until - psx_cycle_count);
        cpu->load_delay_absorb = wait;
        psx_gen_fold_commit(wait);
    } else {
        cpu->load_delay_absorb = 0;
    }
    cpu->load_delay_reg = (uint8_t)reg;
}

// The word forms decode each word's step, then run the decoded form on them.
static uint32_t on_decoded(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count,
                           uint32_t (*run)(CPUState*, uint32_t, const uint64_t*, uint32_t)) {
    uint64_t near[64];
    std::vector<uint64_t> far(count > 64 ? count : 0);
    uint64_t* steps = count > 64 ? far.data() : near;
    for (uint32_t i = 0; i < count; i++) steps[i] = psx_gte_overlap_step(words[i]);
    return run(cpu, pc, steps, count);
}

uint32_t psx_gte_overlap_steps(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count) {
    return on_decoded(cpu, pc, words, count, psx_gen_gte_overlap_steps);
}

uint32_t psx_gte_overlap_steps_decoded(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    return psx_gen_gte_overlap_steps(cpu, pc, steps, count);
}

// Steps that gave back more of the block at steps->next before its words ran, the clock standing at start there: an
// access of that block meets what the words after it absorbed (psx_devices_absorbed_after), where its charge on entry
// is known, and a snapshot waits while the clock stands there (psx_device_steps_ahead).
static void note_absorbed_next(const PsxDeviceSteps* steps, uint64_t start, uint32_t more, uint32_t walked,
                               uint32_t bits) {
    ClockState::AbsorbedAfter& n = s_clock.absorbed_next;
    if (more != 0u) s_clock.ahead_clock = start;
    n.count = 0u;
    if (more != 0u && steps->next_cost != 0u && walked <= 32u)
        n = {start + steps->next_cost, steps->next_cost, steps->next, walked, bits, 0u};
    s_clock.next_fetched = g_psx_icache_fetch_cycles;
}

// What fetching the lines that the steps over count words from pc on refilled (those starting among them that miss)
// charges once the block's code reaches them.
static uint32_t refills_ahead(uint32_t pc, uint32_t count) {
    uint32_t cycles = 0u;
    for (uint32_t at = (pc + 15u) & ~15u; at - pc < 4u * count && at < 0xA0000000u; at += 16u)
        if (g_psx_icache_tv[(at >> 2) & 0x3FFu] != at && psx_icache_misses(at)) cycles += 7u;
    return cycles;
}

uint32_t psx_device_steps_after_load(CPUState* cpu, const PsxDeviceSteps* steps, uint32_t ahead) {
    ClockState::StepsTaken& t = s_clock.steps_taken;
    ClockState::AbsorbedAfter& a = s_clock.absorbed;
    g_psx_device_steps_pc = t.pc = 0;
    g_psx_device_steps_on = 0;
    g_psx_device_steps_unit = 0;
    a.count = 0;
    s_clock.absorbed_next.count = 0;
    if (psx_gen_timing_at_rest(cpu)) return 0u;
    uint32_t bits = 0u;
    const uint32_t back =
        steps->count != 0u ? psx_gen_gte_overlap_walk(cpu, steps->pc, steps->steps, steps->count, &bits) : 0u;
    // Steps that ended at a word of the multiply unit short of the block's end, or in the block they went on to,
    // go on past it from the block's code there, once the word set the unit or waited for it at its own clock.
    if (steps->next == 0u && steps->count != 0u)
        keep_at_unit(cpu, steps->pc + 4u * (steps->count - 1u), psx_cycle_count + g_psx_cyc_batch - back);
    uint32_t more = 0u;
    if (steps->next != 0u) {
        t.fields.save(cpu);
        uint32_t walked = 0u, next_bits = 0u;
        more = psx_gen_device_overlap_next(cpu, steps, back, &walked, &next_bits);
        g_psx_device_steps_pc = t.pc = steps->pc;
        t.back = more;
        const uint64_t left = psx_cycle_count + g_psx_cyc_batch - back - more;
        // The block's way out finds the clock later by the refills of the lines the steps refilled ahead of its
        // fetches.
        t.clock = left + refills_ahead(steps->pc, steps->count);
        note_absorbed_next(steps, left, more, walked, next_bits);
        if (more != 0u) s_clock.ahead_clock = t.clock;
        keep_steps_on(cpu, steps, walked, t.clock);
        if (walked != 0u && walked == steps->next_count) keep_at_unit(cpu, steps->next + 4u * (walked - 1u), t.clock);
    }
    if (back + more != 0u && steps->count <= 32u)  // a bit for each word
        a = {psx_cycle_count + g_psx_cyc_batch - back - more, ahead, steps->pc, steps->count, bits, more};
    psx_cpu_timing_rest(cpu);
    return back + more;
}

// What an access ahead cycles before the clock of the block a stands for meets of the words after it that absorbed
// (0 where the clock is elsewhere).
static uint32_t absorbed_after_in(const ClockState::AbsorbedAfter& a, uint32_t ahead, uint64_t fetched = 0u) {
    if (a.count == 0u || psx_cycle_count != a.clock + fetched || ahead >= a.ahead) return 0u;
    const uint32_t per = word_charge(a.pc);
    const uint32_t words = (a.ahead - ahead) / per;  // from the load up to the access
    if ((a.ahead - ahead) % per != 0u || words > a.count) return 0u;
    uint32_t after = a.next;
    for (uint32_t i = words; i < a.count; i++) after += (a.bits >> (((a.pc + 4u * i) >> 2) & 31u)) & 1u;
    return after;
}

uint32_t psx_devices_absorbed_after(uint32_t ahead) {
    psx_cyc_batch_flush();
    const uint32_t own = absorbed_after_in(s_clock.absorbed, ahead);
    // The next block's clock also moved by what fetching its words charged since the steps (a line they refill).
    const ClockState::AbsorbedAfter& n = s_clock.absorbed_next;
    return own != 0u ? own : absorbed_after_in(n, ahead, g_psx_icache_fetch_cycles - s_clock.next_fetched);
}

void psx_device_steps_elsewhere(CPUState* cpu, const PsxDeviceSteps* other) {
    ClockState::StepsTaken& t = s_clock.steps_taken;
    psx_cyc_batch_flush();
    const bool match = t.pc != 0u && t.pc == other->pc && t.clock == psx_cycle_count;
    g_psx_device_steps_pc = t.pc = 0;
    if (!match) return;
    t.fields.restore(cpu);
    s_clock.next_load.pc = 0;  // left for the load the steps expected
    psx_cycle_count += t.back;
    uint32_t walked = 0u, bits = 0u;
    g_psx_device_steps_unit = 0;
    const uint32_t back = psx_gen_device_overlap_next(cpu, other, 0u, &walked, &bits);
    keep_steps_on(cpu, other, walked, psx_cycle_count - back);
    if (walked != 0u && walked == other->next_count)
        keep_at_unit(cpu, other->next + 4u * (walked - 1u), psx_cycle_count - back);
    psx_cpu_timing_rest(cpu);
    psx_cycle_count -= back;
    note_absorbed_next(other, psx_cycle_count, back, walked, bits);
}

// More than the block can have charged from the steps' end up to the unit's word: the refills of its lines.
static constexpr uint32_t kRefillsMost = 64;

void psx_device_steps_take_at_unit(CPUState* cpu, uint32_t charged) {
    psx_cyc_batch_flush();
    const uint64_t left = s_clock.at_unit.clock + charged;
    const uint32_t at = g_psx_device_steps_unit;
    g_psx_device_steps_unit = 0;
    if (psx_cycle_count < left || psx_cycle_count - left > kRefillsMost) return;
    s_clock.at_unit.fields.restore(cpu);
    g_psx_device_steps_unit = at + 4u;
}

uint32_t psx_device_steps_after_unit(CPUState* cpu, const PsxDeviceSteps* steps, uint32_t ahead) {
    const bool taken = g_psx_device_steps_unit == steps->pc;
    g_psx_device_steps_unit = 0;
    if (!taken) return 0u;
    psx_cyc_batch_flush();
    const uint32_t given = psx_device_steps_after_load(cpu, steps, ahead);
    psx_cycle_count -= given;
    return given;
}

void psx_device_steps_drop(void) {
    s_clock.ahead_clock = ~uint64_t(0);
    s_clock.absorbed_next.count = 0;
    s_clock.next_load.pc = 0;
    g_psx_device_steps_unit = 0;
    g_psx_device_steps_pc = s_clock.steps_taken.pc = 0;
    g_psx_device_steps_on = 0;
    s_clock.absorbed.count = 0;
}

int32_t psx_device_steps_ahead(void) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    // Steps left to go on at an exit hold the wait the next words absorb in their own fields.
    return s_clock.ahead_clock == now || (g_psx_device_steps_on != 0u && s_clock.steps_on.clock == now) ? 1 : 0;
}

void psx_device_steps_expire(void) {
    if (psx_cycle_count > s_clock.steps_on.clock) g_psx_device_steps_on = 0;
}

void psx_device_steps_on(CPUState* cpu, const PsxDeviceStepsOn* on) {
    const PsxDeviceSteps* s = &on->steps;
    ClockState::StepsOn& o = s_clock.steps_on;
    psx_cyc_batch_flush();
    const bool match = g_psx_device_steps_on == s->pc - 4u && psx_cycle_count == o.clock;
    g_psx_device_steps_on = 0;
    if (!match) return;
    o.fields.restore(cpu);
    uint32_t bits = 0u;
    const uint32_t slot = o.slot_taken ? 0u : psx_gen_gte_overlap_walk(cpu, s->pc, s->steps, s->count, &bits);
    uint32_t walked = 0u;
    const uint32_t more = psx_gen_device_overlap_next(cpu, s, slot, &walked, &bits);
    const uint64_t start = psx_cycle_count - slot - more;  // the target's block starts there
    keep_steps_on(cpu, s, walked, start);
    if (walked != 0u && walked == s->next_count) keep_at_unit(cpu, s->next + 4u * (walked - 1u), start);
    psx_cpu_timing_rest(cpu);
    psx_cycle_count = start;
    if (more != 0u) s_clock.ahead_clock = start;
    // An access of the target's block meets the clock the steps over its words after the access left, as one after
    // a load of its own block does (psx_devices_absorbed_after).
    ClockState::AbsorbedAfter& a = s_clock.absorbed;
    a.count = 0u;
    if (more != 0u && on->ahead != 0u && walked <= 32u) a = {start + on->ahead, on->ahead, s->next, walked, bits, 0u};
}

// How the steps past a device load's block treat a word there: 0 ends them before it (a word that raises or that the
// executor runs), 2 ends them with it (a transfer, a load, a word of the engine, one that waits for the multiply
// unit), 1 goes on.
static int walk_past_block(uint32_t w) {
    const uint32_t op = mips_op(w), fn = mips_funct(w), rs = mips_rs(w);
    switch (op) {
    case MIPS_OP_SPECIAL:
        if (mips_is_control_transfer(w) || mips_uses_muldiv_unit(w)) return 2;
        return fn == MIPS_FN_MTHI || fn == MIPS_FN_MTLO || (fn < MIPS_FN_JR && fn != 1u && fn != 5u) ||
                       (fn >= MIPS_FN_ADD && fn <= MIPS_FN_NOR) || fn == MIPS_FN_SLT || fn == MIPS_FN_SLTU
                   ? 1
                   : 0;
    case MIPS_OP_REGIMM: return (mips_rt(w) & 0x1Eu) == 0u || (mips_rt(w) & 0x1Eu) == 0x10u ? 2 : 0;
    case MIPS_OP_COP0: return w == 0x42000010u || ((rs == MIPS_COP_MF || rs == MIPS_COP_MT) && (w & 0x7FFu) == 0u);
    case MIPS_OP_COP2:
        return (rs & 16u) || ((rs == MIPS_COP_MF || rs == MIPS_COP_CF || rs == MIPS_COP_MT || rs == MIPS_COP_CT) &&
                              (w & 0x7FFu) == 0u)
                   ? 2
                   : 0;
    case MIPS_OP_LWC2: case MIPS_OP_SWC2: return 2;
    case MIPS_OP_SB: case MIPS_OP_SH: case MIPS_OP_SWL: case MIPS_OP_SW: case MIPS_OP_SWR: return 1;
    default:
        if (op >= MIPS_OP_J && op < MIPS_OP_COP0) return op < 8u ? 2 : 1;  // transfers, then the immediate forms
        return mips_is_load_op(op) ? 2 : 0;
    }
}

// The steps over the words at target (at most kIntoWords) up to where the translator's walk past a block would end
// them, read from the code in RAM. A transfer's delay slot runs before the way goes on, and absorbs as any
// word: the steps take it too.
static constexpr uint32_t kIntoWords = 16;  // as far as the translator walks into a next block
static uint32_t target_steps(uint32_t target, uint64_t* steps) {
    uint32_t n = 0, w = 0;
    bool slot = false;
    for (uint32_t at = target; n < kIntoWords && code_word(at, &w); at += 4) {
        const int walk = walk_past_block(w);
        if (walk == 0) break;
        steps[n++] = psx_gte_overlap_step(w);
        if (slot) break;
        if (walk == 2) {
            if (!mips_is_control_transfer(w)) break;
            slot = true;
        }
    }
    return n;
}

// Where the n steps at target end with a load, what the translator tells such steps (next_steps): the cycles charged
// for the words up to the load and up to the end of its block, for the load there to take the fields they leave it.
static void target_load_fields(uint32_t target, const uint64_t* steps, uint32_t n, uint32_t* charged,
                               uint32_t* until) {
    *charged = *until = 0u;
    if (n == 0u || !(steps[n - 1u] & PSX_GTE_STEP_LOAD)) return;
    const uint32_t per = word_charge(target);
    *charged = *until = per * n;
    uint32_t w = 0;
    // A load in a transfer's delay slot ends its block.
    if (n >= 2u && code_word(target + 4u * (n - 2u), &w) && mips_is_control_transfer(w)) return;
    for (uint32_t at = target + 4u * n, k = 0; k < 64u && code_word(at, &w); at += 4u, k++) {
        *until += per;
        if (mips_is_control_transfer(w)) {
            *until += per;
            break;
        }
    }
}

// What the block at target charges on entry as the translator forms it from the code in RAM: its words up to a
// transfer and its delay slot (0 where none comes within 64 words). Where a branch target inside cuts the block
// shorter, the clock never stands where this expects, and an access there meets the clock as it stands.
static uint32_t target_block_cost(uint32_t target) {
    const uint32_t per = word_charge(target);
    uint32_t w = 0;
    for (uint32_t at = target, k = 0; k < 64u && code_word(at, &w); at += 4u, k++)
        if (mips_is_control_transfer(w)) return per * (k + 2u);
    return 0u;
}

void psx_device_steps_into(CPUState* cpu, uint32_t pc, uint32_t target) {
    uint64_t steps[kIntoWords];
    const uint32_t n = target_steps(target, steps);
    uint32_t charged = 0u, until = 0u;
    target_load_fields(target, steps, n, &charged, &until);
    const PsxDeviceSteps into = {pc, 0u, target, n, charged, until, nullptr, steps, target_block_cost(target)};
    psx_device_steps_elsewhere(cpu, &into);
}

void psx_device_steps_on_into(CPUState* cpu, uint32_t pc, uint32_t target) {
    uint64_t slot[1], steps[kIntoWords];
    uint32_t w = 0;
    const uint32_t count = code_word(pc, &w) ? 1u : 0u;
    slot[0] = psx_gte_overlap_step(w);
    const uint32_t n = target_steps(target, steps);
    uint32_t charged = 0u, until = 0u;
    target_load_fields(target, steps, n, &charged, &until);
    const PsxDeviceStepsOn on = {{pc, count, target, n, charged, until, slot, steps, 0u}, 0u};
    psx_device_steps_on(cpu, &on);
}

uint32_t psx_gte_overlap(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count) {
    return on_decoded(cpu, pc, words, count, psx_gen_gte_overlap);
}

uint32_t psx_gte_overlap_decoded(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    return psx_gen_gte_overlap(cpu, pc, steps, count);
}

// ---- Cycle freeze and uncharged bracket ----

int psx_cycle_freeze_begin(PsxCycleFreezeState* state, uint64_t limit, PsxCycleOverrunFn overrun) {
    if (!state || g_psx_guest_time_frozen) return 0;
    save_clock(state);
    freeze_clock(limit);
    s_clock.overrun = overrun;
    s_clock.overrun_requested = 0;
    s_clock.freeze_active = 1;
    g_psx_render_pass_active = 1;
    psx_gen_gate_refresh();
    return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeState* state) {
    if (!s_clock.freeze_active) return;  // a refused begin has nothing to end
    s_clock.freeze_active = 0;
    g_psx_render_pass_active = 0;
    psx_gen_gate_refresh();
    g_psx_guest_time_frozen = 0;
    s_clock.overrun = nullptr;
    s_clock.overrun_requested = 0;
    s_clock.freeze_limit = 0;
    if (!state) return;
    restore_time(state);
    restore_pending(state);
    PsxGuestCycleScaleSnapshot gates = {state->gcs_frac, state->gcs_mod_gate_open, state->gcs_ram_gate_open};
    psx_guest_cycle_scale_restore(&gates);
}

void psx_cycle_freeze_request_overrun(void) {
    if (!s_clock.freeze_active || !s_clock.overrun) return;
    s_clock.overrun_requested = 1;
    g_psx_cycle_fast_limit = 0;
    psx_next_service_cycle = 0;
}

int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, uint64_t limit) {
    if (!state || g_psx_guest_time_frozen || s_clock.uncharged_bracket) return 0;
    save_clock(state);
    freeze_clock(limit);
    s_clock.overrun = nullptr;
    s_clock.uncharged_bracket = 1;
    s_clock.thawed = 0;
    return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
    if (!s_clock.uncharged_bracket) return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_clock.freeze_start;
}

int psx_cycle_uncharged_end(PsxCycleFreezeState* state) {
    if (!s_clock.uncharged_bracket) return 0;  // a refused begin has nothing to end
    int thawed = s_clock.thawed;
    g_psx_guest_time_frozen = 0;
    s_clock.uncharged_bracket = 0;
    s_clock.thawed = 0;
    s_clock.freeze_limit = 0;
    if (!state) return 0;
    if (!thawed) restore_time(state);
    restore_pending(state);
    return !thawed;
}

}  // extern "C"

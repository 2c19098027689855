/* The guest clock and the device scheduler.
 *
 * One 64-bit count of guest CPU cycles since boot. Everything the guest does charges it; devices are not stepped per
 * instruction but walked forward in spans when the counter reaches the device deadline (the nearest event any device
 * reports, never more than 16,384 cycles ahead). Small charges collect in a batch committed at most 64 cycles at a
 * time and never past the deadline.
 *
 * Guest time now = psx_cycle_count + g_psx_cyc_batch + *g_psx_cyc_local_acc (when a cell is installed).
 * CPU clock 33,868,800 Hz; a sound sample is 768 cycles; a frame 564,480 (NTSC) / 677,376 (PAL) cycles.
 *
 * Also here: the MUL/DIV and GTE latency model, the cycle freeze used by render passes and the uncharged bracket used
 * by mod calls. The cycle scale lives in psx_cycle_scale.h.
 *
 * Guest thread only; no locks. This header is C (generated units are C11) and C++. */
#ifndef VEXLAN_RUNTIME_PSX_CYCLES_H
#define VEXLAN_RUNTIME_PSX_CYCLES_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycle_scale.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CPU_HZ 33868800u
#define PSX_CYCLES_PER_SPU_SAMPLE 768u
#define PSX_DEVICE_DEADLINE_MAX 16384u  /* the deadline is never further ahead than this */
#define PSX_CYC_BATCH_MAX 64u           /* an open batch is committed at this size at the latest */
#define PSX_LOCAL_ACC_MAX 0x0FFFFFFFu   /* the local accumulator cell never holds more */

/* ---- Clock state read and written by generated code (exact names, C linkage) ---- */
extern uint64_t psx_cycle_count;         /* committed guest cycles since boot */
extern uint32_t g_psx_cyc_batch;         /* charged, not yet committed */
extern uint32_t g_psx_cyc_batch_limit;   /* size at which the open batch commits; set when a batch opens */
extern uint32_t* g_psx_cyc_local_acc;    /* while set, unscaled charges add into this cell */
extern int32_t g_psx_cyc_bb_defer;       /* block deferral depth: while > 0 runtime charges only grow the batch */
extern uint64_t psx_next_service_cycle;  /* device deadline; 0 forces a walk at the next commit */
extern int32_t psx_in_device_service;    /* 1 while the devices are being walked */
extern uint64_t g_psx_cycle_fast_limit;  /* fast window: charges keeping the counter <= it need no check; 0 = none */
extern int32_t g_event_step_conservative;/* diagnostic: every cycle stepped alone */

/* The guest clock: committed cycles, the open batch and the local cell while one is set. */
static inline uint64_t psx_cycle_count_now(void) {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u);
}

/* Load/store shadow replay (owned by the shadow verifier): while non-zero, commits take the slow path. */
extern int32_t g_ls_replay_active;

/* Cycle-sampling profile hook: called from the walk with (cycle, number of periods elapsed); period 0 = off. */
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t weight);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;

/* Post-load probe diagnostic: while on, device walks are counted. */
extern int32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

/* ---- Clock operations ---- */
uint64_t psx_get_cycle_count(void);              /* counter + batch + local accumulator; changes nothing */
void psx_advance_cycles(uint32_t n);             /* commit n now, merging the open batch */
void psx_cyc_charge(uint32_t n);                 /* the batched runtime charge (scaled) */
void psx_cyc_step(CPUState* cpu, uint32_t mask); /* one timed instruction; mask = registers it uses */
void psx_advance_cycles_slow(uint32_t n);        /* slow commit: conservative stepping, shadow replay, frozen time */

/* psx_cyc_step in line, for callers that take a few steps in a row. The cycle the absorbing register does not take
 * goes into the open batch here while that is all psx_cyc_charge(1) would do with it: no cycle scale, shadow replay
 * or conservative stepping (the gate's charge bit), no device walk, local cell or block deferral, and room in an
 * open batch. */
static inline void psx_cyc_step_in_line(CPUState* cpu, uint32_t mask) {
    uint8_t which = cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32;
    if (cpu->read_absorb[which] != 0) {
        cpu->read_absorb[which]--;
    } else {
        const uint32_t batch = g_psx_cyc_batch;
        if ((g_psx_gen_gate & PSX_GEN_GATE_CHARGE) == 0 && !psx_in_device_service && !g_psx_cyc_local_acc &&
            g_psx_cyc_bb_defer <= 0 && batch != 0 && batch + 1u < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = batch + 1u;
        } else {
            psx_cyc_charge(1);
            which = cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32;
        }
    }
    for (uint32_t regs = mask & ~1u; regs != 0; regs &= regs - 1) cpu->read_absorb[__builtin_ctz(regs)] = 0;
    const uint8_t loaded = cpu->load_delay_reg <= 32 ? cpu->load_delay_reg : 32;
    cpu->read_absorb[loaded] = (uint8_t)cpu->load_delay_absorb;
    cpu->load_delay_reg = 32;
    cpu->read_absorb_which = (uint8_t)(which | (loaded & 31));
    cpu->read_fudge = loaded;
}

/* The generated-code helpers: block charge (scaled), flush of accumulator and batch, end of a generated entry point.
 * Generated units get static inline copies from psx_gen_helpers.h instead of these out-of-line ones. */
#ifndef PSX_CYCLES_NO_OUT_OF_LINE_HELPERS
void psx_cpu_charge(uint32_t n);
void psx_cyc_batch_flush(void);
void psx_cyc_bb_defer_end(void);
#endif

/* ---- Device scheduling ----
 * The devices the walk drives, in a table so that tests can stand in recording devices. Queries return cycles to the
 * device's next event (combined by unsigned minimum); advance(n) moves a device n cycles forward. By default the
 * table holds the machine's own devices. */
typedef struct PsxCycleDevices {
    uint32_t (*interrupts_cycles_to_vblank)(void);
    void (*interrupts_advance_cycles)(uint32_t n);
    void (*interrupts_service_scheduled_events)(void);
    uint32_t (*timers_cycles_to_irq)(uint32_t mask);
    void (*timers_advance)(uint32_t n);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t mask);
    void (*cdrom_advance)(uint32_t n);
    uint32_t (*dma_cycles_to_internal_event)(void);
    uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t mask);
    void (*dma_advance)(uint32_t n);
    uint32_t (*sio_cycles_to_irq)(uint32_t mask);
    void (*sio_advance)(uint32_t n);
    uint32_t (*spu_sample_event_cycles_to_next)(void);
    void (*spu_sample_event_service)(void);
    int (*netplay_active)(void);
    void (*netplay_pump)(void);
    uint32_t (*interrupt_mask)(void); /* I_MASK, for the idle horizon */
} PsxCycleDevices;
void psx_cycles_set_devices(const PsxCycleDevices* devices); /* NULL: the machine's own devices */


void psx_devices_mmio_sync(void);                /* flush, then make every device current (before any device register access) */
void psx_devices_event_sync(void);               /* the same before reading a register only a device event changes */
void psx_devices_service_to_now(void);           /* walk the devices to the counter; no-op during a walk */
/* The same, no further than cycle limit: a translated block's clock runs ahead of the interpreter's, and a later access
 * of the block meets the interpreter's clock there, so the devices must not have gone past it. */
void psx_devices_service_until(uint64_t limit);
/* Translated code's device accesses: the clock of one is noted as it is made. A later one goes no further back than
 * the floor, the last one's clock or where the devices were walked to, whichever is later. */
void psx_devices_note_access(void);
uint64_t psx_devices_access_floor(void);
/* The steps after a translated device load may walk into the block it goes on to up to that block's first load (pc):
 * the timing fields as the interpreter's step of that load leaves them, for that load to take when it reaches the bus
 * with the interpreter's clock at clock (its own cycle charged). Until the clock passes until, a capture would lose
 * them, and waits. Any device access drops them; a load takes them only at its own pc and clock. */
void psx_devices_note_next_load(const CPUState* cpu, uint32_t pc, uint64_t clock, uint64_t until);
int psx_devices_take_next_load(CPUState* cpu, uint32_t pc, uint64_t clock);
int psx_devices_next_load_pending(void);
uint64_t psx_devices_rovivoute_deadline(void);   /* reset psx_next_service_cycle from the device queries; returns the distance */
uint32_t psx_idle_cycles_to_next_observable_event(void); /* >= 1; how far an idle wait may jump */
uint64_t psx_devices_synced_cycle(void);         /* the counter value the devices were last walked to */

/* Cycle replay for the overlay shadow comparison: only during load/store shadow replay. */
int psx_cycle_replay_begin(uint64_t start);      /* 1 when started */
uint64_t psx_cycle_replay_end(void);             /* the counter the replay reached; live counter put back */

void psx_event_step_conservative_env_init(void); /* PSX_EVENT_STEP_CONSERVATIVE beginning with "1" turns it on */
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* cpu); /* cpu may be NULL */

/* Set to 1 by the snapshot loader when it applied the CPU timing section; read and cleared by the resync. */
extern uint32_t g_boot_state_cpu_timing_restored;

/* ---- Snapshot section 6: the u64 counter, little-endian, with batch and accumulator folded in ---- */
#define PSX_CYCLES_SNAPSHOT_BYTES 8u
size_t psx_cycles_snapshot_bytes(void);
void psx_cycles_snapshot_write(uint8_t* out);
int psx_cycles_snapshot_validate(const uint8_t* data, size_t length);
int psx_cycles_snapshot_read(const uint8_t* data, size_t length); /* sets the counter, clears the scale fraction */

/* ---- Starvation diagnostics (kept as no-ops; the ring is always empty) ---- */
typedef struct StarvationRingEntry {
    uint64_t cycle;
    uint32_t pc;
    uint32_t tag;
} StarvationRingEntry;
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
void starvation_watchdog_check(void);
void starvation_watchdog_heartbeat(void);
void starvation_ring_pc_sample(void);
void starvation_ring_record(uint32_t tag, uint32_t pc);
void starvation_ring_reset(void);
void starvation_ring_dump(void);
uint32_t starvation_ring_total(void);
int starvation_ring_get(uint32_t index, StarvationRingEntry* out);

/* ---- MUL/DIV and GTE latency ---- */
#define PSX_DIV_LATENCY 37u
uint32_t psx_mult_latency_s(uint32_t x);          /* MULT: 7, 10 or 14 by operand magnitude */
uint32_t psx_mult_latency_u(uint32_t x);          /* MULTU */
uint32_t psx_gte_cmd_latency(uint32_t command);   /* busy cycles after the issuing instruction */
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);             /* before reading HI/LO */
void psx_gte_set(CPUState* cpu, uint32_t latency);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t reg);   /* the wait becomes the pending load of reg */
/* The instruction steps the interpreter makes over count words from pc on, for code that charged them up front: the
 * overlap a waiting read of the geometry engine left is absorbed as the interpreter absorbs it (an instruction-cache
 * refill on the way ends it), the timing fields end where its steps leave them, and the absorbed cycles come off the
 * clock. Returns them. */
uint32_t psx_gte_overlap(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count);
/* The same steps for code that keeps the clock itself: returns the cycles to take off it (none on a scaled clock or
 * in a replay) instead of taking them off psx_cycle_count. */
uint32_t psx_gte_overlap_steps(CPUState* cpu, uint32_t pc, const uint32_t* words, uint32_t count);
/* A word as the steps read it, worked out once (by the translator, for its tables): the register mask in the low 32
 * bits, rt and rs above it, and whether it is a load or a coprocessor-0 read. */
#define PSX_GTE_STEP_RT_SHIFT 32
#define PSX_GTE_STEP_RS_SHIFT 37
#define PSX_GTE_STEP_LOAD (1ull << 42)
#define PSX_GTE_STEP_COP0_READ (1ull << 43)
static inline uint64_t psx_gte_overlap_step(uint32_t w) {
    const uint32_t op = mips_op(w), rs = mips_rs(w);
    uint64_t d = (uint64_t)mips_register_mask(w) | (uint64_t)mips_rt(w) << PSX_GTE_STEP_RT_SHIFT |
                 (uint64_t)rs << PSX_GTE_STEP_RS_SHIFT;
    if (mips_is_load_op(op)) d |= PSX_GTE_STEP_LOAD;
    if (op == MIPS_OP_COP0 && (rs == MIPS_COP_MF || rs == MIPS_COP_CF)) d |= PSX_GTE_STEP_COP0_READ;
    return d;
}
/* psx_gte_overlap and psx_gte_overlap_steps over words already in that form. */
uint32_t psx_gte_overlap_decoded(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count);
uint32_t psx_gte_overlap_steps_decoded(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count);
/* What the steps after a translated device load walk, as the translator lays them out: count words from pc on (the
 * rest of the load's block), then next_count words from next on (the block it most likely goes on to; charged: the
 * cycles of those words, when they end with a load, until: up to that block's end; next_cost: what that block
 * charges on entry, 0 where not known). */
typedef struct PsxDeviceSteps {
    uint32_t pc, count, next, next_count, charged, until;
    const uint64_t* steps;
    const uint64_t* next_steps;
    uint32_t next_cost;
} PsxDeviceSteps;
/* The steps, where the load left the fields other than at rest (psx_gen_device_overlap_next): the cycles they give
 * back of the block's charge, the fields left at rest. ahead: the cycles the block charged for its words after the
 * load. */
uint32_t psx_device_steps_after_load(CPUState* cpu, const PsxDeviceSteps* steps, uint32_t ahead);
/* Where those steps ended at a word of the multiply unit short of its block's end, the load's or the next: its pc,
 * and once the word took the fields they left, the next word's (0: none). The interpreter's steps go on past such a
 * word after it set the unit or waited for it, the wait using up as much of the overlap: the block calls
 * psx_device_steps_take_at_unit before the word while it is the word's pc, psx_device_steps_after_unit after it while
 * it is the next word's. */
extern uint32_t g_psx_device_steps_unit;
/* The fields the steps left into the record, where the clock is where they left it and charged later (what the
 * word's block charged on entry where the steps came into it from its start, else 0), or later by the refills of the
 * block's lines up to the word. */
void psx_device_steps_take_at_unit(CPUState* cpu, uint32_t charged);
/* The steps on from the word after the unit's (steps: the words from there, as for the load) from the record's
 * fields: the cycles they give back come off the clock and are returned. ahead: the cycles the block charged for its
 * words after the unit's. */
uint32_t psx_device_steps_after_unit(CPUState* cpu, const PsxDeviceSteps* steps, uint32_t ahead);
/* For an access of the same block after that load, made while the block's clock stands where the steps left it,
 * ahead cycles before the block's clock: the cycles that the steps found the words after the access absorb, which
 * came off the clock already (0 for any other access). */
uint32_t psx_devices_absorbed_after(uint32_t ahead);
/* Where the block of the last such load went on elsewhere than the steps expected: the steps into the expected block
 * are taken back (fields and clock) and made over other's next words instead (other->pc: the load's steps pc). The
 * block calls it on that way out while g_psx_device_steps_pc is that pc; a load whose steps went past its block sets
 * it, the next one clears it, and the call makes no change unless the clock is still where those steps left it. */
extern uint32_t g_psx_device_steps_pc;
void psx_device_steps_elsewhere(CPUState* cpu, const PsxDeviceSteps* other);
/* next of the steps of a device load whose block leaves by a register jump: the words after the block are found on
 * the way out, where the jump's target is known (psx_device_steps_into). */
#define PSX_DEVICE_STEPS_AT_EXIT 1u
/* The way out of such a block to target, while g_psx_device_steps_pc is the load's steps pc: the steps go on over
 * the words at target, read from RAM, up to where the translator's walk past a block would end them. */
void psx_device_steps_into(CPUState* cpu, uint32_t pc, uint32_t target);
/* Where such steps, into a later block from its start, reached its transfer with overlap left: that transfer's pc
 * (0: none). While it is set no idle check of translated code is taken inline, and the block's ways out call
 * psx_device_steps_on after the runtime's check where it is their transfer's pc. */
extern uint32_t g_psx_device_steps_on;
/* The steps on from such a transfer: steps.pc and steps.count its delay slot, steps.next on the words of the target
 * as the steps into a next block walk them; ahead: what the target's block charges for its words (0: not known). */
typedef struct PsxDeviceStepsOn {
    PsxDeviceSteps steps;
    uint32_t ahead;
} PsxDeviceStepsOn;
/* The way out of such a block: the steps go on over the delay slot and the target's words, giving back of the clock
 * what they absorb, where the clock is where the steps left it and the blocks since charged the words they took. */
void psx_device_steps_on(CPUState* cpu, const PsxDeviceStepsOn* on);
/* psx_device_steps_on for a register jump's way out to target: the delay slot at pc and the target's words read from
 * RAM, as psx_device_steps_into reads them. */
void psx_device_steps_on_into(CPUState* cpu, uint32_t pc, uint32_t target);
/* Drops what the steps after translated device loads left for later blocks (the next load's fields, steps past a
 * block's end, steps to go on at an exit, a store's correction), as a restore does. */
void psx_device_steps_drop(void);
/* 1 while the clock stands where steps into a later block left it (they gave back what that block's words absorb
 * before the words ran) or where steps wait to go on at an exit (the wait the next words absorb is in their fields):
 * the machine is not then in a state the interpreter would hold there, and a snapshot waits for the next check. */
int32_t psx_device_steps_ahead(void);
/* An interrupt check past the clock at which such steps were left for an exit drops them: that exit was not taken. */
void psx_device_steps_expire(void);

/* ---- Cycle freeze (render passes) and uncharged bracket (mod calls) ---- */
typedef struct PsxCycleFreezeState {
    uint64_t counter;
    uint64_t deadline;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_device_service;
    uint32_t bb_defer;
    uint32_t gcs_frac;
    uint32_t gcs_mod_gate_open;
    uint32_t gcs_ram_gate_open;
} PsxCycleFreezeState;

typedef void (*PsxCycleOverrunFn)(void);

extern int32_t g_psx_guest_time_frozen;
extern int32_t g_psx_render_pass_active;

int psx_cycle_freeze_begin(PsxCycleFreezeState* state, uint64_t limit, PsxCycleOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeState* state);
/* Under a freeze: the overrun callback runs at the next block boundary (the next cycle charge), limit or not. Lets a
   fault found deep in a device read leave through a boundary, where only generated code's C frames are below. */
void psx_cycle_freeze_request_overrun(void);
int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeState* state); /* 1 when the bracket's time stayed uncharged */

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

/* The interpreter loop: runs guest code that has no native form (dirty RAM, code outside the compiled text, render
 * pass spans) one control transfer at a time on top of the instruction executor, with interrupt check points at the
 * same kinds of places as generated code; precise interrupt slices for native blocks; and the probes and statistics
 * the debug server reads. Guest thread only. C and C++. */
#ifndef VEXLAN_RUNTIME_DIRTY_RAM_INTERP_H
#define VEXLAN_RUNTIME_DIRTY_RAM_INTERP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/exec/dirty_ram_exec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The loop ---- */

/* Run guest code at entry. ret: where the caller continues when that code returns (0 = none). 1: handled, pc names
 * the successor (0 = none); 0: nothing executed, the dispatcher treats the address as unknown. */
int32_t dirty_ram_dispatch(CPUState* cpu, uint32_t entry, uint32_t ret);
/* Code in the device registers that answer a fetch (psx_fetch_kind): run word by word as the bus reads them back,
 * up to the first control decision. 1: ran, pc names the successor; 0: entry is not such code or its first word is
 * no instruction the executor takes. */
int32_t dirty_ram_run_device_code(CPUState* cpu, uint32_t entry);
int32_t dirty_ram_interp_is_active(void);
int32_t psx_exec_phase(void);
/* After every snapshot restore and rollback snapshot request: the entry poll restarts and the check mark is now. */
void dirty_ram_irq_ambient_resync_after_restore(void);
/* 1 when the word is an instruction the executor knows (used before interpreting an unmarked address). */
int32_t dirty_ram_word_looks_decodable(uint32_t word);

/* Calls out of interpreted code (used by the executor): the non-local call through the dispatcher, the call contract
 * after a native call, and the interrupt check at a call boundary. */
int32_t dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t* next);
int32_t psx_call_contract(CPUState* cpu, uint32_t expected_ra, uint32_t sp_before);
int32_t dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume, int32_t site);
/* A call at site (the JAL or JALR the loop is executing) to target, after its delay slot: 1 when it goes on in the
 * running loop as a plain transfer (pc = target), its return being one more transfer of the same run; 0 when it goes
 * through the dispatcher. */
int32_t dirty_ram_call_in_run(CPUState* cpu, uint32_t site, uint32_t target);
/* The same for a call from a run that waits for ret, whose calls may go on in it (a straight run of the loop asks). */
int32_t dirty_ram_call_goes_on(CPUState* cpu, uint32_t target, uint32_t ret);
/* What a straight run asks of the call at site to target: 1 when it is a plain transfer of the run, a dirty target's
 * (the word there decodable, or any word for a JALR) or one dirty_ram_call_goes_on lets go on; 0 otherwise, and for a
 * site in a render-pass span. */
int32_t dirty_ram_call_stays(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr);
/* The same, asked again and again under one stamp (nonzero) while nothing the answer follows from can move but RAM,
 * the dispatcher's epoch and the calls' own records (one straight run's burst): a call made before under the stamp,
 * its target's word the same, is answered as then, its records made again. */
int32_t dirty_ram_call_stays_stamped(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr,
                                     uint64_t stamp);
/* dirty_ram_call_stays_stamped with how it was answered (DIRTY_RAM_CALL_STAYS_STAMPED, runtime/exec/dirty_ram_exec.h). */
int32_t dirty_ram_call_stays_answered(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr,
                                      uint64_t stamp);
/* The deepest dispatcher invocation (g_psx_dispatch_depth) reached only through non-local calls: each of those
 * callers goes on at the return address the guest's registers name, as a dispatcher at the top level would, so a
 * resume at the top level loses none of their frames. 0 or 1 when no such call is in flight. Everything that saves,
 * resets or restores the dispatch depth does the same with this. */
extern int32_t g_psx_dispatch_flat_depth;

/* State: 1 while a run or slice executes; the execution phase (0 top level, 1 interpreter, 2 overlay code, 3 guest
 * function called from host code, 4 GPU command processing). */
extern int32_t g_dirty_interp_active;
extern int32_t g_exec_phase;
extern uint32_t g_dirty_interp_chain_target;

/* Statistics. */
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;

/* Entry table (open addressing on entry & 0x1FFFFFFF, multiplicative hash, 128 probes). */
#define DIRTY_RAM_PC_TABLE_SIZE 0x40000u
typedef struct DirtyRamPcEntry {
    uint32_t address; /* 0 = free */
    uint64_t dispatches;
    uint64_t insns;
    uint64_t fresh;   /* entries not chained from the previous run */
    uint32_t resident_crc;
    uint8_t resident_crc_known;
    uint32_t ra;      /* at the last fresh entry */
} DirtyRamPcEntry;
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
/* The slot of an entry address, or null when it was never recorded. */
const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t address);

/* Entry bitmaps (one bit per word of the 8 MB RAM space; the segment bitmap is three planes KUSEG, KSEG0, KSEG1). */
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[DIRTY_RAM_EXEC_PC_WORDS];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * DIRTY_RAM_EXEC_PC_WORDS];

/* ---- Render-pass spans ---- */

typedef struct DirtyRamSpanFailure {
    uint32_t reason; /* 1 pc 0, 2 left the span, 3 bail, 4 budget, 5 refused, 6 invalid request, 7 call out went astray */
    uint32_t stop_pc;
    uint32_t start;
    uint32_t end;
    uint32_t ra_context;
    uint32_t context2; /* pc after a failed call out (reason 7) */
    uint64_t insns;
} DirtyRamSpanFailure;

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);
/* 1 when control reached end exactly; 0 on failure (see dirty_ram_span_last_failure). */
int32_t dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget);

/* ---- Precise interrupt slices ---- */

extern int32_t g_psx_precise_slice;
extern int32_t g_precise_mode;
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
extern uint32_t g_slice_exit_dispatchable, g_slice_exit_in_text, g_slice_exit_dirty;
extern uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;

void psx_precise_slice_init_from_env(void);
/* 0: run the block natively; 1: it ran in a slice and pc names where execution continues. */
int32_t psx_slice_block_impl(CPUState* cpu, uint32_t block, uint32_t block_cycles, int32_t force);

/* ---- Probes and statistics ---- */

/* Crossing probe. */
void dirty_ram_xprobe_watch_set(const char* text);
int32_t dirty_ram_xprobe_watch_get(int32_t index, uint32_t* out);
int32_t dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup);
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t return_address, int32_t site);
int32_t dirty_ram_xprobe_json(char* buf, int32_t size);
extern int32_t g_mixed_depth;

/* Call/return ring: records of JALR calls made by interpreted code inside [g_callret_lo, g_callret_hi). */
typedef struct CallRetRecord {
    uint64_t cyc;
    uint32_t f, pc, tgt, sp_b, ra_b, s0_b, s3_b, path, pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    uint32_t bail, rfe, esc, in_exc, dstatic, dblocks, dexc, last_func;
} CallRetRecord;
#define CALLRET_RING_SIZE 64u
extern CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo, g_callret_hi;
int32_t callret_armed(void);
/* 0 when the JALR at pc lies outside the window, else the record's slot + 1. */
uint32_t callret_open(CPUState* cpu, uint32_t pc, uint32_t target);
void callret_close(CPUState* cpu, uint32_t slot, uint32_t path);

/* Entry statistics at 0x8001A954 and 0x80046264; _at asks in line whether entry is one of them first. */
#define DIRTY_RAM_STATS_SITE_A 0x8001A954u
#define DIRTY_RAM_STATS_SITE_B 0x80046264u
void dirty_ram_entry_stats_note(uint32_t entry);
static inline void dirty_ram_entry_stats_note_at(uint32_t entry) {
    if (entry == DIRTY_RAM_STATS_SITE_A || entry == DIRTY_RAM_STATS_SITE_B) dirty_ram_entry_stats_note(entry);
}
int32_t dirty_ram_re954_json(char* buf, int32_t size);

/* One-record instruction log and its freeze trigger. */
typedef struct DirtyRamInsnLog {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
} DirtyRamInsnLog;
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern int32_t g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
void dirty_ram_log_marker(uint32_t a, uint32_t b, uint8_t code);

/* One-record logs of the last interpreted block entered and the last control transfer, with the number of records
 * ever made. Nothing feeds the transfer log in this build. */
typedef struct DirtyRamBlockLog {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
} DirtyRamBlockLog;
typedef struct DirtyRamFlowLog {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
} DirtyRamFlowLog;
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
void dirty_ram_block_log_note(const CPUState* cpu, uint32_t target);
/* dirty_ram_block_log_note in line, for the interpreter's entries and calls. */
extern uint64_t s_frame_count;
static inline __attribute__((always_inline)) void dirty_ram_block_log_record(const CPUState* cpu, uint32_t target) {
    const uint32_t* r = cpu->gpr;
    DirtyRamBlockLog* log = &g_dirty_ram_block_log;
    log->seq = g_dirty_ram_block_log_seq++;
    log->target = target;
    log->ra = r[31];
    memcpy(&log->a0, &r[4], 7 * sizeof(uint32_t)); /* a0-a3 and t0-t2 lie in a row in both: two moves, not seven */
    log->sp = r[29];
    log->frame = (uint32_t)s_frame_count;
}
/* Told of every dispatch into interpreted code, with its target, before it runs (the debug server's dirty break and
 * cycle watch while it listens); null: none. */
extern void (*g_dirty_ram_dispatch_watch)(uint32_t target, const CPUState* cpu);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

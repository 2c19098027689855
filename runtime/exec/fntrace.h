/* The per-dispatch trace hook and the game-started mark. fntrace_record is the first thing the dispatcher does for
 * every guest address: it feeds the mod runtime and the text translator, keeps rings of recent control flow for crash
 * analysis and the debug server, enters flattened call bails into the bail ledger, and notices the moment the game
 * proper starts after the BIOS boot. C and C++; main thread only. */
#ifndef VEXLAN_RUNTIME_FNTRACE_H
#define VEXLAN_RUNTIME_FNTRACE_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

#ifdef __cplusplus
extern "C" {
#endif

void fntrace_record(CPUState* ctx, uint32_t pc);
/* The part of fntrace_record every dispatch needs (the dispatch tail and stack-domain rings, the bail ledger, the
 * null-pointer freeze), for the dispatcher while its gate (runtime/exec/dispatch.h) says no one else looks. */
void fntrace_record_quiet(CPUState* ctx, uint32_t pc);

/* ---- Game-started mark ---- */

/* The game executable's entry point (stored physical); clears the mark. 0 = unknown: the mark is never set. */
void fntrace_set_game_range(uint32_t entry);
int fntrace_is_game_started(void);
/* From a machine snapshot: sets the flag without the side effects of marking. */
void fntrace_restore_game_started(int flag);
/* Marks the game started unless it already is: the dirty-RAM image baseline and the low boot scratch words are
 * cleared, the CD-ROM is told and the boot-state capture is triggered. */
void fntrace_mark_game_started(CPUState* ctx);
/* The entry test of fntrace_record and the mark, for code that runs guest code outside the dispatcher. */
void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t pc);

/* ---- Rings ---- */

/* The last 128 dispatches. */
#define FNTRACE_DISP_TAIL_SIZE 128u
typedef struct FnTraceDispTail {
    uint64_t cycle;
    uint32_t pc, ra, sp;
} FnTraceDispTail;
extern FnTraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;

/* Stack-domain switches: sp moved to another 64 KiB region (a thread's stack, the scratchpad). */
#define FNTRACE_SPDOM_SIZE 512u
typedef struct FnTraceSpDom {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp, new_sp, pc, ra, tcb, frame;
} FnTraceSpDom;
extern FnTraceSpDom g_spdom_ring[FNTRACE_SPDOM_SIZE];
extern uint64_t g_spdom_seq;

/* Function trace of selected dispatches (PSX_FNTRACE_ALL, record-all or an armed address). 4 Mi entries (about
 * 150 MB), allocated the first time an entry is written: null until then. */
#define FNTRACE_RING_SIZE 4194304u
typedef struct FnTraceEntry {
    uint32_t frame, pc, ra, a0, a1, a2, a3, s3, sp;
} FnTraceEntry;
extern FnTraceEntry* g_fntrace_ring;
extern uint64_t g_fntrace_seq;

/* Set when a dispatch lands in the first 64 bytes of the address space (a jump through a null pointer): the function
 * trace and the interpreter's instruction log stop, so they keep what led there. The debug server clears it; the
 * interpreter's probes define it. */
extern int32_t g_insn_log_frozen;

/* fntrace_record_quiet in line, for the interpreter's calls that stay in a run: the dispatch tail's record here, the
 * rest (a stack-domain switch, a flattened bail to enter) out of line. The sp of the current stack domain and the
 * flattened bails counted at the last dispatch, which that record compares with, live outside the hook's state. */
extern uint32_t g_fntrace_last_sp;
extern uint64_t g_fntrace_last_bail_flattened;
void fntrace_record_quiet_rest(uint32_t pc, uint32_t sp, uint32_t ra, uint64_t cycle);
#ifndef NDEBUG
void fntrace_check_quiet_gate(uint32_t pc);
#endif
static inline __attribute__((always_inline)) void fntrace_record_quiet_in_line(const CPUState* ctx, uint32_t pc) {
#ifndef NDEBUG
    fntrace_check_quiet_gate(pc);
#endif
    const uint32_t sp = ctx->gpr[29], ra = ctx->gpr[31];
    const uint64_t cycle = psx_cycle_count_now();
    FnTraceDispTail* const tail = &g_disp_tail[g_disp_tail_seq++ & (FNTRACE_DISP_TAIL_SIZE - 1)];
    tail->cycle = cycle;
    tail->pc = pc;
    tail->ra = ra;
    tail->sp = sp;
    if ((sp ^ g_fntrace_last_sp) > 0xFFFFu || g_psx_bail_flattened != g_fntrace_last_bail_flattened) {
        fntrace_record_quiet_rest(pc, sp, ra, cycle);
        return;
    }
    if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1; /* a dispatch below 64 bytes: a jump through a null pointer */
}

/* ---- Trace selection (debug tools) ---- */

#define FNTRACE_MAX_ARMED 32u
void fntrace_set_record_all(int on);
/* Adds pc to the armed addresses; 0 when the list is full. */
int fntrace_arm(uint32_t pc);
void fntrace_disarm_all(void);
int fntrace_record_all_get(void);
uint32_t fntrace_arm_count(void);
/* The i-th armed address; 0 past the count. */
uint32_t fntrace_arm_get(uint32_t i);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

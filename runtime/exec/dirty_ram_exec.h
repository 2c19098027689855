/* The interpreter's instruction executor: carries out one guest MIPS R3000A instruction (with COP0 and the GTE
 * behind COP2) on the CPU record, keeping the timing model of generated code. It is the reference that every
 * other execution path (translated code, overlay shards, shadow replays) is compared against.
 * Guest thread only. C and C++. */
#ifndef VEXLAN_RUNTIME_DIRTY_RAM_EXEC_H
#define VEXLAN_RUNTIME_DIRTY_RAM_EXEC_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Execute the instruction word w fetched at guest address x. *next is set to x + 4 on entry.
 * Returns 0 for sequential flow (successor in *next; a call out of interpreted code that completed sets it to
 * x + 8), 1 when a control decision was made (successor in cpu->pc; 0 = the code left through a native path
 * without naming one). Unsupported instructions are reported through g_unsupported_seen, not the result.
 * PSX_INTERP_EXACT=1 in the environment (read at the first instruction) forces the exact path, every model, hook
 * and trace consulted for every instruction; otherwise a fast path runs wherever it is provably the same. */
int32_t exec_one_fetched(CPUState* cpu, uint32_t x, uint32_t w, uint32_t* next);

/* What the interpreter loop does after a control decision, handed to a straight run so that it goes on across
 * branches and jumps without returning to the loop. `after` gets the instructions run so far in this call, does
 * the loop's own work at cpu->pc (interrupt check, return-address and page tests, hand-offs) and returns 1 when
 * interpretation goes on at cpu->pc, DIRTY_RAM_FOLLOW_QUIET when it goes on and that work moved nothing the run
 * keeps (the clock and its limits, the timing fields, the instruction cache, the executed-word bitmaps), 0 when the
 * loop must look at what it decided. With a follow given, a decided transfer sets *decided to 2: the loop's work
 * for it has been done (the run may also have gone on past several). */
#define DIRTY_RAM_FOLLOW_QUIET 2
/* How dirty_ram_call_stays_answered() answered a call that stays when it was the same call again under its stamp:
 * nothing was done but the call's own records (the dispatch rings and counters, the block log, the entry bitmaps).
 * 1 is a call that stays found afresh, 0 one that does not. */
#define DIRTY_RAM_CALL_STAYS_STAMPED 2
typedef struct DirtyRamFollow {
    int32_t (*after)(void* ctx, uint32_t ran);
    void* ctx;
    /* The loop's facts that let the run follow a transfer itself, without `after`, when the loop's work there is
     * known to be quiet: the target lies in the page of the transfer (which the loop already found to need the
     * interpreter; but see `page_needs_interp`), is not `ret`, not in the low 64 KB of RAM, no shard entry, no mod
     * hook or replacement is installed, no call bail or RFE escape is pending, `i_base` plus the count so far is no
     * multiple of 4096 (the debug server's poll) and the interrupt check there is the idle one; `*check_mark` then
     * takes g_dirty_ram_insns_run, as the loop's check does. `quick` 0 (the default) hands every transfer to `after`.
     * With `quick` set, `*next` is where the run stopped when it returns without a decision, in whatever page.
     * `page_needs_interp` (may be null: runs stay in the page of each transfer) is the loop's dirty test; with it a
     * transfer to another page of main RAM above the low 64 KB, without shard entries, is followed the same way
     * where that test says the interpreter runs the target (asked once per page a run enters). */
    int32_t quick;
    uint32_t ret;
    uint32_t i_base;
    uint64_t* check_mark;
    uint32_t* next;
    int32_t (*page_needs_interp)(uint32_t address);
} DirtyRamFollow;
/* Runs the straight-line instructions from x (in main RAM, outside the kernel area) on the fast path, as the
 * interpreter loop would one by one: each one that cannot make a control decision or be unsupported, whose
 * successor lies in x's 4 KB page and is not `stop`, at most `budget`, each counted in g_dirty_ram_insns_run. A
 * branch or jump (not a call) with a straight-line delay slot ends the run: it is run with its slot, counted in
 * the result, pc names the successor and *decided is set. Returns how many ran (0 when the fast path does not hold
 * or the first one does not qualify); without a decision the next is x + 4 * that. With a follow (may be null)
 * every decision goes to it first and the run goes on at pc, in whatever page, while it returns 1; the result then
 * counts every instruction run in the call, and without a final decision the next is 4 * (result - the count
 * handed to the last follow) past that follow's pc. */
uint32_t exec_run_straight(CPUState* cpu, uint32_t x, uint32_t stop, uint32_t budget, int32_t* decided,
                           const DirtyRamFollow* follow);
/* Instructions the interpreter loop ran on the fast path (a statistic). */
extern uint64_t g_dirty_ram_fast_insns;
/* Set while a geometry-precision shadow takes the executor's notes (the psx_pgxp_* calls); while 0 the fast path
 * leaves them out. */
extern int32_t g_dirty_ram_exec_precision;
/* Translated code's way to a word it emits nothing for (the coprocessor words of coprocessors 1 and 3, and what it
 * leaves to the executor of 0 and 2): runs word as fetched at pc on the record, the executor's exceptions included.
 * branch: the transfer whose delay slot holds it (0: none). 1: an exception was raised, pc is the vector and EPC and
 * Cause name the word (or the transfer, with the branch-delay bit); 0: it ran, pc is as it was. */
int32_t psx_exec_word(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t branch);
/* Run the delay-slot instruction at slot_address (fetched from RAM); a control transfer there is flagged, not run. */
void exec_delay_slot(CPUState* cpu, uint32_t slot_address);

/* Unsupported-instruction record: the loop reads and clears g_unsupported_seen. */
extern int32_t g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

/* Executed-word bitmaps of the 8 MB RAM space: one bit per word (bit (A >> 2) & 31 of word A >> 7) and one per
 * 4 KB page (bit (A >> 12) & 31 of word A >> 17), A = address & 0x1FFFFFFF. Overlay capture reads and clears them. */
#define DIRTY_RAM_EXEC_PC_WORDS (0x800000u >> 7)
#define DIRTY_RAM_EXEC_PAGE_WORDS (0x800000u >> 17)
extern uint32_t g_dirty_ram_exec_pc_bitmap[DIRTY_RAM_EXEC_PC_WORDS];
extern uint32_t g_dirty_ram_exec_page_bitmap[DIRTY_RAM_EXEC_PAGE_WORDS];

/* The pending load (the visible half of the load delay slot), saved and restored around nested replays. */
typedef struct DirtyRamLdDelayState {
    uint32_t rt;    /* target register */
    uint32_t value; /* the loaded value */
    int32_t age;    /* 0: the next instruction is the load's delay slot; 1: the delay slot has begun */
    int32_t armed;  /* a value is waiting to be written */
} DirtyRamLdDelayState;

/* Apply the pending load: write its value (unless r0), disarm; returns its register, or 0 when none was pending. */
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu);
/* Drop the pending load without writing it (after a snapshot restore). */
void dirty_ram_ld_delay_discard(void);
/* Copy the pending load out / back; a null pointer does nothing. */
void dirty_ram_ld_delay_save(DirtyRamLdDelayState* out);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelayState* in);

/* Where the executor's timed loads and its traps go: by default the memory bus's cycle-charged loads and the trap
 * routines. A harness that checks the executor on its own installs its own; null restores the defaults. */
typedef struct DirtyRamExecServices {
    uint32_t (*load_word)(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
    uint32_t (*load_half)(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
    uint32_t (*load_byte)(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
    uint32_t (*lwc2_read)(CPUState* cpu, uint32_t address);
    int32_t (*syscall)(CPUState* cpu, uint32_t code);
    void (*brk)(CPUState* cpu, uint32_t code, uint32_t pc);
} DirtyRamExecServices;
void dirty_ram_exec_set_services(const DirtyRamExecServices* services);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

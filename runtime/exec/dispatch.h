/* The dispatcher: a trampoline that turns a guest pc into the execution of native guest code. Guest functions return
 * here with their successor in pc; the dispatcher looks it up in the backend's sorted table and calls the next one.
 * This header is C and C++. */
#ifndef VEXLAN_RUNTIME_DISPATCH_H
#define VEXLAN_RUNTIME_DISPATCH_H

#include <stdint.h>
#include <string.h>

#include "runtime/bios/bios_registry.h"
#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dispatcher invocations on the host stack; the scheduler's landing point resets it (a long jump skips decrements). */
extern int32_t g_psx_dispatch_depth;
/* A call bail is propagating: a callee came back without naming a successor and its ra did not match. */
extern int32_t g_psx_call_bail;
extern uint64_t g_psx_bail_first;     /* bails started */
extern uint64_t g_psx_bail_resolved;  /* bails ended at the dispatch call that owned the return address */
extern uint64_t g_psx_bail_flattened; /* bails ended by the outermost dispatcher continuing at the bail address */
extern uint64_t g_psx_bail_anomaly;   /* bails still pending when an exception was delivered (interrupt delivery) */
extern uint64_t g_dispatch_static_hits;     /* table functions called */
extern uint64_t g_dispatch_segment_misses;  /* table functions reached through another segment than their home */
extern uint64_t g_dispatch_image_misses;    /* BIOS image code (ROM, kernel copy) dispatched without a native form */
extern uint32_t g_debug_current_func_addr;  /* key of the table function most recently called */
/* The keys of the last 64 table functions called, at slot total mod 64, for the run report. */
#define PSX_RECENT_FN_SIZE 64u
extern uint32_t g_psx_recent_fn[PSX_RECENT_FN_SIZE];
extern uint32_t g_psx_recent_fn_total;
extern uint32_t g_psx_last_fn_entry;        /* physical entry of the generated function entered last (it sets it) */

/* One word the dispatcher tests before the per-dispatch work of the trace hook: each bit is set while its owner may
 * act on a dispatch, and the owner sets or clears it (psx_dispatch_gate_set) whenever that changes. With the word 0
 * the dispatcher records the dispatch in the always-kept rings (fntrace_record_quiet) instead of calling
 * fntrace_record, which would find nothing to do. The interceptors below keep their own null tests. */
#define PSX_DISPATCH_GATE_FNTRACE 1u    /* function trace selected (record-all, armed addresses, PSX_FNTRACE_ALL) or
                                           not yet read */
#define PSX_DISPATCH_GATE_GAME_START 2u /* a game entry is set and the game has not started */
#define PSX_DISPATCH_GATE_PARITY 4u     /* the parity trace records dispatches */
#define PSX_DISPATCH_GATE_MOD_WRITES 8u /* the mod runtime waits for the address where it applies its plan's writes */
#define PSX_DISPATCH_GATE_XLATE 16u     /* text translation captures or redirects records */
extern uint32_t g_psx_dispatch_gate;
/* Sets (on non-zero) or clears bits of the gate. */
void psx_dispatch_gate_set(uint32_t bits, int on);
/* Dispatches that skipped the trace hook's work because the gate was 0. */
extern uint64_t g_dispatch_quiet_passes;

/* Interceptors owned elsewhere: each gets the record and the physical pc and returns non-zero when it handled the
 * address (the dispatcher then continues at ra). Null skips the hook. */
typedef int (*PsxDispatchHook)(CPUState* cpu, uint32_t phys);
extern PsxDispatchHook g_psx_bios_hle_hook;
extern PsxDispatchHook g_psx_func_override_hook;

/* The table key of pc under backend's folding windows: RAM mirrors masked, the kernel's ROM image folded onto its RAM
 * copy, the shell's RAM copy folded onto its ROM image. */
uint32_t psx_dispatch_fold_key(const PsxBiosBackend* backend, uint32_t pc);
/* Index of key in backend's table, or -1. */
int32_t psx_dispatch_table_find(const PsxBiosBackend* backend, uint32_t key);

/* 1 when a pass of the dispatcher for pc would do nothing but hand it to the interpreter: no trace owner, interceptor
 * or recording would see it, it is no call-vector stub, and neither backend's table nor the game's has a function
 * for its key. The interpreter then runs a call to pc within its own run. */
int psx_dispatch_interprets(const PsxBiosBackend* backend, uint32_t pc);
/* While nonzero and unchanged, psx_dispatch_interprets's answer for backend follows from pc alone: nothing watches
 * the dispatcher, the backend's layout is the one it last entered, and no game table is registered. 0 when it does
 * not. */
uint32_t psx_dispatch_interprets_epoch(const PsxBiosBackend* backend);
/* What that answer follows from besides the watchers, kept by the dispatcher: the backend it last entered, and its
 * epoch while no game table is registered (0 while one is). */
extern const PsxBiosBackend* g_psx_dispatch_epoch_backend;
extern uint32_t g_psx_dispatch_interp_epoch;
extern int32_t g_psx_mod_guest_functions;
extern int32_t g_ds_recording;
/* psx_dispatch_interprets_epoch in line, for the interpreter's calls. */
static inline __attribute__((always_inline)) uint32_t psx_dispatch_interprets_epoch_now(
    const PsxBiosBackend* backend) {
    const int watched = (__atomic_load_n(&g_psx_dispatch_gate, __ATOMIC_RELAXED) |
                         (uint32_t)g_psx_mod_guest_functions | (uint32_t)g_ds_recording) != 0 ||
                        g_psx_bios_hle_hook || g_psx_func_override_hook;
    return backend && backend == g_psx_dispatch_epoch_backend && !watched ? g_psx_dispatch_interp_epoch : 0;
}

/* Translated game code: its generated dispatch unit registers its sorted table (keys are physical addresses, RAM
 * mirrors folded) before main. The dispatcher searches it when the backend's table has no entry for a pc, before the
 * interpreter; the interpreter leaves the game's text to it. One game table; registering again replaces it, a null
 * table removes it. */
void psx_game_dispatch_register(const PsxDispatchEntry* table, uint32_t count);
/* Where the code each entry of the registered table runs lies: per entry, in the table's order, the first of its
 * function's runs of instructions in `code` and their number (a continuation entry shares them with the entry it
 * continues); per run its first address and end (physical). A function rewritten anywhere there is stale. Registering
 * a table forgets them; spans that name a run past `runs`, or an entry without runs, are not taken. */
void psx_game_dispatch_register_spans(const uint32_t* spans, const uint32_t* code, uint32_t runs);
/* Whether the game-table entry at key may run its native code (its whole code is the text it was translated from,
 * as the dispatcher decides): 1 or 0, -1 without such an entry. */
int psx_game_entry_native(uint32_t key);
/* The bytes the game table was translated from, at physical RAM address lo. They become the text guard's reference
 * when the table is first used: code whose RAM no longer matches them (rewritten code) runs interpreted. */
void psx_game_text_register(uint32_t lo, uint8_t* image, uint32_t size);
/* 1 when translated game code registered the bytes it was translated from. */
int psx_game_text_registered(void);
/* Hands those bytes to the text guard now if it has no reference yet (otherwise the game table's first use does). */
void psx_game_text_guard_arm(void);
/* Loaded code that is the translated game's text as it was translated is clean (its native functions stand for it);
 * other loaded code stays dirty, to be interpreted. Nothing without translated game code. */
void psx_game_text_baseline(void);
/* The registered table (null when none) and its entry count. */
const PsxDispatchEntry* psx_game_dispatch_table(uint32_t* count);
extern uint64_t g_dispatch_game_hits; /* game-table functions called */

/* Direct calls between translated game functions. The dispatcher hands every game-table function it calls a token
 * (the backend it runs, the return address its invocation waits for, the nesting of direct calls): the function takes
 * it at entry with psx_direct_take, so that it never outlives the call it was made for. A function that calls another
 * by a static JAL ends itself (as it would before returning to the dispatcher) and hands its token to
 * psx_dispatch_direct with pc naming the callee. That runs what the dispatcher would: the exception-return check, the
 * pass for the callee (trace hook, interceptors, lookup, call), and, when the callee comes back to resume_pc, the pass
 * for resume_pc. It returns 1 when that pass found resume_fn, the caller's own continuation entry, which it does not
 * call: the caller enters it in line. It returns 0 whenever the dispatcher would do anything else (a bail in flight, pc
 * the address the dispatcher waits for, another successor, another function); the caller then returns at once and the
 * dispatcher goes on from pc as if the caller had returned before the call. */
typedef struct PsxDirectToken {
    const PsxBiosBackend* backend; /* null: entered other than by the dispatcher, no direct calls */
    uint32_t ret;
    uint32_t depth;
} PsxDirectToken;
extern PsxDirectToken g_psx_direct_entry;
static inline PsxDirectToken psx_direct_take(void) {
    PsxDirectToken token = g_psx_direct_entry;
    g_psx_direct_entry.backend = 0;
    return token;
}
/* Hands the next function entered its token. ret and depth go in one store: the callee takes them in one load, which
 * the host waits on when they were stored apart. */
static inline void psx_direct_give(const PsxBiosBackend* backend, uint32_t ret, uint32_t depth) {
    const uint32_t words[2] = {ret, depth};
    uint64_t pair;
    memcpy(&pair, words, sizeof pair);
    g_psx_direct_entry.backend = backend;
    memcpy(&g_psx_direct_entry.ret, &pair, sizeof pair);
}
/* Calls through a register (JALR) between translated game functions. The dispatch unit registers, beside its table,
 * the functions a caller may call by C: per function its run address (a pointer's value, segment included), the
 * physical RAM span of its code [lo, hi) and its C function; stubs and replacements are not among them. They hold
 * while game_table is the registered game table. What was found for a run address is remembered in
 * g_psx_game_direct_memo while g_psx_game_direct_epoch, which every registration changes, stays the same. */
typedef struct PsxGameDirect {
    uint32_t pc, lo, hi;
    PsxGuestFn fn;
} PsxGameDirect;
void psx_game_direct_register(const PsxDispatchEntry* game_table, const PsxGameDirect* table, uint32_t count);
/* The function run at pc that a caller may call by C, or null. */
const PsxGameDirect* psx_game_direct_find(uint32_t pc);
typedef struct PsxGameDirectMemo {
    uint32_t pc, epoch;
    const PsxGameDirect* callee;
} PsxGameDirectMemo;
#define PSX_GAME_DIRECT_MEMO_SLOTS 1024u
extern PsxGameDirectMemo g_psx_game_direct_memo[PSX_GAME_DIRECT_MEMO_SLOTS];
extern uint32_t g_psx_game_direct_epoch;
static inline const PsxGameDirect* psx_game_direct_at(uint32_t pc) {
    PsxGameDirectMemo* memo = &g_psx_game_direct_memo[(pc >> 2) & (PSX_GAME_DIRECT_MEMO_SLOTS - 1u)];
    if (memo->pc != pc || memo->epoch != g_psx_game_direct_epoch) {
        memo->callee = psx_game_direct_find(pc);
        memo->pc = pc;
        memo->epoch = g_psx_game_direct_epoch;
    }
    return memo->callee;
}

/* Direct calls nest on the host stack up to this depth; deeper ones go back through the dispatcher. */
#define PSX_DIRECT_DEPTH_LIMIT 16u
int psx_dispatch_direct(CPUState* cpu, const PsxDirectToken* token, uint32_t resume_pc, PsxGuestFn resume_fn);
/* A BIOS call of translated code: a function holding the token jumps to the A0, B0 or C0 vector (pc), ending itself
 * as it would before returning to the dispatcher. This makes the dispatcher's passes for the vector's stub, the
 * kernel's call dispatcher and the function its table in RAM names (and any tail jumps after), up to the return
 * address in ra at the jump. It stops where the dispatcher would do anything else (a bail in flight, pc 0 or the
 * address the dispatcher waits for, more passes than a call makes) and leaves pc where the passes stopped; the
 * function then returns at once. Nothing is done when pc is no vector or the token is at its depth limit. */
void psx_dispatch_kernel_call(CPUState* cpu, const PsxDirectToken* token);

/* The shared dispatcher over backend's table and windows; ret 0 is a plain dispatch. A backend's dispatch and
 * dispatch_call entries are thin wrappers that pass their own record. */
void psx_table_dispatch(const PsxBiosBackend* backend, CPUState* cpu, uint32_t pc, uint32_t ret);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

/* The hot runtime operations of generated guest code, as functions local to each generated unit so the compiler can
 * inline them: fast reads of guest main RAM, the block charge, the flush before an interrupt check and the end of a
 * generated entry point. Their arithmetic is shared with the runtime's out-of-line copies (psx_cycles.cpp), so the
 * interpreter, generated code and the devices see one clock.
 *
 * Include this header, not psx_cycles.h, in a generated unit. It compiles as C99/C11 (and C++). */
#ifndef VEXLAN_RUNTIME_PSX_GEN_HELPERS_H
#define VEXLAN_RUNTIME_PSX_GEN_HELPERS_H

/* Optimised builds inline the fast paths at every use. An unoptimised build calls one copy instead: a huge generated
 * function would otherwise hold the locals of thousands of inlined copies, and the compiler's stack layout of them
 * grows with the square of their number. */
#ifdef __OPTIMIZE__
#define PSX_GEN_INLINE static inline __attribute__((always_inline))
#else
#define PSX_GEN_INLINE static inline
#endif

#ifndef PSX_GEN_HELPER
/* A generated unit: every helper is a local static inline copy. */
#if defined(VEXLAN_RUNTIME_PSX_CYCLES_H) && !defined(PSX_CYCLES_NO_OUT_OF_LINE_HELPERS)
#error "psx_gen_helpers.h must come before psx_cycles.h: it replaces the out-of-line helpers with inline ones"
#endif
#define PSX_GEN_HELPER PSX_GEN_INLINE
#define PSX_CYCLES_NO_OUT_OF_LINE_HELPERS 1
#endif

/* The rare paths stay out of line so the common one inlines small at every block. */
#define PSX_GEN_SLOW static __attribute__((noinline, cold))

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(PSX_CYCLES_NO_OUT_OF_LINE_HELPERS) && defined(__GNUC__) && !defined(PSX_GEN_SHARED_MODULE)
/* Generated units link into the executable with the runtime, so its globals and functions are reached directly (one
 * rip-relative access, no GOT or PLT). Protected rather than hidden: the same code, but the executable still exports
 * them, and a BIOS module (PSX_GEN_SHARED_MODULE, a shared library) binds to them by name when it is loaded. */
#define PSX_GEN_VISIBILITY_PUSHED 1
#pragma GCC visibility push(protected)
#endif

#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycles.h"
#ifndef PSX_GEN_HELPERS_CLOCK_ONLY
#include "runtime/bus/interrupts.h" /* before the check's macro below */
#include "runtime/exec/dirty_ram.h"
#include "runtime/bios/kernel_bless_internal.h"
#include "runtime/bus/memory_guards.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Commit n cycles: the one step every helper ends in. */
static inline void psx_gen_commit(uint32_t n) {
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

/* Fold the open batch into n and commit. When batch + n does not fit 32 bits the batch goes onto the counter first. */
static inline void psx_gen_fold_commit(uint32_t n) {
    uint32_t batch = g_psx_cyc_batch;
    if (batch != 0u) {
        uint32_t sum = batch + n;
        g_psx_cyc_batch = 0u;
        g_psx_cyc_batch_limit = 0u;
        if (sum < batch) {
            psx_cycle_count += batch;
            if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        } else {
            n = sum;
        }
    }
    psx_gen_commit(n);
}

PSX_GEN_SLOW void psx_gen_charge_slow(uint32_t n) {
    uint32_t factor = g_psx_gcs_recip_q16;
    if (factor != PSX_GCS_ONE) {
        uint64_t t = (uint64_t)n * factor + (g_psx_gcs_frac & 0xFFFFu);
        g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
        n = (uint32_t)(t >> 16);
        if (n == 0u) return;
    }
    psx_gen_fold_commit(n);
}

/* What a fast path's test found stays true within one entry point until the runtime is next called: the flags and
 * callbacks these tests read are plain globals of the emulation thread that only the runtime changes, except SR and
 * Cause, which generated code writes itself by MTC0. Code that keeps guest registers in locals holds these bits in a
 * local and clears it wherever it reads the registers back after a runtime call, and at every MTC0; the other
 * callers pass a fresh 0. */
#define PSX_GEN_KNOWN_CHARGE 1u /* unscaled, nothing batched, no slow advance */
#define PSX_GEN_KNOWN_IDLE 2u   /* an interrupt check finds nothing pending or asked for (the grant aside) */
#define PSX_GEN_KNOWN_LOAD 4u   /* RAM reads may be direct: no read observer, RAM present */
#define PSX_GEN_KNOWN_STORE 8u  /* RAM stores may be direct, the address allowing: the bus's own callbacks, no
                                   store observer, no cache isolation, RAM present */
#define PSX_GEN_KNOWN_PGXP_OFF 16u /* the precision switch is off */
#define PSX_GEN_KNOWN_RAM 32u /* aligned RAM reads may be direct: as PSX_GEN_KNOWN_LOAD, and the RAM mask is 2^k - 1
                                 (4 bytes at least, within the physical space) */
#define PSX_GEN_KNOWN_UNIT 64u /* the multiply/divide unit's fast paths apply: the clock unscaled, nothing pending */
/* A direct call's test (psx_gen_direct_quiet and psx_gen_text_clean) held for this function's own code at its entry,
 * with no runtime call since: on the emulation thread only a runtime call can make the dispatcher see a call or the
 * text guard a rewritten page, so the way back in line from a callee that handed the bit back need not ask again (a
 * gate owner off the thread is seen by the next call's test, as it would be by a later change). Set by a caller, in
 * the bits it carries to its callee, after the test for the callee's code, and on a way back whose test held by an
 * entry point that then hands nothing back (psx_gen_direct_back_clean); what a callee hands back counts only where the
 * caller's own bits held it at the call. */
#define PSX_GEN_KNOWN_QUIET 128u
/* A direct store went to the 4 KiB page whose address the bits PSX_GEN_KNOWN_PAGE_TAG hold, under a page mark that
 * lets every store there be direct (only the runtime changes the marks): a store to that page needs neither the
 * outside-RAM test nor the mark. Set only with PSX_GEN_KNOWN_STORE, by the store that found the mark. */
#define PSX_GEN_KNOWN_PAGE 256u
#define PSX_GEN_KNOWN_PAGE_TAG 0xFFFFF000u

/* The block charge in two steps, so that code which keeps guest registers in locals saves them only when the
 * runtime is really called. The first adds the cost when nothing else is needed and returns 0; otherwise it returns
 * what is left, which the second does. Unscaled with nothing batched and no slow advance, that is an add and the
 * deadline test; once known so, only the add and the deadline test. */
#define PSX_GEN_CHARGE_SLOW 1u    /* nothing charged yet: scale, batch or slow advance */
#define PSX_GEN_CHARGE_DEVICES 2u /* charged; the devices are due */
#ifdef PSX_GEN_HELPERS_CLOCK_ONLY
/* The runtime's own copy reads the flags themselves: it also runs where a flag is only being changed. */
#define PSX_GEN_CHARGE_GATED()                                                                                 \
    (((g_psx_gcs_recip_q16 ^ PSX_GCS_ONE) | g_psx_cyc_batch |                                                    \
      (uint32_t)(g_ls_replay_active | g_event_step_conservative)) != 0u)
#else
#define PSX_GEN_CHARGE_GATED() (((g_psx_gen_gate & PSX_GEN_GATE_CHARGE) | g_psx_cyc_batch) != 0u)
#endif
/* The charge against a clock and a deadline held in locals: while the local *limit is non-zero, *limit is the device
 * deadline and the charge needs nothing else, so a loop's charges load nothing. A zero limit, which the code sets
 * wherever it forgets what the fast paths knew (a runtime call may move the clock or the deadline, or change what the
 * charge bit stands for), takes the full path once. The full path starts from psx_cycle_count and leaves *clock and
 * psx_cycle_count equal. */
PSX_GEN_INLINE uint32_t psx_gen_charge_local(uint32_t* known, uint64_t* clock, uint64_t* limit, uint32_t n) {
    uint64_t t = *clock + n;
    if (__builtin_expect(t < *limit, 1)) {
        *clock = t;
        psx_cycle_count = t;
        return 0u;
    }
    if (!(*known & PSX_GEN_KNOWN_CHARGE)) {
        if (__builtin_expect(PSX_GEN_CHARGE_GATED(), 0)) return PSX_GEN_CHARGE_SLOW;
        *known |= PSX_GEN_KNOWN_CHARGE;
    }
    t = psx_cycle_count + n;
    *clock = t;
    psx_cycle_count = t;
    *limit = psx_next_service_cycle;
    if (t >= *limit && !psx_in_device_service) return PSX_GEN_CHARGE_DEVICES;
    return 0u;
}

/* A block's charge in code that keeps the clock in locals as a countdown: *limit is the local deadline less one and
 * *left what is left of the cycles up to it, so the guest clock is *limit - *left (modulo 2^64, also while *limit is
 * 0), and the charge's fast path is a subtraction and a test of its sign (clock + n < deadline exactly when
 * *left - n >= 0). psx_cycle_count may lag behind the clock until the code stores it, which it does wherever something
 * else can read it (before every runtime call and at its end; it reads it back after each call). A non-zero *limit
 * vouches that the charge needs nothing else and that the precision switch is off; code that forgets that sets *limit
 * to 0 and moves *left with it (a deadline of 1 looks forgotten too, which only costs the full path). Anything else
 * returns PSX_GEN_CHARGE_FULL with what psx_gen_charge_local returned; the caller then does that rest, tests the
 * switch (psx_gen_pgxp_on) and, while it is on, sets *limit to 0 again. */
#define PSX_GEN_CHARGE_FULL 4u
PSX_GEN_INLINE uint32_t psx_gen_charge_block(uint32_t* known, uint64_t* left, uint64_t* limit, uint32_t n) {
    uint64_t clock, deadline = 0u; /* the full path starts from the global clock and its own deadline */
    uint32_t step;
    uint64_t rest = *left - n;
    if (__builtin_expect((int64_t)rest >= 0, 1)) {
        *left = rest;
        return 0u;
    }
    /* Hidden from the compiler, so that the loop keeps no copy of the countdown for this path. */
    __asm__("" : "+r"(rest));
    clock = *limit - rest - n;
    psx_cycle_count = clock; /* the full path and whatever it calls read the global */
    step = psx_gen_charge_local(known, &clock, &deadline, n);
    /* A deadline too far for the countdown's sign only comes sooner. */
    if (deadline > clock && deadline - clock > (uint64_t)INT64_MAX) deadline = clock + (uint64_t)INT64_MAX;
    *limit = deadline != 0u ? deadline - 1u : 0u;
    *left = *limit - clock;
    return PSX_GEN_CHARGE_FULL | step;
}

PSX_GEN_INLINE uint32_t psx_gen_charge_fast(uint32_t* known, uint32_t n) {
    uint64_t clock = psx_cycle_count, limit = 0u;
    return psx_gen_charge_local(known, &clock, &limit, n);
}

PSX_GEN_SLOW void psx_gen_charge_rest(uint32_t n, uint32_t step) {
    if (step == PSX_GEN_CHARGE_SLOW) psx_gen_charge_slow(n);
    else psx_devices_service_to_now();
}

/* The same where the block's next access that may reach a device lies hold cycles behind the clock the charge reached
 * (its instructions after that access charged already): that access meets the interpreter's clock, so the devices go
 * no further than that. Whatever the runtime batched lies before the block. */
PSX_GEN_SLOW void psx_gen_charge_rest_held(uint32_t n, uint32_t step, uint32_t hold) {
    if (step == PSX_GEN_CHARGE_SLOW) {
        if (g_psx_gcs_recip_q16 != PSX_GCS_ONE || (g_ls_replay_active | g_event_step_conservative)) {
            psx_gen_charge_slow(n);
            return;
        }
        psx_gen_fold_commit(0u);
        psx_cycle_count += n;
        if (psx_in_device_service || psx_cycle_count < psx_next_service_cycle) return;
    }
    psx_devices_service_until(psx_cycle_count - hold);
}

/* The cost of a block, charged at its start: scaled, then committed together with whatever the runtime batched. */
PSX_GEN_HELPER void psx_cpu_charge(uint32_t n) {
    uint32_t known = 0u;
    uint32_t step = psx_gen_charge_fast(&known, n);
    if (__builtin_expect(step != 0u, 0)) psx_gen_charge_rest(n, step);
}

PSX_GEN_INLINE void psx_cpu_charge_held(uint32_t n, uint32_t hold) {
    uint32_t known = 0u;
    uint32_t step = psx_gen_charge_fast(&known, n);
    if (__builtin_expect(step != 0u, 0)) psx_gen_charge_rest_held(n, step, hold);
}

PSX_GEN_SLOW void psx_gen_flush_slow(void) {
    uint32_t* cell = g_psx_cyc_local_acc;
    if (cell != NULL && *cell != 0u) {
        uint32_t acc = *cell;
        *cell = 0u;
        g_psx_cyc_local_acc = NULL; /* nothing may charge into the cell while it drains */
        psx_gen_fold_commit(acc);
        g_psx_cyc_local_acc = cell;
    }
    if (g_psx_cyc_batch != 0u) { /* read again: a device walk above may have charged into it */
        uint32_t batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0u;
        g_psx_cyc_batch_limit = 0u;
        psx_gen_commit(batch);
    }
}


/* Nothing pending for a flush: no batch and no count in the local accumulator. */
PSX_GEN_INLINE int psx_gen_nothing_pending(void) {
    const uint32_t* cell = g_psx_cyc_local_acc;
    return g_psx_cyc_batch == 0u && (cell == NULL || *cell == 0u);
}

/* The load-timing fields with no overlap left to absorb: no register's entry set and a load in flight with none to
 * hand over. Every instruction then costs its cycle, as the block charged it. */
PSX_GEN_INLINE int psx_gen_timing_at_rest(const CPUState* cpu) {
    uint64_t a, b, c, d; /* registers 0 to 31, read in place a word at a time */
    memcpy(&a, cpu->read_absorb, 8);
    memcpy(&b, cpu->read_absorb + 8, 8);
    memcpy(&c, cpu->read_absorb + 16, 8);
    memcpy(&d, cpu->read_absorb + 24, 8);
    return ((a | b | c | d) == 0u) && (cpu->load_delay_reg == 32u || cpu->load_delay_absorb == 0u);
}

/* What the instruction step after a load or a read makes of it, for code that makes no steps: the register's entry
 * takes what the load leaves to absorb and joins the absorbing set. A translated load sets the fields as the steps
 * after it leave them (the absorbing register is the loaded one), so only reads of the engine and of coprocessor 0
 * leave a load in flight for this. */
PSX_GEN_INLINE void psx_gen_step_fold(CPUState* cpu) {
    uint8_t d = cpu->load_delay_reg <= 32u ? cpu->load_delay_reg : 32u;
    cpu->read_absorb[d] = (uint8_t)cpu->load_delay_absorb;
    cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | (d & 31u));
    cpu->load_delay_reg = 32u;
}

/* The fields as the interpreter's steps leave them two instructions after a load from RAM into rt, for code that
 * makes no steps: rt absorbs, nothing is in flight and nothing is left to absorb. */
PSX_GEN_INLINE void psx_gen_load_settle(CPUState* cpu, uint32_t rt) {
    cpu->read_absorb[32] = 0u;
    cpu->read_absorb_which = (uint8_t)rt;
    cpu->read_fudge = 32u;
    cpu->load_delay_reg = 32u;
    cpu->load_delay_absorb = 0u;
}

/* The same after a read into rt that waited for nothing (of the engine or of coprocessor 0): rt joins the absorbing
 * set. Only where the fields are at rest (psx_gen_timing_at_rest). */
PSX_GEN_INLINE void psx_gen_read_settle(CPUState* cpu, uint32_t rt) {
    psx_gen_step_fold(cpu);
    cpu->read_absorb[32] = 0u;
    cpu->read_absorb_which = (uint8_t)(cpu->read_absorb_which | rt);
    cpu->read_fudge = 32u;
    cpu->load_delay_absorb = 0u;
}

/* psx_gte_stall's and psx_gte_read's wait in line, at the clock *now of the instruction that waits, for code whose own
 * clock runs ahead of it by ahead cycles (the block charged the instructions after it) and of psx_cycle_count: *now
 * moves on to the engine's end when the instruction waits for it. 0 leaves the instruction to the runtime: something
 * is pending, or the wait makes the devices due or needs the slow commit (scaled clocks, replays, conservative
 * stepping). The _known form takes what the caller's known bits vouch for (PSX_GEN_KNOWN_UNIT: the clock unscaled,
 * nothing pending), as the multiply/divide unit's do, so that a run of engine instructions tests for pending cycles
 * once. */
PSX_GEN_INLINE int psx_gen_gte_wait_known(const CPUState* cpu, uint32_t* known, uint64_t* now, uint32_t ahead) {
    const uint64_t busy_until = cpu->gte_busy_until;
    if (__builtin_expect(!(*known & PSX_GEN_KNOWN_UNIT), 0)) {
        if (!psx_gen_nothing_pending()) return 0;
        if (g_psx_gcs_recip_q16 == PSX_GCS_ONE) *known |= PSX_GEN_KNOWN_UNIT;
    }
    if (*now >= busy_until) return 1;
    if ((g_psx_gen_gate & PSX_GEN_GATE_CHARGE) != 0u ||
        (busy_until + ahead >= psx_next_service_cycle && !psx_in_device_service))
        return 0;
    *now = busy_until;
    return 1;
}

PSX_GEN_INLINE int psx_gen_gte_wait(const CPUState* cpu, uint64_t* now, uint32_t ahead) {
    uint32_t known = 0u;
    return psx_gen_gte_wait_known(cpu, &known, now, ahead);
}

/* Bit r for each register r whose entry has overlap left (read_absorb[r] non-zero). */
PSX_GEN_INLINE uint32_t psx_gen_absorb_live(const CPUState* cpu) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_loadu_si128((const __m128i*)(const void*)cpu->read_absorb);
    const __m128i high = _mm_loadu_si128((const __m128i*)(const void*)(cpu->read_absorb + 16));
    return ~((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero)) |
             (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) << 16);
#else
    uint32_t live = 0u;
    uint32_t k;
    for (k = 0u; k < 4u; k++) { /* each byte's high bit, gathered */
        uint64_t x, high;
        memcpy(&x, cpu->read_absorb + 8u * k, 8);
        high = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
        live |= (uint32_t)((high >> 7) * 0x0102040810204080ull >> 56) << (8u * k);
    }
    return live;
#endif
}

/* The load-timing fields while the overlap steps walk words, with a bit per register whose entry is set: the steps
 * test and clear bits instead of reading back the bytes they wrote. The entries stay in the record. */
typedef struct PsxGenOverlapWalk {
    uint8_t* slot;   /* the record's read_absorb */
    uint32_t live;   /* bit r while slot[r] is non-zero, r below 32 */
    uint32_t ldr_absorb, absorbed;
    uint32_t absorbed_at; /* bit (at >> 2) & 31 for each word at at that absorbed */
    uint8_t which, fudge, ldr;
} PsxGenOverlapWalk;

PSX_GEN_INLINE void psx_gen_overlap_set(PsxGenOverlapWalk* w, uint32_t r, uint32_t v) {
    w->slot[r] = (uint8_t)v;
    if (r < 32u) w->live = (w->live & ~(1u << (r & 31u))) | ((uint8_t)v != 0u ? 1u << (r & 31u) : 0u);
}

/* The interpreter's step of one word at at, decoded (psx_gte_overlap_step); 0 where the steps end with it (more:
 * words follow it). */
PSX_GEN_INLINE int psx_gen_overlap_word(PsxGenOverlapWalk* w, uint64_t d, uint32_t at, int more) {
    const uint32_t mask = (uint32_t)d, rt = (uint32_t)(d >> PSX_GTE_STEP_RT_SHIFT) & 31u;
    uint32_t regs;
    /* a refill outlasts the overlap (psx_icache.cpp); a word whose tag is its own hits. The block's own fetch of the
     * line comes after these steps and leaves the overlap alone. */
    if ((at & 15u) == 0u && g_psx_icache_tv[(at >> 2) & 0x3FFu] != at && psx_icache_misses(at)) {
        psx_gen_overlap_set(w, w->which, 0u);
        w->which = 0u;
        psx_icache_refill_stepped(at);
    }
    if (w->live & (1u << w->which)) {
        psx_gen_overlap_set(w, w->which, w->slot[w->which] - 1u);
        w->absorbed++;
        w->absorbed_at |= 1u << ((at >> 2) & 31u);
    }
    if (d & PSX_GTE_STEP_LOAD) { /* a load's own timing (ram_load_timing), its stall charged apart */
        const uint32_t rs = (uint32_t)(d >> PSX_GTE_STEP_RS_SHIFT) & 31u;
        const uint8_t dest = w->ldr == rt ? 0u : w->ldr;
        if (rs != 0u) psx_gen_overlap_set(w, rs, 0u);
        psx_gen_overlap_set(w, dest, w->ldr_absorb);
        w->fudge = dest;
        psx_gen_overlap_set(w, (uint32_t)(dest & 31u) | w->which, 0u);
        w->which = 0u;
        w->ldr_absorb = 0u;
        w->ldr = (uint8_t)rt;
        return 1;
    }
    for (regs = mask & w->live; regs != 0u; regs &= regs - 1u) w->slot[__builtin_ctz(regs)] = 0u;
    w->live &= ~mask;
    psx_gen_overlap_set(w, w->ldr, w->ldr_absorb);
    w->fudge = w->ldr;
    w->which = (uint8_t)(w->which | (w->ldr & 31u));
    w->ldr = 32u;
    if (d & PSX_GTE_STEP_COP0_READ) {
        w->ldr = (uint8_t)rt;
        w->ldr_absorb = 0u;
        return 1;
    }
    /* Nothing left to absorb and nothing in flight: the steps after this one absorb nothing and only settle the
     * fields, as the words' own code does for a load or a read among them. */
    if (w->live == 0u && more) {
        w->slot[32] = (uint8_t)w->ldr_absorb;
        w->fudge = 32u;
        return 0;
    }
    return 1;
}

/* Overlaps of at most this many words, with the count known where the steps are called, are unrolled there into
 * straight code over the constant table. */
#define PSX_GEN_OVERLAP_UNROLLED 16u

/* The instruction steps the interpreter makes over count words from pc on, given as the translator decodes them
 * (psx_gte_overlap_step), on the record's fields in place: what psx_gte_overlap_steps_decoded does and returns.
 * *absorbed_at: a bit for each word that absorbed, bit (at >> 2) & 31 for the word at at. */
PSX_GEN_INLINE uint32_t psx_gen_gte_overlap_walk(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count,
                                                 uint32_t* absorbed_at) {
    PsxGenOverlapWalk w;
    uint32_t i;
    w.slot = cpu->read_absorb;
    w.live = psx_gen_absorb_live(cpu);
    w.which = (uint8_t)((cpu->read_absorb_which <= 32u ? cpu->read_absorb_which : 32u) & 31u);
    w.fudge = cpu->read_fudge;
    w.ldr = cpu->load_delay_reg <= 32u ? cpu->load_delay_reg : 32u;
    w.ldr_absorb = cpu->load_delay_absorb;
    w.absorbed = 0u;
    w.absorbed_at = 0u;
    if (__builtin_constant_p(count) && count <= PSX_GEN_OVERLAP_UNROLLED) {
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
        for (i = 0u; i < count; i++)
            if (!psx_gen_overlap_word(&w, steps[i], pc + 4u * i, i + 1u < count)) break;
    } else {
        for (i = 0u; i < count; i++)
            if (!psx_gen_overlap_word(&w, steps[i], pc + 4u * i, i + 1u < count)) break;
    }
    cpu->read_absorb_which = w.which;
    cpu->read_fudge = w.fudge;
    cpu->load_delay_reg = w.ldr;
    cpu->load_delay_absorb = w.ldr_absorb;
    *absorbed_at = w.absorbed_at;
    /* The block charged every one of these words; the interpreter charges the absorbed ones nothing. Scaled clocks
     * and replays keep their own count. */
    return g_psx_gcs_recip_q16 == PSX_GCS_ONE && !g_ls_replay_active ? w.absorbed : 0u;
}

PSX_GEN_INLINE uint32_t psx_gen_gte_overlap_steps(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    uint32_t absorbed_at;
    return psx_gen_gte_overlap_walk(cpu, pc, steps, count, &absorbed_at);
}

/* After a device load (psx_gen_device_read) in code that makes no steps, once the interpreter's steps over the words
 * after it in its block are made: its steps over the next words of the block it goes on to (as the translator
 * expects), where a word that misses (its first, or one at the start of a cache line) ends them, as its refill would
 * end the overlap (the line is left to that block's own fetch). back: what the steps before gave back of the charge.
 * Returns the cycles these give back; where the next words end with a load and the steps reach it, the fields its
 * step leaves are kept for it (psx_devices_note_next_load). The runtime makes them (psx_device_steps_after_load), the
 * device read's own call, again over the other way on where the block did not go on as expected
 * (psx_device_steps_elsewhere) and on from a later block's exit (psx_device_steps_on). *walked: the words the steps
 * could take (up to the first that misses), *absorbed_at: a bit for each that absorbed (psx_gen_gte_overlap_walk). */
PSX_GEN_INLINE uint32_t psx_gen_device_overlap_next(CPUState* cpu, const PsxDeviceSteps* s, uint32_t back,
                                                   uint32_t* walked, uint32_t* absorbed_at) {
    uint32_t more = 0u, first_refill = 0u;
    uint32_t i;
    for (i = 0u; i < s->next_count; i++) {
        /* The first word is a jump's target when the block is entered by one, which misses anywhere in a line. A word
         * further on that starts a line and misses ends the steps. A first word at the start of a cached line is
         * refilled by the steps as the interpreter's fetch refills it (psx_gen_overlap_word): that ends only the wait
         * already being absorbed, and a load still in flight goes on to be absorbed by the words after it. A first
         * word in a line whose start is among the words the steps took before is cached: they refilled that line
         * from its start, or its block fetched it since. After a load in a delay slot (no words after it in its
         * block: the load is still in flight), a first word inside a line that misses is refilled from there the same
         * way (below); after any other load such a word ends the steps. */
        const uint32_t at = s->next + 4u * i, line = at & ~15u;
        const int refilled = i == 0u && at < 0xA0000000u && line >= s->pc && line - s->pc < 4u * s->count;
        const int misses = g_psx_icache_tv[(at >> 2) & 0x3FFu] != at && psx_icache_misses(at) && !refilled;
        if ((i == 0u ? at >= 0xA0000000u || ((at & 15u) != 0u && s->count != 0u) : (at & 15u) == 0u) && misses)
            break;
        /* The block's fetch refills the first word's line from that word on before a load there makes its read. */
        if (i == 0u && misses && at < 0xA0000000u) first_refill = 7u - ((at >> 2) & 3u);
    }
    *walked = i;
    *absorbed_at = 0u;
    if (i != 0u && s->count == 0u && (s->next & 15u) != 0u && g_psx_icache_tv[(s->next >> 2) & 0x3FFu] != s->next &&
        psx_icache_misses(s->next)) {
        const uint32_t which = cpu->read_absorb_which <= 32u ? cpu->read_absorb_which : 32u;
        cpu->read_absorb[which] = 0u;
        cpu->read_absorb_which = 0u;
        psx_icache_refill_stepped(s->next);
    }
    if (i != 0u && !psx_gen_timing_at_rest(cpu)) {
        more = psx_gen_gte_overlap_walk(cpu, s->next, s->next_steps, i, absorbed_at);
        /* The steps end early only on a plain step, which leaves no load in flight. */
        if (s->charged != 0u && i == s->next_count && cpu->load_delay_reg != 32u) {
            const uint64_t at = psx_cycle_count + g_psx_cyc_batch - back - more + first_refill;
            psx_devices_note_next_load(cpu, s->next + 4u * (i - 1u), at + s->charged, at + s->until);
        }
    }
    return more;
}

/* MULT and MULTU latency by the magnitude of the operand (7, 10 or 14 cycles); MULT counts a negative operand like
 * its one's complement. */
static inline uint32_t psx_gen_mult_latency_u(uint32_t x) {
    /* Sums of compares rather than a choice: operands of mixed magnitude would mispredict a branch. */
    return 7u + 3u * (uint32_t)(x >= 0x800u) + 4u * (uint32_t)(x >= 0x100000u);
}
static inline uint32_t psx_gen_mult_latency_s(uint32_t x) {
    return psx_gen_mult_latency_u(x ^ (uint32_t)((int32_t)x >> 31));
}

/* psx_muldiv_set and psx_muldiv_stall where they need no runtime call (nothing pending, unscaled, no wait): 1 when
 * done, 0 when the caller must call the runtime's (with psx_cycle_count stored). They work on the caller's clock,
 * which may be ahead of psx_cycle_count (psx_gen_charge_block). The _known forms take what the caller's known bits
 * vouch for: only the runtime scales the clock or leaves cycles pending. */
PSX_GEN_INLINE int psx_gen_muldiv_set_known(CPUState* cpu, uint32_t* known, uint64_t now, uint32_t latency) {
    if (__builtin_expect(!(*known & PSX_GEN_KNOWN_UNIT), 0)) {
        if (g_psx_gcs_recip_q16 != PSX_GCS_ONE || !psx_gen_nothing_pending()) return 0;
        *known |= PSX_GEN_KNOWN_UNIT;
    }
    cpu->muldiv_busy_until = now + latency;
    return 1;
}

PSX_GEN_INLINE int psx_gen_muldiv_set_fast(CPUState* cpu, uint64_t now, uint32_t latency) {
    uint32_t known = 0u;
    return psx_gen_muldiv_set_known(cpu, &known, now, latency);
}

/* What a wait of more than one cycle for the unit does besides moving the clock on: the wait uses up that much of
 * the absorbed load delay. */
PSX_GEN_INLINE void psx_gen_muldiv_wait(CPUState* cpu, uint32_t wait) {
    uint8_t which = cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32;
    cpu->read_absorb[which] = cpu->read_absorb[which] > wait ? (uint8_t)(cpu->read_absorb[which] - wait) : 0;
}

/* The stall waits for the unit inline as psx_muldiv_stall would, unless the wait makes the devices due or the clock
 * needs the slow commit (scaled clocks, replays, conservative stepping are left to the runtime as well). */
PSX_GEN_INLINE int psx_gen_muldiv_stall_known(CPUState* cpu, const uint32_t* known, uint64_t* clock) {
    uint64_t now = *clock, busy_until = cpu->muldiv_busy_until;
    if (!(*known & PSX_GEN_KNOWN_UNIT) && !psx_gen_nothing_pending()) return 0;
    if (now >= busy_until) return 1;
    if (busy_until == now + 1) { /* the one remaining cycle overlaps the read */
        cpu->muldiv_busy_until = now;
        return 1;
    }
    if ((g_psx_gen_gate & PSX_GEN_GATE_CHARGE) != 0u ||
        (busy_until >= psx_next_service_cycle && !psx_in_device_service))
        return 0;
    psx_gen_muldiv_wait(cpu, (uint32_t)(busy_until - now));
    *clock = busy_until;
    return 1;
}

PSX_GEN_INLINE int psx_gen_muldiv_stall_fast(CPUState* cpu, uint64_t* clock) {
    const uint32_t known = 0u;
    return psx_gen_muldiv_stall_known(cpu, &known, clock);
}

/* Commit the local accumulator and the batch; after it the clock holds every cycle charged so far. */
PSX_GEN_HELPER void psx_cyc_batch_flush(void) {
    if (__builtin_expect(!psx_gen_nothing_pending(), 0)) psx_gen_flush_slow();
}

/* psx_gte_overlap_decoded in line: the steps, then the absorbed cycles come off the clock. */
PSX_GEN_INLINE uint32_t psx_gen_gte_overlap(CPUState* cpu, uint32_t pc, const uint64_t* steps, uint32_t count) {
    const uint32_t back = psx_gen_gte_overlap_steps(cpu, pc, steps, count);
    if (back != 0u) {
        psx_cyc_batch_flush();
        psx_cycle_count -= back;
    }
    return back;
}

/* End of a generated entry point: one deferral level less; the outermost end flushes. A negative depth is left. */
PSX_GEN_HELPER void psx_cyc_bb_defer_end(void) {
    int32_t depth = g_psx_cyc_bb_defer;
    if (depth > 0) {
        depth--;
        g_psx_cyc_bb_defer = depth;
    }
    if (depth == 0) psx_cyc_batch_flush();
}

#ifndef PSX_GEN_HELPERS_CLOCK_ONLY

/* State the RAM fast path consults, owned by the memory bus, DMA, the load/store shadow, data shards and the debug
 * server. Any of the flags set sends every read through the record's slow path, which observes it; the fast path
 * tests them all at once through the gate's load bit. */
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_mask;
extern int32_t g_ls_mode;
extern int32_t g_ds_recording;
extern int32_t g_ram_read_watch_active;
extern int32_t g_dma_exec_depth;

/* psx_outside_ram for the RAM fast paths: each of its two tests is predicted false on its own, so that the compiler
 * lays the RAM path out straight (one prediction over both left a copy loop's RAM path behind two taken branches). */
static inline int psx_gen_outside_ram(uint32_t a) {
    if (__builtin_expect((a & 0x5F800000u) != 0u, 0)) return 1;
    return __builtin_expect(a - 0x20000000u < 0x20000000u, 0);
}

/* RAM offset of an s-byte read at guest address a, or -1 when the read must take the slow path. Alignment is the
 * caller's test. Everything at or above physical 0x00800000 of its segment (expansion, scratchpad, I/O, ROM) and
 * KSEG2 is slow. */
static inline int64_t psx_gen_span_offset(uint32_t* known, uint32_t a, uint32_t s) {
    uint32_t offset;
    if (__builtin_expect(!(*known & PSX_GEN_KNOWN_LOAD), 0)) {
        if ((g_psx_gen_gate & PSX_GEN_GATE_LOAD) != 0u || g_psx_ram == NULL) return -1;
        *known |= PSX_GEN_KNOWN_LOAD;
    }
    if (__builtin_expect(psx_gen_outside_ram(a), 0)) return -1;
    offset = a & g_psx_ram_mask & 0x1FFFFFFFu;
    if (offset > g_psx_ram_mask - (s - 1u)) return -1;
    return (int64_t)offset;
}

/* RAM offset of an aligned read of 1, 2 or 4 bytes at guest address a, or -1 for the slow path; the caller tested the
 * alignment. With the mask 2^k - 1 an aligned read never runs past the end, and the mask alone maps the address. */
PSX_GEN_INLINE int64_t psx_gen_ram_offset(uint32_t* known, uint32_t a) {
    if (__builtin_expect(!(*known & PSX_GEN_KNOWN_RAM), 0)) {
        const uint32_t mask = g_psx_ram_mask;
        if ((g_psx_gen_gate & PSX_GEN_GATE_LOAD) != 0u || g_psx_ram == NULL || (mask & (mask + 1u)) != 0u ||
            mask < 3u || mask > 0x1FFFFFFFu)
            return -1;
        *known |= PSX_GEN_KNOWN_RAM;
    }
    if (__builtin_expect(psx_gen_outside_ram(a), 0)) return -1;
    return (int64_t)(a & g_psx_ram_mask);
}

/* The RAM bytes at an offset psx_gen_span_offset or psx_gen_store_offset accepted, little-endian like the host. */
static inline uint32_t psx_gen_ram_byte(int64_t offset) { return g_psx_ram[offset]; }
static inline uint32_t psx_gen_ram_half(int64_t offset) {
    uint16_t value;
    memcpy(&value, g_psx_ram + offset, sizeof value);
    return value;
}
static inline uint32_t psx_gen_ram_word(int64_t offset) {
    uint32_t value;
    memcpy(&value, g_psx_ram + offset, sizeof value);
    return value;
}

/* The BIOS's own code reads its ROM (the copy table, the images it copies) without the bus: with the gate's load bit
 * clear the bus serves a ROM read from the same bytes and does nothing else. ROM offset of an aligned read at guest
 * address a, or -1 for the record's callback (KSEG2, KUSEG past 512 MiB, anything outside the 512 KiB, a flag behind
 * the load bit). */
extern const uint8_t* const g_psx_rom;
PSX_GEN_INLINE int64_t psx_gen_rom_offset(uint32_t* known, uint32_t a) {
    uint32_t offset = (a & 0x1FFFFFFFu) - 0x1FC00000u;
    if (!(*known & PSX_GEN_KNOWN_LOAD)) {
        if ((g_psx_gen_gate & PSX_GEN_GATE_LOAD) != 0u || g_psx_ram == NULL) return -1;
        *known |= PSX_GEN_KNOWN_LOAD;
    }
    if (a > 0xBFFFFFFFu || psx_bus_error_at(a) || offset >= 0x80000u) return -1;
    return (int64_t)offset;
}

static inline uint32_t psx_gen_rom_byte(int64_t offset) { return g_psx_rom[offset]; }
static inline uint32_t psx_gen_rom_half(int64_t offset) {
    uint16_t value;
    memcpy(&value, g_psx_rom + offset, sizeof value);
    return value;
}
static inline uint32_t psx_gen_rom_word(int64_t offset) {
    uint32_t value;
    memcpy(&value, g_psx_rom + offset, sizeof value);
    return value;
}

PSX_GEN_HELPER uint8_t psx_native_span_byte(CPUState* cpu, uint32_t a) {
    uint32_t known = 0u;
    int64_t offset = psx_gen_span_offset(&known, a, 1u);
    if (offset < 0) return (uint8_t)cpu->read_byte(a);
    return (uint8_t)psx_gen_ram_byte(offset);
}

PSX_GEN_HELPER uint16_t psx_native_span_half(CPUState* cpu, uint32_t a) {
    uint32_t known = 0u;
    int64_t offset = psx_gen_span_offset(&known, a, 2u);
    if (offset < 0) return (uint16_t)cpu->read_half(a);
    return (uint16_t)psx_gen_ram_half(offset);
}

PSX_GEN_HELPER uint32_t psx_native_span_word(CPUState* cpu, uint32_t a) {
    uint32_t known = 0u;
    int64_t offset = psx_gen_span_offset(&known, a, 4u);
    if (offset < 0) return cpu->read_word(a);
    return psx_gen_ram_word(offset);
}

/* A load that missed main RAM, with what the two instructions after it do (MIPS_LOAD_*): a device register costs
 * what the interpreter charges it there (the bus, runtime/bus/memory.h). The record form's load reads RAM directly
 * first, with the RAM stall on top of the cycle its block charged. */
uint32_t psx_gen_slow_read(CPUState* cpu, uint32_t address, uint32_t size, uint32_t context);
PSX_GEN_INLINE uint32_t psx_gen_span_read(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context) {
    uint32_t known = 0u;
    int64_t offset = psx_gen_span_offset(&known, a, s);
    if (offset < 0) return psx_gen_slow_read(cpu, a, s, context);
    psx_cpu_charge(PSX_RAM_LOAD_STALL);
    return s == 4u ? psx_gen_ram_word(offset) : s == 2u ? psx_gen_ram_half(offset) : psx_gen_ram_byte(offset);
}

/* The same where the block charged ahead cycles for the instructions after the load: a device register meets the
 * clock the interpreter has at the load. hold: the same for the block's next access after it (0: none). */
uint32_t psx_gen_slow_read_at(CPUState* cpu, uint32_t address, uint32_t size, uint32_t context, uint32_t ahead,
                              uint32_t hold);
uint32_t psx_gen_device_read(CPUState* cpu, uint32_t address, uint32_t word, uint32_t pc, uint32_t before,
                             uint32_t ahead, uint32_t hold, const struct PsxDeviceSteps* steps);
PSX_GEN_INLINE uint32_t psx_gen_span_read_at(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context,
                                             uint32_t ahead, uint32_t hold) {
    uint32_t known = 0u;
    int64_t offset = psx_gen_span_offset(&known, a, s);
    if (offset < 0) return psx_gen_slow_read_at(cpu, a, s, context, ahead, hold);
    psx_cpu_charge_held(PSX_RAM_LOAD_STALL, hold);
    return s == 4u ? psx_gen_ram_word(offset) : s == 2u ? psx_gen_ram_half(offset) : psx_gen_ram_byte(offset);
}

/* Stores that may land in RAM directly instead of through the record's write callback. The direct path does what the
 * bus does for a plain RAM store made through its own callback (psx_write_*): it counts the store and writes the
 * bytes. Every store the bus would treat otherwise takes the callback: another callback in the record, a render
 * pass, load/store shadow recording or replay, data-shard recording, a pending overlay cycle flush, last-store
 * tracking, cache isolation, DMA or a host store in progress, anything outside main RAM, the guarded words and the
 * pages dirty-RAM tracking watches (kernel RAM, the game's text, pages of interpreted code), and every store while a
 * write trace is armed. The bus flags among these are tested at once through the gate's store bit. */
extern uint64_t g_guest_store_count;
extern int32_t g_psx_track_last_store;
extern int32_t g_host_store_depth;
extern int32_t g_psx_ram_store_observed;
extern uint32_t* g_psx_bus_sr;
extern int32_t g_psx_render_pass_active;
extern void (*g_overlay_flush_pending_cycles)(void);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
/* A store of size bytes of value through the record's callbacks, ahead cycles before the block's clock: a device
 * register meets the clock the interpreter has at the store (hold: as psx_gen_slow_read_at's). */
void psx_gen_slow_write_at(CPUState* cpu, uint32_t address, uint32_t value, uint32_t size, uint32_t ahead,
                           uint32_t hold);
/* Before the exception a word raises, ahead cycles before the block's clock: the words the block charged after it
 * do not run, and the clock goes back to the word's. */
void psx_gen_fault_back(uint32_t ahead);

/* RAM offset of an aligned store at guest address a made by the instruction at store_pc, or -1 for the callback.
 * One mark per page covers what dirty-RAM tracking and the guards watch by address; the guarded store pc is a
 * constant of the generated line. A store to a dirty kernel page makes the bus's kernel-bless note itself. A store
 * that finds its page's mark direct notes the page in the known bits (PSX_GEN_KNOWN_PAGE): a copy or fill loop's
 * stores then test only that. */
typedef char psx_gen_page_tag_within_a_mark[DIRTY_RAM_PAGE_SHIFT >= 12u ? 1 : -1];
static inline int64_t psx_gen_store_offset(const CPUState* cpu, uint32_t* known, uint32_t a, uint32_t store_pc) {
    uint32_t p, mark, noted;
    if (store_pc == MEMORY_GUARD_CARD_EVENT_PC) return -1;
    /* The noted page (its note was made with PSX_GEN_KNOWN_STORE, and both go together): the tag's bits equal and
     * the bit set, the address's bits under the tag all ones. */
    noted = (a | ~PSX_GEN_KNOWN_PAGE_TAG) ^ *known;
    if (__builtin_expect((noted & (PSX_GEN_KNOWN_PAGE_TAG | PSX_GEN_KNOWN_PAGE)) == 0u, 1))
        return (int64_t)(a & g_psx_ram_mask);
    if (__builtin_expect(!(*known & PSX_GEN_KNOWN_STORE), 0)) {
        const uint32_t* sr = g_psx_bus_sr;
        if (cpu->write_word != psx_write_word || cpu->write_half != psx_write_half ||
            cpu->write_byte != psx_write_byte || (g_psx_gen_gate & PSX_GEN_GATE_STORE) != 0u ||
            (sr != NULL && (*sr & 0x10000u) != 0u) || g_psx_ram == NULL || g_psx_ram_mask >= 0x800000u)
            return -1;
        *known |= PSX_GEN_KNOWN_STORE;
    }
    if (__builtin_expect(psx_gen_outside_ram(a), 0)) return -1;
    p = a & g_psx_ram_mask;
    mark = g_dirty_ram_store_slow[p >> DIRTY_RAM_PAGE_SHIFT];
    if (__builtin_expect(mark != DIRTY_RAM_STORE_DIRECT, 0)) {
        if (mark != DIRTY_RAM_STORE_KERNEL) return -1;
        if (g_psx_kernel_bless_verdicts != 0u) psx_kernel_bless_note_store(p);
        return (int64_t)p;
    }
    *known = (*known & ~PSX_GEN_KNOWN_PAGE_TAG) | PSX_GEN_KNOWN_PAGE | (a & PSX_GEN_KNOWN_PAGE_TAG);
    return (int64_t)p;
}

/* 1 when the store landed, 0 when the caller must call the record's callback (with the registers in the record).
 * The landed store is counted in *stores, which the caller adds to g_guest_store_count before anything can read it
 * (before every runtime call and at its end). */
PSX_GEN_INLINE int psx_gen_store_byte(CPUState* cpu, uint32_t* known, uint64_t* stores, uint32_t a, uint32_t v,
                                      uint32_t store_pc) {
    int64_t offset;
    if ((offset = psx_gen_store_offset(cpu, known, a, store_pc)) < 0) return 0;
    *stores += 1u;
    g_psx_ram[offset] = (uint8_t)v;
    return 1;
}

PSX_GEN_INLINE int psx_gen_store_half(CPUState* cpu, uint32_t* known, uint64_t* stores, uint32_t a, uint32_t v,
                                      uint32_t store_pc) {
    int64_t offset;
    uint16_t half = (uint16_t)v;
    if ((offset = psx_gen_store_offset(cpu, known, a, store_pc)) < 0) return 0;
    *stores += 1u;
    memcpy(g_psx_ram + offset, &half, sizeof half);
    return 1;
}

PSX_GEN_INLINE int psx_gen_store_word(CPUState* cpu, uint32_t* known, uint64_t* stores, uint32_t a, uint32_t v,
                                      uint32_t store_pc) {
    int64_t offset;
    if ((offset = psx_gen_store_offset(cpu, known, a, store_pc)) < 0) return 0;
    *stores += 1u;
    memcpy(g_psx_ram + offset, &v, sizeof v);
    return 1;
}

/* The record form's store (registers in the record): 1 when an aligned store of size bytes landed in RAM and was
 * counted, 0 when the caller must call the record's callback. */
PSX_GEN_INLINE int psx_gen_store_now(CPUState* cpu, uint32_t a, uint32_t v, uint32_t size, uint32_t store_pc) {
    uint32_t known = 0u;
    uint64_t stores = 0u;
    int ok = size == 4u   ? psx_gen_store_word(cpu, &known, &stores, a, v, store_pc)
             : size == 2u ? psx_gen_store_half(cpu, &known, &stores, a, v, store_pc)
                          : psx_gen_store_byte(cpu, &known, &stores, a, v, store_pc);
    g_guest_store_count += stores;
    return ok;
}

/* The precision shadows' instruction hooks (the interpreter calls the same ones). The hooks read only their
 * arguments, never the record's registers, so the locals form calls them without saving. A load's value and a
 * store's register are read after the access. PSX_PGXP_<kind> tests the switch first, predicted off;
 * PSX_PGXP_CALL_<kind> calls at once, for code that tested the switch itself (psx_gen_pgxp_on). */
extern int32_t g_pgxp_active;
uint32_t psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, int32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_lui(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_addimm(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_logicimm(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_shift(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_add(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_or(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_logic(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_movefrom(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_moveto(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_alu_other(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, int32_t lo, int32_t a, int32_t b);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);
#define PSX_PGXP_ON() __builtin_expect(g_pgxp_active != 0, 0)
#define PSX_PGXP_CALL_LOAD(cpu, w, a, v) ((void)psx_pgxp_load((cpu), (w), (a), (v)))
#define PSX_PGXP_CALL_STORE(cpu, w, a, v) psx_pgxp_store((cpu), (w), (a), (int32_t)(v))
#define PSX_PGXP_CALL_ALU(cpu, w, r, a, b) psx_pgxp_alu((cpu), (w), (r), (a), (b))
/* The ALU hook of a word whose family f the translator knew (lui, addimm, ... as psx_pgxp_alu_<f> names them). */
#define PSX_PGXP_CALL_ALU_OF(f, cpu, w, r, a, b) psx_pgxp_alu_##f((cpu), (w), (r), (a), (b))
#define PSX_PGXP_CALL_MULDIV(cpu, w, a, b) \
    psx_pgxp_muldiv((cpu), (w), (cpu)->hi, (int32_t)(cpu)->lo, (int32_t)(a), (int32_t)(b))
#define PSX_PGXP_CALL_COP2(cpu, w, v, a) psx_pgxp_cop2((cpu), (w), (v), (a))
#define PSX_PGXP_LOAD(cpu, w, a, v) do { if (PSX_PGXP_ON()) PSX_PGXP_CALL_LOAD(cpu, w, a, v); } while (0)
#define PSX_PGXP_STORE(cpu, w, a, v) do { if (PSX_PGXP_ON()) PSX_PGXP_CALL_STORE(cpu, w, a, v); } while (0)
#define PSX_PGXP_ALU(cpu, w, r, a, b) do { if (PSX_PGXP_ON()) PSX_PGXP_CALL_ALU(cpu, w, r, a, b); } while (0)
#define PSX_PGXP_ALU_OF(f, cpu, w, r, a, b) \
    do { if (PSX_PGXP_ON()) PSX_PGXP_CALL_ALU_OF(f, cpu, w, r, a, b); } while (0)
#define PSX_PGXP_MULDIV(cpu, w, a, b) do { if (PSX_PGXP_ON()) PSX_PGXP_CALL_MULDIV(cpu, w, a, b); } while (0)
#define PSX_PGXP_COP2(cpu, w, v, a) do { if (PSX_PGXP_ON()) PSX_PGXP_CALL_COP2(cpu, w, v, a); } while (0)

/* 1 when a block's hooked copy must run. Only the runtime switches precision, so a switch found off stays off until
 * the next runtime call clears the known bits. */
PSX_GEN_INLINE int psx_gen_pgxp_on(uint32_t* known) {
    if (*known & PSX_GEN_KNOWN_PGXP_OFF) return 0;
    if (PSX_PGXP_ON()) return 1;
    *known |= PSX_GEN_KNOWN_PGXP_OFF;
    return 0;
}

/* The interrupt check at a block exit, with the runtime's idle fast path decided inline. The runtime grants
 * g_psx_irq_inline_checks while no handler runs, no thread switch is deferred, netplay is off and the next
 * maintenance poll is not yet due; within the grant, a check that finds the clock committed and nothing pending or
 * asked for only takes one check from the grant, and the runtime counts it as one of its own idle fast-path checks.
 * Everything else calls the runtime. */
extern uint64_t g_psx_irq_inline_checks;
extern uint32_t i_stat;
extern uint32_t i_mask;
extern int32_t g_psx_savestate_pending;
extern int32_t g_idle_skip_enabled;

/* Whether an interrupt check may be taken from the grant now: a grant left, the clock committed and nothing pending
 * or asked for, nor device steps left for a later exit (psx_device_steps_on, which the runtime's check leads to). */
PSX_GEN_INLINE int psx_gen_idle_now(const CPUState* cpu) {
    const uint32_t* cell = g_psx_cyc_local_acc;
    return g_psx_irq_inline_checks != 0u &&
           ((uint32_t)(g_psx_guest_time_frozen | g_psx_savestate_pending | g_idle_skip_enabled) | g_psx_cyc_batch |
            g_psx_device_steps_on |
            (i_stat & i_mask) | (cpu->cop0[13] & cpu->cop0[12] & 0x300u)) == 0u &&
           (cell == NULL || *cell == 0u);
}

/* The idle check inline: 1 when taken from the grant, 0 when the runtime must be asked. Code that keeps the grant in
 * a local *grant holds there the checks it may take without looking: while the local is non-zero, nothing is pending
 * and g_psx_irq_inline_checks holds the rest of the grant (its last check at least), which the code takes by looking
 * again. So the common check is a decrement and a test of its sign. The code gives the local back
 * (psx_gen_grant_write_back) before anything can read the global: before every runtime call, at its end and wherever
 * it forgets what the fast paths knew (it then sets the local to 0). The last check of a grant writes the global's 0
 * at once, so that looking again finds the grant used up. */
PSX_GEN_INLINE int psx_gen_check_idle_look(const CPUState* cpu, uint32_t* known, uint64_t* grant) {
    uint64_t left;
    *grant = 0u;
    if (!psx_gen_idle_now(cpu)) return 0;
    left = g_psx_irq_inline_checks - 1u; /* this check's; the runtime counts the checks taken from its grant */
    *known |= PSX_GEN_KNOWN_IDLE;
    if (left > 1u) {
        *grant = left - 1u < (uint64_t)INT64_MAX ? left - 1u : (uint64_t)INT64_MAX; /* its sign is the test */
        left -= *grant;
    }
    g_psx_irq_inline_checks = left;
    return 1;
}

PSX_GEN_INLINE int psx_gen_check_idle_local(const CPUState* cpu, uint32_t* known, uint64_t* grant) {
    *grant -= 1u;
    if (__builtin_expect((int64_t)*grant >= 0, 1)) return 1;
    return psx_gen_check_idle_look(cpu, known, grant);
}

/* The local grant back to the global: the checks left in the local join the last one the global holds. */
PSX_GEN_INLINE void psx_gen_grant_write_back(uint64_t grant) {
    if (grant != 0u) g_psx_irq_inline_checks += grant;
}

PSX_GEN_INLINE int psx_gen_check_idle(const CPUState* cpu, uint32_t* known) {
    uint64_t grant = 0u;
    if ((*known & PSX_GEN_KNOWN_IDLE) && g_psx_irq_inline_checks > 1u) {
        g_psx_irq_inline_checks -= 1u;
        return 1;
    }
    if (!psx_gen_check_idle_local(cpu, known, &grant)) return 0;
    psx_gen_grant_write_back(grant);
    return 1;
}

PSX_GEN_INLINE void psx_gen_check_interrupts_at(CPUState* cpu, uint32_t resume) {
    uint32_t known = 0u;
    if (!psx_gen_check_idle(cpu, &known)) psx_check_interrupts_at(cpu, resume);
}
/* Generated code keeps the runtime's name for the check; in a generated unit it reaches the inline path first. */
#define psx_check_interrupts_at(cpu, resume) psx_gen_check_interrupts_at((cpu), (resume))

/* A static call between translated functions made by a plain C call. The dispatcher's pass for the callee and the one
 * for the return address would do nothing but record the dispatch in its always-kept rings and call the game table's
 * function (the quiet pass) while no trace owner, interceptor, replacement or recording can see a dispatch, no
 * exception return or call bail is in flight, and the text guard knows every page of the code clean: the caller then
 * calls the callee itself and comes back in line. Nested calls go this deep on the host stack. */
#define PSX_GEN_DIRECT_CALL_DEPTH 64u
extern uint32_t g_psx_dispatch_gate;
extern int32_t g_psx_mod_guest_functions;
extern int32_t g_psx_call_bail;
extern int32_t g_rfe_escape_pending;
extern int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);
extern int (*g_psx_func_override_hook)(CPUState* cpu, uint32_t phys);
extern uint64_t g_dispatch_game_hits;

PSX_GEN_INLINE int psx_gen_direct_quiet(void) {
    return ((__atomic_load_n(&g_psx_dispatch_gate, __ATOMIC_RELAXED) | (uint32_t)g_psx_mod_guest_functions |
             (uint32_t)g_ds_recording | (uint32_t)g_psx_call_bail | (uint32_t)g_rfe_escape_pending) == 0u) &&
           g_psx_bios_hle_hook == NULL && g_psx_func_override_hook == NULL;
}

/* The caller's side of a C call that carries the clock's deadline, the known bits and the local grant to the callee
 * (g_psx_gen_carry): armed before the call with the registers and the clock stored, taken back after it. When the
 * callee handed nothing back, the fast paths forget what they knew (and a grant the callee never took goes back). */
PSX_GEN_INLINE void psx_gen_carry_arm(uint32_t known, uint64_t limit, uint64_t grant) {
    g_psx_gen_carry.lim = limit;
    g_psx_gen_carry.grant = grant;
    g_psx_gen_carry.known = known;
    g_psx_gen_carry.armed = 1u;
}

PSX_GEN_INLINE void psx_gen_carry_take(uint32_t* known, uint64_t* left, uint64_t* limit, uint64_t* grant) {
    if (__builtin_expect(g_psx_gen_carry.armed == 2u, 1)) {
        *known = g_psx_gen_carry.known;
        *limit = g_psx_gen_carry.lim;
        *grant = g_psx_gen_carry.grant;
    } else {
        if (g_psx_gen_carry.armed == 1u) psx_gen_grant_write_back(g_psx_gen_carry.grant);
        *known = 0u;
        *limit = 0u;
        *grant = 0u;
    }
    g_psx_gen_carry.armed = 0u;
    *left = *limit - psx_cycle_count;
}

/* The callee's side: at its entry it takes what an armed call carries (1 when it did), and at its end it hands back
 * what it holds then, its grant no longer its own to give back. A callee without a local grant gives it back at once. */
PSX_GEN_INLINE uint32_t psx_gen_carry_enter(uint32_t* known, uint64_t* left, uint64_t* limit, uint64_t* grant) {
    if (g_psx_gen_carry.armed != 1u) return 0u;
    g_psx_gen_carry.armed = 0u;
    *known = g_psx_gen_carry.known;
    *limit = g_psx_gen_carry.lim;
    *left = *limit - psx_cycle_count;
    if (grant != NULL) *grant = g_psx_gen_carry.grant;
    else psx_gen_grant_write_back(g_psx_gen_carry.grant);
    return 1u;
}

PSX_GEN_INLINE void psx_gen_carry_leave(uint32_t known, uint64_t limit, uint64_t* grant) {
    g_psx_gen_carry.lim = limit;
    g_psx_gen_carry.known = known;
    g_psx_gen_carry.grant = grant != NULL ? *grant : 0u;
    if (grant != NULL) *grant = 0u;
    g_psx_gen_carry.armed = 2u;
}

/* A static call by C of a translated callee's body carries the same in its arguments (the known bits, non-zero in any
 * carry for PSX_GEN_KNOWN_QUIET, the deadline and the grant; all 0 carries nothing) and takes back the body's value:
 * the deadline, and the known bits with PSX_GEN_BACK_HANDED over the grant when the body handed them back. A body that
 * takes nothing gives the grant back in it unused; one that took the carry and hands back nothing gives none. */
typedef struct PsxGenBack {
    uint64_t lim, rest; /* rest: the known bits (PSX_GEN_BACK_HANDED among them) over the low word's grant */
} PsxGenBack;
#define PSX_GEN_BACK_HANDED 2048u

/* A body's hand-back at its end; its grant is no longer its own to give back. A grant past the low word's reach goes
 * back to the global, which keeps the checks the local would have. */
PSX_GEN_INLINE PsxGenBack psx_gen_back_hand(uint32_t known, uint64_t limit, uint64_t* grant) {
    uint64_t rest = 0u;
    if (grant != NULL) {
        rest = *grant;
        *grant = 0u;
        if (__builtin_expect(rest > 0xFFFFFFFFu, 0)) {
            psx_gen_grant_write_back(rest - 0xFFFFFFFFu);
            rest = 0xFFFFFFFFu;
        }
    }
    PsxGenBack back;
    back.lim = limit;
    back.rest = (uint64_t)(known | PSX_GEN_BACK_HANDED) << 32 | rest;
    return back;
}

/* The caller's side after the body: what it handed back, or the fast paths forget what they knew (and a grant the
 * body never took goes back). */
PSX_GEN_INLINE void psx_gen_back_take(PsxGenBack back, uint32_t* known, uint64_t* left, uint64_t* limit,
                                      uint64_t* grant) {
    const uint32_t bits = (uint32_t)(back.rest >> 32);
    if (__builtin_expect((bits & PSX_GEN_BACK_HANDED) != 0u, 1)) {
        *known = bits & ~PSX_GEN_BACK_HANDED;
        *limit = back.lim;
        *grant = (uint32_t)back.rest;
    } else {
        psx_gen_grant_write_back((uint32_t)back.rest);
        *known = 0u;
        *limit = 0u;
        *grant = 0u;
    }
    *left = *limit - psx_cycle_count;
}

/* A body's entry of the plain name, entered with what g_psx_gen_carry carried (carried 1), hands on what the body
 * handed back. */
PSX_GEN_INLINE void psx_gen_back_carry(PsxGenBack back) {
    const uint32_t bits = (uint32_t)(back.rest >> 32);
    if ((bits & PSX_GEN_BACK_HANDED) == 0u) return;
    g_psx_gen_carry.lim = back.lim;
    g_psx_gen_carry.known = bits & ~PSX_GEN_BACK_HANDED;
    g_psx_gen_carry.grant = (uint32_t)back.rest;
    g_psx_gen_carry.armed = 2u;
}

/* Whether the text guard knows every page of the physical RAM span [lo, hi) clean, with RAM reaching past it. */
PSX_GEN_INLINE int psx_gen_text_clean(uint32_t lo, uint32_t hi) {
    return g_psx_ram_mask >= hi - 1u && dirty_ram_text_span_clean(lo, hi);
}

/* A direct call's test (psx_gen_direct_quiet and psx_gen_text_clean) for a callee whose code spans [lo, hi), made by
 * code whose own spans [own_lo, own_hi) under the known bits it holds. PSX_GEN_KNOWN_QUIET stands for the quiet pass
 * and for every text page of the caller's code (the text guard keeps its marks by page), so a callee on those pages
 * alone, RAM reaching past it, needs no test and any other only the text guard's. With the spans known in advance
 * the page test folds away. */
PSX_GEN_INLINE int psx_gen_direct_callable(uint32_t known, uint32_t lo, uint32_t hi, uint32_t own_lo, uint32_t own_hi) {
    if (known & PSX_GEN_KNOWN_QUIET) {
        if (lo >> DIRTY_RAM_PAGE_SHIFT >= own_lo >> DIRTY_RAM_PAGE_SHIFT &&
            (hi - 1u) >> DIRTY_RAM_PAGE_SHIFT <= (own_hi - 1u) >> DIRTY_RAM_PAGE_SHIFT &&
            (hi <= own_hi || g_psx_ram_mask >= hi - 1u))
            return 1;
        return psx_gen_text_clean(lo, hi);
    }
    return psx_gen_direct_quiet() && psx_gen_text_clean(lo, hi);
}

/* The way back in line, after a callee called by C, at code spanning [own_lo, own_hi) under the known bits the
 * caller holds: PSX_GEN_KNOWN_QUIET stands for the test, or it is asked, and when it holds the bit is set for the rest
 * of the entry point. The bit an entry point hands back at its end says that no runtime call ran since its entry,
 * which one made before this test did not: an entry point that was carried its caller's bits (*carried, null for one
 * that takes and hands back nothing) no longer hands back anything, and its caller forgets what it knew. */
PSX_GEN_INLINE int psx_gen_direct_back_clean(uint32_t* known, uint32_t* carried, uint32_t own_lo, uint32_t own_hi) {
    if (*known & PSX_GEN_KNOWN_QUIET) return 1;
    if (!(psx_gen_direct_quiet() && psx_gen_text_clean(own_lo, own_hi))) return 0;
    *known |= PSX_GEN_KNOWN_QUIET;
    if (carried != NULL) *carried = 0u;
    return 1;
}

#endif /* PSX_GEN_HELPERS_CLOCK_ONLY */

#ifdef __cplusplus
}  /* extern "C" */
#endif

#ifdef PSX_GEN_VISIBILITY_PUSHED
#pragma GCC visibility pop
#endif

#endif

/* The interrupt controller (I_STAT, I_MASK, Cause IP2), the vblank it counts in guest cycles, sound sample events,
 * exception delivery as a nested native call, the interrupt check points that generated code, the dispatcher, the
 * interpreter and native overlays pass at block edges, the resume latches, and the long-jump escapes out of a
 * handler's native call.
 *
 * Generated guest code (C11) calls psx_check_interrupts_at, psx_rfe_mark_escape and psx_restore_state_escape, so
 * this header is C and C++. Everything here runs on the guest's thread. */
#ifndef VEXLAN_RUNTIME_INTERRUPTS_H
#define VEXLAN_RUNTIME_INTERRUPTS_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/bus/memory.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/psx_cycles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interrupt lines (bit numbers of I_STAT and I_MASK). */
enum {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_CONTROLLER = 7, /* controller and memory card */
    PSX_IRQ_SIO = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_LIGHTPEN = 10
};
#define PSX_IRQ_LINES_MASK 0x7FFu
#define PSX_CAUSE_IP2 0x00000400u
#define PSX_SPU_SAMPLE_CYCLES 768u /* 33,868,800 / 44,100 */
#define INTERRUPTS_SNAPSHOT_BYTES 12u

/* I_STAT and I_MASK live with the bus (runtime/bus/memory.h: i_stat, i_mask): the controller sets I_STAT bits; the bus
 * acknowledges them and writes I_MASK, then calls psx_irq_refresh_cause_ip2. */

/* ---- Controller, vblank and sample events ---- */

void interrupts_init(void);
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);
void psx_irq_raise(uint32_t line, int32_t detail);
void psx_set_midframe_audio_pump(void (*pump)(void));

/* Clock hooks (the device scheduler). */
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
/* The same as of the cycle counter, whether or not the devices have been walked there since the last event: for
 * digests and traces, which must not depend on when the last walk happened. Changes nothing. */
uint32_t interrupts_cycles_since_vblank_now(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
uint32_t cycles_to_next_event(void);

/* After a machine snapshot was restored (after psx_cycles_resync_after_restore). */
void interrupts_resync_after_restore(void);

/* Snapshot section 4: I_STAT, I_MASK, cycles since vblank (12 bytes, little-endian; 8 accepted on load). */
size_t interrupts_snapshot_bytes(void);
size_t interrupts_snapshot_write(uint8_t* out, size_t capacity); /* bytes written, 0 when capacity is too small */
int interrupts_snapshot_validate(const uint8_t* data, size_t length);
int interrupts_snapshot_read(const uint8_t* data, size_t length); /* 1 on success; nothing changes on 0 */

/* ---- Interrupt check points ---- */

void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume);
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t resume);
int32_t psx_interrupts_checked_at_current_cycle(uint32_t pc);
/* The interpreter's check at pc when it has nothing to do: already checked at this cycle and address, or the idle
 * fast path within the grant generated code uses (taken from it the same way). 0: the full check is needed. */
int32_t psx_check_interrupts_idle_at(CPUState* ctx, uint32_t pc);

/* What the last full check recorded: the address it offered as the resume point and the guest time it ran at
 * (all ones: none since the last reset). Written by the controller only. */
extern uint32_t g_psx_irq_last_check_pc;
extern uint64_t g_psx_irq_last_check_cycle;
extern uint64_t g_psx_irq_inline_checks;
extern int32_t g_psx_savestate_pending;
extern int32_t g_idle_skip_enabled;

static inline int psx_irq_checked_at_current_cycle(uint32_t pc) {
    return psx_cycle_count_now() == g_psx_irq_last_check_cycle &&
           ((pc ^ g_psx_irq_last_check_pc) & 0x1FFFFFFFu) == 0;
}

/* psx_check_interrupts_idle_at in line, for the interpreter's check at every transfer. */
static inline int32_t psx_check_interrupts_idle_inline(const CPUState* ctx, uint32_t pc) {
    if (psx_irq_checked_at_current_cycle(pc)) return 1;
    /* Within the grant, with the clock committed and nothing pending or asked for, the check would only count
     * itself as an idle fast-path check: it is taken from the grant, as generated code takes it. */
    const uint32_t* cell = g_psx_cyc_local_acc;
    if (g_psx_irq_inline_checks == 0 || (cell != NULL && *cell != 0)) return 0;
    const uint32_t asked = (uint32_t)(g_psx_guest_time_frozen | g_psx_savestate_pending | g_idle_skip_enabled) |
                           g_psx_cyc_batch | (i_stat & i_mask) | (ctx->cop0[13] & ctx->cop0[12] & 0x300u);
    if (asked != 0) return 0;
    g_psx_irq_inline_checks--;
    return 1;
}
int32_t psx_interrupt_delivery_needed(CPUState* ctx);

/* Published by the interpreter (and the precise-slice runner) around its checks: where it would resume, and the
 * kind of check point (1 after a transfer, 2 caller's return address, 3 flow into native code, 4 guard yield,
 * 5 call boundary, 6 end-of-run catch-up, 7 precise-slice delivery; 0 = not from the interpreter). */
extern uint32_t g_dirty_safe_resume_pc;
extern int32_t g_cosim_dirty_pump_site;

/* Resume latches. */
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);

/* Capture test: 1 when a machine snapshot taken now could be resumed at pc. */
int32_t psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int32_t psx_irq_resume_context_snapshot_safe(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
uint32_t psx_irq_resume_context_snapshot_site(void);

/* Brackets that mods put around guest calls made from host code. */
void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);

/* ---- Exception state and escapes ---- */

int32_t psx_get_in_exception(void);

/* Leave the innermost delivery frame: finish the delivery (status 1), or, only inside a handler, re-dispatch at the
 * record's pc inside the same frame (status 2). Neither returns when it jumps. */
void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
/* Runs the guest's handler for an exception the CPU raises at an instruction (a system call) in a delivery frame of
 * its own: the handler's RFE, or an escape under it, long-jumps back, and the call returns with ctx->pc where the
 * handler resumed the guest. EPC, Cause and the SR push are the caller's. */
void psx_exception_run_in_place(CPUState* ctx, uint32_t handler);
/* RFE executed: returns in_exception (0 outside a handler). */
int32_t psx_rfe_mark_escape(void);
/* Leaves the handler frame when an RFE escape is pending on the owning fiber; else returns. */
void psx_rfe_escape_check(CPUState* ctx);

/* Guest-thread switch support (the ChangeThread path): why the handler frame may be left (0 none, 1 RFE, 2 ChangeThread
 * inside the handler, 3 no usable resume address), the RFE flag, the fiber that owns the delivery in progress
 * (a PsxFiber, opaque here) and the long-jump status parked for it. */
extern int32_t g_exc_escape_reason;
extern int32_t g_rfe_escape_pending;
extern struct PsxFiber* g_exception_owner_fiber;
extern int32_t g_pending_exception_longjmp;
/* Called by a fiber when it runs again after a switch: when a long jump was parked for it and it owns the delivery,
 * consumes the status and long-jumps to the delivery frame; otherwise returns. */
void psx_exception_resume_parked_longjmp(void);

/* The function that runs the handler inside the delivery frame; psx_dispatch unless replaced (tests). */
typedef void (*PsxHandlerDispatchFn)(CPUState* ctx, uint32_t pc);
void psx_irq_set_handler_dispatch(PsxHandlerDispatchFn fn);
/* Overrides PSX_SAME_THREAD_RESTORE with policy 0 to 3; -1 goes back to the environment or the default. */
void psx_irq_set_restore_policy(int32_t policy);

/* ---- Diagnostics ---- */

uint64_t psx_exception_setjmp_epoch(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_masked, uint64_t* fast_none,
                                   uint64_t* total_checks, uint64_t* evaluations, uint64_t* deliveries);
void psx_get_freeze_diag(uint64_t* total_checks, int32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
/* Last gate code: 0x100 delivered, 0x201 nested refused, 0x202 cooldown, 0x203 SR IEc clear, 0x204 nothing
 * enabled, 0 nothing pending. */
uint32_t psx_irq_last_gate(void);
uint64_t psx_irq_cooldown_until(void);
uint32_t psx_irq_exception_nest_depth(void);
uint32_t psx_irq_deferred_switch_pending(void);
uint64_t psx_vblank_raise_count(void);
uint64_t psx_vblank_deliver_count(void); /* deliveries with the vblank line pending */
uint64_t psx_cdrom_deliver_count(void); /* deliveries with the CD-ROM line pending */

/* Exception exits and guest cycles spent in handlers, in total and per interrupt line pending and enabled at entry
 * (0..10); entry 11 counts exits that had no such line. */
typedef struct PsxExceptionStats {
    uint64_t exits, cycles;
    uint64_t src_exits[12], src_cycles[12];
} PsxExceptionStats;
void psx_exception_stats(PsxExceptionStats* out);

/* One record per delivery in a 4096-entry ring. */
typedef struct IrqCtxRecord {
    uint64_t seq;
    uint64_t cycle_entry;
    uint32_t frame;
    uint32_t istat_entry, imask_entry, sr_entry;
    uint32_t guest_word_79d44;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_depth;
    uint32_t resume_offered;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t escape_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t redispatches;
    uint32_t sp_entry;
    uint32_t site_entry;
    uint64_t cycle_exit;
} IrqCtxRecord;
#define PSX_IRQCTX_RING_SIZE 4096u
uint64_t psx_irqctx_seq(void);
const IrqCtxRecord* psx_irqctx_get(uint64_t seq); /* the record of that sequence number, or NULL when overwritten */
void interrupts_log_last_vblank_irqctx(const char* label);
uint64_t interrupts_cosim_hash(uint64_t h);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

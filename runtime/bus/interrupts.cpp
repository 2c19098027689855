// Interrupt controller, vblank counting, sound sample events and exception delivery.
#include "runtime/bus/interrupts.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/device_links.h"
#include "runtime/bus/interrupts_deps.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/timers.h"

extern "C" {
int32_t g_exc_escape_reason;
int32_t g_rfe_escape_pending;
struct PsxFiber* g_exception_owner_fiber;
int32_t g_pending_exception_longjmp;
}

extern "C" {
uint32_t g_dirty_safe_resume_pc;
int32_t g_cosim_dirty_pump_site;
uint64_t g_psx_irq_inline_checks;
uint32_t g_psx_irq_last_check_pc;
uint64_t g_psx_irq_last_check_cycle = ~uint64_t(0);
}

namespace {

// Controller, vblank, exception and check-point state.
struct IrqState {
    uint32_t* cause_ptr;
    uint32_t cycles_since_vblank;
    uint32_t last_sio_seq_seen;
    uint64_t last_sio_progress_cycle;
    void (*midframe_audio_pump)(void);
    uint32_t dispatch_count;  // checks outside handlers since the last vblank
    uint64_t vblank_raise_count;

    int32_t in_exception;
    int32_t exception_nest_depth;
    uint64_t post_exception_cooldown_until;
    uint32_t exception_real_epc;
    uint64_t exc_setjmp_epoch;
    int32_t defer_switch_pending;
    uint32_t defer_switch_from, defer_switch_target;
    uint64_t exception_entries_total, exception_reentry_blocks, irq_deliver_count, vblank_deliver_count,
        cdrom_deliver_count, exc_exits_total, exc_cycles_total, escape_without_frame;
    uint64_t exc_src_deliveries[12], exc_src_cycles[12];
    uint64_t irqctx_seq;

    // Resume latches and check bookkeeping.
    uint32_t compiled_resume_pc;
    uint32_t snapshot_host_call_depth;
    uint64_t total_checks;
    // Fast-path checks: fast_total counts both fast paths for the whole run (with the inline ones of generated code once
    // folded in), fast_base is its value at the last reset (the maintenance cadence counts from there), fast_sr the
    // masked ones. Checks entered = slow entries + fast_total.
    uint64_t fast_total, fast_base;
    uint64_t inline_granted;  // g_psx_irq_inline_checks as granted; what generated code used since is not yet counted
    uint64_t path_entry_slow, path_fast_sr, path_eval;
    uint64_t need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
    uint64_t nestgate_depth, nestgate_rfepend, nestgate_escreason, nestgate_iec;
    uint16_t last_gate;
    uint32_t last_istat;

    uint64_t spu_queries, spu_reject_switch, spu_reject_pump, spu_reject_ctrl, spu_services, spu_pumps;

    PsxHandlerDispatchFn handler_dispatch;
    int32_t restore_policy_override;
};

IrqState irq = [] {
    IrqState s{};
    s.restore_policy_override = -1;
    return s;
}();

// Counts the idle checks generated code decided inline since the grant (it only lowers the grant).
void fold_inline_checks() {
    irq.fast_total += irq.inline_granted - g_psx_irq_inline_checks;
    irq.inline_granted = g_psx_irq_inline_checks;
}

void revoke_inline_checks() {
    fold_inline_checks();
    irq.inline_granted = g_psx_irq_inline_checks = 0;
}

constexpr uint32_t kGuestRamTop = 0x1FC00000u;
constexpr uint32_t kRomBase = 0x1FC00000u, kRomEnd = 0x1FC80000u;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kBevVector = 0xBFC00180u;
constexpr uint32_t kVectorWord0 = 0x80000080u, kVectorWord1 = 0x80000084u;
constexpr uint32_t kIrqctxWatchWord = 0x80079D44u;
constexpr uint32_t kCooldownUnacknowledged = 8192;
constexpr uint32_t kCooldownDefault = 128;
constexpr uint32_t kCardStallFrames = 10;
constexpr uint32_t kSpuIrqEnable = 0x40;
constexpr uint32_t kEventDelivered = 1, kEventIstatRaise = 3, kEventEnqueue = 9, kEventDequeue = 10;
constexpr uint32_t kEventSourceVblank = 16;
constexpr uint32_t kTcbInUse = PSX_TCB_STATUS_IN_USE;

// The long-jump landing point of the innermost delivery frame.
jmp_buf exception_jmpbuf;

IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];

// Environment switches, read once.
int env_spu_sample_events() {
    static int v = [] { const char* e = std::getenv("PSX_SPU_SAMPLE_EVENTS"); return (e && std::strcmp(e, "0") == 0) ? 0 : 1; }();
    return v;
}
int env_clear_resume_latch() {
    static int v = [] { const char* e = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH"); return (e && *e) ? std::atoi(e) : 1; }();
    return v;
}
int env_same_thread_restore() {
    static int v = [] {
        const char* e = std::getenv("PSX_SAME_THREAD_RESTORE");
        if (!e || !*e) return -1;
        char* end = nullptr;
        long p = std::strtol(e, &end, 10);
        return (*end == '\0' && p >= 0 && p <= 3) ? int(p) : -1;
    }();
    return v;
}
int env_defer_switch() {
    static int v = [] { const char* e = std::getenv("PSX_DEFER_SWITCH"); return (e && e[0] == '0') ? 0 : 1; }();
    return v;
}

int restore_policy() {
    if (irq.restore_policy_override >= 0) return irq.restore_policy_override;
    int p = env_same_thread_restore();
    if (p >= 0) return p;
    return (psx_netplay_active() || psx_selfcheck_enabled()) ? 3 : 1;
}

uint32_t current_tcb() {
    uint32_t pcb = psx_read_word(PSX_KERNEL_PCB_PTR);
    return pcb ? psx_read_word(pcb) : 0;
}

bool usable_resume(uint32_t a) {
    if (a & 3u) return false;
    uint32_t phys = a & kPhysMask;
    bool in_ram = phys < g_psx_ram_size && phys < kGuestRamTop;
    bool in_rom = phys >= kRomBase && phys < kRomEnd;
    return (in_ram || in_rom) && psx_is_dispatchable(a);
}

void update_sio_progress() {
    uint32_t seq = *g_serial_port.byte_seq;
    if (seq != irq.last_sio_seq_seen) {
        irq.last_sio_seq_seen = seq;
        irq.last_sio_progress_cycle = psx_get_cycle_count();
    }
}

uint32_t guest_word(CPUState* ctx, uint32_t address) { return ctx->read_word ? ctx->read_word(address) : psx_read_word(address); }

void run_handler(CPUState* ctx, uint32_t pc) {
    if (irq.handler_dispatch) irq.handler_dispatch(ctx, pc);
    else psx_dispatch(ctx, pc);
}

struct SavedRegs {
    uint32_t gpr[32];
    uint32_t hi, lo;
};

void restore_regs(CPUState* ctx, const SavedRegs& saved, bool keep_k0) {
    uint32_t k0 = ctx->gpr[26];
    std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    if (keep_k0) ctx->gpr[26] = k0;
}

// Caller-owned storage for the mod runtime's hook context (32 bytes).
struct alignas(8) ModHookStorage {
    unsigned char bytes[64];
    void* get() { return bytes; }
};

void deferred_longjmp(int status) {
    overlay_loader_shadow_escape_fixup(irq.exc_setjmp_epoch);
    if (irq.exception_nest_depth <= 0) {
        irq.escape_without_frame++;  // no delivery frame is armed: nothing to leave
        return;
    }
    struct PsxFiber* self = psx_fiber_current();
    if (g_exception_owner_fiber && self != g_exception_owner_fiber) {
        // The frame lives on the owner's stack: the owner performs the jump when it runs again.
        g_pending_exception_longjmp = status;
        psx_fiber_switch(g_exception_owner_fiber);
        return;  // resumed later: never jump into another fiber's frame
    }
    longjmp(exception_jmpbuf, status);
}


uint32_t offered_resume() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : irq.compiled_resume_pc; }

// Gate codes 0x201..0x204 each leave one event-ring record when the code changes.
void set_gate(uint16_t code) {
    if (code != irq.last_gate && code >= 0x201 && code <= 0x204) event_ring_record(2, code - 0x200u);
    irq.last_gate = code;
}

// ---- Delivery ----

// Runs the handler at handler inside a delivery frame: its RFE, a state load or a thread switch under it long-jump
// back here. redispatches (may be null) counts the re-dispatches after a state load.
void run_delivery_frame(CPUState* ctx, uint32_t handler, uint32_t* redispatches) {
    // Fiber ownership, stale call bail.
    struct PsxFiber* const saved_owner = g_exception_owner_fiber;
    const int32_t saved_parked = g_pending_exception_longjmp;
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }

    // What the handler must not see, saved by value.
    const bool cleared_safe_resume = env_clear_resume_latch() != 0;
    const uint32_t saved_safe_resume = g_dirty_safe_resume_pc;
    if (cleared_safe_resume) g_dirty_safe_resume_pc = 0;
    const int32_t saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    jmp_buf saved_jmpbuf;
    std::memcpy(saved_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const int32_t saved_dispatch_depth = g_psx_dispatch_depth;
    const int32_t saved_flat_depth = g_psx_dispatch_flat_depth;
    g_psx_dispatch_depth = 0;
    g_psx_dispatch_flat_depth = 0;
    ModHookStorage mod_ctx;
    mod_runtime_function_entry_context_save(mod_ctx.get());
    const uint32_t saved_host_depth = irq.snapshot_host_call_depth;
    irq.exc_setjmp_epoch++;

    // The landing point. Only trivially destructible locals live here: escapes long-jump back into it.
    int status = setjmp(exception_jmpbuf);
    if (status == 0) {
        run_handler(ctx, handler);
    } else if (status == 2) {
        // A state was restored under the handler: run on from the restored pc inside this frame.
        mod_runtime_function_entry_context_restore(mod_ctx.get());
        irq.snapshot_host_call_depth = saved_host_depth;
        g_psx_dispatch_depth = 0;
        g_psx_dispatch_flat_depth = 0;
        if (redispatches) (*redispatches)++;
        debug_server_log_restore_event(3, ctx->pc, 2);
        run_handler(ctx, ctx->pc);
    } else if (status == 1) {
        mod_runtime_function_entry_context_restore(mod_ctx.get());
        irq.snapshot_host_call_depth = saved_host_depth;
        g_psx_dispatch_depth = 0;
        g_psx_dispatch_flat_depth = 0;
        debug_server_log_restore_event(4, ctx->pc, 1);
    }

    // Put back what the handler must not keep.
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_parked;
    std::memcpy(exception_jmpbuf, saved_jmpbuf, sizeof(jmp_buf));
    g_dirty_interp_active = saved_interp_active;
    if (cleared_safe_resume) g_dirty_safe_resume_pc = saved_safe_resume;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_dispatch_depth;
    g_psx_dispatch_flat_depth = saved_flat_depth;
}

void deliver(CPUState* ctx, int present_flag) {
    uint32_t* const sr = &ctx->cop0[12];
    uint32_t* const cause = &ctx->cop0[13];
    const uint64_t entry_cycle = psx_get_cycle_count();
    const uint32_t offered = offered_resume();
    const uint32_t pending_entry = i_stat & i_mask;

    // a. Gate, event ring, counters.
    set_gate(0x100);
    event_ring_record(kEventDelivered, offered);
    irq.irq_deliver_count++;
    if (pending_entry & (1u << PSX_IRQ_VBLANK)) irq.vblank_deliver_count++;
    if (pending_entry & (1u << PSX_IRQ_CDROM)) irq.cdrom_deliver_count++;

    // b. Context record, entry half.
    IrqCtxRecord* rec = &g_irqctx_ring[irq.irqctx_seq % PSX_IRQCTX_RING_SIZE];
    std::memset(rec, 0, sizeof *rec);
    rec->seq = irq.irqctx_seq++;
    rec->cycle_entry = entry_cycle;
    rec->frame = uint32_t(s_frame_count);
    rec->istat_entry = i_stat;
    rec->imask_entry = i_mask;
    rec->sr_entry = *sr;
    rec->guest_word_79d44 = guest_word(ctx, kIrqctxWatchWord);
    rec->cdrom_dma_active = uint32_t(dma_cdrom_transfer_active());
    rec->vblank_pending = (pending_entry & 1u) ? 1u : 0u;
    rec->dma_depth = uint32_t(g_dma_exec_depth);
    ls_note_exception_entry();

    // c. Nesting.
    const int32_t prev_in_exception = irq.in_exception;
    const uint32_t istat_entry = i_stat;
    irq.in_exception = 1;
    revoke_inline_checks();
    irq.exception_nest_depth++;
    irq.exception_entries_total++;

    // d. Cause (exception code 0: interrupt), SR push of the KU/IE stack.
    *cause &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    const uint32_t sr_before = *sr;
    *sr = (sr_before & ~0x3Fu) | ((sr_before << 2) & 0x3Cu);

    // e. EPC.
    uint32_t epc;
    g_exc_escape_reason = 0;
    if (offered && usable_resume(offered)) {
        epc = offered;
    } else if (!offered && psx_scheduler_top_level_resume_active() && usable_resume(ctx->pc)) {
        epc = ctx->pc;
    } else {
        if (ctx->write_word) ctx->write_word(PSX_EXCEPTION_SENTINEL, 0);  // a NOP where a stray return lands
        epc = PSX_EXCEPTION_SENTINEL;
        g_exc_escape_reason = 3;
    }
    ctx->cop0[14] = epc;
    irq.exception_real_epc = epc;
    rec->resume_offered = offered;
    rec->epc = epc;
    rec->sp_entry = ctx->gpr[29];
    rec->site_entry = uint32_t(g_cosim_dirty_pump_site);

    // f. Register file copy and the thread we interrupted.
    SavedRegs saved;
    std::memcpy(saved.gpr, ctx->gpr, sizeof saved.gpr);
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    const uint32_t tcb_before = current_tcb();

    // g. Handler address: decoded from the vector stub (lui/addiu), which itself is not run.
    uint32_t handler;
    if (sr_before & PSX_SR_BEV) {
        handler = kBevVector;
    } else {
        uint32_t w0 = guest_word(ctx, kVectorWord0), w1 = guest_word(ctx, kVectorWord1);
        handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        uint32_t rt = (w1 >> 16) & 31u;
        if (rt) ctx->gpr[rt] = handler;
    }

    // h. The delivery frame.
    run_delivery_frame(ctx, handler, &rec->redispatches);

    // ---- Exit ----
    // a. Restore policy.
    const uint32_t tcb_after = current_tcb();
    const int32_t reason = g_exc_escape_reason;
    const uint32_t pc_after = ctx->pc;
    const bool returned = epc != 0 && (pc_after & kPhysMask) == (epc & kPhysMask);
    const bool same_thread = tcb_before != 0 && tcb_before == tcb_after;
    const bool escaped = reason == 1 || reason == 2;
    const int policy = restore_policy();
    bool restore = false, keep_k0 = false;
    if (reason == 3) {
        restore = true;
    } else if (epc == PSX_EXCEPTION_SENTINEL && escaped && same_thread) {
        restore = true;
        if (psx_scheduler_top_level_resume_active()) {
            uint32_t resume = irq.compiled_resume_pc ? irq.compiled_resume_pc : g_psx_irq_last_check_pc;
            if (resume) ctx->pc = resume;
        } else {
            ctx->pc = 0;
        }
    } else {
        switch (policy) {
        case 0: restore = false; break;
        case 1: restore = returned; break;
        case 2: restore = returned && same_thread; break;
        default: restore = escaped && same_thread; break;
        }
        keep_k0 = restore && policy == 1 && reason == 1 && prev_in_exception == 0 && same_thread && offered != 0 &&
                  offered != PSX_EXCEPTION_SENTINEL && (offered & kPhysMask) == (pc_after & kPhysMask) &&
                  (offered & kPhysMask) == (epc & kPhysMask);
    }
    rec->v0_exit = ctx->gpr[2];
    rec->v1_exit = ctx->gpr[3];
    rec->ra_exit = ctx->gpr[31];
    rec->v0_saved = saved.gpr[2];
    rec->v1_saved = saved.gpr[3];
    rec->ra_saved = saved.gpr[31];
    if (restore) restore_regs(ctx, saved, keep_k0);
    rec->exit_pc = ctx->pc;
    rec->escape_reason = uint32_t(reason);
    rec->same_thread = same_thread;
    rec->restored = restore;

    // b. Exit counters, per line pending and enabled at entry.
    const uint64_t exit_cycle = psx_get_cycle_count();
    const uint64_t spent = exit_cycle >= entry_cycle ? exit_cycle - entry_cycle : 0;
    rec->cycle_exit = exit_cycle;
    irq.exc_exits_total++;
    irq.exc_cycles_total += spent;
    bool any_line = false;
    for (uint32_t line = 0; line < 11; ++line) {
        if (!(pending_entry & (1u << line))) continue;
        any_line = true;
        irq.exc_src_deliveries[line]++;
        irq.exc_src_cycles[line] += spent;
    }
    if (!any_line) {
        irq.exc_src_deliveries[11]++;
        irq.exc_src_cycles[11] += spent;
    }

    // c. RFE pops the stack itself; otherwise pop it here.
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(*sr & PSX_SR_IEC)) *sr = (*sr & ~0x3Fu) | ((*sr >> 2) & 0x0Fu);

    // d. Nesting.
    irq.in_exception = prev_in_exception;
    if (irq.exception_nest_depth > 0) irq.exception_nest_depth--;

    // e. Cooldown: a handler that acknowledged nothing would be re-entered at once.
    const uint32_t pending_now = i_stat & i_mask;
    const uint32_t controller = 1u << PSX_IRQ_CONTROLLER;
    if (pending_now && i_stat == istat_entry) irq.post_exception_cooldown_until = exit_cycle + kCooldownUnacknowledged;
    else if ((pending_now & controller) || ((istat_entry & controller) && !(i_stat & controller)))
        irq.post_exception_cooldown_until = 0;
    else irq.post_exception_cooldown_until = exit_cycle + kCooldownDefault;

    // f. The check raised the shadow verifier's suppression for this delivery.
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;

    // g. A thread switch made by the outermost handler.
    if (prev_in_exception == 0 && psx_hle_scheduler_enabled() && tcb_before && tcb_after && tcb_before != tcb_after &&
        psx_read_word(tcb_after) == kTcbInUse) {
        if (overlay_loader_shadow_native_thread_switch_bail()) return;
        bool defer = env_defer_switch() && (epc & 0x1FFF0000u) && (g_psx_dispatch_depth || g_call_unit_depth) &&
                     epc && !(epc & 3u) && epc != PSX_EXCEPTION_SENTINEL && psx_is_dispatchable(epc);
        if (defer) {
            // Continue the interrupted native code in the old thread; a later check completes the switch.
            restore_regs(ctx, saved, false);
            *sr = sr_before;
            ctx->pc = epc;
            psx_sched_set_current_tcb(ctx, tcb_before);
            irq.defer_switch_from = tcb_before;
            irq.defer_switch_target = tcb_after;
            irq.defer_switch_pending = 1;
            revoke_inline_checks();
            irq.compiled_resume_pc = 0;
            debug_server_log_thread_event(31, ctx, tcb_before, tcb_after, epc);
        } else {
            debug_server_log_thread_event(30, ctx, tcb_before, tcb_after, epc);
            irq.compiled_resume_pc = 0;
            g_dirty_interp_active = 0;
            psx_scheduler_escape(1, tcb_after, 0);
        }
    }

    // h. A present the check held back under netplay.
    if (present_flag && !irq.defer_switch_pending && psx_netplay_active()) g_gpu_vblank.flush_present();
}

}  // namespace

// ---- Escapes ----

extern "C" {

void psx_exception_longjmp(void) {
    debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    deferred_longjmp(1);
}

void psx_restore_state_escape(void) {
    if (!irq.in_exception) return;
    debug_server_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_longjmp(2);
}

int32_t psx_rfe_mark_escape(void) {
    if (!irq.in_exception) return 0;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    return irq.in_exception;
}

void psx_rfe_escape_check(CPUState* ctx) {
    if (!g_rfe_escape_pending || !irq.in_exception || ctx->pc == PSX_EXCEPTION_SENTINEL) return;
    if (psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    overlay_loader_shadow_escape_fixup(irq.exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
}

void psx_exception_run_in_place(CPUState* ctx, uint32_t handler) {
    const int32_t prev_in_exception = irq.in_exception;
    const int32_t prev_rfe_pending = g_rfe_escape_pending, prev_reason = g_exc_escape_reason;
    irq.in_exception = 1;
    revoke_inline_checks();
    irq.exception_nest_depth++;
    irq.exception_entries_total++;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    run_delivery_frame(ctx, handler, nullptr);
    g_rfe_escape_pending = prev_rfe_pending;
    g_exc_escape_reason = prev_reason;
    irq.in_exception = prev_in_exception;
    if (irq.exception_nest_depth > 0) irq.exception_nest_depth--;
}

void psx_exception_resume_parked_longjmp(void) {
    int32_t status = g_pending_exception_longjmp;
    if (!status || irq.exception_nest_depth <= 0 || psx_fiber_current() != g_exception_owner_fiber) return;
    g_pending_exception_longjmp = 0;
    overlay_loader_shadow_escape_fixup(irq.exc_setjmp_epoch);
    longjmp(exception_jmpbuf, status);
}

void psx_irq_set_handler_dispatch(PsxHandlerDispatchFn fn) { irq.handler_dispatch = fn; }
void psx_irq_set_restore_policy(int32_t policy) { irq.restore_policy_override = (policy >= 0 && policy <= 3) ? policy : -1; }

// ---- Controller ----

void psx_irq_refresh_cause_ip2(void) {
    if (!irq.cause_ptr) return;
    if (i_stat & i_mask & PSX_IRQ_LINES_MASK) *irq.cause_ptr |= PSX_CAUSE_IP2;
    else *irq.cause_ptr &= ~PSX_CAUSE_IP2;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    irq.cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t line, int32_t detail) {
    if (line > 31) return;
    i_stat |= 1u << line;
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, detail);
}

void psx_set_midframe_audio_pump(void (*pump)(void)) {
    irq.midframe_audio_pump = pump;
    psx_deadline_moved();
}

void interrupts_init(void) {
    psx_deadline_moved();
    irq.dispatch_count = 0;
    irq.in_exception = 0;
    irq.exception_nest_depth = 0;
    g_psx_dispatch_depth = 0;
    g_psx_dispatch_flat_depth = 0;
    irq.total_checks = 0;
    irq.post_exception_cooldown_until = 0;
    irq.exception_entries_total = 0;
    irq.exception_reentry_blocks = 0;
    irq.cycles_since_vblank = 0;
    i_stat = 0;
    i_mask = 0;
    irq.vblank_raise_count = 0;
    irq.defer_switch_pending = 0;
    irq.defer_switch_from = 0;
    irq.defer_switch_target = 0;
    irq.compiled_resume_pc = 0;
    g_psx_irq_last_check_pc = 0;
    g_psx_irq_last_check_cycle = ~uint64_t(0);
    irq.exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    revoke_inline_checks();
    irq.fast_base = irq.fast_total;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    irq.last_sio_seq_seen = *g_serial_port.byte_seq;
    irq.last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_resync_after_restore(void) {
    psx_deadline_moved();
    irq.post_exception_cooldown_until = 0;
    irq.dispatch_count = 0;
    irq.in_exception = 0;
    irq.exception_nest_depth = 0;
    irq.defer_switch_pending = 0;
    irq.defer_switch_from = 0;
    irq.defer_switch_target = 0;
    irq.exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    irq.compiled_resume_pc = 0;
    g_psx_irq_last_check_pc = 0;
    g_psx_irq_last_check_cycle = ~uint64_t(0);
    revoke_inline_checks();
    irq.fast_base = irq.fast_total;
    irq.total_checks = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    g_ls_suppress_record = 0;
    irq.last_sio_seq_seen = *g_serial_port.byte_seq;
    irq.last_sio_progress_cycle = psx_get_cycle_count();
    g_gpu_vblank.clear_deferred_present();
}

// ---- Vblank and scheduled events ----

void interrupts_service_scheduled_events(void) {
    update_sio_progress();
    if (irq.in_exception) return;  // a vblank due during a handler waits for the handler to end
    // The frame's length is read again after each vblank: an interlaced display alternates long and short fields.
    for (uint32_t frame = g_psx_vblank_cycles; frame && irq.cycles_since_vblank >= frame;
         frame = g_psx_vblank_cycles) {
        const uint64_t now = psx_get_cycle_count();
        if (g_serial_port.card_protocol_active()) {
            // A memory-card or pad transfer in progress holds the vblank until it ends or stalls for ten frames.
            uint64_t idle = now > irq.last_sio_progress_cycle ? now - irq.last_sio_progress_cycle : 0;
            if (idle < uint64_t(kCardStallFrames) * frame) break;
        }
        irq.cycles_since_vblank -= frame;
        irq.dispatch_count = 0;
        psx_deadline_moved();
        event_ring_record_aux(kEventDequeue, kEventSourceVblank, uint32_t(now));
        event_ring_record_aux(kEventEnqueue, kEventSourceVblank, uint32_t(now + frame));
        i_stat |= 1u << PSX_IRQ_VBLANK;
        psx_irq_refresh_cause_ip2();
        device_trace_note(PSX_IRQ_VBLANK, 0);
        irq.vblank_raise_count++;
        event_ring_record(kEventIstatRaise, PSX_IRQ_VBLANK);
        g_gpu_vblank.tick();
        psx_guest_cycle_scale_vblank();
        if (irq.midframe_audio_pump) irq.midframe_audio_pump();
    }
}

void interrupts_advance_cycles(uint32_t n) {
    uint32_t since = irq.cycles_since_vblank + n;
    irq.cycles_since_vblank = since < n ? 0xFFFFFFFFu : since;  // saturate while the vblank is held back
    interrupts_service_scheduled_events();
}

uint32_t interrupts_cycles_to_vblank(void) {
    return g_psx_vblank_cycles > irq.cycles_since_vblank ? g_psx_vblank_cycles - irq.cycles_since_vblank : 0;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return irq.cycles_since_vblank; }

uint32_t interrupts_cycles_since_vblank_now(void) {
    // Reads of registers no event changes leave the walk for later, so the counter can stand at the last walk. No
    // vblank falls between that walk and now (it is an event), so the cycles in between simply add. Inside a walk
    // and while guest time is frozen the counter is already where the devices are.
    const uint64_t synced = psx_devices_synced_cycle();
    if (psx_in_device_service || g_psx_guest_time_frozen || psx_cycle_count <= synced) return irq.cycles_since_vblank;
    const uint64_t since = uint64_t(irq.cycles_since_vblank) + (psx_cycle_count - synced);
    return since > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(since);  // saturates as the walk does
}
void interrupts_set_cycles_since_vblank(uint32_t cycles) {
    irq.cycles_since_vblank = cycles;
    psx_deadline_moved();
}

uint32_t psx_spu_sample_event_cycles_to_next(void) {
    irq.spu_queries++;
    if (!env_spu_sample_events()) { irq.spu_reject_switch++; return 0xFFFFFFFFu; }
    if (!irq.midframe_audio_pump) { irq.spu_reject_pump++; return 0xFFFFFFFFu; }
    if (!(spu_ctrl_read() & kSpuIrqEnable)) { irq.spu_reject_ctrl++; return 0xFFFFFFFFu; }
    return PSX_SPU_SAMPLE_CYCLES - uint32_t(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
}

void psx_spu_sample_event_service(void) {
    if (!env_spu_sample_events() || !irq.midframe_audio_pump || !(spu_ctrl_read() & kSpuIrqEnable)) return;
    irq.spu_services++;
    uint64_t now = psx_get_cycle_count();
    if (now % PSX_SPU_SAMPLE_CYCLES) return;
    irq.spu_pumps++;
    psx_deadline_moved();
    irq.midframe_audio_pump();
}

uint32_t cycles_to_next_event(void) {
    uint32_t best = (i_mask & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    uint32_t c = timers_cycles_to_irq(i_mask);
    if (c < best) best = c;
    c = g_cdrom_clock.cycles_to_irq(i_mask);
    if (c < best) best = c;
    c = dma_cycles_to_deliverable_irq(i_mask);
    if (c < best) best = c;
    c = g_serial_port.cycles_to_irq(i_mask);
    if (c < best) best = c;
    return best;
}

// ---- Snapshot section 4 ----

size_t interrupts_snapshot_bytes(void) { return INTERRUPTS_SNAPSHOT_BYTES; }

size_t interrupts_snapshot_write(uint8_t* out, size_t capacity) {
    if (!out || capacity < INTERRUPTS_SNAPSHOT_BYTES) return 0;
    const uint32_t words[3] = {i_stat, i_mask, irq.cycles_since_vblank};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) out[4 * w + b] = uint8_t(words[w] >> (8 * b));
    return INTERRUPTS_SNAPSHOT_BYTES;
}

int interrupts_snapshot_validate(const uint8_t* data, size_t length) {
    if (data && (length == INTERRUPTS_SNAPSHOT_BYTES || length == 8)) return 1;
    std::fprintf(stderr, "vexlan: snapshot section 4 (interrupt controller): length %zu, expected 12 or 8\n", length);
    return 0;
}

int interrupts_snapshot_read(const uint8_t* data, size_t length) {
    psx_deadline_moved();
    if (!interrupts_snapshot_validate(data, length)) return 0;
    uint32_t words[3] = {0, 0, 0};
    for (size_t w = 0; w < length / 4; ++w)
        words[w] = uint32_t(data[4 * w]) | uint32_t(data[4 * w + 1]) << 8 | uint32_t(data[4 * w + 2]) << 16 |
                   uint32_t(data[4 * w + 3]) << 24;
    i_stat = words[0];
    i_mask = words[1] & PSX_IRQ_LINES_MASK;
    irq.cycles_since_vblank = words[2];
    return 1;
}

// ---- Diagnostics ----

int32_t psx_get_in_exception(void) { return irq.in_exception; }
uint64_t psx_exception_setjmp_epoch(void) { return irq.exc_setjmp_epoch; }
uint32_t psx_irq_exception_nest_depth(void) { return uint32_t(irq.exception_nest_depth); }
uint64_t psx_irq_cooldown_until(void) { return irq.post_exception_cooldown_until; }
uint32_t psx_irq_deferred_switch_pending(void) { return uint32_t(irq.defer_switch_pending); }
uint64_t psx_vblank_raise_count(void) { return irq.vblank_raise_count; }
uint64_t psx_cdrom_deliver_count(void) { return irq.cdrom_deliver_count; }
uint64_t psx_vblank_deliver_count(void) { return irq.vblank_deliver_count; }

void psx_exception_stats(PsxExceptionStats* out) {
    out->exits = irq.exc_exits_total;
    out->cycles = irq.exc_cycles_total;
    for (int i = 0; i < 12; ++i) {
        out->src_exits[i] = irq.exc_src_deliveries[i];
        out->src_cycles[i] = irq.exc_src_cycles[i];
    }
}
uint64_t psx_irqctx_seq(void) { return irq.irqctx_seq; }

const IrqCtxRecord* psx_irqctx_get(uint64_t seq) {
    if (seq >= irq.irqctx_seq || irq.irqctx_seq - seq > PSX_IRQCTX_RING_SIZE) return nullptr;
    return &g_irqctx_ring[seq % PSX_IRQCTX_RING_SIZE];
}

void interrupts_log_last_vblank_irqctx(const char* label) {
    const IrqCtxRecord* found = nullptr;
    for (uint64_t back = 1; back <= PSX_IRQCTX_RING_SIZE && back <= irq.irqctx_seq; ++back) {
        const IrqCtxRecord* r = &g_irqctx_ring[(irq.irqctx_seq - back) % PSX_IRQCTX_RING_SIZE];
        if (r->vblank_pending) { found = r; break; }
    }
    if (!found) return;
    std::fprintf(stderr,
                 "vexlan: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x epc=%08x "
                 "v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label ? label : "?", (unsigned long long)found->seq, (unsigned long long)found->cycle_entry,
                 found->restored, found->same_thread, found->escape_reason, found->exit_pc, found->epc, found->v0_exit,
                 found->v0_saved, found->v1_exit, found->v1_saved);
    std::fflush(stderr);
}

uint64_t interrupts_cosim_hash(uint64_t h) {
    auto mix = [&h](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= (value >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    };
    mix(irq.cycles_since_vblank, 4);
    mix(irq.last_sio_progress_cycle, 8);
    mix(uint32_t(irq.in_exception) & 0xFFu, 1);
    return h;
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception) {
    if (cycles_since_vblank) *cycles_since_vblank = irq.cycles_since_vblank;
    if (in_exception) *in_exception = uint32_t(irq.in_exception);
}

void psx_get_freeze_diag(uint64_t* total_checks, int32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks) {
    if (total_checks) *total_checks = irq.total_checks;
    if (dispatch_count) *dispatch_count = int32_t(irq.dispatch_count);
    if (in_exception) *in_exception = uint32_t(irq.in_exception);
    if (cooldown_left) {
        uint64_t now = psx_get_cycle_count();
        uint64_t left = irq.post_exception_cooldown_until > now ? irq.post_exception_cooldown_until - now : 0;
        *cooldown_left = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(left);
    }
    if (exception_entries) *exception_entries = irq.exception_entries_total;
    if (reentry_blocks) *reentry_blocks = irq.exception_reentry_blocks;
}

}  // extern "C"

// ---- Interrupt check points ----

namespace {

constexpr uint32_t kMaintenancePeriod = 16384;
constexpr uint32_t kNetplayVblankOnlyPc0 = 0x8006CD54u, kNetplayVblankOnlyPc1 = 0x800768C8u;

// After a translated device read the clock may stand a few cycles behind where the read walked the devices (the
// steps into the block after it give back what the interpreter absorbs there, before that block charges them), and
// the steps may have left timing fields for that block's first load: a capture there would resume with the devices
// walked from the clock again and without the fields, so it waits for the next check.
bool devices_ahead_of_clock() {
    return psx_devices_synced_cycle() > psx_cycle_count_now() || psx_devices_next_load_pending();
}

// Host work that needs a capturable machine: each may capture, or load a snapshot and long-jump to the scheduler.
void maintenance_polls(CPUState* ctx, uint32_t pc) {
    if (devices_ahead_of_clock()) return;
    savestate_poll(ctx, pc);
    psx_netplay_poll_snap(ctx, pc);
    psx_selfcheck_poll(ctx, pc);
    psx_rewind_poll(ctx, pc);
    psx_deadline_moved();  // a loaded state or a netplay step may have changed any device
}

void fast_path_maintenance(CPUState* ctx) {
    if ((++irq.fast_total - irq.fast_base) % kMaintenancePeriod == 0 || g_psx_savestate_pending) {
        maintenance_polls(ctx, irq.compiled_resume_pc);
        debug_server_poll();
    }
}

uint32_t software_pending(const CPUState* ctx) { return ctx->cop0[13] & ctx->cop0[12] & 0x300u; }

// Completes a thread switch that a handler postponed; false when the check must be left now.
bool complete_deferred_switch(CPUState* ctx) {
    if (!irq.defer_switch_pending || !psx_hle_scheduler_enabled()) return true;
    const uint32_t from = irq.defer_switch_from, target = irq.defer_switch_target;
    if (from && target && from == psx_sched_current_tcb(ctx)) {
        const uint32_t resume = g_psx_irq_last_check_pc;
        if (!resume || (resume & 3u) || !psx_is_dispatchable(resume) || g_cosim_dirty_pump_site != 0)
            return true;  // not a place to leave the old thread from; a later check tries again
        if (overlay_loader_shadow_native_thread_switch_bail()) return false;
        irq.defer_switch_pending = 0;
        irq.defer_switch_from = irq.defer_switch_target = 0;
        psx_sched_save_context(ctx, from, resume);
        psx_sched_set_current_tcb(ctx, target);
        debug_server_log_thread_event(32, ctx, from, target, resume);
        g_dirty_interp_active = 0;
        irq.compiled_resume_pc = 0;
        psx_scheduler_escape(1, target, 0);
        return false;
    }
    irq.defer_switch_pending = 0;
    irq.defer_switch_from = irq.defer_switch_target = 0;
    debug_server_log_thread_event(33, ctx, from, target, 0);
    return true;
}

enum class Eval { leave, quick, full, gate };

// The check after the pending charges were committed: every path.
__attribute__((noinline)) void check_committed(CPUState* ctx) {
    int present_flag = 0;
    bool suppressed = false;  // this check raised the shadow verifier's suppression count
    Eval next;

    if (psx_netplay_active()) {
        uint32_t offered = offered_resume();
        if (offered) g_psx_irq_last_check_pc = offered;
        if (!irq.in_exception && !irq.defer_switch_pending) {
            g_gpu_vblank.flush_present();
            present_flag = psx_interrupt_delivery_needed(ctx);
        }
        if (!irq.in_exception && (i_stat & i_mask) == 1u &&
            (g_psx_irq_last_check_pc == kNetplayVblankOnlyPc0 || g_psx_irq_last_check_pc == kNetplayVblankOnlyPc1))
            goto leave;
    }

    if (irq.in_exception) {
        irq.path_entry_slow++;
        next = (ctx->cop0[12] & PSX_SR_IEC) ? Eval::full : Eval::leave;
    } else {
        if (g_psx_savestate_pending && !devices_ahead_of_clock()) {
            savestate_poll(ctx, offered_resume());
            psx_deadline_moved();
            // The self-check saves and reloads at the edges save states use: in the interpreter they are the only
            // ones with a resumable PC (the fast path's polls get the compiled resume PC, which it does not set).
            if (psx_selfcheck_enabled()) psx_selfcheck_poll(ctx, offered_resume());
        }
        irq.path_entry_slow++;
        const uint32_t sr = ctx->cop0[12];
        uint32_t hw = i_stat & i_mask;
        if (irq.in_exception) {
            next = (sr & PSX_SR_IEC) ? Eval::full : Eval::leave;
        } else if (!irq.defer_switch_pending && hw && (sr & (PSX_SR_IEC | PSX_SR_IM_HW)) != (PSX_SR_IEC | PSX_SR_IM_HW)) {
            irq.path_entry_slow--;  // counted as a fast-path check
            irq.path_fast_sr++;      // masked fast path: pending but not deliverable
            fast_path_maintenance(ctx);
            goto leave;
        } else {
            if (g_idle_skip_enabled < 0) psx_idle_skip_is_enabled();  // latches the setting
            if (!hw && !software_pending(ctx) && !irq.defer_switch_pending) {
                if (g_idle_skip_enabled > 0) {
                    g_psx_irq_last_check_pc = offered_resume();
                    g_psx_irq_last_check_cycle = psx_get_cycle_count();
                    psx_idle_note_check(ctx, g_psx_irq_last_check_pc);  // may move the clock to the next event
                    hw = i_stat & i_mask;
                }
                if (!hw) {
                    irq.path_entry_slow--;  // idle fast path: nothing pending; counted as a fast-path check
                    fast_path_maintenance(ctx);
                    goto leave;
                }
            }
            next = (hw && !irq.defer_switch_pending) ? Eval::quick : Eval::full;
        }
    }
    if (next == Eval::leave) goto leave;

    g_psx_irq_last_check_pc = offered_resume();
    g_psx_irq_last_check_cycle = psx_get_cycle_count();
    g_ls_suppress_record++;
    suppressed = true;
    irq.total_checks++;
    if (next == Eval::quick) {
        if (irq.total_checks % kMaintenancePeriod == 0 || g_psx_savestate_pending) {
            maintenance_polls(ctx, g_psx_irq_last_check_pc);
            debug_server_poll();
        }
    } else {
        if (irq.total_checks % kMaintenancePeriod == 0) debug_server_poll();
        update_sio_progress();
        if (!irq.in_exception) interrupts_service_scheduled_events();
        if (!(i_stat & i_mask)) psx_idle_note_check(ctx, g_psx_irq_last_check_pc);
        if (!irq.in_exception) {
            maintenance_polls(ctx, g_psx_irq_last_check_pc);
            if (!complete_deferred_switch(ctx)) goto leave;
            irq.dispatch_count++;
        }
        if (i_stat != irq.last_istat) {
            irq.last_istat = i_stat;
            event_ring_record(4, i_stat);
        }
    }

    // Gate.
    {
        irq.path_eval++;
        const uint32_t sr = ctx->cop0[12];
        const uint32_t hw = i_stat & i_mask;
        const uint32_t sw = software_pending(ctx);
        if (!hw && !sw) {
            set_gate(0);
            goto leave;
        }
        if (irq.in_exception) {
            bool refuse = true;
            if (irq.exception_nest_depth >= 2) irq.nestgate_depth++;
            else if (g_rfe_escape_pending) irq.nestgate_rfepend++;
            else if (g_exc_escape_reason) irq.nestgate_escreason++;
            else if (!(sr & PSX_SR_IEC)) irq.nestgate_iec++;
            else refuse = false;
            if (refuse) {
                irq.exception_reentry_blocks++;
                set_gate(0x201);
                goto leave;
            }
        }
        if (irq.post_exception_cooldown_until) {
            if (psx_get_cycle_count() < irq.post_exception_cooldown_until) {
                set_gate(0x202);
                goto leave;
            }
            irq.post_exception_cooldown_until = 0;
        }
        if (!(sr & PSX_SR_IEC)) {
            set_gate(0x203);
            goto leave;
        }
        if ((hw && (sr & PSX_SR_IM_HW)) || sw) {
            deliver(ctx, present_flag);  // its exit lowers the suppression count and flushes the present
            return;
        }
        set_gate(0x204);
    }

leave:
    if (present_flag && !irq.defer_switch_pending) g_gpu_vblank.flush_present();
    if (suppressed && g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// Every block exit of generated code comes here. The two fast paths of the common case (no netplay, no handler, no
// save request, no deferred switch, idle skip off) are decided inline; everything else takes check_committed.
inline __attribute__((always_inline)) void check(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return;
    revoke_inline_checks();  // granted again below when the check ends on the fast path
    const uint32_t* cell = g_psx_cyc_local_acc;
    if ((cell && *cell) || g_psx_cyc_batch) psx_cyc_batch_flush();
    if (__builtin_expect(g_psx_device_steps_on != 0u, 0)) psx_device_steps_expire();
    if (__builtin_expect(irq.in_exception | g_psx_savestate_pending | irq.defer_switch_pending | g_idle_skip_enabled, 0) ||
        psx_netplay_active()) {
        check_committed(ctx);
        return;
    }
    const uint32_t sr = ctx->cop0[12];
    if (i_stat & i_mask) {
        if ((sr & (PSX_SR_IEC | PSX_SR_IM_HW)) == (PSX_SR_IEC | PSX_SR_IM_HW)) {
            check_committed(ctx);
            return;
        }
        irq.path_fast_sr++;
    } else {
        if (ctx->cop0[13] & sr & 0x300u) {
            check_committed(ctx);
            return;
        }
    }
    const uint64_t since_reset = ++irq.fast_total - irq.fast_base;
    if (__builtin_expect(since_reset % kMaintenancePeriod == 0, 0)) {
        maintenance_polls(ctx, irq.compiled_resume_pc);
        debug_server_poll();
    }
    // No handler, no deferred switch, no netplay: generated code may count idle checks itself until the next
    // maintenance is due (psx_gen_helpers.h). Whatever sets one of those again revokes the grant.
    irq.inline_granted = g_psx_irq_inline_checks = kMaintenancePeriod - 1 - since_reset % kMaintenancePeriod;
}

}  // namespace

extern "C" {

void psx_check_interrupts(CPUState* ctx) { check(ctx); }

void psx_check_interrupts_at(CPUState* ctx, uint32_t resume) {
    const uint32_t saved = irq.compiled_resume_pc;
    irq.compiled_resume_pc = resume;
    check(ctx);
    irq.compiled_resume_pc = saved;
}

int32_t psx_interrupts_checked_at_current_cycle(uint32_t pc) { return psx_irq_checked_at_current_cycle(pc); }

int32_t psx_check_interrupts_idle_at(CPUState* ctx, uint32_t pc) { return psx_check_interrupts_idle_inline(ctx, pc); }

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t resume) {
    if (psx_interrupts_checked_at_current_cycle(resume)) return;
    psx_check_interrupts_at(ctx, resume);
}

int32_t psx_interrupt_delivery_needed(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return 0;
    if (irq.defer_switch_pending) { irq.need_defer++; return 1; }
    if (!(i_stat & i_mask)) { irq.skip_none++; return 0; }
    const uint32_t sr = ctx->cop0[12];
    if ((sr & (PSX_SR_IEC | PSX_SR_IM_HW)) != (PSX_SR_IEC | PSX_SR_IM_HW)) { irq.skip_sr++; return 0; }
    if (irq.post_exception_cooldown_until && psx_get_cycle_count() < irq.post_exception_cooldown_until) {
        irq.skip_cooldown++;
        return 0;
    }
    if (irq.in_exception && (irq.exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        irq.skip_nested++;
        return 0;
    }
    irq.need_irq++;
    return 1;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (!pc || (pc & 3u)) return;
    irq.compiled_resume_pc = pc;
    g_psx_irq_last_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    revoke_inline_checks();  // netplay starts and stops here: its check prelude must not be skipped
    irq.compiled_resume_pc = 0;
    g_psx_irq_last_check_pc = 0;
    g_psx_irq_last_check_cycle = ~uint64_t(0);
}

uint32_t psx_last_irq_check_pc(void) { return g_psx_irq_last_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return irq.compiled_resume_pc; }
uint64_t psx_last_irq_check_cycle(void) { return g_psx_irq_last_check_cycle; }

int32_t psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (psx_mod_function_entry_active() || irq.snapshot_host_call_depth > 0) return 0;
    const int32_t site = g_cosim_dirty_pump_site;
    // Rovivoiled code and native overlays check at block edges, except where a device load's steps have already
    // given back what the next block's words absorb.
    if (site == 0) return psx_device_steps_ahead() ? 0 : 1;
    // Nested dispatchers are resumable only when every one of them came from a call out of interpreted code.
    if ((g_psx_dispatch_depth > 1 && g_psx_dispatch_depth > g_psx_dispatch_flat_depth) || pc == 0) return 0;
    if (irq.in_exception || g_call_unit_depth || (pc & 3u)) return 0;
    if (!g_dirty_safe_resume_pc || (g_dirty_safe_resume_pc & kPhysMask) != (pc & kPhysMask)) return 0;
    return (site >= 1 && site <= 4) || site == 6;
}

int32_t psx_irq_resume_context_snapshot_safe(void) {
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }
uint32_t psx_irq_resume_context_snapshot_site(void) { return uint32_t(g_cosim_dirty_pump_site); }

void psx_snapshot_host_call_begin(void) { irq.snapshot_host_call_depth++; }
void psx_snapshot_host_call_end(void) {
    if (irq.snapshot_host_call_depth > 0) irq.snapshot_host_call_depth--;
}
void psx_snapshot_host_call_reset(void) { irq.snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth(void) { return irq.snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { irq.snapshot_host_call_depth = depth; }

uint64_t psx_interrupt_total_checks(void) { return irq.total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) {
    fold_inline_checks();
    return uint32_t(irq.fast_total - irq.fast_base);
}
uint32_t psx_irq_last_gate(void) { return irq.last_gate; }

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = irq.need_defer;
    if (need_irq) *need_irq = irq.need_irq;
    if (skip_none) *skip_none = irq.skip_none;
    if (skip_sr) *skip_sr = irq.skip_sr;
    if (skip_cooldown) *skip_cooldown = irq.skip_cooldown;
    if (skip_nested) *skip_nested = irq.skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entries, uint64_t* fast_masked, uint64_t* fast_none,
                                   uint64_t* total_checks, uint64_t* evaluations, uint64_t* deliveries) {
    fold_inline_checks();
    if (entries) *entries = irq.path_entry_slow + irq.fast_total;
    if (fast_masked) *fast_masked = irq.path_fast_sr;
    if (fast_none) *fast_none = irq.fast_total - irq.path_fast_sr;
    if (total_checks) *total_checks = irq.total_checks;
    if (evaluations) *evaluations = irq.path_eval;
    if (deliveries) *deliveries = irq.irq_deliver_count;
}

}  // extern "C"

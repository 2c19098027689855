// The guest kernel's threads as the runtime sees them: contexts saved to and restored from thread control blocks,
// and ChangeThread, performed either by an escape to the run loop (high-level scheduler) or by giving every guest
// thread a fiber of its own. Long jumps leave these frames (the escape, exception escapes): only C-style state lives
// on them.
#include <cstdio>
#include <cstdlib>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cpu/traps.h"
#include "runtime/cpu/traps_deps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_fiber.h"
#include "runtime/scheduler.h"

extern "C" {
uint32_t g_pc0_reason;
PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING_SIZE];
uint32_t g_thread_ctx_seq;
}

namespace {

constexpr uint32_t kRegK0 = 26, kRegA1 = 5, kRegSp = 29, kRegRa = 31;
constexpr uint32_t kMaxHostThreads = 32;
constexpr uint32_t kDefaultStackKb = 1024, kMinStackKb = 256;
constexpr uint32_t kParityThreadSwitch = 1;  // parity-trace event kind of a thread switch

// Thread event codes for the debug server.
enum ThreadEvent : int32_t {
    kEvSaved = 1,
    kEvRestored = 2,
    kEvRequest = 3,
    kEvInvalid = 4,
    kEvAlreadyCurrent = 5,
    kEvNotSaved = 6,
    kEvTargetNotInUse = 7,
    kEvSwitched = 8,
    kEvCameBack = 9,
    kEvFiberStarted = 10,
    kEvFiberReturned = 11,
    kEvFiberToReturn = 12,
    kEvFiberDispatchEnded = 13,
    kEvChangeThread = 20,
    kEvChangeThreadInException = 24,
    kEvFiberDispatchEndedInException = 26,
};

// One guest thread that has run on a fiber.
struct HostThread {
    uint32_t tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber;  // where to go when this thread's code ends
    uint32_t return_tcb;     // made current again when this thread's code ends
    CPUState* ctx;
    int32_t used;
    int32_t owns_fiber;  // created for this record; the converted main thread's fiber never is
    int32_t ended;       // the body returned, or the thread was found free when it was switched away from
};

struct ThreadState {
    HostThread threads[kMaxHostThreads];
    PsxFiber* main_fiber;  // the converted host thread, kept for the process
    int32_t hle_default = 1;
};
ThreadState s_threads;

// -1 when PSX_HLE_SCHEDULER is unset or empty, else 0 or 1.
int32_t env_hle_scheduler() {
    static const int32_t value = [] {
        const char* text = std::getenv("PSX_HLE_SCHEDULER");
        if (!text || !*text) return -1;
        return text[0] == '0' ? 0 : 1;
    }();
    return value;
}

void log_event(int32_t code, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
    debug_server_log_thread_event(code, cpu, a, b, c);
}

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* where) {
    char text[160];
    std::snprintf(text, sizeof text, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_SENTINEL, tcb, where);
    trap_crash(text);
}

void ring_append(const CPUState* cpu, uint8_t kind, uint32_t tcb, uint32_t resume) {
    const uint32_t seq = g_thread_ctx_seq++;
    PsxThreadCtxEntry& entry = g_thread_ctx_ring[seq % PSX_THREAD_CTX_RING_SIZE];
    entry.seq = seq;
    entry.frame = uint32_t(s_frame_count);
    entry.kind = kind;
    entry.tcb = tcb;
    entry.resume = resume;
    entry.sp = cpu->gpr[kRegSp];
    entry.ra = cpu->gpr[kRegRa];
    entry.sr = cpu->cop0[12];
    entry.epc = cpu->cop0[14];
}

// The KU/IE stack of SR: pushed as on exception entry, popped as by RFE.
uint32_t sr_pushed(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
uint32_t sr_popped(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }

uint32_t tcb_status(const CPUState* cpu, uint32_t tcb) { return cpu->read_word(tcb); }

// Leaves the system call through the kernel's current thread: its saved registers and resume address, as the
// kernel's own exception return would. Inside an exception the handler's frame is left by a long jump.
int32_t return_through_current(CPUState* cpu) {
    const uint32_t process_block = cpu->read_word(PSX_KERNEL_PCB_PTR);
    const uint32_t tcb = process_block ? cpu->read_word(process_block) : 0;
    if (!process_block || !tcb) {
        const uint32_t sr = cpu->cop0[12];
        cpu->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        cpu->pc = cpu->cop0[14];
        return 1;
    }
    for (uint32_t i = 1; i < 32; i++) cpu->gpr[i] = cpu->read_word(tcb + PSX_TCB_OFF_GPR(i));
    cpu->hi = cpu->read_word(tcb + PSX_TCB_OFF_HI);
    cpu->lo = cpu->read_word(tcb + PSX_TCB_OFF_LO);
    cpu->cop0[12] = sr_popped(cpu->read_word(tcb + PSX_TCB_OFF_SR));
    cpu->pc = cpu->read_word(tcb + PSX_TCB_OFF_EPC);
    if (psx_get_in_exception()) {
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

HostThread* find_thread(uint32_t tcb) {
    for (HostThread& thread : s_threads.threads)
        if (thread.used && thread.tcb == tcb) return &thread;
    return nullptr;
}

HostThread* take_free_thread() {
    for (HostThread& thread : s_threads.threads) {
        if (thread.used) continue;
        thread = HostThread{};
        thread.used = 1;
        return &thread;
    }
    trap_crash("BIOS thread fiber table full");
}

// A fiber may be named by two records when the guest kernel changed its current thread without ChangeThread;
// freeing it for one would leave the other pointing at freed memory.
bool fiber_named_elsewhere(const HostThread* owner) {
    for (const HostThread& thread : s_threads.threads)
        if (&thread != owner && thread.used && thread.fiber == owner->fiber) return true;
    return false;
}

// What both modes check first. Returns the call's result when the request ends here, -1 to go on with the switch.
int32_t screen_request(CPUState* cpu, uint32_t current, uint32_t target, uint32_t reason_if_current) {
    log_event(kEvRequest, cpu, current, target, 0);
    if (!psx_tcb_is_valid(cpu, current) || !psx_tcb_is_valid(cpu, target)) {
        log_event(kEvInvalid, cpu, current, target, 0);
        return return_through_current(cpu);
    }
    if (target == current) {
        log_event(kEvAlreadyCurrent, cpu, target, target, cpu->gpr[kRegRa]);
        if (reason_if_current) g_pc0_reason = reason_if_current;
        cpu->pc = 0;
        return 0;
    }
    return -1;
}

int32_t change_thread_hle(CPUState* cpu, uint32_t target) {
    const uint32_t current = psx_sched_current_tcb(cpu);
    const uint32_t ra = cpu->gpr[kRegRa];
    const int32_t screened = screen_request(cpu, current, target, 0);
    if (screened >= 0) return screened;
    if (tcb_status(cpu, target) != PSX_TCB_STATUS_IN_USE) {
        log_event(kEvTargetNotInUse, cpu, current, target, 0);
        return return_through_current(cpu);
    }
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    const uint32_t status = tcb_status(cpu, current);
    if (status == PSX_TCB_STATUS_IN_USE || status == PSX_TCB_STATUS_FREE) psx_save_context_to_tcb(cpu, current, ra);
    psx_sched_set_current_tcb(cpu, target);
    g_sched_return_tcb = current;
    psx_sched_escape_ring_append(cpu, current, target);
    log_event(kEvSwitched, cpu, current, target, 0);
    if (parity_trace_is_armed())
        parity_trace_record(kParityThreadSwitch, cpu->pc, ra, cpu->gpr[kRegSp], target, traps_parity_rw, cpu);
    // The run loop restores the target from its TCB and dispatches its resume address.
    psx_scheduler_escape(PSX_SCHED_ESCAPE_CURRENT_THREAD, target, 0);
}

int32_t change_thread_fiber(CPUState* cpu, uint32_t target) {
    const uint32_t current = psx_sched_current_tcb(cpu);
    const uint32_t ra = cpu->gpr[kRegRa];
    ds_note_thread_switch();
    const int32_t screened = screen_request(cpu, current, target, 1);
    if (screened >= 0) return screened;
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    if (!s_threads.main_fiber) {
        s_threads.main_fiber = psx_fiber_convert_thread();
        if (!s_threads.main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    PsxFiber* const running = psx_fiber_current();

    HostThread* self = find_thread(current);
    if (!self) self = take_free_thread();
    self->tcb = current;
    self->fiber = running;
    self->ctx = cpu;
    self->used = 1;
    self->owns_fiber = running != s_threads.main_fiber;
    self->ended = 0;

    const uint32_t status = tcb_status(cpu, current);
    if (status == PSX_TCB_STATUS_IN_USE || status == PSX_TCB_STATUS_FREE) psx_save_context_to_tcb(cpu, current, ra);
    const bool resume_self = status == PSX_TCB_STATUS_IN_USE;
    if (!resume_self) {
        if (status == PSX_TCB_STATUS_FREE) self->ended = 1;
        log_event(kEvNotSaved, cpu, current, target, 0);
    }

    HostThread* peer = find_thread(target);
    if (!psx_tcb_is_valid(cpu, target) || tcb_status(cpu, target) != PSX_TCB_STATUS_IN_USE) {
        log_event(kEvTargetNotInUse, cpu, current, target, 0);
        return return_through_current(cpu);
    }
    if (!peer || !peer->fiber || peer->ended) {
        if (!peer) {
            peer = take_free_thread();
        } else if (peer->ended && peer->owns_fiber && peer->fiber && peer->fiber != running &&
                   !fiber_named_elsewhere(peer)) {
            psx_fiber_destroy(peer->fiber);
        }
        peer->tcb = target;
        peer->ctx = cpu;
        peer->return_fiber = nullptr;
        peer->return_tcb = 0;
        peer->owns_fiber = 1;
        peer->ended = 0;
        peer->fiber = psx_fiber_create(psx_thread_fiber_stack_bytes(), psx_thread_fiber_entry, peer);
        if (!peer->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    }
    peer->return_tcb = current;
    peer->return_fiber = running;
    psx_sched_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    log_event(kEvSwitched, cpu, current, target, 0);

    // Dispatcher invocations are counted per host stack: the target's count is its own, and ours is ours again when
    // control comes back.
    const int32_t dispatch_depth = g_psx_dispatch_depth, flat_depth = g_psx_dispatch_flat_depth;
    psx_fiber_switch(peer->fiber);
    g_psx_dispatch_depth = dispatch_depth;
    g_psx_dispatch_flat_depth = flat_depth;

    if (resume_self && psx_tcb_is_valid(cpu, current)) {
        psx_sched_set_current_tcb(cpu, current);
        psx_restore_context_from_tcb(cpu, current);
    }
    // An exception delivered on this fiber may have been left while another fiber ran: finish leaving it here.
    psx_exception_resume_parked_longjmp();
    log_event(kEvCameBack, cpu, target, current, 0);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

}  // namespace

extern "C" void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume) {
    if (resume == PSX_EXCEPTION_SENTINEL) sentinel_fatal(tcb, "save_context_to_tcb");
    for (uint32_t i = 1; i < 32; i++)
        if (i != kRegK0) cpu->write_word(tcb + PSX_TCB_OFF_GPR(i), cpu->gpr[i]);
    cpu->write_word(tcb + PSX_TCB_OFF_EPC, resume);
    cpu->write_word(tcb + PSX_TCB_OFF_HI, cpu->hi);
    cpu->write_word(tcb + PSX_TCB_OFF_LO, cpu->lo);
    cpu->write_word(tcb + PSX_TCB_OFF_SR, sr_pushed(cpu->cop0[12]));
    cpu->write_word(tcb + PSX_TCB_OFF_CAUSE, cpu->cop0[13]);
    ring_append(cpu, 0, tcb, resume);
    log_event(kEvSaved, cpu, tcb, tcb, resume);
}

extern "C" uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    for (uint32_t i = 1; i < 32; i++)
        if (i != kRegK0) cpu->gpr[i] = cpu->read_word(tcb + PSX_TCB_OFF_GPR(i));
    cpu->hi = cpu->read_word(tcb + PSX_TCB_OFF_HI);
    cpu->lo = cpu->read_word(tcb + PSX_TCB_OFF_LO);
    cpu->cop0[12] = sr_popped(cpu->read_word(tcb + PSX_TCB_OFF_SR));
    cpu->cop0[13] = cpu->read_word(tcb + PSX_TCB_OFF_CAUSE);
    psx_irq_refresh_cause_ip2();
    const uint32_t resume = cpu->read_word(tcb + PSX_TCB_OFF_EPC);
    cpu->gpr[kRegK0] = resume;
    if (resume == PSX_EXCEPTION_SENTINEL) sentinel_fatal(tcb, "restore_context_from_tcb");
    ring_append(cpu, 1, tcb, resume);
    log_event(kEvRestored, cpu, psx_sched_current_tcb(cpu), tcb, resume);
    return resume;
}

extern "C" int32_t psx_change_thread(CPUState* cpu) {
    const uint32_t pc_at_entry = cpu->pc;
    const uint32_t target = cpu->gpr[kRegA1];
    const bool in_exception = psx_get_in_exception() != 0;
    log_event(in_exception ? kEvChangeThreadInException : kEvChangeThread, cpu, psx_sched_current_tcb(cpu), target,
              pc_at_entry);
    // A handler's switch is the handler's own business: it returns into whatever thread is current.
    if (in_exception) return return_through_current(cpu);
    return psx_hle_scheduler_enabled() ? change_thread_hle(cpu, target) : change_thread_fiber(cpu, target);
}

extern "C" void psx_thread_fiber_entry(void* record) {
    HostThread* const self = static_cast<HostThread*>(record);
    CPUState* const cpu = self->ctx;
    log_event(kEvFiberStarted, cpu, psx_sched_current_tcb(cpu), self->tcb, 0);
    psx_sched_set_current_tcb(cpu, self->tcb);
    const uint32_t start = psx_restore_context_from_tcb(cpu, self->tcb);
    g_pc0_reason = 0;
    g_psx_dispatch_depth = 0;  // a fresh host stack
    g_psx_dispatch_flat_depth = 0;
    if (start != 0) psx_dispatch(cpu, start);

    const uint32_t current = psx_sched_current_tcb(cpu);
    log_event(psx_get_in_exception() ? kEvFiberDispatchEndedInException : kEvFiberDispatchEnded, cpu, current,
              self->tcb, g_pc0_reason);
    log_event(kEvFiberReturned, cpu, current, self->tcb, start);
    self->ended = 1;
    if (self->return_fiber) {
        if (psx_tcb_is_valid(cpu, self->return_tcb)) {
            psx_sched_set_current_tcb(cpu, self->return_tcb);
            psx_restore_context_from_tcb(cpu, self->return_tcb);
        }
        log_event(kEvFiberToReturn, cpu, self->tcb, self->return_tcb, 0);
        psx_fiber_switch(self->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

extern "C" void psx_thread_fibers_reset(void) {
    PsxFiber* const running = psx_fiber_current();
    for (HostThread& thread : s_threads.threads) {
        if (thread.used && thread.owns_fiber && thread.fiber && thread.fiber != running &&
            !fiber_named_elsewhere(&thread))
            psx_fiber_destroy(thread.fiber);
        thread.fiber = nullptr;  // also hides it from the next record's check
        thread.used = 0;
    }
    for (HostThread& thread : s_threads.threads) thread = HostThread{};
}

extern "C" uint32_t psx_thread_fibers_used(void) {
    uint32_t used = 0;
    for (const HostThread& thread : s_threads.threads) used += thread.used ? 1u : 0u;
    return used;
}

extern "C" int32_t psx_hle_scheduler_enabled(void) {
    const int32_t env = env_hle_scheduler();
    return env >= 0 ? env : s_threads.hle_default;
}

extern "C" void psx_hle_scheduler_set_default(int32_t flag) { s_threads.hle_default = flag ? 1 : 0; }

extern "C" uint32_t psx_thread_fiber_stack_kb_from(const char* value) {
    if (!value || !*value) return kDefaultStackKb;
    // Leading decimal digits, saturating; anything else counts as 0 and so as the minimum.
    uint32_t kb = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; p++) {
        const uint32_t digit = uint32_t(*p - '0');
        kb = kb > (UINT32_MAX - digit) / 10 ? UINT32_MAX : kb * 10 + digit;
    }
    return kb <= 255 ? kMinStackKb : kb;
}

extern "C" size_t psx_thread_fiber_stack_bytes(void) {
    static const size_t bytes = size_t(psx_thread_fiber_stack_kb_from(std::getenv("PSX_FIBER_STACK_KB"))) * 1024u;
    return bytes;
}

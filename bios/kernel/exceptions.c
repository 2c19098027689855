// The exception handler's C half and what hangs on it. The entry (kernel_entry.S) saves the interrupted context in
// the current TCB and calls kernel_exception on the exception stack, which runs the four priority chains in order
// (0: system calls, 1: the vblank and the root counters, 2: the pads and cards (pad.c), 3: the default interrupt
// handler), then leaves through the exit buffer (HookEntryInt; by default straight to ReturnFromException). A chain
// function may also leave at once through ReturnFromException, skipping everything after it.
#include "kernel.h"

#define IRQ_LINES 11u
#define CLASS_RCNT 0xF2000000u
#define CLASS_EXCEPTION 0xF0000010u
#define SPEC_INTERRUPT 0x0002u
#define SPEC_GENERAL 0x1000u
#define SPEC_SYSCALL 0x4000u
#define EXC_INTERRUPT 0u
#define EXC_SYSCALL 8u
#define CHAINS 4u

/* The priority chains: per priority its first element and a spare word (the standard 8-byte layout). */
static IntRP* chains[CHAINS][2];
static IntRP syscall_element, rcnt_elements[4], default_element;
static u32 rcnt_clear[4];     // ChangeClearRCnt: acknowledge and return after delivering
static u32 irq_auto_ack;      // SetIrqAutoAck: lines the default handler acknowledges
static u32 default_exit[12];  // the exit buffer ResetEntryInt applies
static u32* exit_buffer;
u32 pad_clear_vblank;

static u32 exception_code(void) { return (current_tcb()[TCB_CAUSE] >> 2) & 0x1Fu; }

// C(03h): unlinks the element wherever it is in its chain; 0 when it is not there.
u32 sys_deq_int_rp(u32 priority, IntRP* element) {
    if (priority >= CHAINS) return 0;
    for (IntRP** link = &chains[priority][0]; *link; link = &(*link)->next) {
        if (*link != element) continue;
        *link = element->next;
        return 1;
    }
    return 0;
}

// C(02h): the element goes first in its chain. One already on a chain leaves it first: linked twice, it would close
// the chain into a loop the handler never leaves.
u32 sys_enq_int_rp(u32 priority, IntRP* element) {
    if (priority >= CHAINS || !element) return 0;
    for (u32 i = 0; i < CHAINS; i++) sys_deq_int_rp(i, element);
    element->next = chains[priority][0];
    chains[priority][0] = element;
    return 1;
}

/* ---- System calls (priority 0) ---- */

static u32 syscall_check(void) { return exception_code() == EXC_SYSCALL; }

// 1 and 2 switch interrupts off and on for when the context resumes (the CPU side normally answers them itself), 3
// makes another TCB current, any other number is an event for whoever opened one. Returns past the syscall.
static u32 syscall_handle(u32 unused) {
    (void)unused;
    volatile u32* tcb = current_tcb();
    const u32 enable_bits = 0x404u;  // IEp and the hardware line
    tcb[TCB_EPC] += 4;
    switch (tcb[TCB_REGS + 4]) {
    case 0: break;
    case 1:
        tcb[TCB_REGS + 2] = (tcb[TCB_SR] & enable_bits) == enable_bits;
        tcb[TCB_SR] &= ~enable_bits;
        break;
    case 2: tcb[TCB_SR] |= enable_bits; break;
    case 3: set_current_tcb(tcb[TCB_REGS + 5]); break;
    default: deliver_event(CLASS_EXCEPTION, SPEC_SYSCALL); break;
    }
    return_from_exception();
}

// C(01h)
static u32 enqueue_syscall_handler(u32 priority) {
    syscall_element.func1 = syscall_check;
    syscall_element.func2 = syscall_handle;
    return sys_enq_int_rp(priority, &syscall_element);
}

/* ---- The vblank and the root counters (priority 1) ---- */

// An event for the counter's interrupt; with its clear flag the line is acknowledged and the exception ends here.
static u32 rcnt_interrupt(u32 n) {
    u32 bit = rcnt_irq_bit(n);
    if (!(WORD(I_STAT) & WORD(I_MASK) & bit)) return 0;
    deliver_event(CLASS_RCNT | n, SPEC_INTERRUPT);
    if (rcnt_clear[n]) {
        WORD(I_STAT) = ~bit;
        return_from_exception();
    }
    return 0;
}
static u32 rcnt0_interrupt(void) { return rcnt_interrupt(0); }
static u32 rcnt1_interrupt(void) { return rcnt_interrupt(1); }
static u32 rcnt2_interrupt(void) { return rcnt_interrupt(2); }
static u32 vblank_interrupt(void) { return rcnt_interrupt(3); }

// C(00h): counter 0 last, the vblank first.
static u32 enqueue_timer_and_vblank_irqs(u32 priority) {
    u32 (*const handlers[4])(void) = {rcnt0_interrupt, rcnt1_interrupt, rcnt2_interrupt, vblank_interrupt};
    u32 done = 1;
    for (u32 n = 0; n < 4; n++) {
        rcnt_elements[n].func1 = handlers[n];
        rcnt_elements[n].func2 = 0;
        done &= sys_enq_int_rp(priority, &rcnt_elements[n]);
    }
    return done;
}

// C(0Ah): the flag's old value; 0 for a counter that does not exist.
u32 change_clear_rcnt(u32 n, u32 flag) {
    if (n > 3) return 0;
    u32 old = rcnt_clear[n];
    rcnt_clear[n] = flag;
    return old;
}

// B(5Bh)
static void change_clear_pad(u32 flag) { pad_clear_vblank = flag; }

/* ---- The default interrupt handler (priority 3) ---- */

// The event class of each interrupt line: 0xF0000000 | this.
static const unsigned char irq_event_class[IRQ_LINES] = {1, 2, 3, 4, 5, 6, 6, 8, 11, 9, 10};

// A general event for every pending line, acknowledged only when SetIrqAutoAck asked for it.
static u32 default_interrupt(void) {
    u32 pending = WORD(I_STAT) & WORD(I_MASK);
    for (u32 line = 0; line < IRQ_LINES; line++) {
        u32 bit = 1u << line;
        if (!(pending & bit)) continue;
        deliver_event(0xF0000000u | irq_event_class[line], SPEC_GENERAL);
        if (irq_auto_ack & bit) WORD(I_STAT) = ~bit;
    }
    return 0;
}

// C(0Ch)
static u32 init_def_int(u32 priority) {
    default_element.func1 = default_interrupt;
    default_element.func2 = 0;
    return sys_enq_int_rp(priority, &default_element);
}

// C(0Dh): the flag's old value.
static u32 set_irq_auto_ack(u32 line, u32 flag) {
    if (line >= IRQ_LINES) return 0;
    u32 bit = 1u << line, old = (irq_auto_ack & bit) != 0;
    irq_auto_ack = flag ? irq_auto_ack | bit : irq_auto_ack & ~bit;
    return old;
}

/* ---- The handler and its exit ---- */

// A(40h): an exception no handler took ends the run with a line naming it.
static void unresolved_exception(void) {
    volatile u32* tcb = current_tcb();
    kernel_fatal(OPENBIOS_FATAL_EXCEPTION, tcb[TCB_CAUSE], tcb[TCB_EPC]);
}

void kernel_exception(void) {
    for (u32 priority = 0; priority < CHAINS; priority++) {
        for (IntRP* element = chains[priority][0]; element;) {
            IntRP* next = element->next;  // a handler may take itself off its chain
            u32 result = element->func1 ? element->func1() : 0;
            if (result && element->func2) element->func2(result);
            element = next;
        }
    }
    if (exception_code() != EXC_INTERRUPT) {
        deliver_event(CLASS_EXCEPTION, SPEC_GENERAL);
        unresolved_exception();
    }
    k_longjmp(exit_buffer, 1);
}

// B(18h) ResetEntryInt, alias SetDefaultExitFromException: the exit goes straight to ReturnFromException on the
// exception stack. The buffer's address.
static u32* reset_entry_int(void) {
    for (u32 i = 0; i < 12; i++) default_exit[i] = 0;
    default_exit[0] = (u32)return_from_exception;
    default_exit[1] = OPENBIOS_EXCEPTION_STACK - 4;
    exit_buffer = default_exit;
    return default_exit;
}

// B(19h) HookEntryInt, alias SetCustomExitFromException: a setjmp buffer the handler's exit resumes with v0 = 1
// (none: the default exit).
static void hook_entry_int(u32* buffer) {
    if (buffer) exit_buffer = buffer;
    else reset_entry_int();
}

// C(07h): the exception vector, and its copy at 0 (where programs reading through a null pointer find it).
static void install_exception_handlers(void) {
    u32 target = (u32)exception_entry;
    for (u32 at = 0x80000000u; at <= 0x80000080u; at += 0x80u) {
        WORD(at) = 0x3C1A0000u | ((target + 0x8000u) >> 16);  // lui k0, hi
        WORD(at + 4) = 0x275A0000u | (target & 0xFFFFu);       // addiu k0, k0, lo
        WORD(at + 8) = 0x03400008u;                             // jr k0
        WORD(at + 12) = 0;
    }
}

void exceptions_install(void) {
    for (u32 i = 0; i < CHAINS; i++) chains[i][0] = 0;
    for (u32 n = 0; n < 4; n++) rcnt_clear[n] = 1;
    pad_clear_vblank = 1;
    irq_auto_ack = 0;
    reset_entry_int();
    enqueue_syscall_handler(0);
    enqueue_timer_and_vblank_irqs(1);
    init_def_int(3);
    install_exception_handlers();
    WORD(OPENBIOS_VAR_EXCB_BASE) = (u32)chains;
    WORD(OPENBIOS_VAR_EXCB_SIZE) = sizeof chains;

    a0_table[0x40] = (u32)unresolved_exception;
    b0_table[0x17] = (u32)return_from_exception;
    b0_table[0x18] = (u32)reset_entry_int;
    b0_table[0x19] = (u32)hook_entry_int;
    b0_table[0x5B] = (u32)change_clear_pad;
    c0_table[0x00] = (u32)enqueue_timer_and_vblank_irqs;
    c0_table[0x01] = (u32)enqueue_syscall_handler;
    c0_table[0x02] = (u32)sys_enq_int_rp;
    c0_table[0x03] = (u32)sys_deq_int_rp;
    c0_table[0x06] = (u32)exception_entry;
    c0_table[0x07] = (u32)install_exception_handlers;
    c0_table[0x0A] = (u32)change_clear_rcnt;
    c0_table[0x0C] = (u32)init_def_int;
    c0_table[0x0D] = (u32)set_irq_auto_ack;
}

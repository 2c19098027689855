// The kernel of the project's own BIOS: low-RAM vectors, the A0/B0/C0 call tables, kernel variables, events and
// threads in the standard PS1 layout, the root counters, and the exception handler's C half.
#include "exec.h"
#include "kernel.h"
#include "openbios_layout.h"

void exception_entry(void);
void a0_dispatch(void);
void b0_dispatch(void);
void c0_dispatch(void);

u32 a0_table[0xC0];
u32 b0_table[0x60];
u32 c0_table[0x20];

#define TCB_WORDS 48   /* 192 bytes */
#define EVCB_WORDS 7   /* 28 bytes */

/* Thread control block words: status, then registers 1..31 at 2 + i, the resume address, HI, LO, SR and Cause. */
enum { TCB_STATUS = 0, TCB_REGS = 2, TCB_EPC = 34, TCB_SR = 37 };
#define TCB_FREE 0x1000u
#define TCB_IN_USE 0x4000u
#define THREAD_HANDLE 0xFF000000u

/* Event control block words. */
enum { EV_CLASS = 0, EV_STATUS = 1, EV_SPEC = 2, EV_MODE = 3, EV_HANDLER = 4 };
#define EV_FREE 0u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u
#define EVENT_HANDLE 0xF1000000u

/* Standard event classes and specs the kernel delivers. */
#define CLASS_RCNT 0xF2000000u     /* | counter: 0..2 root counters, 3 vblank */
#define CLASS_SYSCALL 0xF0000010u
#define SPEC_INTERRUPT 0x0002u
#define SPEC_SYSCALL 0x4000u

/* Hardware registers (KSEG1). */
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u
#define RCNT_COUNT(n) (0xBF801100u + 16u * (n))
#define RCNT_MODE(n) (0xBF801104u + 16u * (n))
#define RCNT_TARGET(n) (0xBF801108u + 16u * (n))
#define RCNT_VBLANK 3u
/* SetRCnt flags: 0x0001 the slow clock (counter 2: cycles / 8; counters 0 and 1 their alternate source), 0x1000 an
 * interrupt at the target. The counter always resets at the target and repeats. */
#define RCNT_FLAG_SLOW_CLOCK 0x0001u
#define RCNT_FLAG_INTERRUPT 0x1000u
#define RCNT_MODE_BASE 0x0048u     /* reset at target, repeat */
#define RCNT_MODE_IRQ 0x0010u

static u32 process_block[4];
static volatile u32 tcbs[OPENBIOS_TCB_MAX][TCB_WORDS];
static volatile u32 evcbs[OPENBIOS_EVCB_MAX][EVCB_WORDS];
/* Blocks in use: the defaults, or what a disc's SYSTEM.CNF asks for (kernel_set_conf). Variables live in the BSS:
 * the kernel's image in RAM must stay as the ROM has it. */
static u32 tcb_count, evcb_count;

// Writes "lui reg, hi; addiu reg, reg, lo; jr reg; nop" at address (reg 26 = k0, 8 = t0).
static void write_jump_stub(u32 address, u32 reg, u32 target) {
    u32 hi = (target + 0x8000u) >> 16;
    WORD(address) = 0x3C000000u | (reg << 16) | hi;
    WORD(address + 4) = 0x24000000u | (reg << 21) | (reg << 16) | (target & 0xFFFFu);
    WORD(address + 8) = (reg << 21) | 0x08u;
    WORD(address + 12) = 0;
}

/* ---- Events ---- */

static volatile u32* event_block(u32 event) {
    u32 index = event & 0xFFFFu;
    return index < evcb_count ? evcbs[index] : 0;
}

// B(07h): mode-call events get their handler called, mode-mark events become ready.
static u32 deliver_event(u32 event_class, u32 spec) {
    for (u32 i = 0; i < evcb_count; i++) {
        volatile u32* block = evcbs[i];
        if (block[EV_STATUS] != EV_ENABLED || block[EV_CLASS] != event_class || block[EV_SPEC] != spec) continue;
        if (block[EV_MODE] == EV_MODE_MARK) block[EV_STATUS] = EV_READY;
        else if (block[EV_MODE] == EV_MODE_CALL && block[EV_HANDLER]) call_event_handler(block[EV_HANDLER]);
    }
    return 0;
}

// B(08h): the first free block, disabled until EnableEvent.
static u32 open_event(u32 event_class, u32 spec, u32 mode, u32 handler) {
    for (u32 i = 0; i < evcb_count; i++) {
        volatile u32* block = evcbs[i];
        if (block[EV_STATUS] != EV_FREE) continue;
        block[EV_CLASS] = event_class;
        block[EV_SPEC] = spec;
        block[EV_MODE] = mode;
        block[EV_HANDLER] = handler;
        block[EV_STATUS] = EV_DISABLED;
        return EVENT_HANDLE | i;
    }
    return 0xFFFFFFFFu;
}

// B(09h)
static u32 close_event(u32 event) {
    volatile u32* block = event_block(event);
    if (!block) return 0;
    block[EV_STATUS] = EV_FREE;
    return 1;
}

// B(0Bh): 1 once per delivery; the event goes back to waiting.
static u32 test_event(u32 event) {
    volatile u32* block = event_block(event);
    if (!block || block[EV_STATUS] != EV_READY) return 0;
    block[EV_STATUS] = EV_ENABLED;
    return 1;
}

// B(0Ch) and B(0Dh): an open block changes state; a free one stays free.
static u32 set_event_state(u32 event, u32 status) {
    volatile u32* block = event_block(event);
    if (!block) return 0;
    if (block[EV_STATUS] != EV_FREE) block[EV_STATUS] = status;
    return 1;
}
static u32 enable_event(u32 event) { return set_event_state(event, EV_ENABLED); }
static u32 disable_event(u32 event) { return set_event_state(event, EV_DISABLED); }

/* ---- Threads ---- */

// B(0Eh): a thread that starts at pc with sp and gp, interrupts enabled once it runs.
static u32 open_thread(u32 pc, u32 sp, u32 gp) {
    for (u32 i = 0; i < tcb_count; i++) {
        volatile u32* tcb = tcbs[i];
        if (tcb[TCB_STATUS] != TCB_FREE) continue;
        for (u32 w = 1; w < TCB_WORDS; w++) tcb[w] = 0;
        tcb[TCB_REGS + 28] = gp;
        tcb[TCB_REGS + 29] = sp;
        tcb[TCB_REGS + 30] = sp;
        tcb[TCB_EPC] = pc;
        tcb[TCB_SR] = 0x404u;  // the previous-IEc bit and the hardware line: the restore pops it into IEc
        tcb[TCB_STATUS] = TCB_IN_USE;
        return THREAD_HANDLE | i;
    }
    return 0xFFFFFFFFu;
}

static volatile u32* thread_block(u32 thread) {
    u32 index = thread & 0xFFFFu;
    return index < tcb_count ? tcbs[index] : 0;
}

// B(0Fh)
static u32 close_thread(u32 thread) {
    volatile u32* tcb = thread_block(thread);
    if (!tcb) return 0;
    tcb[TCB_STATUS] = TCB_FREE;
    return 1;
}

// B(10h): 1 once the calling thread runs again; 0 for a handle that names no open thread.
static u32 change_thread(u32 thread) {
    volatile u32* tcb = thread_block(thread);
    if (!tcb || tcb[TCB_STATUS] != TCB_IN_USE) return 0;
    return switch_to_tcb((u32)tcb);
}

/* ---- Root counters (class 0xF2000000 | n; n = 3 is the vblank) ---- */

static u32 rcnt_irq_bit(u32 n) { return n == RCNT_VBLANK ? 1u : 0x10u << n; }

// B(02h): programs a counter's target and mode; StartRCnt enables its interrupt line.
static u32 set_rcnt(u32 spec, u32 target, u32 flags) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    if (n == RCNT_VBLANK) return 1;
    u32 mode = RCNT_MODE_BASE;
    if (flags & RCNT_FLAG_SLOW_CLOCK) mode |= n == 2 ? 0x200u : 0x100u;
    if (flags & RCNT_FLAG_INTERRUPT) mode |= RCNT_MODE_IRQ;
    WORD(RCNT_TARGET(n)) = target & 0xFFFFu;
    WORD(RCNT_MODE(n)) = mode;  // writing the mode also zeroes the count
    return 1;
}

// B(03h)
static u32 get_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    return n < RCNT_VBLANK ? WORD(RCNT_COUNT(n)) & 0xFFFFu : 0;
}

// B(04h) and B(05h)
static u32 start_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    WORD(I_MASK) |= rcnt_irq_bit(n);
    return 1;
}
static u32 stop_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    WORD(I_MASK) &= ~rcnt_irq_bit(n);
    return 1;
}

// B(06h)
static u32 reset_rcnt(u32 spec) {
    u32 n = spec - CLASS_RCNT;
    if (n > RCNT_VBLANK) return 0;
    if (n < RCNT_VBLANK) WORD(RCNT_COUNT(n)) = 0;
    return 1;
}

/* ---- Boot ---- */

void kernel_init(void) {
    write_jump_stub(0x80000080u, 26, (u32)exception_entry);
    write_jump_stub(0x800000A0u, 8, (u32)a0_dispatch);
    write_jump_stub(0x800000B0u, 8, (u32)b0_dispatch);
    write_jump_stub(0x800000C0u, 8, (u32)c0_dispatch);

    a0_table[0x06] = OPENBIOS_ROM_EXIT;
    a0_table[0x17] = (u32)k_strcmp;
    a0_table[0x19] = (u32)k_strcpy;
    a0_table[0x1B] = (u32)k_strlen;
    a0_table[0x2A] = (u32)k_memcpy;
    a0_table[0x2B] = (u32)k_memset;
    a0_table[0x2C] = (u32)k_memmove;
    a0_table[0x2D] = (u32)k_memcmp;
    a0_table[0x3C] = OPENBIOS_ROM_TTY_PUTCHAR;
    a0_table[0x3E] = (u32)k_puts;
    a0_table[0x3F] = (u32)k_printf;
    a0_table[0x44] = (u32)flush_cache;

    a0_table[0x42] = (u32)exec_load;
    a0_table[0x43] = (u32)exec_program;
    a0_table[0x51] = (u32)exec_load_and_run;

    b0_table[0x02] = (u32)set_rcnt;
    b0_table[0x03] = (u32)get_rcnt;
    b0_table[0x04] = (u32)start_rcnt;
    b0_table[0x05] = (u32)stop_rcnt;
    b0_table[0x06] = (u32)reset_rcnt;
    b0_table[0x07] = (u32)deliver_event;
    b0_table[0x08] = (u32)open_event;
    b0_table[0x09] = (u32)close_event;
    b0_table[0x0B] = (u32)test_event;
    b0_table[0x0C] = (u32)enable_event;
    b0_table[0x0D] = (u32)disable_event;
    b0_table[0x0E] = (u32)open_thread;
    b0_table[0x0F] = (u32)close_thread;
    b0_table[0x10] = (u32)change_thread;
    b0_table[0x3D] = OPENBIOS_ROM_TTY_PUTCHAR;
    b0_table[0x3F] = (u32)k_puts;

    kernel_set_conf(OPENBIOS_EVCB_COUNT, OPENBIOS_TCB_COUNT);
    devices_install();
}

// The number of event and thread control blocks (SYSTEM.CNF's EVENT and TCB), at most what the kernel has room for. Every block starts free except thread 0, the boot thread; the kernel variables publish the
// arrays' sizes.
void kernel_set_conf(u32 events, u32 threads) {
    if (events > OPENBIOS_EVCB_MAX || threads > OPENBIOS_TCB_MAX) {
        k_printf("BIOS: EVENT = %x, TCB = %x: the kernel has room for %x events and %x threads (hexadecimal)\n",
                 events, threads, OPENBIOS_EVCB_MAX, OPENBIOS_TCB_MAX);
        if (events > OPENBIOS_EVCB_MAX) events = OPENBIOS_EVCB_MAX;
        if (threads > OPENBIOS_TCB_MAX) threads = OPENBIOS_TCB_MAX;
    }
    if (events) evcb_count = events;  // 0: not given, kept
    if (threads) tcb_count = threads;
    for (u32 i = 0; i < OPENBIOS_EVCB_MAX; i++) evcbs[i][EV_STATUS] = EV_FREE;
    for (u32 i = 1; i < OPENBIOS_TCB_MAX; i++) tcbs[i][TCB_STATUS] = TCB_FREE;
    process_block[0] = (u32)tcbs[0];
    tcbs[0][TCB_STATUS] = TCB_IN_USE;  // the boot thread
    WORD(OPENBIOS_VAR_PCB_PTR) = (u32)process_block;
    WORD(OPENBIOS_VAR_TCB_BASE) = (u32)tcbs;
    WORD(OPENBIOS_VAR_TCB_SIZE) = tcb_count * TCB_WORDS * 4;
    WORD(OPENBIOS_VAR_EVCB_BASE) = (u32)evcbs;
    WORD(OPENBIOS_VAR_EVCB_SIZE) = evcb_count * EVCB_WORDS * 4;
}

// Starts a PS-X EXE whose header and text are in RAM: its BSS cleared, the instruction cache flushed, gp from the
// header and sp from the header's stack (or the default top of RAM).
static void start_exe(u32 header) {
    u32 entry = WORD(header + 0x10);
    u32 gp = WORD(header + 0x14);
    u32 bss = WORD(header + 0x28), bss_size = WORD(header + 0x2C);
    u32 sp = WORD(header + 0x30) + WORD(header + 0x34);
    if (!sp) sp = 0x801FFF00u;
    if (bss_size) k_memset((void*)bss, 0, bss_size);
    flush_cache();
    __asm__ volatile("move $gp, %0\n\tmove $sp, %1\n\tjr %2\n\tnop" : : "r"(gp), "r"(sp), "r"(entry));
}

// After the shell: starts the PS-X EXE a loader placed in RAM, else boots from the disc in the drive, else idles.
void kernel_boot_exe(void) {
    u32 header = WORD(OPENBIOS_VAR_BOOT_EXE);
    if (!header) header = cd_boot();
    if (header) start_exe(header);
    for (;;) {
    }
}

/* ---- Exceptions ---- */

/* Words of the exception entry's register save area. */
enum { SAVED_A0 = 4 };

// Acknowledges and turns into events the interrupt lines the kernel owns: the vblank and the root counters.
static void service_interrupts(void) {
    u32 pending = WORD(I_STAT) & WORD(I_MASK);
    pad_card_irq();
    for (u32 n = 0; n <= RCNT_VBLANK; n++) {
        u32 bit = rcnt_irq_bit(n);
        if (!(pending & bit)) continue;
        WORD(I_STAT) = ~bit;
        deliver_event(CLASS_RCNT | n, SPEC_INTERRUPT);
    }
}

// Called by the exception entry with Cause, EPC and the saved registers; returns the address to resume at.
u32 kernel_exception(u32 cause, u32 epc, const u32* saved) {
    u32 code = (cause >> 2) & 0x1Fu;
    if (code == 0) {
        service_interrupts();
        return epc;
    }
    if (code == 8) {
        // System calls 1 to 3 never get here (critical sections and thread switches are the CPU side's); any number
        // above them is an event for whoever opened one.
        if (saved[SAVED_A0] > 3) deliver_event(CLASS_SYSCALL, SPEC_SYSCALL);
        return epc + 4;
    }
    return epc;
}

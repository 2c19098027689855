// The kernel of the project's own BIOS: low-RAM vectors, the A0/B0/C0 call tables, kernel variables, events and
// threads in the standard PS1 layout, and the exception handler's C half.
#include "openbios_layout.h"

typedef unsigned int u32;

void exception_entry(void);
void a0_dispatch(void);
void b0_dispatch(void);
void c0_dispatch(void);

u32 a0_table[0xC0];
u32 b0_table[0x60];
u32 c0_table[0x20];

#define TCB_COUNT 4
#define EVCB_COUNT 16
#define TCB_WORDS 48   /* 192 bytes */
#define EVCB_WORDS 7   /* 28 bytes */

static u32 process_block[4];
static u32 tcbs[TCB_COUNT][TCB_WORDS];
static u32 evcbs[EVCB_COUNT][EVCB_WORDS];

#define WORD(address) (*(volatile u32*)(address))

// Writes "lui reg, hi; addiu reg, reg, lo; jr reg; nop" at address (reg 26 = k0, 8 = t0).
static void write_jump_stub(u32 address, u32 reg, u32 target) {
    u32 hi = (target + 0x8000u) >> 16;
    WORD(address) = 0x3C000000u | (reg << 16) | hi;
    WORD(address + 4) = 0x24000000u | (reg << 21) | (reg << 16) | (target & 0xFFFFu);
    WORD(address + 8) = (reg << 21) | 0x08u;
    WORD(address + 12) = 0;
}

static int std_out_puts(const char* s) {
    typedef void (*putchar_fn)(int);
    putchar_fn put = (putchar_fn)OPENBIOS_ROM_TTY_PUTCHAR;
    while (*s) put(*s++);
    return 0;
}

static u32 enter_critical_section(void) { return 0; }

void kernel_init(void) {
    write_jump_stub(0x80000080u, 26, (u32)exception_entry);
    write_jump_stub(0x800000A0u, 8, (u32)a0_dispatch);
    write_jump_stub(0x800000B0u, 8, (u32)b0_dispatch);
    write_jump_stub(0x800000C0u, 8, (u32)c0_dispatch);

    a0_table[0x06] = OPENBIOS_ROM_EXIT;
    a0_table[0x3C] = OPENBIOS_ROM_TTY_PUTCHAR;
    a0_table[0x3E] = (u32)std_out_puts;
    b0_table[0x3D] = OPENBIOS_ROM_TTY_PUTCHAR;
    b0_table[0x3F] = (u32)std_out_puts;
    a0_table[0x00] = (u32)enter_critical_section;

    process_block[0] = (u32)tcbs[0];
    tcbs[0][0] = 0x4000;  // the boot thread is in use
    for (int i = 1; i < TCB_COUNT; i++) tcbs[i][0] = 0x1000;
    WORD(OPENBIOS_VAR_PCB_PTR) = (u32)process_block;
    WORD(OPENBIOS_VAR_TCB_BASE) = (u32)tcbs;
    WORD(OPENBIOS_VAR_TCB_SIZE) = sizeof tcbs;
    WORD(OPENBIOS_VAR_EVCB_BASE) = (u32)evcbs;
    WORD(OPENBIOS_VAR_EVCB_SIZE) = sizeof evcbs;
}

// Called by the exception entry with Cause and EPC; returns the address to resume at.
u32 kernel_exception(u32 cause, u32 epc) {
    u32 code = (cause >> 2) & 0x1F;
    if (code == 8) return epc + 4;  // system calls the runtime does not handle itself: return past the syscall
    return epc;                     // interrupts: the devices' handlers come with events
}

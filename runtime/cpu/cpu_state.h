/* The guest CPU record shared by generated code, overlay shards, BIOS modules, the interpreter and the runtime.
 * Its layout is an external binary interface: fields in this order, naturally aligned, nothing in between.
 * This header is C (generated units are C11) and C++. */
#ifndef VEXLAN_RUNTIME_CPU_STATE_H
#define VEXLAN_RUNTIME_CPU_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CPUState {
    uint32_t gpr[32];       /* r0 stays 0; 29 sp, 31 ra, 26 k0 (resume address of the BIOS thread switcher) */
    uint32_t pc;            /* where execution continues after the current native function, or a resume key; 0 = none */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];      /* 8 BadVaddr, 12 SR, 13 Cause, 14 EPC */
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    /* Memory slow paths: the bus's psx_read_word ... psx_write_byte; halves and bytes come back zero-extended. A half
     * or byte store hands over the storing register whole: memory keeps its low bytes, a device register what it
     * latches of the bus. */
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    uint32_t (*read_half)(uint32_t address);
    void (*write_half)(uint32_t address, uint32_t value);
    uint32_t (*read_byte)(uint32_t address);
    void (*write_byte)(uint32_t address, uint32_t value);
    /* Load-timing model (guest cycles). */
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t read_absorb[33];     /* one per register, entry 32 = no register */
    uint8_t read_absorb_which;
    uint8_t read_fudge;          /* register whose load completed at the last step; 32 = none */
    uint8_t load_delay_reg;      /* register of the load in flight; 32 = none */
    uint32_t load_delay_absorb;
} CPUState;

/* The load-timing fields at rest: no load in flight, nothing left to absorb, no register absorbing. */
static inline void psx_cpu_timing_rest(CPUState* cpu) {
    memset(cpu->read_absorb, 0, sizeof cpu->read_absorb);
    cpu->read_absorb_which = 0u;
    cpu->read_fudge = 32u;
    cpu->load_delay_reg = 32u;
    cpu->load_delay_absorb = 0u;
}

/* The cycles a load from main RAM holds the CPU after its own: the read is not overlapped with the instructions
 * after it, so such a load costs 1 + PSX_RAM_LOAD_STALL wherever it stands (interpreted and translated alike). */
#define PSX_RAM_LOAD_STALL 4u

/* The first 131 words (gpr through gte_ctrl) are the persistent architectural state. */
#define PSX_CPU_ARCH_WORDS 131u

/* SR and Cause bits the runtime tests. */
#define PSX_SR_IEC 0x00000001u
#define PSX_SR_IM_HW 0x00000400u  /* interrupt mask of the hardware interrupt line (IP2) */
#define PSX_SR_ISC 0x00010000u    /* isolate cache */
#define PSX_SR_BEV 0x00400000u

/* The CPU's segments: KUSEG's first 512 MiB, KSEG0 and KSEG1 reach the physical map; a data access to KUSEG past
 * that or to KSEG2 (but the CPU's own control registers at 0xFFFE0000-0xFFFE01FF, cache control among them) reaches
 * nothing and raises a data bus error. Inline: the interpreter and generated code test every access that leaves
 * main RAM. */
static inline int psx_bus_error_at(uint32_t address) {
    return address - 0x20000000u < 0x60000000u || (address >= 0xC0000000u && address - 0xFFFE0000u >= 0x200u);
}

/* Guest kernel thread control blocks: 192 bytes; word 0x108 -> process block -> current TCB; 0x110/0x114 the array. */
#define PSX_TCB_SIZE 192u
#define PSX_TCB_STATUS_IN_USE 0x4000u
#define PSX_TCB_STATUS_FREE 0x1000u
#define PSX_TCB_OFF_GPR(i) (8u + 4u * (uint32_t)(i))
#define PSX_TCB_OFF_EPC 136u
#define PSX_TCB_OFF_HI 140u
#define PSX_TCB_OFF_LO 144u
#define PSX_TCB_OFF_SR 148u
#define PSX_TCB_OFF_CAUSE 152u
#define PSX_KERNEL_PCB_PTR 0x108u
#define PSX_KERNEL_TCB_BASE 0x110u
#define PSX_KERNEL_TCB_SIZE 0x114u

/* Stored as EPC when an interrupt has no usable resume address; never a valid resume point. */
#define PSX_EXCEPTION_SENTINEL 0x80000048u

/* A guest function: takes the record, returns nothing, leaves its successor in pc. */
typedef void (*PsxGuestFn)(CPUState* cpu);

/* Non-zero when pc names a place execution can continue: neither 0 nor the exception sentinel. */
static inline int psx_is_dispatchable(uint32_t pc) { return pc != 0u && pc != PSX_EXCEPTION_SENTINEL; }

/* Non-zero when tcb is an element of the kernel's TCB array at base with size bytes. The subtraction wraps, so an
 * address below the base is rejected by the size test. */
static inline int psx_tcb_valid_in(uint32_t base, uint32_t size, uint32_t tcb) {
    uint32_t offset = tcb - base;
    return base != 0u && size != 0u && offset < size && offset % PSX_TCB_SIZE == 0u;
}

/* The same test against the array the guest kernel currently describes (words 0x110 and 0x114), read through the
 * record's bus callback so that it sees memory exactly as guest code does. */
static inline int psx_tcb_is_valid(const CPUState* cpu, uint32_t tcb) {
    return psx_tcb_valid_in(cpu->read_word(PSX_KERNEL_TCB_BASE), cpu->read_word(PSX_KERNEL_TCB_SIZE), tcb);
}

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

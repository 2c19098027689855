// Threads on the kernel's thread control blocks in the standard layout, and the process block that names the
// current one. Switching is system call 3 (the CPU side performs it); the exception handler saves and resumes the
// current thread's context in its block.
#include "kernel.h"

#define THREAD_HANDLE 0xFF000000u

static u32 process_block[1];
static volatile u32 tcbs[OPENBIOS_TCB_MAX][TCB_WORDS];
static u32 tcb_count;

volatile u32* current_tcb(void) { return (volatile u32*)process_block[0]; }
void set_current_tcb(u32 tcb) { process_block[0] = tcb; }

// C(05h): the first free block, or -1.
static u32 free_thread_slot(void) {
    for (u32 i = 0; i < tcb_count; i++)
        if (tcbs[i][TCB_STATUS] == TCB_FREE) return i;
    return 0xFFFFFFFFu;
}

// B(0Eh): a thread that starts at pc with sp and gp, interrupts enabled once it runs.
static u32 open_thread(u32 pc, u32 sp, u32 gp) {
    u32 i = free_thread_slot();
    if (i == 0xFFFFFFFFu) return i;
    volatile u32* tcb = tcbs[i];
    for (u32 w = 1; w < TCB_WORDS; w++) tcb[w] = 0;
    tcb[TCB_REGS + 28] = gp;
    tcb[TCB_REGS + 29] = sp;
    tcb[TCB_REGS + 30] = sp;
    tcb[TCB_EPC] = pc;
    tcb[TCB_SR] = 0x404u;  // the previous-IEc bit and the hardware line: the restore pops it into IEc
    tcb[TCB_STATUS] = TCB_IN_USE;
    return THREAD_HANDLE | i;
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

// The number of blocks in use (0: kept). Every block starts free except block 0, the boot thread, which is current.
void threads_configure(u32 count) {
    if (count) tcb_count = count;
    for (u32 i = 1; i < OPENBIOS_TCB_MAX; i++) tcbs[i][TCB_STATUS] = TCB_FREE;
    tcbs[0][TCB_STATUS] = TCB_IN_USE;
    process_block[0] = (u32)tcbs[0];
    WORD(OPENBIOS_VAR_PCB_PTR) = (u32)process_block;
    WORD(OPENBIOS_VAR_PCB_SIZE) = sizeof process_block;
    WORD(OPENBIOS_VAR_TCB_BASE) = (u32)tcbs;
    WORD(OPENBIOS_VAR_TCB_SIZE) = tcb_count * TCB_WORDS * 4;
}

u32 threads_count(void) { return tcb_count; }

void threads_install(void) {
    b0_table[0x0E] = (u32)open_thread;
    b0_table[0x0F] = (u32)close_thread;
    b0_table[0x10] = (u32)change_thread;
    c0_table[0x05] = (u32)free_thread_slot;
}

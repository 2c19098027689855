// What the kernel's C files and its assembly share. Each service area lives in its own file and fills its entries
// of the call tables from its install function, which kernel_init calls. Kernel variables live in the BSS (set up by
// the install functions), never in initialised data: the kernel's image in RAM must stay as the ROM has it.
#ifndef VEXLAN_BIOS_KERNEL_H
#define VEXLAN_BIOS_KERNEL_H

#include "openbios_layout.h"

typedef unsigned int u32;

#define WORD(address) (*(volatile u32*)(address))

/* The interrupt controller's status (write 0 bits to acknowledge) and mask. */
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u

/* kernel.c: the call tables. The A0 table lies at its standard address; an entry nobody filled names its table's
 * unimplemented stub, which reports the table and function number through the fatal trap. */
#define a0_table ((u32*)OPENBIOS_A0_TABLE)
extern u32 b0_table[OPENBIOS_B0_COUNT];
extern u32 c0_table[OPENBIOS_C0_COUNT];
void kernel_set_conf(u32 events, u32 threads);
void kernel_fatal(u32 what, u32 a1, u32 a2) __attribute__((noreturn));
/* A(57h) and its kind: the entries that do nothing and answer 0. */
u32 return_zero(void);

/* kernel_entry.S */
void call_event_handler(u32 handler);
u32 switch_to_tcb(u32 tcb);
void flush_cache(void);
void exception_entry(void);                                /* C(06h): where the vector at 0x80 jumps */
void return_from_exception(void) __attribute__((noreturn)); /* B(17h): resumes the current TCB's context */
int k_setjmp(u32* buffer);                                  /* A(13h): ra, sp, fp, s0..s7, gp (12 words) */
void k_longjmp(u32* buffer, int value) __attribute__((noreturn));
void unimplemented_a0(void);
void unimplemented_b0(void);
void unimplemented_c0(void);

/* fs.c: the pad, memory-card and file services' table entries and devices (devices.h). */
void devices_install(void);

/* cd_boot.c: the boot from the disc; the loaded program's header, 0 when there is none to start. */
u32 cd_boot(void);

/* Thread control block words: status, then registers 0..31 at 2 + i, the resume address, HI, LO, SR and Cause. */
enum { TCB_STATUS = 0, TCB_REGS = 2, TCB_EPC = 34, TCB_HI = 35, TCB_LO = 36, TCB_SR = 37, TCB_CAUSE = 38,
       TCB_WORDS = 48 };
#define TCB_FREE 0x1000u
#define TCB_IN_USE 0x4000u

/* threads.c */
void threads_install(void);
void threads_configure(u32 count);
u32 threads_count(void);
volatile u32* current_tcb(void);
void set_current_tcb(u32 tcb);

/* events.c */
void events_install(void);
void events_configure(u32 count);
u32 events_count(void);
u32 deliver_event(u32 event_class, u32 spec);

/* timers.c: root counters; n = 3 is the vblank. */
#define RCNT_VBLANK 3u
void timers_install(void);
u32 rcnt_irq_bit(u32 n);

/* exceptions.c: the exception handler's priority chains and the interrupt handlers on them. */
void exceptions_install(void);
void kernel_exception(void) __attribute__((noreturn));
/* ChangeClearPad's flag: whether the pad and card handler acknowledges the vblank and returns from the exception. */
extern u32 pad_clear_vblank;
/* An element of a priority chain (SysEnqIntRP): func1 runs first; when it answers non-zero, func2 runs with it. */
typedef struct IntRP {
    struct IntRP* next;
    u32 (*func2)(u32);
    u32 (*func1)(void);
    u32 unused;
} IntRP;
u32 sys_enq_int_rp(u32 priority, IntRP* element);
u32 sys_deq_int_rp(u32 priority, IntRP* element);
u32 change_clear_rcnt(u32 n, u32 flag);

/* printf.c: console output and printf (A(3Fh)). */
void printf_install(void);
void tty_putchar(int ch);
int k_puts(const char* s);
int k_printf(const char* format, ...);

/* libc.c: the string, memory, character, number, sorting and searching functions of the A0 table. */
void libc_install(void);
u32 k_strlen(const char* s);
int k_strcmp(const char* a, const char* b);
char* k_strcpy(char* dst, const char* src);
void* k_memcpy(void* dst, const void* src, u32 length);
void* k_memmove(void* dst, const void* src, u32 length);
void* k_memset(void* dst, int value, u32 length);
int k_memcmp(const void* a, const void* b, u32 length);

/* heap.c: InitHeap, malloc and their kind; the kernel's own memory (B(00h), B(01h)). */
void heap_install(void);

/* gpu.c, cd_init.c, system.c */
void gpu_install(void);
void cd_init_install(void);
void system_install(void);
/* C(1Dh): 1 when the card file functions are to find deleted files too. */
u32 card_find_mode(void);

#endif

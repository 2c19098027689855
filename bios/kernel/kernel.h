// What the kernel's C files and its assembly share.
#ifndef VEXLAN_BIOS_KERNEL_H
#define VEXLAN_BIOS_KERNEL_H

typedef unsigned int u32;

#define WORD(address) (*(volatile u32*)(address))

/* kernel_entry.S */
void call_event_handler(u32 handler);
u32 switch_to_tcb(u32 tcb);
void flush_cache(void);

/* kernel.c */
void kernel_set_conf(u32 events, u32 threads);

/* fs.c and pad.c: the pad, memory-card and file services' table entries and devices; the vblank pad poll, called
 * by the interrupt handler on every interrupt. */
void devices_install(void);
void pad_card_irq(void);

/* cd_boot.c: the boot from the disc; the loaded program's header, 0 when there is none to start. */
u32 cd_boot(void);

/* kernel_lib.c: the string, memory and console helpers of the A0 table. */
void tty_putchar(int ch);
int k_puts(const char* s);
int k_printf(const char* format, ...);
u32 k_strlen(const char* s);
int k_strcmp(const char* a, const char* b);
char* k_strcpy(char* dst, const char* src);
void* k_memcpy(void* dst, const void* src, u32 length);
void* k_memmove(void* dst, const void* src, u32 length);
void* k_memset(void* dst, int value, u32 length);
int k_memcmp(const void* a, const void* b, u32 length);

#endif

// The little runtime that guest test programs share: the BIOS calls they make and the standard kernel constants.
#ifndef VEXLAN_GUEST_H
#define VEXLAN_GUEST_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

void bios_putchar(int ch);
void bios_exit(int code);
int bios_printf(const char* format, ...);
void bios_flush_cache(void);
int bios_strcmp(const char* a, const char* b);
char* bios_strcpy(char* dst, const char* src);
u32 bios_strlen(const char* s);
void* bios_memcpy(void* dst, const void* src, u32 length);
void* bios_memset(void* dst, int value, u32 length);
void* bios_memmove(void* dst, const void* src, u32 length);
int bios_memcmp(const void* a, const void* b, u32 length);

/* Programs: the exec header (file offset 0x10 of a PS-X EXE) and the loader. Exec saves sp, fp, gp, ra and s0 in
 * the header's last five words while the program runs. */
typedef struct ExecHeader {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 sp, fp, gp, ra, s0;
} ExecHeader;
int Load(const char* path, ExecHeader* header);
int Exec(ExecHeader* header, u32 argc, u32 argv);
int LoadExec(const char* path, u32 stack_base, u32 stack_offset);

/* Root counters: class RCNT_CLASS | n, n = 0..2 the counters, 3 the vblank. */
#define RCNT_CLASS 0xF2000000u
#define RCNT_VBLANK (RCNT_CLASS | 3u)
#define RCNT_SLOW_CLOCK 0x0001u /* counter 2: guest cycles / 8 */
#define RCNT_INTERRUPT 0x1000u
u32 SetRCnt(u32 spec, u32 target, u32 flags);
u32 GetRCnt(u32 spec);
u32 StartRCnt(u32 spec);
u32 StopRCnt(u32 spec);
u32 ResetRCnt(u32 spec);

/* Events. */
#define EV_SPEC_INTERRUPT 0x0002u
#define EV_CLASS_SYSCALL 0xF0000010u
#define EV_SPEC_SYSCALL 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u
u32 DeliverEvent(u32 event_class, u32 spec);
u32 OpenEvent(u32 event_class, u32 spec, u32 mode, void (*handler)(void));
u32 CloseEvent(u32 event);
u32 TestEvent(u32 event);
u32 EnableEvent(u32 event);
u32 DisableEvent(u32 event);

/* Threads: the boot thread is handle 0xFF000000. */
#define MAIN_THREAD 0xFF000000u
u32 OpenThread(void (*entry)(void), u32 sp, u32 gp);
u32 CloseThread(u32 thread);
u32 ChangeThread(u32 thread);

u32 guest_syscall(u32 number);
static inline u32 EnterCriticalSection(void) { return guest_syscall(1); }
static inline void ExitCriticalSection(void) { guest_syscall(2); }

static inline void guest_puts(const char* s) {
    while (*s) bios_putchar(*s++);
}

static inline void guest_put_hex(u32 v) {
    for (int shift = 28; shift >= 0; shift -= 4) bios_putchar("0123456789ABCDEF"[(v >> shift) & 15]);
}

#endif

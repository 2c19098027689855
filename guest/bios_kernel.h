// The kernel services the bios_kernel_* guest programs call beyond guest.h's, by their standard table numbers
// (bios_kernel.S).
#ifndef VEXLAN_GUEST_BIOS_KERNEL_H
#define VEXLAN_GUEST_BIOS_KERNEL_H

#include "guest.h"

typedef int (*bios_compare)(const void* a, const void* b);

/* A0: the C library. */
int bios_todigit(int ch);
u32 bios_strtoul(const char* s, char** end, int base);
int bios_strtol(const char* s, char** end, int base);
int bios_abs(int value);
int bios_atoi(const char* s);
char* bios_atob(const char* s, int* value);
int bios_setjmp(u32* buffer);
void bios_longjmp(u32* buffer, int value) __attribute__((noreturn));
char* bios_strcat(char* dst, const char* src);
char* bios_strncat(char* dst, const char* src, u32 limit);
int bios_strncmp(const char* a, const char* b, u32 limit);
char* bios_strncpy(char* dst, const char* src, u32 limit);
char* bios_index(const char* s, int ch);
char* bios_rindex(const char* s, int ch);
char* bios_strpbrk(const char* s, const char* list);
u32 bios_strspn(const char* s, const char* list);
u32 bios_strcspn(const char* s, const char* list);
char* bios_strtok(const char* s, const char* list);
char* bios_strstr(const char* s, const char* sub);
int bios_toupper(int ch);
int bios_tolower(int ch);
void bios_bcopy(const void* src, void* dst, u32 length);
void bios_bzero(void* dst, u32 length);
int bios_bcmp(const void* a, const void* b, u32 length);
void* bios_memchr(const void* src, int value, u32 length);
int bios_rand(void);
void bios_srand(u32 seed);
void bios_qsort(void* base, u32 count, u32 width, bios_compare compare);
void* bios_lsearch(const void* key, const void* base, u32 count, u32 width, bios_compare compare);
void* bios_bsearch(const void* key, const void* base, u32 count, u32 width, bios_compare compare);
void* bios_malloc(u32 size);
void bios_free(void* buffer);
void* bios_calloc(u32 count, u32 size);
void* bios_realloc(void* buffer, u32 size);
void bios_init_heap(void* address, u32 size);

/* B0: kernel memory, events, exceptions, tables. */
void* AllocKernelMemory(u32 size);
void FreeKernelMemory(void* buffer);
u32 WaitEvent(u32 event);
u32 UnDeliverEvent(u32 event_class, u32 spec);
void ReturnFromException(void) __attribute__((noreturn));
u32* ResetEntryInt(void);
void HookEntryInt(u32* buffer);
u32* GetC0Table(void);
u32* GetB0Table(void);
void ChangeClearPad(int flag);

/* C0: the exception handler's chains. */
typedef struct IntRP {
    struct IntRP* next;
    u32 (*func2)(u32);
    u32 (*func1)(void);
    u32 unused;
} IntRP;
u32 SysEnqIntRP(u32 priority, IntRP* element);
u32 SysDeqIntRP(u32 priority, IntRP* element);
u32 GetFreeEvCBSlot(void);
u32 GetFreeTCBSlot(void);
u32 ChangeClearRCnt(u32 counter, u32 flag);
u32 SetIrqAutoAck(u32 line, u32 flag);

#define I_STAT (*(volatile u32*)0xBF801070u)
#define I_MASK (*(volatile u32*)0xBF801074u)

#endif

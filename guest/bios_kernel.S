# The calls of bios_kernel.h: $t1 selects the function of the A0, B0 or C0 table.
    .set noreorder
    .text
#include "bios_call.inc"

    bios_call bios_todigit, 0xA0, 0x0A
    bios_call bios_strtoul, 0xA0, 0x0C
    bios_call bios_strtol, 0xA0, 0x0D
    bios_call bios_abs, 0xA0, 0x0E
    bios_call bios_atoi, 0xA0, 0x10
    bios_call bios_atob, 0xA0, 0x12
    bios_call bios_setjmp, 0xA0, 0x13
    bios_call bios_longjmp, 0xA0, 0x14
    bios_call bios_strcat, 0xA0, 0x15
    bios_call bios_strncat, 0xA0, 0x16
    bios_call bios_strncmp, 0xA0, 0x18
    bios_call bios_strncpy, 0xA0, 0x1A
    bios_call bios_index, 0xA0, 0x1C
    bios_call bios_rindex, 0xA0, 0x1D
    bios_call bios_strpbrk, 0xA0, 0x20
    bios_call bios_strspn, 0xA0, 0x21
    bios_call bios_strcspn, 0xA0, 0x22
    bios_call bios_strtok, 0xA0, 0x23
    bios_call bios_strstr, 0xA0, 0x24
    bios_call bios_toupper, 0xA0, 0x25
    bios_call bios_tolower, 0xA0, 0x26
    bios_call bios_bcopy, 0xA0, 0x27
    bios_call bios_bzero, 0xA0, 0x28
    bios_call bios_bcmp, 0xA0, 0x29
    bios_call bios_memchr, 0xA0, 0x2E
    bios_call bios_rand, 0xA0, 0x2F
    bios_call bios_srand, 0xA0, 0x30
    bios_call bios_qsort, 0xA0, 0x31
    bios_call bios_malloc, 0xA0, 0x33
    bios_call bios_free, 0xA0, 0x34
    bios_call bios_lsearch, 0xA0, 0x35
    bios_call bios_bsearch, 0xA0, 0x36
    bios_call bios_calloc, 0xA0, 0x37
    bios_call bios_realloc, 0xA0, 0x38
    bios_call bios_init_heap, 0xA0, 0x39
    bios_call AllocKernelMemory, 0xB0, 0x00
    bios_call FreeKernelMemory, 0xB0, 0x01
    bios_call WaitEvent, 0xB0, 0x0A
    bios_call ReturnFromException, 0xB0, 0x17
    bios_call ResetEntryInt, 0xB0, 0x18
    bios_call HookEntryInt, 0xB0, 0x19
    bios_call UnDeliverEvent, 0xB0, 0x20
    bios_call GetC0Table, 0xB0, 0x56
    bios_call GetB0Table, 0xB0, 0x57
    bios_call ChangeClearPad, 0xB0, 0x5B
    bios_call SysEnqIntRP, 0xC0, 0x02
    bios_call SysDeqIntRP, 0xC0, 0x03
    bios_call GetFreeEvCBSlot, 0xC0, 0x04
    bios_call GetFreeTCBSlot, 0xC0, 0x05
    bios_call ChangeClearRCnt, 0xC0, 0x0A
    bios_call SetIrqAutoAck, 0xC0, 0x0D

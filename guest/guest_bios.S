# BIOS calls through the A0/B0 vectors ($t1 selects the function, arguments in $a0..$a3) and the system calls.
    .set noreorder
    .text

#include "bios_call.inc"

    bios_call bios_exit, 0xA0, 0x06
    bios_call bios_strcmp, 0xA0, 0x17
    bios_call bios_strcpy, 0xA0, 0x19
    bios_call bios_strlen, 0xA0, 0x1B
    bios_call bios_memcpy, 0xA0, 0x2A
    bios_call bios_memset, 0xA0, 0x2B
    bios_call bios_memmove, 0xA0, 0x2C
    bios_call bios_memcmp, 0xA0, 0x2D
    bios_call bios_putchar, 0xA0, 0x3C
    bios_call bios_printf, 0xA0, 0x3F
    bios_call Load, 0xA0, 0x42
    bios_call Exec, 0xA0, 0x43
    bios_call bios_flush_cache, 0xA0, 0x44
    bios_call LoadExec, 0xA0, 0x51
    bios_call SetRCnt, 0xB0, 0x02
    bios_call GetRCnt, 0xB0, 0x03
    bios_call StartRCnt, 0xB0, 0x04
    bios_call StopRCnt, 0xB0, 0x05
    bios_call ResetRCnt, 0xB0, 0x06
    bios_call DeliverEvent, 0xB0, 0x07
    bios_call OpenEvent, 0xB0, 0x08
    bios_call CloseEvent, 0xB0, 0x09
    bios_call TestEvent, 0xB0, 0x0B
    bios_call EnableEvent, 0xB0, 0x0C
    bios_call DisableEvent, 0xB0, 0x0D
    bios_call OpenThread, 0xB0, 0x0E
    bios_call CloseThread, 0xB0, 0x0F
    bios_call ChangeThread, 0xB0, 0x10

#include "guest_devices.inc"

# System call a0 (a0 = 1: EnterCriticalSection, 2: ExitCriticalSection); returns v0.
    .globl guest_syscall
guest_syscall:
    syscall
    jr      $ra
    nop

# Kernel entry, the event-handler call trampoline, the exception handler, the A0/B0/C0 dispatchers and the few
# kernel routines that must be assembly (ChangeThread's system call, FlushCache).
#include "openbios_layout.h"
    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:                         # 0x500, reached from the native reset with the kernel and shell in RAM
    j       kernel_start
    nop

# 0x508: calls the event handler in a0. Emulated DeliverEvent calls return to deliver_event_ret as well, so the
# address is fixed and published in the image record.
    .globl call_event_handler
call_event_handler:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jalr    $a0
    nop
    .globl deliver_event_ret
deliver_event_ret:
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
    .if (deliver_event_ret - _start) - (OPENBIOS_DELIVER_EVENT_RET - 0x500)
    .error "deliver_event_ret moved: update OPENBIOS_DELIVER_EVENT_RET"
    .endif

kernel_start:
    la      $sp, 0x8000FFF0     # kernel stack below the first program's load address
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     kernel_init
    nop
    li      $t0, 0x80030000     # the shell returns when it is done (or at once when skipped)
    jalr    $t0
    nop
    j       kernel_boot_exe
    nop

    .text
# Exception vector target: the vector at 0x80 loads k0 with this address and jumps here.
    .globl exception_entry
exception_entry:
    la      $k0, exception_frame
    sw      $at, 4($k0)
    sw      $v0, 8($k0)
    sw      $v1, 12($k0)
    sw      $a0, 16($k0)
    sw      $a1, 20($k0)
    sw      $a2, 24($k0)
    sw      $a3, 28($k0)
    sw      $t0, 32($k0)
    sw      $t1, 36($k0)
    sw      $t2, 40($k0)
    sw      $t3, 44($k0)
    sw      $t4, 48($k0)
    sw      $t5, 52($k0)
    sw      $t6, 56($k0)
    sw      $t7, 60($k0)
    sw      $t8, 64($k0)
    sw      $t9, 68($k0)
    sw      $ra, 72($k0)
    sw      $sp, 76($k0)
    mfhi    $t0
    sw      $t0, 80($k0)
    mflo    $t0
    sw      $t0, 84($k0)
    la      $sp, 0x8000E000     # exception stack
    mfc0    $a0, $13            # Cause
    mfc0    $a1, $14            # EPC
    jal     kernel_exception    # (cause, epc, saved registers); returns the address to resume at
    move    $a2, $k0
    la      $k0, exception_frame
    move    $k1, $v0
    lw      $t0, 80($k0)
    mthi    $t0
    lw      $t0, 84($k0)
    mtlo    $t0
    lw      $at, 4($k0)
    lw      $v0, 8($k0)
    lw      $v1, 12($k0)
    lw      $a0, 16($k0)
    lw      $a1, 20($k0)
    lw      $a2, 24($k0)
    lw      $a3, 28($k0)
    lw      $t0, 32($k0)
    lw      $t1, 36($k0)
    lw      $t2, 40($k0)
    lw      $t3, 44($k0)
    lw      $t4, 48($k0)
    lw      $t5, 52($k0)
    lw      $t6, 56($k0)
    lw      $t7, 60($k0)
    lw      $t8, 64($k0)
    lw      $t9, 68($k0)
    lw      $ra, 72($k0)
    lw      $sp, 76($k0)
    jr      $k1
    rfe

# A0/B0/C0 dispatchers: $t1 is the function number; unknown numbers return 0.
    .macro call_table name, table, count
    .globl \name
\name:
    sltiu   $t2, $t1, \count
    beqz    $t2, 1f
    sll     $t2, $t1, 2
    la      $t0, \table
    addu    $t0, $t0, $t2
    lw      $t0, 0($t0)
    beqz    $t0, 1f
    nop
    jr      $t0
    nop
1:  jr      $ra
    move    $v0, $zero
    .endm

    call_table a0_dispatch, a0_table, 0xC0
    call_table b0_dispatch, b0_table, 0x60
    call_table c0_dispatch, c0_table, 0x20

# Switches to the thread whose TCB is in a0 through system call 3 and returns 1 when this thread runs again. A leaf
# with v0 already set: the thread switcher may resume this thread at ra instead of after the syscall.
    .globl switch_to_tcb
switch_to_tcb:
    move    $a1, $a0
    li      $a0, 3
    li      $v0, 1
    syscall
    jr      $ra
    nop

# A(44h) FlushCache: invalidates every instruction-cache line by storing to it with the cache isolated.
    .globl flush_cache
flush_cache:
    mfc0    $t0, $12
    mtc0    $zero, $12          # no interrupts while the cache is isolated
    li      $t1, 0xFFFE0130     # cache control
    lw      $t2, 0($t1)
    li      $t3, 0x804          # instruction cache on, tag-test mode
    sw      $t3, 0($t1)
    li      $t3, 0x10000        # SR.IsC
    mtc0    $t3, $12
    move    $t4, $zero
    li      $t5, 0x1000
1:  sw      $zero, 0($t4)       # a store of 0 marks every word of the line invalid
    addiu   $t4, $t4, 16
    bne     $t4, $t5, 1b
    nop
    mtc0    $zero, $12
    sw      $t2, 0($t1)
    mtc0    $t0, $12
    jr      $ra
    nop

    .bss
    .align 2
exception_frame:
    .space 96

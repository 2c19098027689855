# Slow ROM loads whose following words absorb their wait. carried_store: carried over a branch and then a jump into
# another function, where a root counter's mode store (which restarts the counter) lands while the wait is still
# being absorbed; the counter read afterwards tells when the store met the clock. carried_call: over a call into a
# leaf. ret_chain: a callee's load whose wait goes on past its return, through two branches of the caller.
    .set noreorder
    .set noat
    .text

    .balign 16
    .globl carried_store
carried_store:
    lui     $t6, 0xBFC0
    lw      $t0, 0($t6)         # ROM: the words after it absorb its wait
    addiu   $t2, $zero, 1
    beq     $zero, $zero, 1f
    addiu   $t3, $zero, 2
1:  addiu   $t4, $zero, 3
    j       store_in_wait       # the wait goes on into the other function's first block
    addiu   $t5, $zero, 4

    .balign 16
    .globl store_in_wait
store_in_wait:
    lui     $t1, 0x1F80
    sh      $zero, 0x1104($t1)  # root counter 0's mode: the counter restarts from 0
    addiu   $t8, $zero, 6
    addiu   $t9, $zero, 7
    nop
    nop
    lw      $v0, 0x1100($t1)    # the counter since the store
    jr      $ra
    nop

    .balign 16
    .globl carried_call
carried_call:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    lui     $t6, 0xBFC0
    lw      $t0, 0($t6)         # ROM: the words after it absorb its wait
    addiu   $t2, $zero, 1
    jal     leaf
    addiu   $t3, $zero, 2
    lw      $ra, 0($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    addu    $v0, $v0, $t0

leaf:
    addiu   $t4, $zero, 3
    addiu   $t5, $zero, 4
    lui     $t1, 0x1F80
    lw      $v0, 0x1100($t1)
    jr      $ra
    nop

    .balign 16
    .globl ret_chain
ret_chain:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    jal     rom_then_return
    nop
    addiu   $t2, $zero, 1
    beq     $zero, $zero, 2f
    addiu   $t3, $zero, 2
2:  addiu   $t4, $zero, 3
    addiu   $t5, $zero, 4
    beq     $zero, $zero, 3f
    addiu   $t7, $zero, 5
3:  addiu   $t8, $zero, 6
    lui     $t1, 0x1F80
    lw      $v0, 0x1100($t1)
    lw      $ra, 0($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    addu    $v0, $v0, $t0

rom_then_return:
    lui     $t6, 0xBFC0
    lw      $t0, 0($t6)
    nop
    jr      $ra
    nop

# A RAM load in a branch's delay slot, then a ROM load where the branch goes (taken and not), three times round: the
# ROM load's wait is told the slot's register, and the next round's words absorb what is left of it.
    .balign 16
    .globl slot_loads
slot_loads:
    lui     $t6, 0xBFC0
    addiu   $t9, $zero, 3
1:  bne     $zero, $zero, 2f
    lw      $v0, 0($sp)         # RAM, in the branch's delay slot
2:  lw      $t0, 16($t6)        # ROM
    beq     $zero, $zero, 3f
    lw      $v1, 4($sp)
3:  lw      $t0, 20($t6)
    addiu   $t9, $t9, -1
    bgtz    $t9, 1b
    nop
    jr      $ra
    addu    $v0, $v0, $t0

# A root counter read that ends its block, falling into a block that returns: the read's wait goes on past the
# return into the caller's loop.
    .balign 16
    .globl return_loop
return_loop:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    lui     $t1, 0x1F80
    addiu   $t9, $zero, 3
1:  jal     read_then_return
    nop
    addiu   $t9, $t9, -1
    bgtz    $t9, 1b
    nop
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 8

read_then_return:
    bne     $zero, $zero, 1f
    nop
    lw      $v0, 0x1100($t1)
1:  jr      $ra
    nop

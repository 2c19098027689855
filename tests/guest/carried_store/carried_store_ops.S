# A slow ROM load whose following words absorb its wait, carried over a branch and then a jump into another
# function, where a root counter's mode store (which restarts the counter) lands while the wait is still being
# absorbed. The counter read afterwards tells when the store met the clock.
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

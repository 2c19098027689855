# Loops whose first round meets a device load as the last word of a line not cached yet, the branch after it at the
# start of the next line going on to a word of that line. The refill at the branch ends no wait (the load's is still
# in flight), so the words after it absorb the wait up to the next line's refill, those of the block the branch goes
# to too: in line_end_on the block that follows the delay slot, in line_end_elsewhere the word after it, the branch
# passing over the block that follows.
    .set noreorder
    .set noat
    .text
    .balign 16
    .globl line_end_on
line_end_on:
    lui $t1, 0x1F80
    li $t0, 3
    b line_on_loop
    li $t3, 0
    .balign 16
line_on_loop:
    addiu $t2, $t2, 1
    addiu $t3, $t3, 2
    addiu $t0, $t0, -1
    lw $v0, 0x1814($t1)
    bne $t2, $zero, line_on_next
    nop
line_on_next:
    addu $t3, $t3, $t2
    bgtz $t0, line_on_loop
    nop
    jr $ra
    addu $v0, $zero, $t3

    .balign 16
    .globl line_end_elsewhere
line_end_elsewhere:
    li $t0, 3
    move $t3, $zero
    b line_else_loop
    lui $t1, 0x1F80
    .balign 16
line_else_loop:
    sll $t2, $t0, 2
    subu $t3, $t3, $t2
    addiu $t0, $t0, -1
    lw $v0, 0x1814($t1)
    bgez $t0, line_else_on
    nop
    addiu $t3, $t3, 5
line_else_on:
    bgtz $t0, line_else_loop
    nop
    jr $ra
    addu $v0, $zero, $t3

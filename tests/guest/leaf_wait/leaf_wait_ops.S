# A loop whose block ends with a call right after a slow ROM load: the call's delay slot and the leaf's words absorb
# the load's wait, and the words after the leaf's return go on absorbing it up to the next round's load.
    .set noreorder
    .set noat
    .text
    .balign 16
    .globl leaf_wait
leaf_wait:
    move $t9, $ra
    lui $t6, 0xBFC0
    li $t0, 3
leaf_wait_loop:
    lw $t1, 0($t6)
    jal leaf_wait_leaf
    nop
    addiu $t0, $t0, -1
    bgtz $t0, leaf_wait_loop
    nop
    jr $t9
    move $v0, $t1

    .balign 16
leaf_wait_leaf:
    jr $ra
    nop

# The load in the leaf instead: its wait is carried back through the return, over the loop's branch and the next
# round's call, into the leaf's next load, whose own step absorbs a cycle of it.
    .balign 16
    .globl leaf_load
leaf_load:
    move $t9, $ra
    lui $t6, 0xBFC0
    li $t0, 3
leaf_load_loop:
    jal leaf_load_leaf
    addiu $t0, $t0, -1
    bne $t0, $zero, leaf_load_loop
    nop
    jr $t9
    move $v0, $t1

    .balign 16
leaf_load_leaf:
    lw $t1, 4($t6)
    jr $ra
    nop

# The same with the call through a register.
    .balign 16
    .globl leaf_load_reg
leaf_load_reg:
    move $t9, $ra
    lui $t6, 0xBFC0
    la $t8, leaf_load_leaf
    li $t0, 3
leaf_reg_loop:
    addiu $t0, $t0, -1
    jalr $t8
    nop
    bgtz $t0, leaf_reg_loop
    nop
    jr $t9
    move $v0, $t1

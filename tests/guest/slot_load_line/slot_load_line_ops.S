# A loop that opens with a branch whose delay slot is a slow ROM load: the branch goes to the start of a line the
# first round has not cached. That refill ends no wait yet (the load's own wait is still in flight), so the words
# after it absorb it until the next line's refill.
    .set noreorder
    .set noat
    .text
    .balign 16
    .globl slot_load_line
slot_load_line:
    lui $t6, 0xBFC0
    li $t2, 1
    li $t3, 2
    b slot_load_loop
    li $t0, 3
    .balign 16
    nop
    nop
slot_load_loop:
    beq $zero, $zero, slot_load_on
    lw $v0, 32($t6)
slot_load_on:
    addu $t2, $t2, $t3
    addu $t3, $t2, $t3
    addu $t2, $t2, $t3
    addu $t3, $t2, $t3
    addu $t2, $t2, $t3
    addu $t3, $t2, $t3
    addu $t2, $t2, $t3
    addu $t3, $t2, $t3
    addu $t2, $t2, $t3
    addiu $t0, $t0, -1
    bgtz $t0, slot_load_loop
    nop
    jr $ra
    addu $v0, $v0, $t3

# The same with the loop's back branch right after that refill: the steps reach the branch with the wait left and go
# on over its delay slot into the next round's load.
    .balign 16
    .globl slot_load_short
slot_load_short:
    lui $t6, 0xBFC0
    b slot_short_loop
    li $t0, 3
    .balign 16
    .space 8  # two nops: the branch and its slot load end the line
slot_short_loop:
    beq $zero, $zero, slot_short_on
    lw $v0, 32($t6)
slot_short_on:
    addiu $t0, $t0, -1
    bgtz $t0, slot_short_loop
    nop
    jr $ra
    nop

# A slow device load in the delay slot of a taken branch that skips the first word of the next line, so its target
# sits inside a line not cached yet: the refill from the target ends the wait being absorbed but not the load in
# flight, and the loop's branch back goes on over the next round's words. slot_load_mid2 skips two words.
    .balign 16
    .globl slot_load_mid
slot_load_mid:
    lui $t1, 0x1F80
    b slot_mid_loop
    li $t0, 3
    .balign 16
    .space 8
slot_mid_loop:
    .rept 12
    nop
    .endr
    bgez $zero, slot_mid_on
    lw $v0, 0x1100($t1)
    nop
slot_mid_on:
    addiu $t0, $t0, -1
    bgtz $t0, slot_mid_loop
    nop
    jr $ra
    nop

    .balign 16
    .globl slot_load_mid2
slot_load_mid2:
    lui $t1, 0x1F80
    b slot_mid2_loop
    li $t0, 3
    .balign 16
    .space 4
slot_mid2_loop:
    .rept 12
    nop
    .endr
    bgez $zero, slot_mid2_on
    lw $v0, 0x1100($t1)
    nop
    nop
slot_mid2_on:
    addiu $t0, $t0, -1
    bgtz $t0, slot_mid2_loop
    nop
    jr $ra
    nop

# Three rounds of a call to leaf with slot in its delay slot, each followed by a read of root counter 0 whose sum the
# function returns: the counter tells where the guest clock stood at each read.
    .macro counter_rounds name, leaf, slot:vararg
    .balign 16
    .globl \name
\name:
    addiu $sp, $sp, -8
    sw $ra, 0($sp)
    lui $t1, 0x1F80
    lui $t6, 0xBFC0
    li $t2, 3
    move $t5, $zero
1:
    jal \leaf
    \slot
    lw $v0, 0x1100($t1)
    addu $t5, $t5, $v0
    addiu $t2, $t2, -1
    bgtz $t2, 1b
    nop
    lw $ra, 0($sp)
    move $v0, $t5
    jr $ra
    addiu $sp, $sp, 8
    .endm

# A store to the counter's mode in the delay slot of a branch after a slow ROM load, the branch's way on the end of
# the function: the load's wait is absorbed on past the store into the return, and the counter must be restarted at
# the interpreter's clock.
    counter_rounds slot_store_timer, slot_store_leaf, nop
    .balign 16
slot_store_leaf:
    lw $t0, 24($t6)
    beq $zero, $zero, slot_store_back
    sh $zero, 0x1104($t1)
slot_store_back:
    jr $ra
    nop

# A return whose delay slot loads the counter, into the caller's next word that loads it again; then a call whose
# delay slot is a slow ROM load, into a function whose first word, at the start of a line the first round has not
# cached, loads the counter: the second load takes the first one's register over either way.
    counter_rounds slot_load_ret, slot_ret_leaf, nop
    .balign 16
slot_ret_leaf:
    jr $ra
    lw $t0, 0x1100($t1)

    counter_rounds slot_load_call, slot_call_leaf, lw $t0, 20($t6)
    .balign 16
slot_call_leaf:
    lw $t0, 0x1100($t1)
    jr $ra
    nop

# A call through a register whose delay slot reads GPUSTAT, into a function that first restarts the counter: the
# store meets the clock past the words after it that absorbed the read's wait.
    .balign 16
    .globl slot_load_jalr
slot_load_jalr:
    addiu $sp, $sp, -8
    sw $ra, 0($sp)
    lui $t1, 0x1F80
    li $t2, 3
    move $t5, $zero
slot_jalr_loop:
    la $a3, slot_jalr_leaf
    jalr $a3
    lw $t0, 0x1814($t1)
    lw $v0, 0x1100($t1)
    addu $t5, $t5, $v0
    addiu $t2, $t2, -1
    bgtz $t2, slot_jalr_loop
    nop
    lw $ra, 0($sp)
    move $v0, $t5
    jr $ra
    addiu $sp, $sp, 8
    .balign 16
slot_jalr_leaf:
    sh $zero, 0x1104($t1)
    jr $ra
    nop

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

# Words of the multiply unit inside a slow load's wait, each row a loop of three rounds: the words after the load
# absorb its wait one a word through a multiply or a divide, the unit's issue clock that of the word's own turn, and a
# read of the result waits for the unit at its own clock, the wait using up as much of the overlap.
    .set noreorder
    .set noat
    .text

# The operands and the round count every row starts from.
.macro rows_begin
    lui $t6, 0xBFC0
    lui $t1, 0x1F80
    li $t3, 1234567
    li $t7, 17
    li $t2, 0
    li $t4, 0
    li $t0, 3
.endm

# The next round back to loop, then the row's result from what the rounds left.
.macro rows_end loop, result
    addiu $t0, $t0, -1
    bgtz $t0, \loop
    nop
    jr $ra
    addu $v0, \result, $t4
.endm

# A multiply right after a ROM load, the words after it absorbing the rest of the wait.
    .balign 16
    .globl unit_wait_mult
unit_wait_mult:
    rows_begin
unit_mult_loop:
    lw $v0, 4($t6)
    multu $t3, $t7
    addiu $t4, $t4, 1
    rows_end unit_mult_loop, $v0

# A divide one word into the wait.
    .balign 16
    .globl unit_wait_div
unit_wait_div:
    rows_begin
unit_div_loop:
    lw $v0, 4($t6)
    addiu $t4, $t4, 1
    divu $zero, $t3, $t7
    rows_end unit_div_loop, $t4

# The result read inside the wait: the read waits for the unit the multiply set in the wait, then the words after it
# absorb what is left.
    .balign 16
    .globl unit_wait_read
unit_wait_read:
    rows_begin
unit_read_loop:
    lw $v0, 4($t6)
    mult $t7, $t7
    mflo $t2
    addiu $t2, $t2, 1
    xor $t4, $t4, $t2
    rows_end unit_read_loop, $v0

# The unit busy with a divide from before the load: the read in the wait waits the divide out.
    .balign 16
    .globl unit_wait_busy
unit_wait_busy:
    rows_begin
unit_busy_loop:
    divu $zero, $t3, $t7
    lw $v0, 4($t6)
    mfhi $t2
    addiu $t4, $t4, 1
    xor $t4, $t4, $t2
    rows_end unit_busy_loop, $t2

# A root counter's read, then a read of the unit at the first word of a line: in the first round the line's refill
# comes before the read's wait for the divide from before the loop, and only the wait uses up overlap; in the rounds
# after it the words after the read absorb the load's wait.
    .balign 16
    .globl unit_wait_line
unit_wait_line:
    rows_begin
    divu $zero, $t3, $t7
    nop  # the read starts a line
unit_line_loop:
    addiu $t4, $t4, 1
    lw $v0, 0x1100($t1)
    mflo $t2
    addiu $t4, $t4, 1
    xor $t4, $t4, $t2
    rows_end unit_line_loop, $t4

# The load's steps going on into the next round's block, which opens with a multiply.
    .balign 16
    .globl unit_wait_next
unit_wait_next:
    rows_begin
unit_next_loop:
    multu $t3, $t7
    addiu $t4, $t4, 1
    lw $v0, 4($t6)
    rows_end unit_next_loop, $v0

# The same with a read that opens the next round's block and waits for the multiply issued before the load.
    .balign 16
    .globl unit_wait_next_read
unit_wait_next_read:
    rows_begin
unit_next_read_loop:
    mfhi $t2
    addiu $t4, $t4, 1
    xor $t4, $t4, $t2
    addiu $t4, $t4, 1
    multu $t7, $t7
    lw $v0, 4($t6)
    rows_end unit_next_read_loop, $t2

# A read that opens the loop's block, the load's steps coming to it over the block after the load's and the branch
# back: the read takes the fields the steps left there, and the words after it go on absorbing the wait.
    .balign 16
    .globl unit_wait_back
unit_wait_back:
    rows_begin
unit_back_loop:
    mflo $t2
    bltz $t0, unit_back_on
    nop
    lw $v0, 4($t6)
unit_back_on:
    rows_end unit_back_loop, $t2

# A read that ends its block, the block running on into the next: the words after it go on absorbing the wait there.
    .balign 16
    .globl unit_wait_fall
unit_wait_fall:
    rows_begin
unit_fall_loop:
    lw $v0, 4($t6)
    bltz $t0, unit_fall_on
    nop
    mflo $t2
unit_fall_on:
    rows_end unit_fall_loop, $t2

# A read in a leaf after its load, the leaf's way back coming after a branch: the wait goes on being absorbed through
# the return into the caller's words.
    .balign 16
    .globl unit_wait_leaf
unit_wait_leaf:
    move $t8, $ra
    rows_begin
unit_leaf_loop:
    jal unit_leaf
    nop
    move $ra, $t8
    rows_end unit_leaf_loop, $t2

    .balign 16
unit_leaf:
    lw $v0, 4($t6)
    mflo $t2
    bltz $t0, unit_leaf_on
    nop
unit_leaf_on:
    jr $ra
    nop

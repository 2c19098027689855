# A(43h) Exec(header, param1, param2): runs the program an exec header describes and returns 1 when it returns. The
# caller's sp, fp, gp, ra and s0 wait in the header's last five words (0x28..0x38); s0 holds the header meanwhile,
# as a program keeps it.
    .set noreorder
    .set noat
    .text
    .globl exec_program
exec_program:
    addiu   $sp, $sp, -32
    sw      $ra, 28($sp)
    sw      $a0, 16($sp)
    sw      $a1, 20($sp)
    jal     exec_prepare        # the BSS cleared, the instruction cache flushed
    sw      $a2, 24($sp)
    lw      $t0, 16($sp)
    lw      $a0, 20($sp)
    lw      $a1, 24($sp)
    lw      $ra, 28($sp)
    addiu   $sp, $sp, 32
    sw      $sp, 0x28($t0)
    sw      $fp, 0x2C($t0)
    sw      $gp, 0x30($t0)
    sw      $ra, 0x34($t0)
    sw      $s0, 0x38($t0)
    move    $s0, $t0
    lw      $t1, 0x20($t0)      # the stack: s_addr + s_size; none given keeps the caller's
    lw      $t2, 0x24($t0)
    beqz    $t1, 1f
    addu    $t1, $t1, $t2
    move    $sp, $t1
    move    $fp, $t1
1:  lw      $t3, 0($t0)         # pc0
    lw      $gp, 4($t0)         # gp0
    jalr    $t3
    nop
    lw      $sp, 0x28($s0)
    lw      $fp, 0x2C($s0)
    lw      $gp, 0x30($s0)
    lw      $ra, 0x34($s0)
    lw      $s0, 0x38($s0)
    jr      $ra
    li      $v0, 1

# Start-up of a guest program: clear the BSS, call main, hand its result to the BIOS's exit.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    la      $gp, _gp
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    jal     bios_exit
    move    $a0, $v0
3:  b       3b
    nop

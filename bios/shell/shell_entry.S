# Shell entry at 0x80030000.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    la      $sp, 0x801FFF00
    j       shell_main
    nop

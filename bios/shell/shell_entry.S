# Shell entry at 0x80030000, called by the kernel with its stack; returns to the kernel.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    j       shell_main
    nop

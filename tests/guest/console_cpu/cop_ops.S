# The coprocessor instructions the coprocessor program tries, one per function.
    .set noreorder
    .set noat
    .text

    .macro  cop_op name, word
    .globl  \name
\name:
    .word   \word
    jr      $ra
    nop
    .endm

    cop_op  cop0_valid, 0x40027800      # mfc0 v0, $15
    cop_op  cop0_invalid, 0x43E00000    # COP0 operation 1Fh
    cop_op  swc0_op, 0xE0810000         # swc0 $1, 0(a0)
    cop_op  cop1_valid, 0x44000000
    cop_op  cop2_valid, 0x48020800      # mfc2 v0, $1
    cop_op  cop2_invalid, 0x4BE00000    # COP2 operation 1Fh
    cop_op  swc2_op, 0xE8810000         # swc2 $1, 0(a0)
    cop_op  cop3_valid, 0x4C000000
    cop_op  swc3_op, 0xEC810000         # swc3 $1, 0(a0)

# Code inside the program's own text that the translator sees only in part. text_gap_host is a function; the two
# words after its return are entered only through an address the program computes at run time, so no translated
# entry names them. text_long adds 1 to v0 a hundred and twenty times: the program rewrites one of the additions
# far from the entry (text_long_patch, word 100) and calls it again. text_across starts four words before a page
# boundary and adds 1 to v0 twenty times: the program rewrites an addition on the next page (text_across_patch).
# text_call_over calls text_call_leaf (20) and then branches past the call's return point to an addition 320 bytes
# into the next page (text_call_over_patch), which the program rewrites.
    .set noreorder
    .set noat
    .text

    .globl  text_gap_host
text_gap_host:
    jr      $ra
    addiu   $v0, $zero, 1
    jr      $ra
    addiu   $v0, $zero, 7

    .macro  additions name, patch, before, after
    .globl  \name
\name:
    addiu   $v0, $zero, 0
    .rept   \before
    addiu   $v0, $v0, 1
    .endr
    .globl  \patch
\patch:
    .rept   \after
    addiu   $v0, $v0, 1
    .endr
    jr      $ra
    nop
    .endm

    additions text_long, text_long_patch, 100, 20

    .balign 4096
    .space  4096 - 16
    additions text_across, text_across_patch, 7, 13

    .globl  text_call_leaf
text_call_leaf:
    jr      $ra
    addiu   $v0, $zero, 20

    .balign 4096
    .globl  text_call_over
text_call_over:
    addiu   $sp, $sp, -24
    sw      $ra, 16($sp)
    jal     text_call_leaf
    nop
    lw      $ra, 16($sp)
    b       1f
    addiu   $sp, $sp, 24
    .balign 4096
    .space  320
1:
    .globl  text_call_over_patch
text_call_over_patch:
    addiu   $v0, $v0, 1
    jr      $ra
    nop

# Code inside the program's own text that the translator sees only in part. text_gap_host is a function; the two
# words after its return are entered only through an address the program computes at run time, so no translated
# entry names them. text_long adds 1 to v0 a hundred and twenty times: the program rewrites one of the additions
# far from the entry (text_long_patch, word 100) and calls it again. text_across starts four words before a page
# boundary and adds 1 to v0 twenty times: the program rewrites an addition on the next page (text_across_patch).
# text_call_over calls text_call_leaf (20) and then branches past the call's return point to an addition 320 bytes
# into the next page (text_call_over_patch), which the program rewrites. text_call_rewritten_by(flag) calls
# text_call_rewritten(flag), which calls text_rewrite_callee(flag), which returns 3 x text_rewrite_leaf() (2) and,
# with the flag set, first rewrites the addition (text_call_rewritten_patch) the caller then branches to, on a line it
# has not fetched; all but text_call_rewritten are on a clean page of their own. The program runs them without the
# flag first, so that the second run fetches nothing before the call.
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

    .balign 4096  # a page nothing before it rewrites, so that calls to it and from it come back in line
text_call_rewritten:
    addiu   $sp, $sp, -24
    sw      $ra, 16($sp)
    jal     text_rewrite_callee
    sw      $a0, 20($sp)
    lw      $t0, 20($sp)
    lw      $ra, 16($sp)
    bnez    $t0, 1f
    addiu   $sp, $sp, 24
    jr      $ra
    nop
    .balign 16
1:
    .globl  text_call_rewritten_patch
text_call_rewritten_patch:
    addiu   $v0, $v0, 1
    jr      $ra
    nop

    .balign 4096  # a page of their own, which stays clean, on lines nothing run between the two runs fetches
    .skip   0x800
text_rewrite_callee:
    addiu   $sp, $sp, -24
    beqz    $a0, 1f
    sw      $ra, 16($sp)
    la      $t0, text_call_rewritten_patch
    li      $t1, 0x244203E8  # addiu $v0, $v0, 1000
    sw      $t1, 0($t0)
1:
    jal     text_rewrite_leaf
    nop
    sll     $v1, $v0, 1
    addu    $v0, $v1, $v0
    lw      $ra, 16($sp)
    jr      $ra
    addiu   $sp, $sp, 24

text_rewrite_leaf:
    jr      $ra
    li      $v0, 2

    .globl  text_call_rewritten_by
text_call_rewritten_by:
    addiu   $sp, $sp, -32
    sw      $ra, 28($sp)
    jal     text_call_rewritten
    sltu    $a0, $zero, $a0
    lw      $ra, 28($sp)
    jr      $ra
    addiu   $sp, $sp, 32

# A loop of two blocks whose first stores, the cache isolated in tag-test mode, a zero into the cache line the loop
# begins with: each store leaves every word of that line invalid, so every turn's first fetch refills it before the
# store's own word. Entered at its second block, as a loop is whose test comes first. Interrupts are off: SR holds
# only IsC while the loop runs; the cache control register is put back after it.
    .set noreorder
    .set noat
    .text

    .globl isolated_turns
    .align 4
isolated_turns:                 # a0: the turns; returns them counted in v0
    la      $a3, 1f
    move    $v0, $zero
    lui     $a1, 0xFFFE
    lw      $a2, 0x130($a1)     # the cache control, tag-test mode with the instruction cache on for the loop
    li      $t8, 0x804
    sw      $t8, 0x130($a1)
    mfc0    $t9, $12
    lui     $t8, 0x0001
    mtc0    $t8, $12
    nop
    nop
    b       2f
    nop
    .align 4
1:  addiu   $v0, $v0, 1
    sw      $zero, 0($a3)
2:  bne     $v0, $a0, 1b
    nop
    mtc0    $t9, $12
    nop
    nop
    jr      $ra
    sw      $a2, 0x130($a1)     # the cache control put back in the delay slot

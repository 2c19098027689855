# The cache-isolation sequence that clears the instruction cache: tag-test mode in the cache control register, SR's
# isolate-cache bit, a zero stored at every line of the 4 KiB cache, then both put back. Interrupts are off: SR holds
# only IsC while the stores run.
    .set noreorder
    .set noat
    .text

    .globl isolate_and_clear
isolate_and_clear:
    mfc0    $t0, $12
    lui     $t1, 0xFFFE
    lw      $t2, 0x130($t1)
    li      $t3, 0x804
    sw      $t3, 0x130($t1)
    lui     $t3, 0x0001
    mtc0    $t3, $12
    nop
    nop
    move    $t4, $zero
    li      $t5, 0x1000
1:  sw      $zero, 0($t4)
    addiu   $t4, $t4, 16
    bne     $t4, $t5, 1b
    nop
    mtc0    $t0, $12
    nop
    nop
    sw      $t2, 0x130($t1)
    jr      $ra
    nop

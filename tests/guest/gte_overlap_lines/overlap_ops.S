# Engine reads that wait, each the last word of a cache line, with the words after them in the next line: the first
# fetch of every line refills it, once just after a read (which keeps its overlap) and once where an overlap is left
# (which ends it). Eight such pairs of lines in a row, every line met for the first time.
    .set noreorder
    .set noat
    .text

    .balign 16
    .globl overlap_lines
overlap_lines:
    .rept 8
    nop
    nop
    cop2    0x0180001           # RTPS: the engine is busy
    mfc2    $t0, $14            # waits for it, the line's last word
    nop                         # a new line: refilled before the read's overlap begins
    nop
    cop2    0x1400006           # NCLIP inside the overlap
    nop
    .endr
    mfc2    $v0, $24
    jr      $ra
    addu    $v0, $v0, $t0

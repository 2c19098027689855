# BIOS calls through the A0 vector: $t1 selects the function, arguments in $a0..$a3.
    .set noreorder
    .text

    .globl bios_putchar
bios_putchar:               # A(3Ch) std_out_putchar(ch)
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x3C

    .globl bios_exit
bios_exit:                  # A(06h) exit(code)
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x06

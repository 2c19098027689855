/* Guest programs load at 0x80010000, the first address after the kernel's RAM area, unless the link defines
 * guest_base (a program that another one loads lives above it). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = DEFINED(guest_base) ? guest_base : 0x80010000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.* .rodata1) }
    .data : {
        *(.data .data.*)
        . = ALIGN(16);
        _gp = . + 0x8000;
        *(.sdata .sdata.*)
    }
    . = ALIGN(4);
    __bss_start = .;
    .bss (NOLOAD) : {
        *(.sbss .sbss.* .bss .bss.* COMMON)
        . = ALIGN(4);
    }
    __bss_end = .;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note*) *(.pdr) *(.gnu.attributes) *(.mdebug*) }
}

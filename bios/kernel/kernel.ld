/* The kernel runs from RAM at its physical addresses from 0x500 (KUSEG, as the dispatcher keys it); its image
 * starts with _start. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
PHDRS
{
    image PT_LOAD;
}
SECTIONS
{
    . = 0x00000500;
    .text : { KEEP(*(.text.start)) *(.text .text.*) } :image
    .rodata : { *(.rodata .rodata.* .rodata1) }
    .data : { *(.data .data.* .sdata .sdata.*) }
    . = ALIGN(4);
    __bss_start = .;
    .bss (NOLOAD) : { *(.sbss .sbss.* .bss .bss.* COMMON) . = ALIGN(4); }
    __bss_end = .;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.note*) *(.pdr) *(.gnu.attributes) *(.mdebug*) }
}
/* The exception stack grows down from 0xDF80 (OPENBIOS_EXCEPTION_STACK); the kernel's image and variables end 8 KiB
 * below it. */
ASSERT(__bss_end <= 0x0000C000, "kernel too large: it reaches the exception stack")

// The program kernel_exec loads from the disc, linked at 0x80100000 and entered at main itself (not the start-up code: it returns to Exec). Started by Exec it
// reports its arguments, its stack and its BSS and returns 42 to Exec; started by LoadExec (arguments 1 and 0) it
// reports the same and exits with status 7.
#include "guest.h"

static u32 bss_words[1024];  // past the padded text: part of the header's BSS

int main(u32 argc, const char* argv) {
    u32 sp, fp;
    __asm__ volatile("move %0, $sp\n\tmove %1, $fp" : "=r"(sp), "=r"(fp));
    u32 dirty = 0;
    for (u32 i = 0; i < 1024; i++) dirty |= bss_words[i];
    bss_words[0] = 1;
    // Exec set sp and fp to the stack's top; this function's frame lies just below it.
    const int on_stack = sp < fp && fp - sp < 0x100;
    if (argc == 1 && !argv) {
        bios_printf("child from LoadExec: stack top %x, on it %d, bss %x\n", fp, on_stack, dirty);
        bios_exit(7);
    }
    bios_printf("child from Exec: argc %d argv \"%s\" stack top %x, on it %d, bss %x\n", argc, argv, fp, on_stack,
                dirty);
    return 42;
}

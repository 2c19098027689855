// The kernel's printf conversions and its string and memory helpers, each result printed for the host to compare.
#include "guest.h"

// A handler of the program's own in the A0 table: a call through the vector must reach it while it stands there.
static u32 own_strlen(const char* s) { return 100u + (u32)(s[0] == 'k'); }

int main(void) {
    int n = bios_printf("[%d|%i|%u|%x|%X|%c|%s|%%|%5d|%05d|%04x|%08X|%s|%ld|%3s]\n", -42, 7, 0xFFFFFFFFu, 0xBEEFu,
                        0xBEEFu, 'q', "str", 12, -12, 0xAB, 0x1234ABCDu, (const char*)0, 99L, "x");
    bios_printf("printed %d\n", n);

    char buf[32];
    bios_strcpy(buf, "kernel");
    bios_printf("strlen %d, strcmp %d %d %d\n", bios_strlen(buf), bios_strcmp(buf, "kernel") == 0,
                bios_strcmp(buf, "kernem") < 0, bios_strcmp("b", "a") > 0);

    char mem[16];
    bios_memset(mem, 'x', 16);
    bios_memcpy(mem, "0123456789", 10);
    bios_memmove(mem + 2, mem, 6);  // overlapping, forwards
    bios_memmove(mem + 8, mem + 9, 3);  // overlapping, backwards
    mem[15] = 0;
    bios_printf("mem %s, memcmp %d %d\n", mem, bios_memcmp(mem, "010123459x", 10) == 0, bios_memcmp("ab", "ac", 2) < 0);

    volatile u32* a0_table = (volatile u32*)0x80000200u;
    const u32 kernel_strlen = a0_table[0x1B];
    a0_table[0x1B] = (u32)(unsigned long)own_strlen;
    const u32 patched = bios_strlen(buf);
    a0_table[0x1B] = kernel_strlen;
    bios_printf("patched strlen %d, put back %d\n", patched, bios_strlen(buf));
    return 0;
}

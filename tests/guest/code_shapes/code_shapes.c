// Each code shape of the broad benchmark (bench/guest/shapes.c) for a few rounds, one line "name=XXXXXXXX" each
// through the BIOS TTY: a short run of every kind of code the benchmark times.
#include "guest.h"
#include "../../../bench/guest/shapes.h"

int main(void) {
    for (u32 i = 0; i < SHAPE_COUNT; ++i) {
        const u32 value = g_shapes[i].run(2);
        guest_puts(g_shapes[i].name);
        bios_putchar('=');
        guest_put_hex(value);
        bios_putchar('\n');
    }
    return 0;
}

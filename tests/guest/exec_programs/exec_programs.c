// Runs the shared workloads and prints each result as one line "name=XXXXXXXX" through the BIOS TTY.
#include "guest.h"
#include "../../../bench/guest/workloads.h"

static void report(const char* name, u32 value) {
    guest_puts(name);
    bios_putchar('=');
    guest_put_hex(value);
    bios_putchar('\n');
}

int main(void) {
    report("crc32", workload_crc32());
    report("sort", workload_sort());
    report("div64", workload_div64());
    report("bytes", workload_bytes());
    return 0;
}

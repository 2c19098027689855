// What one load costs in each part of the memory map, 8, 16 and 32 bits wide, measured as the console's access-time
// table was recorded: a cached loop of 100 passes with the load against the same loop without it, timed with root
// counter 2 on the system clock. Prints the table's rows (cycles per load, two decimals); the host compares them
// with the console's log.
#include "guest.h"

#define PASSES 100
#define T2_COUNT 0xBF801120u

// Loop of PASSES passes, with or without the load, between two reads of the counter; the loop starts 8 bytes into
// a cache line in every copy, so every copy fetches the same lines.
#define TIMED_LOOP(name, load)                                                                                    \
    static __attribute__((noinline)) u32 name(u32 address) {                                                    \
        u32 n = PASSES, before, after, value;                                                                   \
        __asm__ volatile(".set push\n.set noreorder\n.balign 16\n"                                              \
                         "lw %1, 0(%5)\n"                                                                       \
                         "nop\n"                                                                                \
                         "1: nop\n"                                                                             \
                         "addiu %0, %0, -1\n" load "bnez %0, 1b\n"                                              \
                         "nop\n"                                                                                \
                         "lw %2, 0(%5)\n"                                                                       \
                         "nop\n"                                                                                \
                         ".set pop\n"                                                                           \
                         : "+r"(n), "=&r"(before), "=&r"(after), "=&r"(value)                                   \
                         : "r"(address), "r"(T2_COUNT)                                                          \
                         : "memory");                                                                           \
        (void)value;                                                                                            \
        return (after - before) & 0xFFFFu;                                                                      \
    }

TIMED_LOOP(loop_empty, "")
TIMED_LOOP(loop_byte, "lbu %3, 0(%4)\n")
TIMED_LOOP(loop_half, "lhu %3, 0(%4)\n")
TIMED_LOOP(loop_word, "lw %3, 0(%4)\n")

// Each loop once to fill the cache, then counted.
static void print_cost(u32 (*loop)(u32), u32 address) {
    loop_empty(address);
    const u32 empty = loop_empty(address);
    loop(address);
    const u32 cycles = loop(address) - empty;
    bios_printf("%2d.%02d    ", cycles / PASSES, cycles % PASSES);
}

static void print_padded(const char* s, int width) {
    int n = bios_printf("%s", s);
    while (n++ < width) bios_putchar(' ');
}

struct Segment {
    const char* name;
    u32 address;
};

int main(void) {
    static const struct Segment segments[] = {
        {"RAM", 0x80000000u},        {"BIOS", 0xBFC00000u},       {"SCRATCHPAD", 0x1F800000u},
        {"EXPANSION1", 0x1F000000u}, {"EXPANSION2", 0x1F802000u}, {"EXPANSION3", 0x1FA00000u},
        {"DMAC_CTRL", 0x1F8010F0u},  {"JOY_STAT", 0x1F801044u},   {"SIO_STAT", 0x1F801054u},
        {"RAM_SIZE", 0x1F801060u},   {"I_STAT", 0x1F801070u},     {"TIMER0_VAL", 0x1F801100u},
        {"CDROM_STAT", 0x1F801800u}, {"GPUSTAT", 0x1F801814u},    {"MDECSTAT", 0x1F801824u},
        {"SPUCNT", 0x1F801DAAu},     {"CACHECTRL", 0xFFFE0130u},
    };
    bios_printf("cpu/access-time\n");
    bios_printf("SEGMENT    (   ADDRESS)    8bit    16bit    32bit    (cpu cycles per bitsize)\n");
    u32 saved_mode = *(volatile u32*)0xBF801124u;
    *(volatile u32*)0xBF801124u = 0;  // counter 2: system clock, free run
    EnterCriticalSection();
    for (u32 i = 0; i < sizeof segments / sizeof segments[0]; i++) {
        const struct Segment* s = &segments[i];
        print_padded(s->name, 10);
        bios_printf(" (0x%08x)    ", s->address);
        print_cost(loop_byte, s->address);
        print_cost(loop_half, s->address);
        print_cost(loop_word, s->address & ~3u);  // the sound register's word read takes the word that holds it
        bios_printf("\n");
    }
    ExitCriticalSection();
    *(volatile u32*)0xBF801124u = saved_mode;
    bios_printf("Done.\n");
    return 0;
}

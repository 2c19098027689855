// Code copied into RAM, the scratchpad and device registers and called there, caught by a handler the program
// puts on the exception vector: where an instruction fetch raises a bus error and where the code runs. Prints the
// console log's pass or fail rows, then the exception code, branch-delay bit and EPC each case left.
#include "catcher.h"

u32 cpu_seen[4];

// The code each case copies: jr ra and its delay slot.
static const u32 kReturnCode[2] = {0x03E00008u, 0};

typedef void (*Code)(void);

static volatile u32* reg(u32 address) { return (volatile u32*)address; }

// The two words stored as words and run after the instruction cache was flushed.
static Code copy_code_to(u32 address) {
    reg(address)[0] = kReturnCode[0];
    reg(address)[1] = kReturnCode[1];
    bios_flush_cache();
    return (Code)address;
}

typedef struct Case {
    const char* name;
    u32 address;
    int expect_bus_error;
    u32 restore;  // bit n: word n of the registers is put back afterwards (device registers that read back)
} Case;

static const Case kCases[] = {
    {"testCodeInRam", 0x00040000u, 0, 3},        {"testCodeInScratchpad", 0x1F800000u, 1, 3},
    {"testCodeInMDEC", 0x1F801820u, 1, 0},       {"testCodeInInterrupts", 0x1F801070u, 1, 2},
    {"testCodeInSPU", 0x1F801C00u, 0, 3},        {"testCodeInDMA0", 0x1F8010F0u, 0, 3},
    {"testCodeInDMAControl", 0x1F801084u, 0, 3},
};
#define CASES (sizeof kCases / sizeof kCases[0])

int main(void) {
    bios_printf("cpu/code-in-io\n");
    bios_printf("Test code execution from Scratchpad and various IO ports\n");
    catcher_install();

    u32 seen[CASES][2];
    for (u32 c = 0; c < CASES; c++) {
        const u32 address = kCases[c].address;
        // The registers the code lands on get their values back afterwards.
        const u32 keep0 = (kCases[c].restore & 1u) ? *reg(address) : 0;
        const u32 keep1 = (kCases[c].restore & 2u) ? *reg(address + 4) : 0;
        catcher_thrown();
        cpu_seen[1] = cpu_seen[2] = cpu_seen[3] = 0;
        copy_code_to(address)();
        const int ok = catcher_thrown() == kCases[c].expect_bus_error &&
                       (!kCases[c].expect_bus_error || ((cpu_seen[1] >> 2) & 31u) == 6u);
        seen[c][0] = cpu_seen[1] & 0x8000007Cu;  // the pending-interrupt bits are the moment's
        seen[c][1] = cpu_seen[2];
        if (kCases[c].restore & 1u) *reg(address) = keep0;
        if (kCases[c].restore & 2u) *reg(address + 4) = keep1;
        bios_printf("%s - %s\n", ok ? "pass" : "fail", kCases[c].name);
    }
    bios_printf("Done.\n");
    for (u32 c = 0; c < CASES; c++)
        bios_printf("seen %s cause=%08x epc=%08x\n", kCases[c].name, seen[c][0], seen[c][1]);
    catcher_remove();
    return 0;
}

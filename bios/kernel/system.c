// The kernel's miscellany: SystemError and the I/O abort (both end the run with a line naming them), FlushCache,
// GetSystemInfo and the card file functions' find mode.
#include "kernel.h"

static u32 find_mode;

// A(A1h): type 'B' (boot) or 'D' (disk) and an error code; the standard kernel hangs here.
static void system_error(u32 type, u32 code) { kernel_fatal(OPENBIOS_FATAL_SYSTEM_ERROR, type & 0xFFu, code); }

// A(B2h): nothing recorded a place to return to after a failed I/O operation, so the run ends here.
static void ioabort_raw(u32 parameter) { kernel_fatal(OPENBIOS_FATAL_IO_ABORT, parameter, 0); }

// C(19h): the two lines of the failure, then as _ioabort_raw(1).
static void ioabort(const char* line1, const char* line2) {
    k_puts(line1);
    k_puts("\n");
    k_puts(line2);
    k_puts("\n");
    ioabort_raw(1);
}

// A(B4h): the kernel's date and version, the machine's memory sizes in KiB and its flags; 0 for other indexes.
static u32 get_system_info(u32 index) {
    static const char version[] = "vexlan BIOS";
    switch (index) {
    case 0: return 0x20250101u;  // the kernel's date, BCD
    case 1: return 3;
    case 2: return (u32)version;
    case 5: return WORD(OPENBIOS_VAR_RAM_MB) << 10;
    case 7: return 0x400;   // VRAM
    case 9: return 0x200;   // sound RAM
    case 0x0C:
    case 0x0D:
    case 0x0E: return 1;    // not an arcade board
    default: return 0;
    }
}

// C(1Ah) and C(1Dh): 1 finds deleted files too.
static void set_card_find_mode(u32 mode) { find_mode = mode; }
u32 card_find_mode(void) { return find_mode; }

void system_install(void) {
    find_mode = 0;
    a0_table[0x44] = (u32)flush_cache;
    a0_table[0xA1] = (u32)system_error;
    a0_table[0xB2] = (u32)ioabort_raw;
    a0_table[0xB4] = (u32)get_system_info;
    c0_table[0x19] = (u32)ioabort;
    c0_table[0x1A] = (u32)set_card_find_mode;
    c0_table[0x1D] = (u32)card_find_mode;
}

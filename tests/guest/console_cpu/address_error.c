// Misaligned loads and stores caught by a handler the program puts on the exception vector: each raises the load's
// or the store's address error with BadVaddr at the address and EPC at the access, or at its branch (with Cause.BD)
// in a delay slot, and a refused store leaves memory alone. Prints one line per case with the exception code and
// branch-delay bit, EPC from the function's start and BadVaddr from the buffer's.
#include "catcher.h"

u32 cpu_seen[4];

typedef void (*Access)(u32* buffer, u32 value);
void ae_load_word(u32* buffer, u32 value);
void ae_load_half(u32* buffer, u32 value);
void ae_load_half_unsigned(u32* buffer, u32 value);
void ae_store_word(u32* buffer, u32 value);
void ae_store_half(u32* buffer, u32 value);
void ae_aligned(u32* buffer, u32 value);
void ae_load_in_slot(u32* buffer, u32 value);
void ae_store_in_slot(u32* buffer, u32 value);

static const struct {
    const char* name;
    Access access;
} kCases[] = {
    {"load_word", ae_load_word},   {"load_half", ae_load_half},         {"load_half_unsigned", ae_load_half_unsigned},
    {"store_word", ae_store_word}, {"store_half", ae_store_half},       {"aligned", ae_aligned},
    {"load_in_slot", ae_load_in_slot}, {"store_in_slot", ae_store_in_slot},
};

static u32 s_buffer[4];

int main(void) {
    bios_printf("cpu/address-error\n");
    catcher_install();
    for (u32 c = 0; c < sizeof kCases / sizeof kCases[0]; c++) {
        for (int i = 0; i < 4; i++) s_buffer[i] = 0x11111111u * (u32)(i + 1);
        catcher_thrown();
        cpu_seen[1] = cpu_seen[2] = cpu_seen[3] = 0;
        kCases[c].access(s_buffer, 0xA5A5A5A5u);
        const int taken = catcher_thrown();
        int kept = 1;
        for (int i = 0; i < 4; i++) kept &= s_buffer[i] == 0x11111111u * (u32)(i + 1);
        bios_printf("ae %s taken=%d cause=%08x epc=+%x badvaddr=+%x kept=%d\n", kCases[c].name, taken,
                    cpu_seen[1] & 0x8000007Cu, taken ? cpu_seen[2] - (u32)kCases[c].access : 0,
                    taken ? cpu_seen[3] - (u32)s_buffer : 0, kept);
    }
    catcher_remove();
    bios_printf("Done.\n");
    return 0;
}

// DMA channel 6 fills an ordering table backwards (each entry links to the one before it, the first holds the end
// marker); the guest checks every entry.
#include "guest.h"

#define REG(address) (*(volatile u32*)(address))
#define DPCR 0xBF8010F0u
#define OTC_MADR 0xBF8010E0u
#define OTC_BCR 0xBF8010E4u
#define OTC_CHCR 0xBF8010E8u
#define ENTRIES 256

static u32 table[ENTRIES];

int main(void) {
    for (int i = 0; i < ENTRIES; i++) table[i] = 0xDEADBEEFu;
    REG(DPCR) |= 0x08000000u;  // channel 6 on
    REG(OTC_MADR) = (u32)&table[ENTRIES - 1] & 0xFFFFFFu;
    REG(OTC_BCR) = ENTRIES;
    REG(OTC_CHCR) = 0x11000002u;  // start, trigger, backwards
    int polls = 0;
    while ((REG(OTC_CHCR) & 0x01000000u) && polls < 100000) polls++;
    int bad = 0;
    for (int i = 0; i < ENTRIES; i++) {
        u32 expect = i == 0 ? 0x00FFFFFFu : ((u32)&table[i - 1] & 0xFFFFFFu);
        if (table[i] == expect) continue;
        if (bad++ < 4) bios_printf("entry %d: %x, expected %x\n", i, table[i], expect);
    }
    bios_printf("otc busy after start %d, bad entries %d\n", (REG(OTC_CHCR) & 0x01000000u) != 0, bad);
    return bad ? 1 : 0;
}

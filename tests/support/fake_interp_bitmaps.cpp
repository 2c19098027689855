// Fake of the interpreter loop's entry bitmaps until the loop lands (one bit per 32-bit word of the 8 MiB RAM space;
// three planes of it for the segment bitmap).
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
VEXLAN_FAKE uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
}

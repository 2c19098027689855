// Fake of the interpreter's executed-code bitmaps until the interpreter lands (one bit per page; one bit per
// 32-bit word of the 8 MiB RAM space; three planes of the latter for the segment bitmap).
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t g_dirty_ram_exec_page_bitmap[64];
VEXLAN_FAKE uint32_t g_dirty_ram_exec_pc_bitmap[65536];
VEXLAN_FAKE uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
VEXLAN_FAKE uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
}

// Fake of the render-pass services until the renderer's render passes land: a pass writes RAM and scratchpad through
// its memory view, hands the interrupt registers to the view's I/O callback and refuses the other devices.
#include <cstdint>

#include "runtime/memory.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE int32_t render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }

VEXLAN_FAKE int32_t render_pass_store_to(RenderPassMemView* view, uint32_t address, uint32_t value, uint32_t width) {
    if (view->isolate) return -1;
    const uint32_t p = address & 0x1FFFFFFFu;
    if ((address & 0x1F800000u) == 0 || p - 0x1F800000u < view->scratchpad_len) {
        uint8_t* base = (address & 0x1F800000u) == 0 ? view->ram : view->scratchpad;
        uint32_t size = (address & 0x1F800000u) == 0 ? view->ram_size : view->scratchpad_len;
        uint32_t off = (address & 0x1F800000u) == 0 ? p : p - 0x1F800000u;
        for (uint32_t i = 0; i < width; i++) base[(off + i) & (size - 1u)] = static_cast<uint8_t>(value >> (8 * i));
        return -1;
    }
    if (p >= 0x1F801070u && p < 0x1F801078u) {
        view->mmio_write(p, value, width);
        return -1;
    }
    if (p >= 0x1F801C00u && p < 0x1F802000u) return 0;
    if (p >= 0x1F801800u && p < 0x1F801804u) return 1;
    if (p >= 0x1F801100u && p < 0x1F801130u) return 2;
    if (p >= 0x1F801080u && p < 0x1F801100u) return 3;
    if (p == 0x1F801810u || p == 0x1F801814u) return 4;
    return 5;
}
}

// Fake of the sound chip's register interface until the real one lands.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint16_t spu_read(uint32_t) { return 0; }
VEXLAN_FAKE void spu_write(uint32_t, uint32_t, int32_t) {}
}

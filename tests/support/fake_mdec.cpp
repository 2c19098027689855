// Fake of the movie decoder's register interface until the real one lands.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t mdec_read(uint32_t) { return 0; }
VEXLAN_FAKE void mdec_write(uint32_t, uint32_t) {}
}

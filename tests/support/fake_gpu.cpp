// Fake of the GPU ports until the real GPU lands.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE uint32_t gpu_read_gpuread(void) { return 0; }
VEXLAN_FAKE uint32_t gpu_read_gpustat(void) { return 0; }
VEXLAN_FAKE void gpu_set_gp0_source(uint32_t) {}
VEXLAN_FAKE void gpu_write_gp0(uint32_t) {}
VEXLAN_FAKE void gpu_write_gp1(uint32_t) {}
}

// Fake of the Vulkan renderer's table getter (not available). The real renderer replaces it.
#include "hw/gpu_render.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE const gpu_backend_ops* vk_backend_get(void) { return nullptr; }
}

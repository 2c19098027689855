// The Vulkan renderer is not built yet: the backend query answers none and the frontend falls back.
#include "hw/gpu_render.h"
#include "runtime/not_available.h"

extern "C" const gpu_backend_ops* vk_backend_get(void) {
    psx_not_available("the Vulkan renderer");
    return nullptr;
}

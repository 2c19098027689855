// Fakes of the OpenGL and Vulkan renderers' table getters (neither is available) and of the texture-replacement
// module (never active). The real renderers and module replace them.
#include "hw/gpu_render.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE const gpu_backend_ops* gl_backend_get(void) { return nullptr; }
VEXLAN_FAKE const gpu_backend_ops* vk_backend_get(void) { return nullptr; }
}

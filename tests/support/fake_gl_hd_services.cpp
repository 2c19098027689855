// Fake of the OpenGL renderer's services to texture replacement, for tests that link the module without the
// renderer's objects: it holds no replacement texture, so there is nothing to clear and no render thread to take over.
#include <cstdint>

#include "test_support.h"

extern "C" {
VEXLAN_FAKE void gl_renderer_clear_hd_texture_cache(void) {}
VEXLAN_FAKE long gl_renderer_render_thread_sync(const char*) { return 0; }
VEXLAN_FAKE int gl_renderer_hd_texture_cached(uint64_t, uint64_t, uint32_t*, uint32_t*) { return 0; }
}

// The OpenGL renderer does not draw replacement textures yet: it holds none.
#include <cstdint>

extern "C" {
void gl_renderer_clear_hd_texture_cache(void) {}
int gl_renderer_hd_texture_cached(uint64_t, uint64_t, uint32_t*, uint32_t*) { return 0; }
}

// Fake of the OpenGL renderer's services to texture replacement: it holds no texture and records what it is told
// in the texture-replacement call log. The renderer replaces the functions once it provides them.
#include <cstdint>
#include <string>

#include "fake_hd_textures.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void gl_renderer_clear_hd_texture_cache(void) { vexlan_test::fake_hd_calls.push_back("gl_clear"); }
VEXLAN_FAKE void gl_renderer_set_hd_texture_mode(int on) {
    vexlan_test::fake_hd_calls.push_back("gl_mode " + std::to_string(on));
}
VEXLAN_FAKE int gl_renderer_render_thread_sync(const char* name) {
    vexlan_test::fake_hd_calls.push_back(std::string("gl_sync ") + (name ? name : ""));
    return 0;
}
VEXLAN_FAKE int gl_renderer_hd_texture_cached(uint64_t, uint64_t, uint32_t*, uint32_t*) { return 0; }
}

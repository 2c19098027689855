// Fake of the texture-replacement module: inactive unless a test switches it on; records what it is told. The real
// module replaces the functions.
#include "fake_hd_textures.h"

#include <cstdint>
#include <string>

#include "test_support.h"
#include "textures/gpu_hd_textures.h"

namespace vexlan_test {
int fake_hd_active = 0;
int fake_hd_dump = 0;
std::vector<std::string> fake_hd_calls;
}  // namespace vexlan_test

namespace {
void note(const std::string& name, std::initializer_list<int> args) {
    std::string line = name;
    for (int a : args) line += " " + std::to_string(a);
    vexlan_test::fake_hd_calls.push_back(line);
}
}  // namespace

extern "C" {
VEXLAN_FAKE void gpu_hd_textures_set_vram(uint16_t*) {}
VEXLAN_FAKE void gpu_hd_textures_bind_vram(uint16_t*) {}
VEXLAN_FAKE int gpu_hd_textures_active(void) { return vexlan_test::fake_hd_active; }
VEXLAN_FAKE int gpu_hd_textures_dump_enabled(void) { return vexlan_test::fake_hd_dump; }
VEXLAN_FAKE void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* rect, uint32_t window,
                                              int semi) {
    note("observe", {texpage, clut_x, clut_y, rect[0], rect[1], rect[2], rect[3], int(window), semi});
}
VEXLAN_FAKE void gpu_hd_textures_invalidate(int x, int y, int w, int h) { note("invalidate", {x, y, w, h}); }
VEXLAN_FAKE void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    note("begin_copy", {sx, sy, dx, dy, w, h});
}
VEXLAN_FAKE void gpu_hd_textures_end_copy(void) { note("end_copy", {}); }
VEXLAN_FAKE void gpu_hd_textures_restage(void) { note("restage", {}); }
VEXLAN_FAKE void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { note("begin_upload", {x, y, w, h}); }
VEXLAN_FAKE int gpu_hd_textures_replacements_enabled(void) { return 0; }
VEXLAN_FAKE int gpu_hd_textures_acquire_sw_texels(int, int, int, const int*, uint32_t, int, uint16_t*) { return 0; }
VEXLAN_FAKE int gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, const int*, uint32_t, int,
                                                GpuHdTextureImage* out) {
    if (out) *out = GpuHdTextureImage{};
    return 0;
}
VEXLAN_FAKE void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (image) *image = GpuHdTextureImage{};
}
VEXLAN_FAKE void gpu_hd_textures_note_applied(void) {}
VEXLAN_FAKE void gpu_hd_textures_note_gl_cache(int) {}
VEXLAN_FAKE void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t*) {
    note("track_upload", {x, y, w, h});
}
}

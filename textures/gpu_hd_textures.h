// Texture replacement front end: the one texture-replacement session, the VRAM hooks the GPU reports writes
// through, and the per-draw replacement lookup the OpenGL renderer asks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_pack.h"

struct GpuHdTextureHolder;

// A replacement image handed to the renderer; released with gpu_hd_textures_release_image.
struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8 rows, top first; none when the renderer already holds the texture
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint64_t key;         // the renderer's GL cache key
    uint64_t generation;  // second half of the GL cache key
    int32_t source_u;     // draw-space U at the image's left edge
    int32_t source_v;
    uint32_t source_width;   // native texels the image width stands for
    uint32_t source_height;
    int32_t mode;  // 0 none, 1 HD full colour, 2/3 single part, 4 composition, 5 HD index
    GpuHdTextureHolder* holder;
};

enum {
    GPU_HD_IMAGE_NONE = 0,
    GPU_HD_IMAGE_HD = 1,
    GPU_HD_IMAGE_PART = 2,
    GPU_HD_IMAGE_PART_SEMI = 3,
    GPU_HD_IMAGE_COMPOSITION = 4,
    GPU_HD_IMAGE_HD_INDEX = 5
};

struct GpuHdTextureDiag {
    const char* root;
    int32_t active;
    int32_t replacements;
    int32_t dump;
    int32_t format;  // 1 HD pack, 2 DuckStation-format pack only
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

extern "C" {
// Session control (main thread).
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size);
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
int gpu_hd_textures_debug_uploads_at(int x, int y, char* buffer, size_t size);
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_size);
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t size);

int gpu_hd_textures_active(void);
int gpu_hd_textures_dump_enabled(void);
int gpu_hd_textures_replacements_enabled(void);

// VRAM hooks (the thread that owns VRAM for the active renderer); VRAM words and rows.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// pixels is the transferred block; the module reads the rectangle back from VRAM, which already holds it.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_restage(void);
void gpu_hd_textures_reset_tracking(void);
void gpu_hd_textures_suppress_dumps(int on);
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int uv_box[4], uint32_t texture_window,
                                  int semi);

// Draw lookup (renderer thread). uv_box: U start, V start, U end, V end, inclusive.
int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int uv_box[4],
                                    uint32_t texture_window, int semi, GpuHdTextureImage* out);
int gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int uv_box[4],
                                 uint32_t texture_window, int semi, GpuHdTextureImage* out);
// The software rasterizer's lookup: with a replacement for the draw, fills texels (256 rows of 1024 words, indexed
// by the window-mapped v and u) with the page's texels, CLUT applied, and the replacement over the area it covers,
// and counts the draw as applied. 0 leaves texels untouched.
int gpu_hd_textures_acquire_sw_texels(int texpage, int clut_x, int clut_y, const int uv_box[4], uint32_t texture_window,
                                      int semi, uint16_t* texels);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);
}

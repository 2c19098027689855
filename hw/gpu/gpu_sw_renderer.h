// Software rasterizer: draws every GPU primitive into the CPU-side VRAM image exactly (one PS1 pixel per VRAM
// pixel), and optionally into an internal-resolution copy (scale 2..4) and the native-wide surfaces. It is the
// authority for CPU VRAM: texture fetches, GPUREAD, save states and netplay all see what it wrote.
//
// Coordinates are VRAM pixels with the drawing offset already added; colour16 is a 15-bit BGR555 colour with bit 15
// as the mask bit, colour24 is 0xBBGGRR. Not thread-safe: one thread at a time (see sw_renderer_rebind_vram).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- state and setters ----
// Binds the VRAM image (1024 x 512) and resets the drawing state (area, blend, mask, window, modulation, filter).
// Leaves the scale, hi-res and wide surfaces, precise/perspective inputs and the faithful-authority switch alone.
void sw_renderer_init(uint16_t* vram);
// Points the rasterizer at another VRAM image (a render thread's private copy) without touching any state.
void sw_renderer_rebind_vram(uint16_t* vram);
// Internal resolution 1..4 (out-of-range requests clamp; <= 0 is 1). Discards the hi-res and wide surfaces.
// Returns the effective scale (1 when the hi-res surface cannot be allocated).
int32_t sw_renderer_set_scale(int32_t scale);
int32_t sw_renderer_scale(void);
void sw_set_texture_filter(int32_t on);
int32_t sw_texture_filter(void);
void sw_set_semi_transparency(int32_t enabled, int32_t mode);
void sw_set_mask_bits(int32_t set, int32_t check);
// The raw 20-bit GP0(E2) parameter: mask X/Y, offset X/Y, 5 bits each, in units of 8 texels.
void sw_set_texture_window(uint32_t value);
// Texels for the next textured primitives in place of the texture page's: 16-bit words indexed
// [v * 1024 + u] by the texture-window-mapped u and v (0..255), 0 transparent, bit 15 semi-transparent, the CLUT
// already applied. Null returns to VRAM.
void sw_set_texel_override(const uint16_t* texels);
// r, g, b are 8-bit; 128 is neutral. raw: textures are written unmodulated.
void sw_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw);
// Sub-pixel (16.16) screen positions of the next triangle's vertices; used on the hi-res and wide targets only.
void sw_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Per-vertex perspective weights (proportional to 1/z) of the next textured triangle; all must be > 0.
void sw_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
// GP0(E1h) bit 9: shaded triangles dither their 8-bit colours down to 5 bits.
void sw_set_dither(int32_t on);
// On: every primitive is drawn by the plain per-pixel routines instead of the spans specialised per texture depth,
// blend state and scale, which must store the same pixels; tests compare the two. Off at start.
void sw_set_reference_spans(int32_t on);
// GP0(01h), and a state load: the palette cache empties, the next 4-bit or 8-bit primitive reads its CLUT anew.
void sw_clear_clut_cache(void);
// The 24-bit vertex colours (0xBBGGRR) of the next shaded triangle, which the backend call carries as 15 bits.
void sw_set_shade_colours(int32_t valid, uint32_t c0, uint32_t c1, uint32_t c2);
uint32_t sw_perspective_triangle_count(void);
// Inclusive drawing area; each bound is clamped into VRAM, no ordering is enforced (x1 > x2 draws nothing).
void sw_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
// Accepted and ignored: the GP0 decoder adds the drawing offset to every vertex itself.
void sw_set_draw_offset(int32_t x, int32_t y);
// While on, every target is drawn exactly as the console draws it: integer vertices, affine mapping, point
// sampling. Netplay turns it on so that every peer's VRAM is bit-identical.
void sw_set_faithful_authority(int32_t on);
int32_t sw_faithful_authority(void);

// ---- drawing (every target: VRAM, hi-res surface, current wide surface) ----
void sw_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t color);
void sw_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1, int32_t x2,
                              int32_t y2, uint16_t c2);
void sw_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                               int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t clut_x,
                               int32_t clut_y, int32_t texpage);
void sw_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                      int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                      int32_t u2, int32_t v2, uint32_t c2, int32_t clut_x, int32_t clut_y,
                                      int32_t texpage, int32_t raw);
void sw_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color);
void sw_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t clut_x,
                           int32_t clut_y, int32_t texpage);
// Stretched or flipped sprite: texel range u_start..u_end, v_start..v_end (end exclusive) spread over w x h.
void sw_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start, int32_t v_start,
                                  int32_t u_end, int32_t v_end, int32_t clut_x, int32_t clut_y, int32_t texpage);
void sw_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t color);
void sw_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);

// ---- VRAM operations (VRAM and hi-res surface; no drawing area, no blending) ----
// Wraps at the VRAM edges; no mask test or set.
void sw_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color);
// w 1..1024, h 1..512; honours mask check and mask set.
void sw_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void sw_vram_write(int32_t x, int32_t y, uint16_t value);
uint16_t sw_vram_read(int32_t x, int32_t y);
// Blocks are w pixels per row, rows consecutive; pixels are stored unchanged.
void sw_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src);
void sw_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
// VRAM rectangle to 0xFFRRGGBB pixels; stride in bytes. Returns the number of pixels written.
int32_t sw_render_display(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
// Same rectangle (1x units) taken from the hi-res surface: (w*s) x (h*s) pixels.
int32_t sw_render_display_hires(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);

// ---- native-wide surfaces ----
void sw_wide_configure(int32_t width, int32_t offset);
void sw_wide_set_view(int32_t enabled, int32_t shift, int32_t pad_left, int32_t pad_right);
// Selects (allocating on first use) the surface of a framebuffer X origin; 1 when there is a current surface.
int32_t sw_wide_set_target(int32_t origin);
void sw_wide_disable_target(void);
void sw_wide_clear(int32_t origin, int32_t y, int32_t h, uint16_t color);
// sides: bit 0 left margin, bit 1 right margin.
void sw_wide_clear_margins(int32_t origin, int32_t y, int32_t h, uint16_t color, int32_t sides);
int32_t sw_render_wide_display(uint32_t* dst, int32_t stride, int32_t origin, int32_t y, int32_t h);
int32_t sw_wide_dump_full(uint32_t* dst, int32_t capacity, int32_t* out_width, int32_t* out_height, int32_t origin);
// Textured rectangle whose texels come from another framebuffer's wide surface; blend_mode -1 = opaque.
void sw_wide_feedback_rect(int32_t src_origin, int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y,
                           int32_t w, int32_t h, int32_t r, int32_t g, int32_t b, int32_t raw, int32_t blend_mode);
int32_t sw_wide_width(void);
// One 16 x 16 textured tile into the current wide surface only (full width, rows top .. top + 239).
void sw_wide_emit_tile(int32_t top, int32_t x, int32_t y, int32_t u, int32_t v, int32_t clut_x, int32_t clut_y,
                       int32_t texpage, uint32_t color, int32_t blend_on, int32_t blend_mode, int32_t raw);

// ---- inspection ----
// The hi-res surface (null at scale 1) and its size.
const uint16_t* sw_hires_surface(int32_t* width, int32_t* height);
// The surface owned by a framebuffer X origin (never allocates), or null; width and height receive its size.
const uint16_t* sw_wide_surface(int32_t origin, int32_t* width, int32_t* height);
// The bilinear texel clamp: u min, v min, u max, v max.
void sw_get_uv_limits(int32_t out[4]);

// ---- texel fetch, used by the drawing routines (exported for tests) ----
// texpage: bits 0-3 X base / 64, bit 4 Y base / 256, bits 7-8 depth (0 4-bit, 1 8-bit, 2-3 15-bit).
// Returns the texel; 0 means transparent.
uint16_t texel_fetch(int32_t u, int32_t v, int32_t texpage, int32_t clut_x, int32_t clut_y);
uint16_t texel_fetch_bilinear(int32_t texpage, int32_t clut_x, int32_t clut_y, float u, float v);
void sw_tri_uv_limits(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3]);

// 15-bit VRAM pixel to 0xFFRRGGBB, each channel widened as (c << 3) | (c >> 2).
static inline uint32_t sw_pixel_to_argb(uint16_t p) {
    uint32_t r = p & 31u, g = (p >> 5) & 31u, b = (p >> 10) & 31u;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// Writes a 1024 x 512 VRAM image as an RGB PNG (8 bits per channel by the widening above). 0 on success, else -1
// with errno set where the system gave one.
int sw_vram_write_png(const uint16_t* vram, const char* path);
// SHA-256 of a 1024 x 512 VRAM image (16-bit little-endian pixels, row-major, mask bit included) as 64 lower-case
// hexadecimal digits and a terminating zero.
void sw_vram_sha256_hex(const uint16_t* vram, char hex[65]);

#ifdef __cplusplus
}
#endif

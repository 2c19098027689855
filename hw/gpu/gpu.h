/* The PS1 GPU as the guest sees it: GP0 (0x1F801810 write), GPUREAD (0x1F801810 read), GP1 (0x1F801814 write),
 * GPUSTAT (0x1F801814 read); VRAM transfers, display state and scanout, the vblank, the register snapshot and the
 * diagnostics the debug server reads. All drawing and VRAM access go through the renderer dispatch layer
 * (hw/gpu/gpu_render.h); the CPU-to-VRAM pixel stream is written into the CPU VRAM and handed to the backend as one
 * block when the rectangle completes. Emulation thread only. This header is C and C++. */
#ifndef VEXLAN_HW_GPU_H
#define VEXLAN_HW_GPU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPU_VRAM_WIDTH 1024
#define GPU_VRAM_HEIGHT 512
#define GPU_VRAM_BYTES 0x100000u
#define GPU_SNAPSHOT_BYTES 288u

typedef struct GpuDrawArea {
    uint32_t left, top, right, bottom; /* inclusive, VRAM pixels */
    int32_t offset_x, offset_y;
} GpuDrawArea;

/* The visible display area: ten 32-bit fields in this order. */
typedef struct GpuDisplayInfo {
    uint32_t display_x;       /* VRAM X of the display's top-left */
    uint32_t display_y;
    uint32_t width;           /* output width in pixels */
    uint32_t height;          /* visible lines to output */
    uint32_t frame_height;    /* 24-bit: full output frame height; 15-bit: = height */
    uint32_t first_line;      /* 24-bit: output row at which the image starts; 15-bit: 0 */
    uint32_t cropped_lines;   /* 24-bit: VRAM lines skipped above the image; 15-bit: 0 */
    uint32_t screen_offset_y; /* signed vertical centring offset in lines, stored as 32 bits */
    uint32_t depth24;
    uint32_t disabled;
} GpuDisplayInfo;

/* ---- start-up and reset ---- */
void gpu_init(void);
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);

/* ---- ports ---- */
void gpu_set_gp0_source(uint32_t address);
/* The DMA channel hands a transfer's words over at its start; this says when each reaches the FIFO: bursts of `burst`
 * words a cycle apart, one burst every `period` cycles from cycle `start`. A burst of 0 ends the pacing. */
void gpu_set_dma_pacing(uint64_t start, uint32_t burst, uint32_t period);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
/* A listener for every word written to GP0 (port 0) and GP1 (port 1), before the GPU acts on it; NULL removes it.
 * The headless runner's port log; it outlives gpu_init. */
typedef void (*GpuPortTap)(void* ctx, int port, uint32_t word);
void gpu_set_port_tap(GpuPortTap tap, void* ctx);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_peek_gpustat(void); /* the same word without counting a poll, for diagnostics */
/* Cycles until GPUSTAT bit 25 (the DMA request) is set if nothing more is sent; 0xFFFFFFFF when it waits on
   something else (direction off, or VRAM to CPU without a read set up). */
uint32_t gpu_dma_request_wait(void);
uint32_t gpu_read_gpuread(void);

/* ---- VRAM ---- */
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
uint32_t gpu_vram_peek(uint32_t x, uint32_t y); /* 0 outside VRAM */
void gpu_get_draw_area(GpuDrawArea* out);
int gpu_gp0_command_word_count(uint32_t opcode); /* -1 polyline, 0 unknown */

/* ---- display scanout ---- */
void gpu_get_display_info(GpuDisplayInfo* out);
int gpu_display_is_depth24(void);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram_image, const GpuDisplayInfo* info, int x, int y, uint8_t* r,
                              uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
/* Pixels 0..width-1 of display line y, as gpu_display_pixel_argb gives them one at a time. */
void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int width);
/* The shown picture (black while the display is off) as a PNG file, written to a temporary and renamed; 0, or -1
 * with errno set. */
int gpu_display_write_png(const char* path);
void gpu_set_screen_kind(int kind); /* 0 raw, 1 crt, 2 composite, 3 trinitron; >= 4 becomes 0 */
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int width, int trailing_margin);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int line, uint32_t* out, int width);
int gpu_depth24_rgb_limit(int x, int width);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
void split_trace_note_draw_area(void);

/* ---- vblank and deferred present ---- */
void gpu_set_vblank_callback(void (*callback)(void));
void gpu_vblank_tick(void);
int gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
void gpu_vblank_flush_present(void);

/* ---- register snapshot (288 bytes, little-endian) and render-pass checkpoints ---- */
uint32_t gpu_snapshot_bytes(void);
void gpu_snapshot_write(uint8_t* buffer);
int gpu_snapshot_read(const uint8_t* data, uint32_t length);
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(uint8_t* buffer);
void gpu_cosim_dump(char* text, size_t size);
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
uint64_t gpu_pass_state_hash(void);

/* ---- texture correction and projective rendering ---- */
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
void psx_mod_set_render_projective(int on);
int gpu_render_projective_begin(void); /* 0 when the precision shadows refuse a projective scope */
void gpu_render_projective_end(void);
int gpu_render_projective_enabled(void);
int psx_mod_texture_banks_supported(void);

/* ---- primitive census ---- */
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
/* Census records of frames first..last as CSV in diagnostics/<name> (a bare file name); rows written, 0 before the
 * first record, -1 when the name is refused or the file cannot be written. */
int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* name);

/* ---- diagnostics ---- */
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t opcode);
uint64_t gpu_get_vram_upload_pixels(void); /* running count of CPU-to-VRAM transfer pixels */
/* Guest words the GPU does not know (ignored as the console ignores them), and how many of each port arrived. */
uint64_t gpu_get_unknown_gp0_count(void);
uint64_t gpu_get_unknown_gp1_count(void);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2);
int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* count);
int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* r29, uint32_t* r31, uint32_t* r17, uint32_t stack[10]);
int gpu_get_a0_src(int i, uint32_t* r18, uint32_t* r4, uint32_t* r5, uint32_t* frame);
uint64_t gpu_get_c0_total(void);
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* function, uint32_t* r29,
                       uint32_t* r17, uint32_t* word0, uint32_t* word1, uint32_t* count);
uint32_t gpu_get_c0_frame(int i);

typedef struct GpuShadedQuadCapture {
    int32_t x[4];
    int32_t y[4];
    uint32_t colour[4]; /* 24-bit RGB as in the command words */
} GpuShadedQuadCapture;
void gpu_arm_shaded_quad_capture(void);
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** out);
void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* weighted, uint64_t* correction_off,
                                  uint64_t* no_packet, uint64_t* depth_failed);
uint64_t gpu_texture_correction_hits(void);
/* The GP0 history ring holds nothing in this build. */
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, uint32_t capacity);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);
void gpu_gp0_ring_set_frozen(int on);

/* ---- globals other modules read ---- */
extern uint32_t ws_fb_base[4]; /* display-area X values learned from GP1(05), oldest first */
/* The background arena in guest memory whose 32-byte packets the GP0 executor recognises (size 0 = none), and the
 * arena's generation; written by the widescreen background streamer. */
extern uint32_t g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;
extern int32_t ws_fb_n;
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_min_last, g_doff_max_last;
extern uint32_t g_doff_cnt_this, g_doff_cnt_last;
extern uint64_t g_pollhack_vblank_count;
/* Split-screen trace ages: frames since a left-half / right-half drawing area was seen, 255 = not seen. */
extern uint8_t split_recent_left_age, split_recent_right_age;

#ifdef __cplusplus
}
#endif

#endif

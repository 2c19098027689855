// The GPU's state, shared by the port state machine (gpu.cpp), the scanout and vblank (gpu_display.cpp) and the
// GP0 command executor (gpu_gp0.cpp). Nothing outside hw/gpu*.cpp includes this.
#pragma once

#include <cstdint>

#include "hw/color_lut.h"
#include "hw/gpu/gpu.h"
#include "runtime/cpu/gte/gte_fg_source.h"

constexpr uint32_t GPU_FIFO_WORDS = 16;  // the GP0 command FIFO
constexpr uint32_t GPU_FIFO_FULL_SPANS = 8;  // the spans of a full FIFO kept ahead of the clock

enum : uint32_t {
    GP0_IDLE = 0,
    GP0_COLLECTING = 1,
    GP0_CPU_TO_VRAM = 2,
    GP0_POLYLINE_MONO = 3,
    GP0_POLYLINE_SHADED = 4,
};

struct GpuUploadHistoryEntry {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    uint32_t word_count;
    uint32_t function;
    uint32_t r29, r31, r17, r18;
    uint32_t r4, r5;
    uint32_t frame;
    uint32_t stack[10];
};

struct GpuDownloadHistoryEntry {
    uint16_t x, y, w, h;
    uint32_t function;
    uint32_t r29, r17;
    uint32_t first_words[4];
    uint32_t word_count;
    uint32_t frame;
};

struct GpuSplitTrace {
    uint8_t left_seen, right_seen;
    uint16_t display_w, display_h;
};

struct GpuState {
    uint16_t vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
    uint16_t vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];  // packed staging of a completed upload

    // Registers (reset values in gpu_reset_state).
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display;
    uint32_t set_mask_bit, check_mask_bit, interlace_field, reverse_flag, texture_disable;
    uint32_t rect_flip;  // GP0(E1h) bits 12-13: textured rectangles mirrored in X (bit 0) and Y (bit 1)
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t texture_window_value;
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled;
    uint32_t irq1_flag, dma_direction, lcf;
    uint32_t display_area_x, display_area_y;
    uint32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    uint32_t gpuread_latch;
    uint32_t gpustat_poll_count;
    uint32_t texture_disable_allowed;  // GP1(09h): whether GP0(E1h) and textured polygons may set texture_disable
    uint32_t s_power_on_video_mode;    // not reset

    // Drawing time, in guest cycles (gpu_timing.cpp): the commands received wait their turn behind each other.
    uint64_t busy_until;   // the last command received has been drawn
    uint64_t queue_start;  // the last command (or upload word) received starts to draw: the FIFO is empty
    // The command FIFO's last GPU_FIFO_WORDS words, oldest at fifo_next: when each reached it and when the GPU took it.
    uint64_t fifo_arrival[GPU_FIFO_WORDS], fifo_leave[GPU_FIFO_WORDS];
    uint32_t fifo_next;
    // When the FIFO is full besides what its last 16 words tell, soonest first: [from, until) while 16 words received
    // have arrived and none has left. A DMA transfer hands its words over ahead of their arrival, so the last 16 alone
    // cannot tell while they come.
    uint64_t fifo_full_from[GPU_FIFO_FULL_SPANS], fifo_full_until[GPU_FIFO_FULL_SPANS];
    uint32_t fifo_full_spans;

    // GP0 port.
    uint32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    uint32_t gp0_words_collected, gp0_words_needed;
    uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t vram_read_active;
    uint16_t polyline_color, polyline_prev_c;
    int32_t polyline_prev_x, polyline_prev_y;
    uint32_t polyline_semi_trans, polyline_has_prev;

    // 24-bit scanout guards.
    uint32_t s_d24_upload_x1, s_d24_present_hold, s_d24_present_skip, s_d24_prev_disp_h;

    // Split-screen draw-area trace.
    GpuSplitTrace split_trace_this, split_trace_last;
    uint16_t split_recent_display_w, split_recent_display_h;

    // Deferred present.
    void (*vblank_callback)(void);
    int32_t s_present_pending;
    int32_t s_flushing_present;

    // Screen colour table.
    int32_t s_screen_kind_cfg;
    int32_t s_screen_lut_init;  // 0 = rebuild before the next use
    ColorLut* s_screen_lut;

    // Counters: zeroed at power-on (gpu_init), kept across GP1 resets.
    uint64_t gp0_write_count;
    uint32_t gp0_opcode_count[256];
    uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
    uint64_t vram_upload_pixels; /* pixels announced by CPU-to-VRAM transfers */
    uint64_t unknown_gp0_count, unknown_gp1_count;

    // Histories.
    GpuUploadHistoryEntry a0_history[128];
    int32_t a0_history_count, a0_capture_slot;  // the slot is open only when below the count
    GpuDownloadHistoryEntry c0_history_fwd[256];
    uint64_t c0_history_count_fwd;
    int32_t c0_capture_slot_fwd;  // -1 none (and none before the first read)
    int32_t sq_cap_armed, sq_cap_count;
    GpuShadedQuadCapture sq_cap_buf[32];
    uint64_t s_texcorr[5];
};

extern GpuState g_gpu;

// Hand-off from the port state machine: gp0_cmd_buf holds gp0_words_needed words, gp0_state is already idle.
void gp0_execute_command();
// Executes the command in gp0_cmd_buf (called by gp0_execute_command).
void gp0_dispatch_command(uint8_t opcode);
// Vertex word to (x, y): y 11-bit signed, x 11-bit signed (16-bit signed in a background-arena packet); no
// drawing offset.
void parse_vertex(uint32_t word, int* x, int* y);
// 24-bit colour word to 15-bit (bit 15 clear).
inline uint16_t gpu_colour15(uint32_t word) {
    return uint16_t(((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10));
}

// Transfer histories, opened by the transfer-start commands.
void gpu_history_begin_upload();
void gpu_history_begin_download();
// A guest word the GPU does not know: logged once per port with its message, counted, ignored.
void gpu_note_unknown_command(const char* format, uint32_t code, uint32_t word, uint64_t* counter);
// Display width in pixels from the horizontal range and resolution bits.
uint32_t gpu_display_width();
// Resets the 24-bit scanout guards and the split-screen trace (part of the register reset).
void gpu_display_reset_state();
// The 24-bit upload edge rises after a wide CPU-to-VRAM commit while a 24-bit display is not held.
void gpu_display_note_upload(uint32_t x, uint32_t w);
// GP1(07) height tracking of a 24-bit display.
void gpu_display_note_vertical_range(uint32_t y1, uint32_t y2);

// ---- GP0 executor internals (gpu_gp0*.cpp) ----

// Executor bookkeeping that is not part of the register file: the per-frame 3D phase and the overhang count.
struct GpuGp0Tracking {
    uint32_t s_bg_phase_frame, s_bg_phase_over;  // a Gouraud polygon ran in frame s_bg_phase_frame
    uint32_t ws_last_3d_stamp;                   // frame of the last Gouraud polygon
    uint32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev;
    uint32_t ws_last_ovh_stamp, ws_sust_ovh_stamp;
};
extern GpuGp0Tracking g_gp0_tracking;
// One drawn primitive in the census ring (a tuning aid for the widescreen cull sites).
struct WsCensusRecord {
    uint32_t frame, src_addr;
    uint16_t cam_x, cam_y;  // the game's camera, from the scratchpad
    int16_t x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};
constexpr uint32_t kWsCensusRecords = 2097152;  // a power of two: the index is the sequence's low bits
extern WsCensusRecord* ws_census;               // allocated at the first record; null until then
extern uint64_t ws_census_seq;
extern int32_t ws_census_on;

// Part of the register reset: the overhang and 3D stamps go to frame - 1000.
void gpu_gp0_reset_tracking();

// The executing command came from a packet of the registered background arena (needs a known source address).
bool gp0_is_arena_packet();
// A word of the executing command's packet, at a byte offset from the command word (the kind word is at 24).
uint32_t gp0_arena_word(uint32_t offset);
// Draws the executing command as the split screen's divider when (x0, y0)-(x1, y1) is one: the rectangle x, y, w, h
// (a line from (x, y) to (x, y + h) when w is 0, before the drawing offset) with the wide target off.
bool gp0_split_divider(int x, int y, int w, int h, int x0, int y0, int x1, int y1);
// The display width the game draws for (the display's width, 320 when unknown) and height (240 when unknown).
int gp0_display_width();
int gp0_display_height();
// The texture page attribute built from the drawing registers (rectangles carry none of their own).
int gp0_register_texpage();
// Copies a page attribute into texpage_x, texpage_y, semi_transparency and texpage_colors, and its bit 11 into
// texture_disable where GP1(09h) allows it.
void gp0_set_texpage_registers(uint32_t page);
// gr_set_semi_transparency with the command's bit 25 and the current mode.
void gp0_set_semi_from_command();
// gr_set_color_modulation from the command word's colour bytes and raw-texture bit.
void gp0_set_modulation_from_command();

// Drawing time: queues the command just executed (gp0_cmd_buf) behind the ones still drawing, for GPUSTAT's ready
// bits; a polyline queues each segment as it is drawn. gpu_busy_drawing: a command is still being drawn;
// gpu_commands_waiting: one has not started yet.
void gpu_timing_queue_command(uint8_t opcode);
void gpu_timing_queue_segment(int x0, int y0, int x1, int y1, bool blended);
void gpu_timing_reset();
// A word of a CPU-to-VRAM transfer (the index-th of its rectangle) written into the FIFO.
void gpu_timing_upload_word(uint32_t index);
bool gpu_busy_drawing();
bool gpu_commands_waiting();
// Cycles still to go for each (0 when done), and the inverse for a snapshot load.
uint32_t gpu_timing_busy_left();
uint32_t gpu_timing_queue_left();
void gpu_timing_restore(uint32_t busy_left, uint32_t queue_left);
// The command FIFO: a command word written into it (upload words are gpu_timing_upload_word's), and how long until it
// has room for another (0: it has; it is full while all its words have arrived and none has been taken).
void gpu_timing_command_word();
uint32_t gpu_timing_fifo_full_left();
// For a snapshot: each remembered word's cycles until it arrives and until the GPU takes it (0: done), oldest first,
// and the inverse.
void gpu_timing_fifo_save(uint32_t* arrival_left, uint32_t* leave_left);
void gpu_timing_fifo_restore(const uint32_t* arrival_left, const uint32_t* leave_left);
// The full spans kept beside the last 16 words' own as the cycles until each starts and ends (0, 0: none), soonest
// first, and the inverse; a null `until_left` on restore (an image without them) keeps none.
void gpu_timing_fifo_spans_save(uint32_t* from_left, uint32_t* until_left);
void gpu_timing_fifo_spans_restore(const uint32_t* from_left, const uint32_t* until_left);

// Primitive executors, called by gp0_dispatch_command with the command in gp0_cmd_buf.
void gp0_exec_polygon(uint8_t opcode);
void gp0_exec_line(uint8_t opcode);
void gp0_exec_rectangle(uint8_t opcode);

// Sub-pixel and perspective side data of the next triangle, from its vertex word indices in gp0_cmd_buf and its
// final screen coordinates. Both clear what they cannot set; call just before the triangle's draw.
void prepare_precise_triangle(int i0, int i1, int i2, const int xs[3], const int ys[3]);
void prepare_texture_triangle(int i0, int i1, int i2);
// One frame-generation source per vertex of a triangle from each vertex's candidates (count 0-2): a single candidate
// is taken; of two, the one from the same projecting code as a vertex with a single candidate, else the one nearer
// in depth to the first such vertex. A vertex left undecided gets an all-zero record.
void fg_select_sources(const GteFgSource candidates[3][2], const int count[3], GteFgSource out[3]);

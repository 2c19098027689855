// The GPU's register file and ports: the GP0 per-word state machine, GP1 commands, GPUSTAT and GPUREAD, VRAM
// transfers; the register snapshot beside the state it writes; the diagnostics getters.
#include "hw/gpu/gpu.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_services.h"
#include "hw/gpu/gpu_vram_dirty.h"
#include "hw/gpu/widescreen/gpu_ws_neutral.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/psx_video_timing.h"
#include "runtime/snapshot/snapshot_sections.h"

GpuState g_gpu;

extern "C" {
uint32_t ws_fb_base[4];
int32_t ws_fb_n;
uint64_t g_pollhack_vblank_count;
}

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr int32_t kExecPhaseGpu = 4;

GpuState& g = g_gpu;

// The frontend calls gpu_init before the devices start; a GPU driven before that (a device test, a tool) is first
// reset so that the backend is bound to VRAM before anything draws.
bool s_initialised = false;

inline void ensure_initialised() {
    if (!s_initialised) gpu_reset_state(1);
}

void reset_port() {
    g.gp0_state = GP0_IDLE;
    g.gp0_words_collected = g.gp0_words_needed = 0;
    g.gp0_next_source_addr = g.gp0_cmd_source_addr = kNoSource;
    std::memset(g.gp0_cmd_buf, 0, sizeof g.gp0_cmd_buf);
    g.vram_write_x = g.vram_write_y = g.vram_write_w = g.vram_write_h = 0;
    g.vram_write_col = g.vram_write_row = 0;
    g.vram_write_remaining = 0;
    g.vram_read_x = g.vram_read_y = g.vram_read_w = g.vram_read_h = 0;
    g.vram_read_col = g.vram_read_row = 0;
    g.vram_read_active = 0;
    g.polyline_color = g.polyline_prev_c = 0;
    g.polyline_prev_x = g.polyline_prev_y = 0;
    g.polyline_semi_trans = g.polyline_has_prev = 0;
}

void reset_registers() {
    g.texpage_x = g.texpage_y = g.semi_transparency = g.texpage_colors = 0;
    g.dither_enabled = g.draw_to_display = g.set_mask_bit = g.check_mask_bit = 0;
    g.interlace_field = g.reverse_flag = g.texture_disable = g.rect_flip = 0;
    g.draw_area_left = g.draw_area_top = g.draw_area_right = g.draw_area_bottom = 0;
    g.draw_offset_x = g.draw_offset_y = 0;
    g.texture_window_value = 0;
    g.hres1 = g.hres2 = g.vres = g.video_mode = g.display_depth = g.vertical_interlace = 0;
    g.display_disabled = 1;
    g.irq1_flag = g.dma_direction = g.lcf = 0;
    g.display_area_x = g.display_area_y = 0;
    g.h_display_x1 = 512;
    g.h_display_x2 = 3072;
    g.v_display_y1 = 16;
    g.v_display_y2 = 256;
    g.gpuread_latch = 0;
    g.gpustat_poll_count = 0;
    g.texture_disable_allowed = 0;
    gpu_timing_reset();
}

void store_pixel(uint16_t pixel) {
    const uint32_t x = (g.vram_write_x + g.vram_write_col) & 0x3FF;
    const uint32_t y = (g.vram_write_y + g.vram_write_row) & 0x1FF;
    if (g.check_mask_bit && (gr_vram_read(int(x), int(y)) & 0x8000)) return;
    g.vram[(y << 10) | x] = g.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
    gpu_vram_dirty_mark_row(int(y));
}

void commit_cpu_to_vram() {
    const uint32_t x = g.vram_write_x, y = g.vram_write_y, w = g.vram_write_w, h = g.vram_write_h;
    if (w && h) {
        uint16_t* out = g.vram_write_pixels;
        for (uint32_t row = 0; row < h; ++row)
            for (uint32_t col = 0; col < w; ++col)
                *out++ = g.vram[(((y + row) & 0x1FF) << 10) | ((x + col) & 0x3FF)];
    }
    gr_vram_upload_commit(int(x), int(y), int(w), int(h), g.vram_write_pixels);
    gpu_display_note_upload(x, w);
    g.gp0_state = GP0_IDLE;
    g.vram_write_remaining = 0;
    g.a0_capture_slot = -1;
    text_xlate_vram_upload(int(x), int(y), int(w), int(h));
}

// Returns true when the rectangle completed with this pixel.
bool stream_pixel(uint16_t pixel) {
    store_pixel(pixel);
    if (++g.vram_write_col == g.vram_write_w) {
        g.vram_write_col = 0;
        if (++g.vram_write_row == g.vram_write_h) {
            commit_cpu_to_vram();
            return true;
        }
    }
    return false;
}

void cpu_to_vram_word(uint32_t w) {
    if (g.a0_capture_slot >= 0 && g.a0_capture_slot < g.a0_history_count) {
        GpuUploadHistoryEntry& e = g.a0_history[g.a0_capture_slot];
        if (e.word_count < 4) e.first_words[e.word_count] = w;
        e.word_count += 1;
    }
    gpu_timing_upload_word((uint32_t(g.vram_write_row) * g.vram_write_w + g.vram_write_col) / 2);
    if (stream_pixel(uint16_t(w))) return;  // an odd rectangle ends on the low half
    if (stream_pixel(uint16_t(w >> 16))) return;
    if (g.vram_write_remaining > 0 && --g.vram_write_remaining == 0) commit_cpu_to_vram();
}

bool is_polyline_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

void polyline_vertex(uint32_t w, int* x, int* y) {
    parse_vertex(w, x, y);
    *x += g.draw_offset_x;
    *y += g.draw_offset_y;
}

bool segment_in_range(int x0, int y0, int x1, int y1) { return std::abs(x1 - x0) < 1024 && std::abs(y1 - y0) < 512; }

void polyline_mono_word(uint32_t w) {
    if (g.polyline_has_prev > 1 && is_polyline_terminator(w)) {
        g.gp0_state = GP0_IDLE;
        return;
    }
    int x, y;
    polyline_vertex(w, &x, &y);
    if (g.polyline_has_prev != 0 && segment_in_range(g.polyline_prev_x, g.polyline_prev_y, x, y)) {
        gr_draw_line(g.polyline_prev_x, g.polyline_prev_y, x, y, g.polyline_color);
        gpu_timing_queue_segment(g.polyline_prev_x, g.polyline_prev_y, x, y, g.polyline_semi_trans);
    }
    g.polyline_prev_x = x;
    g.polyline_prev_y = y;
    g.polyline_has_prev = std::min<uint32_t>(g.polyline_has_prev + 1, 2);
}

void polyline_shaded_word(uint32_t w) {
    switch (g.polyline_has_prev) {
        case 0: {
            int x, y;
            polyline_vertex(w, &x, &y);
            g.polyline_prev_x = x;
            g.polyline_prev_y = y;
            g.polyline_prev_c = g.polyline_color;
            g.polyline_has_prev = 1;
            return;
        }
        case 2: {
            int x, y;
            polyline_vertex(w, &x, &y);
            if (segment_in_range(g.polyline_prev_x, g.polyline_prev_y, x, y)) {
                gr_draw_shaded_line(g.polyline_prev_x, g.polyline_prev_y, g.polyline_prev_c, x, y, g.polyline_color);
                gpu_timing_queue_segment(g.polyline_prev_x, g.polyline_prev_y, x, y, g.polyline_semi_trans);
            }
            g.polyline_prev_x = x;
            g.polyline_prev_y = y;
            g.polyline_prev_c = g.polyline_color;
            g.polyline_has_prev = 3;
            return;
        }
        default:  // 1 or 3: a colour is expected; right after the first vertex even a terminator is a colour
            if (g.polyline_has_prev != 1 && is_polyline_terminator(w)) {
                g.gp0_state = GP0_IDLE;
                return;
            }
            g.polyline_color = gpu_colour15(w);
            g.polyline_has_prev = 2;
            return;
    }
}

void start_polyline(uint32_t w) {
    const uint32_t opcode = w >> 24;
    g.polyline_has_prev = 0;
    g.polyline_semi_trans = (w >> 25) & 1;
    g.polyline_color = g.polyline_prev_c = gpu_colour15(w);
    gr_set_semi_transparency(int(g.polyline_semi_trans), int(g.semi_transparency));
    g.gp0_draw_count += 1;
    g.gp0_state = (opcode & 0x10) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_MONO;
    g.gp0_opcode_count[opcode] += 1;
}

void idle_word(uint32_t w) {
    const int n = gpu_gp0_command_word_count(w >> 24);
    if (n == 0) {
        gpu_note_unknown_command("GPU GP0 unknown command 0x%02X (word 0x%08X)", w >> 24, w, &g.unknown_gp0_count);
        return;
    }
    if (n < 0) {
        start_polyline(w);
        return;
    }
    g.gp0_cmd_buf[0] = w;
    g.gp0_cmd_source_addr = g.gp0_next_source_addr;
    g.gp0_words_collected = 1;
    g.gp0_words_needed = uint32_t(n);
    if (n == 1) {
        gp0_execute_command();
    } else {
        g.gp0_state = GP0_COLLECTING;
    }
}

void gp0_word(uint32_t w) {
    switch (g.gp0_state) {
        case GP0_COLLECTING:
            // A restored or corrupted count can never write past the buffer.
            g.gp0_cmd_buf[g.gp0_words_collected & 15] = w;
            g.gp0_words_collected += 1;
            if (g.gp0_words_collected >= g.gp0_words_needed) {
                g.gp0_state = GP0_IDLE;
                gp0_execute_command();
            }
            return;
        case GP0_CPU_TO_VRAM: cpu_to_vram_word(w); return;
        case GP0_POLYLINE_MONO: polyline_mono_word(w); return;
        case GP0_POLYLINE_SHADED: polyline_shaded_word(w); return;
        default: idle_word(w); return;
    }
}

// GP1(05): remember up to four distinct display X values, oldest first.
void learn_framebuffer_base(uint32_t x) {
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x) return;
    if (ws_fb_n >= 4) {
        std::memmove(ws_fb_base, ws_fb_base + 1, 3 * sizeof ws_fb_base[0]);
        ws_fb_n = 3;
    }
    ws_fb_base[ws_fb_n++] = x;
}

void gp1_display_enable(uint32_t w) {
    const uint32_t off = w & 1;
    if (gpu_ws_neutral_clear_reveal() && off && !g.display_disabled && gpu_ws_neutral_native_wide_active())
        for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(int(ws_fb_base[i]), 0, 512, 0, 3);
    g.display_disabled = off;
}

// The scan line the beam is on now, counted from the start of the vblank that began the frame (its first
// g_psx_vblank_lines lines are the vblank).
uint32_t beam_line_now() {
    const uint32_t frame = g_psx_vblank_cycles, since = interrupts_cycles_since_vblank_now();
    const uint64_t units = uint64_t(frame ? since % frame : 0) * PSX_BEAM_UNITS_PER_CYCLE;
    return uint32_t(units / g_psx_line_beam_units);
}

// Interlaced, bit 13 changes on the last scan line before the GPU's line counter wraps, which runs from the display
// range's bottom (its vblank) to the end of the field: it falls in the long field and rises in the short one (lcf 1),
// so it tells the fields apart through the vblank. With interlace off it keeps what it read when interlace went off
// (interlace_field holds it inverted, so a reset reads 1).
uint32_t field_bit(uint32_t line) {
    if (!g.vertical_interlace) return (g.interlace_field & 1) ^ 1;
    const uint32_t lines = g_psx_lines_per_frame, bottom = g.v_display_y2;
    const bool flipped = bottom < lines && line >= lines - 1 - bottom;
    return (g.lcf & 1) ^ (flipped ? 0u : 1u);
}

// Bit 31 reads 0 in the vblank. Past it, with 480 interlaced lines it reads 1 through the long field and 0 through
// the short one; otherwise it changes every scan line, 0 on the first line shown.
uint32_t odd_line_bit(uint32_t line) {
    if (line < g_psx_vblank_lines) return 0;
    if (g.vertical_interlace && g.vres) return (g.lcf & 1) ^ 1;
    return (line - g_psx_vblank_lines) & 1;
}

void gp1_display_mode(uint32_t w) {
    g.hres1 = w & 3;
    g.vres = (w >> 2) & 1;
    g.video_mode = (w >> 3) & 1;
    psx_video_timing_set_pal(int(g.video_mode));
    const uint32_t depth = (w >> 4) & 1;
    if (depth != g.display_depth) g.s_d24_upload_x1 = 0;
    g.display_depth = depth;
    const uint32_t field_now = field_bit(beam_line_now());
    g.vertical_interlace = (w >> 5) & 1;
    if (!g.vertical_interlace) g.interlace_field = field_now ^ 1;  // bit 13 keeps what it read
    g.hres2 = (w >> 6) & 1;
    g.reverse_flag = (w >> 7) & 1;
    psx_video_timing_set_resolution(g.hres1, g.hres2);
    psx_video_timing_set_field(g.vertical_interlace, g.lcf);
}

void gp1_info(uint32_t w) {
    switch (w & 0xF) {
        case 2: g.gpuread_latch = g.texture_window_value; break;
        case 3: g.gpuread_latch = (g.draw_area_top << 10) | g.draw_area_left; break;
        case 4: g.gpuread_latch = (g.draw_area_bottom << 10) | g.draw_area_right; break;
        case 5:
            g.gpuread_latch = ((uint32_t(g.draw_offset_y) << 11) & 0x3FF800) | (uint32_t(g.draw_offset_x) & 0x7FF);
            break;
        case 7: g.gpuread_latch = 2; break;  // GPU version
        case 8: g.gpuread_latch = 0; break;
        default: break;  // 0, 1, 6, 9-15 keep the latch
    }
}

int32_t s_pollhack_switch = -1;  // PSX_POLLHACK_VBLANK, latched at the first 1000th poll

void poll_event() {
    if (s_pollhack_switch < 0) {
        const char* value = std::getenv("PSX_POLLHACK_VBLANK");
        s_pollhack_switch = (value && value[0] == '1') ? 1 : 0;
    }
    if (!s_pollhack_switch) return;
    g.lcf ^= 1;
    g_pollhack_vblank_count += 1;
    psx_irq_raise(0, 0);
    event_ring_record_aux(10, 16, -1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Ports

void gpu_note_unknown_command(const char* format, uint32_t code, uint32_t word, uint64_t* counter) {
    // The guest chose this word; the console ignores it, so do we, and say so once.
    if ((*counter)++ == 0) {
        char message[96];
        std::snprintf(message, sizeof message, format, code, word);
        std::fprintf(stderr, "vexlan: %s\n", message);
    }
}

extern "C" {

void gpu_init(void) {
    psx_deadline_moved();
    // Power on: the command counts start over (a GP1 reset keeps them; they count what the session sent).
    g.gp0_write_count = 0;
    std::memset(g.gp0_opcode_count, 0, sizeof g.gp0_opcode_count);
    g.gp0_nop_count = g.gp0_fill_count = g.gp0_draw_count = g.gp0_env_count = g.gp0_copy_count = 0;
    g.vram_upload_pixels = 0;
    g.unknown_gp0_count = g.unknown_gp1_count = 0;
    gpu_reset_state(1);
    g.video_mode = g.s_power_on_video_mode;
    psx_video_timing_set_pal(int(g.video_mode));
}

void gpu_set_power_on_video_mode(int pal) {
    g.s_power_on_video_mode = pal ? 1 : 0;
    g.video_mode = g.s_power_on_video_mode;
    psx_video_timing_set_pal(int(g.video_mode));
}

void gpu_reset_state(int clear_vram) {
    s_initialised = true;
    gpu_ws_neutral_reset_frame_tracking();
    gpu_gp0_reset_tracking();
    if (clear_vram) {
        std::memset(g.vram, 0, sizeof g.vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(g.vram);
    reset_port();
    reset_registers();
    gr_set_dither(0);
    psx_video_timing_set_pal(0);
    psx_video_timing_set_resolution(0, 0);
    psx_video_timing_set_field(0, 0);
    gpu_display_reset_state();
    gpu_ws_neutral_reset_scene();
}

void gpu_set_gp0_source(uint32_t address) { g.gp0_next_source_addr = address; }

namespace {
GpuPortTap s_port_tap;
void* s_port_tap_ctx;
}  // namespace

void gpu_set_port_tap(GpuPortTap tap, void* ctx) {
    s_port_tap = tap;
    s_port_tap_ctx = ctx;
}

void gpu_write_gp0(uint32_t word) {
    ensure_initialised();
    if (s_port_tap) s_port_tap(s_port_tap_ctx, 0, word);
    g.gp0_write_count += 1;
    const int32_t phase = g_exec_phase;
    g_exec_phase = kExecPhaseGpu;
    if (g.gp0_state != GP0_CPU_TO_VRAM) gpu_timing_command_word();
    gp0_word(word);
    g_exec_phase = phase;
}

void gpu_write_gp1(uint32_t w) {
    ensure_initialised();
    if (s_port_tap) s_port_tap(s_port_tap_ctx, 1, w);
    const uint32_t c = (w >> 24) & 0x3F;
    switch (c) {
        case 0x00: gpu_reset_state(0); return;
        case 0x01:
            if (g.gp0_state == GP0_CPU_TO_VRAM) gr_vram_upload_set_open(0);
            g.gp0_state = GP0_IDLE;
            g.gp0_words_collected = g.gp0_words_needed = 0;
            g.vram_write_remaining = 0;
            g.a0_capture_slot = -1;
            gpu_timing_reset();  // the queued commands are dropped
            return;
        case 0x02: g.irq1_flag = 0; return;
        case 0x03: gp1_display_enable(w); return;
        case 0x04: g.dma_direction = w & 3; return;
        case 0x05:
            g.display_area_x = w & 0x3FF;
            g.display_area_y = (w >> 10) & 0x1FF;
            learn_framebuffer_base(g.display_area_x);
            gpu_timeline_note(2, g.display_area_x, g.display_area_y);
            return;
        case 0x06:
            g.h_display_x1 = w & 0xFFF;
            g.h_display_x2 = (w >> 12) & 0xFFF;
            return;
        case 0x07: {
            const uint32_t y1 = w & 0x3FF, y2 = (w >> 10) & 0x3FF;
            gpu_display_note_vertical_range(y1, y2);
            g.v_display_y1 = y1;
            g.v_display_y2 = y2;
            return;
        }
        case 0x08: gp1_display_mode(w); return;
        case 0x09: g.texture_disable_allowed = w & 1; return;
        default:
            if (c >= 0x10 && c <= 0x1F) {
                gp1_info(w);
                return;
            }
            gpu_note_unknown_command("GPU GP1 unknown command 0x%02X (word 0x%08X)", c, w, &g.unknown_gp1_count);
            return;
    }
}

uint32_t gpu_read_gpustat(void) {
    const uint32_t polls = g.gpustat_poll_count + 1;
    if (polls < 1000) {
        g.gpustat_poll_count = polls;
    } else {
        g.gpustat_poll_count = 0;
        poll_event();
    }
    return gpu_peek_gpustat();
}

uint32_t gpu_peek_gpustat(void) {
    const uint32_t line = beam_line_now();
    uint32_t s = 0;
    s |= (g.texpage_x & 0xF) << 0;
    s |= (g.texpage_y & 1) << 4;
    s |= (g.semi_transparency & 3) << 5;
    s |= (g.texpage_colors & 3) << 7;
    s |= (g.dither_enabled & 1) << 9;
    s |= (g.draw_to_display & 1) << 10;
    s |= (g.set_mask_bit & 1) << 11;
    s |= (g.check_mask_bit & 1) << 12;
    s |= field_bit(line) << 13;
    s |= (g.reverse_flag & 1) << 14;
    s |= (g.texture_disable & 1) << 15;
    s |= (g.hres2 & 1) << 16;
    s |= (g.hres1 & 3) << 17;
    s |= (g.vres & 1) << 19;
    s |= (g.video_mode & 1) << 20;
    s |= (g.display_depth & 1) << 21;
    s |= (g.vertical_interlace & 1) << 22;
    s |= (g.display_disabled & 1) << 23;
    s |= (g.irq1_flag & 1) << 24;
    const uint32_t ready_command = !gpu_busy_drawing() && g.gp0_state != GP0_CPU_TO_VRAM;
    const uint32_t ready_send = g.vram_read_active & 1;
    const uint32_t ready_block = !gpu_commands_waiting();
    // The DMA request follows the direction: none when off, room in the FIFO, ready for a block, ready to send.
    const uint32_t request[4] = {0, gpu_timing_fifo_full_left() == 0, ready_block, ready_send};
    s |= request[g.dma_direction & 3] << 25;
    s |= ready_command << 26;
    s |= ready_send << 27;
    s |= ready_block << 28;
    s |= (g.dma_direction & 3) << 29;
    s |= odd_line_bit(line) << 31;
    return s;
}

uint32_t gpu_dma_request_wait(void) {
    constexpr uint32_t kNever = 0xFFFFFFFFu;
    switch (g.dma_direction & 3) {
        case 1: return gpu_timing_fifo_full_left();
        case 2: {  // ready for a block once nothing received waits in the FIFO
            const uint64_t t = psx_cycle_count_now();
            return t < g.queue_start ? uint32_t(std::min<uint64_t>(g.queue_start - t, kNever - 1)) : 0;
        }
        case 3: return g.vram_read_active ? 0 : kNever;
        default: return kNever;
    }
}

uint32_t gpu_read_gpuread(void) {
    if (!g.vram_read_active) return g.gpuread_latch;
    uint32_t word = 0;
    for (int half = 0; half < 2 && g.vram_read_active; ++half) {
        const int x = (g.vram_read_x + g.vram_read_col) & 0x3FF;
        const int y = (g.vram_read_y + g.vram_read_row) & 0x1FF;
        word |= uint32_t(gr_vram_read(x, y)) << (16 * half);
        if (++g.vram_read_col == g.vram_read_w) {
            g.vram_read_col = 0;
            if (++g.vram_read_row == g.vram_read_h) g.vram_read_active = 0;
        }
    }
    if (g.c0_capture_slot_fwd >= 0 && g.c0_history_count_fwd > 0) {
        GpuDownloadHistoryEntry& e = g.c0_history_fwd[g.c0_capture_slot_fwd & 0xFF];
        if (e.word_count < 4) e.first_words[e.word_count] = word;
        e.word_count += 1;
        if (!g.vram_read_active) g.c0_capture_slot_fwd = -1;
    }
    g.gpuread_latch = word;
    return word;
}

uint16_t* gpu_get_vram(void) { return g.vram; }
uint16_t* gpu_get_vram_ptr(void) { return g.vram; }
uint32_t gpu_get_vram_bytes(void) { return GPU_VRAM_BYTES; }

uint32_t gpu_vram_peek(uint32_t x, uint32_t y) {
    if (x > 1023 || y > 511) return 0;
    return gr_vram_read(int(x), int(y));
}

void gpu_get_draw_area(GpuDrawArea* out) {
    if (!out) return;
    out->left = g.draw_area_left;
    out->top = g.draw_area_top;
    out->right = g.draw_area_right;
    out->bottom = g.draw_area_bottom;
    out->offset_x = g.draw_offset_x;
    out->offset_y = g.draw_offset_y;
}

int gpu_gp0_command_word_count(uint32_t opcode) {
    opcode &= 0xFF;
    if (opcode == 0x02) return 3;
    if (opcode < 0x20) return 1;
    if (opcode < 0x40) {
        static const int kPolygon[8] = {4, 7, 5, 9, 6, 9, 8, 12};  // by bits 2-4: textured, quad, Gouraud
        return kPolygon[(opcode >> 2) & 7];
    }
    if (opcode < 0x60) {
        if (opcode & 0x08) return -1;  // polyline
        return (opcode & 0x10) ? 4 : 3;
    }
    if (opcode < 0x80) {
        const bool textured = opcode & 0x04;
        if ((opcode & 0x18) == 0) return textured ? 4 : 3;  // variable size
        return textured ? 3 : 2;
    }
    if (opcode < 0xA0) return 4;
    if (opcode < 0xE0) return 3;
    if (opcode < 0xF0) return 1;
    return opcode == 0xFF ? 1 : 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------------------------
// Transfer histories

void gpu_history_begin_upload() {
    g.a0_capture_slot = -1;
    if (g.a0_history_count >= 128) return;
    GpuUploadHistoryEntry& e = g.a0_history[g.a0_history_count];
    e = GpuUploadHistoryEntry{};
    e.x = g.vram_write_x;
    e.y = g.vram_write_y;
    e.w = g.vram_write_w;
    e.h = g.vram_write_h;
    e.function = g_debug_current_func_addr;
    e.frame = gpu_frame_number();
    if (const CPUState* cpu = debug_cpu_ptr) {
        e.r29 = cpu->gpr[29];
        e.r31 = cpu->gpr[31];
        e.r17 = cpu->gpr[17];
        e.r18 = cpu->gpr[18];
        e.r4 = cpu->gpr[4];
        e.r5 = cpu->gpr[5];
        for (uint32_t i = 0; i < 10; ++i) {
            const uint32_t address = e.r29 + 4 * i;
            const uint32_t physical = address & 0x1FFFFFFF;
            if (physical + 4 > g_psx_ram_size) break;
            e.stack[i] = psx_read_word(address);
        }
    }
    g.a0_capture_slot = g.a0_history_count++;
}

void gpu_history_begin_download() {
    const uint32_t slot = uint32_t(g.c0_history_count_fwd & 0xFF);
    GpuDownloadHistoryEntry& e = g.c0_history_fwd[slot];
    e = GpuDownloadHistoryEntry{};
    e.x = g.vram_read_x;
    e.y = g.vram_read_y;
    e.w = g.vram_read_w;
    e.h = g.vram_read_h;
    e.function = g_debug_current_func_addr;
    if (const CPUState* cpu = debug_cpu_ptr) {
        e.r29 = cpu->gpr[29];
        e.r17 = cpu->gpr[17];
    }
    e.frame = gpu_frame_number();
    g.c0_capture_slot_fwd = int32_t(slot);
    g.c0_history_count_fwd += 1;
}

// ---------------------------------------------------------------------------------------------------------------
// Register snapshot: 480 bytes, little-endian, fields in this order (a 288-byte image, from before the command FIFO's
// words were kept, has none of them and loads with the FIFO empty; a 416-byte one has the words but not the spans
// while the FIFO is full, and takes the span its last 16 words make). One walker serves sizing, writing, reading and
// the text dump, so a field cannot be left out of one of them.

namespace {

constexpr uint32_t kSnapshotCollectedOffset = 208;
constexpr uint32_t kSnapshotNeededOffset = 212;
constexpr uint32_t kSnapshotBytesBeforeFifo = 288;
constexpr uint32_t kSnapshotBytesBeforeSpans = 416;

// Fields that share a snapshot word with a one-bit register: texture disable with its GP1(09h) allowance in bit 1
// and the rectangle flips in bits 2-3, the GPU interrupt flag and the field bit with the cycles their drawing queue
// has left in bits 1-31. The image keeps its layout. With them, the FIFO's words as the cycles each has left to arrive
// and to be taken, and the spans while it is full as the cycles until each starts and ends.
struct PackedWords {
    uint32_t texture_disable, irq1_flag, lcf;
    uint32_t fifo_arrival_left[GPU_FIFO_WORDS], fifo_leave_left[GPU_FIFO_WORDS];
    uint32_t full_from_left[GPU_FIFO_FULL_SPANS], full_until_left[GPU_FIFO_FULL_SPANS];
    bool with_spans;
};

PackedWords packed_words() {
    const uint32_t busy = std::min<uint32_t>(gpu_timing_busy_left(), 0x7FFFFFFFu);
    const uint32_t queue = std::min<uint32_t>(gpu_timing_queue_left(), 0x7FFFFFFFu);
    PackedWords p{(g.texture_disable & 1) | (g.texture_disable_allowed & 1) << 1 | (g.rect_flip & 3) << 2,
                  (g.irq1_flag & 1) | busy << 1, (g.lcf & 1) | queue << 1, {}, {}, {}, {}, true};
    gpu_timing_fifo_save(p.fifo_arrival_left, p.fifo_leave_left);
    gpu_timing_fifo_spans_save(p.full_from_left, p.full_until_left);
    return p;
}

void unpack_words(const PackedWords& p) {
    g.texture_disable = p.texture_disable & 1;
    g.texture_disable_allowed = (p.texture_disable >> 1) & 1;
    g.rect_flip = (p.texture_disable >> 2) & 3;
    g.irq1_flag = p.irq1_flag & 1;
    g.lcf = p.lcf & 1;
    gpu_timing_restore(p.irq1_flag >> 1, p.lcf >> 1);
    gpu_timing_fifo_restore(p.fifo_arrival_left, p.fifo_leave_left);
    gpu_timing_fifo_spans_restore(p.full_from_left, p.with_spans ? p.full_until_left : nullptr);
}

template <class V>
bool walk_port_head(V& v, PackedWords& packed) {
    return v.u32("texpage_x", g.texpage_x) && v.u32("texpage_y", g.texpage_y) &&
           v.u32("semi_transparency", g.semi_transparency) && v.u32("texpage_colors", g.texpage_colors) &&
           v.u32("dither_enabled", g.dither_enabled) && v.u32("draw_to_display", g.draw_to_display) &&
           v.u32("texture_disable", packed.texture_disable) && v.u32("texture_window_value", g.texture_window_value) &&
           v.u32("set_mask_bit", g.set_mask_bit) && v.u32("check_mask_bit", g.check_mask_bit) &&
           v.u32("interlace_field", g.interlace_field) && v.u32("reverse_flag", g.reverse_flag) &&
           v.u32("draw_area_left", g.draw_area_left) && v.u32("draw_area_top", g.draw_area_top) &&
           v.u32("draw_area_right", g.draw_area_right) && v.u32("draw_area_bottom", g.draw_area_bottom) &&
           v.i32("draw_offset_x", g.draw_offset_x) && v.i32("draw_offset_y", g.draw_offset_y) &&
           v.u32("hres1", g.hres1) && v.u32("hres2", g.hres2) && v.u32("vres", g.vres) &&
           v.u32("video_mode", g.video_mode) && v.u32("display_depth", g.display_depth) &&
           v.u32("vertical_interlace", g.vertical_interlace) && v.u32("display_disabled", g.display_disabled) &&
           v.u32("irq1_flag", packed.irq1_flag) && v.u32("dma_direction", g.dma_direction) &&
           v.u32("lcf", packed.lcf) &&
           v.u32("display_area_x", g.display_area_x) && v.u32("display_area_y", g.display_area_y) &&
           v.u32("h_display_x1", g.h_display_x1) && v.u32("h_display_x2", g.h_display_x2) &&
           v.u32("v_display_y1", g.v_display_y1) && v.u32("v_display_y2", g.v_display_y2) &&
           v.u32("gpuread_latch", g.gpuread_latch) && v.u32("gp0_state", g.gp0_state);
}

template <class V>
bool walk_port_tail(V& v) {
    return v.u32("gp0_words_collected", g.gp0_words_collected) && v.u32("gp0_words_needed", g.gp0_words_needed) &&
           v.u32("gp0_next_source_addr", g.gp0_next_source_addr) &&
           v.u32("gp0_cmd_source_addr", g.gp0_cmd_source_addr) && v.u16("polyline_color", g.polyline_color) &&
           v.i32("polyline_prev_x", g.polyline_prev_x) && v.i32("polyline_prev_y", g.polyline_prev_y) &&
           v.u16("polyline_prev_c", g.polyline_prev_c) && v.u32("polyline_semi_trans", g.polyline_semi_trans) &&
           v.u32("polyline_has_prev", g.polyline_has_prev) && v.u16("vram_write_x", g.vram_write_x) &&
           v.u16("vram_write_y", g.vram_write_y) && v.u16("vram_write_w", g.vram_write_w) &&
           v.u16("vram_write_h", g.vram_write_h) && v.u16("vram_write_col", g.vram_write_col) &&
           v.u16("vram_write_row", g.vram_write_row) && v.u32("vram_write_remaining", g.vram_write_remaining) &&
           v.u32("vram_read_active", g.vram_read_active) && v.u16("vram_read_x", g.vram_read_x) &&
           v.u16("vram_read_y", g.vram_read_y) && v.u16("vram_read_w", g.vram_read_w) &&
           v.u16("vram_read_h", g.vram_read_h) && v.u16("vram_read_col", g.vram_read_col) &&
           v.u16("vram_read_row", g.vram_read_row);
}

// The 24-bit hold word: hold in bits 0-7, skip in bit 8, bit 9 marks that the skip flag is stored.
uint32_t hold_word() { return g.s_d24_present_hold | (g.s_d24_present_skip ? 0x300u : 0x200u); }
void set_hold_word(uint32_t word) {
    g.s_d24_present_skip = (word & 0x200) ? (word >> 8) & 1 : uint32_t((word & 0x1FF) != 0);
    g.s_d24_present_hold = word & 0xFF;
}

// `length`: the image's size, which says which of the FIFO's fields it holds (0: all of them).
template <class V>
bool walk_snapshot(V& v, uint32_t length = 0) {
    PackedWords packed = packed_words();
    if (!walk_port_head(v, packed) || !v.words("gp0_cmd_buf", g.gp0_cmd_buf, 16) || !walk_port_tail(v)) return false;
    if (length == kSnapshotBytesBeforeFifo) {
        for (uint32_t i = 0; i < GPU_FIFO_WORDS; i++) packed.fifo_arrival_left[i] = packed.fifo_leave_left[i] = 0;
    } else if (!v.words("fifo_arrival_left", packed.fifo_arrival_left, GPU_FIFO_WORDS) ||
               !v.words("fifo_leave_left", packed.fifo_leave_left, GPU_FIFO_WORDS)) {
        return false;
    }
    packed.with_spans = length != kSnapshotBytesBeforeFifo && length != kSnapshotBytesBeforeSpans;
    if (packed.with_spans && (!v.words("fifo_full_from_left", packed.full_from_left, GPU_FIFO_FULL_SPANS) ||
                              !v.words("fifo_full_until_left", packed.full_until_left, GPU_FIFO_FULL_SPANS)))
        return false;
    // The presentation tail stays last: the rollback digest leaves its 12 bytes out.
    uint32_t hold = hold_word();
    if (!v.u32("s_d24_upload_x1", g.s_d24_upload_x1) || !v.u32("s_d24_present_hold", hold) ||
        !v.u32("s_d24_prev_disp_h", g.s_d24_prev_disp_h))
        return false;
    v.hold(hold);
    v.unpack(packed);
    return true;
}

// Writer {cursor, end, total}: a null cursor only sizes.
struct SnapshotWriter {
    uint8_t* cursor;
    uint8_t* end;
    uint32_t total = 0;
    bool put(const void* p, uint32_t n) {
        total += n;
        if (!cursor) return true;
        if (!end || uint32_t(end - cursor) < n) return false;
        std::memcpy(cursor, p, n);  // the host is little-endian, as the image is
        cursor += n;
        return true;
    }
    bool u32(const char*, uint32_t& f) { return put(&f, 4); }
    bool i32(const char*, int32_t& f) { return put(&f, 4); }
    bool u16(const char*, uint16_t& f) { return put(&f, 2); }
    bool words(const char*, uint32_t* w, int n) { return put(w, uint32_t(4 * n)); }
    void hold(uint32_t) {}
    void unpack(const PackedWords&) {}
};

struct SnapshotReader {
    const uint8_t* cursor;
    const uint8_t* end;
    bool get(void* p, uint32_t n) {
        if (uint32_t(end - cursor) < n) return false;
        std::memcpy(p, cursor, n);
        cursor += n;
        return true;
    }
    bool u32(const char*, uint32_t& f) { return get(&f, 4); }
    bool i32(const char*, int32_t& f) { return get(&f, 4); }
    bool u16(const char*, uint16_t& f) { return get(&f, 2); }
    bool words(const char*, uint32_t* w, int n) { return get(w, uint32_t(4 * n)); }
    void hold(uint32_t word) { set_hold_word(word); }
    void unpack(const PackedWords& p) { unpack_words(p); }
};

uint32_t snapshot_size() {
    SnapshotWriter sizer{nullptr, nullptr};
    walk_snapshot(sizer);
    return sizer.total;
}

bool snapshot_length_known(uint32_t length) {
    return length == snapshot_size() || length == kSnapshotBytesBeforeFifo || length == kSnapshotBytesBeforeSpans;
}

bool snapshot_write_into(uint8_t* buffer, uint32_t capacity, uint32_t* written) {
    SnapshotWriter writer{buffer, buffer + capacity};
    if (!walk_snapshot(writer)) return false;
    *written = writer.total;
    return true;
}

uint32_t load_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool snapshot_parse(const uint8_t* data, uint32_t length) {
    // Counts that index the command buffer are checked before anything changes.
    if (load_le32(data + kSnapshotCollectedOffset) > 16 || load_le32(data + kSnapshotNeededOffset) > 16) return false;
    SnapshotReader reader{data, data + length};
    if (!walk_snapshot(reader, length)) return false;
    g.s_d24_upload_x1 = std::min<uint32_t>(g.s_d24_upload_x1, 1024);
    return true;
}

// Text dump: " name value" pieces; a piece that does not fit is cut and ends the text.
struct DumpWriter {
    char* text;
    size_t size;
    size_t used = 0;
    bool full = false;
    bool failed = false;
    bool piece(const char* format, ...) {
        if (full) return false;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text + used, size - used, format, args);
        va_end(args);
        if (n < 0) {
            failed = true;
            return false;
        }
        if (size_t(n) >= size - used) {
            used = size - 1;
            full = true;
            return false;
        }
        used += size_t(n);
        return true;
    }
    bool u32(const char* name, uint32_t& f) { return piece(" %s %llx", name, (unsigned long long)f); }
    bool i32(const char* name, int32_t& f) { return piece(" %s %llx", name, (unsigned long long)uint32_t(f)); }
    bool u16(const char* name, uint16_t& f) { return piece(" %s %llx", name, (unsigned long long)f); }
    bool words(const char* name, uint32_t* w, int n) {
        for (int i = 0; i < n; ++i)
            if (!piece(" %s%d %08x", name, i, w[i])) return false;
        return true;
    }
};

// Fills the non-null outs of a history record's rectangle.
template <class Entry>
void put_rect(const Entry* e, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
}

template <class Entry>
void put_words(const Entry* e, uint32_t* word0, uint32_t* word1, uint32_t* count) {
    if (word0) *word0 = e->first_words[0];
    if (word1) *word1 = e->first_words[1];
    if (count) *count = e->word_count;
}

static const GpuUploadHistoryEntry* a0_entry(int i) {
    return (i >= 0 && i < g.a0_history_count) ? &g.a0_history[i] : nullptr;
}

struct PassCheckpoint {
    uint8_t image[512];
    uint32_t length;  // 0 = none held
    uint32_t poll_count;
    int32_t doff_min, doff_max;
    uint32_t doff_cnt;
    GpuSplitTrace split_trace;
    // As they stand: the image holds them relative to a clock the pass moves.
    uint64_t busy_until, queue_start, fifo_arrival[GPU_FIFO_WORDS], fifo_leave[GPU_FIFO_WORDS];
    uint32_t fifo_next;
    uint64_t fifo_full_from[GPU_FIFO_FULL_SPANS], fifo_full_until[GPU_FIFO_FULL_SPANS];
    uint32_t fifo_full_spans;
};
PassCheckpoint s_checkpoint;

void reapply_backend_after_restore() {
    gr_set_draw_area(int(g.draw_area_left), int(g.draw_area_top), int(g.draw_area_right), int(g.draw_area_bottom));
    gr_set_dither(int(g.dither_enabled));
    gr_clear_texture_cache();
}

}  // namespace

extern "C" {

uint32_t gpu_snapshot_bytes(void) { return snapshot_size(); }

void gpu_snapshot_write(uint8_t* buffer) {
    uint32_t written = 0;
    if (buffer) snapshot_write_into(buffer, snapshot_size(), &written);
}

int gpu_snapshot_read(const uint8_t* data, uint32_t length) {
    psx_deadline_moved();
    if (!data || !snapshot_length_known(length)) return 0;
    if (!snapshot_parse(data, length)) return 0;
    psx_video_timing_set_pal(int(g.video_mode));
    psx_video_timing_set_resolution(g.hres1, g.hres2);
    psx_video_timing_set_field(g.vertical_interlace, g.lcf);
    gpu_ws_neutral_reset_frame_tracking();
    gpu_ws_neutral_reset_scene();
    reapply_backend_after_restore();
    gr_vram_upload_set_open(g.gp0_state == GP0_CPU_TO_VRAM);
    gpu_ws_neutral_sync_target();
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(uint8_t* buffer) { gpu_snapshot_write(buffer); }

// The machine snapshot writes and reads the GPU's registers and its VRAM through these.
static int snapshot_length_ok(const uint8_t*, uint32_t length) {
    return snapshot_length_known(length);
}
[[maybe_unused]] static const bool s_snapshot_registered = [] {
    const SnapshotSection section{gpu_snapshot_bytes, gpu_snapshot_write, snapshot_length_ok, gpu_snapshot_read,
                                  "GPU registers have the wrong size", nullptr, nullptr, nullptr};
    snapshot_section_register(SNAPSHOT_SECTION_GPU, &section);
    const SnapshotVramLinks vram{gpu_get_vram,         gpu_vram_dirty_tracking,       gpu_vram_dirty_row_count,
                                 gpu_vram_dirty_mask,  gpu_vram_dirty_verify_enabled, gpu_vram_dirty_clear,
                                 gr_vram_transfer_out, gr_vram_transfer_in,           gr_restage_after_state_load};
    snapshot_vram_links_set(&vram);
    return true;
}();

void gpu_cosim_dump(char* text, size_t size) {
    if (!text || size < 2) return;  // no room for any text
    text[0] = '\0';
    DumpWriter dump{text, size};
    PackedWords packed = packed_words();
    if (walk_port_head(dump, packed) && dump.words("gp0_cmd_buf", g.gp0_cmd_buf, 16) && walk_port_tail(dump))
        dump.piece("\n");
    if (dump.failed) text[0] = '\0';
}

int gpu_pass_checkpoint_save(void) {
    if (snapshot_size() > sizeof s_checkpoint.image) return 0;
    uint32_t written = 0;
    if (!snapshot_write_into(s_checkpoint.image, sizeof s_checkpoint.image, &written)) return 0;
    s_checkpoint.length = written;
    s_checkpoint.poll_count = g.gpustat_poll_count;
    s_checkpoint.doff_min = g_doff_min_this;
    s_checkpoint.doff_max = g_doff_max_this;
    s_checkpoint.doff_cnt = g_doff_cnt_this;
    s_checkpoint.split_trace = g.split_trace_this;
    s_checkpoint.busy_until = g.busy_until;
    s_checkpoint.queue_start = g.queue_start;
    std::memcpy(s_checkpoint.fifo_arrival, g.fifo_arrival, sizeof g.fifo_arrival);
    std::memcpy(s_checkpoint.fifo_leave, g.fifo_leave, sizeof g.fifo_leave);
    s_checkpoint.fifo_next = g.fifo_next;
    std::memcpy(s_checkpoint.fifo_full_from, g.fifo_full_from, sizeof g.fifo_full_from);
    std::memcpy(s_checkpoint.fifo_full_until, g.fifo_full_until, sizeof g.fifo_full_until);
    s_checkpoint.fifo_full_spans = g.fifo_full_spans;
    gpu_ws_neutral_checkpoint_save();
    return 1;
}

void gpu_pass_checkpoint_restore(void) {
    psx_deadline_moved();
    if (s_checkpoint.length == 0) return;
    snapshot_parse(s_checkpoint.image, s_checkpoint.length);
    g.gpustat_poll_count = s_checkpoint.poll_count;
    g_doff_min_this = s_checkpoint.doff_min;
    g_doff_max_this = s_checkpoint.doff_max;
    g_doff_cnt_this = s_checkpoint.doff_cnt;
    g.split_trace_this = s_checkpoint.split_trace;
    g.busy_until = s_checkpoint.busy_until;
    g.queue_start = s_checkpoint.queue_start;
    std::memcpy(g.fifo_arrival, s_checkpoint.fifo_arrival, sizeof g.fifo_arrival);
    std::memcpy(g.fifo_leave, s_checkpoint.fifo_leave, sizeof g.fifo_leave);
    g.fifo_next = s_checkpoint.fifo_next;
    std::memcpy(g.fifo_full_from, s_checkpoint.fifo_full_from, sizeof g.fifo_full_from);
    std::memcpy(g.fifo_full_until, s_checkpoint.fifo_full_until, sizeof g.fifo_full_until);
    g.fifo_full_spans = s_checkpoint.fifo_full_spans;
    gpu_ws_neutral_checkpoint_restore_presentation();
    gpu_ws_neutral_checkpoint_restore_scene();
    gr_set_texture_window(g.texture_window_value);
    gr_set_draw_area(int(g.draw_area_left), int(g.draw_area_top), int(g.draw_area_right), int(g.draw_area_bottom));
    gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
    gr_set_mask_bits(int(g.set_mask_bit), int(g.check_mask_bit));
    gr_set_dither(int(g.dither_enabled));
    gr_clear_texture_cache();
    gpu_ws_neutral_sync_target();
    gpu_ws_neutral_checkpoint_restore_scene();
    s_checkpoint.length = 0;
}

uint64_t gpu_pass_state_hash(void) {
    uint8_t image[512];
    uint32_t written = 0;
    if (snapshot_size() > sizeof image || !snapshot_write_into(image, sizeof image, &written)) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < written; ++i) h = (h ^ image[i]) * 0x100000001B3ull;
    return (h ^ uint64_t(g.gpustat_poll_count)) * 0x100000001B3ull;
}

// ---------------------------------------------------------------------------------------------------------------
// Diagnostics

uint64_t gpu_get_gp0_count(void) { return g.gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = g.gp0_nop_count;
    if (fill) *fill = g.gp0_fill_count;
    if (draw) *draw = g.gp0_draw_count;
    if (env) *env = g.gp0_env_count;
    if (copy) *copy = g.gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return g.gp0_opcode_count[opcode & 0xFF]; }
uint64_t gpu_get_vram_upload_pixels(void) { return g.vram_upload_pixels; }
uint64_t gpu_get_unknown_gp0_count(void) { return g.unknown_gp0_count; }
uint64_t gpu_get_unknown_gp1_count(void) { return g.unknown_gp1_count; }

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2) {
    if (x1) *x1 = g.h_display_x1;
    if (x2) *x2 = g.h_display_x2;
    if (y1) *y1 = g.v_display_y1;
    if (y2) *y2 = g.v_display_y2;
    if (hres1) *hres1 = g.hres1;
    if (hres2) *hres2 = g.hres2;
}

int gpu_get_a0_count(void) { return g.a0_history_count; }

int gpu_get_a0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* count) {
    const GpuUploadHistoryEntry* e = a0_entry(i);
    if (!e) return 0;
    put_rect(e, x, y, w, h);
    put_words(e, word0, word1, count);
    return 1;
}

int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* r29, uint32_t* r31, uint32_t* r17, uint32_t stack[10]) {
    const GpuUploadHistoryEntry* e = a0_entry(i);
    if (!e) return 0;
    if (function) *function = e->function;
    if (r29) *r29 = e->r29;
    if (r31) *r31 = e->r31;
    if (r17) *r17 = e->r17;
    if (stack) std::memcpy(stack, e->stack, sizeof e->stack);
    return 1;
}

int gpu_get_a0_src(int i, uint32_t* r18, uint32_t* r4, uint32_t* r5, uint32_t* frame) {
    const GpuUploadHistoryEntry* e = a0_entry(i);
    if (!e) return 0;
    if (r18) *r18 = e->r18;
    if (r4) *r4 = e->r4;
    if (r5) *r5 = e->r5;
    if (frame) *frame = e->frame;
    return 1;
}

uint64_t gpu_get_c0_total(void) { return g.c0_history_count_fwd; }
int gpu_get_c0_count(void) { return int(std::min<uint64_t>(g.c0_history_count_fwd, 256)); }

// Index 0 is always the oldest read kept.
static const GpuDownloadHistoryEntry* c0_entry(int i) {
    if (i < 0 || i >= gpu_get_c0_count()) return nullptr;
    const uint64_t total = g.c0_history_count_fwd;
    const uint64_t slot = total <= 256 ? uint64_t(i) : (uint64_t(i) + total) % 256;
    return &g.c0_history_fwd[slot];
}

int gpu_get_c0_history(int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* function, uint32_t* r29,
                       uint32_t* r17, uint32_t* word0, uint32_t* word1, uint32_t* count) {
    const GpuDownloadHistoryEntry* e = c0_entry(i);
    if (!e) return 0;
    put_rect(e, x, y, w, h);
    if (function) *function = e->function;
    if (r29) *r29 = e->r29;
    if (r17) *r17 = e->r17;
    put_words(e, word0, word1, count);
    return 1;
}

uint32_t gpu_get_c0_frame(int i) {
    const GpuDownloadHistoryEntry* e = c0_entry(i);
    return e ? e->frame : 0;
}

void gpu_arm_shaded_quad_capture(void) {
    g.sq_cap_armed = 1;
    g.sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** out) {
    g.sq_cap_armed = 0;
    if (out) *out = g.sq_cap_buf;
    return g.sq_cap_count;
}

void gpu_texture_correction_stats(uint64_t* prepared, uint64_t* weighted, uint64_t* correction_off,
                                  uint64_t* no_packet, uint64_t* depth_failed) {
    uint64_t* outs[5] = {prepared, weighted, correction_off, no_packet, depth_failed};
    for (int i = 0; i < 5; ++i)
        if (outs[i]) *outs[i] = g.s_texcorr[i];
}

uint64_t gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

uint64_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return 12; }
uint32_t gpu_gp0_ring_dump_frame(uint32_t, uint32_t*, uint32_t) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    if (first) *first = 0;
    if (last) *last = 0;
}
void gpu_gp0_ring_set_frozen(int) {}

}  // extern "C"

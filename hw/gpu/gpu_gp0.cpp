// GP0 command execution: per-command bookkeeping, the dispatch switch, the environment commands, fills, VRAM copies
// and transfer starts, the vertex decoder and the background-arena packet test. Polygons live in
// gpu_gp0_polygons.cpp, rectangles and lines in gpu_gp0_rects_lines.cpp. With widescreen off every widescreen step
// answers its plain result, so a command is counted, decoded and drawn exactly.
#include <algorithm>
#include <cstdlib>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "hw/gpu/gpu_services.h"
#include "hw/gpu/widescreen/gpu_ws_coverage.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_view.h"
#include "hw/gpu/widescreen/gpu_ws_neutral.h"
#include "runtime/mod_memory.h"

extern "C" {
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;
}

GpuGp0Tracking g_gp0_tracking;
WsCensusRecord* ws_census = nullptr;
uint64_t ws_census_seq = 0;
int32_t ws_census_on = 0;

namespace {

GpuState& g = g_gpu;
GpuGp0Tracking& t = g_gp0_tracking;

constexpr uint32_t kUnknownSource = 0xFFFFFFFFu;
constexpr uint32_t kArenaKindPlain = 0x51344247u;  // "Q4BG" read big-endian
constexpr uint32_t kArenaKindBank = 0x51344248u;   // "Q4BH": the packet carries a texture bank

int sign_extend11(uint32_t v) { return int(int32_t(v << 21) >> 21); }

void note_unimplemented(uint32_t opcode) {
    gpu_note_unknown_command("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, g.gp0_cmd_buf[0],
                             &g.unknown_gp0_count);
}

// ---- environment ----

void apply_draw_area() {
    split_trace_note_draw_area();
    gr_set_draw_area(int(g.draw_area_left), int(g.draw_area_top), int(g.draw_area_right), int(g.draw_area_bottom));
    gpu_ws_neutral_sync_target();
}

void environment(uint32_t opcode, uint32_t w) {
    switch (opcode) {
        case 0xE1:
            gp0_set_texpage_registers(w);
            g.dither_enabled = (w >> 9) & 1;
            gr_set_dither(int(g.dither_enabled));
            g.rect_flip = (w >> 12) & 3;
            g.draw_to_display = (w >> 10) & 1;
            return;
        case 0xE2:
            g.texture_window_value = w & 0xFFFFF;
            gr_set_texture_window(g.texture_window_value);
            return;
        case 0xE3:
            g.draw_area_left = w & 0x3FF;
            g.draw_area_top = (w >> 10) & 0x3FF;  // 10 bits although VRAM has 512 lines
            apply_draw_area();
            gpu_timeline_note(3, g.draw_area_left, g.draw_area_top);
            return;
        case 0xE4:
            g.draw_area_right = w & 0x3FF;
            g.draw_area_bottom = (w >> 10) & 0x3FF;
            apply_draw_area();
            return;
        case 0xE5:
            g.draw_offset_x = sign_extend11(w);
            g.draw_offset_y = sign_extend11(w >> 11);
            g_doff_min_this = std::min(g_doff_min_this, g.draw_offset_y);
            g_doff_max_this = std::max(g_doff_max_this, g.draw_offset_y);
            g_doff_cnt_this += 1;
            gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
            return;
        case 0xE6:
            g.set_mask_bit = w & 1;
            g.check_mask_bit = (w >> 1) & 1;
            gr_set_mask_bits(int(g.set_mask_bit), int(g.check_mask_bit));
            return;
        default: return;
    }
}

// ---- fills, copies, transfers ----

void fill() {
    const uint32_t* c = g.gp0_cmd_buf;
    const uint32_t x = c[1] & 0x3F0, y = (c[1] >> 16) & 0x1FF;
    const uint32_t w = ((c[2] & 0x3FF) + 15) & ~15u, h = (c[2] >> 16) & 0x1FF;  // height 0 fills nothing
    const uint16_t colour = gpu_colour15(c[0]);
    gr_fill_rect(int(x), int(y), int(w), int(h), colour);
    gpu_timeline_note(9, y << 16 | x, h << 16 | w);
    if (gpu_ws_neutral_native_wide_active())
        for (int i = 0; i < ws_fb_n; ++i)
            if (ws_fb_base[i] == x) gr_wide_clear(int(x), int(y), int(h), colour);
}

// Transfer rectangles: a size field of 0 means the whole axis.
void decode_rect(uint32_t position, uint32_t size, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h) {
    *x = uint16_t(position & 0x3FF);
    *y = uint16_t((position >> 16) & 0x1FF);
    *w = uint16_t(size & 0x3FF ? size & 0x3FF : 1024);
    *h = uint16_t((size >> 16) & 0x1FF ? (size >> 16) & 0x1FF : 512);
}

void copy() {
    const uint32_t* c = g.gp0_cmd_buf;
    uint16_t sx, sy, dx, dy, w, h;
    decode_rect(c[1], c[3], &sx, &sy, &w, &h);
    decode_rect(c[2], c[3], &dx, &dy, &w, &h);
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void start_cpu_to_vram() {
    decode_rect(g.gp0_cmd_buf[1], g.gp0_cmd_buf[2], &g.vram_write_x, &g.vram_write_y, &g.vram_write_w,
                &g.vram_write_h);
    gr_vram_upload_begin(g.vram_write_x, g.vram_write_y, g.vram_write_w, g.vram_write_h);
    gpu_history_begin_upload();
    g.vram_write_col = g.vram_write_row = 0;
    const uint32_t pixels = uint32_t(g.vram_write_w) * g.vram_write_h;
    g.vram_upload_pixels += pixels;
    g.vram_write_remaining = (pixels + 1) / 2;
    if (pixels != 0) g.gp0_state = GP0_CPU_TO_VRAM;
}

void start_vram_to_cpu() {
    decode_rect(g.gp0_cmd_buf[1], g.gp0_cmd_buf[2], &g.vram_read_x, &g.vram_read_y, &g.vram_read_w, &g.vram_read_h);
    gpu_history_begin_download();
    g.vram_read_col = g.vram_read_row = 0;
    g.vram_read_active = 1;
}

// ---- per-command bookkeeping ----

bool is_polygon(uint8_t opcode) { return opcode >= 0x20 && opcode < 0x40; }
bool is_drawing(uint8_t opcode) { return opcode >= 0x20 && opcode < 0x80; }

// Vertex word indices of a polygon's vertices: the stride is 1 plus one word each for a texture and a colour.
int polygon_vertex_count(uint8_t opcode) { return (opcode & 0x08) ? 4 : 3; }
int polygon_vertex_word(uint8_t opcode, int n) { return 1 + (1 + bool(opcode & 0x04) + bool(opcode & 0x10)) * n; }

void polygon_x_range(uint8_t opcode, int* min_x, int* max_x) {
    for (int n = 0; n < polygon_vertex_count(opcode); ++n) {
        int x, y;
        parse_vertex(g.gp0_cmd_buf[polygon_vertex_word(opcode, n)], &x, &y);
        *min_x = n ? std::min(*min_x, x) : x;
        *max_x = n ? std::max(*max_x, x) : x;
    }
}

void census_record(uint8_t opcode, uint32_t frame) {
    if (!ws_census) {
        ws_census = static_cast<WsCensusRecord*>(std::calloc(kWsCensusRecords, sizeof(WsCensusRecord)));
        if (!ws_census) {
            ws_census_on = 0;  // no memory for the ring: the census switches itself off
            return;
        }
    }
    int x, y, min_x, max_x;
    parse_vertex(g.gp0_cmd_buf[1], &x, &y);
    min_x = max_x = x;
    if (is_polygon(opcode)) polygon_x_range(opcode, &min_x, &max_x);
    WsCensusRecord& r = ws_census[ws_census_seq++ & (kWsCensusRecords - 1)];
    r.frame = frame;
    r.src_addr = g.gp0_cmd_source_addr;
    r.cam_x = uint16_t(psx_read_half(0x1F800176));
    r.cam_y = uint16_t(psx_read_half(0x1F800186));
    r.x = int16_t(x);
    r.y = int16_t(y);
    r.xmin = int16_t(min_x);
    r.xmax = int16_t(max_x);
    r.base_x = int16_t(g.draw_area_left);
    r.opcode = opcode;
    r.tagged = uint8_t(psx_ws_prim_is_tagged() != 0);
}

// Polygons reaching well past the 4:3 frame, counted per frame for the widescreen scene decision.
void count_overhang(uint8_t opcode, uint32_t frame) {
    int min_x, max_x;
    polygon_x_range(opcode, &min_x, &max_x);
    if (min_x >= -24 && max_x <= gp0_display_width() + 24) return;
    if (t.ws_ovh_frame != frame) {
        t.ws_ovh_prev = (t.ws_ovh_frame + 1 == frame) ? t.ws_ovh_count : 0;
        t.ws_ovh_frame = frame;
        t.ws_ovh_count = 1;
        return;
    }
    t.ws_ovh_count += 1;
    if (t.ws_ovh_count > 3 && frame != t.ws_last_ovh_stamp) {
        if (frame == t.ws_last_ovh_stamp + 1) t.ws_sust_ovh_stamp = frame;
        t.ws_last_ovh_stamp = frame;
    }
}

// Per drawing-area top line: frame + 1 and background-arena generation of the last wide-margin clear.
uint32_t s_clear_frame[512], s_clear_generation[512];

// The wide margins of a framebuffer's lines are cleared once per frame (once per arena generation) before the first
// primitive drawn there, so columns the view does not reveal never show last frame's pixels.
void clear_stale_margins(const WsViewWindow& current, uint32_t frame) {
    const uint32_t top = g.draw_area_top;
    if (top > 511) return;
    const bool arena = g_bg2d_host_size != 0;
    const bool stale = arena ? s_clear_generation[top] != g_bg2d_host_generation
                             : (current.padding_left != 0 || current.padding_right != 0) && s_clear_frame[top] != frame + 1;
    if (!stale) return;
    bool framebuffer = false;
    for (int i = 0; i < ws_fb_n; i++) framebuffer = framebuffer || ws_fb_base[i] == g.draw_area_left;
    if (!framebuffer) return;
    s_clear_frame[top] = frame + 1;
    s_clear_generation[top] = g_bg2d_host_generation;
    gr_wide_clear_margins(int(g.draw_area_left), int(top), int(g.draw_area_bottom) - int(top) + 1, 0, 3);
}

// The wide view of the executing packet: margins cleared for drawing commands, then the packet's shift and paddings
// sent to the backend (none for HUD packets, which stay where the corner rule puts them).
void apply_view(uint8_t opcode, uint32_t frame) {
    const bool arena = g_bg2d_host_size != 0;
    const bool wide_now = ws_native_wide_active() && ws_disp_w() <= 384;
    WsViewWindow current;
    ws_view_current(&current);
    if (is_drawing(opcode) && wide_now && (ws_view_driven() || arena)) clear_stale_margins(current, frame);
    WsViewWindow v;
    ws_view_packet(&v);
    if (ws_native_wide_active()) {
        int32_t world = 0, side = 0, projected = 0;
        if (arena && g.gp0_cmd_source_addr != kUnknownSource) ws_executing_role(nullptr, &world);
        if (ws_nw_in_left_hud_packets() || (!world && ws_explicit_hud_anchor_ex(&side, &projected)))
            v.shift = v.padding_left = v.padding_right = 0;
    }
    gr_wide_set_view(ws_view_driven() && wide_now, v.shift, v.padding_left, v.padding_right);
}

// A quad or rectangle the UI prepass marked as shared by both halves of a projection-mode split screen.
bool shared_ui_item(uint8_t opcode) {
    const bool quad = (opcode >= 0x28 && opcode < 0x30) || (opcode >= 0x38 && opcode < 0x40);
    if (!quad && !(opcode >= 0x60 && opcode < 0x80)) return false;
    if (!ws_local_viewport_enabled() || g.gp0_cmd_source_addr == kUnknownSource || !ws_split_gated()) return false;
    WsView view;
    ws_view_config(&view);
    if (view.mode == 2 || psx_ws_prim_is_tagged()) return false;
    const WsUiPrepassItem* item = ws_auto_ui_item();
    return item && item->shared_copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Helpers shared by the primitive executors

bool gp0_is_arena_packet() {
    const uint32_t source = g.gp0_cmd_source_addr;
    if (g_bg2d_host_size == 0 || source == kUnknownSource) return false;
    // A polyline latches no source address: the one still latched belongs to an earlier command.
    if (g.gp0_state == GP0_POLYLINE_MONO || g.gp0_state == GP0_POLYLINE_SHADED) return false;
    const uint32_t a = source & 0x1FFFFFFF, base = g_bg2d_host_base;
    if (a < base + 4 || a == 4 || g_bg2d_host_size < 32) return false;
    const uint32_t d = a - base - 4;
    if (d % 32 != 0 || d > g_bg2d_host_size - 32) return false;
    const uint32_t kind = gp0_arena_word(24) & 0x7FFFFFFF;
    return kind == kArenaKindPlain || kind == kArenaKindBank;
}

// The black line between the halves of a split screen, drawn with the wide target off so it is not widened
// (x, y, w, h before the drawing offset). A line (w = 0) runs from (x, y) to (x, y + h).
bool gp0_split_divider(int x, int y, int w, int h, int div_x0, int div_y0, int div_x1, int div_y1) {
    const uint16_t colour = gpu_colour15(g.gp0_cmd_buf[0]);
    if (!ws_local_viewport_divider(div_x0, div_y0, div_x1, div_y1, colour, int((g.gp0_cmd_buf[0] >> 25) & 1)))
        return false;
    gr_wide_disable_target();
    gr_set_semi_transparency(0, int(g.semi_transparency));
    const int ox = g.draw_offset_x, oy = g.draw_offset_y;
    if (w == 0)
        gr_draw_line(x + ox, y + oy, x + ox, y + h + oy, colour);
    else
        gr_draw_flat_rect(x + ox, y + oy, w, h, colour);
    ws_nw_sync_target();
    return true;
}

// Read without the guest accessors' side effects; an address outside memory reads 0 (no packet kind).
uint32_t gp0_arena_word(uint32_t offset) {
    const uint32_t a = (g.gp0_cmd_source_addr & 0x1FFFFFFF) + offset;
    uint32_t word = 0;
    if (psx_peek_word(a, &word)) return word;
    // A plugin's arena in the GPU-DMA window, which the linked-list walker reads as well.
    if (const uint8_t* b = psx_mod_region_bytes(a, 4)) word = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    return word;
}

int gp0_display_width() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? int(info.width) : 320;
}

int gp0_display_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? int(info.height) : 240;
}

int gp0_register_texpage() {
    return int(g.texpage_x | g.texpage_y << 4 | g.semi_transparency << 5 | g.texpage_colors << 7);
}

void gp0_set_texpage_registers(uint32_t page) {
    g.texpage_x = page & 0xF;
    g.texpage_y = (page >> 4) & 1;
    g.semi_transparency = (page >> 5) & 3;
    g.texpage_colors = (page >> 7) & 3;
    g.texture_disable = g.texture_disable_allowed ? (page >> 11) & 1 : 0;
}

void gp0_set_semi_from_command() {
    gr_set_semi_transparency(int((g.gp0_cmd_buf[0] >> 25) & 1), int(g.semi_transparency));
}

void gp0_set_modulation_from_command() {
    const uint32_t w = g.gp0_cmd_buf[0];
    gr_set_color_modulation(int(w & 0xFF), int((w >> 8) & 0xFF), int((w >> 16) & 0xFF), int((w >> 24) & 1));
}

extern "C" void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
extern "C" uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

void gpu_gp0_reset_tracking() {
    const uint32_t stale = gpu_frame_number() - 1000;
    t.ws_last_3d_stamp = t.ws_last_ovh_stamp = t.ws_sust_ovh_stamp = stale;
    t.s_bg_phase_over = 0;
}

void parse_vertex(uint32_t word, int* x, int* y) {
    *y = sign_extend11(word >> 16);
    // Background-arena packets carry the full 16-bit x so sprites can sit in the wide margins.
    *x = gp0_is_arena_packet() ? int(int16_t(word & 0xFFFF)) : sign_extend11(word);
}

void gp0_dispatch_command(uint8_t opcode) {
    const uint32_t w = g.gp0_cmd_buf[0];
    if (opcode == 0x01) return gr_clear_texture_cache();
    if (opcode == 0x02) return fill();
    if (is_polygon(opcode)) return gp0_exec_polygon(opcode);
    if ((opcode >= 0x40 && opcode < 0x48) || (opcode >= 0x50 && opcode < 0x58)) return gp0_exec_line(opcode);
    if (opcode >= 0x60 && opcode < 0x80) return gp0_exec_rectangle(opcode);
    if (opcode >= 0x80 && opcode < 0xA0) return copy();
    if (opcode >= 0xA0 && opcode < 0xC0) return start_cpu_to_vram();
    if (opcode >= 0xC0 && opcode < 0xE0) return start_vram_to_cpu();
    if (opcode >= 0xE1 && opcode <= 0xE6) return environment(opcode, w);
    if (opcode == 0x1F || (opcode >= 0x48 && opcode < 0x50) || (opcode >= 0x58 && opcode < 0x60) ||
        (opcode >= 0xF0 && opcode < 0xFF))
        return note_unimplemented(opcode);
    // 0x00, 0x01, 0x03-0x1E, 0xE0, 0xE7-0xEF, 0xFF: no-ops
}

void gp0_execute_command() {
    const uint8_t opcode = uint8_t(g.gp0_cmd_buf[0] >> 24);
    gpu_timing_queue_command(opcode);
    const uint32_t frame = gpu_frame_number();
    g.gp0_opcode_count[opcode] += 1;
    if (frame != t.s_bg_phase_frame) {
        t.s_bg_phase_frame = frame;
        t.s_bg_phase_over = 0;
    }
    if (opcode >= 0x30 && opcode < 0x40) {
        t.s_bg_phase_over = 1;
        t.ws_last_3d_stamp = frame;
    }
    if (ws_view_configured() || g_bg2d_host_size != 0) apply_view(opcode, frame);
    if (!is_drawing(opcode)) {
        if (opcode <= 0x01)
            g.gp0_nop_count += 1;
        else if (opcode == 0x02)
            g.gp0_fill_count += 1;
        else if (opcode >= 0x80 && opcode < 0xE0)
            g.gp0_copy_count += 1;
        else if (opcode >= 0xE1 && opcode <= 0xE6)
            g.gp0_env_count += 1;
        gp0_dispatch_command(opcode);
        return;
    }
    if (ws_census_on) census_record(opcode, frame);
    if (is_polygon(opcode)) count_overhang(opcode, frame);
    if (gpu_ws_configured_x_reveal() >= 1 && ws_native_wide_active()) ws_coverage_note_command(opcode);
    g.gp0_draw_count += 1;
    if (shared_ui_item(opcode)) {
        // Once per half of the split screen, each copy moved to its half by the auto-UI transform.
        ws_shared_ui_copy = 0;
        gp0_dispatch_command(opcode);
        ws_shared_ui_copy = 1;
        gp0_dispatch_command(opcode);
        ws_shared_ui_copy = -1;
        return;
    }
    gp0_dispatch_command(opcode);
}

// GP0 command execution: counting, the environment commands, fills, VRAM copies and transfer starts, and a plain
// decode of the drawing primitives into the renderer dispatch layer.
#include <algorithm>

#include "hw/gpu.h"
#include "hw/gpu_internal.h"
#include "hw/gpu_render.h"
#include "hw/gpu_services.h"
#include "hw/gpu_ws_neutral.h"

namespace {

GpuState& g = g_gpu;

int sign_extend11(uint32_t v) { return int(int32_t(v << 21) >> 21); }

void note_unimplemented(uint32_t opcode) {
    gpu_note_unknown_command("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, g.gp0_cmd_buf[0],
                             &g.unknown_gp0_count);
}

// ---- environment ----

void set_texpage_bits(uint32_t w) {
    g.texpage_x = w & 0xF;
    g.texpage_y = (w >> 4) & 1;
    g.semi_transparency = (w >> 5) & 3;
    g.texpage_colors = (w >> 7) & 3;
}

void apply_draw_area() {
    split_trace_note_draw_area();
    gr_set_draw_area(int(g.draw_area_left), int(g.draw_area_top), int(g.draw_area_right), int(g.draw_area_bottom));
    gpu_ws_neutral_sync_target();
}

void environment(uint32_t opcode, uint32_t w) {
    switch (opcode) {
        case 0xE1:
            set_texpage_bits(w);
            g.dither_enabled = (w >> 9) & 1;
            gr_set_dither(int(g.dither_enabled));
            g.texture_disable = (w >> 11) & 1;
            g.draw_to_display = (w >> 10) & 1;
            return;
        case 0xE2:
            g.texture_window_value = w & 0xFFFFF;
            gr_set_texture_window(g.texture_window_value);
            return;
        case 0xE3:
            g.draw_area_left = w & 0x3FF;
            g.draw_area_top = (w >> 10) & 0x3FF;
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
    g.vram_write_remaining = (pixels + 1) / 2;
    if (pixels != 0) g.gp0_state = GP0_CPU_TO_VRAM;
}

void start_vram_to_cpu() {
    decode_rect(g.gp0_cmd_buf[1], g.gp0_cmd_buf[2], &g.vram_read_x, &g.vram_read_y, &g.vram_read_w, &g.vram_read_h);
    gpu_history_begin_download();
    g.vram_read_col = g.vram_read_row = 0;
    g.vram_read_active = 1;
}

// ---- drawing primitives: plain decode, no enhancements ----

struct Vertex {
    int x, y, u, v;
    uint32_t colour;  // 0xBBGGRR
};

int current_texpage() {
    return int(g.texpage_x | g.texpage_y << 4 | g.semi_transparency << 5 | g.texpage_colors << 7);
}

void read_vertex(uint32_t word, Vertex* v) {
    parse_vertex(word, &v->x, &v->y);
    v->x += g.draw_offset_x;
    v->y += g.draw_offset_y;
}

void triangle(const Vertex& a, const Vertex& b, const Vertex& c, bool textured, bool gouraud, bool raw, int clut_x,
              int clut_y, int texpage) {
    if (!textured) {
        if (gouraud)
            gr_draw_gouraud_triangle(a.x, a.y, gpu_colour15(a.colour), b.x, b.y, gpu_colour15(b.colour), c.x, c.y,
                                     gpu_colour15(c.colour));
        else
            gr_draw_flat_triangle(a.x, a.y, b.x, b.y, c.x, c.y, gpu_colour15(a.colour));
    } else if (gouraud) {
        gr_draw_shaded_textured_triangle(a.x, a.y, a.u, a.v, a.colour, b.x, b.y, b.u, b.v, b.colour, c.x, c.y, c.u, c.v,
                                         c.colour, clut_x, clut_y, texpage, raw);
    } else {
        gr_draw_textured_triangle(a.x, a.y, a.u, a.v, b.x, b.y, b.u, b.v, c.x, c.y, c.u, c.v, clut_x, clut_y, texpage);
    }
}

void modulate(uint32_t colour, bool raw) {
    gr_set_color_modulation(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF), raw);
}

void polygon(uint32_t opcode) {
    const uint32_t* c = g.gp0_cmd_buf;
    const bool gouraud = opcode & 0x10, quad = opcode & 0x08, textured = opcode & 0x04, semi = opcode & 0x02;
    const bool raw = opcode & 0x01;
    const int count = quad ? 4 : 3;
    Vertex v[4] = {};
    int clut_x = 0, clut_y = 0, texpage = current_texpage();
    uint32_t i = 1;
    for (int n = 0; n < count; ++n) {
        v[n].colour = (gouraud && n > 0) ? c[i++] & 0xFFFFFF : c[0] & 0xFFFFFF;
        read_vertex(c[i++], &v[n]);
        if (textured) {
            const uint32_t uv = c[i++];
            v[n].u = int(uv & 0xFF);
            v[n].v = int((uv >> 8) & 0xFF);
            if (n == 0) clut_x = int((uv >> 16) & 0x3F) * 16, clut_y = int((uv >> 22) & 0x1FF);
            if (n == 1) {
                texpage = int((uv >> 16) & 0x1FF);
                set_texpage_bits(uint32_t(texpage));
                g.texture_disable = (uv >> 27) & 1;
            }
        }
    }
    gr_set_semi_transparency(semi, int(textured ? (texpage >> 5) & 3 : g.semi_transparency));
    if (textured && !gouraud) modulate(c[0], raw);
    triangle(v[0], v[1], v[2], textured, gouraud, raw, clut_x, clut_y, texpage);
    if (quad) triangle(v[1], v[2], v[3], textured, gouraud, raw, clut_x, clut_y, texpage);
}

void line(uint32_t opcode) {
    const uint32_t* c = g.gp0_cmd_buf;
    const bool gouraud = opcode & 0x10;
    Vertex a{}, b{};
    read_vertex(c[1], &a);
    read_vertex(c[gouraud ? 3 : 2], &b);
    gr_set_semi_transparency((opcode >> 1) & 1, int(g.semi_transparency));
    const uint16_t c0 = gpu_colour15(c[0]);
    if (gouraud)
        gr_draw_shaded_line(a.x, a.y, c0, b.x, b.y, gpu_colour15(c[2]));
    else
        gr_draw_line(a.x, a.y, b.x, b.y, c0);
}

void rectangle(uint32_t opcode) {
    const uint32_t* c = g.gp0_cmd_buf;
    const bool textured = opcode & 0x04, semi = opcode & 0x02, raw = opcode & 0x01;
    Vertex v{};
    read_vertex(c[1], &v);
    uint32_t i = 2, uv = 0;
    if (textured) uv = c[i++];
    int w = 1, h = 1;
    switch ((opcode >> 3) & 3) {
        case 0: w = int(c[i] & 0x3FF), h = int((c[i] >> 16) & 0x1FF); break;
        case 1: break;
        case 2: w = h = 8; break;
        default: w = h = 16; break;
    }
    gr_set_semi_transparency(semi, int(g.semi_transparency));
    if (!textured) {
        gr_draw_flat_rect(v.x, v.y, w, h, gpu_colour15(c[0]));
        return;
    }
    modulate(c[0], raw);
    gr_draw_textured_rect(v.x, v.y, w, h, int(uv & 0xFF), int((uv >> 8) & 0xFF), int((uv >> 16) & 0x3F) * 16,
                          int((uv >> 22) & 0x1FF), current_texpage());
}

}  // namespace

void parse_vertex(uint32_t word, int* x, int* y) {
    *x = sign_extend11(word);
    *y = sign_extend11(word >> 16);
}

void gp0_dispatch_command(uint8_t opcode) {
    const uint32_t w = g.gp0_cmd_buf[0];
    if (opcode == 0x02) return fill();
    if (opcode >= 0x20 && opcode < 0x40) return polygon(opcode);
    if ((opcode >= 0x40 && opcode < 0x48) || (opcode >= 0x50 && opcode < 0x58)) return line(opcode);
    if (opcode >= 0x60 && opcode < 0x80) return rectangle(opcode);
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
    g.gp0_opcode_count[opcode] += 1;
    if (opcode >= 0x20 && opcode < 0x80)
        g.gp0_draw_count += 1;
    else if (opcode <= 0x01)
        g.gp0_nop_count += 1;
    else if (opcode == 0x02)
        g.gp0_fill_count += 1;
    else if (opcode >= 0x80 && opcode < 0xE0)
        g.gp0_copy_count += 1;
    else if (opcode >= 0xE1 && opcode <= 0xE6)
        g.gp0_env_count += 1;
    gp0_dispatch_command(opcode);
}

// The picture: a cube of six textured faces turned and projected by the geometry engine (RTPT for the corners, NCLIP
// to drop the faces turned away, MVMVA to turn the face normals for the light, AVSZ4 for the depth), sorted into an
// ordering table that DMA channel 2 walks as a linked list; a gradient behind it and text in 8x8 sprites in front.
// Two frame buffers: the GPU draws into one while the other is shown.
#include "demo.h"

#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define GPUSTAT REG32(0xBF801814u)
#define GPU_IDLE 0x04000000u /* ready for a command: the last one is done */

#define SCREEN_W 320
#define SCREEN_H 240
#define OT_LEN 256
#define PACKET_WORDS 2048
#define LIST_END 0x00FFFFFFu

// VRAM: the frame buffers at (0,0) and (0,256); the cube's texture (15-bit, 64x64) at (320,0); the font (4-bit,
// 256x24 texels, 32 glyphs a row) at (512,0) with its palette at (512,32).
#define TEX_X 320
#define TEX_SIZE 64
#define TEX_PAGE (TEX_X / 64 | 2u << 7)
#define FONT_X 512
#define FONT_W 256
#define FONT_H 24
#define FONT_PAGE (FONT_X / 64)
#define FONT_CLUT_Y 32
#define FONT_CLUT (FONT_X / 16 | FONT_CLUT_Y << 6)

// Geometry engine registers are part of the instruction, so each access names its register.
#define GTE_SET(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define GTE_SET_CTRL(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define GTE_GET(reg, out) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define GTE_RUN(command) __asm__ volatile("nop\n\tnop\n\tcop2 " #command "\n\tnop\n\tnop")
#define GTE_RTPT() GTE_RUN(0x0280030)
#define GTE_NCLIP() GTE_RUN(0x1400006)
#define GTE_AVSZ4() GTE_RUN(0x168002E)
#define GTE_ROTATE_V0() GTE_RUN(0x0486012) /* MVMVA: rotation matrix times V0, no translation, 1.3.12 */

#define CUBE_HALF 80
#define CUBE_DISTANCE 420
#define PROJECTION 256

// Corner i has x, y, z = +/-CUBE_HALF by bits 0, 1, 2. Each face lists its corners clockwise as seen from outside
// (on screen, y down), so a face turned towards the viewer has a positive NCLIP; its outward normal follows.
static const u8 faces[6][4] = {{0, 1, 3, 2}, {5, 4, 6, 7}, {4, 0, 2, 6}, {1, 5, 7, 3}, {4, 5, 1, 0}, {2, 3, 7, 6}};
static const short normals[6][3] = {{0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0},
                                    {4096, 0, 0},  {0, -4096, 0}, {0, 4096, 0}};
static const u8 tints[COLOUR_COUNT][3] = {{176, 112, 64}, {72, 168, 96}, {112, 104, 184}, {128, 128, 128}};

static const u8 font[95][8] = {
#include "../host/font8x8_glyphs.inc"
};

static u32 ot[2][OT_LEN];
static u32 packets[2][PACKET_WORDS];
static u32* next_packet;
static u32 back;    /* the buffer drawn into next */
static u32 shown;   /* set once a frame is drawn: then the other buffer can be shown */
static u16 texture[TEX_SIZE * TEX_SIZE];

static void dma_wait(int channel) {
    for (int n = 0; (REG32(DMA_CHCR(channel)) & DMA_BUSY) && n < 1000000; n++) {
    }
}

static void gpu_wait_idle(void) {
    dma_wait(DMA_GPU);
    for (int n = 0; !(GPUSTAT & GPU_IDLE) && n < 1000000; n++) {
    }
}

// sin of a turn in 4096ths, scaled by 4096 (Bhaskara's approximation, within 0.2%).
static int isin(u32 a) {
    a &= 4095;
    int sign = 1;
    if (a >= 2048) {
        a -= 2048;
        sign = -1;
    }
    int p = (int)(a * (2048 - a));
    return sign * (16 * p) / ((5 * (1 << 22) - 4 * p) >> 12);
}
static int icos(u32 a) { return isin(a + 1024); }

static u32 pack16(int low, int high) { return ((u32)low & 0xFFFFu) | (u32)high << 16; }

// The rotation about Y by `yaw`, after a tilt about X by `pitch`, into the geometry engine's matrix.
static void set_rotation(u32 yaw, u32 pitch) {
    int sy = isin(yaw), cy = icos(yaw), sx = isin(pitch), cx = icos(pitch);
    GTE_SET_CTRL(0, pack16(cy, (sy * sx) >> 12));
    GTE_SET_CTRL(1, pack16((sy * cx) >> 12, 0));
    GTE_SET_CTRL(2, pack16(cx, -sx));
    GTE_SET_CTRL(3, pack16(-sy, (cy * sx) >> 12));
    GTE_SET_CTRL(4, pack16((cy * cx) >> 12, 0));
}

static void corner(int i, u32* xy, u32* z) {
    *xy = pack16(i & 1 ? CUBE_HALF : -CUBE_HALF, i & 2 ? CUBE_HALF : -CUBE_HALF);
    *z = (u32)(i & 4 ? CUBE_HALF : -CUBE_HALF);
}

// Projects the eight corners three at a time: screen positions and depths.
static void project_corners(u32 sxy[8], u32 sz[8]) {
    for (int first = 0; first < 8; first += 3) {
        u32 xy0, z0, xy1, z1, xy2, z2;
        corner(first, &xy0, &z0);
        corner(first + 1, &xy1, &z1);
        corner(first + 2 < 8 ? first + 2 : 7, &xy2, &z2);
        GTE_SET(0, xy0);
        GTE_SET(1, z0);
        GTE_SET(2, xy1);
        GTE_SET(3, z1);
        GTE_SET(4, xy2);
        GTE_SET(5, z2);
        GTE_RTPT();
        u32 s0, s1, s2, d0, d1, d2;
        GTE_GET(12, s0);
        GTE_GET(13, s1);
        GTE_GET(14, s2);
        GTE_GET(17, d0);
        GTE_GET(18, d1);
        GTE_GET(19, d2);
        sxy[first] = s0;
        sz[first] = d0;
        sxy[first + 1] = s1;
        sz[first + 1] = d1;
        if (first + 2 < 8) {
            sxy[first + 2] = s2;
            sz[first + 2] = d2;
        }
    }
}

// A packet of `words` command words linked into the ordering table at `depth`; it is drawn before whatever was
// linked there earlier.
static u32* add_packet(u32* table, int depth, u32 words) {
    u32* p = next_packet;
    next_packet += words + 1;
    p[0] = words << 24 | (table[depth] & LIST_END);
    table[depth] = (u32)p & LIST_END;
    return p + 1;
}

static void draw_face(u32* table, const u8* f, const short* normal, const u32* sxy, const u32* sz, const u8* tint) {
    int area;
    GTE_SET(12, sxy[f[0]]);
    GTE_SET(13, sxy[f[1]]);
    GTE_SET(14, sxy[f[2]]);
    GTE_NCLIP();
    GTE_GET(24, area);
    if (area <= 0) return;

    u32 depth;
    GTE_SET(16, sz[f[0]]);
    GTE_SET(17, sz[f[1]]);
    GTE_SET(18, sz[f[2]]);
    GTE_SET(19, sz[f[3]]);
    GTE_AVSZ4();
    GTE_GET(7, depth);
    if (depth < 2) depth = 2;
    if (depth > OT_LEN - 2) depth = OT_LEN - 2;

    // The light comes from the viewer: a face is brightest when its turned normal points straight back (z < 0).
    int facing;
    GTE_SET(0, pack16(normal[0], normal[1]));
    GTE_SET(1, (u32)(int)normal[2]);
    GTE_ROTATE_V0();
    GTE_GET(11, facing);
    int light = 40 + ((facing < 0 ? -facing : 0) * 88 >> 12);
    u32 colour = 0;
    for (int c = 0; c < 3; c++) {
        int v = tint[c] * light >> 7;
        colour |= (u32)(v > 255 ? 255 : v) << (8 * c);
    }

    // Corners in the order the GPU wants a quad: first edge, then the opposite one.
    u32* p = add_packet(table, (int)depth, 9);
    p[0] = 0x2C000000u | colour;
    p[1] = sxy[f[0]];
    p[2] = 0x0000;
    p[3] = sxy[f[1]];
    p[4] = (u32)TEX_PAGE << 16 | (TEX_SIZE - 1);
    p[5] = sxy[f[3]];
    p[6] = (TEX_SIZE - 1) << 8;
    p[7] = sxy[f[2]];
    p[8] = (TEX_SIZE - 1) << 8 | (TEX_SIZE - 1);
}

static char* put_text(char* out, const char* text) {
    while (*text) *out++ = *text++;
    return out;
}

static char* put_number(char* out, int value, int digits, int with_sign) {
    if (with_sign) *out++ = value < 0 ? '-' : '+';
    u32 v = (u32)(value < 0 ? -value : value);
    for (int i = digits - 1; i >= 0; i--, v /= 10) out[i] = (char)('0' + v % 10);
    return out + digits;
}

static char* put_hex(char* out, u32 value, int digits) {
    for (int i = digits - 1; i >= 0; i--, value >>= 4) out[i] = "0123456789ABCDEF"[value & 15];
    return out + digits;
}

// One line of text as one packet: the font's texture page, then an 8x8 sprite per character.
static void draw_text(u32* table, int x, int y, u32 colour, const char* text, const char* end) {
    u32 count = (u32)(end - text);
    u32* p = add_packet(table, 0, 1 + 3 * count);
    *p++ = 0xE1000000u | 0x600u | FONT_PAGE;
    for (; text < end; text++, x += 8) {
        u32 glyph = (u8)*text - 32u;
        if (glyph >= 95) glyph = '?' - 32;
        *p++ = 0x74000000u | colour;
        *p++ = pack16(x, y);
        *p++ = (u32)FONT_CLUT << 16 | (glyph / 32 * 8) << 8 | (glyph % 32 * 8);
    }
}

static void draw_overlay(u32* table, const Settings* settings, const FrameState* state) {
    char line[64], *end;
    end = put_text(line, "VEXLAN DEMO DISC");
    draw_text(table, 8, 8, 0x40C0E0, line, end);
    end = put_number(put_text(line, "FRAME "), (int)state->frame, 6, 0);
    end = put_number(put_text(end, "  SPIN "), settings->speed, 1, 1);
    end = put_number(put_text(end, "  COLOUR "), (int)settings->colour, 1, 0);
    draw_text(table, 8, 20, 0x808080, line, end);
    end = put_hex(put_text(put_text(put_text(line, "CARD "), state->card), "  PAD "), state->buttons, 4);
    draw_text(table, 8, 32, 0x808080, line, end);
    end = put_text(line, "X COLOUR   O SOUND   LEFT/RIGHT SPIN");
    draw_text(table, 16, SCREEN_H - 16, 0x60A0A0, line, end);
    // A dark band under the top lines, half see-through: drawn before them, after the cube.
    u32* p = add_packet(table, 1, 3);
    p[0] = 0x62000000u;
    p[1] = pack16(4, 4);
    p[2] = pack16(SCREEN_W - 8, 40);
}

// A gradient over the whole screen at the far end of the table, and before it the drawing area, offset and mode for
// this buffer (linked last, so it is drawn first).
static void draw_background(u32* table, u32 y0) {
    u32* p = add_packet(table, OT_LEN - 1, 8);
    p[0] = 0x38201008u;
    p[1] = pack16(0, 0);
    p[2] = 0x402010u;
    p[3] = pack16(SCREEN_W, 0);
    p[4] = 0x100804u;
    p[5] = pack16(0, SCREEN_H);
    p[6] = 0x301808u;
    p[7] = pack16(SCREEN_W, SCREEN_H);
    p = add_packet(table, OT_LEN - 1, 6);
    p[0] = 0xE1000000u | 0x600u;
    p[1] = 0xE2000000u;
    p[2] = 0xE3000000u | y0 << 10;
    p[3] = 0xE4000000u | (y0 + SCREEN_H - 1) << 10 | (SCREEN_W - 1);
    p[4] = 0xE5000000u | y0 << 11;
    p[5] = 0xE6000000u;
}

static void clear_table(u32* table) {
    REG32(DPCR) |= 0x08000000u;
    REG32(DMA_MADR(DMA_OTC)) = (u32)&table[OT_LEN - 1] & LIST_END;
    REG32(DMA_BCR(DMA_OTC)) = OT_LEN;
    REG32(DMA_CHCR(DMA_OTC)) = 0x11000002u;  // start, trigger, backwards
    dma_wait(DMA_OTC);
}

void draw_frame(const Settings* settings, const FrameState* state) {
    // The frame drawn last time is done once its list and the GPU are: show it and draw into the other buffer.
    gpu_wait_idle();
    if (shown) GP1 = 0x05000000u | ((back ^ 1) * 256u) << 10;
    u32* table = ot[back];
    next_packet = packets[back];
    clear_table(table);

    draw_background(table, back * 256u);
    set_rotation(state->angle, (u32)(300 + (isin(state->angle >> 2) >> 3)));
    u32 sxy[8], sz[8];
    project_corners(sxy, sz);
    for (int f = 0; f < 6; f++) draw_face(table, faces[f], normals[f], sxy, sz, tints[settings->colour]);
    draw_overlay(table, settings, state);

    REG32(DPCR) |= 0x00000800u;
    REG32(DMA_MADR(DMA_GPU)) = (u32)&table[OT_LEN - 1] & LIST_END;
    REG32(DMA_BCR(DMA_GPU)) = 0;
    REG32(DMA_CHCR(DMA_GPU)) = 0x01000401u;  // from RAM, linked list
    back ^= 1;
    shown = 1;
}

static void upload(u32 x, u32 y, u32 w, u32 h) {
    gpu_wait_idle();
    GP0 = 0xA0000000u;
    GP0 = pack16((int)x, (int)y);
    GP0 = pack16((int)w, (int)h);
}

// The cube's texture: a light frame around grey rings that shade towards the middle (the face's tint colours it),
// sent by DMA in blocks of 16 words.
static void upload_texture(void) {
    for (int y = 0; y < TEX_SIZE; y++)
        for (int x = 0; x < TEX_SIZE; x++) {
            int dx = x < 32 ? 31 - x : x - 32, dy = y < 32 ? 31 - y : y - 32, d = dx + dy;
            u32 grey = 8 + (u32)(d >> 2) + ((d >> 3) & 1) * 6;
            if (x < 3 || y < 3 || x >= TEX_SIZE - 3 || y >= TEX_SIZE - 3) grey = 29;
            texture[y * TEX_SIZE + x] = (u16)(0x8000u | (grey + 2) << 10 | grey << 5 | grey);
        }
    upload(TEX_X, 0, TEX_SIZE, TEX_SIZE);
    REG32(DPCR) |= 0x00000800u;
    REG32(DMA_MADR(DMA_GPU)) = (u32)texture & LIST_END;
    REG32(DMA_BCR(DMA_GPU)) = (TEX_SIZE * TEX_SIZE / 2 / 16) << 16 | 16;
    REG32(DMA_CHCR(DMA_GPU)) = 0x01000201u;  // from RAM, in blocks
    dma_wait(DMA_GPU);
}

// The font as 4-bit texels (palette entry 1 where a glyph bit is set, 0 = transparent) and its palette, through the
// GP0 port.
static void upload_font(void) {
    upload(FONT_X, 0, FONT_W / 4, FONT_H);
    for (int y = 0; y < FONT_H; y++)
        for (int x = 0; x < FONT_W; x += 8) {
            u32 glyph = (u32)(y / 8 * 32 + x / 8), bits = glyph < 95 ? font[glyph][y % 8] : 0, word = 0;
            for (int b = 0; b < 8; b++) word |= (bits >> b & 1u) << (4 * b);
            GP0 = word;
        }
    upload(FONT_X, FONT_CLUT_Y, 16, 1);
    GP0 = 0x7FFF0000u;  // entry 0 transparent, entry 1 white
    for (int i = 1; i < 8; i++) GP0 = 0;
}

void draw_init(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  // the geometry engine usable
    GTE_SET_CTRL(5, 0);
    GTE_SET_CTRL(6, 0);
    GTE_SET_CTRL(7, CUBE_DISTANCE);
    GTE_SET_CTRL(24, (SCREEN_W / 2) << 16);
    GTE_SET_CTRL(25, (SCREEN_H / 2) << 16);
    GTE_SET_CTRL(26, PROJECTION);
    GTE_SET_CTRL(30, 4096 / 16);  // AVSZ4: a quarter of the average depth

    GP1 = 0x00000000u;  // reset
    GP1 = 0x08000001u;  // 320x240, NTSC, 15-bit
    GP1 = 0x06C60260u;  // horizontal range: 320 pixels
    GP1 = 0x07040010u;  // vertical range: lines 16 to 256
    GP1 = 0x05000000u;
    GP1 = 0x04000002u;  // DMA: CPU to GP0
    for (u32 y = 0; y < 512; y += 256) {
        gpu_wait_idle();
        GP0 = 0x02000000u;
        GP0 = pack16(0, (int)y);
        GP0 = pack16(SCREEN_W, SCREEN_H);
    }
    upload_texture();
    upload_font();
    gpu_wait_idle();
    GP1 = 0x03000000u;  // display on
}

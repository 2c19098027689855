// The GPU's throughput as the console's bandwidth test measures it: full-screen (320x240) transfers, copies, fills
// and primitives, timed in scan lines with counter 1, every primitive sent once the GPU is ready for it. The console
// timed 400 of each; to keep the run short we time 25 (100 of the fills, whose few lines a call would otherwise lose
// to the counter's rounding) and print the lines (and the figures derived from them) scaled to 400. Prints the
// console's rows; the host compares the scan-line counts.
#include "../console_dma/console_rows.h"

#define T1_COUNT (*(volatile u32*)0xBF801110u)
#define T1_MODE (*(volatile u32*)0xBF801114u)
#define W 320
#define H 240
#define CONSOLE_CALLS 400
#define STAT_READY_SEND 0x08000000u
#define STAT_READY_BLOCK 0x10000000u

static u32* const kBuffer = (u32*)0x801A0000u;
static int semi, x_offset;

static void send(const u32* words, int count) {
    for (int n = 0; n < 1000000 && (REG(GP1) & (STAT_READY_COMMAND | STAT_READY_BLOCK)) !=
                                       (STAT_READY_COMMAND | STAT_READY_BLOCK); n++) {
    }
    for (int i = 0; i < count; i++) REG(GP0) = words[i];
}

static u32 xy(int x, int y) { return (u32)(y & 0xFFFF) << 16 | (u32)(x & 0xFFFF); }

// A block-mode transfer of the whole screen in 16-word blocks; `to_ram` reads VRAM back.
static void screen_dma(int to_ram) {
    u32 command[3] = {to_ram ? 0xC0000000u : 0xA0000000u, 0, (u32)H << 16 | W};
    draw_sync();
    send(command, 3);
    if (to_ram)
        for (int n = 0; n < 1000000 && !(REG(GP1) & STAT_READY_SEND); n++) {
        }
    REG(GP1) = 0x04000000u | (to_ram ? 3u : 2u);
    REG(GPU_MADR) = (u32)kBuffer & 0xFFFFFFu;
    REG(GPU_BCR) = (u32)(W * H / 2 / 16) << 16 | 16u;
    REG(GPU_CHCR) = to_ram ? 0x01000200u : 0x01000201u;
    while (REG(GPU_CHCR) & CHCR_START) {
    }
    REG(GP1) = 0x04000000u;
}

static void vram_to_cpu(void) { screen_dma(1); }
static void cpu_to_vram(void) { screen_dma(0); }

static void vram_to_vram(void) {
    const u32 words[4] = {0x80000000u, 0, W, (u32)H << 16 | W};
    send(words, 4);
}

static void fill_screen(void) {
    static u32 colour;
    colour = colour * 1103515245u + 12345u;
    const u32 words[3] = {0x02000000u | (colour >> 8), 0, (u32)H << 16 | W};
    send(words, 3);
}

static void rectangle(void) {
    const u32 words[3] = {0x60000000u | (semi ? 0x02000000u : 0) | 0x404040u, 0, (u32)H << 16 | W};
    send(words, 3);
}

static void rectangle_textured(void) {
    const u32 clut = (256u << 6 | 768u / 16) << 16;
    const u32 words[4] = {0x64000000u | (semi ? 0x02000000u : 0) | 0x404040u, 0, clut, (u32)H << 16 | W};
    send(words, 4);
}

static void quad(void) {
    const u32 words[5] = {0x28000000u | (semi ? 0x02000000u : 0) | 0x404040u, xy(x_offset, 0),
                          xy(x_offset + W, 0), xy(x_offset, H), xy(x_offset + W, H)};
    send(words, 5);
}

static void quad_textured(void) {
    const u32 clut = (256u << 6 | 768u / 16) << 16, page = (2u << 7 | 1u << 4 | 512u / 64) << 16;
    const u32 words[9] = {0x2D808080u | (semi ? 0x02000000u : 0), xy(0, 0), clut, xy(W, 0), page | 255u,
                          xy(0, H), 255u << 8, xy(W, H), 255u << 8 | 255u};
    send(words, 9);
}

static void measure(const char* name, void (*work)(void), int semi_transparent, int calls) {
    const u32 clear[3] = {0x02000000u, 0, (u32)H << 16 | W};
    send(clear, 3);
    draw_sync();
    semi = semi_transparent;
    T1_MODE = 0x100u;  // counts scan lines, from 0
    for (int i = 0; i < calls; i++) work();
    // The console's 400th call was still drawing when it read the counter, a quarter of a percent of its time; ours
    // would be four percent of 25 calls, so the last one is waited for and the calls count whole.
    draw_sync();
    u32 lines = (T1_COUNT & 0xFFFFu) * (u32)(CONSOLE_CALLS / calls);
    u32 ms = lines * 1000 / (60 * 263), rest = lines * 1000 % (60 * 263);
    u32 speed = ms ? (u32)(W * H * 2) * CONSOLE_CALLS / (ms * 1024) : 99999999u;
    bios_printf("%-30s dT: %5d.%-5d ms (hblanks: %5d), speed: %d MB/s\n", name, (int)ms, (int)rest, (int)lines,
                (int)speed);
}

typedef struct Run {
    const char* name;
    void (*work)(void);
    int semi, x_offset, calls;
} Run;

static const Run kRuns[] = {
    {"vramToCpu", vram_to_cpu, 0, 0, 25},
    {"cpuToVram", cpu_to_vram, 0, 0, 25},
    {"vramToVram", vram_to_vram, 0, 0, 25},
    {"FillScreen GP0(2)", fill_screen, 0, 0, 100},
    {"Rectangle", rectangle, 0, 0, 25},
    {"Rectangle (semitransparent)", rectangle, 1, 0, 25},
    {"Rectangle textured", rectangle_textured, 0, 0, 25},
    {"Rectangle textured (semi)", rectangle_textured, 1, 0, 25},
    {"Polygon quad", quad, 0, 0, 25},
    {"Polygon quad (semi)", quad, 1, 0, 25},
    {"Polygon quad textured", quad_textured, 0, 0, 25},
    {"Polygon quad textured (semi)", quad_textured, 1, 0, 25},
    {"Polygon quad (1/4 off screen)", quad, 0, -W / 4, 25},
    {"Polygon quad (1/2 off screen)", quad, 0, -W / 2, 25},
};

int main(void) {
    bios_printf("gpu/bandwidth\n");
    REG(GP1) = 0x00000000u;
    REG(GP1) = 0x08000001u;  // 320x240 NTSC
    REG(GP1) = 0x03000000u;
    REG(GP0) = 0xE1000000u | 1u << 10;
    REG(GP0) = 0xE3000000u;
    REG(GP0) = 0xE4000000u | (H - 1u) << 10 | (W - 1u);
    REG(GP0) = 0xE5000000u;
    REG(DPCR) |= GPU_ENABLE;
    for (u32 i = 0; i < sizeof kRuns / sizeof kRuns[0]; i++) {
        x_offset = kRuns[i].x_offset;
        measure(kRuns[i].name, kRuns[i].work, kRuns[i].semi, kRuns[i].calls);
    }
    bios_printf("Done\n");
    return 0;
}

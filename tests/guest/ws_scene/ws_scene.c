// A 3D scene under a HUD, drawn every frame for a few frames: nine posts projected through the GTE (RTPS) and drawn
// as flat quads through the GP0 port, then the HUD as a DMA linked list (an empty node, then a node with a 32 x 16
// textured panel at the top left and a 16 x 16 textured sprite at the top right).
// At 4:3 the outer two posts fall beyond the 320-pixel frame; in 16:9 projection widescreen all nine fit and the HUD
// is squeezed back about its screen edges.
#include "../gpu_draw/gpu_guest.h"

#define FRAMES 4

#define CTC2(n) __asm__ volatile("ctc2 %0, $" #n "\n\tnop\n\tnop" ::"r"(v))

static void set_ctrl(u32 r, u32 v) {
    switch (r) {
    case 0: CTC2(0); break;
    case 1: CTC2(1); break;
    case 2: CTC2(2); break;
    case 3: CTC2(3); break;
    case 4: CTC2(4); break;
    case 5: CTC2(5); break;
    case 6: CTC2(6); break;
    case 7: CTC2(7); break;
    case 24: CTC2(24); break;
    case 25: CTC2(25); break;
    case 26: CTC2(26); break;
    }
}

// Screen position of a point on the z = 0 plane (camera 500 units in front of it).
static u32 project(int x, int y) {
    u32 vxy = ((u32)(y & 0xFFFF) << 16) | (u32)(x & 0xFFFF), sxy;
    __asm__ volatile("mtc2 %0, $0\n\tmtc2 $zero, $1\n\tnop\n\tnop\n\tcop2 0x0180001\n\tnop\n\tnop\n\tmfc2 %1, $14\n\tnop"
                     : "=r"(sxy) : "r"(vxy) : "memory");
    return sxy;
}

static void camera(void) {
    set_ctrl(0, 0x1000);  // identity rotation
    set_ctrl(1, 0);
    set_ctrl(2, 0x1000);
    set_ctrl(3, 0);
    set_ctrl(4, 0x1000);
    set_ctrl(5, 0);  // translation (0, 0, 500)
    set_ctrl(6, 0);
    set_ctrl(7, 500);
    set_ctrl(24, 160u << 16);  // screen centre
    set_ctrl(25, 120u << 16);
    set_ctrl(26, 250);  // H
}

// 32 x 16 texels at VRAM (640, 0): a red half and a green half, each with a lighter first column.
static void upload_texture(void) {
    GPU_GP0 = 0xA0000000;
    GPU_GP0 = GPU_XY(640, 0);
    GPU_GP0 = GPU_XY(32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; x += 2) {
            u32 pair = 0;
            for (int k = 0; k < 2; ++k) {
                int u = x + k;
                u32 texel = u < 16 ? 0x001F : 0x03E0;
                if (u == 0 || u == 16) texel |= 0x4210;
                pair |= texel << (16 * k);
            }
            GPU_GP0 = pair;
        }
}

static void draw_frame(void) {
    GPU_GP0 = 0x02000000;  // clear the frame
    GPU_GP0 = GPU_XY(0, 0);
    GPU_GP0 = GPU_XY(320, 240);
    for (int k = -4; k <= 4; ++k) {
        int x0 = k * 100 - 20, x1 = k * 100 + 20;
        u32 a = project(x0, -100), b = project(x1, -100), c = project(x0, 100), d = project(x1, 100);
        GPU_GP0 = 0x28000000 | (0x2020E0u + (u32)(k + 4) * 0x1800u);
        GPU_GP0 = a;
        GPU_GP0 = b;
        GPU_GP0 = c;
        GPU_GP0 = d;
    }
    static u32 hud[2][9];
    static const u32 words[8] = {
        0xE1000000 | 10 | (2u << 7) | 0x400,        // texture page (640, 0), 15-bit
        0x65000000, GPU_XY(8, 8), 0, GPU_XY(32, 16),  // HUD panel: raw textured rectangle
        0x7D000000, GPU_XY(296, 8), 16,               // HUD sprite: raw textured 16 x 16
    };
    hud[1][0] = 8u << 24 | 0xFFFFFF;
    for (int i = 0; i < 8; ++i) hud[1][1 + i] = words[i];
    hud[0][0] = (u32)hud[1] & 0xFFFFFF;
    dma2_run(hud[0], 0, 0x01000401);
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  // COP2 usable
    gpu_setup();
    camera();
    upload_texture();

    EnterCriticalSection();
    u32 vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    EnableEvent(vblank);
    StartRCnt(RCNT_VBLANK);
    ExitCriticalSection();
    for (int frame = 0; frame < FRAMES; ++frame) {
        while (!TestEvent(vblank)) {
        }
        draw_frame();
    }
    StopRCnt(RCNT_VBLANK);
    CloseEvent(vblank);
    return 0;
}

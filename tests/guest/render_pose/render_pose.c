// A frame loop whose render function draws one square at a pose the program keeps in RAM. Before exiting it prints
// where render, the pose and a stop address are, so a test can re-run render at another pose.
#include "../gpu_draw/gpu_guest.h"

typedef struct Pose {
    int x, y;
} Pose;

volatile Pose pose = {40, 60};

__attribute__((noinline)) void render(void) {
    GPU_GP0 = 0x02000000;  // clear the 320 x 240 frame to black
    GPU_GP0 = GPU_XY(0, 0);
    GPU_GP0 = GPU_XY(320, 240);
    GPU_GP0 = 0x6000F8F8;  // a 16 x 16 yellow square at the pose
    GPU_GP0 = GPU_XY(pose.x, pose.y);
    GPU_GP0 = GPU_XY(16, 16);
}

// Never run: a re-run of render is stopped when it returns here.
__attribute__((noinline)) void render_return(void) { bios_putchar('!'); }

int main(void) {
    gpu_setup();
    for (int frame = 0; frame < 3; ++frame) {
        pose.x += 10;
        pose.y += 5;
        render();
    }
    guest_puts("render=");
    guest_put_hex((u32)render);
    guest_puts(" pose=");
    guest_put_hex((u32)&pose);
    guest_puts(" return=");
    guest_put_hex((u32)render_return);
    guest_puts("\n");
    return 0;
}

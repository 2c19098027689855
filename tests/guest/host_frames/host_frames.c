// Shows a drawn 320 x 240 display for 20 vblanks, then exits with status 0: the frontend presents those frames.
#include "../gpu_draw/gpu_guest.h"

int main(void) {
    gpu_setup();
    gp0_words(gpu_draw_flat, GPU_DRAW_COUNT(gpu_draw_flat));
    EnterCriticalSection();
    u32 vblank = OpenEvent(RCNT_VBLANK, EV_SPEC_INTERRUPT, EV_MODE_MARK, 0);
    EnableEvent(vblank);
    StartRCnt(RCNT_VBLANK);
    ExitCriticalSection();
    int seen = 0;
    while (seen < 20)
        if (TestEvent(vblank)) seen++;
    CloseEvent(vblank);
    return 0;
}

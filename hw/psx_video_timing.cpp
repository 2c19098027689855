// The emulated video standard's timing constants.
#include "hw/psx_video_timing.h"

extern "C" {
uint32_t g_psx_lines_per_frame = PSX_NTSC_LINES_PER_FRAME;
uint32_t g_psx_hblank_cycles = PSX_NTSC_HBLANK_CYCLES;
uint32_t g_psx_vblank_cycles = PSX_NTSC_VBLANK_CYCLES;
}

namespace {
struct VideoTiming {
    int pal = 0;
    uint32_t generation = 0;
};
VideoTiming s_timing;
}  // namespace

extern "C" {

int psx_video_timing_set_pal(int pal) {
    pal = pal ? 1 : 0;
    if (pal == s_timing.pal) return 0;
    s_timing.pal = pal;
    s_timing.generation += 1;
    g_psx_lines_per_frame = pal ? PSX_PAL_LINES_PER_FRAME : PSX_NTSC_LINES_PER_FRAME;
    g_psx_hblank_cycles = pal ? PSX_PAL_HBLANK_CYCLES : PSX_NTSC_HBLANK_CYCLES;
    g_psx_vblank_cycles = pal ? PSX_PAL_VBLANK_CYCLES : PSX_NTSC_VBLANK_CYCLES;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_timing.pal; }

uint32_t psx_video_timing_generation(void) { return s_timing.generation; }

}  // extern "C"

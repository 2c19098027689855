// The emulated video standard's timing constants.
#include "runtime/psx_video_timing.h"

extern "C" {
uint32_t g_psx_lines_per_frame = PSX_NTSC_LINES_PER_FRAME;
uint32_t g_psx_hblank_cycles = PSX_NTSC_HBLANK_CYCLES;
uint32_t g_psx_vblank_cycles = PSX_NTSC_VBLANK_CYCLES;
uint32_t g_psx_line_beam_units = PSX_NTSC_LINE_VIDEO_CLOCKS * PSX_BEAM_UNITS_PER_VIDEO_CLOCK;
uint32_t g_psx_vblank_lines = PSX_NTSC_VBLANK_LINES;
uint32_t g_psx_dot_clock_divider = 10;
uint32_t g_psx_video_timing_key = 0;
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
    g_psx_video_timing_key += 1;
    g_psx_lines_per_frame = pal ? PSX_PAL_LINES_PER_FRAME : PSX_NTSC_LINES_PER_FRAME;
    g_psx_hblank_cycles = pal ? PSX_PAL_HBLANK_CYCLES : PSX_NTSC_HBLANK_CYCLES;
    g_psx_vblank_cycles = pal ? PSX_PAL_VBLANK_CYCLES : PSX_NTSC_VBLANK_CYCLES;
    g_psx_line_beam_units = (pal ? PSX_PAL_LINE_VIDEO_CLOCKS : PSX_NTSC_LINE_VIDEO_CLOCKS) * PSX_BEAM_UNITS_PER_VIDEO_CLOCK;
    g_psx_vblank_lines = pal ? PSX_PAL_VBLANK_LINES : PSX_NTSC_VBLANK_LINES;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_timing.pal; }

uint32_t psx_video_timing_generation(void) { return s_timing.generation; }

void psx_video_timing_set_resolution(uint32_t hres1, uint32_t hres2) {
    static const uint32_t kDivider[4] = {10, 8, 5, 4};  // 256, 320, 512, 640 dots
    const uint32_t divider = (hres2 & 1) ? 7u : kDivider[hres1 & 3];
    if (divider == g_psx_dot_clock_divider) return;
    g_psx_dot_clock_divider = divider;
    g_psx_video_timing_key += 1;
}

}  // extern "C"

// Filters on the CPU picture of the software presenter, and its slow-present rule. The picture is 32-bit ARGB,
// rows packed; every filter works in place. Main thread only.
#pragma once
#include <cstdint>

// 60 FPS smoothing: a game that draws at half the vblank rate (A A B B C C) is shown A A (A+B)/2 B (B+C)/2 C, and a
// scene cut (most samples changed by a lot) is shown unblended. enabled: the frame may be smoothed and the switch
// is on; a call without it forgets the previous picture.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int enabled);
void smooth_60_reset(void);
// The change hash the smoothing compares pictures by (sampled on large pictures).
uint64_t smooth_60_hash(const uint32_t* pixels, uint32_t count);

// PSX_FRAME_BLEND (read once): on when set and beginning with "1".
int frame_blend_enabled(void);
// Each picture averaged with the one before it; a picture of another size (or over 327,680 pixels) restarts it.
void frame_blend_present(uint32_t* pixels, uint32_t count);

// A present that took over 250 ms is slow; the third slow one answers 1: driver vsync is to be switched off. Once
// it is off (vsync_off), nothing counts any more.
int host_slow_present_note(double present_ms, int vsync_off);
extern uint32_t g_present_slow_count;

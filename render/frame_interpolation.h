// When the display refreshes faster than the guest draws, the renderer shows extra refreshes that blend the previous
// and the current guest frame. The flip tracker, fed once per guest vblank, tells new frames apart and learns how many
// vblanks a game frame lasts; the schedule hands out the display instants of one source interval with their blend
// weights. Instants are performance-counter ticks held as doubles. Every operation accepts a null record.
#pragma once
#include <cstdint>

struct FrameInterpolationSchedule {
    double next_source;     // the next source frame's instant (end of the phase); 0 = none
    double display_cursor;  // next display instant to hand out (the due loop: the last one found due)
    double phase_start;
    double phase_end;
    double display_period;  // ticks per display refresh; 0 = no phase
    double weight_start;    // 0..1
    double weight_end;      // weight_start..1
};

struct FrameFlipTracker {
    uint32_t vblanks_since_flip;  // counting the new frame's own vblank; saturates at 65,535
    uint32_t vblanks_per_frame;   // learned cadence 1..4 (0 reads as 1)
    uint32_t flips_seen;
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Begins the phase of one source interval with weights 0 to 1; 1 when it began, else 0 and the schedule is reset.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                       double source_hz, double display_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                             double source_hz, double display_hz, double weight_start,
                                             double weight_end);
// The phase's next display instant and its blend weight; 0 when the phase has no more.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* instant, float* weight);
// Whether a display refresh is due by now (and not after `latest`); the cursor stays on it until consumed.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t* instant, double latest);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);  // 0 when none

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int32_t source_changed, int32_t no_previous, int32_t frame_changed, int32_t x, int32_t y,
                            int32_t previous_x, int32_t previous_y);
// This vblank's count since the last new frame (0 on a new one) and the part of the frame's life, 0..1, that the
// coming display refreshes cover.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int is_new, double* window_start, double* window_end);

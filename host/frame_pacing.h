// The wall-clock frame pacer: holds presentation to the guest frame rate on a fixed grid of deadlines in
// performance-counter ticks (see host_deadline.h).
#pragma once
#include <cstdint>

// Waits for the frame due at *deadline (0: not started) and moves the deadline one period on. A frame up to twelve
// periods late does not wait, so the grid catches up; a later one (a pause, a load, a debugger stop) restarts the
// grid one period after now. One call never waits longer than one period.
void frame_pacer_wait(uint64_t* deadline, double period_ms);
// Milliseconds a caller may sleep before the deadline, leaving the last one to spin; 0 when due.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t longest);

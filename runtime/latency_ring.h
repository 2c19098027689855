// Per guest frame, four host stamps from input sampling to the end of the swap, and summaries of the latencies
// between them. The frontend opens a frame once per vblank and stamps pacing; the presenters stamp the swap.
// Stamps are ticks of the host performance counter (nanoseconds of the monotonic clock); 0 means not stamped.
#pragma once
#include <cstddef>
#include <cstdint>

enum LatencyRingMark { LATENCY_MARK_INPUT = 0, LATENCY_MARK_PACED = 1, LATENCY_MARK_SWAP_BEGIN = 2, LATENCY_MARK_SWAP_END = 3 };

void latency_ring_reset(void);            // no frames, backend "?", present mode 1
uint64_t latency_ring_frame_begin(void);  // returns the input stamp
void latency_ring_mark(int mark);         // paced, swap_begin or swap_end of the newest frame
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
// window <= 0: the last 240 frames. Returns the characters written.
int latency_ring_summary_json(char* buf, size_t size, int window);
// count <= 0: the last 120 frames. Returns the characters written.
int latency_ring_dump_json(char* buf, size_t size, int count);

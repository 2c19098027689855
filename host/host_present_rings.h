// What tools watch of the presentation from outside: the screenshot hand-over between the debug server's thread and
// the presenting thread, one ring record per presented frame, one per change of the disc-loading state, and the
// stack-profile ring. The rings are written and read on the main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// ---- screenshot of the next presented frame ----
int present_shot_request(const char* path);          // 1 queued (a later request replaces it), 0 refused
int psx_video_telemetry_capture(const char* path);   // the same, refusing paths of 512 characters or more
int present_shot_take(char* buffer, int size);       // presenting thread: 1 when a request was taken
void present_shot_done(int ok);                      // stores the result, then advances the attempt sequence
uint32_t present_shot_seq(void);
int present_shot_ok(void);
// Software path, just before a present: writes the renderer's current picture for a pending request.
void software_present_capture(void);

// ---- presentation ring ----
enum PresentMode : uint8_t { PRESENT_MODE_BLANK = 0, PRESENT_MODE_NATIVE43, PRESENT_MODE_WIDE, PRESENT_MODE_CANONICAL };
struct PresentRingRecord {
    uint32_t frame;
    uint16_t width, height, presented_width, native_wide_offset;
    uint8_t mode, wide_fallback, ws_game_mode, native43;
    int32_t frames_since_tag;
    uint16_t gte_vertices, overlay_prims;
    uint8_t backdrop_active;
};
PresentRingRecord* present_ring_commit(int mode, int width, int height, int presented_width);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresentRingRecord* out);

// ---- load transitions ----
struct LoadTransitionRecord {
    uint32_t frame, host_ms;
    uint16_t load_run;
    uint8_t data_read, loading, turbo;
};
void load_transition_note(bool data_read, bool loading, bool turbo, uint32_t load_run);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);

// ---- stack profile ----
struct StackProfileRecord {
    uint32_t frame, used_kb;
};
extern "C" {
extern uint32_t g_stack_prof_seq;
extern uint32_t g_stack_frame_now;
extern uint32_t g_stack_used_now_kb;
}
void stack_profile_note(uint64_t frame);
int stack_profile_get(uint32_t seq, StackProfileRecord* out);

// ---- netplay present gaps (PSX_NETPLAY_TIMING) ----
bool netplay_timing_on(void);  // PSX_NETPLAY_TIMING on, read once
// After each successful present while a match runs with timing on: the milliseconds since the previous present, kept
// up to 128 samples until the next take.
void netplay_note_present(void);
// The 95th percentile (the sample at (n * 95 - 95) / 100 of the sorted gaps, the first for one) and the largest of
// the gaps, 0 without any.
void present_gap_stats(std::vector<uint32_t> gaps, uint32_t* p95, uint32_t* max);
// The gaps since the last take, as present_gap_stats gives them; empties them.
void netplay_present_gaps_take(uint32_t* p95, uint32_t* max);

// Session start: present-side state back to its start (pacer, skip counters, blank-frame mark, telemetry).
void present_session_reset(void);

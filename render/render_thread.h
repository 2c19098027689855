// The render thread: a single-producer, single-consumer byte ring of typed command records. The emulation thread
// writes records and marks guest frame ends; the render thread executes them in order through a callback and owns
// the renderer's context, which the producer can take over (after draining the ring) and hand back. The module knows
// nothing of the records' meaning or of the graphics API: the callbacks do.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 16-byte header in front of every record. size is the whole record (a multiple of 16); kind 0 is a filler
// (flags 0, up to the physical end of the ring) or, with flags bit 15, a frame-end marker.
typedef struct rt_cmd_header {
    uint32_t size;
    uint16_t kind;
    uint16_t flags;
    uint32_t payload_len;
    uint32_t seq;
} rt_cmd_header;

enum { RT_FLAG_FRAME_END = 0x8000 };

typedef struct RenderThreadConfig {
    uint64_t ring_bytes;  // a power of two, at least 1 MiB
    int32_t max_frames;   // frames marked but not executed before rt_frame_end blocks; <= 0 means 1
    void (*exec)(void* user, const rt_cmd_header* header, const void* payload);
    void (*context)(void* user, int on);  // on: make current on the calling thread; off: release it there
    void* user;
    uint64_t (*tick)(void* user, uint64_t now_ns);  // optional: next absolute due time in ns, 0 for none
} RenderThreadConfig;

typedef struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, backpressure_waits,
        ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, busy_ns, idle_ns, ring_high_water;
    int32_t max_frames, active, held;
} RenderThreadStats;

typedef struct RenderThreadAcquireEvent {
    uint64_t frame;
    uint64_t wait_ns;
    const char* reason;
} RenderThreadAcquireEvent;

int rt_start(const RenderThreadConfig* config);  // 1 started, 0 refused (nothing left allocated)
void rt_stop(void);                               // the calling thread owns the context afterwards
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);  // the producer's thread holds the context

// One reservation at a time: fill payload_len bytes at the returned pointer, then commit. Null when stopped, kind
// 0, a reservation already open, or a record larger than half the ring (counted as oversize).
void* rt_cmd_begin(uint16_t kind, uint16_t flags, uint32_t payload_len);
void rt_cmd_commit(void);
void rt_frame_end(void);
int64_t rt_frames_ahead(void);  // complete frames queued behind the one being executed
void rt_drain(void);
void rt_acquire(const char* reason);  // reason: a constant text, logged ("?" when null)
void rt_release(void);
void rt_tick_at(uint64_t due_ns);  // render thread only
uint64_t rt_now_ns(void);
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);
void rt_get_stats(RenderThreadStats* out);
int rt_acquire_events(RenderThreadAcquireEvent* out, int max);  // newest first

#ifdef __cplusplus
}
#endif

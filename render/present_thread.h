// The present thread: takes buffer swaps off the drawing thread. The drawing side draws a frame into the slot it
// owns, submits it with a token and at once gets another slot back; the present thread presents submitted slots in
// order through a callback on its own context. A slot returns to the drawing side only after its presentation has
// finished, with the fence that presentation left. The module knows nothing of the graphics API.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PresentThreadConfig {
    int32_t slots;                   // 2..4
    int (*bind)(void* user, int on);  // on 1 first on the thread (0 fails the start), on 0 last
    uint64_t (*present)(void* user, int slot, uint64_t token);  // the result becomes the slot's fence
    void (*release)(void* user, uint64_t fence);                 // optional: disposes of an uncollected fence
    void* user;
} PresentThreadConfig;

typedef struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, swap_ns, swap_max_ns;
    int32_t slots, queued_high;
} PresentThreadStats;

int pt_start(const PresentThreadConfig* config);  // waits for the bind callback's answer; 1 running
void pt_stop(void);                                // presents what is queued first
int pt_running(void);
int pt_current(void);  // the slot the drawing side owns, -1 when not running
// Queues the current slot and hands out the next free one (waiting while none is); -1 when not running. The
// outputs, when given, receive the handed-out slot's fence and the time waited.
int pt_submit(uint64_t token, uint64_t* out_fence, uint64_t* out_wait_ns);
void pt_drain(void);
void pt_get_stats(PresentThreadStats* out);

#ifdef __cplusplus
}
#endif

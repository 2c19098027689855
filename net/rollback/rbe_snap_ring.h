// Serialized machine snapshots keyed by guest tick in a fixed number of slots. The ring never interprets the bytes.
// Capturing through a writer swaps buffers between the slots and a spare, and a dropped snapshot's slot keeps its
// buffer, so steady-state captures allocate nothing.
// Single-threaded (the emulation thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct RbeSnapSlot {
    uint32_t used;
    uint32_t tick;
    uint8_t* buffer;  // malloc'd; owned by the ring
    uint64_t size;
    uint64_t capacity;
};

struct RbeSnapRing {
    RbeSnapSlot* slots;
    uint32_t depth;
    uint32_t count;
    uint32_t next;
    RbeSnapSlot scratch;  // the spare buffer the next capture writes into; never used
    uint64_t reserved;    // the size every buffer was last grown to (rbe_snap_ring_reserve)
};

struct RbeSnapIo {
    void* user;
    // Produces a malloc'd buffer that the ring will own; non-zero on success.
    int (*save)(void* user, uint32_t tick, uint8_t** buffer, uint64_t* size);
    int (*load)(void* user, uint32_t tick, const uint8_t* buffer, uint64_t size);
};

// Serializes the snapshot of `tick` into *buffer (malloc'd, grown with realloc as needed, *capacity updated) and
// reports the bytes written; non-zero on success.
using RbeSnapWriter = int (*)(void* user, uint32_t tick, uint8_t** buffer, uint64_t* capacity, uint64_t* size);

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
// Changes the number of slots (clamped like create), keeping the newest snapshots that fit; false leaves the ring as
// it was (no memory for the slots).
bool rbe_snap_ring_resize(RbeSnapRing* ring, uint32_t depth);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, uint64_t size);
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size);
bool rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapWriter writer, void* user);
// Gives every slot and the spare a buffer of at least `bytes` with all its pages written, so that captures of up to
// that size neither allocate nor fault; the snapshots held stay (their buffers may move: peek again after it). False
// when memory ran out (the buffers reserved so far stay, and captures still work).
bool rbe_snap_ring_reserve(RbeSnapRing* ring, uint64_t bytes);
bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapIo* io);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapIo* io);
bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
// The newest tick from `tick` down to `oldest` that `holds` accepts, 0 when none (tick 0 is never one).
uint32_t rbe_newest_held_at_or_below(uint32_t tick, uint32_t oldest, bool (*holds)(uint32_t tick));

// The rollback side's 32-bit millisecond clock (wraps after about 49.7 days).
uint32_t rbe_mono_ms(void);

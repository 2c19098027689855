#include "net/rollback/rbe_snap_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/transport/qarn_platform.h"

namespace {

void free_slot(RbeSnapSlot& s) {
    std::free(s.buffer);
    s = RbeSnapSlot{};
}

// A dropped snapshot's slot keeps its buffer for the next capture: a fresh multi-megabyte buffer costs its page
// faults on first write.
void release_slot(RbeSnapSlot& s) {
    s.used = 0;
    s.tick = 0;
    s.size = 0;
}

// Grows a buffer to `bytes` and writes every byte past `keep`, so that its pages are mapped before a capture needs
// them; the first `keep` bytes stay as they were.
bool reserve_buffer(RbeSnapSlot& s, uint64_t bytes, uint64_t keep) {
    if (s.capacity >= bytes) return true;  // its pages were written when it grew
    auto* grown = static_cast<uint8_t*>(std::realloc(s.buffer, size_t(bytes)));
    if (!grown) return false;
    const uint64_t from = std::max(keep, s.capacity);  // realloc copied the rest
    s.buffer = grown;
    s.capacity = bytes;
    std::memset(s.buffer + from, 0, size_t(bytes - from));
    return true;
}

RbeSnapSlot* find(const RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
    return nullptr;
}

// The slot a new snapshot of `tick` goes into: the one already holding it, a free one, or the oldest.
RbeSnapSlot* choose(RbeSnapRing* ring, uint32_t tick) {
    if (RbeSnapSlot* same = find(ring, tick)) return same;
    if (ring->count < ring->depth) {
        for (uint32_t k = 0; k < ring->depth; k++) {
            const uint32_t i = (ring->next + k) % ring->depth;
            if (ring->slots[i].used) continue;
            ring->count++;
            ring->next = (i + 1) % ring->depth;
            return &ring->slots[i];
        }
        return nullptr;
    }
    int64_t oldest = -1;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && (oldest < 0 || ring->slots[i].tick <= ring->slots[oldest].tick)) oldest = i;
    if (oldest < 0) return nullptr;
    ring->next = uint32_t(oldest + 1) % ring->depth;
    return &ring->slots[oldest];
}

uint32_t clamp_depth(uint32_t depth) { return depth == 0 ? 40 : depth > 512 ? 512 : depth; }

}  // namespace

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    depth = clamp_depth(depth);
    auto* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring) return nullptr;
    ring->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->depth = depth;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; i++) free_slot(ring->slots[i]);
    free_slot(ring->scratch);
    ring->reserved = 0;
    ring->count = 0;
    ring->next = 0;
}

bool rbe_snap_ring_resize(RbeSnapRing* ring, uint32_t depth) {
    if (!ring) return false;
    depth = clamp_depth(depth);
    auto* slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
    if (!slots) return false;
    // The used slots newest first: the first `depth` move over (oldest at index 0), the rest are freed.
    std::vector<RbeSnapSlot*> used;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used) used.push_back(&ring->slots[i]);
    std::sort(used.begin(), used.end(), [](const RbeSnapSlot* a, const RbeSnapSlot* b) { return a->tick > b->tick; });
    const uint32_t kept = std::min(uint32_t(used.size()), depth);
    for (uint32_t k = 0; k < used.size(); k++) {
        if (k < kept) slots[kept - 1 - k] = *used[k];
        else free_slot(*used[k]);
    }
    for (uint32_t i = 0; i < ring->depth; i++)
        if (!ring->slots[i].used) free_slot(ring->slots[i]);  // spare buffers of dropped snapshots
    std::free(ring->slots);
    ring->slots = slots;
    ring->depth = depth;
    ring->count = kept;
    ring->next = kept % depth;
    ring->reserved = 0;  // new slots have no buffers yet
    return true;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }
bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return find(ring, tick) != nullptr; }

bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, uint64_t size) {
    if (!ring || !buffer || !size) return false;
    RbeSnapSlot* slot = choose(ring, tick);
    if (!slot) {
        std::free(buffer);
        return false;
    }
    std::free(slot->buffer);
    *slot = RbeSnapSlot{1, tick, buffer, size, size};
    return true;
}

const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size) {
    const RbeSnapSlot* slot = find(ring, tick);
    if (size) *size = slot ? slot->size : 0;
    return slot ? slot->buffer : nullptr;
}

bool rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapWriter writer, void* user) {
    if (!ring || !writer) return false;
    RbeSnapSlot& sc = ring->scratch;
    uint64_t size = 0;
    const int ok = writer(user, tick, &sc.buffer, &sc.capacity, &size);
    if (!ok || !sc.buffer || size == 0 || size > sc.capacity) {
        sc.size = 0;
        if (!sc.buffer) sc.capacity = 0;
        return false;
    }
    RbeSnapSlot* slot = choose(ring, tick);
    if (!slot) return false;
    uint8_t* old_buffer = slot->buffer;
    const uint64_t old_capacity = slot->capacity;
    *slot = RbeSnapSlot{1, tick, sc.buffer, size, sc.capacity};
    sc.buffer = old_buffer;
    sc.capacity = old_buffer ? old_capacity : 0;
    sc.size = 0;
    return true;
}

bool rbe_snap_ring_reserve(RbeSnapRing* ring, uint64_t bytes) {
    if (!ring || !bytes) return false;
    // A failed reserve is not tried again for this size: captures then grow their buffers themselves.
    ring->reserved = bytes;
    for (uint32_t i = 0; i < ring->depth; i++) {
        RbeSnapSlot& s = ring->slots[i];
        if (!reserve_buffer(s, bytes, s.used ? s.size : 0)) return false;
    }
    return reserve_buffer(ring->scratch, bytes, 0);
}

bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapIo* io) {
    if (!ring || !io || !io->save) return false;
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    if (!io->save(io->user, tick, &buffer, &size) || !buffer || !size) {
        std::free(buffer);
        return false;
    }
    return rbe_snap_ring_store(ring, tick, buffer, size);
}

int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapIo* io) {
    const RbeSnapSlot* slot = find(ring, tick);
    if (!slot || !slot->buffer || !slot->size || !io || !io->load) return 0;
    return io->load(io->user, tick, slot->buffer, slot->size);
}

bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
    RbeSnapSlot* slot = find(ring, tick);
    if (!slot) return false;
    release_slot(*slot);
    if (ring->count) ring->count--;
    return true;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->depth; i++) {
        if (!ring->slots[i].used || ring->slots[i].tick <= tick) continue;
        release_slot(ring->slots[i]);
        if (ring->count) ring->count--;
        dropped++;
    }
    return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
    bool any = false;
    uint32_t best = 0;
    for (uint32_t i = 0; ring && i < ring->depth; i++) {
        if (!ring->slots[i].used) continue;
        if (!any || ring->slots[i].tick < best) best = ring->slots[i].tick;
        any = true;
    }
    return best;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
    uint32_t best = 0;
    for (uint32_t i = 0; ring && i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick > best) best = ring->slots[i].tick;
    return best;
}

uint32_t rbe_newest_held_at_or_below(uint32_t tick, uint32_t oldest, bool (*holds)(uint32_t tick)) {
    for (uint32_t v = tick; v >= oldest && v > 0; v--)
        if (holds(v)) return v;
    return 0;
}

uint32_t rbe_mono_ms(void) { return uint32_t(qarn_os_monotonic_ms()); }

// Stand-in of the netplay transport library's tick-keyed snapshot ring until that library lands: the least rewind
// and the capture writer need. Each slot owns one snapshot buffer; a capture is written into the ring's spare
// buffer first and then swapped into its slot, so a failed write never loses a stored snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "test_support.h"

typedef int (*RbeSnapWriter)(void* context, uint32_t tick, uint8_t** spare_data, size_t* spare_capacity,
                             size_t* length);

struct RbeSnapSlot {
    uint32_t tick;
    int used;
    uint8_t* data;
    size_t capacity, size;
};

struct RbeSnapRing {
    uint32_t depth;
    uint32_t next;
    RbeSnapSlot* slots;
    uint8_t* spare;
    size_t spare_capacity;
};

extern "C" {

VEXLAN_FAKE RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = 40;
    if (depth > 512) depth = 512;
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

VEXLAN_FAKE void rbe_snap_ring_clear(RbeSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; i++) {
        std::free(ring->slots[i].data);
        ring->slots[i] = RbeSnapSlot{};
    }
    std::free(ring->spare);
    ring->spare = nullptr;
    ring->spare_capacity = 0;
    ring->next = 0;
}

VEXLAN_FAKE void rbe_snap_ring_destroy(RbeSnapRing* ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

VEXLAN_FAKE int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapWriter writer, void* context) {
    if (!ring || !writer) return 0;
    size_t length = 0;
    if (!writer(context, tick, &ring->spare, &ring->spare_capacity, &length) || !length ||
        length > ring->spare_capacity)
        return 0;
    // The slot of the same tick, else a free one round-robin from the next index, else the smallest tick.
    int pick = -1;
    for (uint32_t i = 0; i < ring->depth && pick < 0; i++)
        if (ring->slots[i].used && ring->slots[i].tick == tick) pick = int(i);
    for (uint32_t k = 0; k < ring->depth && pick < 0; k++) {
        const uint32_t i = (ring->next + k) % ring->depth;
        if (!ring->slots[i].used) pick = int(i);
    }
    if (pick < 0) {
        pick = 0;
        for (uint32_t i = 1; i < ring->depth; i++)
            if (ring->slots[i].tick < ring->slots[pick].tick) pick = int(i);
    }
    RbeSnapSlot& slot = ring->slots[pick];
    uint8_t* old = slot.data;
    const size_t old_capacity = slot.capacity;
    slot.data = ring->spare;
    slot.capacity = ring->spare_capacity;
    slot.size = length;
    slot.tick = tick;
    slot.used = 1;
    ring->spare = old;
    ring->spare_capacity = old ? old_capacity : 0;
    ring->next = (uint32_t(pick) + 1) % ring->depth;
    return 1;
}

VEXLAN_FAKE const uint8_t* rbe_snap_ring_peek(RbeSnapRing* ring, uint32_t tick, size_t* size) {
    if (size) *size = 0;
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick == tick) {
            if (size) *size = ring->slots[i].size;
            return ring->slots[i].data;
        }
    return nullptr;
}

VEXLAN_FAKE int rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    int dropped = 0;
    for (uint32_t i = 0; i < ring->depth; i++)
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            std::free(ring->slots[i].data);
            ring->slots[i] = RbeSnapSlot{};
            dropped++;
        }
    return dropped;
}
}

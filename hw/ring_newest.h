// Copy-out of a diagnostic ring that keeps `head` records (the running count) in a power-of-two array.
#pragma once

#include <cstdint>

// The newest min(n, head, capacity) records, oldest first; 0 for a null destination or n = 0.
template <class T>
uint32_t ring_copy_newest(T* destination, uint32_t n, const T* ring, uint64_t head, uint64_t capacity) {
    if (!destination || n == 0) return 0;
    uint64_t count = n;
    if (count > head) count = head;
    if (count > capacity) count = capacity;
    const uint64_t first = head - count;
    for (uint64_t i = 0; i < count; i++) destination[i] = ring[(first + i) & (capacity - 1)];
    return uint32_t(count);
}

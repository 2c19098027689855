// The debug server's stores of guest memory writes and call snapshots: the write ring (writes to the watched ranges),
// the boot write store (records kept in order until full), the all-writes ring, the transition ring and the call
// focus ring, with the range table that selects watched writes. No code of this program records into them yet: the
// commands list what a recorder put there, and the stores start empty. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "debug/debug_server_internal.h"

// A half-open range [lo, hi) of 29-bit physical guest addresses.
struct TraceRange {
    uint32_t lo, hi;
};

struct WriteTraceRecord {
    uint64_t seq;
    uint32_t addr, old, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5, frame;
    uint8_t w;       // access width in bytes
    int8_t dma_ch;   // negative: a CPU store
};

struct WriteAllRecord {
    uint64_t seq;
    uint32_t addr, new_value, pc, ra, frame;
    uint8_t w;
};

struct WriteTransitionRecord {
    uint64_t seq;
    uint32_t addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
};

struct CallFocusRecord {
    uint64_t seq;
    uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, stk10, stk14, stk18, stk20,
        stk40, obj, obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40, obj44,
        obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};

constexpr uint32_t kWriteRingSize = 262144;
constexpr uint32_t kBootWriteCapacity = 262144;
constexpr uint32_t kWriteAllRingSize = 4194304;
constexpr uint32_t kTransitionRingSize = 1048576;
constexpr uint32_t kCallFocusRingSize = 1048576;
constexpr uint32_t kWriteRangeSlots = 64;
constexpr int kBootEnvRangesMax = 8;

struct WriteTraceStores {
    WriteTraceRecord* ring = nullptr;  // null until the server first starts
    uint64_t ring_count = 0;
    uint32_t ring_head = 0;
    WriteTraceRecord* boot = nullptr;
    uint64_t boot_total = 0;  // writes seen
    uint32_t boot_stored = 0;
    uint32_t boot_ranges = 0;
    WriteAllRecord* all = nullptr;
    uint64_t all_count = 0;
    uint32_t all_head = 0;
    WriteTransitionRecord* trans = nullptr;
    uint64_t trans_count = 0;
    uint32_t trans_ranges = 0;
    CallFocusRecord* focus = nullptr;
    uint64_t focus_count = 0;
    TraceRange ranges[kWriteRangeSlots] = {};
    uint32_t range_count = 0;
    uint32_t env_ranges = 0;
    char env_error[96] = "";
};
extern WriteTraceStores g_wtrace;

// The "lo" and "hi" of a range request masked to 29 bits; false after answering "missing lo" or "missing hi".
bool debug_trace_range_args(int id, const char* request, uint32_t* lo, uint32_t* hi);

// Server start: the stores allocated (once) and emptied, the range table preset, PSX_WTRACE_BOOT_RANGES checked.
void debug_wtrace_reset_at_start(void);
// A comma-separated list of hexadecimal "lo-hi" pairs (at most 8); the number of ranges, or -1 with the reason in
// error.
int debug_wtrace_parse_boot_ranges(const char* text, char* error, size_t capacity);

extern "C" {
// "start,end" ranges separated by ";" (numbers in C notation, masked to 29 bits, start below end) into out: the
// number stored, -1 on a syntax error or bad arguments, -2 when more than max are given.
int32_t psx_debug_parse_trace_ranges(const char* text, TraceRange* out, int32_t max);
}

// The records of a store kept in slots, oldest first (or newest first), that pass the filter: at most count of them
// and while the text stays below limit bytes. filled: records written ever (or kept); head: next slot.
template <typename Record, typename Pass, typename Put>
uint32_t walk_slots(DebugText& text, const Record* store, uint32_t capacity, uint64_t filled, uint32_t head,
                    bool newest, int count, size_t limit, Pass pass, Put put) {
    const uint32_t available = filled < capacity ? uint32_t(filled) : capacity;
    const uint32_t oldest = filled < capacity ? 0 : head % capacity;
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < available && emitted < uint32_t(count) && text.pos < limit; i++) {
        const uint32_t slot = newest ? (head + capacity - 1 - i) % capacity : (oldest + i) % capacity;
        const Record& r = store[slot];
        if (!pass(r)) continue;
        if (emitted++) text.add(",");
        put(r);
    }
    return emitted;
}


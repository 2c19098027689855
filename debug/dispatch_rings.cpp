#include "debug/dispatch_rings.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "debug/debug_server.h"
#include "runtime/large_table.h"

namespace {

constexpr uint32_t kTableSlots = 1024;

struct TargetSlot {
    uint32_t phys;  // 0: empty
    uint64_t count;
};

struct MissSlot {
    uint32_t pc;  // 0: empty
    uint32_t home, kind;
    uint64_t count;
};

struct DispatchRings {
    UnknownDispatchRecord unknown[kUnknownDispatchRing];
    uint64_t unknown_seq;
    TargetSlot targets[kTableSlots];
    uint32_t targets_unique;
    SegmentMissRecord misses[kSegmentMissRing];
    uint64_t miss_seq;
    MissSlot miss_table[kTableSlots];
    uint32_t miss_unique;
};
DispatchRings& s_rings = large_table<DispatchRings>();

// Bounded linear probing from the address's word index; a full table stops counting new addresses.
void count_target(uint32_t phys) {
    for (uint32_t i = 0, slot = (phys >> 2) % kTableSlots; i < kTableSlots; i++, slot = (slot + 1) % kTableSlots) {
        TargetSlot& t = s_rings.targets[slot];
        if (t.phys == 0) {
            // An address of 0 counts in the first empty slot without becoming a distinct target.
            if (phys) {
                t = TargetSlot{phys, 1};
                s_rings.targets_unique++;
            } else {
                t.count++;
            }
            return;
        }
        if (t.phys == phys) {
            t.count++;
            return;
        }
    }
}

void count_miss(uint32_t pc, uint32_t home, uint32_t kind) {
    if (!pc) return;
    for (uint32_t i = 0, slot = (pc >> 2) % kTableSlots; i < kTableSlots; i++, slot = (slot + 1) % kTableSlots) {
        MissSlot& m = s_rings.miss_table[slot];
        if (m.pc == pc) {
            m.count++;
            return;
        }
        if (m.pc == 0) {
            m = MissSlot{pc, home, kind, 1};
            s_rings.miss_unique++;
            return;
        }
    }
}

}  // namespace

extern "C" {

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t seq = s_rings.unknown_seq++;
    s_rings.unknown[seq % kUnknownDispatchRing] =
        UnknownDispatchRecord{seq, addr, phys, ra, a0, a1, uint32_t(s_frame_count)};
    count_target(phys);
}

uint64_t crash_trace_unknown_seq_get(void) { return s_rings.unknown_seq; }

void crash_trace_unknown_get(UnknownDispatchRecord* out, uint32_t index) {
    if (out) *out = s_rings.unknown[index % kUnknownDispatchRing];
}

uint32_t crash_trace_unknown_unique(void) { return s_rings.targets_unique; }

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
    const uint64_t seq = s_rings.miss_seq++;
    s_rings.misses[seq % kSegmentMissRing] = SegmentMissRecord{seq, pc, home, ra, sp, frame, kind};
    count_miss(pc, home, kind);
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
    psx_segment_miss_record_kind(pc, home, ra, sp, frame, 0);
}

uint32_t psx_segment_miss_home(uint32_t pc, int (*has_code)(uint32_t)) {
    if (!has_code) return 0;
    const uint32_t physical = pc & 0x1FFFFFFFu;
    for (const uint32_t alias : {physical, physical | 0x80000000u, physical | 0xA0000000u})
        if (alias != pc && has_code(alias)) return alias;
    return 0;
}

uint32_t psx_segment_miss_note(uint32_t pc, int (*has_code)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame) {
    if (!has_code || has_code(pc)) return 0;
    const uint32_t home = psx_segment_miss_home(pc, has_code);
    if (home) psx_segment_miss_record_kind(pc, home, ra, sp, frame, 0);
    return home;
}

uint64_t psx_segment_miss_total(void) { return s_rings.miss_seq; }
uint32_t psx_segment_miss_unique(void) { return s_rings.miss_unique; }

void psx_segment_miss_get(SegmentMissRecord* out, uint32_t index) {
    if (out) *out = s_rings.misses[index % kSegmentMissRing];
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max) {
    // Each pass picks the best slot strictly after the previous pick in (count descending, pc ascending) order.
    const MissSlot* previous = nullptr;
    uint32_t written = 0;
    while (written < max) {
        const MissSlot* best = nullptr;
        for (const MissSlot& m : s_rings.miss_table) {
            if (!m.pc) continue;
            if (previous && !(m.count < previous->count || (m.count == previous->count && m.pc > previous->pc)))
                continue;
            if (!best || m.count > best->count || (m.count == best->count && m.pc < best->pc)) best = &m;
        }
        if (!best) break;
        if (pcs) pcs[written] = best->pc;
        if (homes) homes[written] = best->home;
        if (counts) counts[written] = best->count;
        if (kinds) kinds[written] = best->kind;
        written++;
        previous = best;
    }
    return written;
}

void psx_dispatch_rings_reset(void) { large_table_zero(&s_rings, sizeof s_rings); }

int ce_profile_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const int head = std::snprintf(buf, size_t(size),
                                   "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                                   "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
                                   "\"frames\":[",
                                   4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (head < 0 || head >= size) return head < 0 ? 0 : head;
    const int tail = std::snprintf(buf + head, size_t(size - head), "]}");
    return head + (tail > 0 ? tail : 0);
}

}  // extern "C"

uint32_t unknown_dispatch_summary(uint32_t* phys, uint64_t* counts, uint32_t max) {
    uint32_t written = 0;
    while (written < max) {
        TargetSlot* best = nullptr;
        for (TargetSlot& t : s_rings.targets)
            if (t.count && (!best || t.count > best->count)) best = &t;
        if (!best) break;
        if (phys) phys[written] = best->phys;
        if (counts) counts[written] = best->count;
        best->count = 0;
        written++;
    }
    std::memset(s_rings.targets, 0, sizeof s_rings.targets);
    s_rings.targets_unique = 0;
    const uint64_t total = s_rings.unknown_seq;
    const uint64_t held = total < kUnknownDispatchRing ? total : kUnknownDispatchRing;
    for (uint64_t seq = total - held; seq < total; seq++) count_target(s_rings.unknown[seq % kUnknownDispatchRing].phys);
    return written;
}

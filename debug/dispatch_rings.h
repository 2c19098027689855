// The dispatcher's diagnostic rings: dispatches to addresses without code (unknown dispatches) and dispatches that
// found their code only through another memory segment (segment misses). Each keeps its newest records in a ring
// indexed by a sequence number that counts every record ever made, and a table of distinct addresses. They are fed
// on the emulation thread and read by debug commands and by the run report, which may read them from a crash
// handler: everything is static storage and nothing allocates.
#pragma once
#include <cstdint>

struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1, frame;
};

struct SegmentMissRecord {
    uint64_t seq;
    uint32_t pc, home, ra, sp, frame;
    uint32_t kind;  // 1: a kernel-table target reached through another segment ("bios"), 0: "game"
};

constexpr uint32_t kUnknownDispatchRing = 65536;
constexpr uint32_t kSegmentMissRing = 4096;

extern "C" {
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void);
// The record in slot index mod 65,536 (a reader checks its seq).
void crash_trace_unknown_get(UnknownDispatchRecord* out, uint32_t index);
uint32_t crash_trace_unknown_unique(void);
// The dispatch ring is never fed: its total is 0.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint64_t index);

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
// The first alias of pc (KUSEG, KSEG0, KSEG1) other than pc itself that has code; 0 when none.
uint32_t psx_segment_miss_home(uint32_t pc, int (*has_code)(uint32_t));
// Records a miss when pc has no code but an alias has; returns that alias (0: nothing recorded).
uint32_t psx_segment_miss_note(uint32_t pc, int (*has_code)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
void psx_segment_miss_get(SegmentMissRecord* out, uint32_t index);
const char* psx_segment_miss_kind_name(uint32_t kind);
// The distinct addresses by count, highest first, equal counts by pc; at most max. Any output may be null.
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max);
// Both rings and their tables empty, their sequence numbers back at 0.
void psx_dispatch_rings_reset(void);

// The call-entry profile: no call-entry probe feeds it in this build, so it is always the empty profile.
int ce_profile_json(char* buf, int size);
}

// The unknown-dispatch targets with the most hits since the last summary (ties: the lower table slot first), at
// most max; each reported target's count is spent. The table is then rebuilt from the ring's newest records, so the
// next summary reports those plus what comes in meanwhile. Returns the number written.
uint32_t unknown_dispatch_summary(uint32_t* phys, uint64_t* counts, uint32_t max);

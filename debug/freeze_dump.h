// Freeze dumps: a large JSON file of what the machine was doing when it died (counters of the interrupt layer,
// serial port, dirty-RAM interpreter, presentation and debug server, the tails of the trace rings, the CPU, the
// scratchpad and a few windows of guest memory), written once per process on the fatal path into the working
// directory as psx_freeze_dump_<backend>_<epoch>_<seq>.json.
//
// Also the heartbeat's small interface (backend name, pause flag) and the pure operations that classify a wedge and
// decide when a dump is due, so the wedge kinds keep one vocabulary. No periodic sampler runs in this program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum FreezeWedgeKind : uint32_t {
    kWedgeNone = 0,
    kWedgeHardFreeze = 1,
    kWedgeReentryStorm = 2,
    kWedgeSlowFrames = 3,
    kWedgeFatal = 4,
    kWedgeSpinFreeze = 5,
};

// "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze"; "unknown" for anything else.
const char* freeze_wedge_kind_name(uint32_t kind);

struct FreezeDumpPolicy {
    uint32_t dumps_written, dumps_failed, dumps_skipped, quiet_count, episode_kind, pending_kind, fail_other, fail_hard,
        done_other, done_hard, in_episode;
};

struct FreezeDistinctSet {
    uint32_t values[9];
    uint32_t count;
};

// Oldest first; what feeds the four counters is the sampler's choice.
struct FreezeWedgeSample {
    uint64_t progress, work, site_a, site_b;
};

extern "C" {

// At most 31 characters of the name; null or empty keeps the current one ("psx-runtime" at start). Starts no thread.
void freeze_heartbeat_start(const char* backend);
// Back to the start state: the default backend name, not paused, no fatal dump written yet.
void freeze_heartbeat_reset(void);
void freeze_heartbeat_set_paused(int paused);
// The presentation counters the dump shows, owned by the frontend; null shows 0.
void freeze_heartbeat_set_present_counters(const uint32_t* slow_count, const int32_t* vsync_disabled);
// The fatal dump: once per process (a second fatal condition writes nothing); the reason is not printed.
void freeze_heartbeat_fatal_dump(const char* reason);

// 1 when "psx_freeze_dump_<backend>_<epoch>_<seq>.json" fits in buf, else 0.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, unsigned seq);
// 1 once the set has seen more than 8 distinct values.
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value);
// Distinct function values over [max(begin, floor), end): 9 for more than 8, 0xFFFFFFFF when no index counted.
uint32_t freeze_window_fn_diversity(uint64_t begin, uint64_t end, uint64_t floor,
                                    int (*get)(uint64_t index, uint32_t* fn, uint32_t* skip));
uint32_t freeze_wedge_classify(const FreezeWedgeSample* samples, uint32_t count, uint32_t diversity,
                               int (*spin_ok)(uint32_t progress_span));
// 1 when a dump should be written now; kind 0 is a healthy observation.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int suppressed);
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok);

// The dump's sections: one JSON array each of at most max_entries elements; nothing when f is null.
void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t max_entries);
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t max_entries);

}  // extern "C"

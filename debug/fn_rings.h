// The debug server's function-entry and function-exit rings, their counters and their address filter. The rings are
// allocated once, when the server first starts; no code of this program records calls into them yet, so tools read
// them empty unless a caller fills them.
#pragma once
#include <cstdint>

struct FnEntryRecord {
    uint64_t seq;
    uint64_t exit_seq;  // the matching exit record
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3;
    uint32_t depth, frame;
};

struct FnExitRecord {
    uint64_t seq;
    uint64_t entry_seq;
    uint32_t func, v0, v1, depth, frame;
};

constexpr uint32_t kFnRingSize = 262144;

struct FnRings {
    FnEntryRecord* entries = nullptr;  // kFnRingSize each; null until the server first starts
    FnExitRecord* exits = nullptr;
    uint64_t entry_total = 0, exit_total = 0;
    int32_t stack_top = 0;
    uint64_t unmatched_returns = 0, stack_overflows = 0, tail_calls = 0;
    uint64_t direct_seen = 0, direct_no_cpu = 0, direct_filtered = 0;
    uint32_t filter_lo = 0, filter_hi = 0xFFFFFFFFu;
    int filter_active = 0;
};
extern FnRings g_fn_rings;

// Server start: the rings allocated (once), totals and counters cleared, the filter read from PSX_FN_FILTER and the
// function trace armed from PSX_FNTRACE_ARM.
void debug_fn_rings_reset_at_start(void);
// "lo:hi" (also ";", "," or "-" between, blanks around it; numbers in C notation) into [lo, hi); false unless lo < hi.
bool debug_parse_fn_filter(const char* text, uint32_t* lo, uint32_t* hi);
// Arms one function-trace address: 0 clears the armed list and record-all, 0xFFFFFFFF records every dispatch.
void debug_fntrace_arm_target(uint32_t addr);
// Every token of the text (blank, comma or semicolon separated): "all" records every dispatch, a number is armed.
void debug_fntrace_arm_from_text(const char* text);

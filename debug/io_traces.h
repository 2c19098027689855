// The debug server's saved-register trace (snapshots of a guest thread's callee-saved registers) and its I/O register
// read and write rings, with the read ranges. No code of this program records into them yet: the commands list what
// a recorder put there, and the stores start empty. Emulation thread only.
#pragma once
#include <cstdint>

#include "debug/write_traces.h"

struct SregTraceRecord {
    uint64_t seq;
    uint32_t tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3, a0, a1, a2, a3,
        stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr, task_state, task_mode, task_submode, frame;
    uint8_t reason;
};

struct IoTraceRecord {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};

constexpr uint32_t kSregTraceSize = 262144;
constexpr uint32_t kIoTraceSize = 262144;
constexpr uint32_t kIoReadRangeSlots = 8;

struct IoTraceStores {
    SregTraceRecord* sreg = nullptr;  // static storage, set before main
    uint64_t sreg_count = 0;
    uint32_t sreg_prev[320] = {};     // previous register values by thread
    IoTraceRecord* reads = nullptr;   // null until the server first starts
    uint64_t read_count = 0;
    uint32_t read_head = 0;
    IoTraceRecord* writes = nullptr;
    uint64_t write_count = 0;
    uint32_t write_head = 0;
    TraceRange read_ranges[kIoReadRangeSlots] = {};
    uint32_t read_range_count = 0;
};
extern IoTraceStores g_iotrace;

// Server start: the I/O rings allocated (once) and emptied, the read ranges preset to the CD-ROM and interrupt
// registers.
void debug_iotrace_reset_at_start(void);

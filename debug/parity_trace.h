// Traces for comparing a run event for event with a reference run. The parity trace follows one guest BIOS thread
// (by the address of its thread control block): every dispatch and thread yield becomes a record carrying up to six
// watched guest words and who last wrote each; an event whose value equals the trigger freezes the trace so the
// history before it stays. The device trace records every interrupt source the devices raise. Both are static rings
// fed on the emulation thread; disarmed, a producer costs one flag test.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

constexpr int kParityWatchSlots = 6;
constexpr uint32_t kParityRing = 131072;
constexpr uint32_t kDeviceTraceRing = 1048576;

enum ParityTraceKind : uint32_t {
    PARITY_DISPATCH = 0,
    PARITY_CHANGETHREAD = 1,
    PARITY_RFE = 2,
    PARITY_YIELD = 3,
    PARITY_SAVE = 4,
    PARITY_RESTORE = 5,
    PARITY_TRIGGER = 6,
};

struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[kParityWatchSlots];
    uint32_t wwpc[kParityWatchSlots];
    uint64_t wwcy[kParityWatchSlots];
    uint32_t wwf[kParityWatchSlots];
    uint32_t wwt[kParityWatchSlots];
};

struct DeviceTraceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, detail;
};

using ParityReadFn = uint32_t (*)(CPUState*, uint32_t);

extern "C" {
// Watched TCB (0: every thread), trigger (0: none), the saved-pc and state offsets inside a TCB, and up to six
// watched words; clears the last-write tables and the read ring's count, keeps the events and the frozen flag.
void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int32_t epc_off, int32_t state_off,
                         const uint32_t* list, int32_t n);
void parity_trace_arm(int on);
void parity_trace_reset(void);
int32_t parity_trace_is_armed(void);
int32_t parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
const char* parity_kind_str(uint32_t kind);
// One event; read_fn(ctx, address) reads a guest word.
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, ParityReadFn read_fn,
                         CPUState* ctx);
uint32_t parity_rw_cb(CPUState* cpu, uint32_t address);
void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc);
// A read of a watched word (nothing in this program calls it; kept for code built elsewhere).
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
// The newest min(max, count, ring) records, oldest first; the number copied.
uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t max);
uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t max);
// PSX_PARITY_TRACE (with PSX_PARITY_TCB, PSX_PARITY_TRIGGER, PSX_PARITY_WATCH) and PSX_DEVTRACE, read at start-up.
void parity_trace_configure_from_env(void);

void device_trace_arm(int on);
void device_trace_reset(void);
int32_t device_trace_is_armed(void);
uint64_t device_trace_total(void);
void device_trace_note(uint32_t source, int32_t detail);
uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t max);
const char* device_source_str(uint32_t source);
}

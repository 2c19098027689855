// Where host time went: timed stretches of host work (disc reads, overlay loading) and one wall-clock stamp per
// guest frame with the process's page faults and block reads. Any thread records and a reader may read at the same
// time; nobody waits: a contended slot loses the record (writer) or reports it missing (reader). The host sampler is
// the interface of a statistical profiler that has no back-end on Linux: it is always unsupported and empty.
#pragma once
#include <cstdint>

enum HostSpanKind : uint32_t {
    HOST_SPAN_NONE = 0,
    HOST_SPAN_AUTOCAPTURE_TICK = 1,
    HOST_SPAN_PROVIDER_POLL = 2,
    HOST_SPAN_PUBLISH_COMMIT = 3,
    HOST_SPAN_LOADER_RESCAN = 4,
    HOST_SPAN_DLL_REGISTER = 5,
    HOST_SPAN_LAZY_LOAD = 6,
    HOST_SPAN_CAPTURE_ON_DMA = 7,
    HOST_SPAN_CAPTURE_BEFORE_DMA = 8,
    HOST_SPAN_AC_REQUEST = 9,
    HOST_SPAN_AC_DONE_JOIN = 10,
    HOST_SPAN_AC_PREPARE_IMAGE = 11,
    HOST_SPAN_AC_CHILD = 12,
    HOST_SPAN_OVERLAY_DISPATCH = 13,
    HOST_SPAN_MOD_WORK = 14,
    HOST_SPAN_FRAME_PRESENT = 15,
    HOST_SPAN_DISC_READ = 16,  // value: the sector number
};

struct HostSpan {
    uint64_t start_us;
    uint32_t dur_us, frame, value;
    uint16_t kind, on_emu_thread;
};

struct HostSamplerRecord {
    uint64_t addr;
    uint32_t frame, pass;
};

constexpr uint32_t kHostSpanRing = 65536;
constexpr uint32_t kFrameStampRing = 131072;

extern "C" {
// Microseconds since the process's first reading of this clock (which returns 0).
uint64_t host_clock_us(void);
uint64_t host_span_begin(void);
// Records the span from start_us to now; spans under 50 microseconds are not kept.
void host_span_end(uint32_t kind, uint64_t start_us, uint32_t value);
void host_span_record(uint32_t kind, uint64_t start_us, uint64_t dur_us, uint32_t value);
uint64_t host_span_total(void);
// Both rings empty and no emulation thread known; the clock keeps its origin. Nothing may record meanwhile.
void host_span_reset(void);
int host_span_get(uint64_t seq, HostSpan* out);
const char* host_span_kind_name(uint32_t kind);

// Once per guest frame on the emulation thread; a: the interpreter's instructions run so far, b: 0.
void host_frame_stamp(uint32_t frame, uint32_t a, uint32_t b);
uint64_t host_frame_stamp_total(void);
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* time_us, uint32_t* a, uint32_t* b,
                         uint32_t* faults, uint32_t* read_kb);

void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
int host_sampler_get(uint64_t seq, HostSamplerRecord* out);
}

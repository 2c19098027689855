#include "debug/host_span_ring.h"

#include <sys/resource.h>
#include <time.h>

#include <atomic>

#include "base/mono_clock.h"
#include "runtime/large_table.h"

namespace {

constexpr uint64_t kMinSpanUs = 50;

struct SpanSlot {
    std::atomic<uint32_t> lock;
    uint64_t stamp;  // sequence number + 1; 0: never written
    uint64_t start_us;
    uint32_t dur_us, frame, value;
    uint16_t kind, on_emu_thread;
};

struct StampSlot {
    std::atomic<uint32_t> lock;
    uint64_t stamp;
    uint64_t time_us;
    uint32_t frame, a, b, faults, read_kb;
};

struct HostRings {
    std::atomic<uint64_t> origin{0};
    SpanSlot spans[kHostSpanRing];
    std::atomic<uint64_t> span_claims{0};
    StampSlot stamps[kFrameStampRing];
    std::atomic<uint64_t> stamp_claims{0};
    // Written by the frame stamp only; span writers read them without ordering.
    std::atomic<uint32_t> current_frame{0};
    std::atomic<uintptr_t> emu_thread{0};
};
HostRings& s_host = large_table<HostRings>();

// The address of a thread-local names the calling thread.
uintptr_t this_thread_token() {
    static thread_local char marker;
    return reinterpret_cast<uintptr_t>(&marker);
}

bool try_lock(std::atomic<uint32_t>& lock) {
    uint32_t expected = 0;
    return lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

}  // namespace

extern "C" {

uint64_t host_clock_us(void) {
    const uint64_t now = mono_clock_us();
    uint64_t origin = s_host.origin.load(std::memory_order_relaxed);
    if (!origin) {
        const uint64_t mine = now ? now : 1;
        if (s_host.origin.compare_exchange_strong(origin, mine)) origin = mine;
    }
    return now >= origin ? now - origin : 0;
}

uint64_t host_span_begin(void) { return host_clock_us(); }

void host_span_record(uint32_t kind, uint64_t start_us, uint64_t dur_us, uint32_t value) {
    if (dur_us < kMinSpanUs) return;
    const uint64_t seq = s_host.span_claims.fetch_add(1);
    SpanSlot& slot = s_host.spans[seq % kHostSpanRing];
    if (!try_lock(slot.lock)) return;  // the sequence number stays spent
    if (seq >= slot.stamp) {
        slot.start_us = start_us;
        slot.dur_us = dur_us > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(dur_us);
        slot.frame = s_host.current_frame.load(std::memory_order_relaxed);
        slot.value = value;
        slot.kind = uint16_t(kind);
        slot.on_emu_thread = s_host.emu_thread.load(std::memory_order_relaxed) == this_thread_token() ? 1 : 0;
        slot.stamp = seq + 1;
    }
    slot.lock.store(0, std::memory_order_release);
}

void host_span_end(uint32_t kind, uint64_t start_us, uint32_t value) {
    const uint64_t now = host_clock_us();
    if (now < start_us) return;
    host_span_record(kind, start_us, now - start_us, value);
}

void host_span_reset(void) {
    large_table_zero(s_host.spans, sizeof s_host.spans);
    large_table_zero(s_host.stamps, sizeof s_host.stamps);
    s_host.span_claims.store(0);
    s_host.stamp_claims.store(0);
    s_host.current_frame.store(0);
    s_host.emu_thread.store(0);
}

uint64_t host_span_total(void) { return s_host.span_claims.load(); }

int host_span_get(uint64_t seq, HostSpan* out) {
    const uint64_t total = s_host.span_claims.load();
    if (!out || seq >= total || total - seq > kHostSpanRing) return 0;
    SpanSlot& slot = s_host.spans[seq % kHostSpanRing];
    if (!try_lock(slot.lock)) return 0;
    const bool match = slot.stamp == seq + 1;
    if (match) *out = HostSpan{slot.start_us, slot.dur_us, slot.frame, slot.value, slot.kind, slot.on_emu_thread};
    slot.lock.store(0, std::memory_order_release);
    return match ? 1 : 0;
}

const char* host_span_kind_name(uint32_t kind) {
    static const char* const kNames[] = {
        "none",          "autocapture_tick", "provider_poll", "publish_commit",   "loader_rescan", "dll_register",
        "lazy_load",     "capture_on_dma",   "capture_before_dma", "ac_request",  "ac_done_join",  "ac_prepare_image",
        "ac_child",      "overlay_dispatch", "mod_work",      "frame_present",    "disc_read"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void host_frame_stamp(uint32_t frame, uint32_t a, uint32_t b) {
    s_host.emu_thread.store(this_thread_token(), std::memory_order_relaxed);
    s_host.current_frame.store(frame, std::memory_order_relaxed);
    const uint64_t seq = s_host.stamp_claims.fetch_add(1);
    StampSlot& slot = s_host.stamps[seq % kFrameStampRing];
    if (!try_lock(slot.lock)) return;
    if (seq >= slot.stamp) {
        slot.a = a;
        slot.time_us = host_clock_us();
        slot.frame = frame;
        slot.b = b;
        slot.faults = slot.read_kb = 0;
        rusage usage;
        if (getrusage(RUSAGE_SELF, &usage) == 0) {
            slot.faults = uint32_t(usage.ru_minflt + usage.ru_majflt);
            slot.read_kb = uint32_t(usage.ru_inblock / 2);  // 512-byte blocks
        }
        slot.stamp = seq + 1;
    }
    slot.lock.store(0, std::memory_order_release);
}

uint64_t host_frame_stamp_total(void) { return s_host.stamp_claims.load(); }

int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* time_us, uint32_t* a, uint32_t* b,
                         uint32_t* faults, uint32_t* read_kb) {
    const uint64_t total = s_host.stamp_claims.load();
    if (seq >= total || total - seq > kFrameStampRing) return 0;
    StampSlot& slot = s_host.stamps[seq % kFrameStampRing];
    if (!try_lock(slot.lock)) return 0;
    const bool match = slot.stamp == seq + 1;
    if (match) {
        if (frame) *frame = slot.frame;
        if (time_us) *time_us = slot.time_us;
        if (a) *a = slot.a;
        if (b) *b = slot.b;
        if (faults) *faults = slot.faults;
        if (read_kb) *read_kb = slot.read_kb;
    }
    slot.lock.store(0, std::memory_order_release);
    return match ? 1 : 0;
}

void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_seq(void) { return 0; }
uint64_t host_sampler_image_base(void) { return 0; }
int host_sampler_get(uint64_t, HostSamplerRecord*) { return 0; }

}  // extern "C"

// The counters are written only by the sampler thread and read by the emulation thread's commands, word by word
// with relaxed atomic accesses: a reader may see a bucket that is being reset, which a profile accepts.
#include "debug/phase_sampler.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/bus/interrupts.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/overlays/overlay_loader.h"

namespace {

constexpr int kBuckets = 64;
constexpr uint32_t kHotSlots = 4096;
constexpr uint32_t kHotProbes = 16;

enum Counter { kTotal, kInterp, kNative, kStatic, kGpu, kException, kCounters };

struct Bucket {
    uint64_t second;
    uint32_t count[kCounters];
};

struct HotTable {
    uint32_t address[kHotSlots];
    uint64_t hits[kHotSlots];
    uint64_t drops;
};

struct Sampler {
    Bucket buckets[kBuckets];
    uint64_t all, interp, native, statics;
    HotTable hot[2];  // 0 native overlay functions, 1 static functions
};

Sampler s_sampler;
// Held from the heap: a process that exits with the server still listening must not destroy a running thread.
std::thread* s_thread = nullptr;
std::atomic<bool> s_stopping{false};

template <typename T> T load(const T& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
template <typename T> void store(T& v, T value) { __atomic_store_n(&v, value, __ATOMIC_RELAXED); }
template <typename T> void bump(T& v) { store(v, T(load(v) + 1)); }

void count_hot(HotTable& t, uint32_t address) {
    if (!address) return;
    const uint32_t h = (address / 4) * 0x9E3779B1u;
    for (uint32_t k = 0; k < kHotProbes; k++) {
        const uint32_t slot = (h + k) % kHotSlots;
        const uint32_t held = load(t.address[slot]);
        if (held == address) {
            bump(t.hits[slot]);
            return;
        }
        if (!held) {
            store(t.hits[slot], uint64_t(1));
            store(t.address[slot], address);
            return;
        }
    }
    bump(t.drops);
}

void sampler_main() {
    while (!s_stopping.load(std::memory_order_relaxed)) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
        const int32_t phase = __atomic_load_n(&g_exec_phase, __ATOMIC_RELAXED);
        const uint32_t native = phase == 2 ? overlay_loader_native_inprogress() : 0;
        const uint32_t fn = phase == 3 ? __atomic_load_n(&g_psx_last_fn_entry, __ATOMIC_RELAXED) : 0;
        phase_sampler_sample(phase_sampler_now_second(), phase, native, fn, psx_get_in_exception() != 0);
    }
}

}  // namespace

uint64_t phase_sampler_now_second() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec);
}

void phase_sampler_start() {
    if (s_thread) return;
    s_stopping = false;
    s_thread = new std::thread(sampler_main);
}

void phase_sampler_stop() {
    if (!s_thread) return;
    s_stopping = true;
    s_thread->join();
    delete s_thread;
    s_thread = nullptr;
}

void phase_sampler_sample(uint64_t second, int32_t phase, uint32_t native_address, uint32_t static_address,
                          bool in_exception) {
    Sampler& s = s_sampler;
    Bucket& b = s.buckets[second % kBuckets];
    if (load(b.second) != second) {
        for (uint32_t& c : b.count) store(c, 0u);
        store(b.second, second);
    }
    bump(b.count[kTotal]);
    bump(s.all);
    switch (phase) {
    case 1:
        bump(b.count[kInterp]);
        bump(s.interp);
        break;
    case 2:
        bump(b.count[kNative]);
        bump(s.native);
        count_hot(s.hot[0], native_address);
        break;
    case 3:
        bump(b.count[kStatic]);
        bump(s.statics);
        count_hot(s.hot[1], static_address);
        break;
    case 4: bump(b.count[kGpu]); break;
    default: break;
    }
    if (in_exception) bump(b.count[kException]);
}

void phase_profile_json(char* out, size_t size, int window, uint64_t now_second) {
    if (window < 1) window = 1;
    if (window > 62) window = 62;
    uint64_t sum[kCounters] = {};
    const uint64_t last = now_second ? now_second - 1 : 0;
    for (int i = 0; i < window && uint64_t(i) <= last; i++) {
        const uint64_t second = last - uint64_t(i);
        const Bucket& b = s_sampler.buckets[second % kBuckets];
        if (load(b.second) != second) continue;
        for (int c = 0; c < kCounters; c++) sum[c] += load(b.count[c]);
    }
    const uint64_t total = sum[kTotal];
    const uint64_t named = sum[kInterp] + sum[kNative] + sum[kStatic] + sum[kGpu];
    const uint64_t other = total > named ? total - named : 0;
    auto share = [total](uint64_t n) { return total ? double(n) / double(total) : 0.0; };
    std::snprintf(out, size,
                  "\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
                  "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
                  "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,"
                  "\"exc_samples\":%llu,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu",
                  window, (unsigned long long)total, (unsigned long long)sum[kInterp], share(sum[kInterp]),
                  (unsigned long long)sum[kNative], share(sum[kNative]), (unsigned long long)sum[kStatic],
                  share(sum[kStatic]), (unsigned long long)sum[kGpu], share(sum[kGpu]), (unsigned long long)other,
                  share(other), (unsigned long long)sum[kException], share(sum[kException]),
                  (unsigned long long)load(s_sampler.all), (unsigned long long)load(s_sampler.interp));
}

void phase_hot_json(char* out, size_t size, const char* set, int top) {
    if (top < 1) top = 1;
    if (top > 64) top = 64;
    const bool statics = set && set[0] == 's';
    const HotTable& t = s_sampler.hot[statics ? 1 : 0];
    const uint64_t total = load(statics ? s_sampler.statics : s_sampler.native);
    uint32_t slot_of[64];
    uint64_t hits_of[64];
    int kept = 0;
    for (uint32_t slot = 0; slot < kHotSlots; slot++) {
        const uint64_t hits = load(t.hits[slot]);
        if (!load(t.address[slot])) continue;
        if (kept == top && hits <= hits_of[kept - 1]) continue;
        int at = kept < top ? kept : top - 1;
        while (at > 0 && hits_of[at - 1] < hits) {
            if (at < top) {
                slot_of[at] = slot_of[at - 1];
                hits_of[at] = hits_of[at - 1];
            }
            at--;
        }
        slot_of[at] = slot;
        hits_of[at] = hits;
        if (kept < top) kept++;
    }
    int len = std::snprintf(out, size, "\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                            statics ? "static" : "native", (unsigned long long)total,
                            (unsigned long long)load(t.drops));
    for (int i = 0; i < kept && len > 0 && len < 4000 && size_t(len) < size; i++)
        len += std::snprintf(out + len, size - size_t(len), "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                             i ? "," : "", load(t.address[slot_of[i]]), (unsigned long long)hits_of[i],
                             total ? double(hits_of[i]) / double(total) : 0.0);
    if (len > 0 && size_t(len) + 2 <= size) std::memcpy(out + len, "]", 2);
}

void phase_sampler_reset() {
    for (Bucket& b : s_sampler.buckets) {
        store(b.second, uint64_t(0));
        for (uint32_t& c : b.count) store(c, 0u);
    }
    store(s_sampler.all, uint64_t(0));
    store(s_sampler.interp, uint64_t(0));
    store(s_sampler.native, uint64_t(0));
    store(s_sampler.statics, uint64_t(0));
    for (HotTable& t : s_sampler.hot) {
        for (uint32_t i = 0; i < kHotSlots; i++) {
            store(t.address[i], 0u);
            store(t.hits[i], uint64_t(0));
        }
        store(t.drops, uint64_t(0));
    }
}

#include "runtime/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kIntervalRing = 4096;

// Writers (one presenting thread) never wait; readers retry while a version or generation is odd.
struct VideoTelemetry {
    std::atomic<uint64_t> presents{0}, errors{0};
    std::atomic<uint32_t> status_available{0};
    std::atomic<uint32_t> composition[8] = {};
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> intervals[kIntervalRing] = {};
    std::atomic<uint64_t> interval_count{0};
    uint64_t last_present_us = 0;
    bool last_present_set = false;
    std::atomic<uint64_t> cadence_version{0};
    std::atomic<uint8_t> reset_request{0};
};
VideoTelemetry s_video;

uint64_t steady_us() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

void psx_video_telemetry_compose(uint32_t backend, uint32_t scale, uint32_t dest_w, uint32_t dest_h, uint32_t output_w,
                                 uint32_t output_h, uint32_t source_a, uint32_t source_b) {
    const uint32_t values[8] = {backend, scale, dest_w, dest_h, output_w, output_h, source_a, source_b};
    s_video.generation.fetch_add(1);
    for (int i = 0; i < 8; i++) s_video.composition[i].exchange(values[i]);
    s_video.generation.fetch_add(1);
}

void psx_video_telemetry_present_at(int status, uint64_t present_us) {
    s_video.status_available.store(status >= 0 ? 1u : 0u);
    if (status == 0) {
        s_video.errors.fetch_add(1);
        return;
    }
    s_video.presents.fetch_add(1);
    s_video.cadence_version.fetch_add(1);
    if (s_video.reset_request.exchange(0)) {
        s_video.interval_count.exchange(0);
    } else if (s_video.last_present_set && s_video.last_present_us < present_us) {
        const uint64_t interval = std::min<uint64_t>(present_us - s_video.last_present_us, 0xFFFFFFFFu);
        const uint64_t count = s_video.interval_count.load();
        s_video.intervals[count % kIntervalRing].exchange(uint32_t(interval));
        s_video.interval_count.exchange(count + 1);
    }
    s_video.last_present_us = present_us;
    s_video.last_present_set = true;
    s_video.cadence_version.fetch_add(1);
}

void psx_video_telemetry_present(int status) { psx_video_telemetry_present_at(status, steady_us()); }

double psx_video_telemetry_cadence(int window_ms, int reset, PSXVideoCadenceStats* out) {
    if (!out) return 0.0;
    std::memset(out, 0, sizeof(*out));
    static thread_local uint32_t taken[kIntervalRing];
    uint32_t n = 0;
    bool consistent = false;
    for (int attempt = 0; attempt < 3 && !consistent; attempt++) {
        const uint64_t version = s_video.cadence_version.load();
        if (version & 1) continue;
        n = 0;
        if (s_video.reset_request.load()) {
            consistent = true;  // a restart is pending: nothing stored counts
            break;
        }
        const uint64_t count = s_video.interval_count.load();
        const uint64_t held = std::min<uint64_t>(count, kIntervalRing);
        const uint64_t limit_us = window_ms >= 1 ? uint64_t(window_ms) * 1000u : 0;
        uint64_t sum = 0;
        for (uint64_t k = 0; k < held; k++) {
            const uint32_t interval = s_video.intervals[(count - 1 - k) % kIntervalRing].load();
            if (limit_us && sum + interval > limit_us) break;
            sum += interval;
            taken[n++] = interval;
        }
        consistent = s_video.cadence_version.load() == version;
    }
    if (reset) s_video.reset_request.store(1);
    if (!consistent) return 0.0;
    out->valid = 1;
    if (n == 0) return 0.0;
    std::sort(taken, taken + n);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; i++) total += taken[i];
    out->swaps = n;
    out->mean_us = uint32_t(total / n);
    out->p50_us = taken[n / 2];
    out->p95_us = taken[(95 * n - 95) / 100];
    out->p99_us = taken[(99 * n - 99) / 100];
    out->max_us = taken[n - 1];
    for (uint32_t i = 0; i < n; i++)
        if (2ull * taken[i] > 3ull * out->p50_us) out->hitches++;
    out->span_ms = double(total) / 1000.0;
    out->fps = total ? double(n) * 1000000.0 / double(total) : 0.0;
    return out->fps;
}

void psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, size_t size) {
    if (!buf || size == 0) return;
    PSXVideoCadenceStats s;
    psx_video_telemetry_cadence(window_ms, reset, &s);
    std::snprintf(buf, size,
                  "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,\"fps\":%.2f,"
                  "\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,\"hitches\":%u",
                  s.valid ? "true" : "false", s.swaps, s.span_ms, s.fps, s.mean_us, s.p50_us, s.p95_us, s.p99_us,
                  s.max_us, s.hitches);
}

void psx_video_telemetry_snapshot(PSXVideoTelemetrySnapshot* out) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    out->presents = s_video.presents.load();
    out->errors = s_video.errors.load();
    out->status_available = s_video.status_available.load();
    for (int attempt = 0; attempt < 3; attempt++) {
        const uint32_t generation = s_video.generation.load();
        if (generation == 0 || (generation & 1)) continue;
        uint32_t v[8];
        for (int i = 0; i < 8; i++) v[i] = s_video.composition[i].load();
        if (s_video.generation.load() != generation) continue;
        out->composition_valid = 1;
        out->composition0 = v[0];
        out->composition1 = v[1];
        out->composition2 = v[2];
        out->composition3 = v[3];
        out->composition4 = v[4];
        out->composition5 = v[5];
        out->composition6 = v[6];
        out->composition7 = v[7];
        break;
    }
}

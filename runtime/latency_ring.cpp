#include "runtime/latency_ring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <time.h>

namespace {

constexpr uint64_t kLatencyRing = 4096;
constexpr uint64_t kTicksPerSecond = 1000000000ull;

struct LatencyEntry {
    uint64_t stamp[4];
    uint64_t frame;
};

// Lock-free: the presenting code stores plainly; a reader trusts an entry only while its frame index matches.
struct LatencyRing {
    LatencyEntry entries[kLatencyRing];
    uint64_t head = 0;  // frames begun
    char backend[16] = "?";
    int present_mode = 1;
    double scratch[kLatencyRing];  // one statistic's values while it is computed
};
LatencyRing s_latency;

uint64_t counter_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kTicksPerSecond + uint64_t(ts.tv_nsec);
}

const LatencyEntry* held(uint64_t frame) {
    const LatencyEntry& e = s_latency.entries[frame % kLatencyRing];
    return e.frame == frame ? &e : nullptr;
}

// Appends to buf at *pos without passing size; returns false once the text was cut.
bool append(char* buf, size_t size, size_t* pos, const char* format, ...) __attribute__((format(printf, 4, 5)));
bool append(char* buf, size_t size, size_t* pos, const char* format, ...) {
    if (*pos + 1 >= size) return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + *pos, size - *pos, format, args);
    va_end(args);
    if (n < 0) return false;
    if (*pos + size_t(n) >= size) {
        *pos = size - 1;
        return false;
    }
    *pos += size_t(n);
    return true;
}

void write_stat(char* buf, size_t size, size_t* pos, const char* name, int n) {
    double* s = s_latency.scratch;
    if (n == 0) {
        append(buf, size, pos, "\"%s\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}",
               name);
        return;
    }
    std::sort(s, s + n);
    double sum = 0;
    for (int i = 0; i < n; i++) sum += s[i];
    append(buf, size, pos, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
           name, sum / n, s[0], s[n - 1], s[int(0.5 * n)], s[int(0.95 * n)], n);
}

}  // namespace

void latency_ring_reset(void) {
    std::memset(s_latency.entries, 0, sizeof s_latency.entries);
    s_latency.head = 0;
    std::snprintf(s_latency.backend, sizeof s_latency.backend, "?");
    s_latency.present_mode = 1;
}

uint64_t latency_ring_frame_begin(void) {
    const uint64_t frame = s_latency.head;
    LatencyEntry& e = s_latency.entries[frame % kLatencyRing];
    std::memset(e.stamp, 0, sizeof(e.stamp));
    e.frame = frame;
    s_latency.head = frame + 1;
    e.stamp[LATENCY_MARK_INPUT] = counter_now();
    return e.stamp[LATENCY_MARK_INPUT];
}

void latency_ring_mark(int mark) {
    if (mark < LATENCY_MARK_PACED || mark > LATENCY_MARK_SWAP_END || s_latency.head == 0) return;
    s_latency.entries[(s_latency.head - 1) % kLatencyRing].stamp[mark] = counter_now();
}

void latency_ring_restamp_input(void) {
    if (s_latency.head == 0) return;
    s_latency.entries[(s_latency.head - 1) % kLatencyRing].stamp[LATENCY_MARK_INPUT] = counter_now();
}

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::snprintf(s_latency.backend, sizeof(s_latency.backend), "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_latency.present_mode = mode; }

int latency_ring_summary_json(char* buf, size_t size, int window) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const uint64_t head = s_latency.head;
    const uint64_t span = std::min<uint64_t>(window <= 0 ? 240 : uint64_t(window), head);
    const uint64_t first = head - span;
    const double us_per_tick = 1000000.0 / double(kTicksPerSecond);
    size_t pos = 0;
    append(buf, size, &pos, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_latency.backend,
           s_latency.present_mode, (unsigned long long)head);
    int n = 0;
    for (uint64_t i = first; i < head && n < int(kLatencyRing); i++) {
        const LatencyEntry* e = held(i);
        const LatencyEntry* prev = i ? held(i - 1) : nullptr;
        if (!e || !prev) continue;
        const uint64_t a = prev->stamp[LATENCY_MARK_INPUT], b = e->stamp[LATENCY_MARK_INPUT];
        if (a != 0 && a <= b) s_latency.scratch[n++] = double(b - a) * us_per_tick;
    }
    write_stat(buf, size, &pos, "frame_period", n);
    // Spans within one frame: from one mark to a later one, both stamped.
    const struct { const char* name; int from, to; } spans[] = {
        {"input_to_swap", LATENCY_MARK_INPUT, LATENCY_MARK_SWAP_BEGIN},
        {"swap_block", LATENCY_MARK_SWAP_BEGIN, LATENCY_MARK_SWAP_END},
        {"input_to_paced", LATENCY_MARK_INPUT, LATENCY_MARK_PACED},
    };
    for (const auto& span_def : spans) {
        n = 0;
        for (uint64_t i = first; i < head && n < int(kLatencyRing); i++) {
            const LatencyEntry* e = held(i);
            if (!e) continue;
            const uint64_t a = e->stamp[span_def.from], b = e->stamp[span_def.to];
            if (a != 0 && b != 0 && b >= a) s_latency.scratch[n++] = double(b - a) * us_per_tick;
        }
        append(buf, size, &pos, ",");
        write_stat(buf, size, &pos, span_def.name, n);
    }
    append(buf, size, &pos, "}");
    return int(pos);
}

int latency_ring_dump_json(char* buf, size_t size, int count) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const uint64_t head = s_latency.head;
    const uint64_t span = std::min<uint64_t>(count <= 0 ? 120 : uint64_t(count), head);
    const double us_per_tick = 1000000.0 / double(kTicksPerSecond);
    size_t pos = 0;
    append(buf, size, &pos, "[");
    bool any = false;
    uint64_t base = 0;
    for (uint64_t i = head - span; i < head; i++) {
        const LatencyEntry* e = held(i);
        if (!e) continue;
        if (!any) base = e->stamp[LATENCY_MARK_INPUT];
        double at[4];
        for (int m = 0; m < 4; m++)
            at[m] = e->stamp[m] ? (double(e->stamp[m]) - double(base)) * us_per_tick : -1.0;
        append(buf, size, &pos, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
               any ? "," : "", (unsigned long long)i, at[0], at[1], at[2], at[3]);
        any = true;
        if (size - pos < 128) break;
    }
    // The closing bracket always fits: the loop stops with 128 bytes to spare.
    if (pos + 2 <= size) {
        buf[pos++] = ']';
        buf[pos] = '\0';
    }
    return int(pos);
}

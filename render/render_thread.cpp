// The render thread's command ring, its consumer thread and the context hand-over (render_thread.h).
#include "render/render_thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMinRing = 1u << 20;
constexpr int kSpins = 4096;
constexpr uint64_t kWakeBytes = 0x1FFFF;
constexpr uint64_t kWakeRecords = 256;
constexpr int kLogSize = 64;

using U64 = std::atomic<uint64_t>;

struct State {
    uint8_t* base = nullptr;
    uint64_t size = 0, mask = 0;
    int32_t max_frames = 1;
    void (*exec)(void*, const rt_cmd_header*, const void*) = nullptr;
    void (*context)(void*, int) = nullptr;
    void* user = nullptr;
    uint64_t (*tick)(void*, uint64_t) = nullptr;
    uint64_t next_tick_ns = 0;  // render thread only

    U64 head{0}, tail{0};
    U64 frames_produced{0}, frames_consumed{0};
    std::atomic<int32_t> consumer_sleeping{0}, producer_waiting{0};
    std::atomic<int32_t> running{0}, held{0};
    int32_t stop_requested = 0, acquire_requested = 0, parked = 0;  // under mu
    pthread_mutex_t mu;
    pthread_cond_t work, done;

    uint64_t res_start = 0, res_size = 0;  // producer only
    int32_t res_open = 0;
    uint32_t seq = 0;
    uint64_t bytes_since_wake = 0, records_since_wake = 0;

    U64 records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0}, frame_waits{0}, full_waits{0},
        frame_wait_ns{0}, full_wait_ns{0}, acquire_ns{0}, high_water{0}, busy_ns{0}, idle_ns{0}, bp_events{0};

    struct LogEntry {
        std::atomic<uint64_t> frame{0}, wait_ns{0};
        std::atomic<const char*> reason{nullptr};
    } log[kLogSize];
    U64 logged{0};
    pthread_t thread;
};

State s;
thread_local int t_on_render_thread = 0;

void wake_consumer() {
    s.bytes_since_wake = s.records_since_wake = 0;
    if (s.consumer_sleeping.load()) {
        pthread_mutex_lock(&s.mu);
        pthread_cond_broadcast(&s.work);
        pthread_mutex_unlock(&s.mu);
    }
}

// The producer's wait: wakes the consumer, then sleeps on done until the condition no longer holds.
template <class Cond>
void producer_wait(Cond&& blocked) {
    wake_consumer();
    pthread_mutex_lock(&s.mu);
    s.producer_waiting.exchange(1);
    while (blocked()) pthread_cond_wait(&s.done, &s.mu);
    s.producer_waiting.exchange(0);
    pthread_mutex_unlock(&s.mu);
}

void wake_producer() {
    if (s.producer_waiting.load()) {
        pthread_mutex_lock(&s.mu);
        pthread_cond_broadcast(&s.done);
        pthread_mutex_unlock(&s.mu);
    }
}

void write_header(uint64_t pos, uint32_t size, uint16_t kind, uint16_t flags, uint32_t payload_len, uint32_t seq) {
    rt_cmd_header h{size, kind, flags, payload_len, seq};
    std::memcpy(s.base + (pos & s.mask), &h, sizeof h);
}

void raise_high_water() {
    const uint64_t fill = s.head.load() - s.tail.load();
    uint64_t hw = s.high_water.load(std::memory_order_relaxed);
    if (fill > hw) s.high_water.store(fill, std::memory_order_relaxed);
}

void* consumer_main(void*) {
    t_on_render_thread = 1;
    s.context(s.user, 1);
    bool has_context = true;
    uint64_t tail = s.tail.load();
    pthread_mutex_lock(&s.mu);
    for (;;) {
        pthread_mutex_unlock(&s.mu);
        if (s.tick && s.next_tick_ns && rt_now_ns() >= s.next_tick_ns) {
            const uint64_t t0 = rt_now_ns();
            s.next_tick_ns = 0;
            const uint64_t due = s.tick(s.user, t0);
            if (due && (s.next_tick_ns == 0 || due < s.next_tick_ns)) s.next_tick_ns = due;
            s.busy_ns.fetch_add(rt_now_ns() - t0);
        }
        if (s.head.load() != tail) {
            const uint64_t t0 = rt_now_ns();
            const uint8_t* rec = s.base + (tail & s.mask);
            rt_cmd_header h;
            std::memcpy(&h, rec, sizeof h);
            if (h.kind) s.exec(s.user, reinterpret_cast<const rt_cmd_header*>(rec), rec + sizeof h);
            else if (h.flags & RT_FLAG_FRAME_END) s.frames_consumed.fetch_add(1);
            tail += h.size;
            s.tail.exchange(tail);
            s.busy_ns.fetch_add(rt_now_ns() - t0);
            wake_producer();
            pthread_mutex_lock(&s.mu);
            continue;
        }
        bool arrived = false;
        for (int i = 0; i < kSpins && !arrived; i++) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            arrived = s.head.load(std::memory_order_acquire) != tail;
        }
        if (arrived) {
            pthread_mutex_lock(&s.mu);
            continue;
        }
        const uint64_t idle0 = rt_now_ns();
        pthread_mutex_lock(&s.mu);
        s.consumer_sleeping.exchange(1);
        while (s.head.load() == tail && !s.acquire_requested && !s.stop_requested) {
            if (!s.tick || !s.next_tick_ns) {
                pthread_cond_wait(&s.work, &s.mu);
                continue;
            }
            const uint64_t now = rt_now_ns();
            if (now >= s.next_tick_ns) break;
            timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            const uint64_t ns = uint64_t(deadline.tv_nsec) + (s.next_tick_ns - now);
            deadline.tv_sec += time_t(ns / 1000000000u);
            deadline.tv_nsec = long(ns % 1000000000u);
            pthread_cond_timedwait(&s.work, &s.mu, &deadline);
            if (s.head.load() != tail) break;
        }
        s.consumer_sleeping.exchange(0);
        s.idle_ns.fetch_add(rt_now_ns() - idle0);
        if (s.acquire_requested && s.head.load() == tail) {
            pthread_mutex_unlock(&s.mu);
            s.context(s.user, 0);
            has_context = false;
            pthread_mutex_lock(&s.mu);
            s.parked = 1;
            pthread_cond_broadcast(&s.done);
            while (s.acquire_requested && !s.stop_requested) pthread_cond_wait(&s.work, &s.mu);
            s.parked = 0;
            if (s.stop_requested) break;
            pthread_mutex_unlock(&s.mu);
            s.context(s.user, 1);
            has_context = true;
            pthread_mutex_lock(&s.mu);
        }
        if (s.stop_requested && s.head.load() == tail) break;
    }
    pthread_mutex_unlock(&s.mu);
    if (has_context) s.context(s.user, 0);
    t_on_render_thread = 0;
    return nullptr;
}

void free_ring() {
    std::free(s.base);
    s.base = nullptr;
}

void destroy_sync() {
    pthread_cond_destroy(&s.done);
    pthread_cond_destroy(&s.work);
    pthread_mutex_destroy(&s.mu);
}

}  // namespace

extern "C" {

uint64_t rt_now_ns(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

int rt_start(const RenderThreadConfig* c) {
    if (!c || s.running.load() || !c->exec || !c->context) return 0;
    if (c->ring_bytes < kMinRing || (c->ring_bytes & (c->ring_bytes - 1))) return 0;
    void* ring = std::malloc(c->ring_bytes);
    if (!ring) return 0;
    s.~State();
    new (&s) State();
    s.base = static_cast<uint8_t*>(ring);
    s.size = c->ring_bytes;
    s.mask = c->ring_bytes - 1;
    s.max_frames = c->max_frames <= 0 ? 1 : c->max_frames;
    s.exec = c->exec, s.context = c->context, s.user = c->user, s.tick = c->tick;
    pthread_mutex_init(&s.mu, nullptr);
    pthread_cond_init(&s.work, nullptr);
    pthread_cond_init(&s.done, nullptr);
    s.context(s.user, 0);
    s.running.store(1);
    if (pthread_create(&s.thread, nullptr, consumer_main, nullptr) != 0) {
        s.running.store(0);
        s.context(s.user, 1);
        free_ring();
        destroy_sync();
        return 0;
    }
    return 1;
}

void rt_stop(void) {
    if (!s.running.load()) return;
    const bool held = s.held.load();
    if (!held) rt_drain();
    pthread_mutex_lock(&s.mu);
    s.acquire_requested = 0;
    s.stop_requested = 1;
    pthread_cond_broadcast(&s.work);
    pthread_mutex_unlock(&s.mu);
    pthread_join(s.thread, nullptr);
    s.running.store(0);
    s.held.store(0);
    if (!held) s.context(s.user, 1);
    free_ring();
    destroy_sync();
}

int rt_running(void) { return s.running.load(); }
int rt_on_render_thread(void) { return t_on_render_thread; }
int rt_held(void) { return s.held.load(); }

void* rt_cmd_begin(uint16_t kind, uint16_t flags, uint32_t payload_len) {
    if (!s.running.load() || s.res_open || kind == 0) return nullptr;
    const uint64_t size = (uint64_t(payload_len) + 31) & ~uint64_t(15);
    if (size > s.size / 2) {
        s.oversize.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    const uint64_t head = s.head.load(std::memory_order_relaxed);
    const uint64_t pos = head & s.mask;
    const uint64_t gap = pos + size > s.size ? s.size - pos : 0;
    const uint64_t start = head + gap;
    if (start + size - s.tail.load() > s.size) {
        const uint64_t t0 = rt_now_ns();
        s.full_waits.fetch_add(1, std::memory_order_relaxed);
        producer_wait([&] { return start + size - s.tail.load() > s.size; });
        s.full_wait_ns.fetch_add(rt_now_ns() - t0, std::memory_order_relaxed);
        s.bp_events.fetch_add(1);
    }
    if (gap) write_header(head, uint32_t(gap), 0, 0, 0, 0);
    write_header(start, uint32_t(size), kind, flags, payload_len, s.seq++);
    s.res_start = start, s.res_size = size, s.res_open = 1;
    return s.base + (start & s.mask) + sizeof(rt_cmd_header);
}

void rt_cmd_commit(void) {
    if (!s.res_open) return;
    s.res_open = 0;
    s.head.exchange(s.res_start + s.res_size);
    s.records.fetch_add(1, std::memory_order_relaxed);
    s.bytes.fetch_add(s.res_size, std::memory_order_relaxed);
    raise_high_water();
    s.bytes_since_wake += s.res_size;
    if (s.bytes_since_wake > kWakeBytes || ++s.records_since_wake >= kWakeRecords) wake_consumer();
}

void rt_frame_end(void) {
    if (!s.running.load()) return;
    if (s.held.load()) {
        s.frames_produced.fetch_add(1);
        s.frames_consumed.fetch_add(1);
        return;
    }
    s.frames_produced.fetch_add(1);
    const uint64_t head = s.head.load(std::memory_order_relaxed);
    if (head + 16 - s.tail.load() > s.size) producer_wait([&] { return head + 16 - s.tail.load() > s.size; });
    write_header(head, 16, 0, RT_FLAG_FRAME_END, 0, s.seq++);
    s.head.exchange(head + 16);
    wake_consumer();
    const auto ahead = [] { return s.frames_produced.load() - s.frames_consumed.load() > uint64_t(s.max_frames); };
    if (ahead()) {
        const uint64_t t0 = rt_now_ns();
        s.frame_waits.fetch_add(1, std::memory_order_relaxed);
        producer_wait(ahead);
        s.frame_wait_ns.fetch_add(rt_now_ns() - t0, std::memory_order_relaxed);
        s.bp_events.fetch_add(1);
    }
}

int64_t rt_frames_ahead(void) {
    const int64_t n = int64_t(s.frames_produced.load() - s.frames_consumed.load()) - 1;
    return n < 0 ? 0 : n;
}

void rt_drain(void) {
    if (!s.running.load() || s.held.load()) return;
    const uint64_t head = s.head.load();
    if (head == s.tail.load()) return;
    producer_wait([&] { return s.tail.load() != head; });
}

void rt_acquire(const char* reason) {
    if (!s.running.load() || s.held.load()) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    pthread_mutex_lock(&s.mu);
    s.acquire_requested = 1;
    pthread_cond_broadcast(&s.work);
    const bool parked = s.parked;
    pthread_mutex_unlock(&s.mu);
    if (!parked) producer_wait([] { return !s.parked; });
    s.context(s.user, 1);
    s.held.store(1);
    const uint64_t wait = rt_now_ns() - t0;
    s.acquires.fetch_add(1, std::memory_order_relaxed);
    s.acquire_ns.fetch_add(wait, std::memory_order_relaxed);
    const uint64_t n = s.logged.load(std::memory_order_relaxed);
    State::LogEntry& e = s.log[n & (kLogSize - 1)];
    e.frame.store(s.frames_produced.load(), std::memory_order_relaxed);
    e.wait_ns.store(wait, std::memory_order_relaxed);
    e.reason.store(reason ? reason : "?", std::memory_order_relaxed);
    s.logged.store(n + 1, std::memory_order_release);
}

void rt_release(void) {
    if (!s.running.load() || !s.held.load()) return;
    s.context(s.user, 0);
    pthread_mutex_lock(&s.mu);
    s.acquire_requested = 0;
    pthread_cond_broadcast(&s.work);
    pthread_mutex_unlock(&s.mu);
    s.releases.fetch_add(1, std::memory_order_relaxed);
    s.held.store(0);
}

void rt_tick_at(uint64_t due_ns) {
    if (!t_on_render_thread || due_ns == 0) return;
    if (s.next_tick_ns == 0 || s.next_tick_ns > due_ns) s.next_tick_ns = due_ns;
}

uint64_t rt_render_idle_ns(void) { return s.idle_ns.load(std::memory_order_relaxed); }
uint64_t rt_backpressure_events(void) { return s.bp_events.load(std::memory_order_relaxed); }

void rt_get_stats(RenderThreadStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const auto r = [](const U64& v) { return v.load(std::memory_order_relaxed); };
    out->records = r(s.records), out->bytes = r(s.bytes);
    out->frames_produced = r(s.frames_produced), out->frames_consumed = r(s.frames_consumed);
    out->acquires = r(s.acquires), out->releases = r(s.releases), out->oversize = r(s.oversize);
    out->backpressure_waits = r(s.frame_waits), out->ring_full_waits = r(s.full_waits);
    out->backpressure_ns = r(s.frame_wait_ns), out->ring_full_ns = r(s.full_wait_ns);
    out->acquire_ns = r(s.acquire_ns), out->busy_ns = r(s.busy_ns), out->idle_ns = r(s.idle_ns);
    out->ring_high_water = r(s.high_water);
    out->max_frames = s.max_frames, out->active = s.running.load(), out->held = s.held.load();
}

int rt_acquire_events(RenderThreadAcquireEvent* out, int max) {
    const uint64_t n = s.logged.load(std::memory_order_acquire);
    int count = max < kLogSize ? max : kLogSize;
    if (uint64_t(count) > n) count = int(n);
    for (int i = 0; i < count; i++) {
        const State::LogEntry& e = s.log[(n - 1 - uint64_t(i)) & (kLogSize - 1)];
        out[i] = {e.frame.load(std::memory_order_relaxed), e.wait_ns.load(std::memory_order_relaxed),
                  e.reason.load(std::memory_order_relaxed)};
    }
    return count < 0 ? 0 : count;
}

}  // extern "C"

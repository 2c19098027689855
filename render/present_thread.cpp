// The present thread's slot queue (present_thread.h).
#include "render/present_thread.h"

#include <pthread.h>

#include <cstring>

#include "render/render_thread.h"

namespace {

enum SlotState { kFree = 0, kDrawing = 1, kQueued = 2, kPresenting = 3 };

struct State {
    PresentThreadConfig cfg{};
    pthread_mutex_t mu;
    pthread_cond_t cv;
    int sync_made = 0;
    pthread_t thread;
    int running = 0, stop_requested = 0, started = 0, start_result = 0;  // under mu, but running: caller only
    int state[4] = {};
    uint64_t token[4] = {}, fence[4] = {};
    int queue[4] = {};
    int q_head = 0, q_count = 0;
    int current = -1;
    PresentThreadStats stats{};
};

State s;

void release_fence(int slot) {
    if (s.fence[slot] && s.cfg.release) s.cfg.release(s.cfg.user, s.fence[slot]);
    s.fence[slot] = 0;
}

void* present_main(void*) {
    const int bound = s.cfg.bind(s.cfg.user, 1);
    pthread_mutex_lock(&s.mu);
    s.start_result = bound;
    s.started = 1;
    pthread_cond_broadcast(&s.cv);
    if (!bound) {
        pthread_mutex_unlock(&s.mu);
        return nullptr;
    }
    for (;;) {
        if (s.q_count > 0) {
            const int slot = s.queue[s.q_head];
            s.q_count--;
            s.q_head = (s.q_head + 1) % 4;
            s.state[slot] = kPresenting;
            const uint64_t token = s.token[slot];
            s.token[slot] = 0;
            pthread_mutex_unlock(&s.mu);
            const uint64_t t0 = rt_now_ns();
            const uint64_t fence = s.cfg.present(s.cfg.user, slot, token);
            const uint64_t took = rt_now_ns() - t0;
            pthread_mutex_lock(&s.mu);
            s.stats.presents++;
            s.stats.swap_ns += took;
            if (took > s.stats.swap_max_ns) s.stats.swap_max_ns = took;
            s.fence[slot] = fence;
            s.state[slot] = kFree;
            pthread_cond_broadcast(&s.cv);
        } else if (s.stop_requested) {
            for (int i = 0; i < s.cfg.slots; i++) release_fence(i);
            pthread_mutex_unlock(&s.mu);
            s.cfg.bind(s.cfg.user, 0);
            return nullptr;
        } else {
            pthread_cond_wait(&s.cv, &s.mu);
        }
    }
}

}  // namespace

extern "C" {

int pt_start(const PresentThreadConfig* c) {
    if (s.running || !c || !c->bind || !c->present || c->slots < 2 || c->slots > 4) return 0;
    if (!s.sync_made) {
        pthread_mutex_init(&s.mu, nullptr);
        pthread_cond_init(&s.cv, nullptr);
        s.sync_made = 1;
    }
    pthread_mutex_lock(&s.mu);
    s.cfg = *c;
    std::memset(s.state, 0, sizeof s.state);
    std::memset(s.token, 0, sizeof s.token);
    std::memset(s.fence, 0, sizeof s.fence);
    s.stats = PresentThreadStats{};
    s.q_head = s.q_count = 0;
    s.stop_requested = s.started = s.start_result = 0;
    s.state[0] = kDrawing;
    s.current = 0;
    s.stats.slots = c->slots;
    pthread_mutex_unlock(&s.mu);
    if (pthread_create(&s.thread, nullptr, present_main, nullptr) != 0) return 0;
    pthread_mutex_lock(&s.mu);
    while (!s.started) pthread_cond_wait(&s.cv, &s.mu);
    const int result = s.start_result;
    pthread_mutex_unlock(&s.mu);
    if (!result) {
        pthread_join(s.thread, nullptr);
        return 0;
    }
    s.running = 1;
    return 1;
}

void pt_stop(void) {
    if (!s.running) return;
    pthread_mutex_lock(&s.mu);
    s.stop_requested = 1;
    pthread_cond_broadcast(&s.cv);
    pthread_mutex_unlock(&s.mu);
    pthread_join(s.thread, nullptr);
    s.running = 0;
}

int pt_running(void) { return s.running; }

int pt_current(void) { return s.running ? s.current : -1; }

int pt_submit(uint64_t token, uint64_t* out_fence, uint64_t* out_wait_ns) {
    if (out_fence) *out_fence = 0;
    if (out_wait_ns) *out_wait_ns = 0;
    if (!s.running) return -1;
    pthread_mutex_lock(&s.mu);
    s.stats.submits++;
    const int cur = s.current;
    s.token[cur] = token;
    s.state[cur] = kQueued;
    s.queue[(s.q_head + s.q_count) % 4] = cur;
    if (++s.q_count > s.stats.queued_high) s.stats.queued_high = s.q_count;
    pthread_cond_broadcast(&s.cv);
    uint64_t t0 = 0;
    int found = -1;
    for (;;) {
        for (int i = 1; i <= s.cfg.slots && found < 0; i++) {
            const int slot = (cur + i) % s.cfg.slots;
            if (s.state[slot] == kFree) found = slot;
        }
        if (found >= 0) break;
        if (!t0) {
            t0 = rt_now_ns();
            s.stats.waits++;
        }
        pthread_cond_wait(&s.cv, &s.mu);
    }
    if (t0) {
        const uint64_t waited = rt_now_ns() - t0;
        s.stats.wait_ns += waited;
        if (out_wait_ns) *out_wait_ns = waited;
    }
    s.state[found] = kDrawing;
    s.current = found;
    if (out_fence) {
        *out_fence = s.fence[found];
        s.fence[found] = 0;
    } else {
        release_fence(found);
    }
    pthread_mutex_unlock(&s.mu);
    return found;
}

void pt_drain(void) {
    if (!s.running) return;
    pthread_mutex_lock(&s.mu);
    auto busy = [] {
        if (s.q_count > 0) return true;
        for (int i = 0; i < s.cfg.slots; i++)
            if (s.state[i] == kPresenting) return true;
        return false;
    };
    while (busy()) pthread_cond_wait(&s.cv, &s.mu);
    pthread_mutex_unlock(&s.mu);
}

void pt_get_stats(PresentThreadStats* out) {
    if (!out) return;
    if (!s.sync_made) {
        *out = PresentThreadStats{};
        return;
    }
    pthread_mutex_lock(&s.mu);
    *out = s.stats;
    pthread_mutex_unlock(&s.mu);
}

}  // extern "C"

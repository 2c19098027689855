// The render thread's ring on its own, with a recording executor and a context flag instead of a renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/render_thread.h"

namespace {

struct Seen {
    uint16_t kind;
    uint32_t size, payload_len;
    uint32_t first_word;
};

std::mutex s_mu;
std::vector<Seen> s_seen;
std::atomic<int> s_gate{1};          // the executor waits while 0
std::atomic<int> s_context_owner{0};  // 1 render thread, 2 the test's thread, 0 nobody
std::atomic<int> s_context_calls{0};

void exec(void*, const rt_cmd_header* h, const void* payload) {
    while (!s_gate.load()) std::this_thread::yield();
    uint32_t first = 0;
    if (h->payload_len >= 4) std::memcpy(&first, payload, 4);
    std::lock_guard<std::mutex> lock(s_mu);
    s_seen.push_back({h->kind, h->size, h->payload_len, first});
}

void context(void*, int on) {
    s_context_calls++;
    s_context_owner = on ? (rt_on_render_thread() ? 1 : 2) : 0;
}

class gl_thread_ring : public ::testing::Test {
protected:
    void start(uint64_t bytes = 1u << 20, int max_frames = 1) {
        s_seen.clear();
        s_gate = 1;
        RenderThreadConfig c{bytes, max_frames, exec, context, nullptr, nullptr};
        ASSERT_EQ(rt_start(&c), 1);
    }
    void TearDown() override {
        s_gate = 1;
        rt_stop();
    }
    static void put(uint16_t kind, uint32_t len, uint32_t word) {
        void* p = rt_cmd_begin(kind, 0, len);
        ASSERT_NE(p, nullptr);
        if (len >= 4) std::memcpy(p, &word, 4);
        rt_cmd_commit();
    }
};

TEST_F(gl_thread_ring, start_refuses_bad_rings_and_missing_callbacks) {
    RenderThreadConfig c{(1u << 20) + 16, 1, exec, context, nullptr, nullptr};
    EXPECT_EQ(rt_start(&c), 0);
    c.ring_bytes = 512u << 10;
    EXPECT_EQ(rt_start(&c), 0);
    c.ring_bytes = 1u << 20;
    c.exec = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(rt_start(nullptr), 0);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr);
}

TEST_F(gl_thread_ring, records_are_sized_sequenced_wrapped_and_executed_in_order) {
    start();
    // payload 0 -> 16 bytes, 1..16 -> 32, 17 -> 48
    const struct {
        uint32_t len, size;
    } sizes[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}};
    for (const auto& c : sizes) put(7, c.len, c.len);
    // Half the ring is the largest record; 16 bytes more is refused and counted.
    EXPECT_EQ(rt_cmd_begin(9, 0, (1u << 19) - 16 + 1), nullptr);
    // A second reservation while one is open is refused; a commit without one does nothing.
    ASSERT_NE(rt_cmd_begin(8, 0, 4), nullptr);
    EXPECT_EQ(rt_cmd_begin(8, 0, 4), nullptr);
    rt_cmd_commit();
    rt_cmd_commit();
    // Enough large records to pass the physical end: the one that does not fit starts at offset 0 behind a filler.
    for (uint32_t i = 0; i < 5; i++) put(10, (1u << 18) - 16, 100 + i);
    put(11, (1u << 19) - 16, 200);  // exactly half the ring
    rt_drain();
    RenderThreadStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.oversize, 1u);
    EXPECT_EQ(st.records, 11u);
    std::lock_guard<std::mutex> lock(s_mu);
    ASSERT_EQ(s_seen.size(), 11u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(s_seen[i].size, sizes[i].size) << i;
        EXPECT_EQ(s_seen[i].payload_len, sizes[i].len);
    }
    EXPECT_EQ(s_seen[4].kind, 8);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(s_seen[5 + i].first_word, 100 + i);
    EXPECT_EQ(s_seen[10].first_word, 200u);
    EXPECT_EQ(s_seen[10].size, 1u << 19);
}

TEST_F(gl_thread_ring, frame_end_blocks_past_the_frames_in_flight_limit) {
    start(1u << 20, 2);
    s_gate = 0;  // the executor is stuck in frame 1
    put(1, 4, 1);
    rt_frame_end();
    rt_frame_end();
    EXPECT_EQ(rt_frames_ahead(), 1);
    std::atomic<int> third_done{0};
    std::thread producer([&] {
        rt_frame_end();
        third_done = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(third_done.load(), 0);
    s_gate = 1;
    producer.join();
    RenderThreadStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.backpressure_waits, 1u);
    EXPECT_EQ(st.frames_produced, 3u);
}

TEST_F(gl_thread_ring, acquire_parks_the_thread_logs_the_reason_and_release_hands_back) {
    start();
    put(1, 4, 5);
    rt_acquire(nullptr);
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(s_context_owner.load(), 2);
    {
        std::lock_guard<std::mutex> lock(s_mu);
        EXPECT_EQ(s_seen.size(), 1u);  // drained first
    }
    rt_acquire("again");  // already held: nothing logged
    // While held a frame end only counts.
    rt_frame_end();
    EXPECT_EQ(rt_frames_ahead(), 0);
    rt_release();
    rt_release();
    for (int i = 0; i < 69; i++) {
        rt_acquire(i == 68 ? "last" : "x");
        rt_release();
    }
    RenderThreadAcquireEvent ev[100];
    ASSERT_EQ(rt_acquire_events(ev, 100), 64);
    EXPECT_STREQ(ev[0].reason, "last");
    EXPECT_STREQ(ev[1].reason, "x");
    RenderThreadStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, 70u);
    EXPECT_EQ(st.releases, 70u);
    // Stop while held keeps the context on the caller without calling back.
    rt_acquire("stop");
    const int calls = s_context_calls.load();
    rt_stop();
    EXPECT_EQ(s_context_calls.load(), calls);
    EXPECT_EQ(s_context_owner.load(), 2);
}

TEST_F(gl_thread_ring, stop_executes_everything_and_leaves_the_context_on_the_caller) {
    start();
    for (uint32_t i = 0; i < 300; i++) put(3, 8, i);
    rt_frame_end();
    rt_stop();
    EXPECT_EQ(s_context_owner.load(), 2);
    std::lock_guard<std::mutex> lock(s_mu);
    ASSERT_EQ(s_seen.size(), 300u);
    EXPECT_EQ(s_seen.back().first_word, 299u);
}

}  // namespace

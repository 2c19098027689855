// The present thread's slot queue with counting callbacks instead of a context and swaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/present_thread.h"
#include "scoped_state.h"

namespace {

std::atomic<int> s_gate{1};  // presents wait while 0
std::mutex s_mu;
std::vector<std::pair<int, uint64_t>> s_presented;  // slot, token
std::vector<uint64_t> s_released;
std::atomic<int> s_bind_ok{1}, s_unbinds{0};

int bind(void*, int on) {
    if (!on) s_unbinds++;
    return on ? s_bind_ok.load() : 1;
}
uint64_t present(void*, int slot, uint64_t token) {
    while (!s_gate.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(s_mu);
    s_presented.push_back({slot, token});
    return 1000 + token;  // the fence
}
void release(void*, uint64_t fence) {
    std::lock_guard<std::mutex> lock(s_mu);
    s_released.push_back(fence);
}

class gl_thread_present : public ::testing::Test {
protected:
    void start(int slots) {
        s_presented.clear();
        s_released.clear();
        s_gate = 1;
        const PresentThreadConfig c{slots, bind, present, release, nullptr};
        ASSERT_EQ(pt_start(&c), 1);
    }
    void TearDown() override {
        s_gate = 1;
        pt_stop();
    }
};

TEST_F(gl_thread_present, refuses_bad_configurations_and_answers_minus_one_when_stopped) {
    // Before any start the statistics are zeros: earlier tests of this program started the thread, so a fresh
    // process of it answers.
    {
        const vexlan_test::Restore<std::string> style(testing::GTEST_FLAG(death_test_style), "threadsafe");
        EXPECT_EXIT(
            {
                PresentThreadStats st;
                pt_get_stats(&st);
                std::exit(st.submits + st.presents + uint64_t(st.slots) == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    for (int slots : {1, 5}) {
        const PresentThreadConfig c{slots, bind, present, release, nullptr};
        EXPECT_EQ(pt_start(&c), 0) << slots;
    }
    s_bind_ok = 0;
    const PresentThreadConfig c{2, bind, present, release, nullptr};
    EXPECT_EQ(pt_start(&c), 0);
    s_bind_ok = 1;
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
    uint64_t fence = 7, wait = 7;
    EXPECT_EQ(pt_submit(1, &fence, &wait), -1);
    EXPECT_EQ(fence, 0u);
    EXPECT_EQ(wait, 0u);
}

TEST_F(gl_thread_present, with_two_slots_the_second_submit_waits_for_the_first_present) {
    start(2);
    EXPECT_EQ(pt_current(), 0);
    s_gate = 0;  // slot 0's present does not finish yet
    uint64_t fence = 9, wait = 9;
    EXPECT_EQ(pt_submit(1, &fence, &wait), 1);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(fence, 0u);
    std::atomic<int> got{-2};
    std::thread drawer([&] {
        uint64_t f = 0;
        got = pt_submit(2, &f, nullptr);
        EXPECT_EQ(f, 1001u);  // slot 0 comes back with the fence its present left
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got.load(), -2);
    s_gate = 1;
    drawer.join();
    EXPECT_EQ(got.load(), 0);
    pt_drain();
    PresentThreadStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 2u);
    EXPECT_EQ(st.presents, 2u);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_EQ(st.slots, 2);
    std::lock_guard<std::mutex> lock(s_mu);
    ASSERT_EQ(s_presented.size(), 2u);
    EXPECT_EQ(s_presented[0], (std::pair<int, uint64_t>{0, 1}));
    EXPECT_EQ(s_presented[1], (std::pair<int, uint64_t>{1, 2}));
}

TEST_F(gl_thread_present, stop_presents_the_queue_and_releases_uncollected_fences) {
    start(4);
    const int unbinds = s_unbinds.load();
    s_gate = 0;
    EXPECT_EQ(pt_submit(10, nullptr, nullptr), 1);
    EXPECT_EQ(pt_submit(11, nullptr, nullptr), 2);
    s_gate = 1;
    pt_stop();
    EXPECT_EQ(s_unbinds.load(), unbinds + 1);
    std::lock_guard<std::mutex> lock(s_mu);
    ASSERT_EQ(s_presented.size(), 2u);
    EXPECT_EQ(s_presented[1].second, 11u);
    // Both fences were left in their slots when the thread ended.
    std::vector<uint64_t> released = s_released;
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<uint64_t>{1010, 1011}));
}

}  // namespace

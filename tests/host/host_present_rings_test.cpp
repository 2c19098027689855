// The screenshot hand-over between the debug server's thread and the presenter, and the presentation rings.
#include "host/host_present_rings.h"

#include <gtest/gtest.h>

#include <vector>

#include <string>
#include <thread>

#include "fake_gpu_services.h"
#include "fake_host_clock.h"
#include "host/host_globals.h"

namespace {

TEST(screenshot_handover, the_last_request_wins_and_every_attempt_advances_the_sequence) {
    g_headless = 0;
    char path[512];
    EXPECT_EQ(present_shot_take(path, sizeof path), 0);
    // Requests come from another thread; the second replaces the first.
    std::thread debug([] {
        EXPECT_EQ(present_shot_request("/tmp/first.png"), 1);
        EXPECT_EQ(present_shot_request("/tmp/second.png"), 1);
    });
    debug.join();
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_take(path, sizeof path), 1);
    EXPECT_STREQ(path, "/tmp/second.png");
    EXPECT_EQ(present_shot_take(path, sizeof path), 0);
    present_shot_done(0);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    // A path is truncated to the buffer; a zero-size buffer takes nothing.
    ASSERT_EQ(present_shot_request("/tmp/abcdef.png"), 1);
    EXPECT_EQ(present_shot_take(path, 0), 0);
    ASSERT_EQ(present_shot_take(path, 5), 1);
    EXPECT_STREQ(path, "/tmp");
}

TEST(screenshot_handover, refusals) {
    g_headless = 0;
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(psx_video_telemetry_capture(std::string(512, 'a').c_str()), 0);
    g_headless = 1;
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request("/tmp/shot.png"), 0);
    char path[64];
    EXPECT_EQ(present_shot_take(path, sizeof path), 0);
    EXPECT_EQ(present_shot_seq(), seq);
    g_headless = 0;
}

TEST(present_rings, sequences_that_were_overwritten_are_gone) {
    const uint64_t base = present_ring_total();
    for (int i = 0; i < 4100; i++) present_ring_commit(PRESENT_MODE_NATIVE43, 320, 240 + i % 2, 320);
    PresentRingRecord r{};
    EXPECT_EQ(present_ring_get(base + 3, &r), 0);
    ASSERT_EQ(present_ring_get(base + 4, &r), 1);
    EXPECT_EQ(r.height, 240);
    ASSERT_EQ(present_ring_get(base + 4099, &r), 1);
    EXPECT_EQ(r.height, 241);
    EXPECT_EQ(r.mode, PRESENT_MODE_NATIVE43);
    EXPECT_EQ(present_ring_get(base + 4100, &r), 0);

    for (uint64_t f = 1; f <= 128u * 600; f++) stack_profile_note(f);
    StackProfileRecord s{};
    ASSERT_EQ(stack_profile_get(g_stack_prof_seq - 1, &s), 1);
    EXPECT_EQ(s.frame, 128u * 600);
    EXPECT_EQ(stack_profile_get(g_stack_prof_seq - 513, &s), 0);
}

// The netplay timing line's present gaps: the 95th percentile is the sample at (n * 95 - 95) / 100 of the sorted
// gaps, with the largest beside it; none gives zeros.
TEST(present_rings, netplay_present_gap_percentile) {
    const struct {
        std::vector<uint32_t> gaps;
        uint32_t p95, max;
    } cases[] = {
        {{}, 0, 0},
        {{17}, 17, 17},
        {{40, 16, 17}, 17, 40},
        {std::vector<uint32_t>(19, 16), 16, 16},
    };
    for (const auto& c : cases) {
        uint32_t p95 = 99, max = 99;
        present_gap_stats(c.gaps, &p95, &max);
        EXPECT_EQ(p95, c.p95) << c.gaps.size();
        EXPECT_EQ(max, c.max) << c.gaps.size();
    }
    std::vector<uint32_t> twenty;
    for (uint32_t i = 1; i <= 20; i++) twenty.push_back(21 - i);  // 20 .. 1
    uint32_t p95 = 0, max = 0;
    present_gap_stats(twenty, &p95, &max);
    EXPECT_EQ(p95, 19u);  // index (20 * 95 - 95) / 100 = 18 of 1 .. 20
    EXPECT_EQ(max, 20u);
}

// The gaps of a match are its own: the time between two matches in one process is no present gap of the second.
TEST(present_rings, a_new_session_measures_only_its_own_present_gaps) {
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    vexlan_test::fake_netplay_active = 1;
    vexlan_test::FakeHostClock clock;
    const auto match = [&] {
        present_session_reset();  // as each session starts
        for (int i = 0; i < 4; i++) {
            netplay_note_present();
            clock.advance(16000);  // 16 ms
        }
        uint32_t p95 = 0, max = 0;
        netplay_present_gaps_take(&p95, &max);
        return max;
    };
    EXPECT_EQ(match(), 16u);
    clock.advance(60000000);  // a minute in the launcher
    EXPECT_EQ(match(), 16u);
    vexlan_test::fake_netplay_active = 0;
    unsetenv("PSX_NETPLAY_TIMING");
    present_session_reset();
}

}  // namespace

// The wall-clock frame pacer and the host deadline wait against a fake 1 MHz counter: the fixed grid, the
// twelve-period resynchronisation, the one-period cap, sleeping to 200 us before the deadline and spinning the rest;
// and the interpolation schedule and flip tracker that decide the blended display refreshes.
#include "host/frame_pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fake_host_clock.h"
#include "render/frame_interpolation.h"
#include "host/host_deadline.h"

namespace {

using vexlan_test::FakeHostClock;

constexpr double kNtscMs = 16.683350016683352;
constexpr uint64_t kNtscTicks = 16683;  // truncated at 1 MHz

TEST(pacer_frame_wait, grid_resync_and_cap) {
    const struct {
        const char* name;
        uint64_t deadline_offset;  // deadline relative to now before the call; 0 = not started
        int64_t late_periods;      // alternatively: now this many periods after the deadline
        bool waits;
        int64_t deadline_after;  // relative to the old deadline; INT64_MIN: now + period
    } cases[] = {
        {"first call", 0, -1, false, std::numeric_limits<int64_t>::min()},
        {"on the grid", 5000, -1, true, int64_t(kNtscTicks)},
        {"eleven periods late", 0, 11, false, int64_t(kNtscTicks)},
        {"twelve periods late", 0, 12, false, std::numeric_limits<int64_t>::min()},
        {"three periods ahead", 3 * kNtscTicks, -1, true, int64_t(kNtscTicks)},
    };
    for (const auto& c : cases) {
        FakeHostClock clock;
        uint64_t deadline = 0;
        if (c.deadline_offset) deadline = clock.now() + c.deadline_offset;
        if (c.late_periods >= 0) {
            deadline = clock.now();
            clock.advance(uint64_t(c.late_periods) * kNtscTicks);
        }
        const uint64_t before = clock.now(), old_deadline = deadline;
        frame_pacer_wait(&deadline, kNtscMs);
        const uint64_t waited = clock.now() - before;
        if (c.deadline_after == std::numeric_limits<int64_t>::min())
            EXPECT_EQ(deadline, before + kNtscTicks) << c.name;  // the first read is the call's "now"
        else
            EXPECT_EQ(deadline, old_deadline + uint64_t(c.deadline_after)) << c.name;
        if (!c.waits) {
            EXPECT_LE(waited, 2u) << c.name;
            EXPECT_TRUE(clock.sleeps().empty()) << c.name;
        } else if (c.deadline_offset > kNtscTicks) {
            // Never more than one period, even when the deadline lies further ahead.
            EXPECT_GE(waited, kNtscTicks) << c.name;
            EXPECT_LE(waited, kNtscTicks + 3) << c.name;
        } else {
            EXPECT_GE(clock.now(), old_deadline) << c.name;
            EXPECT_LE(clock.now(), old_deadline + 2) << c.name;
        }
    }
}

TEST(pacer_frame_wait, a_steady_grid_absorbs_a_slow_frame) {
    FakeHostClock clock;
    uint64_t deadline = 0;
    frame_pacer_wait(&deadline, kNtscMs);
    const uint64_t origin = deadline;
    std::vector<uint64_t> wake;
    for (int frame = 0; frame < 10; frame++) {
        clock.advance(frame == 4 ? 3 * kNtscTicks : 2000);  // one frame of work takes three periods
        frame_pacer_wait(&deadline, kNtscMs);
        wake.push_back(clock.now());
    }
    EXPECT_EQ(deadline, origin + 10 * kNtscTicks);  // the grid never shifted
    // Frames 5 and 6 run unpaced to catch up; from frame 7 on every frame wakes on its grid instant again.
    for (int frame = 7; frame < 10; frame++) {
        const uint64_t due = origin + uint64_t(frame) * kNtscTicks;
        EXPECT_GE(wake[size_t(frame)], due) << frame;
        EXPECT_LE(wake[size_t(frame)], due + 2) << frame;
    }
}

TEST(pacer_deadline_wait, sleeps_to_200us_before_then_spins) {
    const struct {
        uint64_t left;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {250, {}},          // 300 us or less: spin only
        {1000, {800}},      // sleep to 200 us before, then spin
        {2500000, {999800, 999800, 500198}},  // slices of at most a second
    };
    for (const auto& c : cases) {
        FakeHostClock clock;
        const uint64_t deadline = clock.now() + c.left;
        const uint64_t waited = psx_host_wait_until(deadline, FakeHostClock::kFrequency, 10000000);
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.left;
        EXPECT_GE(clock.now(), deadline) << c.left;
        EXPECT_LE(clock.now(), deadline + 2) << c.left;
        EXPECT_GE(waited, c.left - 1) << c.left;
    }
}

TEST(pacer_deadline_wait, nothing_to_wait_for_returns_at_once) {
    FakeHostClock clock;
    const uint64_t now = clock.now();
    const struct {
        uint64_t deadline, frequency, longest;
    } cases[] = {{0, 1000000, 1000}, {now + 500, 0, 1000}, {now + 500, 1000000, 0}, {now - 10, 1000000, 1000}};
    for (const auto& c : cases) {
        EXPECT_EQ(psx_host_wait_until(c.deadline, c.frequency, c.longest), 0u);
        EXPECT_TRUE(clock.sleeps().empty());
    }
    EXPECT_LE(clock.now(), now + 4);  // at most a counter read per case
}

TEST(pacer_deadline_wait, sleep_lengths) {
    constexpr uint64_t f = 1000000;
    // psx_host_deadline_sleep_us: the sleep of one pass; never more than a second less 200 us.
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000000, f, 10000000), 999800u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 1000, f, 10000000), 800u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 300, f, 10000000), 0u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 1000, f, 500), 300u);  // capped by the longest wait
    EXPECT_EQ(psx_host_deadline_sleep_us(10, 5, f, 1000), 0u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 1000, 0, 1000), 0u);
    EXPECT_EQ(psx_host_deadline_sleep_us(0, 1000, f, 0), 0u);
    // frame_pacing_sleep_ms: whole milliseconds less the last one, which the caller spins.
    EXPECT_EQ(frame_pacing_sleep_ms(0, 1900, f, 100000), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5500, f, 100000), 4u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 5500, f, 3000), 2u);
    EXPECT_EQ(frame_pacing_sleep_ms(9, 5, f, 3000), 0u);
    EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}

TEST(pacer_deadline_wait, millisecond_sleeps_are_capped_at_1000_seconds) {
    FakeHostClock clock;
    const struct {
        uint32_t ms;
        std::vector<uint32_t> sleeps;
    } cases[] = {{0, {}}, {1, {1000}}, {1000000, {1000000000u}}, {2000000, {1000000000u}}};
    for (const auto& c : cases) {
        clock.clear_sleeps();
        psx_host_sleep_ms(c.ms);
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.ms;
    }
    const uint64_t a = psx_host_mono_ms(), b = psx_host_mono_ms();
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0u);
}

TEST(pacer_interpolation_schedule, sixty_hz_source_on_a_144_hz_display) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, 1000000, 60.0, 144.0), 1);
    uint64_t instant = 0;
    float weight = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1000000, &instant, &weight), 1);
    EXPECT_EQ(instant, 1006944u);
    EXPECT_NEAR(weight, 0.4167f, 1e-4);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1000000, &instant, &weight), 1);
    EXPECT_EQ(instant, 1013889u);
    EXPECT_NEAR(weight, 0.8333f, 1e-4);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 1000000, &instant, &weight), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 1016667u);
}

TEST(pacer_interpolation_schedule, phases_rejections_and_weights) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    // Rates the schedule refuses leave it reset.
    const double bad[][2] = {{30.0, 25.0}, {0.5, 60.0}, {60.0, 1001.0}, {NAN, 60.0}};
    for (const auto& r : bad) {
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000000, 1000000, r[0], r[1]), 0) << r[0] << " " << r[1];
        EXPECT_EQ(s.display_period, 0.0);
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 1000000, nullptr, nullptr), 0);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1000000, 0, 60.0, 120.0), 0);

    // A phase begun on time follows the previous one; five source periods late it starts at now.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, 1000000, 50.0, 100.0), 1);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1020000, 1000000, 50.0, 100.0), 1);
    EXPECT_DOUBLE_EQ(s.phase_start, 1020000.0);
    EXPECT_DOUBLE_EQ(s.phase_end, 1040000.0);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1040000 + 5 * 20000, 1000000, 50.0, 100.0), 1);
    EXPECT_DOUBLE_EQ(s.phase_start, 1140000.0);
    EXPECT_DOUBLE_EQ(s.display_cursor, 1150000.0);

    // An end weight below the start weight is raised to it; past the phase end the instant is the end.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1160000, 1000000, 50.0, 100.0, 0.6, 0.4), 1);
    EXPECT_DOUBLE_EQ(s.weight_start, 0.6);
    EXPECT_DOUBLE_EQ(s.weight_end, 0.6);
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1180000, 1000000, 50.0, 100.0, 0.2, 0.9), 1);
    uint64_t instant = 0;
    float weight = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1300000, &instant, &weight), 1);
    EXPECT_EQ(instant, uint64_t(s.phase_end));
    EXPECT_FLOAT_EQ(weight, 0.9f);

    // The due loop lands on the last refresh due and stays there until consumed.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 2000000, 1000000, 50.0, 100.0), 1);
    ASSERT_EQ(frame_interpolation_schedule_due(&s, 2035000, &instant, 1e12), 1);
    EXPECT_EQ(instant, 2030000u);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 2035000, &instant, 1e12), 1);
    frame_interpolation_schedule_consume(&s);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 2035000, &instant, 1e12), 0);
    EXPECT_EQ(frame_interpolation_schedule_due(nullptr, 2035000, &instant, 1e12), 0);
}

TEST(pacer_flip_tracker, windows_and_learned_cadence) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    double a = -1, b = -1;
    // The first new frame after a reset learns nothing.
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &a, &b), 0u);
    EXPECT_EQ(t.vblanks_per_frame, 1u);
    frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
    frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
    // Shown three vblanks: cadence 3, windows in thirds, then clamped at 1 on a fourth vblank.
    const double expect[][2] = {{0, 1.0 / 3}, {1.0 / 3, 2.0 / 3}, {2.0 / 3, 1}, {1, 1}};
    for (int v = 0; v < 4; v++) {
        EXPECT_EQ(frame_flip_tracker_vblank(&t, v == 0, &a, &b), uint32_t(v));
        EXPECT_NEAR(a, expect[v][0], 1e-12) << v;
        EXPECT_NEAR(b, expect[v][1], 1e-12) << v;
    }
    EXPECT_EQ(t.vblanks_per_frame, 3u);
    for (int v = 0; v < 3; v++) frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
    frame_flip_tracker_vblank(&t, 1, nullptr, nullptr);  // after 7 vblanks: the cadence caps at 4
    EXPECT_EQ(t.vblanks_per_frame, 4u);
    EXPECT_EQ(t.flips_seen, 3u);
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 0, &a, &b), 0u);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 1.0);

    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 240, 0, 0), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 0, 0, 0, 0), 1);
}

}  // namespace

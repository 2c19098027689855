// The two dynamic-resolution controllers fed synthetic windows: limits, busy and headroom decisions with their
// reasons, the area-based down target, undoing steps that did not lower the load and the doubling blocks after them,
// thin windows, fast descent and the two-strike rule.
#include "host/dynamic_resolution.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kFrame = 1.0 / 60.0;

// One closed frame-time window (0.5 s of guest frames) at the given load, with `late` late samples.
int32_t feed(DynresState& s, double load, int late, double& now) {
    int32_t level = s.level;
    for (int i = 0; i < 30; i++) {
        const double elapsed = i < late ? kFrame * 1.5 : kFrame;
        now += elapsed;
        const DynresWindow w{kFrame, elapsed, load * kFrame, 0};
        level = dynres_sample(&s, &w, now);
    }
    return level;
}

TEST(dynres_frame_time, limits_ignored_samples_and_forces) {
    DynresState s;
    dynres_init(&s, nullptr, 0, 40, 50);
    EXPECT_EQ(s.min_level, 1);
    EXPECT_EQ(s.max_level, 32);
    EXPECT_EQ(s.level, 32);
    EXPECT_STREQ(s.reason, "start");
    const DynresWindow zero{0.0, kFrame, kFrame, 0};
    double now = 0;
    EXPECT_EQ(dynres_sample(&s, &zero, 1.0), 32);
    EXPECT_EQ(s.win_samples, 0);
    EXPECT_EQ(dynres_force(&s, 6), 6);
    EXPECT_STREQ(s.reason, "forced");
    EXPECT_EQ(feed(s, 3.0, 30, now), 6);  // forced: nothing moves it
    EXPECT_EQ(dynres_force(&s, 0), 6);
    EXPECT_STREQ(s.reason, "force released");
    EXPECT_DOUBLE_EQ(dynres_predict(&s, 4, 2, 1.2), 1.2 * (0.6 * 4 / 16 + 0.4));
}

TEST(dynres_frame_time, busy_windows_step_down_to_the_predicted_target) {
    const struct {
        const char* name;
        double first_load, second_load;
        int late;
        int32_t start, after_first, after_second;
        const char* reason;
    } cases[] = {
        {"two windows above 0.92", 0.95, 0.93, 0, 4, 4, 3, "busy for two windows"},
        {"late frames", 0.9, 0.2, 2, 4, 3, 3, "busy with late frames"},
        {"area target", 1.2, 0.2, 6, 4, 2, 2, "busy with late frames"},
        {"one window above 0.92", 0.95, 0.5, 0, 4, 4, 4, "start"},
    };
    for (const auto& c : cases) {
        DynresState s;
        dynres_init(&s, nullptr, 1, 8, c.start);
        double now = 100.0;
        EXPECT_EQ(feed(s, c.first_load, c.late, now), c.after_first) << c.name;
        EXPECT_EQ(feed(s, c.second_load, 0, now), c.after_second) << c.name;
        EXPECT_STREQ(s.reason, c.reason) << c.name;
    }
}

TEST(dynres_frame_time, an_ineffective_down_step_is_undone_and_blocks_down_steps_doubling) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 8, 4);
    double now = 100.0;
    double blocks[2];
    for (double& block : blocks) {
        ASSERT_EQ(feed(s, 1.2, 6, now), 2);           // busy: down to the area target
        ASSERT_EQ(feed(s, 1.2, 6, now), 2);           // the probe's first window decides nothing
        ASSERT_EQ(feed(s, 1.2, 6, now), 2);           // the load did not fall: ineffective
        EXPECT_STREQ(s.reason, "down step did not lower the load (not resolution-bound)");
        block = s.down_blocked_until - now;
        ASSERT_EQ(feed(s, 1.2, 6, now), 2);           // the undo waits a second
        ASSERT_EQ(feed(s, 1.2, 6, now), 4);
        EXPECT_STREQ(s.reason, "undo");
        EXPECT_EQ(feed(s, 1.2, 6, now), 4);           // down steps blocked
        now = s.down_blocked_until + 3.0;
    }
    EXPECT_NEAR(blocks[0], 30.0, 1e-9);
    EXPECT_NEAR(blocks[1], 60.0, 1e-9);
    EXPECT_EQ(s.n_undo, 2u);
}

TEST(dynres_frame_time, headroom_steps_up_when_a_frame_has_room) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 8, 2);
    double now = 100.0;
    for (int i = 0; i < 6; i++) ASSERT_EQ(feed(s, 0.2, 0, now), 2);  // three seconds of headroom
    EXPECT_EQ(s.up_ready, 1);
    // A sample without room for the change's cost waits; the next roomy one steps.
    const DynresWindow tight{kFrame, kFrame, kFrame - 0.001, 0};
    EXPECT_EQ(dynres_sample(&s, &tight, now += kFrame), 2);
    const DynresWindow roomy{kFrame, kFrame, 0.2 * kFrame, 0};
    EXPECT_EQ(dynres_sample(&s, &roomy, now += kFrame), 3);
    EXPECT_STREQ(s.reason, "headroom");
    // A busy window soon after blocks up steps into level 3 for 10 s.
    feed(s, 1.2, 6, now);
    feed(s, 1.2, 6, now);
    EXPECT_LT(s.level, 3);
    EXPECT_NEAR(dynres_up_blocked_s(&s, 3, now), 10.0 - (now - s.last_down_t), 1e-9);
    EXPECT_EQ(s.n_up_blocks, 1u);
}

// One closed render-time window (0.25 s) at the given load; frames per sample and back-pressure share given.
int32_t feed_rt(DynrtState& s, double load, double& now, int frames = 1, double bp = 0.0, double slow = 1.0) {
    int32_t level = s.level;
    for (int i = 0; i < 15; i++) {
        const double elapsed = kFrame * slow;
        now += elapsed;
        const DynrtWindow w{kFrame, elapsed, frames, load * kFrame * frames, bp * elapsed, 0, 0.0};
        level = dynrt_sample(&s, &w, now);
    }
    return level;
}

TEST(dynres_render_time, budget_decisions) {
    const struct {
        const char* name;
        double load, bp, slow;
        int frames;
        int32_t after_one, after_two;
        const char* reason;
    } cases[] = {
        {"over the interval", 1.1, 0.0, 1.0, 1, 7, 7, "render cost over the interval"},
        {"over budget needs two", 0.9, 0.0, 1.0, 1, 8, 7, "render cost over budget"},
        {"queue full", 0.5, 0.1, 1.0, 1, 7, 7, "queue full (render thread behind)"},
        {"thin windows", 2.0, 0.0, 1.0, 0, 8, 8, "start"},
        {"guest-bound", 0.5, 0.0, 1.5, 1, 8, 8, "guest-bound (no step)"},
    };
    for (const auto& c : cases) {
        DynrtState s;
        dynrt_init(&s, nullptr, 1, 8, 8);
        s.descent_armed = 0;  // one level at a time here
        double now = 100.0;
        EXPECT_EQ(feed_rt(s, c.load, now, c.frames, c.bp, c.slow), c.after_one) << c.name;
        if (c.after_one == c.after_two) {
            EXPECT_STREQ(s.reason, c.reason) << c.name;
            continue;
        }
        EXPECT_EQ(feed_rt(s, c.load, now, c.frames, c.bp, c.slow), c.after_two) << c.name;
        EXPECT_STREQ(s.reason, c.reason) << c.name;
    }
}

TEST(dynres_render_time, fast_descent_and_two_strikes) {
    DynrtState s;
    dynrt_init(&s, nullptr, 1, 8, 8);
    EXPECT_EQ(dynrt_descent_target(&s, 8, 2.0), 4);
    double now = 100.0;
    EXPECT_EQ(feed_rt(s, 2.0, now), 4);
    EXPECT_STREQ(s.reason, "fast descent (predicted from area)");
    EXPECT_EQ(s.n_fast_descent, 1u);

    // Two down steps whose cost did not fall: back to the higher start, down steps blocked 20 s.
    dynrt_init(&s, nullptr, 1, 8, 6);
    s.descent_armed = 0;
    now = 200.0;
    ASSERT_EQ(feed_rt(s, 1.1, now), 5);
    ASSERT_EQ(feed_rt(s, 1.1, now), 5);  // the probe's first window
    ASSERT_EQ(feed_rt(s, 1.1, now), 4);  // a strike, then the load still over the interval steps again
    ASSERT_EQ(feed_rt(s, 1.1, now), 4);
    ASSERT_EQ(feed_rt(s, 1.1, now), 6);
    EXPECT_STREQ(s.reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_NEAR(s.down_blocked_until - now, 20.0, 1e-9);
    EXPECT_EQ(feed_rt(s, 1.1, now), 6);
}

}  // namespace

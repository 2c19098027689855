// The stereo shed policy: streaks of skipped pairs over budget, probe pairs, the hysteresis band and the environment
// overrides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render/stereo_shed_policy.h"

namespace {

PSXStereoShedPolicy over_budget() {
    PSXStereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, 10);
    stereo_shed_policy_note_pair(&p, 0, 1, 20);
    return p;
}

TEST(stereo_shed_policy, sheds_a_streak_then_probes) {
    PSXStereoShedPolicy p = over_budget();
    EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 20.0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1 + i), 1) << i;
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 20), 0) << "the ninth is a probe pair";
    EXPECT_EQ(p.probe, 1);
    // A probe of 8 ms replaces the average and ends the streak.
    EXPECT_EQ(stereo_shed_policy_note_pair(&p, 30, 1, 8), 8.0);
    EXPECT_EQ(p.shedding, 0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 31), 0);
    EXPECT_EQ(p.total_sheds, 8u);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 45), 15u);

    // A probe of 12 ms keeps the streak; the next pair is shed with a fresh count.
    p = over_budget();
    stereo_shed_policy_should_shed(&p, 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 300), 0) << "probe after 250 ms";
    stereo_shed_policy_note_pair(&p, 300, 1, 12);
    EXPECT_EQ(p.shedding, 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 301), 1);
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 1u);
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 310), 10u);
    p.streak_start_ms = 0;
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 0x1FFFFFFFFull), 0xFFFFFFFFu);
}

TEST(stereo_shed_policy, hysteresis_band_and_budget_zero) {
    struct Case {
        double avg;
        int shedding_before;
        int shed;
    } cases[] = {{9.5, 1, 1}, {9.5, 0, 0}, {8.9, 1, 0}, {10.5, 0, 1}};
    for (const Case& c : cases) {
        PSXStereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_set_budget(&p, 10);
        p.avg_ms = c.avg;
        p.shedding = c.shedding_before;
        EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), c.shed) << c.avg << " " << c.shedding_before;
    }
    PSXStereoShedPolicy p;
    stereo_shed_policy_init(&p);
    EXPECT_EQ(stereo_shed_policy_set_budget(&p, -3), 0.0);
    stereo_shed_policy_note_pair(&p, 0, 0, 0.5);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 1) << "a budget of 0 does not switch shedding off";
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 5), 0u) << "no full pair yet";
    p.enabled = 0;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2), 0);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 2), 0);
    stereo_shed_policy_reset(&p);
    EXPECT_EQ(p.pairs, 0u);
    EXPECT_EQ(p.total_sheds, 1u) << "reset keeps the totals";
}

TEST(stereo_shed_policy, environment_overrides) {
    struct Case {
        const char* name;
        const char* value;
        double want;
    } cases[] = {
        {"PSX_STEREO_SHED_MAX_STREAK", "0x10", 16},   {"PSX_STEREO_SHED_MAX_STREAK", "1000", 240},
        {"PSX_STEREO_SHED_MAX_STREAK", "0", 1},       {"PSX_STEREO_SHED_PROBE_MS", "3", 10},
        {"PSX_STEREO_SHED_PROBE_MS", "abc", 10},      {"PSX_STEREO_SHED_PROBE_MS", "400.5", 400.5},
        {"PSX_STEREO_SHED_HYSTERESIS", "2", 1},       {"PSX_STEREO_SHED_HYSTERESIS", "x", 0.5},
        {"PSX_STEREO_SHED", "0", 0},                  {"PSX_STEREO_SHED", "yes", 1},
    };
    for (const Case& c : cases) {
        PSXStereoShedPolicy p;
        stereo_shed_policy_init(&p);
        ASSERT_EQ(setenv(c.name, c.value, 1), 0);
        stereo_shed_policy_configure_from_env(&p);
        unsetenv(c.name);
        const std::string name = c.name;
        const double got = name.ends_with("MAX_STREAK")   ? p.max_streak
                           : name.ends_with("PROBE_MS")   ? p.probe_ms
                           : name.ends_with("HYSTERESIS") ? p.hysteresis
                                                          : p.enabled;
        EXPECT_EQ(got, c.want) << c.name << "=" << c.value;
    }
    PSXStereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_configure_from_env(&p);
    EXPECT_EQ(p.max_streak, 8u) << "unset leaves the initial value";
}

}  // namespace

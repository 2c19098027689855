// Planning in-between passes: phases for the display instants of a frame interval, thinning and budget caps, the
// blend pair for a display instant, generation slots and the pass cost model.
#include <gtest/gtest.h>

#include <vector>

#include "render/render_pass_plan.h"

namespace {

std::vector<uint32_t> plan(RenderPassPlanInput in, uint32_t* candidates = nullptr) {
    uint32_t out[RENDER_PASS_MAX_PHASES] = {};
    const int n = render_pass_plan_phases(&in, out, candidates);
    return std::vector<uint32_t>(out, out + (n > 0 ? n : 0));
}

RenderPassPlanInput input(double first, double display, double start, double frame, double cost, double budget,
                          uint32_t limit) {
    return RenderPassPlanInput{first, display, start, frame, cost, budget, limit};
}

TEST(render_pass_plan, phases_of_the_display_instants_inside_a_frame) {
    struct Case {
        const char* name;
        RenderPassPlanInput in;
        std::vector<uint32_t> want;
    } cases[] = {
        {"instant on frame_start moves on", input(0, 1, 0, 4, 0, -1, 16), {16384, 32768, 49152}},
        {"within 1/64 after the start is skipped", input(0.01, 1, 0, 1, 0, -1, 16), {}},
        {"cost 0 with a budget: one pass, the middle one", input(0, 1, 0, 4, 0, 5, 16), {32768}},
        {"budget 0: none", input(0, 1, 0, 4, 0, 0, 16), {}},
        {"budget of two passes", input(0, 1, 0, 4, 1.5, 3.2, 16), {16384, 49152}},
        {"limit 0 refuses", input(0, 1, 0, 4, 0, -1, 0), {}},
        {"bad period", input(0, 0, 0, 4, 0, -1, 16), {}},
        {"first display past the frame", input(9, 1, 0, 4, 0, -1, 16), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(plan(c.in), c.want) << c.name;

    // 64 candidates (0.016 + k x 0.0155 of the interval): thinned evenly to the limit.
    uint32_t candidates = 0;
    const std::vector<uint32_t> all = plan(input(0.016, 0.0155, 0, 1, 0, -1, 64), &candidates);
    EXPECT_EQ(candidates, 64u);
    EXPECT_EQ(all.size(), 16u);
    const std::vector<uint32_t> three = plan(input(0.016, 0.0155, 0, 1, 0, -1, 3));
    ASSERT_EQ(three.size(), 3u);
    const int index[] = {10, 32, 53};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(three[i], (0.016 + index[i] * 0.0155) * 65536.0, 1.0) << i;
}

TEST(render_pass_plan, blend_pair_for_a_display_instant) {
    const uint32_t stamps[] = {0, 16384, 32768, 49152};
    uint32_t lo = 9, hi = 9;
    float w = -1;
    struct Case {
        double phase;
        uint32_t lo, hi;
        float w;
    } cases[] = {
        {0.0, 0, 0, 0},       {0.25, 1, 1, 0},       {0.2505, 1, 1, 0},  {0.375, 1, 2, 0.5f},
        {0.9, 3, 3, 0},       {0.4995, 2, 2, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(render_pass_gen_select(stamps, 4, &lo, &hi, &w, c.phase), 1) << c.phase;
        EXPECT_EQ(lo, c.lo) << c.phase;
        EXPECT_EQ(hi, c.hi) << c.phase;
        EXPECT_FLOAT_EQ(w, c.w) << c.phase;
    }
    EXPECT_EQ(render_pass_gen_select(stamps, 4, &lo, &hi, &w, 4.5), 0);
    EXPECT_EQ(render_pass_select(stamps, 4, &lo, &hi, &w, 4.5), 1);
    EXPECT_EQ(render_pass_gen_select(stamps, 0, &lo, &hi, &w, 0.3), 0);
    ASSERT_EQ(render_pass_gen_select_mode(stamps, 4, 1, &lo, &hi, &w, 0.375), 1);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 1u);
    EXPECT_EQ(w, 0.0f);
}

TEST(render_pass_plan, generation_slots) {
    const uint64_t stamps[] = {5, 9, 3};
    EXPECT_EQ(render_pass_generation_oldest(0b111, stamps, 3), 2);
    EXPECT_EQ(render_pass_generation_oldest(0b011, stamps, 3), 0);
    EXPECT_EQ(render_pass_generation_oldest(0, stamps, 3), -1);
    const uint64_t tie[] = {4, 4, 4};
    EXPECT_EQ(render_pass_generation_oldest(0b110, tie, 3), 1);
    // Current slot 1, slots 0 and 2 in use: the older of 0 and 2; with 2 free: 2; slot 1 is never chosen.
    EXPECT_EQ(render_pass_generation_write(1, 0b101, stamps, 3), 2);
    const uint64_t older0[] = {1, 9, 3};
    EXPECT_EQ(render_pass_generation_write(1, 0b101, older0, 3), 0);
    EXPECT_EQ(render_pass_generation_write(1, 0b001, stamps, 3), 2);
    EXPECT_EQ(render_pass_generation_write(0, 0b001, stamps, 1), -1);
    EXPECT_EQ(render_pass_generation_write(0, 0, stamps, 0), -1);

    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 320, 240, 0, 0, 1, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 1, 320, 240, 0, 0, 1, 320, 240), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 1, 320, 240, 0, 240, 1, 320, 240), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 320, 240, 0, 0, 1, 320, 256), 0);
}

TEST(render_pass_plan, cost_model_median_smoothing_and_remeasure) {
    RenderPassCostModel m{};
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    render_pass_cost_add(&m, 0, 10);
    render_pass_cost_add(&m, 0, 30);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0) << "no estimate before three samples";
    render_pass_cost_add(&m, 0, 20);
    EXPECT_EQ(render_pass_cost_estimate(&m), 20.0);
    render_pass_cost_add(&m, 0, 40);
    EXPECT_EQ(render_pass_cost_estimate(&m), 25.0) << "a quarter of the way";
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 1, 1000);
    EXPECT_EQ(render_pass_cost_estimate(&m), 25.0) << "eight allocating samples are ignored";
    render_pass_cost_add(&m, 1, 1025);
    EXPECT_EQ(render_pass_cost_estimate(&m), 275.0) << "the ninth counts";
    render_pass_cost_add(&m, 0, -1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 275.0);

    // Re-measures: 30 plans without a sample restart sampling; a median at 80 % of the old estimate backs off to
    // 60 and then 120 plans; one at half resets to 30.
    auto remeasure = [&m](uint32_t plans, double sample) {
        for (uint32_t i = 1; i < plans; ++i) ASSERT_EQ(render_pass_cost_note_plan(&m), 0) << i;
        ASSERT_EQ(render_pass_cost_note_plan(&m), 1);
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 0, sample);
    };
    remeasure(30, 0.8 * 275.0);
    EXPECT_EQ(m.remeasure_interval, 60u);
    remeasure(60, 0.8 * 220.0);
    EXPECT_EQ(m.remeasure_interval, 120u);
    remeasure(120, 0.5 * 176.0);
    EXPECT_EQ(m.remeasure_interval, 0u);

    EXPECT_EQ(render_pass_ema(0, 8), 8.0);
    EXPECT_EQ(render_pass_ema(8, 16), 10.0);
    EXPECT_EQ(render_pass_ema(8, -1), 8.0);
    EXPECT_EQ(render_pass_budget(4, 2, 16, 0.5), 3.0);
    EXPECT_EQ(render_pass_budget(40, 2, 16, 2.0), 16.0);
    EXPECT_EQ(render_pass_budget(-1, 0, 16, 0.8), 0.0);
    EXPECT_EQ(render_pass_budget(4, 2, 0, 0.8), 0.0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100 + 24 * 10, 10), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(100, 101 + 24 * 10, 10), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(100, 99, 10), 0);
}

}  // namespace

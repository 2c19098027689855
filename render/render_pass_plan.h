/* Deciding how many in-between passes to draw for a game frame and at which display phases, what a pass costs, which
 * pass-generation slot to fill and to show, and which two images to blend for a display instant. Pure functions
 * over records the caller owns; all times of one call are in one unit. Phases are 16.16 fractions of the game frame
 * interval. This header is C and C++. */
#ifndef VEXLAN_RENDER_RENDER_PASS_PLAN_H
#define VEXLAN_RENDER_RENDER_PASS_PLAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RENDER_PASS_MAX_PHASES 16

typedef struct RenderPassPlanInput {
    double first_display;  /* the next display instant */
    double display_period; /* > 0 */
    double frame_start;    /* start of the game frame interval to fill */
    double frame_period;   /* > 0 */
    double pass_cost;      /* <= 0: no estimate yet */
    double budget;         /* < 0: unlimited */
    uint32_t pass_limit;   /* 0 refuses */
} RenderPassPlanInput;

typedef struct RenderPassCostModel {
    double estimate;
    double samples[3];
    uint32_t sample_count;
    uint32_t alloc_skips;
    uint32_t plans_since_sample;
    uint32_t remeasure_interval; /* 0 means 30 */
    double previous_estimate;
} RenderPassCostModel;

int render_pass_plan_phases(const RenderPassPlanInput* input, uint32_t* phases_out, uint32_t* candidates_out);
int render_pass_select(const uint32_t* stamps, uint32_t count, uint32_t* lower_out, uint32_t* upper_out,
                       float* weight_out, double phase);
int render_pass_gen_select(const uint32_t* stamps, uint32_t count, uint32_t* lower_out, uint32_t* upper_out,
                           float* weight_out, double phase);
int render_pass_gen_select_mode(const uint32_t* stamps, uint32_t count, int hold, uint32_t* lower_out,
                                uint32_t* upper_out, float* weight_out, double phase);
int render_pass_generation_oldest(uint32_t mask, const uint64_t* stamps, uint32_t count);
int render_pass_generation_write(int current, uint32_t mask, const uint64_t* stamps, uint32_t count);
int render_pass_gen_flip_matches(int flip_shown, int gen_origin_x, int gen_origin_y, int gen_mode, int gen_w,
                                 int gen_h, int cur_origin_x, int cur_origin_y, int cur_mode, int cur_w, int cur_h);
double render_pass_ema(double old, double sample);
void render_pass_cost_add(RenderPassCostModel* model, int allocating, double sample);
double render_pass_cost_estimate(const RenderPassCostModel* model);
int render_pass_cost_note_plan(RenderPassCostModel* model);
double render_pass_budget(double idle, double pass_time, double display_period, double share);
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t vblank_cycles);

#ifdef __cplusplus
}
#endif

#endif

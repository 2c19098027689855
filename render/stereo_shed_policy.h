/* When stereo pairs cost more than their budget, skip ("shed") new pairs and keep showing the last one, drawing a
 * probe pair now and then to see whether the cost came down. Pure functions over a small record; the caller passes
 * its monotonic clock in milliseconds. This header is C and C++. */
#ifndef VEXLAN_RENDER_STEREO_SHED_POLICY_H
#define VEXLAN_RENDER_STEREO_SHED_POLICY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXStereoShedPolicy {
    int32_t enabled;
    double budget_ms;
    double probe_ms;     /* longest shed streak before a probe pair */
    uint32_t max_streak; /* most sheds in a row before a probe pair */
    double hysteresis;   /* a streak ends only below budget_ms x hysteresis */
    double avg_ms;
    int32_t shedding;
    int32_t probe;
    uint32_t streak_sheds;
    uint64_t streak_start_ms;
    uint64_t last_full_ms;
    int32_t have_full;
    uint64_t pairs;
    uint64_t total_sheds;
} PSXStereoShedPolicy;

int stereo_shed_policy_init(PSXStereoShedPolicy* policy);
int stereo_shed_policy_configure_from_env(PSXStereoShedPolicy* policy);
double stereo_shed_policy_set_budget(PSXStereoShedPolicy* policy, double budget_ms);
int stereo_shed_policy_reset(PSXStereoShedPolicy* policy);
int stereo_shed_policy_should_shed(PSXStereoShedPolicy* policy, uint64_t now_ms);
double stereo_shed_policy_note_pair(PSXStereoShedPolicy* policy, uint64_t now_ms, int full, double pair_ms);
uint32_t stereo_shed_policy_streak_sheds(const PSXStereoShedPolicy* policy);
uint32_t stereo_shed_policy_streak_ms(const PSXStereoShedPolicy* policy, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const PSXStereoShedPolicy* policy);
uint64_t stereo_shed_policy_pair_age_ms(const PSXStereoShedPolicy* policy, uint64_t now_ms);

#ifdef __cplusplus
}
#endif

#endif

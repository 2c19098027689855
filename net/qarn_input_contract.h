// Pure rules that judge a corrected remote input against the prediction held for the same tick: whether the
// difference needs a rollback or the prediction may silently be replaced.
#pragma once

#include <cstdint>

#include "net/rollback/qarn_input_hist.h"

struct QarnInputContractParams {
    int32_t release_margin;    // centre box of the release test and the correction class
    int32_t press_box;         // centre box of press-from-centre; significance threshold in saturation mode
    int32_t small_delta;       // stick differences treated as jitter
    int32_t drift_delta;       // stick differences treated as drift
    int32_t analog_dead_zone;  // both axes within it: centred, not analog
    int32_t intent_floor;      // axes this far out on both sides must point the same way
    int32_t reserved;
    int32_t flip_floor;        // X beyond it on both sides must not change sign
    int32_t jump_limit;        // an axis moving more than this is always significant
    int32_t dash_gate;         // X magnitude of a dash
    int8_t synthetic;          // an axis of exactly +/- this is synthetic, not analog; 0 switches the test off
};

// Optional hooks that let a host widen or veto the replace decision; any may be absent.
struct QarnContractHooks {
    void* user;
    bool (*hook1)(void* user);
    bool (*hook2)(void* user);
    bool (*hook3)(void* user, int dx, int dy, int small_delta, int held_predicted);
    bool (*hook4)(void* user);
    bool (*hook5)(void* user);
    bool (*hook6)(void* user);
};

enum QarnCorrectionClass : int {
    QARN_CORRECTION_BUTTONS = 0,
    QARN_CORRECTION_RELEASE = 1,
    QARN_CORRECTION_PRESS = 2,
    QARN_CORRECTION_JITTER = 3,
    QARN_CORRECTION_DRIFT = 4,
    QARN_CORRECTION_OTHER = 5,
};

void qarn_input_contract_params_init_defaults(QarnInputContractParams* p);
bool qarn_input_contract_stick_looks_analog(int8_t x, int8_t y, const QarnInputContractParams* p);
bool qarn_input_contract_stick_same_analog_intent(int8_t hx, int8_t hy, int8_t cx, int8_t cy,
                                                  const QarnInputContractParams* p);
bool qarn_input_contract_stick_dash_gate_disagree_x(int8_t hx, int8_t cx, const QarnInputContractParams* p);
bool qarn_input_contract_stick_replace_is_release(const QarnContractInput* held, const QarnContractInput* incoming,
                                                  const QarnInputContractParams* p);
bool qarn_input_contract_correction_is_significant(const QarnContractInput* held, const QarnContractInput* incoming,
                                                   int saturation_mode, const QarnInputContractParams* p);
int qarn_input_contract_classify_correction(const QarnContractInput* held, const QarnContractInput* incoming,
                                            const QarnInputContractParams* p);
// 2..9: the incoming input may replace the held one without a rollback; 0 and 1: a rollback is needed.
int qarn_input_contract_stick_replace_decide(const QarnContractInput* held, const QarnContractInput* incoming,
                                             int tolerant, const QarnInputContractParams* p,
                                             const QarnContractHooks* hooks);

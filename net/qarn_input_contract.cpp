#include "net/qarn_input_contract.h"

#include <algorithm>

namespace {

int mag(int8_t v) { return v < 0 ? -int(v) : int(v); }  // -128 counts as 128
int sign(int8_t v) { return (v > 0) - (v < 0); }
bool is_synthetic(int8_t v, int d) { return d != 0 && (v == d || v == -d); }

bool in_box(int8_t x, int8_t y, int box) { return mag(x) <= box && mag(y) <= box; }

}  // namespace

void qarn_input_contract_params_init_defaults(QarnInputContractParams* p) {
    if (!p) return;
    *p = QarnInputContractParams{12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
}

bool qarn_input_contract_stick_looks_analog(int8_t x, int8_t y, const QarnInputContractParams* p) {
    if (!p || in_box(x, y, p->analog_dead_zone)) return false;
    return !is_synthetic(x, p->synthetic) && !is_synthetic(y, p->synthetic);
}

bool qarn_input_contract_stick_same_analog_intent(int8_t hx, int8_t hy, int8_t cx, int8_t cy,
                                                  const QarnInputContractParams* p) {
    if (!p || !qarn_input_contract_stick_looks_analog(hx, hy, p) || !qarn_input_contract_stick_looks_analog(cx, cy, p))
        return false;
    if (std::min(mag(hx), mag(cx)) >= p->intent_floor && sign(hx) != sign(cx)) return false;
    if (mag(hy) >= p->intent_floor && mag(cy) >= p->intent_floor && sign(hy) != sign(cy)) return false;
    return true;
}

bool qarn_input_contract_stick_dash_gate_disagree_x(int8_t hx, int8_t cx, const QarnInputContractParams* p) {
    if (!p || p->dash_gate <= 0) return false;
    const bool h_past = mag(hx) >= p->dash_gate, c_past = mag(cx) >= p->dash_gate;
    return h_past != c_past || (h_past && c_past && sign(hx) != sign(cx));
}

bool qarn_input_contract_stick_replace_is_release(const QarnContractInput* h, const QarnContractInput* c,
                                                  const QarnInputContractParams* p) {
    if (!h || !c || !p) return false;
    const int m = p->release_margin;
    if (in_box(h->stick_x, h->stick_y, m)) return false;
    if (in_box(c->stick_x, c->stick_y, m)) return true;
    return std::max(mag(h->stick_x), mag(h->stick_y)) > std::max(mag(c->stick_x), mag(c->stick_y)) + m;
}

bool qarn_input_contract_correction_is_significant(const QarnContractInput* h, const QarnContractInput* c,
                                                   int saturation_mode, const QarnInputContractParams* p) {
    if (!h || !c || !p) return true;
    if (h->buttons != c->buttons) return true;
    const int d = p->synthetic;
    if (saturation_mode && d != 0) {
        // A synthetic full deflection on one axis against a near-centred real reading is the same intent.
        if (is_synthetic(h->stick_y, d) && !is_synthetic(c->stick_y, d) && mag(h->stick_x) <= 14 &&
            mag(c->stick_x) <= 14 && mag(c->stick_y) <= 25)
            return false;
        if (is_synthetic(h->stick_x, d) && !is_synthetic(c->stick_x, d) && mag(h->stick_y) <= 14 &&
            mag(c->stick_y) <= 14 && mag(c->stick_x) <= 25)
            return false;
    }
    const int t = saturation_mode ? p->press_box : p->release_margin;
    if (in_box(h->stick_x, h->stick_y, t) &&
        (mag(c->stick_x) > t || mag(c->stick_x) > 25 || mag(c->stick_y) > 25 || mag(c->stick_y) > t))
        return true;
    if (mag(h->stick_x) > p->flip_floor && mag(c->stick_x) > p->flip_floor && sign(h->stick_x) != sign(c->stick_x))
        return true;
    const int dx = std::abs(int(c->stick_x) - int(h->stick_x)), dy = std::abs(int(c->stick_y) - int(h->stick_y));
    if (dx > p->jump_limit || dy > p->jump_limit) return true;
    if (t == 0) return dx != 0 || dy != 0;
    return std::max(dx, dy) > t;
}

int qarn_input_contract_classify_correction(const QarnContractInput* h, const QarnContractInput* c,
                                            const QarnInputContractParams* p) {
    if (!h || !c || !p || h->buttons != c->buttons) return QARN_CORRECTION_BUTTONS;
    const int m = p->release_margin;
    if (!in_box(h->stick_x, h->stick_y, m) &&
        (in_box(c->stick_x, c->stick_y, m) ||
         std::max(mag(h->stick_x), mag(h->stick_y)) > std::max(mag(c->stick_x), mag(c->stick_y)) + m))
        return QARN_CORRECTION_RELEASE;
    if (in_box(h->stick_x, h->stick_y, p->press_box) && !in_box(c->stick_x, c->stick_y, p->press_box))
        return QARN_CORRECTION_PRESS;
    if (!qarn_input_contract_stick_same_analog_intent(h->stick_x, h->stick_y, c->stick_x, c->stick_y, p))
        return QARN_CORRECTION_OTHER;
    const int dx = std::abs(int(c->stick_x) - int(h->stick_x)), dy = std::abs(int(c->stick_y) - int(h->stick_y));
    if (p->small_delta != 0 && dx <= p->small_delta && dy <= p->small_delta) return QARN_CORRECTION_JITTER;
    if (uint32_t(p->small_delta) < uint32_t(p->drift_delta) && dx <= p->drift_delta && dy <= p->drift_delta)
        return QARN_CORRECTION_DRIFT;
    return QARN_CORRECTION_OTHER;
}

int qarn_input_contract_stick_replace_decide(const QarnContractInput* h, const QarnContractInput* c, int tolerant,
                                             const QarnInputContractParams* p, const QarnContractHooks* hooks) {
    if (!h || !c || !p) return 0;
    void* user = hooks ? hooks->user : nullptr;
    if (h->tick == c->tick && h->buttons == c->buttons && h->stick_x == c->stick_x && h->stick_y == c->stick_y)
        return hooks && h->predicted && hooks->hook1 && hooks->hook1(user) ? 1 : 2;
    if (hooks && h->buttons == c->buttons && hooks->hook2 && hooks->hook2(user)) return 3;
    const int dx = std::abs(int(c->stick_x) - int(h->stick_x)), dy = std::abs(int(c->stick_y) - int(h->stick_y));
    if (tolerant) {
        if (h->buttons != c->buttons) return 0;
        if (qarn_input_contract_stick_replace_is_release(h, c, p)) return 0;
        if (!qarn_input_contract_stick_same_analog_intent(h->stick_x, h->stick_y, c->stick_x, c->stick_y, p)) return 0;
        if (qarn_input_contract_stick_dash_gate_disagree_x(h->stick_x, c->stick_x, p)) return 0;
        if (hooks) {
            if (hooks->hook3 && hooks->hook3(user, dx, dy, p->small_delta, h->predicted)) return 4;
            if (hooks->hook4 && hooks->hook4(user)) return 0;
            if (h->predicted) return std::max(dx, dy) <= p->drift_delta && hooks->hook5 && hooks->hook5(user) ? 7 : 0;
        } else if (h->predicted) {
            return 0;
        }
        if (p->small_delta != 0 && dx <= p->small_delta && dy <= p->small_delta) return 5;
        if (p->small_delta < p->drift_delta && dx <= p->drift_delta && dy <= p->drift_delta) return 6;
        return 0;
    }
    if (qarn_input_contract_stick_replace_is_release(h, c, p)) return 0;
    if (hooks && hooks->hook6 && hooks->hook6(user)) return 8;
    return qarn_input_contract_correction_is_significant(h, c, 0, p) ? 0 : 9;
}

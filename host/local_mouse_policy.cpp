#include "host/local_mouse_policy.h"

#include <cmath>

namespace psx {

namespace {
constexpr uint32_t kPolicySize = 32;
constexpr uint32_t kEventSize = 32;
constexpr uint32_t kSampleSize = 16;
constexpr double kLargestDelta = 1e9;
}  // namespace

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t t, double dx, double dy) {
    if (!policy_.event) return;
    const DOZUreMouseEvent e{kEventSize, kind, t, dx, dy};
    policy_.event(&e);
}

void LocalMousePolicy::release() {
    if (captured_) host_cb_.capture(host_cb_.user, false);
    epoch_ = last_update_;
    suspended_ = hold_active_ = has_last_event_ = captured_ = false;
    hold_latched_ = hold_down_;
    dispatch(0, 0, 0, 0);
}

// The plugin hears "released" but the window keeps the mouse: a menu or a held Start is only a pause.
void LocalMousePolicy::suspend_capture() {
    epoch_ = last_update_;
    hold_active_ = has_last_event_ = false;
    hold_latched_ = hold_down_;
    if (!suspended_) dispatch(0, 0, 0, 0);
    suspended_ = true;
}

bool LocalMousePolicy::install(const DOZUreMousePolicy* p) {
    if (installed() || !p || p->struct_size != kPolicySize || p->hold_mode > 2 || !p->active || !p->event || !p->sample)
        return false;
    policy_ = *p;
    release();
    return true;
}

void LocalMousePolicy::clear() {
    release();
    const HostCallbacks host = host_cb_;
    *this = LocalMousePolicy(host);
}

bool LocalMousePolicy::persistent_capture(bool on) {
    if (!installed()) return false;
    release();
    persistent_ = on;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on) {
    if (!installed()) return false;
    release();
    across_transitions_ = on;
    return true;
}

void LocalMousePolicy::reset() { release(); }

bool LocalMousePolicy::capture_allowed() const {
    return installed() && host_.enabled && host_.focused && host_.pad_valid && host_.analog && !host_.stick_moved;
}

bool LocalMousePolicy::allowed() const {
    return capture_allowed() && !host_.start_held && policy_.active(host_.buttons) != 0;
}

bool LocalMousePolicy::timely(uint64_t t, uint64_t now) const {
    return t <= now && t >= epoch_ && now - t <= kStaleNs;
}

bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
    if (!timely(t, now) || (has_last_event_ && t < last_event_)) {
        release();
        return false;
    }
    last_event_ = t;
    has_last_event_ = true;
    return true;
}

uint32_t LocalMousePolicy::hold_control() const {
    if (policy_.hold_mode == 1) return kMouseRight;
    return policy_.hold_mode == 2 ? uint32_t(kMouseLeftAlt) : 0u;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
    const uint64_t gap = host_seen_ && now >= last_update_ ? now - last_update_ : 0;
    host_ = host;
    last_update_ = now;
    host_seen_ = true;
    if (across_transitions_ && persistent_ && captured_ && installed()) {
        if (!host_.enabled || !host_.focused || !host_.pad_valid) {
            release();
        } else if (host_.analog && !host_.stick_moved) {
            if (gap <= kStaleNs && !host_.start_held && policy_.active(host_.buttons)) {
                if (suspended_) {
                    epoch_ = now;
                    has_last_event_ = false;
                    suspended_ = false;
                }
            } else {
                suspend_capture();
            }
        } else {
            release();
        }
    } else if (gap > kStaleNs || !allowed()) {
        release();  // also when nothing is captured: the plugin hears "released" while the gate is shut
    }
    if (!host_.hold_bound) {
        bound_notice_shown_ = false;
        return;
    }
    if (!bound_notice_shown_) {
        host_cb_.notice(host_cb_.user, "Mouse hold disabled: control is bound to P1");
        bound_notice_shown_ = true;
    }
    if (captured_ && !hold_latched_) {
        hold_latched_ = true;
        if (hold_active_) {
            hold_active_ = false;
            dispatch(4, 0, 0, 0);
            if (now > last_event_) last_event_ = now;
        }
    }
}

// The left button's release rules; returns whether the release is consumed.
bool LocalMousePolicy::left_release_consumed(uint64_t t, uint64_t now) {
    left_down_ = false;
    if (!captured_) {
        if (!click_consumed_) return false;
        click_consumed_ = false;
        epoch_ = last_update_;
        dispatch(0, 0, 0, 0);
        return true;
    }
    if (!persistent_) {
        const bool on_time = t && timely(t, now);
        release();
        if (on_time) epoch_ = t;
    } else {
        bool stays = false;
        if (allowed()) {
            stays = true;
            if (t && (!across_transitions_ || t >= epoch_)) valid_time(t, now);
        } else if (across_transitions_ && capture_allowed()) {
            stays = true;
        }
        if (!stays) release();
    }
    const bool consumed = click_consumed_;
    click_consumed_ = false;
    return consumed;
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, uint32_t c, bool pressed, bool repeat) {
    if (c == kMouseLeft) {
        if (!pressed) return left_release_consumed(t, now);
        const bool was_down = left_down_;
        left_down_ = true;
        if (was_down || repeat || captured_ || !allowed() || !valid_time(t, now)) return false;
        host_cb_.suppress(host_cb_.user, kMouseLeft);
        click_consumed_ = true;
        if (host_cb_.capture(host_cb_.user, true)) {
            captured_ = true;
            hold_latched_ = hold_down_;
            dispatch(1, t, 0, 0);
        } else {
            host_cb_.capture(host_cb_.user, false);
            release();
            if (!capture_fail_notice_shown_) {
                host_cb_.notice(host_cb_.user, "Mouse capture failed; native controls remain active");
                capture_fail_notice_shown_ = true;
            }
        }
        return true;
    }
    if (c != 0 && c == hold_control()) {
        if (pressed) {
            const bool fresh = !hold_down_ && !repeat;
            hold_down_ = true;
            if (captured_ && allowed() && fresh && !host_.hold_bound && !hold_latched_ && valid_time(t, now)) {
                hold_active_ = true;
                dispatch(3, t, 0, 0);
            }
            return false;
        }
        hold_down_ = hold_latched_ = false;
        if (captured_ && hold_active_) {
            hold_active_ = false;
            dispatch(4, 0, 0, 0);
            const uint64_t at = t && timely(t, now) ? t : last_update_;
            has_last_event_ = true;
            if (at > last_event_) last_event_ = at;
        }
        return false;
    }
    if (c == kMouseEscape && pressed && captured_) {
        host_cb_.suppress(host_cb_.user, kMouseEscape);
        release();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_down) {
    if (left_down_ && !left_down) left_release_consumed(0, now);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
    if (!captured_) return;
    if (allowed()) {
        if (across_transitions_ && t < epoch_) return;  // from before the transition: not the player's move now
        const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= kLargestDelta &&
                          std::fabs(dy) <= kLargestDelta;
        if (!sane || !timely(t, now) || (has_last_event_ && t < last_event_)) {
            release();
            return;
        }
        last_event_ = t;
        has_last_event_ = true;
        if (dx != 0 || dy != 0) dispatch(2, t, dx, dy);
    } else if (persistent_ && across_transitions_ && capture_allowed()) {
        suspend_capture();
    } else {
        release();
    }
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* x, uint8_t* y) {
    if (!captured_) return;
    if (!allowed()) {
        if (persistent_ && across_transitions_ && capture_allowed()) suspend_capture();
        else release();
        return;
    }
    DOZUreMouseSample s{kSampleSize, 0, 128, 128};
    policy_.sample(now, &s);
    if (s.size != kSampleSize || s.valid > 1 || s.x > 255 || s.y > 255 || s.valid != 1) return;
    *x = uint8_t(s.x);
    *y = uint8_t(s.y);
}

}  // namespace psx

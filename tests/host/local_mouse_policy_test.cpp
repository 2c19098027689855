// The local mouse policy against a recording plugin and host: what a policy must look like, when a click captures,
// which events are stale, the hold control's latch and binding notice, Escape, and the persistent capture that a
// held Start only suspends; and the plugin's calls through the frontend.
#include "host/local_mouse_policy.h"
#include "host/sdl/psx_sdl_mouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMs = 1000000;

struct Recorder {
    std::vector<DOZUreMouseEvent> events;
    std::vector<bool> captures;
    std::vector<uint32_t> suppressed;
    std::vector<std::string> notices;
    bool capture_works = true;
    int active = 1;
    uint32_t sample_x = 200, sample_y = 60, sample_valid = 1;

    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> k;
        for (const auto& e : events) k.push_back(e.kind);
        return k;
    }
};
Recorder* s_rec;

int plugin_active(uint32_t) { return s_rec->active; }
void plugin_event(const DOZUreMouseEvent* e) { s_rec->events.push_back(*e); }
void plugin_sample(uint64_t, DOZUreMouseSample* s) {
    s->valid = s_rec->sample_valid;
    s->x = s_rec->sample_x;
    s->y = s_rec->sample_y;
}
bool host_capture(void* user, bool on) {
    auto* r = static_cast<Recorder*>(user);
    r->captures.push_back(on);
    return !on || r->capture_works;
}
void host_suppress(void* user, uint32_t control) { static_cast<Recorder*>(user)->suppressed.push_back(control); }
void host_notice(void* user, const char* text) { static_cast<Recorder*>(user)->notices.push_back(text); }

DOZUreMousePolicy plugin(uint32_t hold_mode = 0) {
    return DOZUreMousePolicy{32, hold_mode, plugin_active, plugin_event, plugin_sample};
}

psx::LocalMouseHost ready_host() {
    psx::LocalMouseHost h;
    h.enabled = h.focused = h.pad_valid = h.analog = 1;
    return h;
}

class local_mouse_policy : public testing::Test {
protected:
    void SetUp() override { s_rec = &rec; }
    // Installed with the host ready at 1 s; the events of the installation are forgotten.
    void install(uint32_t hold_mode = 0) {
        const DOZUreMousePolicy p = plugin(hold_mode);
        ASSERT_TRUE(policy.install(&p));
        policy.update(now, host);
        rec = Recorder{};
    }
    void step(uint64_t ms) {
        now += ms * kMs;
        policy.update(now, host);
    }
    bool click() {
        step(1);
        return policy.control(now, now, psx::kMouseLeft, true, false);
    }

    Recorder rec;
    psx::LocalMousePolicy policy{{&rec, host_capture, host_suppress, host_notice}};
    psx::LocalMouseHost host = ready_host();
    uint64_t now = 1000 * kMs;
};

TEST_F(local_mouse_policy, a_policy_needs_its_size_a_known_hold_mode_and_every_callback) {
    DOZUreMousePolicy bad[] = {plugin(), plugin(3), plugin(), plugin(), plugin()};
    bad[0].struct_size = 40;
    bad[2].active = nullptr;
    bad[3].event = nullptr;
    bad[4].sample = nullptr;
    for (const auto& p : bad) EXPECT_FALSE(policy.install(&p)) << p.struct_size << " " << p.hold_mode;
    EXPECT_FALSE(policy.install(nullptr));
    EXPECT_FALSE(policy.persistent_capture(true)) << "nothing installed";
    const DOZUreMousePolicy good = plugin(2);
    ASSERT_TRUE(policy.install(&good));
    EXPECT_EQ(rec.kinds(), std::vector<uint32_t>{0}) << "installing tells the plugin it is released";
    EXPECT_FALSE(policy.install(&good)) << "one policy at a time";
    EXPECT_EQ(policy.hold_control(), uint32_t(psx::kMouseLeftAlt));
    policy.clear();
    EXPECT_FALSE(policy.installed());
    EXPECT_TRUE(policy.install(&good));
}

TEST_F(local_mouse_policy, a_click_through_the_gate_captures_and_releasing_it_ends_a_plain_capture) {
    install();
    host.start_held = 1;
    step(1);
    EXPECT_FALSE(click()) << "Start held: not captured, not consumed";
    EXPECT_FALSE(policy.captured());
    EXPECT_FALSE(policy.control(now, now, psx::kMouseLeft, false, false));
    host.start_held = 0;
    rec = Recorder{};
    EXPECT_TRUE(click());
    EXPECT_TRUE(policy.captured());
    EXPECT_EQ(rec.suppressed, std::vector<uint32_t>{psx::kMouseLeft});
    EXPECT_EQ(rec.captures, std::vector<bool>{true});
    ASSERT_EQ(rec.kinds(), std::vector<uint32_t>{1});
    EXPECT_EQ(rec.events[0].time_ns, now);
    EXPECT_TRUE(policy.control(now, now, psx::kMouseLeft, false, false)) << "the click's release is consumed too";
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(rec.kinds(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(rec.captures, (std::vector<bool>{true, false}));
}

TEST_F(local_mouse_policy, motion_older_than_250_ms_releases_and_250_ms_is_accepted) {
    install();
    ASSERT_TRUE(policy.persistent_capture(true));
    const struct {
        uint64_t age_ms;
        bool kept;
    } ages[] = {{250, true}, {251, false}};
    for (const auto& a : ages) {
        ASSERT_TRUE(click());
        policy.control(now, now, psx::kMouseLeft, false, false);
        ASSERT_TRUE(policy.captured()) << "persistent: the capture outlives the click";
        step(200);
        step(200);  // the motion below is newer than the click, and only its age decides
        rec = Recorder{};
        policy.motion(now - a.age_ms * kMs, now, 3, -4);
        EXPECT_EQ(policy.captured(), a.kept) << a.age_ms;
        if (a.kept) {
            ASSERT_EQ(rec.kinds(), std::vector<uint32_t>{2});
            EXPECT_EQ(rec.events[0].dx, 3);
            EXPECT_EQ(rec.events[0].dy, -4);
            EXPECT_EQ(rec.events[0].time_ns, now - a.age_ms * kMs);
            policy.motion(now, now, 0, 0);
            EXPECT_EQ(rec.kinds(), std::vector<uint32_t>{2}) << "no movement, no event";
            policy.control(now, now, psx::kMouseEscape, true, false);
        } else {
            EXPECT_EQ(rec.kinds(), std::vector<uint32_t>{0});
            EXPECT_EQ(rec.captures, std::vector<bool>{false});
        }
    }

    // From the future, absurd or not a number: each lets go.
    const struct {
        int64_t age_ms;
        double dx;
    } bad[] = {{-1, 1}, {0, 1e12}, {0, NAN}};
    for (const auto& b : bad) {
        ASSERT_TRUE(click());
        ASSERT_TRUE(policy.captured());
        policy.motion(uint64_t(int64_t(now) - b.age_ms * int64_t(kMs)), now, b.dx, 0);
        EXPECT_FALSE(policy.captured()) << b.age_ms << " " << b.dx;
        policy.control(now, now, psx::kMouseLeft, false, false);
    }
}

TEST_F(local_mouse_policy, a_hold_pressed_before_the_capture_is_latched_until_pressed_again) {
    install(1);
    step(1);
    policy.control(now, now, psx::kMouseRight, true, false);
    ASSERT_TRUE(click());
    policy.control(now, now, psx::kMouseLeft, false, false);  // not persistent: ends the capture
    ASSERT_TRUE(click());
    step(1);
    policy.control(now, now, psx::kMouseRight, true, true);  // still held (auto-repeat)
    EXPECT_FALSE(policy.hold_active());
    policy.control(now, now, psx::kMouseRight, false, false);
    EXPECT_EQ(rec.kinds().back(), 1u) << "no hold event while latched";
    step(1);
    policy.control(now, now, psx::kMouseRight, true, false);
    EXPECT_TRUE(policy.hold_active());
    EXPECT_EQ(rec.kinds().back(), 3u);
    step(1);
    policy.control(now, now, psx::kMouseRight, false, false);
    EXPECT_EQ(rec.kinds().back(), 4u);
    EXPECT_FALSE(policy.hold_active());
}

TEST_F(local_mouse_policy, a_hold_bound_to_a_pad_button_is_noticed_once_and_never_starts) {
    install(2);
    host.hold_bound = 1;
    ASSERT_TRUE(click());
    step(1);
    step(1);
    EXPECT_EQ(rec.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    policy.control(now, now, psx::kMouseLeftAlt, true, false);
    EXPECT_FALSE(policy.hold_active());
    for (const auto& e : rec.events) EXPECT_NE(e.kind, 3u);
    host.hold_bound = 0;
    step(1);
    host.hold_bound = 1;
    step(1);
    EXPECT_EQ(rec.notices.size(), 2u) << "shown again once the binding went away and came back";
}

TEST_F(local_mouse_policy, escape_lets_go_and_is_kept_from_the_game) {
    install();
    EXPECT_FALSE(policy.control(now, now, psx::kMouseEscape, true, false)) << "not captured: the game's Escape";
    ASSERT_TRUE(click());
    EXPECT_TRUE(policy.control(now, now, psx::kMouseEscape, true, false));
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(rec.suppressed.back(), uint32_t(psx::kMouseEscape));
}

TEST_F(local_mouse_policy, a_failed_capture_is_noticed_once_and_the_click_still_consumed) {
    install();
    rec.capture_works = false;
    EXPECT_TRUE(click());
    EXPECT_FALSE(policy.captured());
    policy.control(now, now, psx::kMouseLeft, false, false);
    EXPECT_TRUE(click());
    EXPECT_EQ(rec.notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST_F(local_mouse_policy, a_persistent_capture_across_transitions_is_suspended_by_start_and_resumed) {
    install();
    ASSERT_TRUE(policy.persistent_capture(true));
    ASSERT_TRUE(policy.capture_across_transitions(true));
    ASSERT_TRUE(click());
    policy.control(now, now, psx::kMouseLeft, false, false);
    rec = Recorder{};
    host.start_held = 1;
    step(16);
    step(16);
    EXPECT_TRUE(policy.captured());
    EXPECT_TRUE(policy.suspended());
    EXPECT_EQ(rec.kinds(), std::vector<uint32_t>{0}) << "released once, not on every frame";
    EXPECT_TRUE(rec.captures.empty()) << "the window keeps the mouse";
    uint8_t x = 128, y = 128;
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, 128);
    host.start_held = 0;
    step(16);
    EXPECT_FALSE(policy.suspended());
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 60);
    rec.sample_x = 300;  // out of range: ignored
    policy.sample(now, &x, &y);
    EXPECT_EQ(x, 200);
    host.focused = 0;
    step(16);
    EXPECT_FALSE(policy.captured()) << "losing focus lets go";
    EXPECT_EQ(rec.captures, std::vector<bool>{false});
}

TEST(local_mouse_glue, the_plugin_calls_refuse_a_bad_record_with_its_size_and_flags_above_1) {
    DOZUreMousePolicy p = plugin();
    p.struct_size = 40;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&p), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexlan: local mouse policy rejected (null/invalid, struct_size 40 expected 32, or one is "
                       "already registered)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("struct_size 0 expected 32"), std::string::npos) << err;
    EXPECT_FALSE(psx_local_mouse_installed());
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0) << "no policy yet";
    Recorder rec;
    s_rec = &rec;
    const DOZUreMousePolicy good = plugin();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&good), 1);
    EXPECT_TRUE(psx_local_mouse_installed());
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_capture_across_transitions(2), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    EXPECT_EQ(psx_mod_set_local_mouse_capture_across_transitions(0), 1);
    psx_local_mouse_clear();
    EXPECT_FALSE(psx_local_mouse_installed());
    EXPECT_EQ(rec.kinds(), (std::vector<uint32_t>{0, 0, 0, 0})) << "installed, two flags set, cleared: each releases";
}

}  // namespace

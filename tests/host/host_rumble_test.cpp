// Rumble: what reaches a gamepad frame by frame as the guest's motors change, mod rumble that lapses, and a JogCon's
// motor as force feedback.
#include "host/host_rumble.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(session_rumble, a_dualshock_renews_while_on_and_stops_once) {
    struct Frame {
        uint8_t small, large;
        bool send;
        uint16_t low, high;
    };
    const Frame frames[] = {
        {0, 0, false, 0, 0},          // first frame, motors off: nothing
        {1, 128, true, 0x8080, 0xFFFF},
        {1, 128, true, 0x8080, 0xFFFF},  // renewed every vblank
        {0, 255, true, 0xFFFF, 0},
        {0, 0, true, 0, 0},           // both dropped: one stop
        {0, 0, false, 0, 0},          // then nothing
    };
    uint8_t sent_small = 0, sent_large = 0;
    bool processed = false;
    for (size_t i = 0; i < sizeof frames / sizeof frames[0]; i++) {
        const Frame& f = frames[i];
        const RumbleSend r = rumble_decide(f.small, f.large, sent_small, sent_large, processed);
        EXPECT_EQ(r.send, f.send) << i;
        if (r.send) {
            EXPECT_EQ(r.low, f.low) << i;
            EXPECT_EQ(r.high, f.high) << i;
        }
        sent_small = f.small;
        sent_large = f.large;
        processed = true;
    }
    // A first frame with a motor on sends at once.
    EXPECT_TRUE(rumble_decide(0, 1, 0, 0, false).send);
}

TEST(session_rumble, mod_rumble_lapses_after_eight_vblanks) {
    host_rumble_mod_set(1, 1, 100);
    const uint32_t set_at = g_rumble_vblank;
    const struct {
        uint32_t after;
        uint8_t guest_small, guest_large, small, large;
    } cases[] = {
        {0, 0, 0, 255, 100}, {7, 0, 200, 255, 200}, {7, 1, 50, 1, 100}, {8, 0, 0, 0, 0}, {9, 0, 30, 0, 30},
    };
    for (const auto& c : cases) {
        g_rumble_vblank = set_at + c.after;
        uint8_t small = c.guest_small, large = c.guest_large;
        rumble_merge_mod(1, &small, &large);
        EXPECT_EQ(small, c.small) << c.after;
        EXPECT_EQ(large, c.large) << c.after;
    }
    uint8_t small = 0, large = 0;
    g_rumble_vblank = set_at;
    rumble_merge_mod(0, &small, &large);  // another player's rumble is its own
    EXPECT_EQ(large, 0);
}

TEST(session_rumble, jogcon_motor_as_force_feedback) {
    const struct {
        uint8_t command, strength;
        bool invert, active;
        int16_t constant, spring;
    } cases[] = {
        {1, 15, false, true, 32767, 0}, {1, 15, true, true, -32767, 0}, {2, 15, false, true, -32767, 0},
        {3, 15, false, true, 0, 32767}, {0x31, 0x1F, false, true, 32767, 0}, {1, 0, false, false, 0, 0},
        {0, 15, false, false, 0, 0},    {2, 5, false, true, -10922, 0},
    };
    for (const auto& c : cases) {
        PsxJogconFfb ffb{7, 7};
        EXPECT_EQ(jogcon_ffb_from_motor(c.command, c.strength, c.invert, &ffb), c.active) << int(c.command);
        if (!c.active) continue;
        EXPECT_EQ(ffb.constant, c.constant) << int(c.command) << "/" << int(c.strength);
        EXPECT_EQ(ffb.spring, c.spring) << int(c.command) << "/" << int(c.strength);
    }
}

}  // namespace

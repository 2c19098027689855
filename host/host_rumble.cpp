#include "host/host_rumble.h"

#include <cstdio>
#include <cstdlib>

#include "host/host_globals.h"
#include "host/host_input.h"
#include "host/sdl/psx_sdl.h"
#include "hw/sio/sio.h"

extern "C" {
uint32_t g_rumble_vblank = 0;
uint8_t g_jogcon_ffb = 0;
uint8_t g_jogcon_ffb_invert = 0;
}

namespace {

constexpr int kPlayers = 5;
constexpr uint32_t kModRumbleVblanks = 8;
constexpr uint32_t kRumbleMs = 100;
constexpr uint32_t kFfbMs = 120;
constexpr int kJogconPad = 2;

struct ModRumble {
    uint8_t small, large, active;
    uint32_t set_at;
};

// Per player: what was sent, and the wheel's force feedback.
struct RumbleState {
    ModRumble mod[kPlayers];
    void* haptic[kPlayers];
    bool ffb_tried[kPlayers], ffb_active[kPlayers];
    PsxJogconFfb ffb_now[kPlayers];
    int trace = -1;
};
RumbleState s_rumble;

bool trace_on(void) {
    if (s_rumble.trace < 0) s_rumble.trace = psx_env_on("PSX_RUMBLE_TRACE");
    return s_rumble.trace;
}

// Slot byte layout in PlayerInput::rumble: small and large sent, processed, rejection reported.
enum { kSentSmall = 0, kSentLarge = 1, kProcessed = 2, kErrorReported = 3 };

void jogcon_step(int slot, PlayerInput& p) {
    const bool jogcon = sio_get_pad_analog(slot) == kJogconPad;
    uint8_t command = 0, strength = 0;
    if (jogcon) sio_get_pad_jogcon_motor(slot, &command, &strength);
    if (jogcon && p.gamepad && !s_rumble.ffb_tried[slot]) {
        s_rumble.ffb_tried[slot] = true;
        int constant = 0, spring = 0;
        s_rumble.haptic[slot] = psx_sdl_haptic_open(p.gamepad, &constant, &spring);
        if (s_rumble.haptic[slot])
            std::printf("vexlan runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                        slot + 1, constant ? "yes" : "no", spring ? "yes" : "no");
    }
    const PsxJogconFfb before = s_rumble.ffb_now[slot];
    PsxJogconFfb ffb{0, 0};
    if (jogcon && jogcon_ffb_from_motor(command, strength, g_jogcon_ffb_invert, &ffb)) {
        psx_sdl_haptic_play(s_rumble.haptic[slot], ffb.constant, ffb.spring, kFfbMs);
        s_rumble.ffb_active[slot] = true;
    } else if (s_rumble.ffb_active[slot]) {
        psx_sdl_haptic_stop(s_rumble.haptic[slot]);
        s_rumble.ffb_active[slot] = false;
    }
    s_rumble.ffb_now[slot] = ffb;
    if (trace_on() && (ffb.constant != before.constant || ffb.spring != before.spring))
        std::printf("vexlan ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", slot + 1,
                    unsigned(command), unsigned(strength), int(ffb.constant), unsigned(uint16_t(ffb.spring)),
                    s_rumble.haptic[slot] ? "wheel" : "none");
}

}  // namespace

void host_rumble_mod_set(int player, uint8_t small, uint8_t large) {
    if (player < 0 || player >= kPlayers) return;
    s_rumble.mod[player] = ModRumble{small, large, 1, g_rumble_vblank};
}

void host_rumble_mod_clear(void) {
    for (ModRumble& m : s_rumble.mod) m = ModRumble{};
}

void rumble_merge_mod(int player, uint8_t* small, uint8_t* large) {
    if (player < 0 || player >= kPlayers) return;
    const ModRumble& m = s_rumble.mod[player];
    if (!m.active || g_rumble_vblank - m.set_at >= kModRumbleVblanks) return;
    if (m.small && !*small) *small = 255;
    if (m.large > *large) *large = m.large;
}

RumbleSend rumble_decide(uint8_t small, uint8_t large, uint8_t sent_small, uint8_t sent_large, bool processed) {
    const bool on = small || large;
    const bool send = on || (processed && (sent_small || sent_large));
    return RumbleSend{send, uint16_t(large * 257), uint16_t(small ? 0xFFFF : 0)};
}

bool jogcon_ffb_from_motor(uint8_t command, uint8_t strength, bool invert, PsxJogconFfb* out) {
    const int mode = command & 0xF;
    const int amount = (strength & 0xF) * 0x7FFF / 15;
    if (!mode || !amount) return false;
    if (mode == 1 || mode == 2) {
        int constant = mode == 1 ? amount : -amount;
        if (invert) constant = -constant;
        *out = PsxJogconFfb{int16_t(constant), 0};
    } else {
        *out = PsxJogconFfb{0, int16_t(amount)};
    }
    return true;
}

void psx_jogcon_ffb_set_player_enabled(int32_t enabled) {
    const uint8_t on = enabled ? 1 : 0;
    if (on == g_jogcon_ffb) return;
    // Switching off stops every wheel that is pushing now, so none keeps its last force.
    if (!on) {
        for (int slot = 0; slot < kPlayers; slot++) {
            if (s_rumble.ffb_active[slot]) psx_sdl_haptic_stop(s_rumble.haptic[slot]);
            s_rumble.ffb_active[slot] = false;
            s_rumble.ffb_now[slot] = PsxJogconFfb{0, 0};
        }
    }
    g_jogcon_ffb = on;
    std::printf("vexlan: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
}
int32_t psx_jogcon_ffb_player_enabled(void) { return g_jogcon_ffb; }

void update_controller_rumble(void) {
    g_rumble_vblank++;
    for (int slot = 0; slot < kPlayers; slot++) {
        PlayerInput& p = g_players[slot];
        if (g_jogcon_ffb) jogcon_step(slot, p);
        uint8_t small = 0, large = 0;
        if (!sio_get_pad_rumble(slot, &small, &large)) small = large = 0;
        rumble_merge_mod(slot, &small, &large);
        const bool first = !p.rumble[kProcessed];
        const bool changed = small != p.rumble[kSentSmall] || large != p.rumble[kSentLarge];
        if (!p.gamepad) {
            if (trace_on() && (first || changed))
                std::printf("vexlan rumble: slot=%d small=%u large=%u host=none\n", slot + 1, unsigned(small),
                            unsigned(large));
        } else {
            const RumbleSend r = rumble_decide(small, large, p.rumble[kSentSmall], p.rumble[kSentLarge], !first);
            if (r.send && psx_sdl_gamepad_rumble(p.gamepad, r.low, r.high, (small || large) ? kRumbleMs : 0) != 0 &&
                !p.rumble[kErrorReported]) {
                p.rumble[kErrorReported] = 1;
                std::printf("vexlan runtime: controller for slot %d rejected rumble: %s\n", slot + 1, psx_sdl_error());
            }
            if (trace_on() && (first || changed))
                std::printf("vexlan rumble: slot=%d small=%u large=%u\n", slot + 1, unsigned(small), unsigned(large));
        }
        p.rumble[kSentSmall] = small;
        p.rumble[kSentLarge] = large;
        p.rumble[kProcessed] = 1;
    }
}

void host_rumble_close_player(int player) {
    if (player < 0 || player >= kPlayers) return;
    if (s_rumble.haptic[player]) psx_sdl_haptic_close(s_rumble.haptic[player]);
    s_rumble.haptic[player] = nullptr;
    s_rumble.ffb_tried[player] = false;
    s_rumble.ffb_active[player] = false;
    s_rumble.ffb_now[player] = PsxJogconFfb{0, 0};
}

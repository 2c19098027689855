// Controller rumble: once per vblank the guest's motor commands become host gamepad rumble (a DualShock's small
// on/off motor and large 0..255 motor, renewed every frame while on), merged with short rumbles that mods ask for,
// and a JogCon's motor becomes force feedback (constant force or spring) on a host wheel.
#pragma once
#include <cstdint>

struct PsxJogconFfb {
    int16_t constant;  // sign is the direction; 0 stops the effect
    int16_t spring;    // coefficient on both sides; 0 stops the effect
};

extern "C" {
extern uint32_t g_rumble_vblank;
extern uint8_t g_jogcon_ffb;
extern uint8_t g_jogcon_ffb_invert;
}

// A mod's rumble for a player (0..4); it lapses 8 vblanks after its last setting.
void host_rumble_mod_set(int player, uint8_t small, uint8_t large);
void host_rumble_mod_clear(void);  // no mod rumble for any player (session start)
// The guest's motors with a live mod rumble folded in.
void rumble_merge_mod(int player, uint8_t* small, uint8_t* large);

// What to send to a gamepad this frame, given the values sent last and whether a frame was processed before.
struct RumbleSend {
    bool send;
    uint16_t low, high;  // low-frequency (large motor) and high-frequency (small motor) strengths
};
RumbleSend rumble_decide(uint8_t small, uint8_t large, uint8_t sent_small, uint8_t sent_large, bool processed);
// A JogCon motor command and strength as force feedback; false when it asks for none.
bool jogcon_ffb_from_motor(uint8_t command, uint8_t strength, bool invert, PsxJogconFfb* out);

void psx_jogcon_ffb_set_player_enabled(int32_t enabled);
int32_t psx_jogcon_ffb_player_enabled(void);

// The vblank step: every player's rumble and force feedback (when not headless, or with PSX_RUMBLE_TRACE).
void update_controller_rumble(void);
// Stops and closes a player's force-feedback device (teardown, device change).
void host_rumble_close_player(int player);

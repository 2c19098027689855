// Mods taking part in controller input: a controller source supplies a player's whole pad, a pad transform rewrites a
// player's pad every frame (its type too), a digital-pad reader keeps presses that happen between two reads, and a
// mod may read the local sticks and ask for rumble. The records are exchanged with separately compiled mods, so their
// byte layouts are fixed and each starts with its size, which is checked. Invalid data from a mod never reaches the
// guest: it becomes a neutral pad (buttons 0xFFFF, sticks 0x80), reported once per 600 invalid frames per player.
// Main thread only; callbacks run synchronously inside the sampling.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// A player's whole controller state from a source.
struct DOZUreControllerState {
    uint32_t size;     // 28
    uint32_t buttons;  // active low, PS1 pad bit order, 0..0xFFFF
    uint32_t left_x, left_y, right_x, right_y;  // 0..255
    uint32_t analog;   // 0 or 1
};

// The frame a pad transform sees.
struct DOZUrePadFrame {
    uint32_t size;  // 44
    uint32_t slot;  // 0..4
    uint32_t buttons;
    uint32_t sticks[4];  // left X, left Y, right X, right Y; for a neGcon twist, L, I, II
    uint32_t type;       // 0 digital, 1 analog, 2 JogCon, 3 neGcon
    uint32_t extra_flags;  // bit 0 gamepad, 1 left trigger axis, 2 right trigger axis, 3 from a mod source
    uint32_t left_trigger, right_trigger;  // 0..255
};

// What a pad transform answers.
struct DOZUrePadOutput {
    uint32_t size;  // 40
    uint32_t buttons;
    uint32_t type;
    uint32_t sticks[4];  // for a neGcon only sticks[0], the twist, is used
    uint32_t negcon_i, negcon_ii, negcon_l;
};

typedef int32_t (*DOZUrePadTransformFn)(const DOZUrePadFrame* frame, DOZUrePadOutput* output);

struct DOZUrePadTransform {
    uint32_t size;           // 24
    uint32_t allowed_types;  // bit t allows pad type t; 1..15
    uint32_t initial_type;   // 0..3, allowed
    uint8_t reserved[4];
    DOZUrePadTransformFn callback;  // non-zero answer: use the output
};

// What a caller of psx_mod_read_digital_pad keeps between reads.
struct DOZUreDigitalPadTrack {
    uint32_t size;        // 152, set by the caller before the first call
    uint32_t generation;  // of the pad history seen last
    uint32_t last_result;  // pressed mask (bit set = pressed)
    uint32_t valid;
    uint64_t frame;        // of the last read
    uint32_t presses_seen[16];
    uint32_t presses_pending[16];  // not yet delivered
};

// The record a controller-presentation policy is asked with.
struct ControllerPolicyQuery {
    uint32_t size;  // 48
    uint32_t player_number;  // from 1
    uint32_t player_index;   // from 0
    uint32_t mode;           // 1 analog, 2 digital
    uint32_t mode_again;
    uint32_t analog_activity, dpad_activity;
    uint32_t buttons;
    uint32_t left_x, left_y, right_x, right_y;
};

typedef int32_t (*DOZUreControllerSourceFn)(DOZUreControllerState* state);
typedef uint32_t (*ModControllerPolicyFn)(const ControllerPolicyQuery* query);
typedef int32_t (*PsxHostInputSinkFn)(const void* event, void* context);

struct ModControllerPolicy {
    ModControllerPolicyFn fn;  // null: none
    int32_t initial_mode;      // 1 analog, 2 digital
    int32_t config_capable;    // the pad answers the configuration commands
};

// Exported to mods.
int psx_mod_set_controller_source(uint32_t player, DOZUreControllerSourceFn source);
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected);
int psx_mod_set_pad_transform(uint32_t player, const DOZUrePadTransform* descriptor);
int psx_mod_read_digital_pad(int injected, DOZUreDigitalPadTrack* track, uint32_t fallback, uint32_t* result);
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t sticks[4]);
int psx_mod_set_host_rumble(uint32_t player, int on, uint32_t strength);
void psx_host_set_input_sink(PsxHostInputSinkFn sink, void* context);
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active(void);
}

static_assert(sizeof(DOZUreControllerState) == 28);
static_assert(offsetof(DOZUreControllerState, buttons) == 4 && offsetof(DOZUreControllerState, analog) == 24);
static_assert(sizeof(DOZUrePadFrame) == 44);
static_assert(offsetof(DOZUrePadFrame, type) == 28 && offsetof(DOZUrePadFrame, right_trigger) == 40);
static_assert(sizeof(DOZUrePadOutput) == 40);
static_assert(offsetof(DOZUrePadOutput, sticks) == 12 && offsetof(DOZUrePadOutput, negcon_l) == 36);
static_assert(sizeof(DOZUrePadTransform) == 24);
static_assert(offsetof(DOZUrePadTransform, initial_type) == 8 && offsetof(DOZUrePadTransform, callback) == 16);
static_assert(sizeof(DOZUreDigitalPadTrack) == 152);
static_assert(offsetof(DOZUreDigitalPadTrack, frame) == 16 && offsetof(DOZUreDigitalPadTrack, presses_seen) == 24 &&
              offsetof(DOZUreDigitalPadTrack, presses_pending) == 88);
static_assert(sizeof(ControllerPolicyQuery) == 48);

// Used by the frontend.
// This frame's state of the player's source (called at most once per frame); 0 without a source. released: the
// source was removed and this is its one neutral delivery.
int mod_controller_source_sample(int player, DOZUreControllerState* state, int* released);
int mod_controller_source_connected(int player);
// Whether live host input may drive the local pad and mouse this frame: no port-1 override, a window, no netplay or
// re-simulation, no self-check lock, no render pass, no save-state menu, rewind, input guard or UI capture.
bool local_mouse_live(int32_t override_port1);
int mod_controller_source_present(int player);
void mod_controller_source_begin_frame(void);
// Per vblank before sampling: the frame's debug port-1 override (-1 none) and the sources' caches.
void mod_controller_begin_frame(int32_t port1_override);
int32_t mod_controller_port1_override(void);
void mod_controller_source_reset(void);
// Runs the player's transform on frame (base: the output to start from, may be null); 0 without a transform.
int mod_pad_transform_run(int player, const DOZUrePadFrame* frame, const DOZUrePadOutput* base,
                          DOZUrePadOutput* output);
int mod_pad_transform_initial_type(int player);  // -1 without a transform
int mod_pad_transform_active(int player);
void mod_pad_transform_reset(void);
// 1 when the installed sink consumed the event.
int psx_host_input_sink_dispatch(const void* event);

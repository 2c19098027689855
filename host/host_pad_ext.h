// The chain every local pad slot is resolved through once per offline frame: the input guard after a load or a menu,
// the local capture, a mod's controller source, a mod's pad transform and the local mouse. Each stage is a hook in a
// table so the chain can be driven with stand-ins.
#pragma once
#include <cstdint>

#include "host/host_input.h"
#include "host/mods/mod_controller.h"

struct PadExtHooks {
    void* context;  // handed to every hook
    int (*guard_active)(void* context);  // may be absent: no guard
    int (*capture_local)(void* context, int slot, HostPad* pad, int guard);
    // may be absent: no mod sources
    int (*source_sample)(void* context, int slot, DOZUreControllerState* state, int* released);
    void (*source_release)(void* context, int slot, HostPad* pad);
    void (*source_resolve)(void* context, int slot, const DOZUreControllerState* state, int guard, HostPad* pad);
    void (*mouse_reset)(void* context);
    void (*mouse_fold)(void* context, HostPad* pad);
    // may be absent: no gamepad flags or trigger values in the transform's frame
    void (*host_extras)(void* context, int slot, uint32_t* flags, uint32_t* left, uint32_t* right);
    // may be absent: no transform stage
    int (*pad_transform)(void* context, int slot, const DOZUrePadFrame* frame, const DOZUrePadOutput* base,
                         DOZUrePadOutput* output);
    // may be absent: a digital pad's transform sees the captured values
    int (*host_pad)(void* context, int slot, HostPad* pad);
};

// The product's hooks.
PadExtHooks pad_ext_product_hooks(void);
int pad_ext_guard_active(void* context);
int pad_ext_capture_local(void* context, int slot, HostPad* pad, int guard);
int pad_ext_source_sample(void* context, int slot, DOZUreControllerState* state, int* released);
void pad_ext_source_release(void* context, int slot, HostPad* pad);
void pad_ext_source_resolve(void* context, int slot, const DOZUreControllerState* state, int guard, HostPad* pad);
void pad_ext_mouse_reset(void* context);
void pad_ext_mouse_fold(void* context, HostPad* pad);
void pad_ext_host_extras(void* context, int slot, uint32_t* flags, uint32_t* left, uint32_t* right);
int pad_ext_pad_transform(void* context, int slot, const DOZUrePadFrame* frame, const DOZUrePadOutput* base,
                          DOZUrePadOutput* output);
int pad_ext_host_pad(void* context, int slot, HostPad* pad);

// 1 with the slot's pad to apply, 0 when the slot has no input this frame (its port keeps its last state).
int pad_ext_resolve(const PadExtHooks& hooks, int slot, HostPad* pad);

// A transform's answer packed into stick bytes: a neGcon carries twist, L, I and II; a digital pad is centred.
void pad_ext_pack_output(const DOZUrePadOutput& output, HostPad* pad);

// A trigger axis (0..32767) as a byte.
uint8_t pad_ext_trigger_byte(int value);

// The input guard after a loaded state or a closed menu: pads read neutral at least until min and at most until max
// (SDL milliseconds, 0 = off), ending early once everything is let go of after min.
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;
void savestate_input_guard_arm(void);
// The guard at a given time; clears both deadlines when it is over. held: any guarding key or button is down.
int savestate_input_guard_at(uint32_t now_ms, bool held);

// True when none of the eleven words that block live input is set.
bool pad_ext_live(const uint32_t block[11]);

// Every host loop (pause, rewind, save states, runtime menu) ends with this: the local mouse starts afresh and the
// inputs still held from the loop are kept from the game.
void host_loop_exit_input_reset(void);

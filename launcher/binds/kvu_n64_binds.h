// The launcher's N64 bindings (input.cfg, the N64 runner's file): 18 inputs, two slots each, for the keyboard
// (device 0) and for the gamepad table all pads share (device 1). Every change rewrites the whole file. A null or
// empty path means "input.cfg"; the first call loads the file and later calls use memory until the next init.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kN64BindInputs = 18;

// Binding kinds: 0 none (value -1), 1 key (scancode), 2 pad button, 3 / 4 pad axis plus / minus, 5 joystick button,
// 6 / 7 joystick axis plus / minus.
struct N64Binding {
    int32_t kind;
    int32_t value;
};

void kvu_n64_binds_init(const char* path);
// Writes (0, -1) for a device or slot outside 0..1 or an input outside 0..17.
void kvu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* value);
void kvu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t value);
void kvu_n64_binds_reset_device(const char* path, int device);
// The binding's display text ("X", "R-Stick Up", "Btn 3" ...; "\u2014" for none), cut to `size`.
void kvu_n64_binds_label(int32_t kind, int32_t value, char* out, size_t size);

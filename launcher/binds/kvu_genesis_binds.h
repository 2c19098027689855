// The launcher's Genesis bindings: for four players, a key and a gamepad input for each of the twelve buttons of a
// six-button pad, in the Genesis runner's settings file (sections input.p1 .. input.p4 among the runner's own
// settings, which stay as they are). Every operation loads the store first when it is not loaded yet. Players 0..3,
// buttons 0..11; outside those an operation does nothing (or answers 0). Main thread only.
#pragma once
#include <cstdint>

constexpr int kGenesisButtons = 12;

// Pad input kinds: 0 none, 1 gamepad button, 2 gamepad axis (direction +1 or -1).
void kvu_genesis_binds_init(const char* path);
int32_t kvu_genesis_binds_get_key(const char* path, int player, int button);
void kvu_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index, int32_t* direction);
// Each change rewrites the player's section at once.
void kvu_genesis_binds_set_key(const char* path, int player, int button, int32_t scancode);
void kvu_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index, int32_t direction);
void kvu_genesis_binds_reset(const char* path, int player);

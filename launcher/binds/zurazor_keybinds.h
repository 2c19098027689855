// The launcher's generic keyboard bindings: two players, sixteen buttons each, one key per button, kept in
// keybinds.ini (sections player1 and player2). The binding facade uses it for every console without a store of its
// own (the SNES, for one) and when no console is known. Codes are SDL scancodes, 0 unbound. Main thread only.
#pragma once
#include <cstdint>

constexpr int kZurazorButtons = 16;

// Derives the file from the folder of `path` (keybinds.ini in the current folder for null or a bare name), then
// reads it; a missing file is created with the bindings in memory. Lines missing from the file keep their values.
void zurazor_keybinds_init(const char* path);
// The default keys for both players and no file: the store as the process starts.
void zurazor_keybinds_reset();
const int32_t (*zurazor_keybinds_get())[kZurazorButtons];
int zurazor_keybinds_button_count();
const char* zurazor_keybinds_button_name(int index);  // "?" outside 0..15
// Player 2 selects the second row, any other player the first.
int32_t zurazor_keybinds_get_button(int player, int index);
void zurazor_keybinds_set_button(int player, int index, int32_t scancode);  // memory only
void zurazor_keybinds_reset_player(int player);                              // memory only
void zurazor_keybinds_save();
// The held buttons as a 12-bit mask in the SNES pad's order (bit 0 R ... bit 11 B); `keyboard` holds one byte per
// scancode, non-zero for a held key. l2, r2, l3 and r3 are not reported.
uint32_t zurazor_keybinds_read_player(const uint8_t* keyboard, int player);

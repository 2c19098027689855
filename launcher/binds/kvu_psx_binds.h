// The launcher's store of the PS1 keyboard bindings (keybinds.ini): five players, 24 inputs each, a primary and an
// alternate code per input. The game runtime reads and regenerates the same file, so this writes the format it reads.
// Codes: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5. Players 0..4, inputs 0..23; other values make
// an operation do nothing (or answer 0). Main thread only.
#pragma once
#include <cstdint>

constexpr int kPsxBindInputs = 24;
constexpr int kPsxBindPlayers = 5;

// (Re)loads the store from the file; a missing file, or one from before the stick-direction layout, is (re)written.
void kvu_psx_binds_init(const char* path);
int32_t kvu_psx_binds_get(const char* path, int player, int input);
void kvu_psx_binds_set(const char* path, int player, int input, int32_t code);
int32_t kvu_psx_binds_get_slot(const char* path, int player, int input, int slot);
// One key never sits in both slots of one input: binding a slot clears the other when it holds the same code.
void kvu_psx_binds_set_slot(const char* path, int player, int input, int slot, int32_t code);
void kvu_psx_binds_save(const char* path);
void kvu_psx_binds_reset(const char* path, int player);

// A key text as the file spells it (SDL scancode names and a few aliases) and back; unknown texts read as 0.
int32_t psx_kb_name_to_scancode(const char* name);
const char* psx_kb_code_name(int32_t code);

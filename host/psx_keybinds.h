// Keyboard and mouse bindings of the five players (keybinds.ini beside the executable): a primary and an alternate
// control for each of the 24 PS1 inputs. Control codes: 0 none, 1..511 keyboard scancodes, 513..517 mouse buttons.
#pragma once
#include <cstdint>

constexpr int kKeybindRows = 24;

void psx_keybinds_init(const char* exe_path);
void psx_keybinds_save(void);
const char* psx_keybinds_path(void);
const int32_t (*psx_keybinds_get(void))[kKeybindRows];
void psx_keybinds_reset_player(int player);
int32_t psx_keybinds_get_button(int player, int row);
int32_t psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button(int player, int row, int32_t code);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);

// keys: a keyboard state indexed by scancode (at least 512 entries); mouse: mouse button bits (bit 0 = Mouse1).
uint16_t psx_keybinds_pad_word(const uint8_t* keys, uint32_t mouse, int player);
void psx_keybinds_sticks(const uint8_t* keys, uint32_t mouse, int player, uint8_t sticks[4]);
int psx_keybinds_dpad_active(const uint8_t* keys, uint32_t mouse, int player);

void psx_keybinds_suppress_control(int player, int32_t code);
void psx_keybinds_release_control(int player, int32_t code);
int psx_keybinds_control_suppressed(int player, int32_t code);
int psx_keybinds_set_session_player(int player, const int32_t* codes);
void psx_keybinds_clear_session_players(void);

int32_t psx_keybinds_code_from_name(const char* name);
const char* psx_keybinds_name_from_code(int32_t code);

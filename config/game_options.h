/* Persisted game options: option values a game keeps only in RAM survive between runs. Armed once at start-up from
 * game_options.toml (at most 32 fields), loaded from the per-game "name=value" file, substituted at the guest store
 * that initialises each option, and written back at exit. Main thread only. This header is C and C++: generated game
 * code calls psx_game_option_store. */
#ifndef VEXLAN_CONFIG_GAME_OPTIONS_H
#define VEXLAN_CONFIG_GAME_OPTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GAME_OPTIONS_MAX_FIELDS 32

/* mins/maxs may be null (no range); a null name stands for "f". */
void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int count);
/* The value the guest store should write: the remembered one for an armed field (matched in the low 29 bits). */
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);
/* Writes the options file from guest RAM (atomically); nothing when no field is armed, or when every value is 0 and
 * no file was loaded. */
void game_options_save_now(void);
/* JSON state into buf (at most cap bytes with the terminator); returns the length the whole text needs. */
int game_options_debug_json(char* buf, int cap);

#ifdef __cplusplus
}
#endif

#endif

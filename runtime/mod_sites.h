/* Per-instruction enhancements that never patch guest memory: the draw-distance clamp (a register clamped to a
 * maximum at named instructions) and the instruction-immediate patch (a 16-bit immediate replaced by a configured value
 * chosen by a selector slot that a mod plugin sets). Sites are keyed by the physical address and the instruction word
 * they were written for, so they stop applying once the code there changes. Also the game-text predicates, whose
 * defaults (all 0) a title build replaces at link time.
 * This header is C and C++: generated game code reads the live flags and lookups. */
#ifndef VEXLAN_RUNTIME_MOD_SITES_H
#define VEXLAN_RUNTIME_MOD_SITES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DRAW_DISTANCE_MAX_SITES 256
#define PSX_MOD_IMMEDIATE_MAX_SITES 4096
#define PSX_MOD_IMMEDIATE_SLOTS 64
#define PSX_MOD_IMMEDIATE_MAX_VALUES 15

typedef struct PSXDrawDistanceClampSite {
    uint32_t address;  /* stored physical */
    uint32_t expected; /* instruction word the site was written for */
    uint32_t reg;      /* general register 1..31 whose value is clamped */
    int32_t max;       /* largest value the register may take */
} PSXDrawDistanceClampSite;

typedef struct DOZUreImmediateSite {
    uint32_t address;       /* stored physical */
    uint32_t expected;      /* instruction word the site was written for */
    uint32_t selector_slot; /* below 64 */
    uint32_t value_count;   /* 1..15 */
    uint16_t values[PSX_MOD_IMMEDIATE_MAX_VALUES]; /* value k (1-based) is used when the slot selects k */
} DOZUreImmediateSite;

/* Draw-distance clamp. */
extern int32_t g_psx_draw_distance_clamp;      /* the switch mods set */
extern int32_t g_psx_draw_distance_clamp_live; /* switch on and at least one site installed */
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count);
int psx_draw_distance_clamp_site_count(void);
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

/* Instruction-immediate patch. */
extern int32_t g_psx_mod_immediate_live; /* some selector non-zero and at least one site installed */
int psx_mod_immediate_set_sites(const DOZUreImmediateSite* sites, int count);
int psx_mod_immediate_site_count(void);
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word);
int psx_mod_set_immediate_selector(uint32_t slot, uint32_t value);
uint32_t psx_mod_immediate_select(uint32_t slot);
uint32_t psx_mod_immediate_selector(uint32_t slot);
void psx_mod_immediate_reset(void);
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void);

/* Game-text predicates: weak defaults answering 0; a title build links its own. */
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(void);
int psx_game_text_native_ok_full(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

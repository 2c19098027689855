/* (Internal) What the traps, the thread switch and the per-dispatch trace use of modules whose headers do not exist
 * yet: the frontend's frame counter, data shards, overlays, the debug server's recorders, the mod runtime and text
 * translator, the game-text predicates, the CD-ROM and the boot-state capture. All C linkage; each line moves to its
 * owner's header once that exists, and must stay identical to it until then. */
#ifndef VEXLAN_RUNTIME_TRAPS_DEPS_H
#define VEXLAN_RUNTIME_TRAPS_DEPS_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frontend: guest frames. */
extern uint64_t s_frame_count;

/* Data shards: a guest thread switch poisons a running recording. */
void ds_note_thread_switch(void);

/* Native overlays: a shadow run that must not see the switch; cleanup before a long jump out of native code. */
int32_t overlay_loader_shadow_native_thread_switch_bail(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch);

/* Debug server and diagnostics. */
void debug_server_log_thread_event(int32_t code, CPUState* ctx, uint32_t a, uint32_t b, uint32_t c);
int32_t parity_trace_is_armed(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t extra,
                         uint32_t (*reader)(CPUState* ctx, uint32_t address), CPUState* ctx);
void psx_unknown_dispatch_record(uint32_t pc, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint64_t index);
void psx_crash_trace_dump(const char* reason, int32_t flag);

/* Mod runtime and in-game text translation: per-dispatch hooks. */
void mod_runtime_on_dispatch(uint32_t pc);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc);

/* Game-text predicates (a title build supplies its own; the defaults say no). */
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(void);

/* Told once when the game starts. */
void cdrom_notify_game_started(void);
void boot_state_trigger_capture(CPUState* cpu);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

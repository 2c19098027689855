/* Data shards: the memoised effect of one call of a pure guest function (the RAM and scratchpad bytes it read before
 * writing them, the bytes it wrote, the registers it left and the cycles it took), replayed when the function is
 * entered again with the same arguments and unchanged inputs. Shards are also written as "PDS1" files. Emulation
 * thread only; off until switched on. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_ds_recording;

/* A new game's session: the shard directory becomes "<root>/<game>/datashards" (not created here; no files
 * without it); the shards and statistics of an earlier session are dropped and a recording it left open ends. */
void ds_init(const char* root, const char* game);
void ds_set_enabled(int32_t flag);
int32_t ds_enabled(void);
/* At function entry: 1 when a shard was replayed (cpu->pc is the return address), else 0 (the function runs). */
int32_t psx_datashard_enter(CPUState* cpu, uint32_t key);
/* At function return. */
void psx_datashard_ret(CPUState* cpu);
/* The dispatcher reports every pass while a recording runs: a pass of the entry's return address with the entry's
 * stack pointer ends the call (it left by a tail jump), as its return would; a stack pointer above the entry's (in the
 * same memory) or more than 2^20 passes end the recording without a shard. */
void ds_note_dispatch(CPUState* cpu, uint32_t pc);
/* The bus reports guest reads and writes of count bytes while a recording runs. */
void ds_note_read(uint32_t address, uint32_t count);
void ds_note_write(uint32_t address, uint32_t count);
/* A device access, a DMA write, a guest thread switch: each spoils a running recording. */
void ds_note_mmio(void);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
void ds_recorder_reset(void);
/* The statistics as JSON members without braces; the length written. */
int32_t ds_stats_json(char* buffer, size_t size);
uint32_t ds_shard_count(void);

#ifdef __cplusplus
}
#endif

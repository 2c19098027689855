/* The load/store shadow: a trace of the guest loads and stores one run of code makes, recorded through the bus, and
 * replayed for a second run of the same code that never touches guest memory (its loads are served from the trace,
 * its stores only compared). Emulation thread only. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_ls_mode;           /* 0 off, 1 recording, 2 replaying */
extern int32_t g_ls_replay_active;  /* the executor charges nothing while set */
extern int32_t g_ls_suppress_record;

uint32_t ls_read_hook(uint32_t address, uint8_t tag, uint32_t value);
void ls_write_hook(uint32_t address, uint8_t tag, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);

/* The owner-based interface: one record, then one replay against it. */
int32_t ls_shadow_record_begin(void);
/* 1 when the trace is complete and replayable; touched_device: a device register was read or written. */
int32_t ls_shadow_record_end(uint32_t* count, int32_t* saw_exception, int32_t* touched_device);
int32_t ls_shadow_replay_begin(void);
/* 1 when the replay made exactly the recorded accesses; the first mismatch otherwise (kind 1 read differs, 2 write
 * address or width differs, 3 write value differs; 0 with the trace exhausted or left over). */
int32_t ls_shadow_replay_end(uint32_t* cursor, int32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                             uint32_t* actual);
void ls_shadow_abort(void);
/* The address of the instruction a replay is at, for mismatch reports. */
void ls_shadow_set_pc(uint32_t pc);

#ifdef __cplusplus
}
#endif

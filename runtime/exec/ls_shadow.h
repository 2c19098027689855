/* The load/store shadow: a trace of the guest loads and stores one run of code makes, recorded through the bus, and
 * replayed for a second run of the same code that never touches guest memory (its loads are served from the trace,
 * its stores only compared). Emulation thread only. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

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

/* The block shadow: natively run code reports each block leader; while the frame counter is inside the window, each
 * block is recorded from its leader to the next one and replayed by the interpreter then. The first divergence is
 * kept (JSON) until the window is set again. A window whose last frame is 0 is off. */
void ls_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_set_record_only(int32_t on);
void ls_at_leader(uint32_t block, const CPUState* cpu);
int32_t ls_get_diverge_json(char* buf, size_t size);

/* The function shadow: a whole guest function, recorded from its entry (the first leader after ls_func_enter) to
 * ls_func_exit, replayed, and its final registers compared with the compiled exit state. */
void ls_func_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_func_set_record_only(int32_t on);
void ls_func_enter(uint32_t entry, int32_t eligible);
void ls_func_exit(uint32_t entry, const CPUState* cpu, int32_t handled);
int32_t ls_get_func_json(char* buf, size_t size);

#ifdef __cplusplus
}
#endif

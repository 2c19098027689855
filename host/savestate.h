// Save-state slots: thirteen slot files per game scope (0..11 ordinary, 12 the quick slot), the requests that
// record what the player wants, and the poll inside the guest's interrupt check that writes or restores the
// machine snapshot at a resumable guest PC. Slot files live in a per-BIOS folder and their names carry the game's
// entry PC, the mounted disc and the mod content hash, so a state never loads into another setup.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/snapshot/savestate_poll.h"

#define SAVESTATE_SLOT_COUNT 13
#define SAVESTATE_QUICK_SLOT 12
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_THUMB_MAGIC 0x48545350u  // "PSTH"
#define SAVESTATE_THUMB_BYTES (12u + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H * 4u)
#define SAVESTATE_READ_MAX (16u << 20)
#define SAVESTATE_BLOB_MAX (64u << 20)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SavestateStatus {
    uint32_t generation;
    uint32_t pending;
    uint32_t last_ok;
    uint32_t last_op;  // 1 load, 0 save
    uint32_t last_slot;
} SavestateStatus;

// ---- configuration and scope ----
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* out_bios_checksum, uint32_t* out_entry_pc);
void savestate_set_disc_scope(int disc);
int savestate_set_content_scope(const char* hash);
int savestate_set_title_blocked(int flag);
int savestate_title_blocked(void);

// ---- slot files ----
int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out_time);
int savestate_read_slot(int slot, uint8_t** out_buf, size_t* out_len);
int savestate_write_slot(int slot, const uint8_t* data, size_t len);
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// ---- requests ----
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len);

// ---- status ----
int savestate_pending(void);
void savestate_get_status(SavestateStatus* out);
int savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

// ---- the poll (inside the interrupt check); does not return after a successful load ----
void savestate_poll(CPUState* cpu, uint32_t hint_pc);
// A program that takes its own snapshots instead of slot files installs its poll with savestate_set_poll_override
// (runtime/snapshot/savestate_poll.h).
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint_pc);
int savestate_resume_pc_ok(uint32_t pc);

// Back to the unconfigured start state (tests and the end of a process's last session).
void savestate_reset(void);

#ifdef __cplusplus
}
#endif

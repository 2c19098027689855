/* The BIOS CD read job: host code in place of a BIOS routine that reads CD sectors by starting a seek and a read
 * through kernel table functions and polling three kernel events in a busy loop. The job makes the same kernel calls
 * in one dispatch each and skips idle time while it waits for the drive. It keeps no state of its own: its progress
 * lives in guest registers, the routine's stack frame and pc, exactly where the routine keeps it, so any entry may be
 * finished by the routine's own code and save states capture it.
 *
 * Everything tied to one BIOS image (where the routine and its resume points lie, the event handle words, the kernel's
 * B-table path) comes from that image's description, never from literals here.
 * This header is C and C++. */
#ifndef VEXLAN_RUNTIME_BIOS_READ_JOB_H
#define VEXLAN_RUNTIME_BIOS_READ_JOB_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One BIOS image's CD read routine. Resume points lie at fixed offsets from its entry (PSX_READ_JOB_AT_*). */
typedef struct PsxBiosReadRoutine {
    uint32_t entry;          /* physical address of the routine's first instruction */
    uint32_t event_words[3]; /* guest words holding the handles of the read-done, error and fault events */
    uint32_t b_table;        /* the kernel's B table (physical, below 0x8000: the stock B vector reaches it short) */
    uint32_t b_dispatcher;   /* the kernel's B-table dispatcher (physical, below 0x8000) */
    uint32_t test_event;     /* physical address of the kernel's TestEvent */
    PsxGuestFn routine_code; /* the routine's own code: runs every entry the job does not handle */
} PsxBiosReadRoutine;

/* Resume points, as offsets from the routine's entry. */
#define PSX_READ_JOB_AT_DIVIDE 0x010u          /* inside the sector-to-position divide: the routine's own code */
#define PSX_READ_JOB_AT_SEEK_RETRY 0x0F0u
#define PSX_READ_JOB_AT_SEEK 0x0F8u
#define PSX_READ_JOB_AT_SEEK_ISSUED 0x100u
#define PSX_READ_JOB_AT_SEEK_POLL 0x118u
#define PSX_READ_JOB_AT_SEEK_DONE_POLLED 0x124u
#define PSX_READ_JOB_AT_READ 0x13Cu
#define PSX_READ_JOB_AT_READ_ISSUED 0x14Cu
#define PSX_READ_JOB_AT_READ_POLL 0x164u
#define PSX_READ_JOB_AT_READ_DONE_POLLED 0x170u
#define PSX_READ_JOB_AT_READ_ERROR_POLLED 0x184u
#define PSX_READ_JOB_AT_READ_FAULT_POLLED 0x198u
#define PSX_READ_JOB_AT_SEEK_FAILED 0x1C0u
#define PSX_READ_JOB_AT_SEEK_ERROR_POLLED 0x200u
#define PSX_READ_JOB_AT_FAILED 0x218u
#define PSX_READ_JOB_AT_READ_FAILED 0x238u
#define PSX_READ_JOB_AT_READ_ERROR_RETRY 0x258u
#define PSX_READ_JOB_AT_RETRIES_FAILED 0x26Cu

/* The largest start sector the job takes on; above it the routine's own code runs. */
#define PSX_READ_JOB_MAX_SECTOR 0x7FFFFF69u

/* Statistics; nothing in the runtime reads them. */
typedef struct PsxBiosReadJobStats {
    uint64_t started;
    uint64_t finished;
    uint64_t failed; /* finished with the result -1 */
    uint64_t idle_skips;
    uint64_t idle_cycles_skipped;
} PsxBiosReadJobStats;
extern PsxBiosReadJobStats g_psx_openbios_read_jobs;

/* One entry of the job, in the form of a guest function: the routine's own entry (dispatched with pc 0) or one of
 * its resume points (a thin entry that sets pc to its own address first). Leaves the successor in pc. */
void psx_bios_read_job(CPUState* cpu, const PsxBiosReadRoutine* routine);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

/* BIOS high-level emulation: host code in place of parts of the running BIOS, through one dispatcher hook. The
 * kernel-call tier answers the kernel's event functions on its event control blocks; the boot-shell skip returns
 * from the shell's entry at once so that the BIOS goes straight to the game. Each needs an anchor in the active
 * BIOS image, and the frontend decides with a pure plan which of them are used.
 * This header is C and C++. */
#ifndef VEXLAN_RUNTIME_BIOS_HLE_H
#define VEXLAN_RUNTIME_BIOS_HLE_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"
#include "runtime/exec/dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the frontend knows when it plans: the configuration and environment, and the active image's anchors. */
typedef struct PsxBiosHlePlanInput {
    uint32_t call_requested;
    uint32_t keep_intro;
    uint32_t fast_boot;
    uint32_t call_supported; /* the image's deliver_event_ret is non-zero */
    uint32_t skip_supported; /* the image's shell_entry_phys is non-zero */
    uint32_t entry_known;    /* the game executable's entry point is known */
} PsxBiosHlePlanInput;

typedef struct PsxBiosHlePlan {
    uint32_t call_enabled;
    uint32_t skip_enabled;
    uint32_t call_refused;
    uint32_t skip_refused;
} PsxBiosHlePlan;

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanInput input);
/* Applies a decision against the active image; installs or clears g_psx_bios_hle_hook and returns the hook or null. */
PsxDispatchHook psx_bios_hle_configure(int call, int skip);

/* An environment switch (PSX_BIOS_HLE, PSX_BIOS_HLE_KEEP_INTRO): -1 when unset (null), 0 when empty or starting
 * with '0', else 1. */
int psx_bios_hle_env_switch(const char* value);
/* The frontend's report once a plan is applied: one line per refusal, then the backend and boot outcome (stderr). */
void psx_bios_hle_report(PsxBiosHlePlan plan, const char* image_id);

int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
/* Boot skip on and the game not started yet. */
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);

/* The dispatcher hook: 1 when it handled phys (the dispatcher then continues at ra). */
int bios_hle_dispatch(CPUState* cpu, uint32_t phys);

/* Ring of the recent kernel calls the hook saw, for the debug server. A call equal to one of the 8 newest entries
 * (everything but the sequence and cycles) counts as a repeat of that entry instead of taking a new one. */
#define PSX_HLE_RING_SIZE 16384u
#define PSX_HLE_ROUTE_RECORDED 0u /* the BIOS runs the call */
#define PSX_HLE_ROUTE_EMULATED 1u
#define PSX_HLE_ROUTE_SHELL_SKIP 2u

typedef struct PSXHleRingEntry {
    uint64_t seq;
    uint64_t first_cycle;
    uint64_t last_cycle; /* guest cycle of the latest repeat */
    uint32_t vector;     /* 0xA0, 0xB0, 0xC0, or the shell entry for a skip */
    uint32_t function;   /* t1; 0 for a skip */
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;         /* the emulation's result; 0 when not emulated */
    uint32_t repeat;
    uint32_t tcb;        /* current TCB; 0 when the process block is not in main RAM */
    uint8_t route;       /* PSX_HLE_ROUTE_* */
    uint8_t in_exception;
} PSXHleRingEntry;

/* Sequence number of the next entry. */
uint64_t psx_hle_ring_seq(void);
/* The entry for seq; null when seq is not written yet or was overwritten (more than PSX_HLE_RING_SIZE old). */
const PSXHleRingEntry* psx_hle_ring_entry(uint64_t seq);
/* Empties the ring and starts the sequence again at 0, as a new session finds it. */
void psx_hle_ring_reset(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

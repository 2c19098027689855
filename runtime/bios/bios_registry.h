/* BIOS backends: everything the runtime needs to run one BIOS ROM image as native code, and the registry that holds
 * them. The linked-in open BIOS is seeded before main; retail-BIOS modules register at run time. Exactly one backend
 * is active, and every dispatch of guest code goes through it.
 * This header is C (the generated BIOS defines its backend record in C11) and C++. */
#ifndef VEXLAN_RUNTIME_BIOS_REGISTRY_H
#define VEXLAN_RUNTIME_BIOS_REGISTRY_H

#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Physical base of the BIOS ROM; kbless_rom_off and shell_rom_lo are measured against it. */
#define PSX_BIOS_ROM_BASE 0x1FC00000u
#define PSX_BIOS_ROM_LIMIT 0x1FC80000u /* 512 KiB window, exclusive */

/* The ROM image a backend was generated from. */
typedef struct PsxBiosImage {
    uint32_t kbless_ram_lo;     /* kernel window in RAM: the code the BIOS copies from ROM, first address */
    uint32_t kbless_ram_hi;     /* ... end (exclusive) */
    uint32_t kbless_rom_off;    /* ROM offset of the bytes copied to kbless_ram_lo */
    uint32_t shell_entry_phys;  /* physical entry of the boot shell; 0 = unknown */
    uint32_t deliver_event_ret; /* return address for emulated event-handler calls; 0 = none */
    uint32_t size;              /* ROM size in bytes */
    uint32_t crc32;
    uint32_t image_wordsum;     /* checksum in the form the memory bus computes for the loaded BIOS */
    const char* sha256;         /* lowercase hex */
    const char* image_id;
    int32_t bundled;            /* 1: generated from the program's own BIOS image; 0: from one the player selects */
} PsxBiosImage;

/* One kernel function body: the dispatch key of an entry and the body that contains it. Sorted by entry_key. */
typedef struct PsxKernelBody {
    uint32_t entry_key;
    uint32_t body_lo;
    uint32_t body_hi; /* exclusive */
} PsxKernelBody;

/* Kernel RAM that the kernel itself rewrites at run time; ignored when RAM is compared with ROM. */
typedef struct PsxKernelPatchRange {
    uint32_t lo;
    uint32_t hi; /* exclusive */
} PsxKernelPatchRange;

/* One entry of a sorted dispatch table: a folded guest address and its native function. */
typedef struct PsxDispatchEntry {
    uint32_t key;
    PsxGuestFn fn;
} PsxDispatchEntry;

typedef void (*PsxDispatchFn)(CPUState* cpu, uint32_t pc);
typedef void (*PsxDispatchCallFn)(CPUState* cpu, uint32_t pc, uint32_t ret);

typedef struct PsxBiosBackend {
    const PsxBiosImage* image;
    PsxDispatchFn dispatch;
    PsxDispatchCallFn dispatch_call;
    const PsxKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
    const PsxKernelPatchRange* kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
    /* What the shared table dispatcher (psx_table_dispatch, runtime/exec/dispatch.h) reads; a backend with a dispatcher
     * of its own leaves these zero. The kernel folding window comes from the image's kbless fields. */
    const PsxDispatchEntry* dispatch_table; /* sorted by ascending key, no duplicates */
    uint32_t dispatch_table_count;
    uint32_t shell_ram_lo; /* the shell's RAM copy, physical, first address; its code runs the ROM image's functions */
    uint32_t shell_ram_hi; /* ... end (exclusive); 0 = no shell window */
    uint32_t shell_rom_lo; /* physical ROM address of the shell image's first byte */
} PsxBiosBackend;

#define PSX_BIOS_REGISTRY_MAX 8

/* Registry state. */
extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* psx_bios_active;
/* Copies of the active backend's fields that the memory side reads. */
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

/* The backends that are part of the program (the open BIOS). */
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;
/* The linked-in open BIOS backend (generated code). */
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;

/* 1 when registered or already present; 0 for a null backend, one without an image, or a full registry. */
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
/* First registered backend whose image_id equals id exactly; null for a null id or no match. */
const PsxBiosBackend* psx_bios_find(const char* id);
/* First registered backend generated from an image of exactly this length and CRC-32; null when none. */
const PsxBiosBackend* psx_bios_find_image(uint64_t size, uint32_t crc32);
/* First registered backend whose image is bundled. */
const PsxBiosBackend* psx_bios_bundled(void);
/* 1 when a registered backend was built from an image the player selects. */
int psx_bios_has_selectable(void);
/* Makes backend active and switches BIOS high-level emulation off; 1, or 0 for a null backend or one without image. */
int psx_bios_activate(const PsxBiosBackend* backend);

/* Run guest code through the active backend: psx_dispatch until no successor is named; psx_dispatch_call until the
 * callee comes back to ret with the stack pointer it had on entry. Without an active backend they do nothing. */
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

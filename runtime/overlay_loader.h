/* The overlay loader: natively compiled overlay shards from the runtime's own cache, validated against the guest
 * bytes they were compiled from and dispatched to in place of the interpreter. Everything runs on the emulation
 * thread; every failure leaves the code to the interpreter and replaces the last message. */
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/overlay_abi.h"

extern "C" {

/* ---- Start, cache and messages ---- */
void overlay_loader_init(const char* cache_directory, const char* game_id, int32_t config_hash);
void overlay_loader_rescan(void);
uint32_t overlay_loader_codegen_hash(void);
const char* overlay_loader_arch_abi(void);
const char* overlay_loader_last_msg(void);
/* The tag directory this runtime reads for a tier ("gcc" or "tcc"); empty before init. */
int32_t overlay_loader_tag_dir(const char* tier, char* out, int32_t size);

/* ---- Dispatch ---- */
int32_t overlay_loader_dispatch(CPUState* cpu, uint32_t address);
int32_t overlay_loader_call_native(CPUState* cpu, uint32_t address);
int32_t overlay_loader_is_candidate(uint32_t address);
void overlay_loader_set_native_exec(int32_t on);
int32_t overlay_loader_get_native_exec(void);
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t address, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
uint32_t overlay_loader_get_inprogress(void);
int32_t overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int32_t overlay_loader_registered_count(void);
void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* zero, uint64_t* native,
                                 uint64_t* interpreted, uint64_t* stale_blocked, int32_t* last_write_pc,
                                 int32_t* last_write_address, int32_t* last_write_size, int32_t* libraries_again,
                                 int32_t* revalidations);

/* ---- Service table ---- */
const PSXOverlayCallbacks* overlay_loader_callbacks(void);
void overlay_loader_bad_entry_stats(int32_t* owner, int32_t* entry, uint64_t* count);
void overlay_loader_set_irq_suppress(int32_t flag, int32_t rate_limit);
void overlay_loader_get_irq_suppress(int32_t* flag, int32_t* rate_limit, uint64_t* suppressed);
int32_t overlay_loader_call_unit_depth(void);

/* ---- Manifest (".ranges") ---- */
#define OVERLAY_MAX_RANGES 16
struct OverlayManifestFunc {
    uint32_t entry;
    uint32_t crc;
    int32_t valid;
    uint32_t start[OVERLAY_MAX_RANGES];
    uint32_t length[OVERLAY_MAX_RANGES];
    int32_t range_count;
};
struct OverlayManifest {
    OverlayManifestFunc* funcs; /* malloc'd; overlay_manifest_free releases it */
    int32_t count;
    uint32_t segment;
    uint64_t pair_id;
    int32_t has_pair;
    int32_t provenance; /* 0 none, 1 hosted, 2 orphan, -1 unknown or repeated */
};
/* 1 and the parsed manifest, or 0 (nothing to free) when any line or record is malformed. */
int32_t overlay_manifest_parse(const char* text, size_t length, OverlayManifest* out);
void overlay_manifest_free(OverlayManifest* manifest);
/* Structural check of one function: ranges, segment, alignment, entry covered. */
int32_t overlay_manifest_func_ok(const OverlayManifestFunc* func);
/* The jump/branch delay-slot rule over guest RAM for a list of ranges. */
int32_t overlay_delay_slot_rule(const uint32_t* start, const uint32_t* length, int32_t count);
}

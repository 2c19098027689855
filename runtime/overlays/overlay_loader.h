/* The overlay loader: natively compiled overlay shards from the runtime's own cache, validated against the guest
 * bytes they were compiled from and dispatched to in place of the interpreter. Everything runs on the emulation
 * thread; every failure leaves the code to the interpreter and replaces the last message. */
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/cpu_state.h"
#include "runtime/overlays/overlay_abi.h"

extern "C" {

/* ---- Start, cache and messages ---- */
void overlay_loader_init(const char* cache_directory, const char* game_id, int32_t config_hash);
void overlay_loader_rescan(void);
/* 1 when an indexed shard of this region and identity matches guest RAM now in every function. */
int32_t overlay_loader_has_cached_crc(uint32_t region, uint32_t identity);
/* While frozen nothing is loaded and rescans do nothing. */
void overlay_loader_set_load_freeze(int32_t on);
int32_t overlay_loader_load_frozen(void);
int32_t overlay_loader_cache_index_count(void);
int32_t overlay_loader_lazy_manifest_count(void);
int32_t overlay_loader_lazy_manifest_overflow(void);
int32_t overlay_loader_range_link_count(void);
int32_t overlay_loader_range_index_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_gen_fastpath(void);
void overlay_loader_get_status(uint32_t* active, int32_t* valid, int32_t* checked, char* dir, int32_t dir_size,
                               char* game, int32_t game_size, uint32_t* regions, int32_t max_regions,
                               int32_t* region_count, uint32_t* last_crc, uint32_t* last_file_found);
void overlay_loader_get_reload_debug(int32_t* valid, int32_t* self_modifications, int32_t* candidates,
                                     int32_t* libraries, int32_t* last_crc, int32_t* rehashes, int32_t* rehash_misses,
                                     int32_t* last_crc_again);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);

/* ---- Publication of a shard written while the game runs: prepare (opens it, touches no table), then commit or
 * discard. Only a shard file strictly inside the cache root is accepted. ---- */
typedef struct OverlayPrepared OverlayPrepared;
OverlayPrepared* overlay_loader_prepare_published(const char* path);
/* Candidates registered, -1 for a duplicate pair, 0 on failure; the handle is freed in every case. */
int32_t overlay_loader_commit_published(OverlayPrepared* handle);
void overlay_loader_discard_prepared(OverlayPrepared* handle);
uint32_t overlay_loader_codegen_hash(void);
const char* overlay_loader_arch_abi(void);
const char* overlay_loader_last_msg(void);
/* The tag directory this runtime reads for a tier ("gcc" or "tcc"); empty before init. */
int32_t overlay_loader_tag_dir(const char* tier, char* out, int32_t size);

/* ---- Dispatch ---- */
int32_t overlay_loader_dispatch(CPUState* cpu, uint32_t address);
int32_t overlay_loader_call_native(CPUState* cpu, uint32_t address);
int32_t overlay_loader_is_candidate(uint32_t address);
/* 1 when some shard entry lies in the 4 KB page of address (overlay_loader_is_candidate holds for a word of it). */
int32_t overlay_loader_page_has_candidate(uint32_t address);
void overlay_loader_set_native_exec(int32_t on);
int32_t overlay_loader_get_native_exec(void);
/* 1 while shards are loaded and dispatched to (the loader may take any address it is offered). */
int32_t overlay_loader_is_active(void);
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t address, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
uint32_t overlay_loader_get_inprogress(void);
uint32_t overlay_loader_native_inprogress(void);
void overlay_loader_native_nesting(int32_t* depth, uint32_t* in_progress);
void overlay_loader_set_native_nesting(uint32_t depth, uint32_t in_progress);
void overlay_loader_clear_lazy_miss(void);
int32_t overlay_loader_native_block_list(uint32_t* out, int32_t n);
uint64_t overlay_loader_native_block_hits(void);
uint32_t psx_overlay_resident_crc_at(uint32_t ignored, uint32_t* out);
/* Where psx_overlay_resident_crc_at reads its answer, for a caller that reads it in line: the same at every address,
 * and never known (*out 0). */
const uint32_t* psx_overlay_resident_crc_cell(void);
uint64_t overlay_loader_segment_alias_interp(void);
uint64_t overlay_loader_segment_native(void);
/* Set when the cache's code is in continuation form: an address inside a function's ranges may then be dispatched. */
extern int32_t g_psx_cps_mode;
int32_t overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int32_t overlay_loader_registered_count(void);
void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* zero, uint64_t* native,
                                 uint64_t* interpreted, uint64_t* stale_blocked, int32_t* last_write_pc,
                                 int32_t* last_write_address, int32_t* last_write_size, int32_t* libraries_again,
                                 int32_t* revalidations);

/* ---- Shadow diff: a selected candidate is not trusted until the interpreter and it agreed on 32 calls ---- */
void overlay_loader_set_diff_mode(int32_t on);
void overlay_loader_set_diff_addr(uint32_t address);
int32_t psx_overlay_shadow_diff_active(void);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_address);
/* Comparisons that passed although a timing field differed (busy-until cycles, load-delay fields, cycles consumed:
 * native code charges its blocks, the interpreter each instruction), the kind of the last and its two cycle counts. */
void overlay_loader_get_shadow_timing(uint64_t* count, int32_t* last_kind, uint64_t* native_cycles,
                                      uint64_t* interp_cycles);
/* The candidate's clean comparisons (-1 without a candidate at the address) and its device-touch flag. */
int32_t overlay_loader_candidate_diff_passes(uint32_t address, int32_t* device_touch);
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int32_t overlay_loader_shadow_native_thread_switch_bail(void);
/* JSON for the debug server; the length written. */
int32_t overlay_loader_dump_shadow(char* buffer, int32_t size);
int32_t overlay_loader_dump_shadow_detail(char* buffer, int32_t size);
int32_t overlay_loader_dump_native_ring(char* buffer, int32_t size);
int32_t overlay_loader_dump_candidates(char* buffer, int32_t size);
/* The candidates entered at an address, and the indexed manifest functions entered there with the region an
 * on-demand load would recover for it. */
int32_t overlay_loader_dump_candidates_at(uint32_t address, char* buffer, int32_t size);
int32_t overlay_loader_dump_lazy_at(uint32_t address, char* buffer, int32_t size);
/* The continuation probe: what range dispatches of one address found. Outcome -1 unknown, 0 no candidate, 1 its
 * bytes differ, 2 ran natively, 3 device-touch flag set, 4 native execution off or blocked, 5 diff-gated. */
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* count, uint32_t* entry, uint32_t* candidate,
                                  uint32_t* ranges, uint32_t* matched, uint32_t* outcome, uint32_t* in_range);
void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* calls);

/* ---- Native-call fingerprint log (PSX_OVERLAY_FP_LOG): registers around calls of candidate entries ---- */
int32_t overlay_fp_enabled(void);
void overlay_fp_set_enabled(int32_t on); /* the switch set from here on, whatever the environment says */
void overlay_regs_snap(void* dst, const CPUState* cpu); /* 32 general registers, HI, LO */
uint32_t overlay_regs_crc(const CPUState* cpu);
void overlay_fp_log(uint32_t address, const void* before, const CPUState* after, int32_t native);
/* The last 65,536 records, oldest first; their number, or -1 when the file cannot be created. */
int32_t overlay_loader_write_fp_file(const char* path);

/* ---- Service table ---- */
const PSXOverlayCallbacks* overlay_loader_callbacks(void);
void overlay_loader_bad_entry_stats(int32_t* owner, int32_t* entry, uint64_t* count);
void overlay_loader_set_irq_suppress(int32_t flag, int32_t rate_limit);
void overlay_loader_get_irq_suppress(int32_t* flag, int32_t* rate_limit, uint64_t* suppressed);
int32_t overlay_loader_call_unit_depth(void);
int32_t overlay_unit_defer_enabled(void);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none_pending,
                                     uint64_t* status_register, uint64_t* no_delivery, uint64_t* entered);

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
/* Where a manifest was refused: the 1-based line (the function's F line for a rule over a whole function, 0 for one
 * over the whole file) and why. */
struct OverlayManifestError {
    int32_t line;
    char reason[96];
};
/* overlay_manifest_parse that also says where and why it refused; error may be null. */
int32_t overlay_manifest_parse_diag(const char* text, size_t length, OverlayManifest* out,
                                    OverlayManifestError* error);
void overlay_manifest_free(OverlayManifest* manifest);
/* Structural check of one function: ranges, segment, alignment, entry covered. */
int32_t overlay_manifest_func_ok(const OverlayManifestFunc* func);
/* The jump/branch delay-slot rule over guest RAM for a list of ranges. */
int32_t overlay_delay_slot_rule(const uint32_t* start, const uint32_t* length, int32_t count);
}

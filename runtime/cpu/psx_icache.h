/* Timing-only model of the guest's 4 KiB instruction cache (256 lines of four words). Instruction bytes always come
 * from memory; the model keeps one tag word per cached instruction word and charges the guest clock for misses
 * (7 - word-in-line cycles) and for uncached fetches (4 cycles, KSEG1 and above). Stores made while the cache is
 * isolated invalidate lines or, in tag-test mode, choose which words of a line are valid.
 *
 * Tag word for address A: g_psx_icache_tv[(A >> 2) & 0x3FF]; equal to A exactly = cached. Words of a filled line hold
 * line address + 4 * word, with bit 1 set while invalid; the reset value 1 matches no address.
 * This header is C and C++. */
#ifndef VEXLAN_RUNTIME_PSX_ICACHE_H
#define VEXLAN_RUNTIME_PSX_ICACHE_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_WORDS 1024u
#define PSX_ICACHE_SNAPSHOT_BYTES 4096u

extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
/* Every cycle instruction fetches have charged, refills and uncached words alike (it only grows). */
extern uint64_t g_psx_icache_fetch_cycles;
extern int32_t g_psx_icache_active; /* -1 not yet read, 0 off, 1 on (PSX_ICACHE beginning with "0" turns it off) */

void psx_icache_reset(void);        /* every tag to 1; refresh the enable setting */
int psx_icache_enabled(void);

/* Account for fetching the instruction at address (all three identical; _miss for callers that compared the tag
 * inline, _fn for the overlay service table). */
void psx_icache_fetch(CPUState* cpu, uint32_t address);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t address);
/* Whether fetching the instruction at address now refills (the model on, the tag another address's). */
int psx_icache_misses(uint32_t address);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t address);
/* The overlap steps after an engine read (psx_gen_gte_overlap_steps) stepped through the refill of the line that
 * begins at address, ending the overlap there: the fetch that later refills it does not end it a second time. */
void psx_icache_refill_stepped(uint32_t address);

/* A store made while the CPU's isolate-cache bit is set, with the cache control register (0xFFFE0130) value. */
void psx_icache_isc_store(uint32_t cache_control, uint32_t address, uint32_t value);

/* Shadow comparison: run on the entry tags, then put the interpreter's tags back. */
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

/* Snapshot section 16: the 1024 tag words, u32 little-endian, in index order. */
size_t psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(uint8_t* out);
int psx_icache_snapshot_validate(const uint8_t* data, size_t length);
int psx_icache_snapshot_read(const uint8_t* data, size_t length);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

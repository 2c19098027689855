/* What decides, for a guest RAM address, whether its code may run natively or must be interpreted: dirty 4 KiB
 * pages, the text guard against the game executable's reference image, kernel bless (kernel bodies in RAM still equal
 * to the ROM they were copied from) and the overlay page generations. The bus feeds them on every RAM store. */
#ifndef VEXLAN_RUNTIME_DIRTY_RAM_H
#define VEXLAN_RUNTIME_DIRTY_RAM_H

#include <stdint.h>

#include "runtime/bios/bios_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DIRTY_RAM_BITMAP_WORDS 64u   /* one bit per 4 KiB page of the 8 MiB backing store */
#define DIRTY_RAM_PAGE_SHIFT 12u

extern uint32_t g_dirty_ram_code_gen;   /* grows when a page newly becomes dirty, on marks, resets and loads */
extern uint32_t g_text_image_lo;        /* physical start of the game's code (default 0x10000) */
extern uint32_t g_overlay_region_floor; /* physical end of the game's code (default 0x98000) */

/* The interpreter's executed-code bitmaps (defined by the interpreter; cleared here when their page is written):
 * one bit per page, and one bit per 32-bit word of the 8 MiB RAM space (128 bytes per page). */
extern uint32_t g_dirty_ram_exec_page_bitmap[];
extern uint32_t g_dirty_ram_exec_pc_bitmap[];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[];  /* three planes: KUSEG, KSEG0, KSEG1 */

/* ---- Dirty pages ---- */
int dirty_ram_is_dirty(uint32_t address);
void dirty_ram_mark_executable_range(uint32_t start, uint32_t length);
/* The game's code pages are clean once it starts: with a text reference registered, only those holding it. */
void dirty_ram_clear_image_baseline(void);
void dirty_ram_reset_for_boot(void);
const uint32_t* dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);

/* The bus's store hook: a store of `width` bytes of `value` at physical RAM address p (before the bytes land). */
void dirty_ram_note_ram_store(uint32_t p, uint32_t width, uint32_t value);

/* Pages a RAM store must report besides the kernel's 64 KiB: the text image's and the watched overlay pages. */
extern uint32_t g_dirty_ram_store_pages[DIRTY_RAM_BITMAP_WORDS];

/* Pages whose stores generated code leaves to the bus, one byte a page (DIRTY_RAM_STORE_BUS): the kernel's 64 KiB,
 * the page of the guarded word, the store-tracked pages above and the pages with executed code. A mark may outlive
 * its cause (the bus then finds nothing to do) but is never missing. Writers of the executed-page bitmap set the
 * page's mark with it; clearing executed-code evidence elsewhere calls dirty_ram_store_slow_refresh. A kernel page
 * that is already dirty and that nothing else watches (not page 0, with its guarded words) holds
 * DIRTY_RAM_STORE_KERNEL instead: a store there needs of the bus only psx_kernel_bless_note_store. */
#define DIRTY_RAM_PAGES (DIRTY_RAM_BITMAP_WORDS * 32u)
#define DIRTY_RAM_STORE_DIRECT 0u
#define DIRTY_RAM_STORE_BUS 1u
#define DIRTY_RAM_STORE_KERNEL 2u
extern uint8_t g_dirty_ram_store_slow[DIRTY_RAM_PAGES];
void dirty_ram_store_slow_refresh(void);

/* The bus's cheap test before dirty_ram_note_ram_store: most stores touch nothing that is tracked. */
static inline int dirty_ram_store_tracked(uint32_t p) {
    const uint32_t page = p >> DIRTY_RAM_PAGE_SHIFT;
    return p <= 0xFFFFu ||
           (((g_dirty_ram_store_pages[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5]) >> (page & 31u)) & 1u);
}

/* ---- Text guard ---- */
typedef struct DirtyRamTextMismatch {
    uint32_t range_start;
    uint32_t range_len;
    uint32_t addr;
    uint32_t live;
    uint32_t ref;
} DirtyRamTextMismatch;

void dirty_ram_register_text_image(uint32_t start, uint8_t* image, uint32_t size);
/* Drops the registered text (a session whose reference text is held elsewhere); the guard then has none. */
void dirty_ram_clear_text_image(void);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_native_ok(uint32_t address);
/* The same for the native code translated from the length bytes at address (256 at least, to the text's end at most;
 * only pages something touched are compared): a caller that knows where the code it would run ends names its span,
 * so a word rewritten far from the entry, or on a later page, counts. */
int dirty_ram_text_native_ok_span(uint32_t address, uint32_t length);
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t extra);
void dirty_ram_text_bless(uint32_t start, const uint8_t* source, uint32_t length);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
void dirty_ram_text_exact_mismatch_stats(uint64_t* out_count, DirtyRamTextMismatch* out_last);
void dirty_ram_text_guard_resync_after_restore(void);
/* Pages on which dirty_ram_text_native_ok says yes without looking: pages of the registered text that were neither
 * written with other bytes than the reference nor marked dirty by any rule, while interpretation is not forced. Kept
 * by this module; writers of g_text_image_lo or g_overlay_region_floor call dirty_ram_text_guard_refresh after. */
extern uint32_t g_dirty_ram_text_clean[DIRTY_RAM_BITMAP_WORDS];
void dirty_ram_text_guard_refresh(void);
/* p is a physical RAM address (mirrors folded). */
static inline int dirty_ram_text_clean(uint32_t p) {
    const uint32_t page = p >> DIRTY_RAM_PAGE_SHIFT;
    return page < DIRTY_RAM_BITMAP_WORDS * 32u && ((g_dirty_ram_text_clean[page >> 5] >> (page & 31u)) & 1u) != 0;
}
/* Every page of the physical span [lo, end) clean: code rewritten on a later page of a function is as stale as code
 * rewritten at its entry. end > lo. */
static inline int dirty_ram_text_span_clean(uint32_t lo, uint32_t end) {
    uint32_t page;
    for (page = lo >> DIRTY_RAM_PAGE_SHIFT; page <= (end - 1u) >> DIRTY_RAM_PAGE_SHIFT; page++)
        if (!dirty_ram_text_clean(page << DIRTY_RAM_PAGE_SHIFT)) return 0;
    return 1;
}

/* ---- Kernel bless ---- */
typedef struct PsxKernelBlessStats {
    uint64_t bodies;
    uint64_t verified;
    uint64_t mismatched;
    uint64_t native_hits;
    uint64_t verifies;
    uint64_t invalidations;
    uint64_t patch_ranges;
    uint64_t patch_skips;
} PsxKernelBlessStats;

int psx_kernel_bless_dispatchable(uint32_t address);
/* Counts the changes of any verdict (never 0): a 1 from psx_kernel_bless_dispatchable stands while it is unchanged.
 * An answer so remembered counts its use in g_psx_kernel_bless_memo_hits (the stats' native hits include them). */
extern uint32_t g_psx_kernel_bless_epoch;
extern uint64_t g_psx_kernel_bless_memo_hits;
void psx_kernel_bless_note_range(uint32_t start, uint32_t length);
void psx_kernel_bless_stats(PsxKernelBlessStats* out);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);
int psx_kernel_patch_range_ends_at(uint32_t address);
/* ram and rom are host pointers to RAM and the ROM image; compares [start, end) skipping the patch ranges. */
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t kernel_start, uint32_t rom_offset, uint32_t start, uint32_t end, uint64_t* skips);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address);

/* ---- Overlay watch ---- */
void overlay_watch_set_range(uint32_t start, uint32_t length);
void overlay_watch_clear_range(uint32_t start, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t start, uint32_t length);
void overlay_watch_invalidate_after_ram_restore(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

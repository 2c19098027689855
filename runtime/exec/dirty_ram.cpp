// Dirty-RAM pages, the text guard and the overlay page generations (kernel bless lives in kernel_bless.cpp).
#include "runtime/exec/dirty_ram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/bios/kernel_bless_internal.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_guards.h"
#include "runtime/bus/memory_devices.h"

extern "C" {
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t g_dirty_ram_store_pages[DIRTY_RAM_BITMAP_WORDS];
uint32_t g_dirty_ram_text_clean[DIRTY_RAM_BITMAP_WORDS];
uint8_t g_dirty_ram_store_slow[DIRTY_RAM_PAGES];
}

namespace {

constexpr uint32_t kPages = 2048u;
constexpr uint32_t kWordBitmapBytesPerPage = 128u;       // one bit per 32-bit word of a 4 KiB page
constexpr uint32_t kWordBitmapBytes = kPages * kWordBitmapBytesPerPage;
constexpr uint32_t kTextCompareLimit = 256u;  // bytes compared from an entry at least

struct DirtyRamState {
    uint32_t dirty[DIRTY_RAM_BITMAP_WORDS];
    uint32_t text_modified[DIRTY_RAM_BITMAP_WORDS];
    uint32_t text_diverged[DIRTY_RAM_BITMAP_WORDS];
    uint32_t watch[DIRTY_RAM_BITMAP_WORDS];
    uint32_t text_pages[DIRTY_RAM_BITMAP_WORDS];  // pages overlapping the registered text image
    uint32_t pagegen[kPages];
    uint8_t* text_ref;     // the game executable's text as it is on disc (owned by its registrant)
    uint32_t text_ref_lo;
    uint32_t text_ref_hi;  // exclusive
    uint64_t native_blocked;
    uint32_t diverged_pages;
    uint64_t exact_mismatches;
    DirtyRamTextMismatch last_mismatch;
    int force_interp = -1;     // PSX_FORCE_INTERP latch
    int shellwin_interp = -1;  // PSX_SHELLWIN_INTERP latch
};
DirtyRamState s_dr;

inline bool bit_test(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31u)) & 1u; }
inline void bit_set(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31u); }
inline void bit_clear(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31u)); }

int env_on_when_set(const char* name) {
    const char* v = std::getenv(name);
    return (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

bool force_interp() {
    if (s_dr.force_interp < 0) s_dr.force_interp = env_on_when_set("PSX_FORCE_INTERP");
    return s_dr.force_interp != 0;
}

bool shellwin_interp() {
    if (s_dr.shellwin_interp < 0) s_dr.shellwin_interp = env_on_when_set("PSX_SHELLWIN_INTERP");
    return s_dr.shellwin_interp != 0;
}

// Physical RAM offset of a guest address, or -1 when the address is not main RAM.
int64_t ram_offset(uint32_t address) {
    uint32_t p = address & 0x1FFFFFFFu;
    if ((address & 0x1F800000u) == 0) p &= g_psx_ram_mask;
    return p < g_psx_ram_size ? static_cast<int64_t>(p) : -1;
}

// The shared range rule: pages [first, last] of a range, false when the range touches no RAM.
bool range_pages(uint32_t start, uint32_t length, uint32_t& first, uint32_t& last) {
    if (length == 0 || start >= g_psx_ram_size) return false;
    uint64_t end = uint64_t{start} + length - 1u;
    uint32_t last_byte = end >= g_psx_ram_size ? g_psx_ram_size - 1u : static_cast<uint32_t>(end);
    first = start >> DIRTY_RAM_PAGE_SHIFT;
    last = last_byte >> DIRTY_RAM_PAGE_SHIFT;
    return true;
}

// The dirty rules for a physical RAM offset p (already known to be below the RAM size).
int is_dirty_phys(uint32_t p) {
    if (force_interp() && p > 0xFFFFu) return 1;
    if (shellwin_interp() && p >= 0x30000u && p <= 0x5AFFFu) return 1;
    if (p >= g_overlay_region_floor) return 1;
    if (p > 0xFFFFu && p < g_text_image_lo) return 1;
    return bit_test(s_dr.dirty, p >> DIRTY_RAM_PAGE_SHIFT) ? 1 : 0;
}

bool ref_differs(uint32_t p, uint32_t length) {
    return std::memcmp(memory_get_ram_ptr() + p, s_dr.text_ref + (p - s_dr.text_ref_lo), length) != 0;
}

// A page's mark for generated code's stores, from what the bus looks at on it.
// A kernel page already dirty asks of a store only the kernel-bless note (dirty_ram_note_ram_store): the first
// store, which marks the page dirty, and page 0 with the guarded low words go through the bus.
void refresh_store_slow(uint32_t page) {
    const bool bus = page == (MEMORY_GUARD_WATCHED_WORD >> DIRTY_RAM_PAGE_SHIFT) ||
                     bit_test(g_dirty_ram_store_pages, page) || bit_test(g_dirty_ram_exec_page_bitmap, page);
    const bool kernel = page <= (0xFFFFu >> DIRTY_RAM_PAGE_SHIFT);
    if (!kernel) {
        g_dirty_ram_store_slow[page] = bus ? DIRTY_RAM_STORE_BUS : DIRTY_RAM_STORE_DIRECT;
        return;
    }
    const bool guarded = page == (MEMORY_GUARD_LOW_RAM_END >> DIRTY_RAM_PAGE_SHIFT);
    g_dirty_ram_store_slow[page] =
        bus || guarded || !bit_test(s_dr.dirty, page) ? DIRTY_RAM_STORE_BUS : DIRTY_RAM_STORE_KERNEL;
}

void refresh_store_slow_all() {
    for (uint32_t page = 0; page < kPages; page++) refresh_store_slow(page);
}

// Generated code may store before anything resets the tracking: the fixed marks are there from the start.
[[maybe_unused]] const bool s_store_slow_ready = (refresh_store_slow_all(), true);

void clear_exec_bitmaps(uint32_t page) {
    size_t off = size_t{page} * kWordBitmapBytesPerPage;
    std::memset(reinterpret_cast<uint8_t*>(g_dirty_ram_exec_pc_bitmap) + off, 0, kWordBitmapBytesPerPage);
    std::memset(reinterpret_cast<uint8_t*>(g_dirty_ram_dispatch_pc_bitmap) + off, 0, kWordBitmapBytesPerPage);
    for (size_t plane = 0; plane < 3; plane++)
        std::memset(reinterpret_cast<uint8_t*>(g_dirty_ram_dispatch_seg_bitmap) + plane * kWordBitmapBytes + off, 0,
                    kWordBitmapBytesPerPage);
    bit_clear(g_dirty_ram_exec_page_bitmap, page);
    refresh_store_slow(page);
}

void refresh_store_pages() {
    for (uint32_t i = 0; i < DIRTY_RAM_BITMAP_WORDS; i++) g_dirty_ram_store_pages[i] = s_dr.watch[i] | s_dr.text_pages[i];
    refresh_store_slow_all();
}

void clear_text_bitmaps() {
    std::memset(s_dr.text_modified, 0, sizeof s_dr.text_modified);
    std::memset(s_dr.text_diverged, 0, sizeof s_dr.text_diverged);
}

// Whether a page holds the registered text as it was translated: some of the text lies in it and its RAM matches.
// A program loaded in the text's place (another program side-loaded over the game's addresses) does not.
bool page_holds_text(uint32_t page) {
    const uint32_t first = std::max(page << DIRTY_RAM_PAGE_SHIFT, s_dr.text_ref_lo);
    const uint32_t end = std::min((page + 1u) << DIRTY_RAM_PAGE_SHIFT, s_dr.text_ref_hi);
    return first < end && !ref_differs(first, end - first);
}

// Marks the pages of the registered text whose RAM differs from the reference as modified, so the queries compare
// them: for RAM written while the store watch could not see it.
void mark_differing_text_pages() {
    if (!s_dr.text_ref) return;
    const uint32_t hi = std::min(s_dr.text_ref_hi, g_psx_ram_size);
    for (uint32_t lo = s_dr.text_ref_lo; lo < hi;) {
        uint32_t page_end = ((lo >> DIRTY_RAM_PAGE_SHIFT) + 1u) << DIRTY_RAM_PAGE_SHIFT;
        uint32_t end = std::min(page_end, hi);
        if (ref_differs(lo, end - lo)) bit_set(s_dr.text_modified, lo >> DIRTY_RAM_PAGE_SHIFT);
        lo = end;
    }
}

// The clean text pages from scratch, after anything that may have made a page clean again. Each end of a page is
// tested for the address rules: every rule's range starts at a page boundary or runs to the end of RAM, so a page
// that meets one has an end in it.
void refresh_text_clean() {
    std::memset(g_dirty_ram_text_clean, 0, sizeof g_dirty_ram_text_clean);
    if (!s_dr.text_ref || force_interp()) return;
    for (uint32_t page = s_dr.text_ref_lo >> DIRTY_RAM_PAGE_SHIFT; page <= (s_dr.text_ref_hi - 1u) >> DIRTY_RAM_PAGE_SHIFT;
         page++) {
        const uint32_t first = page << DIRTY_RAM_PAGE_SHIFT, last = first + (1u << DIRTY_RAM_PAGE_SHIFT) - 1u;
        if (bit_test(s_dr.text_modified, page) || bit_test(s_dr.text_diverged, page) || is_dirty_phys(first) ||
            is_dirty_phys(last))
            continue;
        bit_set(g_dirty_ram_text_clean, page);
    }
}

// What the guard found against the text it had: a new text (or none) starts without it.
void forget_text_findings() {
    s_dr.native_blocked = 0;
    s_dr.diverged_pages = 0;
    s_dr.exact_mismatches = 0;
    s_dr.last_mismatch = DirtyRamTextMismatch{};
}

}  // namespace

extern "C" {

// ---- Dirty pages ----

int dirty_ram_is_dirty(uint32_t address) {
    int64_t p = ram_offset(address);
    return p < 0 ? 0 : is_dirty_phys(static_cast<uint32_t>(p));
}

void dirty_ram_mark_executable_range(uint32_t start, uint32_t length) {
    psx_kernel_bless_note_range(start, length);
    uint32_t first, last;
    if (range_pages(start, length, first, last))
        for (uint32_t page = first; page <= last; page++) {
            bit_set(s_dr.dirty, page);
            bit_clear(g_dirty_ram_text_clean, page);
        }
    g_dirty_ram_code_gen++;
}

void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000u) return;
    uint32_t lo = std::max(g_text_image_lo, 0x10000u);
    uint32_t hi = std::min(g_overlay_region_floor, g_psx_ram_size);
    for (uint32_t page = lo >> DIRTY_RAM_PAGE_SHIFT; (page << DIRTY_RAM_PAGE_SHIFT) < hi; page++)
        if (!s_dr.text_ref || page_holds_text(page)) bit_clear(s_dr.dirty, page);
    g_dirty_ram_code_gen++;
    refresh_text_clean();
}

void dirty_ram_reset_for_boot(void) {
    s_dr.diverged_pages = 0;
    std::memset(s_dr.dirty, 0, sizeof s_dr.dirty);
    clear_text_bitmaps();
    std::memset(s_dr.watch, 0, sizeof s_dr.watch);
    std::memset(s_dr.pagegen, 0, sizeof s_dr.pagegen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, DIRTY_RAM_BITMAP_WORDS * sizeof(uint32_t));
    refresh_store_pages();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, kWordBitmapBytes);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, kWordBitmapBytes);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, 3 * size_t{kWordBitmapBytes});
    g_dirty_ram_code_gen++;
    refresh_text_clean();
}

const uint32_t* dirty_ram_get_bitmap(void) { return s_dr.dirty; }

uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < DIRTY_RAM_BITMAP_WORDS ? s_dr.dirty[i] : 0; }

uint32_t dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> DIRTY_RAM_PAGE_SHIFT) + 31u) >> 5; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
    std::memset(s_dr.dirty, 0, sizeof s_dr.dirty);
    uint32_t count = std::min(n, dirty_ram_get_bitmap_word_count());
    if (words) std::memcpy(s_dr.dirty, words, count * sizeof(uint32_t));
    refresh_store_slow_all();
    g_dirty_ram_code_gen++;
    refresh_text_clean();
}

void dirty_ram_note_ram_store(uint32_t p, uint32_t width, uint32_t value) {
    const uint32_t page = p >> DIRTY_RAM_PAGE_SHIFT;
    if (p <= 0xFFFFu) {
        if (!bit_test(s_dr.dirty, page)) {
            bit_set(s_dr.dirty, page);
            bit_clear(g_dirty_ram_text_clean, page);
            g_dirty_ram_code_gen++;
            refresh_store_slow(page);
        }
        psx_kernel_bless_note_store(p);
    }
    if (s_dr.text_ref && p >= s_dr.text_ref_lo && uint64_t{p} + width <= s_dr.text_ref_hi) {
        const uint8_t* ref = s_dr.text_ref + (p - s_dr.text_ref_lo);
        for (uint32_t i = 0; i < width; i++)
            if (ref[i] != static_cast<uint8_t>(value >> (8 * i))) {
                bit_set(s_dr.text_modified, page);
                bit_clear(g_dirty_ram_text_clean, page);
                break;
            }
    }
    if (p < g_psx_ram_size) {
        if (bit_test(g_dirty_ram_exec_page_bitmap, page)) clear_exec_bitmaps(page);
        if (bit_test(s_dr.watch, page)) {
            s_dr.pagegen[page]++;
            overlay_loader_note_code_write();
            overlay_loader_active_write_check(p, width);
        }
    }
}

void dirty_ram_store_slow_refresh(void) { refresh_store_slow_all(); }

// ---- Text guard ----

void dirty_ram_register_text_image(uint32_t start, uint8_t* image, uint32_t size) {
    if (!image || size == 0 || start >= g_psx_ram_size) return;
    s_dr.text_ref = image;
    s_dr.text_ref_lo = start;
    s_dr.text_ref_hi = start + std::min(size, g_psx_ram_size - start);
    std::memset(s_dr.text_pages, 0, sizeof s_dr.text_pages);
    for (uint32_t page = start >> DIRTY_RAM_PAGE_SHIFT; page <= (s_dr.text_ref_hi - 1u) >> DIRTY_RAM_PAGE_SHIFT; page++)
        bit_set(s_dr.text_pages, page);
    refresh_store_pages();
    clear_text_bitmaps();
    // Whatever put a program there before now (a loader writing RAM directly, another program) went unwatched.
    mark_differing_text_pages();
    forget_text_findings();
    refresh_text_clean();
}

void dirty_ram_clear_text_image(void) {
    s_dr.text_ref = nullptr;
    s_dr.text_ref_lo = s_dr.text_ref_hi = 0;
    std::memset(s_dr.text_pages, 0, sizeof s_dr.text_pages);
    refresh_store_pages();
    clear_text_bitmaps();
    forget_text_findings();
    refresh_text_clean();
}

int dirty_ram_text_image_registered(void) { return s_dr.text_ref ? 1 : 0; }

int dirty_ram_text_native_ok(uint32_t address) { return dirty_ram_text_native_ok_span(address, kTextCompareLimit); }

int dirty_ram_text_native_ok_span(uint32_t address, uint32_t length) {
    if (force_interp() && address > 0xFFFFu) return 0;
    if (!s_dr.text_ref || address < s_dr.text_ref_lo || address >= s_dr.text_ref_hi)
        return dirty_ram_is_dirty(address) ? 0 : 1;
    const uint32_t page = address >> DIRTY_RAM_PAGE_SHIFT;
    if (bit_test(s_dr.text_diverged, page)) {
        s_dr.native_blocked++;
        return 0;
    }
    // Only the pages of the span that something touched are compared, each over its part of the span.
    const uint32_t end = address + std::min(std::max(length, kTextCompareLimit), s_dr.text_ref_hi - address);
    bool stale = false;
    for (uint32_t p = page; !stale && p <= (end - 1u) >> DIRTY_RAM_PAGE_SHIFT; p++) {
        const uint32_t first = p << DIRTY_RAM_PAGE_SHIFT;
        const uint32_t lo = std::max(address, first), hi = std::min(end, first + (1u << DIRTY_RAM_PAGE_SHIFT));
        if (bit_test(s_dr.text_modified, p) || bit_test(s_dr.text_diverged, p) || is_dirty_phys(lo) ||
            is_dirty_phys(hi - 1u))
            stale = ref_differs(lo, hi - lo);
    }
    if (!stale) return 1;
    bit_set(s_dr.text_diverged, page);
    bit_clear(g_dirty_ram_text_clean, page);
    s_dr.diverged_pages++;
    s_dr.native_blocked++;
    return 0;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
    if (!s_dr.text_ref || !ranges || count == 0 || force_interp()) return 0;
    for (uint32_t r = 0; r < count; r++) {
        const uint32_t start = ranges[2 * r] & 0x1FFFFFFFu;
        const uint32_t length = ranges[2 * r + 1];
        bool refused = length == 0 || start < s_dr.text_ref_lo || start >= s_dr.text_ref_hi ||
                       length > s_dr.text_ref_hi - start;
        if (!refused) {
            bool touched = false;
            for (uint32_t page = start >> DIRTY_RAM_PAGE_SHIFT; page <= (start + length - 1u) >> DIRTY_RAM_PAGE_SHIFT;
                 page++) {
                if (bit_test(s_dr.text_modified, page) || is_dirty_phys(page << DIRTY_RAM_PAGE_SHIFT)) {
                    touched = true;
                    break;
                }
            }
            if (touched) {
                const uint8_t* live = memory_get_ram_ptr() + start;
                const uint8_t* ref = s_dr.text_ref + (start - s_dr.text_ref_lo);
                for (uint32_t i = 0; i < length; i++) {
                    if (live[i] != ref[i]) {
                        s_dr.exact_mismatches++;
                        s_dr.last_mismatch = DirtyRamTextMismatch{start, length, start + i, live[i], ref[i]};
                        refused = true;
                        break;
                    }
                }
            }
        }
        if (refused) {
            s_dr.native_blocked++;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t extra) {
    return dirty_ram_text_native_ok_ranges(ranges, count);
}

void dirty_ram_text_bless(uint32_t start, const uint8_t* source, uint32_t length) {
    if (!s_dr.text_ref || !source || length == 0) return;
    uint64_t lo = std::max<uint64_t>(start, s_dr.text_ref_lo);
    uint64_t hi = std::min<uint64_t>(uint64_t{start} + length, s_dr.text_ref_hi);
    if (lo >= hi) return;
    uint8_t* ref = s_dr.text_ref + (lo - s_dr.text_ref_lo);
    const uint8_t* src = source + (lo - start);
    const size_t n = static_cast<size_t>(hi - lo);
    if (std::memcmp(ref, src, n) == 0) return;
    std::memmove(ref, src, n);
    for (uint64_t page = lo >> DIRTY_RAM_PAGE_SHIFT; page <= (hi - 1u) >> DIRTY_RAM_PAGE_SHIFT; page++)
        bit_clear(s_dr.text_diverged, static_cast<uint32_t>(page));
    refresh_text_clean();
}

uint64_t dirty_ram_text_native_blocked(void) { return s_dr.native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return s_dr.diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) {
    return i < DIRTY_RAM_BITMAP_WORDS ? s_dr.text_modified[i] : 0;
}
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) {
    return i < DIRTY_RAM_BITMAP_WORDS ? s_dr.text_diverged[i] : 0;
}

void dirty_ram_text_exact_mismatch_stats(uint64_t* out_count, DirtyRamTextMismatch* out_last) {
    if (out_count) *out_count = s_dr.exact_mismatches;
    if (out_last) *out_last = s_dr.last_mismatch;
}

void dirty_ram_text_guard_resync_after_restore(void) {
    s_dr.diverged_pages = 0;
    clear_text_bitmaps();
    mark_differing_text_pages();
    refresh_text_clean();
}

void dirty_ram_text_guard_refresh(void) { refresh_text_clean(); }

// ---- Overlay watch ----

void overlay_watch_set_range(uint32_t start, uint32_t length) {
    uint32_t first, last;
    if (range_pages(start, length, first, last))
        for (uint32_t page = first; page <= last; page++) bit_set(s_dr.watch, page);
    refresh_store_pages();
}

void overlay_watch_clear_range(uint32_t start, uint32_t length) {
    uint32_t first, last;
    if (range_pages(start, length, first, last))
        for (uint32_t page = first; page <= last; page++) bit_clear(s_dr.watch, page);
    refresh_store_pages();
}

uint32_t overlay_watch_pagegen_sum(uint32_t start, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (range_pages(start, length, first, last))
        for (uint32_t page = first; page <= last; page++) sum += s_dr.pagegen[page];
    return sum;
}

void overlay_watch_invalidate_after_ram_restore(void) {
    for (uint32_t& gen : s_dr.pagegen) gen++;
    overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    overlay_loader_resync_validation_after_restore();
}

}  // extern "C"

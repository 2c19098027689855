// Kernel bless: the BIOS copies its kernel from ROM into low RAM; a kernel body may run as native code while its RAM
// bytes still equal the ROM bytes it was copied from (outside the stretches the backend itself patches).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/bios/kernel_bless_internal.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"

uint32_t g_psx_kernel_bless_verdicts;
uint32_t g_psx_kernel_bless_epoch = 1;
uint64_t g_psx_kernel_bless_memo_hits;

namespace {

constexpr uint32_t kMaxBodies = 4096u;
constexpr uint8_t kUnknown = 0, kVerified = 1, kMismatched = 2;
constexpr uint32_t kHintSlots = 256u;

struct KernelBlessState {
    int enabled = -1;  // -1 not latched since the last reset
    uint32_t start, span, rom_off;
    const PsxKernelBody* bodies;
    uint32_t body_count;
    const PsxKernelPatchRange* ranges;
    uint32_t range_count;
    uint8_t verdict[kMaxBodies];
    // Remembered body positions of recently asked addresses: where the address's body stands, or where it would
    // stand. Only a guess, checked against the bodies on either side (entry keys are sorted and unique).
    uint16_t hint[kHintSlots];
    uint64_t native_hits, verifies, invalidations, patch_skips;
};
KernelBlessState s_kb;

// A verdict was dropped or the window changed: remembered answers of psx_kernel_bless_dispatchable no longer hold.
void new_epoch() {
    if (++g_psx_kernel_bless_epoch == 0) g_psx_kernel_bless_epoch = 1;
}

void latch() {
    if (s_kb.enabled >= 0) return;
    const char* env = std::getenv("PSX_KERNEL_BLESS");
    int on = (env && env[0] == '0') ? 0 : 1;
    if (psx_bios_kernel_body_count > kMaxBodies) on = 0;
    const PsxBiosImage& image = psx_bios_image;
    s_kb.start = image.kbless_ram_lo;
    s_kb.span = image.kbless_ram_hi - image.kbless_ram_lo;
    s_kb.rom_off = image.kbless_rom_off;
    s_kb.bodies = psx_bios_kernel_bodies;
    s_kb.body_count = psx_bios_kernel_bodies ? psx_bios_kernel_body_count : 0;
    const char* ranges_env = std::getenv("PSX_KERNEL_PATCH_RANGES");
    bool ranges_off = !psx_bios_kernel_patch_ranges || (ranges_env && ranges_env[0] == '0');
    s_kb.ranges = ranges_off ? nullptr : psx_bios_kernel_patch_ranges;
    s_kb.range_count = ranges_off ? 0 : psx_bios_kernel_patch_range_count;
    if (image.kbless_ram_lo == image.kbless_ram_hi) on = 0;
    if (on && uint64_t{image.kbless_rom_off} + s_kb.span > PSX_BIOS_BYTES) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     image.kbless_rom_off, s_kb.span, static_cast<unsigned>(PSX_BIOS_BYTES));
        std::exit(1);
    }
    s_kb.enabled = on;
}

bool in_window(uint32_t p) { return p - s_kb.start < s_kb.span; }

bool bodies_usable() { return s_kb.enabled == 1 && s_kb.body_count >= 1 && s_kb.body_count <= kMaxBodies; }

void reset_all_verdicts() {
    for (uint32_t i = 0; i < s_kb.body_count && i < kMaxBodies; i++)
        if (s_kb.verdict[i] != kUnknown) {
            s_kb.verdict[i] = kUnknown;
            s_kb.invalidations++;
        }
    g_psx_kernel_bless_verdicts = 0;
    new_epoch();
}

void clear_verdicts() {
    std::memset(s_kb.verdict, 0, sizeof s_kb.verdict);
    g_psx_kernel_bless_verdicts = 0;
    new_epoch();
}

// Does [start, start + length) (end saturating) overlap the window?
bool overlaps_window(uint32_t start, uint32_t length) {
    uint64_t end = std::min<uint64_t>(uint64_t{start} + length, 0xFFFFFFFFull);
    return start < uint64_t{s_kb.start} + s_kb.span && end > s_kb.start;
}

bool compare_range(const uint8_t* ram, const uint8_t* rom, uint32_t kernel_start, uint32_t rom_offset, uint32_t from,
                   uint32_t to) {
    return std::memcmp(ram + from, rom + rom_offset + (from - kernel_start), to - from) != 0;
}

}  // namespace

extern "C" {

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t kernel_start, uint32_t rom_offset, uint32_t start, uint32_t end, uint64_t* skips) {
    if (start >= end) return 0;
    uint32_t pos = start;
    for (uint32_t i = 0; i < count && ranges; i++) {
        const uint32_t range_start = ranges[i].lo, range_end = ranges[i].hi;
        if (pos < range_end) {
            if (range_start >= end) break;
            if (pos < range_start && compare_range(ram, rom, kernel_start, rom_offset, pos, range_start)) return 1;
            if (skips) (*skips)++;
            pos = std::min(range_end, end);
        }
        if (pos >= end) return 0;
    }
    return compare_range(ram, rom, kernel_start, rom_offset, pos, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address) {
    for (uint32_t i = 0; i < count && ranges; i++)
        if (ranges[i].hi == address) return 1;
    return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t address) {
    latch();
    return psx_kernel_patch_ends_at(s_kb.ranges, s_kb.range_count, address);
}

int psx_kernel_bless_dispatchable(uint32_t address) {
    latch();
    if (s_kb.enabled != 1 || !in_window(address) || !bodies_usable()) return 0;
    const PsxKernelBody* bodies = s_kb.bodies;
    const uint32_t count = s_kb.body_count;
    uint16_t& hint = s_kb.hint[(address >> 2) & (kHintSlots - 1)];
    uint32_t first = hint;
    const bool hinted = first <= count && (first == 0 || bodies[first - 1].entry_key < address) &&
                        (first == count || bodies[first].entry_key >= address);
    if (!hinted) {
        uint32_t n = count;
        first = 0;
        while (n > 0) {  // lower bound on the entry key
            uint32_t half = n / 2;
            if (bodies[first + half].entry_key < address) {
                first += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        hint = uint16_t(first);
    }
    if (first >= count || bodies[first].entry_key != address) return 0;
    uint8_t& verdict = s_kb.verdict[first];
    if (verdict == kMismatched) return 0;
    if (verdict == kUnknown) {
        s_kb.verifies++;
        g_psx_kernel_bless_verdicts = 1;
        const uint32_t body_start = bodies[first].body_lo, body_end = bodies[first].body_hi;
        // A body that does not lie inside the window (and so inside RAM and the ROM copy) cannot be compared.
        bool inside = body_start <= body_end && body_start >= s_kb.start &&
                      uint64_t{body_end} <= uint64_t{s_kb.start} + s_kb.span && body_end <= memory_get_ram_bytes();
        if (!inside || psx_kernel_patch_cmp(s_kb.ranges, s_kb.range_count, memory_get_ram_ptr(), memory_get_bios_ptr(),
                                            s_kb.start, s_kb.rom_off, body_start, body_end, &s_kb.patch_skips)) {
            verdict = kMismatched;
            return 0;
        }
        verdict = kVerified;
    }
    s_kb.native_hits++;
    return 1;
}

void psx_kernel_bless_note_store(uint32_t p) {
    if (!bodies_usable() || !in_window(p)) return;
    for (uint32_t i = 0; i < s_kb.body_count; i++) {
        const PsxKernelBody& body = s_kb.bodies[i];
        if (body.body_lo <= p && p < body.body_hi && s_kb.verdict[i] != kUnknown) {
            s_kb.verdict[i] = kUnknown;
            s_kb.invalidations++;
            new_epoch();
        }
    }
}

void psx_kernel_bless_note_range(uint32_t start, uint32_t length) {
    if (length == 0 || !bodies_usable() || !overlaps_window(start, length)) return;
    reset_all_verdicts();
}

void psx_kernel_bless_stats(PsxKernelBlessStats* out) {
    if (!out) return;
    PsxKernelBlessStats st{};
    st.bodies = psx_bios_kernel_body_count;
    for (uint32_t i = 0; i < std::min(psx_bios_kernel_body_count, kMaxBodies); i++) {
        if (s_kb.verdict[i] == kVerified) st.verified++;
        if (s_kb.verdict[i] == kMismatched) st.mismatched++;
    }
    st.native_hits = s_kb.native_hits + g_psx_kernel_bless_memo_hits;
    st.verifies = s_kb.verifies;
    st.invalidations = s_kb.invalidations;
    st.patch_ranges = s_kb.range_count;
    st.patch_skips = s_kb.patch_skips;
    *out = st;
}

void psx_kernel_bless_resync_after_restore(void) { clear_verdicts(); }

void psx_kernel_bless_reset_for_boot(void) {
    clear_verdicts();
    std::memset(s_kb.hint, 0, sizeof s_kb.hint);
    s_kb.enabled = -1;
    s_kb.start = s_kb.span = s_kb.rom_off = 0;
    s_kb.bodies = nullptr;
    s_kb.body_count = 0;
    s_kb.ranges = nullptr;
    s_kb.range_count = 0;
}

}  // extern "C"

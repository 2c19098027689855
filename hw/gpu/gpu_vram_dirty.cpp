// VRAM row dirty tracking.
#include "hw/gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

extern "C" {
int32_t g_psx_vram_dirty_tracking = 0;
}

namespace {

constexpr int kRows = 512;

struct DirtyRows {
    uint64_t mask[8] = {};
    int32_t all = 1;     // every row dirty
    int32_t verify = -1; // latched verification switch, -1 until read
};
DirtyRows s_dirty;

void set_all() {
    s_dirty.all = 1;
    std::memset(s_dirty.mask, 0xFF, sizeof s_dirty.mask);
}

void clear_all() {
    s_dirty.all = 0;
    std::memset(s_dirty.mask, 0, sizeof s_dirty.mask);
}

void mark_span(int y, int count) {
    if (count >= kRows) {
        set_all();
        return;
    }
    for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

}  // namespace

extern "C" {

void gpu_vram_dirty_set_tracking(int on) {
    g_psx_vram_dirty_tracking = on ? 1 : 0;
    if (on)
        set_all();
    else
        clear_all();
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
    unsigned r = (unsigned)row & (kRows - 1);
    s_dirty.mask[r >> 6] |= uint64_t{1} << (r & 63);
}

void gpu_vram_dirty_mark_rows(int y, int count) {
    if (!g_psx_vram_dirty_tracking || count <= 0) return;
    mark_span(y, count);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    (void)x;  // rows only
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    mark_span(y, h);
}

void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking) set_all();
}

void gpu_vram_dirty_clear(void) {
    if (g_psx_vram_dirty_tracking) clear_all();
}

int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || s_dirty.all) return 1;
    for (uint64_t word : s_dirty.mask)
        if (word) return 1;
    return 0;
}

int gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || s_dirty.all) return kRows;
    int count = 0;
    for (uint64_t word : s_dirty.mask) count += std::popcount(word);
    return count;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_dirty.mask; }

int gpu_vram_dirty_verify_enabled(void) {
    if (s_dirty.verify < 0) {
        const char* value = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_dirty.verify = (value && value[0] != '\0' && value[0] != '0') ? 1 : 0;
    }
    return s_dirty.verify;
}

}  // extern "C"

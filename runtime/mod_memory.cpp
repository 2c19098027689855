#include "runtime/mod_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"

extern "C" {
uint32_t mod_memory_used;
uint32_t mod_gpu_dma_memory_used;
}

namespace {

constexpr uint32_t kArenaPhys = 0x1F000000u;
constexpr uint32_t kArenaGuest = 0x9F000000u;
constexpr uint32_t kWindowPhys = 0x00800000u;
constexpr uint32_t kWindowGuest = 0x80800000u;
constexpr uint32_t kPageBytes = 4096u;
constexpr uint32_t kWindowFirstBit = 256u;                        // bits 0..255 arena pages, 256..2303 window pages
constexpr uint32_t kJournalBits = 256u + 2048u;
constexpr uint32_t kSectionHeader = 16u;
constexpr uint32_t kSectionVersion = 1u;
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

struct JournalRecord {
    uint8_t* page;
    uint32_t bit;
    uint8_t saved[kPageBytes];
};

struct ModMemoryState {
    alignas(64) uint8_t arena[PSX_MOD_MEMORY_BYTES];
    alignas(64) uint8_t window[PSX_MOD_GPU_DMA_BYTES];
    uint32_t rp_mod_bits[kJournalBits / 32];   // s_rp_mod_bits: pages journalled in this pass
    JournalRecord* journal;
    uint32_t journal_count;
    uint32_t journal_capacity;
};
ModMemoryState s_mod;

uint32_t bump_alloc(uint8_t* region, uint32_t region_size, uint32_t& used, uint32_t guest_base, uint32_t size,
                    uint32_t align) {
    if (size == 0 || (align & (align - 1u)) != 0 || align > 4096u) return 0;
    if (align == 0) align = 1;
    uint64_t offset = (static_cast<uint64_t>(used) + align - 1u) & ~static_cast<uint64_t>(align - 1u);
    if (offset > region_size || size > region_size - offset) return 0;
    std::memset(region + offset, 0, size);
    used = static_cast<uint32_t>(offset + size);
    return guest_base + static_cast<uint32_t>(offset);
}

// Offset o into the window when [o, o + length) lies inside its used part, else -1.
int64_t window_offset(uint32_t address, uint32_t length) {
    if (length == 0 || mod_gpu_dma_memory_used > PSX_MOD_GPU_DMA_BYTES) return -1;
    uint32_t o = (address & 0x1FFFFFFFu) - kWindowPhys;
    if (o >= mod_gpu_dma_memory_used || length > mod_gpu_dma_memory_used - o) return -1;
    return o;
}

// The shared rule of resolve and packet key: a word inside the used window keeps its address, anything else is
// the main-RAM word it mirrors to.
uint32_t window_or_ram(uint32_t a) {
    if (window_offset(a, 4) >= 0) return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

bool journal_grow() {
    uint32_t cap = s_mod.journal_capacity ? s_mod.journal_capacity * 2u : 64u;
    auto* grown = static_cast<JournalRecord*>(std::realloc(s_mod.journal, sizeof(JournalRecord) * cap));
    if (!grown) return false;
    s_mod.journal = grown;
    s_mod.journal_capacity = cap;
    return true;
}

void journal_clear_all() {
    render_pass_mod_arenas_rollback();
    std::memset(s_mod.rp_mod_bits, 0, sizeof s_mod.rp_mod_bits);
    s_mod.journal_count = 0;
}

inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

extern "C" {

uint32_t psx_mod_memory_alloc(uint32_t size, uint32_t align) {
    return bump_alloc(s_mod.arena, PSX_MOD_MEMORY_BYTES, mod_memory_used, kArenaGuest, size, align);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t size, uint32_t align) {
    return bump_alloc(s_mod.window, PSX_MOD_GPU_DMA_BYTES, mod_gpu_dma_memory_used, kWindowGuest, size, align);
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) { return window_or_ram(address & 0xFFFFFCu); }

uint32_t psx_gpu_packet_key(uint32_t address) { return window_or_ram(address & 0x1FFFFFFCu); }

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    return window_offset(address, length) >= 0 ? 1 : 0;
}

uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
    int64_t o = window_offset(address, length);
    return o >= 0 ? s_mod.window + o : nullptr;
}

int psx_mod_write_gpu_draw_memory(uint32_t address, const void* source, uint32_t length) {
    if (psx_mod_host_output_scope() || address >= 0xC0000000u || !source || length == 0) return 0;
    int64_t o = window_offset(address, length);
    if (o < 0) return 0;
    if (g_psx_render_pass_active &&
        !rp_mod_journal(s_mod.window, kWindowFirstBit, static_cast<uint32_t>(o), length))
        return 0;
    std::memmove(s_mod.window + o, source, length);
    return 1;
}

int psx_mod_memory_begin_session(int reset) {
    if (!reset) return 1;
    return psx_mod_memory_reset_session();
}

int psx_mod_memory_reset_session(void) {
    if (g_psx_render_pass_active) return 0;
    journal_clear_all();
    std::memset(s_mod.arena, 0, sizeof s_mod.arena);
    std::memset(s_mod.window, 0, sizeof s_mod.window);
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    return 1;
}

uint32_t psx_mod_memory_snapshot_bytes(void) {
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    return kSectionHeader + mod_memory_used + mod_gpu_dma_memory_used;
}

uint32_t psx_mod_memory_layout_cookie(void) {
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    return (mod_memory_used * 0x01000193u) ^ mod_gpu_dma_memory_used ^ 0x4D4F4402u;
}

void psx_mod_memory_snapshot_write(uint8_t* buffer) {
    if (!buffer || psx_mod_memory_snapshot_bytes() == 0) return;
    put_le32(buffer + 0, kSectionVersion);
    put_le32(buffer + 4, PSX_MOD_GPU_DMA_BYTES);
    put_le32(buffer + 8, mod_memory_used);
    put_le32(buffer + 12, mod_gpu_dma_memory_used);
    std::memcpy(buffer + kSectionHeader, s_mod.arena, mod_memory_used);
    std::memcpy(buffer + kSectionHeader + mod_memory_used, s_mod.window, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size < kSectionHeader) return 0;
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    if (static_cast<uint64_t>(size) != uint64_t{kSectionHeader} + mod_memory_used + mod_gpu_dma_memory_used) return 0;
    return get_le32(buffer) == kSectionVersion && get_le32(buffer + 4) == PSX_MOD_GPU_DMA_BYTES &&
           get_le32(buffer + 8) == mod_memory_used && get_le32(buffer + 12) == mod_gpu_dma_memory_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size) {
    if (!psx_mod_memory_snapshot_validate(buffer, size)) return 0;
    if (g_psx_render_pass_active &&
        !((mod_memory_used == 0 || rp_mod_journal(s_mod.arena, 0, 0, mod_memory_used)) &&
          (mod_gpu_dma_memory_used == 0 || rp_mod_journal(s_mod.window, kWindowFirstBit, 0, mod_gpu_dma_memory_used))))
        return 0;
    std::memcpy(s_mod.arena, buffer + kSectionHeader, mod_memory_used);
    std::memcpy(s_mod.window, buffer + kSectionHeader + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}

int rp_mod_journal(uint8_t* base, uint32_t first_bit, uint32_t offset, uint32_t length) {
    if (length == 0) return 1;
    uint32_t first = offset >> 12;
    uint32_t last = static_cast<uint32_t>((uint64_t{offset} + length - 1u) >> 12);
    for (uint32_t page = first; page <= last; page++) {
        uint32_t bit = first_bit + page;
        if (bit >= (first_bit == 0 ? kWindowFirstBit : kJournalBits)) return 0;  // past the region's last page
        if (s_mod.rp_mod_bits[bit >> 5] & (1u << (bit & 31u))) continue;
        if (s_mod.journal_count == s_mod.journal_capacity && !journal_grow()) return 0;
        s_mod.rp_mod_bits[bit >> 5] |= 1u << (bit & 31u);
        JournalRecord& rec = s_mod.journal[s_mod.journal_count++];
        rec.page = base + uint64_t{page} * kPageBytes;
        rec.bit = bit;
        std::memcpy(rec.saved, rec.page, kPageBytes);
    }
    return 1;
}

void render_pass_mod_arenas_rollback(void) {
    while (s_mod.journal_count > 0) {
        JournalRecord& rec = s_mod.journal[--s_mod.journal_count];
        std::memcpy(rec.page, rec.saved, kPageBytes);
        s_mod.rp_mod_bits[rec.bit >> 5] &= ~(1u << (rec.bit & 31u));
    }
}

uint64_t render_pass_mod_arenas_hash(void) {
    uint64_t h = kHashStart;
    for (uint32_t i = 0; i < mod_memory_used; i++) h = (h ^ s_mod.arena[i]) * kHashPrime;
    for (uint32_t i = 0; i < mod_gpu_dma_memory_used; i++) h = (h ^ s_mod.window[i]) * kHashPrime;
    return h;
}

uint8_t* psx_mod_region_bytes(uint32_t p, uint32_t width) {
    uint32_t o = p - kArenaPhys;
    if (o < PSX_MOD_MEMORY_BYTES) return (o < mod_memory_used && width <= mod_memory_used - o) ? s_mod.arena + o : nullptr;
    int64_t w = window_offset(p, width);
    return w >= 0 ? s_mod.window + w : nullptr;
}

int psx_mod_render_pass_journal(uint32_t p, uint32_t width) {
    uint32_t o = p - kArenaPhys;
    if (o < PSX_MOD_MEMORY_BYTES) return rp_mod_journal(s_mod.arena, 0, o, width);
    return rp_mod_journal(s_mod.window, kWindowFirstBit, (p & 0x1FFFFFFFu) - kWindowPhys, width);
}

}  // extern "C"

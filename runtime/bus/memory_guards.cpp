// Store guards and bus watches. Every rule that depends on the retail BIOS also checks that the BIOS code in RAM is
// still the ROM's (the word at X in RAM equals the word at R in the ROM), so the rules stay inert under any other BIOS.
#include "runtime/bus/memory_guards.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/mod_memory.h"

extern "C" {
D44RingRecord g_d44_ring[D44_RING_LEN];
uint64_t g_d44_seq;
}

namespace {

constexpr uint32_t kRetailBiosCrc32 = 0x37157331u;
constexpr uint32_t kGp0Address = 0x1F801810u;

// A retail-BIOS routine's store PC, with the RAM word X that must still equal the ROM word at R.
struct BiosSite {
    uint32_t store_pc, x, r;
};

// BIOS stores to RAM word 0 that are dropped once the game runs: the kernel's and shell's boot-time scratch writes.
constexpr uint32_t kWord0StorePcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u};
constexpr BiosSite kWord0RetailSites[] = {
    {0x80056EB4u, 0x56EB4u, 0x3EEB4u},
    {0x800585E4u, 0x585E4u, 0x405E4u},
    {0x80058788u, 0x58788u, 0x40788u},
    {0x80059C50u, 0x59C50u, 0x41C50u},
};
constexpr BiosSite kLowScratchSite = {0xF00u, 0xF00u, 0x10A00u};  // stores to RAM bytes 0..15
constexpr BiosSite kCardEventSite = {MEMORY_GUARD_CARD_EVENT_PC, 0x1CE4u, 0x117E4u};  // event-block status store
constexpr BiosSite kGp0FeedSite = {0x80050B1Cu, 0x50B1Cu, 0x38B1Cu};  // the BIOS routine feeding GP0 from a buffer
constexpr uint32_t kCardEventSpecs[] = {0x4u, 0x8000u, 0x100u, 0x200u, 0x2000u};

struct GuardState {
    MemoryImaskTraceRecord imask_trace[MEMORY_IMASK_TRACE_LEN];
    int32_t imask_next;
    uint32_t imask_total;
    uint32_t imask_bit7_sets;
    uint32_t imask_bit7_clears;
    int card_protect = -1;  // PSX_WRENN_CARD_EVCB_PROTECT latch
};
GuardState s_guard;

uint32_t ram_word(uint32_t p) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + p, 4);
    return v;
}

bool retail_bios_holds(const BiosSite& site) {
    if (psx_bios_image.crc32 != kRetailBiosCrc32) return false;
    uint32_t rom;
    std::memcpy(&rom, memory_get_bios_ptr() + site.r, 4);
    return ram_word(site.x) == rom;
}

bool card_protect_on() {
    if (s_guard.card_protect < 0) {
        const char* v = std::getenv("PSX_WRENN_CARD_EVCB_PROTECT");
        s_guard.card_protect = (v && v[0] == '1') ? 1 : 0;
    }
    return s_guard.card_protect != 0;
}

bool low_ram_guard_drops(uint32_t p, uint32_t store_pc) {
    if (p <= MEMORY_GUARD_LOW_RAM_END && store_pc == kLowScratchSite.store_pc && retail_bios_holds(kLowScratchSite)) return true;
    if (p != 0) return false;
    for (uint32_t pc : kWord0StorePcs)
        if (store_pc == pc) return true;
    for (const BiosSite& site : kWord0RetailSites)
        if (store_pc == site.store_pc && retail_bios_holds(site)) return true;
    return false;
}

// The kernel setting a memory-card event block (class 0xF0000011) from 0x4000 back to 0x2000 is refused for
// those event specs while its mode word is 0x2000.
bool card_event_guard_drops(uint32_t p, uint32_t value, uint32_t store_pc) {
    if (!card_protect_on() || store_pc != kCardEventSite.store_pc || value != 0x2000u || p <= 3u) return false;
    if (uint64_t{p} + 12u > memory_get_ram_bytes()) return false;
    if (ram_word(p) != 0x4000u || ram_word(p - 4u) != 0xF0000011u || ram_word(p + 8u) != 0x2000u) return false;
    const uint32_t spec = ram_word(p + 4u);
    bool spec_matches = false;
    for (uint32_t s : kCardEventSpecs) spec_matches |= spec == s;
    return spec_matches && retail_bios_holds(kCardEventSite);
}

void watch_store(uint32_t p, uint32_t value) {
    D44RingRecord& rec = g_d44_ring[g_d44_seq & (D44_RING_LEN - 1u)];
    rec.seq = g_d44_seq++;
    rec.new_value = value;
    rec.old_value = ram_word(p);
    rec.store_pc = g_debug_last_store_pc;
    rec.dma_depth = g_dma_exec_depth;
    rec.dma_ch = g_dma_cur_ch;
    rec.dma_madr = g_dma_cur_madr;
    rec.dma_bcr = g_dma_cur_bcr;
    rec.frame = static_cast<uint32_t>(s_frame_count);
}

}  // namespace

extern "C" {

int memory_guard_drop_word_store(uint32_t p, uint32_t value) {
    if (fntrace_is_game_started()) {
        const uint32_t store_pc = g_debug_last_store_pc;
        if (low_ram_guard_drops(p, store_pc) || card_event_guard_drops(p, value, store_pc)) return 1;
    }
    if (p == MEMORY_GUARD_WATCHED_WORD) watch_store(p, value);
    return 0;
}

uint32_t memory_guard_gp0_source(uint32_t value) {
    if (debug_cpu_ptr && g_debug_last_store_pc == kGp0FeedSite.store_pc && retail_bios_holds(kGp0FeedSite))
        return psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4u);
    return kGp0Address;
}

void memory_guard_note_imask(uint32_t old_mask, uint32_t new_mask, uint32_t width) {
    MemoryImaskTraceRecord& rec = s_guard.imask_trace[s_guard.imask_next];
    rec.old_mask = old_mask;
    rec.new_mask = new_mask;
    rec.func_addr = g_debug_current_func_addr;
    rec.store_pc = g_debug_last_store_pc;
    rec.width = static_cast<uint8_t>(width);
    rec.bit7_set = !(old_mask & 0x80u) && (new_mask & 0x80u);
    rec.bit7_cleared = (old_mask & 0x80u) && !(new_mask & 0x80u);
    rec.in_exception = psx_get_in_exception() ? 1 : 0;
    s_guard.imask_bit7_sets += rec.bit7_set;
    s_guard.imask_bit7_clears += rec.bit7_cleared;
    s_guard.imask_total++;
    s_guard.imask_next = (s_guard.imask_next + 1) % MEMORY_IMASK_TRACE_LEN;
}

const MemoryImaskTraceRecord* memory_get_imask_trace(int32_t* out_next_index, uint32_t* out_total) {
    if (out_next_index) *out_next_index = s_guard.imask_next;
    if (out_total) *out_total = s_guard.imask_total;
    return s_guard.imask_trace;
}

uint32_t memory_get_imask_bit7_set_count(void) { return s_guard.imask_bit7_sets; }
uint32_t memory_get_imask_bit7_clear_count(void) { return s_guard.imask_bit7_clears; }

}  // extern "C"

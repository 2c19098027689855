// Timing-only instruction cache model.
#include "runtime/cpu/psx_icache.h"

#include <cstdlib>
#include <cstring>

#include "runtime/psx_cycles.h"

extern "C" {
uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
uint64_t g_psx_icache_fetch_cycles = 0;
int32_t g_psx_icache_active = -1;
}

namespace {

constexpr uint32_t k_tag_invalid = 2;          // bit 1 of a tag word: this word of the line is not valid
constexpr uint32_t k_uncached_above = 0x9FFFFFFFu;
constexpr uint32_t k_uncached_cost = 4;
constexpr uint32_t k_cc_icache_enable = 1u << 11;
constexpr uint32_t k_cc_tag_test = 1u << 2;

constexpr uint32_t k_none_stepped = 1;  // odd: never where a line begins

enum ShadowState : int32_t { SHADOW_IDLE = 0, SHADOW_RECORDED = 1, SHADOW_REPLAYING = 2 };

struct IcacheState {
    int32_t env_enabled = -1;  // PSX_ICACHE, read once
    int32_t shadow = SHADOW_IDLE;
    uint32_t entry_tags[PSX_ICACHE_WORDS];
    uint32_t live_tags[PSX_ICACHE_WORDS];
    // The line starts from stepped_first to stepped_last whose refills the overlap steps already stepped through
    // (psx_icache_refill_stepped); k_none_stepped for none.
    uint32_t stepped_first = k_none_stepped, stepped_last = k_none_stepped;
};
IcacheState s_icache;

// The model sleeps while the interpreter replays a load/store shadow, unless the overlay shadow replays with it.
bool model_active() {
    if (g_ls_replay_active && s_icache.shadow != SHADOW_REPLAYING) return false;
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active != 0;
}

uint32_t* line_tags(uint32_t address) { return &g_psx_icache_tv[((address >> 2) & 0x3FFu) & ~3u]; }

void fetch(CPUState* cpu, uint32_t address) {
    if (!model_active()) return;
    if (g_psx_icache_tv[(address >> 2) & 0x3FFu] == address) return;
    // The refill outlasts any overlap with a pending load, unless the steps after an engine read already ended it at
    // this line: the fields hold what the words after it made of them since.
    const bool stepped = s_icache.stepped_first != k_none_stepped && address >= s_icache.stepped_first &&
                         address <= s_icache.stepped_last &&
                         ((address & 15u) == 0 || address == s_icache.stepped_first);
    if (!stepped || address == s_icache.stepped_last) s_icache.stepped_first = s_icache.stepped_last = k_none_stepped;
    if (!stepped) {
        uint8_t which = cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32;
        cpu->read_absorb[which] = 0;
        cpu->read_absorb_which = 0;
    }
    uint32_t cost = k_uncached_cost;
    if (address <= k_uncached_above) {
        uint32_t* tags = line_tags(address);
        uint32_t line = address & ~0xFu;
        uint32_t word = (address >> 2) & 3u;
        for (uint32_t k = 0; k < 4; k++) tags[k] = (line + 4 * k) | (k < word ? k_tag_invalid : 0);
        cost = 7 - word;  // the refill reads from the fetched word to the end of the line
    }
    cost = psx_guest_cycle_scale_apply(cost);
    g_psx_icache_fetch_cycles += cost;
    if (cost) psx_advance_cycles(cost);
}

}  // namespace

extern "C" {

int psx_icache_enabled(void) {
    if (s_icache.env_enabled < 0) {
        const char* value = std::getenv("PSX_ICACHE");
        s_icache.env_enabled = !(value && value[0] == '0');
    }
    return s_icache.env_enabled;
}

void psx_icache_reset(void) {
    for (uint32_t& tag : g_psx_icache_tv) tag = 1;
    s_icache.stepped_first = s_icache.stepped_last = k_none_stepped;
    g_psx_icache_active = psx_icache_enabled();
}

void psx_icache_fetch(CPUState* cpu, uint32_t address) { fetch(cpu, address); }
void psx_icache_fetch_miss(CPUState* cpu, uint32_t address) { fetch(cpu, address); }
int psx_icache_misses(uint32_t address) {
    return model_active() && g_psx_icache_tv[(address >> 2) & 0x3FFu] != address;
}
void psx_icache_fetch_fn(CPUState* cpu, uint32_t address) { fetch(cpu, address); }

void psx_icache_refill_stepped(uint32_t address) {
    // One walk steps its lines in order; a line at or before the last noted begins another walk, and so does a jump
    // target inside a line (only a walk's first word is refilled from inside its line).
    if (s_icache.stepped_first == k_none_stepped || address <= s_icache.stepped_last || (address & 15u) != 0)
        s_icache.stepped_first = address;
    s_icache.stepped_last = address;
}

void psx_icache_isc_store(uint32_t cache_control, uint32_t address, uint32_t value) {
    if (!model_active()) return;
    if (!(cache_control & k_cc_icache_enable) || !(cache_control & 7u)) return;
    uint32_t valid = 0;  // invalidate mode: the whole line
    if (cache_control & k_cc_tag_test) valid = (value << (8 * (address & 3u))) & 0xFu;
    uint32_t* tags = line_tags(address);
    uint32_t line = address & ~0xFu;
    for (uint32_t k = 0; k < 4; k++) tags[k] = (line + 4 * k) | ((valid >> k) & 1u ? 0 : k_tag_invalid);
}

int psx_icache_shadow_record_begin(void) {
    if (s_icache.shadow != SHADOW_IDLE) return 0;
    std::memcpy(s_icache.entry_tags, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache.shadow = SHADOW_RECORDED;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache.shadow != SHADOW_RECORDED) return 0;
    std::memcpy(s_icache.live_tags, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache.entry_tags, sizeof g_psx_icache_tv);
    s_icache.shadow = SHADOW_REPLAYING;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache.shadow != SHADOW_REPLAYING) return;
    std::memcpy(g_psx_icache_tv, s_icache.live_tags, sizeof g_psx_icache_tv);
    s_icache.shadow = SHADOW_IDLE;
}

void psx_icache_shadow_abort(void) {
    if (s_icache.shadow == SHADOW_REPLAYING) std::memcpy(g_psx_icache_tv, s_icache.live_tags, sizeof g_psx_icache_tv);
    s_icache.shadow = SHADOW_IDLE;
}

size_t psx_icache_snapshot_bytes(void) { return PSX_ICACHE_SNAPSHOT_BYTES; }

void psx_icache_snapshot_write(uint8_t* out) {
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; i++)
        for (uint32_t b = 0; b < 4; b++) out[4 * i + b] = (uint8_t)(g_psx_icache_tv[i] >> (8 * b));
}

int psx_icache_snapshot_validate(const uint8_t* data, size_t length) {
    return data != nullptr && length == PSX_ICACHE_SNAPSHOT_BYTES;
}

int psx_icache_snapshot_read(const uint8_t* data, size_t length) {
    if (!psx_icache_snapshot_validate(data, length)) return 0;
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; i++) {
        const uint8_t* p = data + 4 * i;
        g_psx_icache_tv[i] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    s_icache.stepped_first = s_icache.stepped_last = k_none_stepped;
    return 1;
}

}  // extern "C"

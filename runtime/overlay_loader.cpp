// The overlay loader: shard cache scan, shard loading and validation, the candidate table and dispatch into shards,
// and the service table shards call the runtime through.
#include "runtime/overlay_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/gte.h"
#include "hw/pgxp.h"
#include "runtime/bios_registry.h"
#include "runtime/crc32.h"
#include "runtime/data_shards.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/dispatch.h"
#include "runtime/exec_services.h"
#include "runtime/idle_skip.h"
#include "runtime/interrupts.h"
#include "runtime/large_table.h"
#include "runtime/ls_shadow.h"
#include "runtime/memory.h"
#include "runtime/mod_sites.h"
#include "runtime/overlay_posix.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_gen_gate.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"

extern "C" {
extern uint32_t g_debug_last_store_pc;
int32_t psx_mod_function_entry(CPUState* cpu, uint32_t address);
int32_t psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc);
// Widescreen hooks of the GPU side.
int32_t psx_ws_backdrop_x(int32_t x);
int32_t psx_ws_x_margin(void);
void psx_ws_sprite_tag(CPUState* cpu);
uint32_t psx_ws_backdrop_value(uint32_t value, int32_t direction, int32_t span);
int32_t psx_ws_player_x_bound(int32_t x);
int32_t psx_ws_depth_bound(int32_t z);
int32_t psx_ws_plane_nx(int32_t nx);
uint32_t psx_ws_xclip_bound(uint32_t x);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, int32_t site);
uint32_t psx_ws_aspect_cone_result(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t psx_ws_angle_widen(uint32_t limit);
uint32_t psx_ws_screen_x_bound(uint32_t x);
uint32_t psx_ws_masked_reject(int32_t flags, int32_t mask);
uint32_t psx_ws_nclip_branch(uint32_t site, uint32_t insn, int32_t nclip, int32_t vanilla);
int32_t psx_ws_cull_scale(int32_t a, int32_t b);
int32_t gte_nclip_exact_sign(int32_t nclip, uint32_t site, uint32_t extra);

int32_t g_call_unit_depth;
void (*g_overlay_flush_pending_cycles)(void);
int psx_netplay_is_resimulating(void);
// Set when the guest code in the cache is generated in continuation form (a function resumes at the program
// counter it is entered with): only then may an address inside a function's ranges be dispatched to it.
int32_t g_psx_cps_mode;
// The native-call fingerprint log.
int32_t overlay_fp_enabled(void);
void overlay_regs_snap(void* dst, const CPUState* cpu);
void overlay_fp_log(uint32_t address, const void* before, const CPUState* after, int32_t native);
int32_t psx_overlay_shadow_diff_active(void);
}

namespace {

constexpr uint32_t kCodegenVersion = 18;
constexpr int kMaxCandidates = 32768;
constexpr int kMaxLibraries = 4096;
constexpr int kMaxIndex = 4096;
constexpr int kHashSlots = 65536;
constexpr int kActiveDepth = 64;
constexpr int kBlockCap = 64;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kCandLinkCap = 262144;
constexpr int kPages = 2048;
constexpr int kCheckedCap = 256;
constexpr int kMissSlots = 16384;
constexpr int kRangeCacheSlots = 16384;
constexpr int kRingSize = 16384;
constexpr int kHotSlots = 256;
constexpr uint32_t kPhysLimit = 0x800000u;  // shards cover the first 8 MB of physical memory
constexpr int kStateValid = 0, kStateStale = 1, kStateBlacklisted = 2;
constexpr uint8_t kMatchUnknown = 255, kMatchYes = 0, kMatchNo = 1;

using NativeFn = void (*)(CPUState*);
using FlushFn = void (*)(void);

struct Candidate {
    uint32_t entry;    // physical
    uint32_t segment;  // top three bits as written
    NativeFn fn;
    uint32_t start[OVERLAY_MAX_RANGES];  // physical
    uint32_t length[OVERLAY_MAX_RANGES];
    int32_t range_count;
    uint32_t crc;
    uint32_t gen;
    int32_t state;
    int32_t owner;
    uint8_t tier;
    int32_t next;  // next candidate with the same entry, higher tier first
    uint32_t diff_passes;
    int32_t device_touch;  // set once a shadow diff saw it differ or touch a device; never runs natively again
};

// One shard file of the cache, as found by a scan. Entries are only ever added (or dropped by the interface sweep).
struct IndexEntry {
    uint32_t region, identity, segment;
    int64_t mtime;
    int32_t funcs, lazy_count;
    uint8_t tier;
    bool usable, failed, resident, suppressed, loaded;
    char path[768];
};

// One function of a usable manifest, known before its shard is loaded.
struct LazyEntry {
    int32_t ci;
    OverlayManifestFunc f;
    uint32_t gen;
    uint8_t match;
    int32_t next_hash, next_bundle;
};

struct Link {
    int32_t item, next;
};

struct LoadedPair {
    uint64_t id;
    std::vector<OverlayManifestFunc> funcs;
    uint32_t tier;
    int32_t provenance;
};

struct MissSlot {
    uint32_t address, dirty_gen, code_gen, loader_gen;
};
struct RangeCacheSlot {
    uint32_t key, gen;
    int32_t candidate;
};
struct RingEntry {
    uint32_t address, crc, frame;
    uint64_t seq;
    int32_t returned;
};
struct HotSlot {
    uint32_t entry;
    uint64_t calls;
};

struct Loader {
    bool active;
    std::string cache_dir, game, canonical_root;
    int32_t config_hash;
    char last_msg[256];
    int32_t native_exec = 1;
    uint64_t native, interpreted, would_native, calls, stale_blocked, block_hits, diff_gated;
    uint64_t segment_native, segment_alias_interp, gate_fast, pair_aliases, candidate_overflow;
    int32_t invalidations, revalidations, self_mods, valid, rehashes, rehash_misses;
    uint32_t last_crc, last_write_addr, last_write_pc, last_write_size;
    uint32_t code_gen = 1, loader_gen = 1;
    int32_t libraries;
    FlushFn owner_flush[kMaxLibraries];
    std::vector<std::string> loaded_paths;
    std::vector<LoadedPair> pairs;
    int32_t load_frozen;
    uint32_t checked[kCheckedCap];
    int32_t checked_count;
    int32_t last_file_found;
    int32_t active_stack[kActiveDepth];
    int32_t active_depth;
    uint32_t in_progress;
    uint32_t block[kBlockCap];
    int32_t block_count;
    bool perf_diag;
    uint64_t ring_seq;
    // Service-table policy.
    int32_t bad_flag, bad_owner, bad_entry;
    uint64_t bad_count;
    int32_t irq_suppress;
    uint32_t irq_rate, irq_calls;
    uint64_t irq_suppressed;
    uint32_t irq_budget;
    uint64_t irq_last_cycle = ~0ull;
    int32_t irq_no_cdrom, irq_defer_cdrom, irq_post_pump;
    uint64_t skip_unit, skip_suppress, skip_none, skip_sr, skip_nodeliver, ci_entered;
    int32_t unit_irq_defer = -1;
    int32_t unit_defer = -1;
};

Loader s_ld;
Candidate (&s_cand)[kMaxCandidates] = large_table<Candidate[kMaxCandidates]>();
int32_t s_cand_count;
struct HashSlot {
    uint32_t entry;
    int32_t first;
};
HashSlot (&s_hash)[kHashSlots] = large_table<HashSlot[kHashSlots]>();
uint32_t s_entry_bits[kPhysLimit / 4 / 32];
PSXOverlayCallbacks s_table;

// The cache index and the index of functions that can be loaded on demand, built from the manifests at each scan.
IndexEntry (&s_index)[kMaxIndex] = large_table<IndexEntry[kMaxIndex]>();
int32_t s_index_count;
LazyEntry (&s_lazy)[kLazyCap] = large_table<LazyEntry[kLazyCap]>();
int32_t s_lazy_count;
int32_t s_lazy_hash[kHashSlots];
int32_t s_bundle[kMaxIndex];
Link (&s_lazy_links)[kLazyLinkCap] = large_table<Link[kLazyLinkCap]>();
int32_t s_lazy_link_count;
int32_t s_lazy_page[kPages];
// Every chain is empty (-1) before the first index is built, so a lookup then finds nothing instead of walking
// entry 0 forever.
[[maybe_unused]] const bool s_lazy_chains_empty = [] {
    for (int32_t& h : s_lazy_hash) h = -1;
    for (int32_t& h : s_lazy_page) h = -1;
    for (int32_t& h : s_bundle) h = -1;
    return true;
}();
bool s_lazy_overflow;

// Range index of the registered candidates.
Link (&s_cand_links)[kCandLinkCap] = large_table<Link[kCandLinkCap]>();
int32_t s_cand_link_count;
int32_t s_cand_page[kPages];
bool s_cand_overflow;
uint32_t s_range_gen = 1;

constexpr uint64_t kFpCap = 65536;
struct FpRecord {
    uint64_t seq, cycle;
    uint32_t address, crc_in, crc_out;
    int32_t native;
    uint32_t in[34], out[34];
};
struct FpLog {
    std::vector<FpRecord> records;  // allocated on the first record
    uint64_t seq;
};
FpLog s_fp;

MissSlot (&s_miss)[kMissSlots] = large_table<MissSlot[kMissSlots]>();
RangeCacheSlot (&s_range_cache)[kRangeCacheSlots] = large_table<RangeCacheSlot[kRangeCacheSlots]>();
RingEntry (&s_ring)[kRingSize] = large_table<RingEntry[kRingSize]>();
HotSlot s_hot[kHotSlots];

void msg(const char* f, ...) __attribute__((format(printf, 1, 2)));
void msg(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(s_ld.last_msg, sizeof s_ld.last_msg, f, ap);
    va_end(ap);
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

uint32_t next_gen(uint32_t g) { return g == 0xFFFFFFFFu ? 1u : g + 1u; }

void clear_miss_cache() { std::memset(s_miss, 0, sizeof s_miss); }

void advance_loader_gen() {
    if (s_ld.loader_gen == 0xFFFFFFFFu) clear_miss_cache();
    s_ld.loader_gen = next_gen(s_ld.loader_gen);
}

bool load_blocked() { return s_ld.load_frozen || psx_netplay_is_resimulating(); }

// ---- Service-table adapters (runtime functions whose C signature differs from the slot's) ----

void svc_dispatch_call(CPUState* cpu, uint32_t target, uint32_t ret) {
    dirty_ram_xprobe_call_note(cpu, target, ret, 0);
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(cpu, target, ret, 1);
}
void svc_cpu_charge(uint32_t n) { psx_cpu_charge(n); }
uint32_t svc_mult_latency_s(int32_t x) { return psx_mult_latency_s((uint32_t)x); }
uint32_t svc_gte_read_data(CPUState* c, uint32_t r) { return gte_read_data(c, (uint8_t)r); }
uint32_t svc_gte_read_ctrl(CPUState* c, uint32_t r) { return gte_read_ctrl(c, (uint8_t)r); }
void svc_gte_write_data(CPUState* c, uint32_t r, uint32_t v) { gte_write_data(c, (uint8_t)r, v); }
void svc_gte_write_ctrl(CPUState* c, uint32_t r, uint32_t v) { gte_write_ctrl(c, (uint8_t)r, v); }
int32_t svc_game_text_native_ok(void) { return psx_game_text_native_ok(); }
int32_t svc_mod_memory_address(CPUState* c, uint32_t pc, uint32_t w, int32_t a) {
    return (int32_t)psx_mod_memory_address(c, pc, w, (uint32_t)a);
}
void svc_bad_entry(CPUState*, int32_t owner, int32_t entry) {
    s_ld.bad_count++;
    s_ld.bad_flag = 1;
    s_ld.bad_owner = owner;
    s_ld.bad_entry = entry;
}

// Interrupt check gates 1 to 6; true when the check may run.
bool ci_gates(CPUState* cpu) {
    if (s_ld.unit_irq_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        s_ld.unit_irq_defer = v && (*v == 'y' || *v == 'Y' || *v == '1');
    }
    if (s_ld.unit_irq_defer && g_call_unit_depth > 0) {
        s_ld.skip_unit++;
        return false;
    }
    const uint32_t pending = i_stat & i_mask;
    bool suppress = psx_overlay_shadow_diff_active() != 0;
    if (!suppress && s_ld.irq_suppress) suppress = s_ld.irq_rate == 0 || (++s_ld.irq_calls % s_ld.irq_rate) != 0;
    if (!suppress && s_ld.irq_no_cdrom) suppress = pending == 4u;
    if (!suppress && s_ld.irq_budget) {
        const uint64_t now = psx_get_cycle_count();
        if (s_ld.irq_last_cycle != ~0ull && now - s_ld.irq_last_cycle < s_ld.irq_budget)
            suppress = true;
        else
            s_ld.irq_last_cycle = now;
    }
    if (suppress) {
        s_ld.skip_suppress++;
        s_ld.irq_suppressed++;
        return false;
    }
    if (pending == 0) {
        s_ld.skip_none++;
        return false;
    }
    const uint32_t sr = cpu->cop0[12];
    if ((sr & 0x401u) != 0x401u) {
        s_ld.skip_sr++;
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        s_ld.skip_nodeliver++;
        return false;
    }
    s_ld.ci_entered++;
    return true;
}

// With CD-ROM deferral a pending CD-ROM interrupt is hidden from the check and raised again afterwards, whatever the
// check delivered. resume 0 is the plain check point.
void run_check(CPUState* cpu, uint32_t resume, bool at) {
    const bool hide = s_ld.irq_defer_cdrom && (i_stat & 4u);
    if (hide) i_stat &= ~4u;
    if (at)
        psx_check_interrupts_at(cpu, resume);
    else
        psx_check_interrupts(cpu);
    if (hide) i_stat |= 4u;
}

void svc_check_interrupts(CPUState* cpu) {
    if (ci_gates(cpu)) run_check(cpu, 0, false);
}

bool inside_running_function(uint32_t resume) {
    if (s_ld.active_depth == 0) return false;
    const Candidate& c = s_cand[s_ld.active_stack[s_ld.active_depth - 1]];
    if ((resume & 0xE0000000u) != c.segment) return false;
    for (int r = 0; r < c.range_count; r++)
        if (phys(resume) >= c.start[r] && phys(resume) - c.start[r] < c.length[r]) return true;
    return false;
}

// A check point that resumes at the return address or inside the running function is the function's own loop, not
// the guest waiting: the idle detector must not count it.
void svc_check_interrupts_at(CPUState* cpu, uint32_t resume) {
    if (!ci_gates(cpu)) return;
    if (resume == cpu->gpr[31] || inside_running_function(resume)) {
        g_idle_note_suppress++;
        run_check(cpu, resume, true);
        g_idle_note_suppress--;
    } else {
        run_check(cpu, resume, true);
    }
}

void dispatch_return_pump(CPUState* cpu) {
    if (!s_ld.irq_post_pump || psx_overlay_shadow_diff_active()) return;
    if (s_ld.irq_budget) {
        const uint64_t now = psx_get_cycle_count();
        if (s_ld.irq_last_cycle != ~0ull && now - s_ld.irq_last_cycle < s_ld.irq_budget) {
            s_ld.irq_suppressed++;
            return;
        }
        s_ld.irq_last_cycle = now;
    }
    if (cpu->pc)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

void* const s_pgxp_hooks[6] = {(void*)psx_pgxp_load, (void*)psx_pgxp_store, (void*)psx_pgxp_alu,
                               (void*)psx_pgxp_muldiv, (void*)psx_pgxp_cop2, (void*)&g_pgxp_active};

void fill_table(PSXOverlayCallbacks& t) {
    t.dispatch_call = svc_dispatch_call;
    t.check_interrupts = svc_check_interrupts;
    t.check_interrupts_at = svc_check_interrupts_at;
    t.cpu_charge = svc_cpu_charge;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.bad_entry = svc_bad_entry;
    t.load_word = psx_cyc_load_word_slow;
    t.load_half = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = svc_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = svc_gte_read_data;
    t.gte_read_ctrl = svc_gte_read_ctrl;
    t.gte_write_data = svc_gte_write_data;
    t.gte_write_ctrl = svc_gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = svc_game_text_native_ok;
    t.pgxp_hooks = s_pgxp_hooks;
    t.ws_screen_x_bound = psx_ws_screen_x_bound;
    t.mod_function_entry = psx_mod_function_entry;
    t.last_store_pc = &g_debug_last_store_pc;
    t.ws_masked_reject = psx_ws_masked_reject;
    t.ws_nclip_branch = psx_ws_nclip_branch;
    t.ws_cull_scale = psx_ws_cull_scale;
    t.gte_nclip_exact_sign = gte_nclip_exact_sign;
    t.mod_instruction = psx_mod_instruction;
    t.mod_memory_address = svc_mod_memory_address;
    t.mod_immediate_select = psx_mod_immediate_select;
    t.mod_try_function_replacement = psx_mod_try_function_replacement;
}

// ---- Manifest ----

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One hex field of at most max_digits; advances p. False for no digit, too many, or a non-blank after it.
bool hex_field(const char*& p, const char* end, int max_digits, uint64_t* out) {
    while (p < end && is_blank(*p)) p++;
    uint64_t v = 0;
    int n = 0;
    while (p < end && std::isxdigit((unsigned char)*p)) {
        if (++n > max_digits) return false;
        const char c = *p++;
        v = v * 16 + (uint64_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (n == 0 || (p < end && !is_blank(*p))) return false;
    *out = v;
    return true;
}

bool rest_blank(const char* p, const char* end) {
    while (p < end)
        if (!is_blank(*p++)) return false;
    return true;
}

bool in_ram(uint32_t start, uint32_t length) {
    return g_psx_ram && start < g_psx_ram_size && length <= g_psx_ram_size - start;
}

// ---- Validation ----

bool is_jump_or_branch(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 63u;
    if (op == 0) return fn == 8 || fn == 9;
    if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    return op >= 2 && op <= 7;
}
bool is_forbidden(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, rs = (w >> 21) & 31u;
    if (op == 1 && !(rt == 0 || rt == 1 || rt == 16 || rt == 17)) return true;
    if (op >= 16 && op <= 19 && rs == 8) return true;
    return op >= 20 && op <= 23;
}

uint32_t ram_word(uint32_t p) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + p, 4);
    return w;
}

uint32_t candidate_gen(const Candidate& c) {
    uint32_t sum = 0;
    for (int i = 0; i < c.range_count; i++)
        if (in_ram(c.start[i], c.length[i])) sum += overlay_watch_pagegen_sum(c.start[i], c.length[i]);
    return sum;
}

uint32_t ranges_crc(const uint32_t* start, const uint32_t* length, int n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; i++) {
        if (!in_ram(start[i], length[i])) return 0;
        crc = crc32_update(crc, g_psx_ram + start[i], length[i]);
    }
    return ~crc;
}

bool bytes_match(const uint32_t* start, const uint32_t* length, int n, uint32_t want) {
    const uint32_t crc = ranges_crc(start, length, n);
    s_ld.last_crc = crc;
    return crc == want && crc != 0 && overlay_delay_slot_rule(start, length, n);
}

// Full check against guest RAM; at_dispatch counts the state changes. Skipped while no page of the ranges was
// written since the last check.
bool validate(Candidate& c, bool at_dispatch) {
    if (c.state == kStateBlacklisted) return false;
    const uint32_t gen = candidate_gen(c);
    if (at_dispatch && gen == c.gen) {
        if (c.state == kStateValid) s_ld.gate_fast++;
        return c.state == kStateValid;
    }
    c.gen = gen;
    if (at_dispatch) s_ld.rehashes++;
    if (bytes_match(c.start, c.length, c.range_count, c.crc)) {
        if (c.state == kStateStale) {
            c.state = kStateValid;
            if (at_dispatch) s_ld.revalidations++;
            s_ld.valid++;
        }
        return true;
    }
    if (at_dispatch) s_ld.rehash_misses++;
    s_ld.stale_blocked++;
    if (c.state == kStateValid) {
        c.state = kStateStale;
        s_ld.invalidations++;
        s_ld.valid--;
    }
    return false;
}

// ---- Shadow diff (below the dispatch) ----

struct Shadow;
bool selects(int32_t idx);
void shadow_run(CPUState* cpu, int32_t idx, uint32_t address);
int32_t shadow_candidate();
bool shadow_wants(int32_t idx);

// ---- Candidate table ----

uint32_t hash_slot(uint32_t entry) { return (entry * 0x9E3779B1u) & (kHashSlots - 1); }

int32_t* chain_head(uint32_t entry, bool create) {
    for (uint32_t i = hash_slot(entry), n = 0; n < (uint32_t)kHashSlots; i = (i + 1) & (kHashSlots - 1), n++) {
        if (s_hash[i].entry == entry && s_hash[i].first >= 0) return &s_hash[i].first;
        if (s_hash[i].entry == 0 && s_hash[i].first < 0) {
            if (!create) return nullptr;
            s_hash[i].entry = entry;
            return &s_hash[i].first;
        }
    }
    return nullptr;
}

void set_entry_bit(uint32_t p) {
    if (!(p & 3u) && p < kPhysLimit) s_entry_bits[p >> 7] |= 1u << ((p >> 2) & 31u);
}

// Adds item to the page lists of every 4 KiB page its ranges touch; false when the link table is full.
bool link_pages(Link* links, int32_t cap, int32_t* count, int32_t* pages, int32_t item, const uint32_t* start,
                const uint32_t* length, int n) {
    uint8_t linked[kPages / 8] = {};
    for (int r = 0; r < n; r++) {
        const uint32_t s = phys(start[r]);
        if (s >= kPhysLimit) continue;
        const uint32_t first = s >> 12, last = std::min<uint32_t>((s + length[r] - 1) >> 12, kPages - 1);
        for (uint32_t pg = first; pg <= last; pg++) {
            if (linked[pg >> 3] & (1u << (pg & 7))) continue;
            if (*count >= cap) return false;
            linked[pg >> 3] = (uint8_t)(linked[pg >> 3] | (1u << (pg & 7)));
            links[*count] = Link{item, pages[pg]};
            pages[pg] = (*count)++;
        }
    }
    return true;
}

bool register_candidate(const OverlayManifestFunc& f, NativeFn fn, int32_t owner, uint8_t tier) {
    Candidate& c = s_cand[s_cand_count];
    c = Candidate{};
    c.entry = phys(f.entry);
    c.segment = f.entry & 0xE0000000u;
    c.fn = fn;
    c.range_count = f.range_count;
    for (int i = 0; i < f.range_count; i++) {
        c.start[i] = phys(f.start[i]);
        c.length[i] = f.length[i];
        if (in_ram(c.start[i], c.length[i])) overlay_watch_set_range(c.start[i], c.length[i]);
    }
    c.crc = f.crc;
    c.owner = owner;
    c.tier = tier;
    c.gen = candidate_gen(c);
    c.state = bytes_match(c.start, c.length, c.range_count, c.crc) ? kStateValid : kStateStale;
    int32_t* head = chain_head(c.entry, true);
    if (!head) return false;
    const int32_t idx = s_cand_count++;
    int32_t* link = head;
    while (*link >= 0 && s_cand[*link].tier > tier) link = &s_cand[*link].next;
    c.next = *link;
    *link = idx;
    set_entry_bit(c.entry);
    if (!link_pages(s_cand_links, kCandLinkCap, &s_cand_link_count, s_cand_page, idx, c.start, c.length,
                    c.range_count))
        s_cand_overflow = true;
    s_range_gen = next_gen(s_range_gen);
    if (c.state == kStateValid) s_ld.valid++;
    return true;
}

// ---- Shard files ----

uint32_t dir_segment(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const size_t s2 = dir.rfind('/');
    const std::string last = s2 == std::string::npos ? dir : dir.substr(s2 + 1);
    if (last.size() == 9 && strcasecmp(last.c_str(), "seg-kuseg") == 0) return 0x00000000u;
    if (last.size() == 9 && strcasecmp(last.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
    return 0x80000000u;
}

std::string manifest_path(const std::string& so) { return so.substr(0, so.size() - 3) + ".ranges"; }

// Reads and parses a shard's manifest. On failure *why says what is wrong with which file and where, or stays empty
// when there is no manifest at all or it names no function (the caller's "no/empty manifest" case).
bool read_manifest(const std::string& so, OverlayManifest* m, std::string* why = nullptr) {
    const std::string path = manifest_path(so);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Lines are at most 159 characters and there are at most 65,536 functions of 17 records: 8 MiB is far beyond
    // any manifest the compiler writes, and a longer file is refused whole rather than cut at a line.
    const size_t kLimit = 8u << 20;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kLimit) text.append(buf, n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    char line[160];
    if (read_error || text.size() > kLimit) {
        if (why) {
            std::snprintf(line, sizeof line, read_error ? "cannot be read" : "is larger than 8 MiB");
            *why = "manifest " + path + " " + line;
        }
        return false;
    }
    OverlayManifestError error{};
    if (overlay_manifest_parse_diag(text.data(), text.size(), m, &error)) return true;
    if (why && error.line > 0) {
        std::snprintf(line, sizeof line, " line %d: ", (int)error.line);
        *why = "malformed manifest " + path + line + error.reason;
    }
    return false;
}

std::string tag_name() {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", (int)kCodegenVersion, overlay_loader_codegen_hash(),
                  (uint32_t)s_ld.config_hash, 0u);
    return tag;
}

std::string arch_dir(const char* tier) {
    return s_ld.cache_dir + "/" + s_ld.game + "/" + tier + "/" + overlay_loader_arch_abi();
}
std::string tier_dir(const char* tier) { return arch_dir(tier) + "/" + tag_name(); }

std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Shards are native code: only files inside this runtime's own tag directories are ever opened.
bool inside_own_cache(const std::string& path, uint8_t* tier) {
    const std::string real = canonical(path);
    if (real.empty()) return false;
    static const char* const kTiers[2] = {"gcc", "tcc"};
    for (int t = 0; t < 2; t++) {
        const std::string root = canonical(tier_dir(kTiers[t]));
        if (root.empty() || real.compare(0, root.size() + 1, root + "/") != 0) continue;
        const std::string rest = real.substr(root.size() + 1);
        if (rest.find('/') != std::string::npos && rest.compare(0, 10, "seg-kuseg/") != 0 &&
            rest.compare(0, 10, "seg-kseg1/") != 0)
            continue;
        *tier = (uint8_t)(2 - t);
        return true;
    }
    return false;
}

// Opening a shard runs its code in this process, so a file someone else could have written is never opened: the
// file and its folder must belong to this user and be writable by nobody else. Empty when trusted, else why not.
std::string untrusted(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != geteuid()) return "the file belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "the file is writable by other users";
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0) return "its folder cannot be read";
    if (st.st_uid != geteuid()) return "its folder belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "its folder is writable by other users";
    return {};
}

// The dynamic linker maps segments past the end of a truncated file and faults on first touch, so a shard's ELF
// headers are checked against the file size before it is opened. Empty when complete, else what is wrong.
std::string elf_fault(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot open";
    char fault[160] = "";
    Elf64_Ehdr eh{};
    struct stat st{};
    if (fstat(fileno(f), &st) != 0 || std::fread(&eh, sizeof eh, 1, f) != 1) {
        std::snprintf(fault, sizeof fault, "truncated ELF header (file size 0x%llX, the header needs 0x%zX)",
                      (unsigned long long)st.st_size, sizeof eh);
    } else if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
               eh.e_machine != EM_X86_64 || eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Elf64_Phdr)) {
        std::snprintf(fault, sizeof fault, "not an x86-64 shared library (ELF header at offset 0)");
    } else {
        const uint64_t size = (uint64_t)st.st_size;
        if (eh.e_phoff > size || (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr) > size - eh.e_phoff)
            std::snprintf(fault, sizeof fault,
                          "truncated: program headers at offset 0x%llX run past the end of the file (size 0x%llX)",
                          (unsigned long long)eh.e_phoff, (unsigned long long)size);
        else if (eh.e_shoff > size || (uint64_t)eh.e_shnum * eh.e_shentsize > size - eh.e_shoff)
            std::snprintf(fault, sizeof fault,
                          "truncated: section headers at offset 0x%llX run past the end of the file (size 0x%llX)",
                          (unsigned long long)eh.e_shoff, (unsigned long long)size);
        for (int i = 0; !fault[0] && i < eh.e_phnum; i++) {
            Elf64_Phdr ph{};
            const uint64_t at = eh.e_phoff + (uint64_t)i * sizeof ph;
            if (std::fseek(f, (long)at, SEEK_SET) != 0 || std::fread(&ph, sizeof ph, 1, f) != 1)
                std::snprintf(fault, sizeof fault, "truncated program header %d at offset 0x%llX", i,
                              (unsigned long long)at);
            else if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
                std::snprintf(fault, sizeof fault,
                              "truncated: segment %d (offset 0x%llX, 0x%llX bytes) runs past the end of the file "
                              "(size 0x%llX)",
                              i, (unsigned long long)ph.p_offset, (unsigned long long)ph.p_filesz,
                              (unsigned long long)size);
        }
    }
    std::fclose(f);
    return fault;
}

// dlopen after the trust and completeness checks; null with the reason in *why.
void* open_shard(const std::string& path, std::string* why) {
    *why = untrusted(path);
    if (why->empty()) *why = elf_fault(path);
    if (!why->empty()) return nullptr;
    char error[512];
    void* lib = psx_overlay_posix_library_open(path.c_str(), error, sizeof error);
    if (!lib) *why = error;
    return lib;
}

void* sym(void* lib, const char* name) { return psx_overlay_posix_library_symbol(lib, name); }

uint32_t abi_of(void* lib) {
    auto abi = (uint32_t(*)(void))sym(lib, "overlay_abi");
    return abi ? abi() : 0u;
}

int32_t index_find(const std::string& path) {
    for (int32_t i = 0; i < s_index_count; i++)
        if (path == s_index[i].path) return i;
    return -1;
}

bool path_loaded(const std::string& path) {
    return std::find(s_ld.loaded_paths.begin(), s_ld.loaded_paths.end(), path.substr(0, 767)) !=
           s_ld.loaded_paths.end();
}

bool same_funcs(const std::vector<OverlayManifestFunc>& a, const OverlayManifest& m) {
    if ((int32_t)a.size() != m.count) return false;
    for (int i = 0; i < m.count; i++) {
        const OverlayManifestFunc &x = a[(size_t)i], &y = m.funcs[i];
        if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.range_count != y.range_count) return false;
        for (int r = 0; r < x.range_count; r++)
            if (phys(x.start[r]) != phys(y.start[r]) || x.length[r] != y.length[r]) return false;
    }
    return true;
}

const LoadedPair* find_pair(const OverlayManifest& m, uint8_t tier) {
    for (const LoadedPair& p : s_ld.pairs)
        if (p.id == m.pair_id && p.tier == tier && p.provenance == m.provenance && same_funcs(p.funcs, m)) return &p;
    return nullptr;
}

void note_loaded(const std::string& path) {
    s_ld.loaded_paths.push_back(path.substr(0, 767));
    const int32_t ci = index_find(path);
    if (ci >= 0) s_index[ci].loaded = true;
    advance_loader_gen();
}

// Loads one shard (with a library opened by the caller, or none): the number of candidates registered, -1 for a
// duplicate of a loaded pair, or 0 with the reason in the last message. A given library is always consumed.
int32_t load_shard(const std::string& path, void* given = nullptr) {
    void* lib = given;
    auto fail = [&](void) {
        if (lib) psx_overlay_posix_library_close(lib);
        return 0;
    };
    if ((int)s_ld.loaded_paths.size() >= kMaxLibraries) {
        msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
            kMaxLibraries, path.c_str());
        return fail();
    }
    uint8_t tier = 0;
    if (!inside_own_cache(path, &tier)) {
        msg("refusing %s: not a shard of this runtime's cache %s", path.c_str(), tier_dir("gcc").c_str());
        return fail();
    }
    const int32_t ci = index_find(path);
    if (ci >= 0) tier = s_index[ci].tier;
    OverlayManifest m{};
    std::string why;
    if (!read_manifest(path, &m, &why) || m.count == 0) {
        if (why.empty())
            msg("no/empty manifest %s — DLL left to interpreter", path.c_str());
        else
            msg("%s -- DLL left to interpreter", why.c_str());
        return fail();
    }
    struct Free {
        OverlayManifest* m;
        ~Free() { overlay_manifest_free(m); }
    } free_manifest{&m};
    const uint32_t seg = dir_segment(path);
    if (m.segment != seg) {
        msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", path.c_str(),
            m.segment, seg);
        return fail();
    }
    const bool duplicate = m.has_pair && m.provenance != -1 && find_pair(m, tier);
    if (ci >= 0 && !duplicate) {
        const int32_t remaining = kMaxCandidates - s_cand_count;
        if (s_index[ci].suppressed) return fail();
        if (remaining == 0 || remaining < m.count) {
            s_index[ci].suppressed = true;
            int32_t n = m.count;
            if (remaining == 0) n = std::max(1, s_index[ci].lazy_count ? s_index[ci].lazy_count : s_index[ci].funcs);
            s_ld.candidate_overflow += (uint64_t)n;
            msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
                "coverage is falling back to the interpreter",
                kMaxCandidates, path.c_str(), n, remaining);
            return fail();
        }
    }
    if (!lib) {
        lib = open_shard(path, &why);
        if (!lib) {
            msg("dlopen(%s) failed: %s", path.c_str(), why.c_str());
            return 0;
        }
    }
    const uint32_t abi = abi_of(lib);
    if (abi != OVERLAY_ABI_TAG) {
        msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path.c_str(),
            abi, OVERLAY_ABI_TAG);
        return fail();
    }
    auto pair = (uint64_t(*)(void))sym(lib, "overlay_pair_id");
    if (pair ? (!m.has_pair || pair() != m.pair_id) : m.has_pair) {
        msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
            path.c_str());
        return fail();
    }
    auto init = (void (*)(const PSXOverlayCallbacks*))sym(lib, "overlay_init");
    if (!init) {
        msg("no overlay_init in %s", path.c_str());
        return fail();
    }
    std::vector<NativeFn> fns((size_t)m.count);
    for (int i = 0; i < m.count; i++) {
        fns[(size_t)i] = (NativeFn)psx_overlay_posix_library_entry(lib, m.funcs[i].entry);
        if (!fns[(size_t)i]) {
            msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path.c_str(),
                m.funcs[i].entry);
            return fail();
        }
    }
    auto flush = (FlushFn)sym(lib, "overlay_flush_cycles");
    if (!flush) {
        msg("no ABI-v11 cycle flush export in %s", path.c_str());
        return fail();
    }
    if (duplicate) {
        s_ld.pair_aliases++;
        msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        psx_overlay_posix_library_close(lib);
        note_loaded(path);
        return -1;
    }
    if (s_ld.libraries >= kMaxLibraries) {
        msg("overlay DLL owner table full for %s", path.c_str());
        return fail();
    }
    if (kMaxCandidates - s_cand_count < m.count) {
        s_ld.candidate_overflow += (uint64_t)m.count;
        msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage "
            "is falling back to the interpreter",
            kMaxCandidates, path.c_str(), m.count);
        return fail();
    }
    init(overlay_loader_callbacks());
    const int32_t owner = s_ld.libraries;
    s_ld.owner_flush[owner] = flush;
    const uint64_t overflow_before = s_ld.candidate_overflow;
    int32_t registered = 0;
    for (int i = 0; i < m.count; i++) {
        const OverlayManifestFunc& f = m.funcs[i];
        if (f.entry == 0 || f.range_count == 0) continue;
        if (s_cand_count >= kMaxCandidates) {
            s_ld.candidate_overflow++;
            continue;
        }
        if (overlay_manifest_func_ok(&f) && register_candidate(f, fns[(size_t)i], owner, tier)) registered++;
    }
    if (registered == m.count && m.has_pair && m.provenance != -1 && (int)s_ld.pairs.size() < kMaxLibraries)
        s_ld.pairs.push_back(LoadedPair{m.pair_id, std::vector<OverlayManifestFunc>(m.funcs, m.funcs + m.count), tier,
                                        m.provenance});
    if (s_ld.candidate_overflow == overflow_before)
        msg("loaded %s -> %d manifest candidates", path.c_str(), registered);
    else
        msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling back "
            "to the interpreter. Raise CAND_CAP.",
            kMaxCandidates, path.c_str(), registered,
            (unsigned long long)(s_ld.candidate_overflow - overflow_before));
    if (registered == 0) {
        s_ld.owner_flush[owner] = nullptr;
        return fail();
    }
    s_ld.libraries++;
    note_loaded(path);
    return registered;
}

// ---- Cache index ----

struct AddContext {
    uint8_t tier;
    uint32_t segment;
    bool full;
};

int32_t add_file(const PsxOverlayCacheFile* file, void* context) {
    AddContext* ctx = static_cast<AddContext*>(context);
    if (index_find(file->path) >= 0) return 0;
    if (s_index_count >= kMaxIndex) {
        msg("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run interpreted. "
            "Raise CACHE_IDX_CAP.",
            kMaxIndex, file->path);
        ctx->full = true;
        return 1;
    }
    IndexEntry& e = s_index[s_index_count++];
    e = IndexEntry{};
    e.region = file->region;
    e.identity = file->identity;
    e.segment = ctx->segment;
    e.mtime = file->mtime;
    e.tier = ctx->tier;
    std::snprintf(e.path, sizeof e.path, "%s", file->path);
    return 0;
}

bool in_dir(const IndexEntry& e, const std::string& dir) {
    return std::strncmp(e.path, dir.c_str(), dir.size()) == 0 && e.path[dir.size()] == '/' &&
           std::strchr(e.path + dir.size() + 1, '/') == nullptr;
}

// Every shard of a folder must answer the runtime's interface tag; a folder that passed once carries a marker and is
// not opened again. Rejected files stay on disk but leave the index.
void interface_sweep(const std::string& dir) {
    char marker[1024];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), OVERLAY_ABI_TAG);
    struct stat st;
    if (stat(marker, &st) == 0) return;
    int rejected = 0, kept = 0;
    for (int32_t i = 0; i < s_index_count;) {
        if (!in_dir(s_index[i], dir)) {
            i++;
            continue;
        }
        std::string why;
        void* lib = open_shard(s_index[i].path, &why);
        uint32_t abi = 0;
        if (!lib) {
            msg("ABI preflight rejecting unloadable %s: %s", s_index[i].path, why.c_str());
        } else {
            abi = abi_of(lib);
            psx_overlay_posix_library_close(lib);
            if (abi != OVERLAY_ABI_TAG)
                msg("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", s_index[i].path, abi, OVERLAY_ABI_TAG);
        }
        if (lib && abi == OVERLAY_ABI_TAG) {
            kept++;
            i++;
            continue;
        }
        rejected++;
        s_index[i] = s_index[--s_index_count];
    }
    if (rejected) {
        msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    } else if (kept) {
        if (FILE* f = std::fopen(marker, "wb")) std::fclose(f);
    }
}

bool resident_marker(const char* so_path) {
    std::string p(so_path);
    p = p.substr(0, p.size() - 3) + ".resident";
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    char buf[256] = {};
    const size_t n = std::fread(buf, 1, 255, f);
    std::fclose(f);
    buf[n] = 0;
    static const char kText[] = "vexlan bios resident shard v1";
    for (size_t i = 0; i + sizeof kText - 1 <= n; i++)
        if (std::memcmp(buf + i, kText, sizeof kText - 1) == 0) return true;
    return false;
}

// Empties the on-demand index and the entry bits built from it.
void clear_lazy_index() {
    std::memset(s_entry_bits, 0, sizeof s_entry_bits);
    s_lazy_count = 0;
    s_lazy_link_count = 0;
    s_lazy_overflow = false;
    for (int32_t& h : s_lazy_hash) h = -1;
    for (int32_t& h : s_lazy_page) h = -1;
    for (int32_t& h : s_bundle) h = -1;
}

void rebuild_lazy_index() {
    clear_lazy_index();
    for (int32_t ci = 0; ci < s_index_count && !s_lazy_overflow; ci++) {
        IndexEntry& e = s_index[ci];
        e.funcs = e.lazy_count = 0;
        e.usable = false;
        OverlayManifest m{};
        std::string why;
        if (!read_manifest(e.path, &m, &why)) {
            if (!why.empty()) msg("%s -- left to the interpreter", why.c_str());
            continue;
        }
        if (m.segment != e.segment) {
            msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", e.path,
                m.segment, e.segment);
            overlay_manifest_free(&m);
            continue;
        }
        e.usable = true;
        e.funcs = m.count;
        for (int i = 0; i < m.count; i++) {
            const OverlayManifestFunc& f = m.funcs[i];
            if (!f.valid || f.range_count == 0) continue;
            if (s_lazy_count >= kLazyCap) {
                s_lazy_overflow = true;
                break;
            }
            const int32_t li = s_lazy_count;
            LazyEntry& l = s_lazy[li];
            if (!link_pages(s_lazy_links, kLazyLinkCap, &s_lazy_link_count, s_lazy_page, li, f.start, f.length,
                            f.range_count)) {
                s_lazy_overflow = true;
                break;
            }
            s_lazy_count++;
            set_entry_bit(phys(f.entry));
            l = LazyEntry{ci, f, 0, kMatchUnknown, -1, -1};
            l.next_bundle = s_bundle[ci];
            s_bundle[ci] = li;
            const uint32_t slot = hash_slot(phys(f.entry));
            l.next_hash = s_lazy_hash[slot];
            s_lazy_hash[slot] = li;
            e.lazy_count++;
            for (int r = 0; r < f.range_count; r++)
                if (in_ram(phys(f.start[r]), f.length[r])) overlay_watch_set_range(phys(f.start[r]), f.length[r]);
        }
        overlay_manifest_free(&m);
    }
    for (int32_t i = 0; i < s_cand_count; i++) set_entry_bit(s_cand[i].entry);
}

uint32_t lazy_gen(const OverlayManifestFunc& f) {
    uint32_t sum = 0;
    for (int r = 0; r < f.range_count; r++)
        if (in_ram(phys(f.start[r]), f.length[r])) sum += overlay_watch_pagegen_sum(phys(f.start[r]), f.length[r]);
    return sum;
}

bool func_matches_ram(const OverlayManifestFunc& f) {
    uint32_t s[OVERLAY_MAX_RANGES];
    for (int r = 0; r < f.range_count; r++) s[r] = phys(f.start[r]);
    return bytes_match(s, f.length, f.range_count, f.crc);
}

// Whether a lazily indexed function matches guest RAM now; remembered until a page of its ranges is written.
bool lazy_matches(LazyEntry& l) {
    if (!overlay_manifest_func_ok(&l.f)) return false;
    const uint32_t gen = lazy_gen(l.f);
    if (l.match != kMatchUnknown && gen == l.gen) return l.match == kMatchYes;
    l.gen = gen;
    l.match = func_matches_ram(l.f) ? kMatchYes : kMatchNo;
    return l.match == kMatchYes;
}

bool shard_matches(int32_t ci) {
    const IndexEntry& e = s_index[ci];
    if (e.funcs <= 0 || e.funcs != e.lazy_count) return false;
    for (int32_t li = s_bundle[ci]; li >= 0; li = s_lazy[li].next_bundle)
        if (!lazy_matches(s_lazy[li])) return false;
    return true;
}

bool lazy_contains(const OverlayManifestFunc& f, uint32_t p) {
    for (int r = 0; r < f.range_count; r++)
        if (p >= phys(f.start[r]) && p - phys(f.start[r]) < f.length[r]) return true;
    return false;
}

bool loadable(LazyEntry& l, uint32_t segment, uint32_t p) {
    const IndexEntry& e = s_index[l.ci];
    if (!e.usable || e.failed || e.suppressed || e.loaded) return false;
    if ((l.f.entry & 0xE0000000u) != segment) return false;
    if (phys(l.f.entry) != p && !lazy_contains(l.f, p)) return false;
    return lazy_matches(l);
}

// Higher tier, then the newer file, then the path that sorts later.
bool better(int32_t a, int32_t b) {
    if (b < 0) return true;
    const IndexEntry &x = s_index[a], &y = s_index[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

uint32_t recover_region(uint32_t p) {
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    uint32_t floor = p <= 0xFFFFu ? 0u : (p >> 12) < floor_page ? 16u : floor_page;
    uint32_t page = p >> 12;
    while (page > floor && dirty_ram_is_dirty((page - 1) << 12)) page--;
    return page << 12;
}

void note_checked(uint32_t region) {
    for (int i = 0; i < s_ld.checked_count; i++)
        if (s_ld.checked[i] == region) return;
    if (s_ld.checked_count < kCheckedCap) s_ld.checked[s_ld.checked_count++] = region;
}

// Picks the shard to load for an address from the lazy index alone (no file is read); -1 when none.
int32_t choose_file(uint32_t segment, uint32_t p, uint32_t region) {
    int32_t best = -1, complete = -1;
    auto consider = [&](int32_t ci) {
        if (better(ci, best)) best = ci;
        if (shard_matches(ci) && better(ci, complete)) complete = ci;
    };
    for (int32_t li = s_lazy_hash[hash_slot(p)]; li >= 0; li = s_lazy[li].next_hash) {
        LazyEntry& l = s_lazy[li];
        if (phys(l.f.entry) != p || !loadable(l, segment, p)) continue;
        if (s_index[l.ci].region == region && better(l.ci, best)) best = l.ci;
        if (shard_matches(l.ci) && better(l.ci, complete)) complete = l.ci;
    }
    if (best < 0 && p < kPhysLimit) {
        for (int32_t k = s_lazy_page[p >> 12]; k >= 0; k = s_lazy_links[k].next) {
            LazyEntry& l = s_lazy[s_lazy_links[k].item];
            if (phys(l.f.entry) == p || !lazy_contains(l.f, p) || s_index[l.ci].region != region) continue;
            if (loadable(l, segment, p)) consider(l.ci);
        }
    }
    if (complete < 0) return best;
    if (best >= 0 && s_index[best].tier > s_index[complete].tier) return best;
    return complete;
}

bool load_on_demand(uint32_t segment, uint32_t p) {
    if (load_blocked()) return false;
    const uint32_t region = recover_region(p);
    note_checked(region);
    for (int32_t round = 0; round < s_index_count; round++) {
        const int32_t ci = choose_file(segment, p, region);
        if (ci < 0) return false;
        s_ld.last_file_found = 1;
        if (load_shard(s_index[ci].path) > 0) return true;
        s_index[ci].failed = true;
    }
    return false;
}

void load_resident() {
    int32_t loaded = 0;
    for (int32_t ci = 0; ci < s_index_count; ci++) {
        IndexEntry& e = s_index[ci];
        if (!e.resident || e.funcs <= 0 || e.funcs != e.lazy_count || e.suppressed || e.loaded) continue;
        if (load_shard(e.path) > 0) loaded++;
        else e.failed = true;
    }
    if (loaded) msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, s_cand_count);
}

void scan() {
    static const char* const kTiers[2] = {"gcc", "tcc"};
    static const char* const kSegDirs[3] = {"", "/seg-kuseg", "/seg-kseg1"};
    static const uint32_t kSegs[3] = {0x80000000u, 0x00000000u, 0xA0000000u};
    for (int t = 0; t < 2; t++) {
        for (int s = 0; s < 3; s++) {
            const std::string dir = tier_dir(kTiers[t]) + kSegDirs[s];
            AddContext ctx{(uint8_t)(2 - t), kSegs[s], false};
            psx_overlay_posix_scan_cache_dir(dir.c_str(), add_file, &ctx);
            interface_sweep(dir);
        }
    }
    for (int32_t i = 0; i < s_index_count; i++) s_index[i].resident = resident_marker(s_index[i].path);
    rebuild_lazy_index();
    if (s_index_count == 0) {
        for (int t = 0; t < 2; t++) {
            char other[256];
            if (!psx_overlay_posix_find_other_cache_tag(arch_dir(kTiers[t]).c_str(), tag_name().c_str(), other,
                                                        sizeof other))
                continue;
            msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run "
                "INTERPRETED (slow). Fix overlay_autocompile_cmd's --rovivoiler/--runtime-include to match THIS "
                "build's framework.",
                kTiers[t], tag_name().c_str(), kTiers[t], other);
            break;
        }
    }
    if (const char* inv = std::getenv("PSX_OVERLAY_CACHE_INVENTORY"); inv && *inv != '0') {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_index_count,
                     overlay_loader_arch_abi());
        for (int32_t i = 0; i < s_index_count; i++) {
            const char* slash = std::strrchr(s_index[i].path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : s_index[i].path,
                         s_index[i].region, s_index[i].lazy_count, s_index[i].resident ? ", BIOS-resident" : "");
        }
    }
}

// ---- Dispatch ----

bool blocked(uint32_t p) {
    for (int i = 0; i < s_ld.block_count; i++)
        if (s_ld.block[i] == p) return true;
    return false;
}

MissSlot& miss_slot(uint32_t address) { return s_miss[(address >> 2) & (kMissSlots - 1)]; }

bool miss_cached(uint32_t address) {
    const MissSlot& m = miss_slot(address);
    return m.address == address && m.dirty_gen == g_dirty_ram_code_gen && m.code_gen == s_ld.code_gen &&
           m.loader_gen == s_ld.loader_gen;
}

void note_miss(uint32_t address) {
    miss_slot(address) = MissSlot{address, g_dirty_ram_code_gen, s_ld.code_gen, s_ld.loader_gen};
}

bool candidate_covers(const Candidate& c, uint32_t p) {
    for (int r = 0; r < c.range_count; r++)
        if (p >= c.start[r] && p - c.start[r] < c.length[r]) return true;
    return false;
}

bool range_match(Candidate& c, uint32_t segment, uint32_t p) {
    if (c.state == kStateBlacklisted || c.segment != segment || !candidate_covers(c, p)) return false;
    uint32_t lowest = c.start[0];
    for (int r = 1; r < c.range_count; r++) lowest = std::min(lowest, c.start[r]);
    return c.entry == lowest && validate(c, true);
}

// The candidate whose ranges hold an address (higher tier, then the later registered); -1 when none.
int32_t range_search(uint32_t segment, uint32_t p) {
    if (!s_ld.active || p >= kPhysLimit) return -1;
    const uint32_t key = segment | p;
    RangeCacheSlot& slot = s_range_cache[(key * 0xFFFFF9B1u) & (kRangeCacheSlots - 1)];
    if (slot.key == key && slot.gen == s_range_gen && slot.candidate >= 0 &&
        range_match(s_cand[slot.candidate], segment, p))
        return slot.candidate;
    int32_t best = -1;
    auto consider = [&](int32_t i) {
        if (!range_match(s_cand[i], segment, p)) return;
        if (best < 0 || s_cand[i].tier > s_cand[best].tier || (s_cand[i].tier == s_cand[best].tier && i > best))
            best = i;
    };
    if (s_cand_overflow) {
        for (int32_t i = 0; i < s_cand_count; i++) consider(i);
    } else {
        for (int32_t k = s_cand_page[p >> 12]; k >= 0; k = s_cand_links[k].next) consider(s_cand_links[k].item);
    }
    slot = RangeCacheSlot{key, s_range_gen, best};
    return best;
}

// The continuation probe: what the range searches of one armed address found.
struct CpsProbe {
    uint32_t address;  // physical, 0 = off
    uint64_t hits;
    int32_t candidate;  // -2 armed and never hit, -1 none
    uint32_t entry;
    int32_t ranges, matched, outcome;
    uint32_t in_range;  // candidates not blacklisted whose ranges hold the address
};
CpsProbe s_probe;

// Notes a range search of the armed address before the dispatch acts on it: the candidate found, or the first range
// candidate that failed its byte check.
void probe_search(uint32_t segment, uint32_t p, int32_t found) {
    s_probe.hits++;
    s_probe.in_range = 0;
    int32_t failed = -1;
    for (int32_t i = 0; i < s_cand_count; i++) {
        Candidate& c = s_cand[i];
        if (c.state == kStateBlacklisted || !candidate_covers(c, p)) continue;
        s_probe.in_range++;
        if (failed < 0 && c.segment == segment && c.state == kStateStale) failed = i;
    }
    const int32_t idx = found >= 0 ? found : failed;
    s_probe.candidate = idx;
    s_probe.entry = idx >= 0 ? (s_cand[idx].entry | s_cand[idx].segment) : 0;
    s_probe.ranges = idx >= 0 ? s_cand[idx].range_count : -1;
    s_probe.matched = found >= 0 ? 1 : idx >= 0 ? 0 : -1;
    s_probe.outcome = found >= 0 ? (s_cand[found].device_touch ? 3 : -1) : idx >= 0 ? 1 : 0;
}

bool lazy_entry_at(uint32_t p) {
    for (int32_t li = s_lazy_hash[hash_slot(p)]; li >= 0; li = s_lazy[li].next_hash)
        if (phys(s_lazy[li].f.entry) == p) return true;
    return false;
}

void ring_note(uint32_t address, const Candidate& c) {
    RingEntry& r = s_ring[s_ld.ring_seq % kRingSize];
    r = RingEntry{address, c.crc, (uint32_t)s_frame_count, ++s_ld.ring_seq, 0};
    if (s_ld.perf_diag) {
        HotSlot& h = s_hot[(((c.entry | c.segment) >> 2) * 0x9E3779B1u) & (kHotSlots - 1)];
        if (h.entry == (c.entry | c.segment)) {
            h.calls++;
        } else {
            h = HotSlot{c.entry | c.segment, 1};
        }
    }
}

int32_t native_call(CPUState* cpu, int32_t idx, uint32_t address) {
    Candidate& c = s_cand[idx];
    ring_note(address, c);
    const uint64_t seq = s_ld.ring_seq;
    s_ld.calls++;
    const uint32_t prev_in_progress = s_ld.in_progress;
    s_ld.in_progress = c.entry | c.segment;
    const bool pushed = s_ld.active_depth < kActiveDepth;
    if (pushed) s_ld.active_stack[s_ld.active_depth++] = idx;
    FlushFn const prev_hook = g_overlay_flush_pending_cycles;
    const int32_t prev_phase = g_exec_phase;
    if (prev_hook) prev_hook();
    s_ld.native++;
    g_overlay_flush_pending_cycles = s_ld.owner_flush[c.owner];
    psx_gen_gate_refresh();
    g_exec_phase = 2;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_hook;
    psx_gen_gate_refresh();
    g_exec_phase = prev_phase;
    dispatch_return_pump(cpu);
    if (pushed) s_ld.active_depth--;
    s_ld.in_progress = prev_in_progress;
    if (s_ring[(seq - 1) % kRingSize].seq == seq) s_ring[(seq - 1) % kRingSize].returned = 1;
    if (s_ld.bad_flag) {
        s_ld.bad_flag = 0;
        s_ld.native--;
        s_ld.interpreted++;
        return 0;
    }
    return 1;
}

// The dispatch's answer for a candidate that passed validation: 1 when it ran natively, else 0 (counted).
int32_t run_or_gate(CPUState* cpu, int32_t idx, uint32_t address, bool by_range) {
    Candidate& c = s_cand[idx];
    const uint32_t p = phys(address);
    if (by_range && shadow_candidate() == idx) {
        cpu->pc = address;
        return native_call(cpu, idx, address);
    }
    if (selects(idx) && p >= 0x10000u && shadow_wants(idx)) {
        if (!by_range && !psx_overlay_shadow_diff_active() && !psx_get_in_exception()) {
            shadow_run(cpu, idx, address);
            return 1;
        }
        s_ld.diff_gated++;
        s_ld.interpreted++;
        return 0;
    }
    const bool block = blocked(c.entry) || blocked(p);
    if (!s_ld.native_exec || block) {
        if (block) s_ld.block_hits++;
        s_ld.would_native++;
        s_ld.interpreted++;
        return 0;
    }
    if (by_range) cpu->pc = address;
    return native_call(cpu, idx, address);
}

int32_t dispatch(CPUState* cpu, uint32_t address) {
    const uint32_t top = address >> 29;
    if (!(top == 0 || top == 4 || top == 5)) {
        s_ld.interpreted++;
        return 0;
    }
    const uint32_t seg = address & 0xE0000000u, p = phys(address);
    const bool miss_kind = p < 0x10000u || p >= g_overlay_region_floor || dirty_ram_is_dirty(p);
    if (miss_kind && miss_cached(address)) {
        s_ld.interpreted++;
        return 0;
    }
    bool tried_load = false;
    for (;;) {
        if (int32_t* head = chain_head(p, false)) {
            for (int32_t i = *head; i >= 0; i = s_cand[i].next) {
                Candidate& c = s_cand[i];
                if (c.segment != seg || c.state == kStateBlacklisted || !validate(c, true)) continue;
                if (!c.device_touch) return run_or_gate(cpu, i, address, false);
                break;
            }
        }
        int32_t found = -1;
        if (g_psx_cps_mode) {
            found = range_search(seg, p);
            const bool retry = found < 0 || (s_cand[found].device_touch && lazy_entry_at(p));
            if (!miss_kind || !retry || tried_load) break;
        } else if (!miss_kind || tried_load) {
            break;
        }
        tried_load = true;
        if (!load_on_demand(seg, p)) break;
    }
    if (g_psx_cps_mode) {
        const int32_t found = range_search(seg, p);
        const bool probed = s_probe.address != 0 && p == s_probe.address;
        if (probed) probe_search(seg, p, found);
        if (found >= 0 && !s_cand[found].device_touch) {
            const uint64_t gated = s_ld.diff_gated;
            const int32_t ran = run_or_gate(cpu, found, address, true);
            if (probed) s_probe.outcome = ran ? 2 : s_ld.diff_gated != gated ? 5 : 4;
            return ran;
        }
    }
    if (miss_kind) note_miss(address);
    s_ld.interpreted++;
    return 0;
}


// ---- Shadow diff ----

struct DivRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cyc_native, cyc_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_exp, trace_act;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
};

constexpr int kDivCap = 512, kDivPerEntry = 16;
constexpr uint32_t kTrustedPasses = 32;

struct Shadow {
    int32_t diff_mode;
    uint32_t diff_addr;
    int32_t in_shadow;
    int32_t candidate = -1;  // set only while the native half runs
    int32_t running = -1;    // the candidate being diffed
    uint64_t epoch;
    int32_t sched_bail, native_half;
    // Restored when a diff ends or is abandoned.
    int32_t saved_suppress, saved_native_exec, saved_phase, saved_call_bail;
    uint32_t saved_rate, saved_calls;
    uint64_t saved_suppressed;
    uint64_t calls, divergences, skipped_device;
    uint32_t escapes, escapes_native;
    bool detail;
    uint32_t detail_addr, detail_native[34], detail_interp[34];
    DivRecord records[kDivCap];
    int32_t record_count;
};
Shadow s_sh;

// A candidate is selected when no address is set, or its entry is the address, or its ranges hold it, or it shares
// code with the candidate whose entry is the address.
bool selects(int32_t idx) {
    if (!s_sh.diff_mode) return false;
    const Candidate& c = s_cand[idx];
    const uint32_t a = s_sh.diff_addr;
    if (a == 0 || c.entry == a || candidate_covers(c, a)) return true;
    if (int32_t* head = chain_head(a, false))
        for (int32_t o = *head; o >= 0; o = s_cand[o].next)
            for (int r = 0; r < s_cand[o].range_count; r++)
                for (int q = 0; q < c.range_count; q++)
                    if (c.start[q] < s_cand[o].start[r] + s_cand[o].length[r] &&
                        s_cand[o].start[r] < c.start[q] + c.length[q])
                        return true;
    return false;
}

void shadow_restore() {
    s_ld.irq_suppress = s_sh.saved_suppress;
    s_ld.irq_rate = s_sh.saved_rate;
    s_ld.irq_calls = s_sh.saved_calls;
    s_ld.irq_suppressed = s_sh.saved_suppressed;
    s_ld.native_exec = s_sh.saved_native_exec;
    s_sh.in_shadow = 0;
    s_sh.candidate = -1;
    s_sh.running = -1;
}

// The first difference in the order of the divergence kinds; 0 when the end states agree.
int32_t compare(const CPUState& n, const CPUState& i, uint64_t cyc_n, uint64_t cyc_i, DivRecord* d) {
    d->reg = -1;
    d->index = -1;
    auto diff = [&](int32_t kind, int32_t index, uint32_t nv, uint32_t iv) {
        d->index = index;
        d->reg_native = nv;
        d->reg_interp = iv;
        return kind;
    };
    if (n.pc != i.pc) return diff(1, -1, n.pc, i.pc);
    for (int r = 0; r < 32; r++)
        if (n.gpr[r] != i.gpr[r]) {
            d->reg = r;
            return diff(2, r, n.gpr[r], i.gpr[r]);
        }
    if (n.hi != i.hi) return d->hi = 1, diff(3, -1, n.hi, i.hi);
    if (n.lo != i.lo) return d->lo = 1, diff(4, -1, n.lo, i.lo);
    for (int r = 0; r < 32; r++)
        if (n.cop0[r] != i.cop0[r]) return diff(5, r, n.cop0[r], i.cop0[r]);
    for (int r = 0; r < 32; r++)
        if (n.gte_data[r] != i.gte_data[r]) return diff(6, r, n.gte_data[r], i.gte_data[r]);
    for (int r = 0; r < 32; r++)
        if (n.gte_ctrl[r] != i.gte_ctrl[r]) return diff(7, r, n.gte_ctrl[r], i.gte_ctrl[r]);
    if (n.muldiv_busy_until != i.muldiv_busy_until)
        return diff(8, -1, (uint32_t)n.muldiv_busy_until, (uint32_t)i.muldiv_busy_until);
    if (n.gte_busy_until != i.gte_busy_until)
        return diff(9, -1, (uint32_t)n.gte_busy_until, (uint32_t)i.gte_busy_until);
    for (int r = 0; r < 33; r++)
        if (n.read_absorb[r] != i.read_absorb[r]) return diff(10, r, n.read_absorb[r], i.read_absorb[r]);
    if (n.read_absorb_which != i.read_absorb_which) return diff(11, -1, n.read_absorb_which, i.read_absorb_which);
    if (n.read_fudge != i.read_fudge) return diff(12, -1, n.read_fudge, i.read_fudge);
    if (n.load_delay_reg != i.load_delay_reg) return diff(13, -1, n.load_delay_reg, i.load_delay_reg);
    if (n.load_delay_absorb != i.load_delay_absorb) return diff(14, -1, n.load_delay_absorb, i.load_delay_absorb);
    if (cyc_n != cyc_i) return diff(15, -1, (uint32_t)cyc_n, (uint32_t)cyc_i);
    return 0;
}

void snap_regs(uint32_t* out, const CPUState& c) {
    std::memcpy(out, c.gpr, sizeof c.gpr);
    out[32] = c.hi;
    out[33] = c.lo;
}

void note_divergence(Candidate& c, uint32_t address, const CPUState& native, const CPUState& interp, DivRecord d) {
    s_sh.divergences++;
    c.diff_passes = 0;
    c.device_touch = 1;
    if (s_sh.sched_bail && c.state != kStateBlacklisted) {
        if (c.state == kStateValid) s_ld.valid--;
        c.state = kStateBlacklisted;
        msg("blacklist shadow scheduler divergence 0x%08X", c.entry | c.segment);
    }
    if (!s_sh.detail) {
        s_sh.detail = true;
        s_sh.detail_addr = address;
        snap_regs(s_sh.detail_native, native);
        snap_regs(s_sh.detail_interp, interp);
    }
    int per_entry = 0;
    for (int i = 0; i < s_sh.record_count; i++) per_entry += s_sh.records[i].addr == address;
    if (s_sh.record_count < kDivCap && per_entry < kDivPerEntry) {
        d.seq = s_sh.calls;
        d.addr = address;
        s_sh.records[s_sh.record_count++] = d;
    }
}

// Both returned: a native function leaves pc at the return address, the interpreter's call may leave it cleared.
uint32_t returned_pc(uint32_t pc, uint32_t ret) { return pc == 0 ? ret : pc; }

// One call checked: the interpreter runs it for real while its loads and stores are recorded, then the native
// function runs on a copy fed from that record, and the two end states are compared.
void shadow_run(CPUState* cpu, int32_t idx, uint32_t address) {
    Candidate& c = s_cand[idx];
    const uint32_t ret = cpu->gpr[31];
    s_sh.in_shadow = 1;
    s_sh.running = idx;
    s_sh.epoch = psx_exception_setjmp_epoch();
    s_sh.sched_bail = 0;
    s_sh.native_half = 0;
    s_sh.saved_suppress = s_ld.irq_suppress;
    s_sh.saved_rate = s_ld.irq_rate;
    s_sh.saved_calls = s_ld.irq_calls;
    s_sh.saved_suppressed = s_ld.irq_suppressed;
    s_sh.saved_native_exec = s_ld.native_exec;
    s_sh.saved_phase = g_exec_phase;
    s_sh.saved_call_bail = g_psx_call_bail;
    const CPUState before = *cpu;
    s_ld.irq_suppress = 1;
    s_ld.irq_rate = 0;
    s_ld.native_exec = 0;
    const uint64_t t0 = psx_get_cycle_count();

    const bool icache = psx_icache_shadow_record_begin() != 0;
    if (!icache || !ls_shadow_record_begin()) {
        psx_dispatch_call(cpu, address, ret);
        s_sh.calls++;
        s_sh.skipped_device++;
        psx_icache_shadow_abort();
        cpu->pc = returned_pc(cpu->pc, ret);
        shadow_restore();
        return;
    }
    psx_dispatch_call(cpu, address, ret);
    uint32_t trace_ops = 0;
    int32_t saw_exception = 0, device = 0;
    const bool recorded = ls_shadow_record_end(&trace_ops, &saw_exception, &device) != 0;
    s_sh.calls++;
    cpu->pc = returned_pc(cpu->pc, ret);
    const CPUState interp = *cpu;
    const uint64_t t1 = psx_get_cycle_count();
    if (!recorded || device || saw_exception) {
        s_sh.skipped_device++;
        psx_icache_shadow_abort();
        shadow_restore();
        return;
    }

    DivRecord d{};
    d.trace_ops = trace_ops;
    CPUState native = before;
    int32_t kind = 16;
    const bool replay = ls_shadow_replay_begin() != 0;
    const bool ic_replay = replay && psx_icache_shadow_replay_begin() != 0;
    const bool cyc_replay = ic_replay && psx_cycle_replay_begin(t0) != 0;
    uint64_t native_end = t0;
    if (cyc_replay) {
        s_sh.candidate = idx;
        s_sh.native_half = 1;
        FlushFn const prev_hook = g_overlay_flush_pending_cycles;
        if (prev_hook) prev_hook();
        g_overlay_flush_pending_cycles = s_ld.owner_flush[c.owner];
        psx_gen_gate_refresh();
        g_exec_phase = 2;
        c.fn(&native);
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = prev_hook;
        psx_gen_gate_refresh();
        for (int round = 0; native.pc && native.pc != ret && !g_psx_call_bail && round < 8192; round++) {
            const uint32_t t = native.pc;
            native.pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(&native, t, ret);
        }
        g_exec_phase = s_sh.saved_phase;
        s_sh.candidate = -1;
        s_sh.native_half = 0;
        native_end = psx_cycle_replay_end();
        psx_icache_shadow_replay_end();
        kind = 0;
    } else if (ic_replay) {
        psx_icache_shadow_replay_end();
    }
    uint32_t cursor = 0;
    const bool matched = replay && ls_shadow_replay_end(&cursor, &d.trace_kind, &d.trace_pc, &d.trace_addr,
                                                        &d.trace_exp, &d.trace_act) != 0;
    d.replay_ops = cursor;
    psx_icache_shadow_abort();
    g_psx_call_bail = s_sh.saved_call_bail;
    native.pc = returned_pc(native.pc, ret);
    d.cyc_native = native_end - t0;
    d.cyc_interp = t1 - t0;
    if (kind == 0 && !matched) kind = 16;
    if (kind == 0) kind = compare(native, interp, d.cyc_native, d.cyc_interp, &d);
    if (kind == 0 && s_sh.sched_bail) kind = 18;
    if (kind == 0) {
        if (c.diff_passes < kTrustedPasses) c.diff_passes++;
    } else {
        d.kind = kind;
        note_divergence(c, address, native, interp, d);
    }
    shadow_restore();
}

int32_t shadow_candidate() { return s_sh.candidate; }
bool shadow_wants(int32_t idx) { return s_sh.diff_addr != 0 || s_cand[idx].diff_passes < kTrustedPasses; }

void shadow_abandon() {
    if (!s_sh.in_shadow) return;
    if (s_sh.running >= 0) {
        s_cand[s_sh.running].diff_passes = 0;
        s_cand[s_sh.running].device_touch = 1;
    }
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    s_sh.escapes++;
    if (s_sh.native_half) s_sh.escapes_native++;
    s_sh.native_half = 0;
    g_exec_phase = s_sh.saved_phase;
    g_psx_call_bail = s_sh.saved_call_bail;
    shadow_restore();
}

// A game session starts from an empty loader: the shards, candidates, index, caches, counters and settings of the
// session before belong to another program's code (or another cache) and must not be dispatched to or reported. A
// load freeze a session ended in is dropped too. Libraries the last session opened stay mapped.
void reset_session() {
    s_ld = Loader{};
    s_cand_count = 0;
    s_index_count = 0;
    clear_lazy_index();
    clear_miss_cache();
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_hot, 0, sizeof s_hot);
    s_probe = CpsProbe{};
    s_sh = Shadow{};
    s_fp.seq = 0;
}

}  // namespace

extern "C" {

// ---- Manifest ----

int32_t overlay_manifest_func_ok(const OverlayManifestFunc* f) {
    if (f->range_count < 1 || f->range_count > OVERLAY_MAX_RANGES) return 0;
    const uint32_t top = f->entry >> 29;
    if ((f->entry & 0x60000000u) != 0 && top != 5) return 0;
    if (f->entry & 0x1F800003u) return 0;
    bool covered = false;
    for (int i = 0; i < f->range_count; i++) {
        const uint32_t s = f->start[i], l = f->length[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) || (l & 3u) || l < 4 || l > kPhysLimit - phys(s)) return 0;
        for (int j = 0; j < i; j++)
            if (phys(s) < phys(f->start[j]) + f->length[j] && phys(f->start[j]) < phys(s) + l) return 0;
        const uint32_t e = phys(f->entry);
        if (e >= phys(s) && e - phys(s) <= l - 4) covered = true;
    }
    return covered ? 1 : 0;
}

int32_t overlay_delay_slot_rule(const uint32_t* start, const uint32_t* length, int32_t count) {
    if (count < 1 || count > OVERLAY_MAX_RANGES || !g_psx_ram) return 0;
    for (int i = 0; i < count; i++) {
        const uint32_t s = phys(start[i]), l = length[i];
        if ((s & 3u) || l < 4 || (l & 3u) || s >= kPhysLimit || !in_ram(s, l)) return 0;
    }
    auto covered = [&](uint32_t a) {
        for (int i = 0; i < count; i++)
            if (a >= phys(start[i]) && a - phys(start[i]) <= length[i] - 4) return true;
        return false;
    };
    for (int i = 0; i < count; i++) {
        for (uint32_t a = phys(start[i]); a - phys(start[i]) < length[i]; a += 4) {
            const uint32_t w = ram_word(a);
            if (is_forbidden(w)) return 0;
            if (!is_jump_or_branch(w)) continue;
            if (!covered(a + 4) || !in_ram(a + 4, 4)) return 0;
            const uint32_t slot = ram_word(a + 4);
            if (is_jump_or_branch(slot) || is_forbidden(slot)) return 0;
        }
    }
    return 1;
}

int32_t overlay_manifest_parse(const char* text, size_t length, OverlayManifest* out) {
    return overlay_manifest_parse_diag(text, length, out, nullptr);
}

int32_t overlay_manifest_parse_diag(const char* text, size_t length, OverlayManifest* out,
                                    OverlayManifestError* error) {
    *out = OverlayManifest{};
    int32_t line = 0;
    auto refuse = [&](int32_t at, const char* why) {
        if (error) {
            error->line = at;
            std::snprintf(error->reason, sizeof error->reason, "%s", why);
        }
        return 0;
    };
    std::vector<OverlayManifestFunc> funcs;
    std::vector<int32_t> func_lines;
    uint32_t segment = 0x80000000u;
    bool have_segment = false, have_pair = false, have_prov = false;
    uint64_t pair = 0;
    int32_t provenance = 0;
    static const char kProv[] = "# vexlan overlay provenance ";
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        line++;
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        const char* line_end = nl ? nl : end;
        const size_t n = (size_t)(line_end - p);
        if (n > 159) return refuse(line, "line longer than 159 characters");
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
        const char* text_end = cr ? cr : line_end;
        if (text_end - p > 128) return refuse(line, "line text longer than 128 characters");
        for (const char* q = p; q < line_end; q++)
            if (*q == '\0' || (unsigned char)*q >= 0x80) return refuse(line, "NUL or non-ASCII byte");
        const size_t tn = (size_t)(text_end - p);
        if (tn >= sizeof kProv - 1 && std::memcmp(p, kProv, sizeof kProv - 1) == 0) {
            const std::string v(p + sizeof kProv - 1, tn - (sizeof kProv - 1));
            provenance = have_prov ? -1 : v == "hosted-v1" ? 1 : v == "orphan-v1" ? 2 : -1;
            have_prov = true;
        }
        const char* q = p;
        while (q < line_end && is_blank(*q)) q++;
        const char kind = q < line_end ? *q : 0;
        if ((kind == 'F' || kind == 'P' || kind == 'R' || kind == 'S') && (q + 1 == line_end || is_blank(q[1]))) {
            q++;
            uint64_t a = 0, b = 0;
            switch (kind) {
            case 'S':
                if (have_segment) return refuse(line, "second S record");
                if (!funcs.empty()) return refuse(line, "S record after an F record");
                if (!hex_field(q, line_end, 8, &a) || !rest_blank(q, line_end))
                    return refuse(line, "S record needs one hex field of up to 8 digits");
                if ((a & 0x1FFFFFFFu) || !((a >> 29) == 0 || (a >> 29) == 4 || (a >> 29) == 5))
                    return refuse(line, "segment is not 00000000, 80000000 or A0000000");
                segment = (uint32_t)a;
                have_segment = true;
                break;
            case 'P':
                if (have_pair) return refuse(line, "second P record");
                if (!hex_field(q, line_end, 16, &a) || !rest_blank(q, line_end))
                    return refuse(line, "P record needs one hex field of up to 16 digits");
                pair = a;
                have_pair = true;
                break;
            case 'F': {
                if (!hex_field(q, line_end, 8, &a) || !hex_field(q, line_end, 8, &b) || !rest_blank(q, line_end))
                    return refuse(line, "F record needs two hex fields of up to 8 digits");
                if (((uint32_t)a & 0xE0000000u) != segment) return refuse(line, "entry outside the segment");
                OverlayManifestFunc f{};
                f.entry = (uint32_t)a;
                f.crc = (uint32_t)b;
                f.valid = 1;
                funcs.push_back(f);
                func_lines.push_back(line);
                break;
            }
            case 'R':
                if (!hex_field(q, line_end, 8, &a) || !hex_field(q, line_end, 8, &b) || !rest_blank(q, line_end))
                    return refuse(line, "R record needs two hex fields of up to 8 digits");
                if (funcs.empty()) break;
                if (funcs.back().range_count >= OVERLAY_MAX_RANGES) return refuse(line, "seventeenth range");
                if (b == 0) return refuse(line, "range of length 0");
                funcs.back().start[funcs.back().range_count] = (uint32_t)a;
                funcs.back().length[funcs.back().range_count++] = (uint32_t)b;
                break;
            }
        }
        p = nl ? nl + 1 : end;
    }
    if (funcs.empty()) return refuse(0, "no F record");
    for (size_t i = 0; i < funcs.size(); i++) {
        const OverlayManifestFunc& f = funcs[i];
        const int32_t at = func_lines[i];
        if (f.range_count == 0) return refuse(at, "function without a range");
        bool inside = false;
        for (int r = 0; r < f.range_count; r++) {
            const uint32_t s = phys(f.start[r]);
            if ((s & 0x1F800000u) || kPhysLimit - s < f.length[r])
                return refuse(at, "a range lies outside the first 8 MB");
            if (phys(f.entry) >= s && phys(f.entry) - s < f.length[r]) inside = true;
        }
        if (!inside) return refuse(at, "entry outside its ranges");
        for (size_t j = 0; j < i; j++)
            if (phys(funcs[j].entry) == phys(f.entry)) return refuse(at, "entry repeated");
    }
    if (!overlay_manifest_func_ok(&funcs.back()))
        return refuse(func_lines.back(), "ranges not word-aligned KSEG0 RAM, overlapping or not covering the entry");
    out->funcs = static_cast<OverlayManifestFunc*>(std::malloc(funcs.size() * sizeof(OverlayManifestFunc)));
    if (!out->funcs) return refuse(0, "out of memory");
    std::memcpy(out->funcs, funcs.data(), funcs.size() * sizeof(OverlayManifestFunc));
    out->count = (int32_t)funcs.size();
    out->segment = segment;
    out->pair_id = pair;
    out->has_pair = have_pair;
    out->provenance = provenance;
    return 1;
}

void overlay_manifest_free(OverlayManifest* m) {
    std::free(m->funcs);
    m->funcs = nullptr;
    m->count = 0;
}

// ---- Start and cache ----

uint32_t overlay_loader_codegen_hash(void) { return VEXLAN_CODEGEN_HASH; }
const char* overlay_loader_arch_abi(void) { return "linux-x64"; }
const char* overlay_loader_last_msg(void) { return s_ld.last_msg; }

int32_t overlay_loader_tag_dir(const char* tier, char* out, int32_t size) {
    if (size <= 0) return 0;
    const std::string dir = s_ld.active ? tier_dir(tier) : std::string();
    std::snprintf(out, (size_t)size, "%s", dir.c_str());
    return (int32_t)dir.size();
}

// A number in C notation per token of blanks, tabs or commas; every nonzero one joins the block list.
void seed_native_block(const char* text) {
    std::string t(text);
    for (char& c : t)
        if (c == ',' || c == '\t') c = ' ';
    const char* p = t.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) {
            while (*p && *p != ' ') p++;
        } else {
            if (v) overlay_loader_native_block_add((uint32_t)v);
            p = end;
        }
        while (*p == ' ') p++;
    }
    msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", s_ld.block_count, s_ld.block_count == 1 ? "y" : "ies",
        text);
}

// The interrupt-check settings of native code, in their fixed order.
void read_irq_settings() {
    const char* v;
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if ((v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT")) && *v) {
        uint32_t rate = (uint32_t)std::strtoul(v, nullptr, 0);
        if (rate == 0) rate = 1;
        overlay_loader_set_irq_suppress(1, (int32_t)rate);
        msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", rate);
    }
    if ((v = std::getenv("PSX_OVERLAY_IRQ_BUDGET")) && *v) {
        s_ld.irq_budget = (uint32_t)std::strtoul(v, nullptr, 0);
        s_ld.irq_last_cycle = ~0ull;
        msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_ld.irq_budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_ld.irq_no_cdrom = 1;
        msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_ld.irq_defer_cdrom = 1;
        msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_ld.irq_post_pump = 1;
        s_ld.irq_last_cycle = ~0ull;
        msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

void overlay_loader_init(const char* cache_directory, const char* game_id, int32_t config_hash) {
    reset_session();
    const char* perf = std::getenv("PSX_RUNTIME_PERF_DIAG");
    s_ld.perf_diag = perf && *perf != '0';
    s_cand_link_count = 0;
    s_cand_overflow = false;
    for (int32_t& h : s_cand_page) h = -1;
    std::memset(s_range_cache, 0, sizeof s_range_cache);
    for (RangeCacheSlot& r : s_range_cache) r.candidate = -1;
    for (HashSlot& h : s_hash) h = HashSlot{0, -1};
    s_ld.cache_dir = std::string(cache_directory ? cache_directory : "").substr(0, 511);
    s_ld.game = std::string(game_id ? game_id : "").substr(0, 63);
    s_ld.config_hash = config_hash;
    s_ld.canonical_root.clear();
    ds_init(cache_directory, game_id);
    overlay_loader_callbacks();
    scan();
    load_resident();
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK")) seed_native_block(v);
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_ld.native_exec = 0;
        msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    read_irq_settings();
    if (env_on("PSX_OVERLAY_DIFF")) {
        s_sh.diff_mode = 1;
        msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        s_sh.diff_addr = phys((uint32_t)std::strtoul(v, nullptr, 0));
        msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_sh.diff_addr);
    }
    s_ld.active = true;
}

void overlay_loader_rescan(void) {
    if (!s_ld.active || load_blocked()) return;
    scan();
    load_resident();
    advance_loader_gen();
    s_ld.checked_count = 0;
}

int32_t overlay_loader_has_cached_crc(uint32_t region, uint32_t identity) {
    for (int32_t ci = 0; ci < s_index_count; ci++) {
        const IndexEntry& e = s_index[ci];
        if (e.region != region || e.identity != identity || !e.usable || e.failed) continue;
        if (e.funcs <= 0 || e.funcs != e.lazy_count) continue;
        bool all = true;
        for (int32_t li = s_bundle[ci]; li >= 0 && all; li = s_lazy[li].next_bundle)
            all = overlay_manifest_func_ok(&s_lazy[li].f) && func_matches_ram(s_lazy[li].f);
        if (all) return 1;
    }
    return 0;
}

void overlay_loader_set_load_freeze(int32_t on) { s_ld.load_frozen = on != 0; }
int32_t overlay_loader_load_frozen(void) { return s_ld.load_frozen; }

// ---- Publication ----

struct OverlayPrepared {
    void* library;
    std::string path;
};

namespace {
// The canonical path when it names a shard file strictly inside the canonical cache root; empty otherwise.
std::string published_path(const char* path) {
    if (s_ld.canonical_root.empty()) {
        s_ld.canonical_root = canonical(s_ld.cache_dir);
        if (s_ld.canonical_root.empty()) {
            msg("publication rejected: cache root %s does not canonicalize", s_ld.cache_dir.c_str());
            return {};
        }
        while (s_ld.canonical_root.size() > 1 && s_ld.canonical_root.back() == '/') s_ld.canonical_root.pop_back();
    }
    const std::string real = canonical(path);
    const std::string& root = s_ld.canonical_root;
    if (real.size() <= root.size() + 1 || real.compare(0, root.size(), root) != 0 ||
        (real[root.size()] != '/' && real[root.size()] != '\\')) {
        msg("publication rejected: %s is not inside the cache root %s", path, root.c_str());
        return {};
    }
    const char* name = std::strrchr(real.c_str(), '/') + 1;
    uint32_t region, identity;
    if (!psx_overlay_cache_name_parse(name, &region, &identity)) {
        msg("publication rejected: %s is not a shard file name", path);
        return {};
    }
    return real;
}
}  // namespace

OverlayPrepared* overlay_loader_prepare_published(const char* path) {
    if (!s_ld.active || !path || !*path) return nullptr;
    const std::string real = published_path(path);
    if (real.empty()) return nullptr;
    std::string why;
    void* lib = open_shard(real, &why);
    if (!lib) {
        msg("dlopen(%s) failed: %s", real.c_str(), why.c_str());
        return nullptr;
    }
    return new OverlayPrepared{lib, real};
}

int32_t overlay_loader_commit_published(OverlayPrepared* handle) {
    if (!handle) return 0;
    std::unique_ptr<OverlayPrepared> h(handle);
    if (load_blocked() || !s_ld.active || h->path.empty() || published_path(h->path.c_str()) != h->path ||
        path_loaded(h->path)) {
        psx_overlay_posix_library_close(h->library);
        return 0;
    }
    return load_shard(h->path, h->library);
}

void overlay_loader_discard_prepared(OverlayPrepared* handle) {
    if (!handle) return;
    psx_overlay_posix_library_close(handle->library);
    delete handle;
}

// ---- Dispatch ----

int32_t overlay_loader_dispatch(CPUState* cpu, uint32_t address) {
    if (!s_ld.active) return 0;
    const int32_t ran = dispatch(cpu, address);
    if ((address >> 29) == 0 || (address >> 29) == 5) (ran ? s_ld.segment_native : s_ld.segment_alias_interp)++;
    return ran;
}

int32_t overlay_loader_call_native(CPUState* cpu, uint32_t address) {
    if (!s_ld.active || !s_ld.native_exec) return 0;
    const uint32_t top = address >> 29;
    if (!(top == 0 || top == 4 || top == 5)) return 0;
    const uint32_t p = phys(address), seg = address & 0xE0000000u;
    bool named = false;
    if (int32_t* head = chain_head(p, false))
        for (int32_t i = *head; i >= 0 && !named; i = s_cand[i].next) named = s_cand[i].segment == seg;
    if (!named)
        for (int32_t li = s_lazy_hash[hash_slot(p)]; li >= 0 && !named; li = s_lazy[li].next_hash)
            named = phys(s_lazy[li].f.entry) == p;
    if (!named) return 0;
    const bool fp = overlay_fp_enabled() != 0;
    uint32_t before[34] = {};
    if (fp) overlay_regs_snap(before, cpu);
    const bool unit = overlay_unit_defer_enabled() != 0;
    if (unit) g_call_unit_depth++;
    const int32_t ran = overlay_loader_dispatch(cpu, address);
    if (unit) g_call_unit_depth--;
    if (ran && fp) overlay_fp_log(address, before, cpu, 1);
    return ran;
}

int32_t overlay_loader_is_candidate(uint32_t address) {
    const uint32_t p = phys(address);
    if (!s_ld.active || (p & 3u) || p >= kPhysLimit) return 0;
    return (s_entry_bits[p >> 7] >> ((p >> 2) & 31u)) & 1u;
}

int32_t overlay_loader_page_has_candidate(uint32_t address) {
    const uint32_t p = phys(address) & ~0xFFFu;
    if (!s_ld.active || p >= kPhysLimit) return 0;
    const uint32_t* bits = s_entry_bits + (p >> 7);  // a page's 1024 words: 32 words of bits
    uint32_t any = 0;
    for (uint32_t i = 0; i < 32; ++i) any |= bits[i];
    return any != 0;
}

void overlay_loader_set_native_exec(int32_t on) { s_ld.native_exec = on != 0; }
int32_t overlay_loader_get_native_exec(void) { return s_ld.native_exec; }

void overlay_loader_note_code_write(void) {
    if (++s_ld.code_gen == 0) s_ld.code_gen = 1;
}

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const uint32_t p = phys(address);
    for (int d = 0; d < s_ld.active_depth; d++) {
        Candidate& c = s_cand[s_ld.active_stack[d]];
        if (c.state == kStateBlacklisted) continue;
        for (int r = 0; r < c.range_count; r++) {
            if (p < c.start[r] + c.length[r] && c.start[r] < p + size) {
                if (c.state == kStateValid) s_ld.valid--;
                c.state = kStateBlacklisted;
                s_ld.self_mods++;
                s_ld.last_write_addr = address;
                s_ld.last_write_pc = g_debug_last_store_pc;
                s_ld.last_write_size = size;
                msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry | c.segment, address);
                break;
            }
        }
    }
}

void overlay_loader_resync_validation_after_restore(void) {
    for (int i = 0; i < s_cand_count; i++) s_cand[i].gen ^= 0x80000000u;
}

uint32_t overlay_loader_get_inprogress(void) { return s_ld.in_progress; }

int32_t overlay_loader_native_block_add(uint32_t address) {
    const uint32_t p = phys(address);
    if (blocked(p)) return s_ld.block_count;
    if (s_ld.block_count >= kBlockCap) return -1;
    s_ld.block[s_ld.block_count++] = p;
    return s_ld.block_count;
}

void overlay_loader_native_block_clear(void) {
    s_ld.block_count = 0;
    s_ld.block_hits = 0;
}

int32_t overlay_loader_registered_count(void) { return s_ld.valid; }

void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* zero, uint64_t* native,
                                 uint64_t* interpreted, uint64_t* stale_blocked, int32_t* last_write_pc,
                                 int32_t* last_write_address, int32_t* last_write_size, int32_t* libraries_again,
                                 int32_t* revalidations) {
    if (libraries) *libraries = s_ld.libraries;
    if (invalidations) *invalidations = s_ld.invalidations;
    if (zero) *zero = 0;
    if (native) *native = s_ld.native;
    if (interpreted) *interpreted = s_ld.interpreted;
    if (stale_blocked) *stale_blocked = s_ld.stale_blocked;
    if (last_write_pc) *last_write_pc = (int32_t)s_ld.last_write_pc;
    if (last_write_address) *last_write_address = (int32_t)s_ld.last_write_addr;
    if (last_write_size) *last_write_size = (int32_t)s_ld.last_write_size;
    if (libraries_again) *libraries_again = s_ld.libraries;
    if (revalidations) *revalidations = s_ld.revalidations;
}

uint32_t overlay_loader_native_inprogress(void) { return s_ld.in_progress; }


void overlay_loader_native_nesting(int32_t* depth, uint32_t* in_progress) {
    if (depth) *depth = s_ld.active_depth;
    if (in_progress) *in_progress = s_ld.in_progress;
}

void overlay_loader_set_native_nesting(uint32_t depth, uint32_t in_progress) {
    if (depth <= (uint32_t)kActiveDepth) s_ld.active_depth = (int32_t)depth;
    s_ld.in_progress = in_progress;
}

void overlay_loader_clear_lazy_miss(void) {
    advance_loader_gen();
    s_ld.checked_count = 0;
}

int32_t overlay_loader_native_block_list(uint32_t* out, int32_t n) {
    for (int32_t i = 0; out && i < n && i < s_ld.block_count; i++) out[i] = s_ld.block[i];
    return s_ld.block_count;
}
uint64_t overlay_loader_native_block_hits(void) { return s_ld.block_hits; }

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* out) {
    if (out) *out = 0;
    return s_ld.last_crc;
}

void overlay_loader_get_reload_debug(int32_t* valid, int32_t* self_modifications, int32_t* candidates,
                                     int32_t* libraries, int32_t* last_crc, int32_t* rehashes, int32_t* rehash_misses,
                                     int32_t* last_crc_again) {
    if (valid) *valid = s_ld.valid;
    if (self_modifications) *self_modifications = s_ld.self_mods;
    if (candidates) *candidates = s_cand_count;
    if (libraries) *libraries = s_ld.libraries;
    if (last_crc) *last_crc = (int32_t)s_ld.last_crc;
    if (rehashes) *rehashes = s_ld.rehashes;
    if (rehash_misses) *rehash_misses = s_ld.rehash_misses;
    if (last_crc_again) *last_crc_again = (int32_t)s_ld.last_crc;
}

void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
}

uint64_t overlay_loader_gen_fastpath(void) { return s_ld.gate_fast; }
int32_t overlay_loader_range_link_count(void) { return s_cand_link_count; }
int32_t overlay_loader_range_index_overflow(void) { return s_cand_overflow; }
int32_t overlay_loader_lazy_manifest_count(void) { return s_lazy_count; }
int32_t overlay_loader_lazy_manifest_overflow(void) { return s_lazy_overflow; }
uint64_t overlay_loader_candidate_overflow(void) { return s_ld.candidate_overflow; }
uint64_t overlay_loader_pair_aliases(void) { return s_ld.pair_aliases; }
uint64_t overlay_loader_segment_alias_interp(void) { return s_ld.segment_alias_interp; }
uint64_t overlay_loader_segment_native(void) { return s_ld.segment_native; }
int32_t overlay_loader_cache_index_count(void) { return s_index_count; }

void overlay_loader_get_status(uint32_t* active, int32_t* valid, int32_t* checked, char* dir, int32_t dir_size,
                               char* game, int32_t game_size, uint32_t* regions, int32_t max_regions,
                               int32_t* region_count, uint32_t* last_crc, uint32_t* last_file_found) {
    if (active) *active = s_ld.active;
    if (valid) *valid = s_ld.valid;
    if (checked) *checked = s_ld.checked_count;
    if (dir && dir_size > 0) std::snprintf(dir, (size_t)dir_size, "%s", s_ld.cache_dir.c_str());
    if (game && game_size > 0) std::snprintf(game, (size_t)game_size, "%s", s_ld.game.c_str());
    int32_t n = 0;
    for (; regions && n < max_regions && n < s_ld.checked_count; n++) regions[n] = s_ld.checked[n];
    if (region_count) *region_count = n;
    if (last_crc) *last_crc = s_ld.last_crc;
    if (last_file_found) *last_file_found = (uint32_t)s_ld.last_file_found;
}

int32_t overlay_unit_defer_enabled(void) {
    if (s_ld.unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_ld.unit_defer = !(v && (*v == '0' || *v == 'n' || *v == 'N'));
    }
    return s_ld.unit_defer;
}

// ---- Shadow diff and diagnostics ----

int32_t psx_overlay_shadow_diff_active(void) { return s_sh.in_shadow; }

void overlay_loader_set_diff_mode(int32_t on) { s_sh.diff_mode = on != 0; }
void overlay_loader_set_diff_addr(uint32_t address) { s_sh.diff_addr = phys(address); }

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_address) {
    if (calls) *calls = s_sh.calls;
    if (divergences) *divergences = s_sh.divergences;
    if (detail_address) *detail_address = s_sh.detail ? s_sh.detail_addr : 0;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    if (g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = nullptr;
        psx_gen_gate_refresh();
    }
    if (s_sh.in_shadow && s_sh.epoch >= epoch) shadow_abandon();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    if (g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = nullptr;
        psx_gen_gate_refresh();
    }
    shadow_abandon();
}

int32_t overlay_loader_shadow_native_thread_switch_bail(void) {
    if (!s_sh.native_half) return 0;
    s_sh.sched_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

int32_t overlay_loader_candidate_diff_passes(uint32_t address, int32_t* device_touch) {
    const uint32_t p = phys(address), seg = address & 0xE0000000u;
    if (int32_t* head = chain_head(p, false))
        for (int32_t i = *head; i >= 0; i = s_cand[i].next)
            if (s_cand[i].segment == seg) {
                if (device_touch) *device_touch = s_cand[i].device_touch;
                return (int32_t)s_cand[i].diff_passes;
            }
    if (device_touch) *device_touch = 0;
    return -1;
}

int32_t overlay_loader_dump_shadow(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    std::string out;
    char tmp[1024];
    std::snprintf(tmp, sizeof tmp,
                  "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
                  "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
                  "\"records\":[",
                  s_sh.diff_mode, (unsigned long long)s_sh.calls, (unsigned long long)s_sh.divergences,
                  (unsigned long long)s_sh.skipped_device, (unsigned long long)s_ld.diff_gated, s_sh.in_shadow,
                  s_ld.native_exec, s_sh.escapes, s_sh.escapes_native);
    out = tmp;
    for (int i = 0; i < s_sh.record_count && (int32_t)out.size() < size - 200; i++) {
        const DivRecord& d = s_sh.records[i];
        std::snprintf(tmp, sizeof tmp,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                      "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                      "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                      "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                      "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                      i ? "," : "", (unsigned long long)d.seq, d.addr, d.kind, d.index, d.reg, d.reg_native,
                      d.reg_interp, d.hi, d.lo, -1LL, 0u, 0u, (unsigned long long)d.cyc_native,
                      (unsigned long long)d.cyc_interp, d.trace_ops, d.replay_ops, d.trace_kind, d.trace_pc,
                      d.trace_addr, d.trace_exp, d.trace_act);
        out += tmp;
    }
    out += "]}";
    std::snprintf(buffer, (size_t)size, "%s", out.c_str());
    return (int32_t)std::min<size_t>(out.size(), (size_t)size - 1);
}

int32_t overlay_loader_dump_shadow_detail(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    char tmp[256];
    std::snprintf(tmp, sizeof tmp, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_sh.detail ? 1 : 0,
                  s_sh.detail_addr);
    std::string out = tmp;
    bool first = true;
    for (int r = 0; s_sh.detail && r < 32; r++) {
        if (s_sh.detail_native[r] == s_sh.detail_interp[r]) continue;
        std::snprintf(tmp, sizeof tmp, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
                      first ? "" : ",", r, kNames[r], s_sh.detail_native[r], s_sh.detail_interp[r]);
        out += tmp;
        first = false;
    }
    std::snprintf(tmp, sizeof tmp,
                  "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":"
                  "\"0x%08X\"}}",
                  s_sh.detail_native[32], s_sh.detail_interp[32], s_sh.detail_native[33], s_sh.detail_interp[33]);
    out += tmp;
    std::snprintf(buffer, (size_t)size, "%s", out.c_str());
    return (int32_t)std::min<size_t>(out.size(), (size_t)size - 1);
}

int32_t overlay_loader_dump_native_ring(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    char tmp[256];
    std::snprintf(tmp, sizeof tmp,
                  "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
                  s_ld.native_exec, (unsigned long long)s_ld.calls, (unsigned long long)s_ld.would_native,
                  s_ld.in_progress);
    std::string out = tmp;
    for (uint64_t k = 0; k < (uint64_t)kRingSize && k < s_ld.ring_seq && (int32_t)out.size() < size - 140; k++) {
        const RingEntry& r = s_ring[(s_ld.ring_seq - 1 - k) % kRingSize];
        if (r.seq == 0) break;
        std::snprintf(tmp, sizeof tmp, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                      k ? "," : "", r.address, r.crc, r.frame, (unsigned long long)r.seq, r.returned);
        out += tmp;
    }
    out += "]}";
    std::snprintf(buffer, (size_t)size, "%s", out.c_str());
    return (int32_t)std::min<size_t>(out.size(), (size_t)size - 1);
}

int32_t overlay_loader_dump_candidates(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    std::string out = "[";
    char tmp[512];
    for (int32_t i = 0; i < s_cand_count && (int32_t)out.size() < size - 160; i++) {
        const Candidate& c = s_cand[i];
        const uint32_t live = ranges_crc(c.start, c.length, c.range_count);
        std::snprintf(tmp, sizeof tmp,
                      "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                      "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                      i ? "," : "", c.entry | c.segment, c.state, c.range_count, c.crc, live,
                      live != 0 && live == c.crc, c.gen, candidate_gen(c), c.owner, c.diff_passes);
        out += tmp;
    }
    out += "]";
    std::snprintf(buffer, (size_t)size, "%s", out.c_str());
    return (int32_t)std::min<size_t>(out.size(), (size_t)size - 1);
}

int32_t overlay_loader_dump_candidates_at(uint32_t address, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    const uint32_t p = phys(address);
    std::string out = "[";
    char tmp[512];
    for (int32_t i = 0; i < s_cand_count && (int32_t)out.size() < size - 180; i++) {
        const Candidate& c = s_cand[i];
        if (c.entry != p) continue;
        const uint32_t live = ranges_crc(c.start, c.length, c.range_count);
        std::snprintf(tmp, sizeof tmp,
                      "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                      "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,"
                      "\"diff_passes\":%u,\"device_touch\":%d}",
                      out.size() > 1 ? "," : "", i, c.entry | c.segment, c.segment, c.state, c.range_count, c.crc,
                      live, live != 0 && live == c.crc, c.gen, candidate_gen(c), c.owner, c.diff_passes,
                      c.device_touch);
        out += tmp;
    }
    out += "]";
    std::snprintf(buffer, (size_t)size, "%s", out.c_str());
    return (int32_t)std::min<size_t>(out.size(), (size_t)size - 1);
}

int32_t overlay_loader_dump_lazy_at(uint32_t address, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    const uint32_t p = phys(address);
    char tmp[1200];
    std::snprintf(tmp, sizeof tmp, "{\"recovered_region\":\"0x%08X\",\"entries\":[", recover_region(p));
    std::string out = tmp;
    bool first = true;
    for (int32_t li = s_lazy_hash[hash_slot(p)]; li >= 0 && (int32_t)out.size() < size - 320;
         li = s_lazy[li].next_hash) {
        const LazyEntry& l = s_lazy[li];
        if (phys(l.f.entry) != p) continue;
        const IndexEntry& e = s_index[l.ci];
        const char* slash = std::strrchr(e.path, '/');
        uint32_t start[OVERLAY_MAX_RANGES];
        for (int r = 0; r < l.f.range_count; r++) start[r] = phys(l.f.start[r]);
        const uint32_t live = ranges_crc(start, l.f.length, l.f.range_count);
        std::snprintf(tmp, sizeof tmp,
                      "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\","
                      "\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                      "\"match\":%d,\"contains\":%d}",
                      first ? "" : ",", li, l.ci, e.region, l.f.entry, slash ? slash + 1 : e.path, e.funcs,
                      e.lazy_count, e.loaded ? 1 : 0, l.f.crc, live, live != 0 && live == l.f.crc,
                      lazy_contains(l.f, p) ? 1 : 0);
        out += tmp;
        first = false;
    }
    out += "]}";
    std::snprintf(buffer, (size_t)size, "%s", out.c_str());
    return (int32_t)std::min<size_t>(out.size(), (size_t)size - 1);
}

void overlay_loader_cps_probe_set(uint32_t address) {
    s_probe = CpsProbe{phys(address), 0, -2, 0, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(uint32_t* address, uint64_t* count, uint32_t* entry, uint32_t* candidate,
                                  uint32_t* ranges, uint32_t* matched, uint32_t* outcome, uint32_t* in_range) {
    if (address) *address = s_probe.address;
    if (count) *count = s_probe.hits;
    if (entry) *entry = s_probe.entry;
    if (candidate) *candidate = (uint32_t)s_probe.candidate;
    if (ranges) *ranges = (uint32_t)s_probe.ranges;
    if (matched) *matched = (uint32_t)s_probe.matched;
    if (outcome) *outcome = (uint32_t)s_probe.outcome;
    if (in_range) *in_range = s_probe.in_range;
}

void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* calls) {
    const HotSlot* best = nullptr;
    for (const HotSlot& h : s_hot)
        if (h.calls && (!best || h.calls > best->calls)) best = &h;
    if (entry) *entry = best ? best->entry : 0;
    if (calls) *calls = best ? best->calls : 0;
    for (HotSlot& h : s_hot) h.calls = 0;
}

// ---- Native-call fingerprint log ----

int32_t overlay_fp_enabled(void) {
    static const int32_t on = [] {
        const char* v = std::getenv("PSX_OVERLAY_FP_LOG");
        return v && *v != '0' ? 1 : 0;
    }();
    return on;
}

void overlay_regs_snap(void* dst, const CPUState* cpu) {
    uint32_t* out = static_cast<uint32_t*>(dst);
    std::memcpy(out, cpu->gpr, sizeof cpu->gpr);
    out[32] = cpu->hi;
    out[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState* cpu) {
    uint8_t bytes[33 * 4];
    for (int r = 1; r < 32; r++) std::memcpy(bytes + 4 * (r - 1), &cpu->gpr[r], 4);
    std::memcpy(bytes + 124, &cpu->hi, 4);
    std::memcpy(bytes + 128, &cpu->lo, 4);
    return crc32_compute(bytes, sizeof bytes);
}

void overlay_fp_log(uint32_t address, const void* before, const CPUState* after, int32_t native) {
    if (!overlay_fp_enabled()) return;
    if (s_fp.records.empty()) s_fp.records.resize(kFpCap);
    FpRecord& r = s_fp.records[s_fp.seq % kFpCap];
    r.seq = ++s_fp.seq;
    r.cycle = psx_get_cycle_count();
    r.address = phys(address);
    std::memcpy(r.in, before, sizeof r.in);
    CPUState in_state{};
    std::memcpy(in_state.gpr, r.in, sizeof in_state.gpr);
    in_state.hi = r.in[32];
    in_state.lo = r.in[33];
    r.crc_in = overlay_regs_crc(&in_state);
    overlay_regs_snap(r.out, after);
    r.crc_out = overlay_regs_crc(after);
    r.native = native;
}

int32_t overlay_loader_write_fp_file(const char* path) {
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return -1;
    const uint64_t n = std::min<uint64_t>(s_fp.seq, kFpCap);
    std::fputs("[", f);
    for (uint64_t k = 0; k < n; k++) {
        const FpRecord& r = s_fp.records[(s_fp.seq - n + k) % kFpCap];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,\"in_regs\":[",
                     k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.address, r.crc_in,
                     r.crc_out, r.native);
        for (int i = 0; i < 34; i++) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in[i]);
        std::fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; i++) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out[i]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return (int32_t)n;
}

// ---- Service table ----

const PSXOverlayCallbacks* overlay_loader_callbacks(void) {
    fill_table(s_table);
    return &s_table;
}

void overlay_loader_bad_entry_stats(int32_t* owner, int32_t* entry, uint64_t* count) {
    if (owner) *owner = s_ld.bad_owner;
    if (entry) *entry = s_ld.bad_entry;
    if (count) *count = s_ld.bad_count;
}

void overlay_loader_set_irq_suppress(int32_t flag, int32_t rate_limit) {
    s_ld.irq_rate = (uint32_t)rate_limit;
    s_ld.irq_calls = 0;
    s_ld.irq_suppressed = 0;
    s_ld.irq_suppress = flag != 0;
}

void overlay_loader_get_irq_suppress(int32_t* flag, int32_t* rate_limit, uint64_t* suppressed) {
    if (flag) *flag = s_ld.irq_suppress;
    if (rate_limit) *rate_limit = (int32_t)s_ld.irq_rate;
    if (suppressed) *suppressed = s_ld.irq_suppressed;
}

int32_t overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none_pending,
                                     uint64_t* status_register, uint64_t* no_delivery, uint64_t* entered) {
    if (unit) *unit = s_ld.skip_unit;
    if (suppressed) *suppressed = s_ld.skip_suppress;
    if (none_pending) *none_pending = s_ld.skip_none;
    if (status_register) *status_register = s_ld.skip_sr;
    if (no_delivery) *no_delivery = s_ld.skip_nodeliver;
    if (entered) *entered = s_ld.ci_entered;
}

}  // extern "C"

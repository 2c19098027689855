// The overlay loader: manifests and validation, the candidate table, the start of a cache and the dispatch into
// shards. The shard files and cache index, the shadow diff and the service table live in the other
// runtime/overlay_loader_*.cpp files, the state they share in overlay_loader_internal.h.
#include "runtime/overlays/overlay_loader.h"
#include "runtime/overlays/overlay_loader_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/exec_services.h"
#include "runtime/exec/psx_gen_gate.h"

using namespace overlay_ld;

// Read by generated code and the runtime's other modules.
extern "C" {
int32_t g_call_unit_depth;
void (*g_overlay_flush_pending_cycles)(void);
int32_t g_psx_cps_mode;
}

namespace overlay_ld {

Loader s_ld;
Candidate (&s_cand)[kMaxCandidates] = large_table<Candidate[kMaxCandidates]>();
int32_t s_cand_count;
static HashSlot (&s_hash)[kHashSlots] = large_table<HashSlot[kHashSlots]>();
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
static Link (&s_cand_links)[kCandLinkCap] = large_table<Link[kCandLinkCap]>();
static int32_t s_cand_link_count;
static int32_t s_cand_page[kPages];
static bool s_cand_overflow;
static uint32_t s_range_gen = 1;
FpLog s_fp;

MissSlot (&s_miss)[kMissSlots] = large_table<MissSlot[kMissSlots]>();
static RangeCacheSlot (&s_range_cache)[kRangeCacheSlots] = large_table<RangeCacheSlot[kRangeCacheSlots]>();
RingEntry (&s_ring)[kRingSize] = large_table<RingEntry[kRingSize]>();
HotSlot s_hot[kHotSlots];
void msg(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(s_ld.last_msg, sizeof s_ld.last_msg, f, ap);
    va_end(ap);
}

static bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// ---- Manifest ----

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One hex field of at most max_digits; advances p. False for no digit, too many, or a non-blank after it.
static bool hex_field(const char*& p, const char* end, int max_digits, uint64_t* out) {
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

static bool rest_blank(const char* p, const char* end) {
    while (p < end)
        if (!is_blank(*p++)) return false;
    return true;
}

bool in_ram(uint32_t start, uint32_t length) {
    return g_psx_ram && start < g_psx_ram_size && length <= g_psx_ram_size - start;
}

// ---- Validation ----

static bool is_jump_or_branch(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 63u;
    if (op == 0) return fn == 8 || fn == 9;
    if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    return op >= 2 && op <= 7;
}
static bool is_forbidden(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, rs = (w >> 21) & 31u;
    if (op == 1 && !(rt == 0 || rt == 1 || rt == 16 || rt == 17)) return true;
    if (op >= 16 && op <= 19 && rs == 8) return true;
    return op >= 20 && op <= 23;
}

static uint32_t ram_word(uint32_t p) {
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
static bool validate(Candidate& c, bool at_dispatch) {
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

// ---- Dispatch ----

static bool blocked(uint32_t p) {
    for (int i = 0; i < s_ld.block_count; i++)
        if (s_ld.block[i] == p) return true;
    return false;
}

static MissSlot& miss_slot(uint32_t address) { return s_miss[(address >> 2) & (kMissSlots - 1)]; }

static bool miss_cached(uint32_t address) {
    const MissSlot& m = miss_slot(address);
    return m.address == address && m.dirty_gen == g_dirty_ram_code_gen && m.code_gen == s_ld.code_gen &&
           m.loader_gen == s_ld.loader_gen;
}

static void note_miss(uint32_t address) {
    miss_slot(address) = MissSlot{address, g_dirty_ram_code_gen, s_ld.code_gen, s_ld.loader_gen};
}

bool candidate_covers(const Candidate& c, uint32_t p) {
    for (int r = 0; r < c.range_count; r++)
        if (p >= c.start[r] && p - c.start[r] < c.length[r]) return true;
    return false;
}

static bool range_match(Candidate& c, uint32_t segment, uint32_t p) {
    if (c.state == kStateBlacklisted || c.segment != segment || !candidate_covers(c, p)) return false;
    uint32_t lowest = c.start[0];
    for (int r = 1; r < c.range_count; r++) lowest = std::min(lowest, c.start[r]);
    return c.entry == lowest && validate(c, true);
}

// The candidate whose ranges hold an address (higher tier, then the later registered); -1 when none.
static int32_t range_search(uint32_t segment, uint32_t p) {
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
CpsProbe s_probe;

// Notes a range search of the armed address before the dispatch acts on it: the candidate found, or the first range
// candidate that failed its byte check.
static void probe_search(uint32_t segment, uint32_t p, int32_t found) {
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

static bool lazy_entry_at(uint32_t p) {
    for (int32_t li = s_lazy_hash[hash_slot(p)]; li >= 0; li = s_lazy[li].next_hash)
        if (phys(s_lazy[li].f.entry) == p) return true;
    return false;
}

static void ring_note(uint32_t address, const Candidate& c) {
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

static int32_t native_call(CPUState* cpu, int32_t idx, uint32_t address) {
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
static int32_t run_or_gate(CPUState* cpu, int32_t idx, uint32_t address, bool by_range) {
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

static int32_t dispatch(CPUState* cpu, uint32_t address) {
    // Native code that stopped at a trap left pc there: resuming it would stop there again.
    const uint32_t trapped = s_ld.trapped_at;
    s_ld.trapped_at = 0;
    const uint32_t top = address >> 29;
    if (trapped != 0 && phys(trapped) == phys(address)) {
        s_ld.interpreted++;
        return 0;
    }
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

}  // namespace overlay_ld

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
int32_t overlay_loader_is_active(void) { return s_ld.active; }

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
const uint32_t* psx_overlay_resident_crc_cell(void) { return &s_ld.last_crc; }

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

}  // extern "C"

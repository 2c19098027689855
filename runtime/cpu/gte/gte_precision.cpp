// Geometry-correction cache and the precision timeline: one flat entry per integer screen position, invalidated by a
// generation counter instead of clearing 64 MiB; speculative runs postpone invalidation and checkpoints log each
// entry once so a render transaction can be undone.
#include "runtime/cpu/gte/gte_precision.h"

#include <cstdlib>
#include <cstring>

#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_nclip.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"

extern "C" void gpu_pgxp_rederive_enable(void);

namespace {

constexpr uint32_t kEntries = 2048u * 2048u;

struct CacheEntry {
    int32_t x, y;
    uint32_t generation;
    int32_t ambiguous;
};

struct LogEntry {
    CacheEntry* entry;
    CacheEntry before;
};

struct GtePrecision {
    int enabled;
    CacheEntry* cache;
    uint32_t generation = 1;
    uint32_t lookups, hits, miss_unrec, miss_ambig;
    int speculative_depth;
    int speculative_invalidated;
    int sandbox;
    // Checkpoint.
    int ck_depth;
    CacheEntry* ck_cache;
    uint32_t ck_generation;
    int ck_speculative_depth, ck_speculative_invalidated;
    LogEntry* log;
    uint32_t log_n, log_cap;
    uint8_t* bits;
    int lossy;
};
GtePrecision s;

void bump() {
    gte_nclip_generation_bumped();
    s.generation += 1;
    if (s.generation == 0) {
        if (s.cache) std::memset(s.cache, 0, sizeof(CacheEntry) * kEntries);
        s.generation = 1;
    }
}

bool on_screen(int32_t sx, int32_t sy) { return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023; }

uint32_t index_of(int32_t sx, int32_t sy) { return uint32_t(sy + 1024) * 2048u + uint32_t(sx + 1024); }

void log_entry(CacheEntry* e) {
    if (s.ck_depth == 0) return;
    if (s.cache != s.ck_cache || !s.bits) {
        s.lossy = 1;
        return;
    }
    const uint32_t i = static_cast<uint32_t>(e - s.cache);
    if (s.bits[i >> 3] & (1u << (i & 7))) return;
    if (s.log_n == s.log_cap) {
        const uint32_t cap = s.log_cap ? s.log_cap * 2 : 16384;
        auto* grown = static_cast<LogEntry*>(std::realloc(s.log, sizeof(LogEntry) * cap));
        if (!grown) {
            s.lossy = 1;
            return;
        }
        s.log = grown;
        s.log_cap = cap;
    }
    s.bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    s.log[s.log_n++] = {e, *e};
}

int lookup(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
    const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
    if (s.speculative_depth > 0 || !s.enabled || !s.cache || !on_screen(sx, sy)) return 0;
    if (count) s.lookups++;
    const CacheEntry& e = s.cache[index_of(sx, sy)];
    if (e.generation != s.generation) {
        if (count) s.miss_unrec++;
        return 0;
    }
    if (e.ambiguous) {
        if (count) s.miss_ambig++;
        return 0;
    }
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (count) s.hits++;
    return 1;
}

}  // namespace

extern "C" {

void gte_geometry_correction_set(int on) {
    s.lookups = s.hits = s.miss_unrec = s.miss_ambig = 0;
    if (on) {
        if (!s.cache) s.cache = static_cast<CacheEntry*>(std::calloc(kEntries, sizeof(CacheEntry)));
        s.enabled = s.cache != nullptr;
    } else {
        s.enabled = 0;
    }
    bump();
    Vexlan::GTE::gte_plain_gates_changed();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s.enabled; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous) {
    if (lookups) *lookups = s.lookups;
    if (hits) *hits = s.hits;
    if (unrecorded) *unrecorded = s.miss_unrec;
    if (ambiguous) *ambiguous = s.miss_ambig;
}

uint32_t gte_geometry_correction_hits(void) { return s.hits; }

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, true); }

int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, false); }

void gte_geometry_correction_record(int32_t sx, int32_t sy, int64_t x, int64_t y) {
    if (s.speculative_depth > 0 || !s.enabled || !s.cache || !pgxp_position_fallback()) return;
    // Positions at the saturation limits stand for many precise ones and are never recorded.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    CacheEntry* e = &s.cache[index_of(sx, sy)];
    log_entry(e);
    const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    if (e->generation != s.generation) {
        *e = {px, py, s.generation, 0};
    } else if (e->x != px || e->y != py) {
        e->ambiguous = 1;
    }
}

void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    if (s.speculative_depth > 0)
        s.speculative_invalidated = 1;
    else
        bump();
}

int gte_precision_speculative_begin(void) {
    if (s.speculative_depth++ == 0) s.speculative_invalidated = 0;
    pgxp_suppress_begin();
    return 1;
}

void gte_precision_speculative_end(void) {
    if (s.speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s.speculative_depth == 0 && s.speculative_invalidated) {
        s.speculative_invalidated = 0;
        bump();
    }
}

int gte_precision_speculative_active(void) { return s.speculative_depth > 0; }

void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    if (s.ck_depth++ > 0) return;
    if (s.cache && !s.bits) s.bits = static_cast<uint8_t*>(std::calloc(kEntries / 8, 1));
    s.ck_cache = s.cache;
    s.ck_generation = s.generation;
    s.log_n = 0;
    s.ck_speculative_depth = s.speculative_depth;
    s.ck_speculative_invalidated = s.speculative_invalidated;
}

void gte_precision_checkpoint_rollback(void) {
    if (s.ck_depth == 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    if (--s.ck_depth > 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    for (uint32_t i = s.log_n; i-- > 0;) {
        const LogEntry& l = s.log[i];
        *l.entry = l.before;
        const uint32_t bit = static_cast<uint32_t>(l.entry - s.ck_cache);
        s.bits[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7)));
    }
    s.log_n = 0;
    s.speculative_depth = s.ck_speculative_depth;
    s.speculative_invalidated = s.ck_speculative_invalidated;
    if (!s.lossy && s.cache == s.ck_cache) {
        if (s.generation < s.ck_generation)
            s.generation += 1;  // it wrapped inside the checkpoint
        else
            s.generation = s.ck_generation;
    } else {
        s.lossy = 0;
        bump();
    }
    pgxp_checkpoint_rollback();
}

uint32_t gte_precision_generation(void) { return s.generation; }

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    if (s.sandbox || reg < 12 || reg > 15) return;
    pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x_out, int32_t* y_out, uint16_t* z_out) {
    if (s.speculative_depth > 0) return 0;
    return pgxp_load_precise_word(address, word, x_out, y_out, z_out);
}

void gte_precision_invalidate_word(void) {}

int gte_replay_side_effects_begin(void) {
    if (s.sandbox) return 0;
    s.sandbox = 1;
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    if (!s.sandbox) return;
    pgxp_suppress_end();
    s.sandbox = 0;
}

int gte_replay_sandbox_active(void) { return s.sandbox; }

}  // extern "C"

// Precise back-face decisions. Integer screen positions, and positions the widescreen squeeze pushed against the
// ±1024 limits, can give NCLIP a wrong or zero sign for a plainly visible triangle; the sub-pixel shadows give the
// true one. The memo ties each precise sign to the native value it belongs to, so a caller that tests another value
// (or geometry that changed since) falls back to the native sign.
#include "runtime/cpu/gte/gte_nclip.h"

#include <cstring>

#include "runtime/bus/dma_services.h"
#include "runtime/cpu/gte/gte_gpu_links.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/overlays/overlay_loader.h"

namespace {

constexpr int kRows = 256;

struct NclipMemo {
    int32_t native;
    uint8_t precise_valid;
    int8_t precise_sign;
    uint8_t horizontal_saturated;
    uint32_t generation;
};

struct StatTable {
    GteNclipStat rows[kRows];
    uint32_t dropped;
};

struct GteNclip {
    NclipMemo last, previous;
    int32_t exact_enabled = 1;
    uint64_t precise_hits, fallbacks, disagreements;
    StatTable func, site;
};
GteNclip s;

bool speculative() { return gte_precision_speculative_active() || gte_replay_sandbox_active(); }

int32_t sign_of(int64_t v) { return (v > 0) - (v < 0); }

GteNclipStat* stat_row(StatTable& t, uint32_t key) {
    uint32_t i = (key * 0x9E3779B1u) >> 24;
    for (int n = 0; n < kRows; n++, i = (i + 1) % kRows) {
        GteNclipStat& r = t.rows[i];
        if (r.key == key) return &r;
        if (r.key == 0) {
            r.key = key;
            return &r;
        }
    }
    t.dropped++;
    return nullptr;
}

void count(StatTable& t, uint32_t key, bool a, bool b) {
    GteNclipStat* r = stat_row(t, key);
    if (!r) return;
    r->count++;
    r->counter_a += a;
    r->counter_b += b;
    r->last_frame = uint32_t(s_frame_count);
}

int copy_rows(const StatTable& t, GteNclipStat* rows, int cap) {
    if (cap <= 0 || !rows) return 0;
    int n = 0;
    for (const GteNclipStat& r : t.rows)
        if (r.key != 0 && n < cap) rows[n++] = r;
    return n;
}

bool memo_answers(const NclipMemo& m, int32_t native) {
    return m.precise_valid && m.horizontal_saturated && m.native == native &&
           m.generation == gte_precision_generation() && !speculative();
}

// The precise sign of the NCLIP just recorded (native value e) from the shadows of its screen positions, with the
// zero-safe mark and the statistics. Out of line: the plain case keeps no frame.
[[gnu::noinline]] void record_precise(int32_t e, const uint32_t sxy[3], const uint16_t sz[3], uint32_t h) {
    int32_t x[3], y[3];
    for (int i = 0; i < 3; i++) {
        if (!pgxp_get_gte_sxy_checked(i, sxy[i], 1, &x[i], &y[i])) {
            s.fallbacks++;
            return;
        }
    }
    s.precise_hits++;
    const int64_t d = (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) -
                      (int64_t(y[1]) - y[0]) * (int64_t(x[2]) - x[0]);
    s.last.precise_sign = int8_t(sign_of(d));
    s.last.precise_valid = 1;
    s.last.generation = gte_precision_generation();

    const int64_t hs = Vexlan::GTE::gte_h_scaled(h);
    bool all_valid = true, any_saturated = false, all_safe = true, at_limit = false;
    for (int i = 0; i < 3; i++) {
        const int32_t sx = int16_t(sxy[i]), sy = int16_t(sxy[i] >> 16);
        const int32_t px = x[i] >> 16, py = y[i] >> 16;
        const int64_t z = sz[i];
        const bool saturated = (sx == 1023 && px > 1023) || (sx == -1024 && px < -1024);
        const bool valid = sy == py && px >= -4095 && px <= 4095 && z != 0 && z >= hs / 2 && (saturated || sx == px);
        const bool safe = sx >= -1023 && sx <= 1022 && sy >= -1023 && sy <= 1022 && hs < 2 * z;
        all_valid = all_valid && valid;
        any_saturated = any_saturated || saturated;
        all_safe = all_safe && safe;
        at_limit = at_limit || sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
    }
    s.last.horizontal_saturated = any_saturated && all_valid;
    g_gte_nclip_zero_safe = e == 0 && all_valid && !any_saturated && all_safe;
    const bool disagree = (d > 0 && e <= 0) || (d < 0 && e >= 0);
    s.disagreements += disagree;
    const uint32_t pc = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
    count(s.func, pc, disagree, at_limit);
}

}  // namespace

extern "C" {

uint8_t g_gte_nclip_zero_safe = 0;

void gte_nclip_record(int32_t e, const uint32_t sxy[3], const uint16_t sz[3], uint32_t h) {
    s.previous = s.last;
    s.last = NclipMemo{e, 0, 0, 0, s.last.generation};
    g_gte_nclip_zero_safe = 0;
    // Without precise signs (the plain case) the speculation test only matters to a precise previous result.
    if (s.previous.precise_valid && speculative()) s.previous.precise_valid = 0;
    if (g_gte_gpu.precise_nclip_enabled() && !speculative()) record_precise(e, sxy, sz, h);
}

void gte_nclip_generation_bumped(void) {
    s.last.precise_valid = 0;
    s.previous.precise_valid = 0;
    g_gte_nclip_zero_safe = 0;
}

int32_t gte_nclip_exact_sign(int32_t native, uint32_t site, uint32_t) {
    int32_t sign = sign_of(native);
    bool precise = false;
    if (s.exact_enabled && s.last.precise_valid && native == s.last.native) {
        sign = s.last.precise_sign;
        precise = true;
    }
    if (speculative()) return sign;
    count(s.site, site, precise && sign_of(native) != sign, !precise);
    return sign;
}

int32_t gte_nclip_zero_positive(int32_t native, uint32_t site) {
    const bool candidate = native == 0 && s.last.native == 0 && s.exact_enabled && g_gte_gpu.precise_nclip_enabled() &&
                           s.last.precise_valid && g_gte_nclip_zero_safe &&
                           s.last.generation == gte_precision_generation();
    if (candidate && speculative()) return 0;
    int32_t result = 0;
    bool precise = false;
    if (candidate && !psx_overlay_shadow_diff_active()) {
        result = s.last.precise_sign > 0;
        precise = true;
    }
    if (speculative()) return result;
    count(s.site, site, precise && result == 1, !precise);
    return result;
}

int32_t gte_nclip_native_wide_sign(int32_t native, int32_t* out) {
    if (!memo_answers(s.last, native)) return 0;
    if (out) *out = s.last.precise_sign;
    return 1;
}

int32_t gte_nclip_native_wide_previous_sign(int32_t native, int32_t* out) {
    if (!memo_answers(s.previous, native)) return 0;
    if (out) *out = s.previous.precise_sign;
    return 1;
}

void gte_nclip_exact_set_enabled(int on) { s.exact_enabled = on != 0; }
int gte_nclip_exact_enabled(void) { return s.exact_enabled; }

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s.precise_hits;
    if (fallbacks) *fallbacks = s.fallbacks;
    if (disagreements) *disagreements = s.disagreements;
}

int gte_nclip_func_stats(GteNclipStat* rows, int cap) { return copy_rows(s.func, rows, cap); }
int gte_nclip_site_stats(GteNclipStat* rows, int cap) { return copy_rows(s.site, rows, cap); }

void gte_nclip_stats_dropped(uint32_t* func_dropped, uint32_t* site_dropped) {
    if (func_dropped) *func_dropped = s.func.dropped;
    if (site_dropped) *site_dropped = s.site.dropped;
}

void gte_nclip_stats_reset(void) {
    std::memset(&s.func, 0, sizeof s.func);
    std::memset(&s.site, 0, sizeof s.site);
}

}  // extern "C"

// Geometry engine: widescreen squeeze, dome expansion, field-of-view factor, depth statistics and probe, and the
// projection published to the post-processing pass.
#include "runtime/cpu/gte/gte_projection.h"

#include <atomic>
#include <cstdio>
#include <numeric>

#include "runtime/cpu/gte/gte.h"

extern "C" int psx_netplay_active(void);

namespace Vexlan::GTE {
namespace {

struct ProbeEntry {
    uint32_t site, count, max_sz;  // count 0: a free entry
};

// Module state; the projection reads it on the emulation thread.
struct GteProjection {
    int32_t ws_xnum = 1, ws_xden = 1;
    int32_t h_scale_num = 1, h_scale_den = 1;
    int32_t ws_suppress = 0;
    int32_t ws_far_threshold = 900;
    int32_t ws_dome_on = 0;
    int32_t ws_dome_num = 1, ws_dome_den = 1;
    uint32_t dome_sites[32] = {};
    int32_t dome_sites_n = 0;
    // Return address of the routine issuing the projection. Nothing supplies it yet, so it stays 0: no dome site
    // matches and the probe files every hit under site 0.
    uint32_t caller_ra = 0;
    int32_t sz_min = 0x7FFFFFFF, sz_max = 0, sz_n = 0, sz_far = 0;
    int32_t probe_on = 0, probe_thr = 4000;
    ProbeEntry probe[48] = {};
    bool netplay_warned = false;
};
GteProjection s_proj;

// Written by the emulation thread, read without locks by the renderer's thread: a reader takes a snapshot only when
// the sequence was even and unchanged and the control word is the one it started with.
struct PostfxBlock {
    std::atomic<uint32_t> control{0};  // bit 0 publication on; bits 1-31 count its changes
    std::atomic<uint32_t> seq{0};      // odd while the writer stores
    std::atomic<uint32_t> pub_control{0}, pub_h{0};
    std::atomic<int32_t> pub_ofx{0}, pub_ofy{0};
    uint32_t last_control = 0, last_h = 0;
    int32_t last_ofx = 0, last_ofy = 0;
};
PostfxBlock s_postfx_projection;

void reduce(int64_t a, int64_t b, int32_t* num, int32_t* den) {
    const int64_t g = std::gcd(a, b);
    *num = int32_t(a / g);
    *den = int32_t(b / g);
}

int64_t apply(int64_t p, int32_t a, int32_t b, int32_t* num, int32_t* den) {
    *num = a;
    *den = b;
    return p * a / b;
}

void count_depth(int32_t sz) {
    if (sz < s_proj.sz_min) s_proj.sz_min = sz;
    if (sz > s_proj.sz_max) s_proj.sz_max = sz;
    s_proj.sz_n++;
}

bool dome_site() {
    const uint32_t site = (s_proj.caller_ra - 8) & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_proj.dome_sites_n; i++)
        if (s_proj.dome_sites[i] == site) return true;
    return false;
}

}  // namespace

uint32_t gte_h_scaled(uint32_t h) {
    if (s_proj.h_scale_num == s_proj.h_scale_den || h == 0) return h;
    if (psx_netplay_active()) {
        if (!s_proj.netplay_warned) {
            s_proj.netplay_warned = true;
            std::fprintf(stderr, "vexlan: fov_scale ignored while netplay is active\n");
        }
        return h;
    }
    const int64_t scaled = int64_t(h) * s_proj.h_scale_num / s_proj.h_scale_den;
    return uint32_t(scaled < 1 ? 1 : scaled > 0xFFFF ? 0xFFFF : scaled);
}

int64_t gte_ws_project_x(int64_t p, uint32_t sz_in, bool sandbox, int32_t* num, int32_t* den) {
    const int32_t sz = int32_t(sz_in);
    const bool far = sz >= s_proj.ws_far_threshold;
    bool counted = false;
    *num = *den = 1;
    if (s_proj.ws_xnum != s_proj.ws_xden) {
        const bool wanted = !gpu_ws_present_native_43();
        if (wanted && !dome_site()) {
            if (!s_proj.ws_suppress) return apply(p, s_proj.ws_xnum, s_proj.ws_xden, num, den);
            if (!sandbox) count_depth(sz);
            if (!far) return apply(p, s_proj.ws_xnum, s_proj.ws_xden, num, den);
            if (!sandbox) s_proj.sz_far++;
            if (!s_proj.ws_dome_on) return p;
            counted = true;
        }
    }
    if (!s_proj.ws_dome_on || s_proj.ws_dome_num == s_proj.ws_dome_den || gpu_ws_present_native_43()) return p;
    if (!sandbox && !counted) {
        count_depth(sz);
        if (far) s_proj.sz_far++;
    }
    return far ? apply(p, s_proj.ws_dome_num, s_proj.ws_dome_den, num, den) : p;
}

void gte_ws_after_projection(uint32_t sz, uint32_t h, int32_t ofx, int32_t ofy) {
    if (s_proj.probe_on && int32_t(sz) >= s_proj.probe_thr) {
        ProbeEntry* pick = nullptr;
        for (ProbeEntry& e : s_proj.probe)
            if (e.count && e.site == s_proj.caller_ra) {
                pick = &e;
                break;
            }
        for (ProbeEntry& e : s_proj.probe)
            if (!pick && !e.count) pick = &e;
        if (pick) {
            pick->site = s_proj.caller_ra;
            pick->count++;
            if (sz > pick->max_sz) pick->max_sz = sz;
        }
    }
    PostfxBlock& b = s_postfx_projection;
    const uint32_t control = b.control.load(std::memory_order_acquire);
    if (!(control & 1u)) return;
    if (control == b.last_control && h == b.last_h && ofx == b.last_ofx && ofy == b.last_ofy) return;
    b.seq.fetch_add(1);
    b.pub_h.exchange(h);
    b.pub_ofx.exchange(ofx);
    b.pub_ofy.exchange(ofy);
    b.pub_control.exchange(control);
    b.seq.fetch_add(1);
    b.last_control = control, b.last_h = h, b.last_ofx = ofx, b.last_ofy = ofy;
}

bool gte_projection_plain() {
    return s_proj.ws_xnum == s_proj.ws_xden && s_proj.h_scale_num == s_proj.h_scale_den && !s_proj.ws_dome_on && !s_proj.probe_on &&
           !(s_postfx_projection.control.load(std::memory_order_relaxed) & 1u);
}

}  // namespace Vexlan::GTE

using Vexlan::GTE::s_postfx_projection;
using Vexlan::GTE::s_proj;

extern "C" {

void gte_set_display_aspect(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) s_proj.ws_xnum = s_proj.ws_xden = 1;
    else Vexlan::GTE::reduce(4 * int64_t(den), 3 * int64_t(num), &s_proj.ws_xnum, &s_proj.ws_xden);
    Vexlan::GTE::gte_plain_gates_changed();
}

void gte_set_fov_scale(int32_t num, int32_t den) {
    const bool valid = num > 0 && den > 0;
    s_proj.h_scale_num = valid ? num : 1;
    s_proj.h_scale_den = valid ? den : 1;
    Vexlan::GTE::gte_plain_gates_changed();
}

int32_t gte_ws_set_suppress(int32_t on) { return s_proj.ws_suppress = on != 0; }
void gte_ws_set_far_threshold(int32_t sz) { s_proj.ws_far_threshold = sz; }
int32_t gte_ws_get_far_threshold(void) { return s_proj.ws_far_threshold; }

void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* count, int32_t* far_count) {
    if (min) *min = s_proj.sz_n ? s_proj.sz_min : 0;
    if (max) *max = s_proj.sz_max;
    if (count) *count = s_proj.sz_n;
    if (far_count) *far_count = s_proj.sz_far;
    s_proj.sz_min = 0x7FFFFFFF;
    s_proj.sz_max = s_proj.sz_n = s_proj.sz_far = 0;
}

void gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den) {
    s_proj.ws_dome_on = on != 0;
    const int64_t wide = 3 * int64_t(num), narrow = 4 * int64_t(den);
    const bool wider = narrow > 0 && narrow < wide && wide <= INT32_MAX;
    s_proj.ws_dome_num = wider ? int32_t(wide) : 1;
    s_proj.ws_dome_den = wider ? int32_t(narrow) : 1;
    Vexlan::GTE::gte_plain_gates_changed();
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t n) {
    n = sites ? (n < 0 ? 0 : n > 32 ? 32 : n) : 0;
    for (int32_t i = 0; i < n; i++) s_proj.dome_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_proj.dome_sites_n = n;
}

void gte_dome_probe(int32_t on, int32_t threshold) {
    s_proj.probe_on = on != 0;
    if (on)
        for (auto& e : s_proj.probe) e = {};
    if (threshold > 0) s_proj.probe_thr = threshold;
    Vexlan::GTE::gte_plain_gates_changed();
}

int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* max_sz, int32_t cap) {
    int32_t n = 0;
    for (const auto& e : s_proj.probe) {
        if (n >= cap) break;
        if (!e.count) continue;
        if (sites) sites[n] = e.site;
        if (counts) counts[n] = e.count;
        if (max_sz) max_sz[n] = e.max_sz;
        n++;
    }
    return n;
}

uint32_t gte_postfx_projection_enable(int32_t on) {
    const uint32_t bit = on ? 1u : 0u;
    uint32_t old = s_postfx_projection.control.load();
    while ((old & 1u) != bit) {
        if (s_postfx_projection.control.compare_exchange_weak(old, ((old + 2) & ~1u) | bit)) {
            Vexlan::GTE::gte_plain_gates_changed();
            return old;
        }
    }
    return old;
}

int32_t gte_postfx_projection_read(GtePostfxProjection* out) {
    if (!out) return 0;
    auto& b = s_postfx_projection;
    const uint32_t c = b.control.load(std::memory_order_acquire);
    if (!(c & 1u)) return 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        const uint32_t s1 = b.seq.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        const uint32_t pc = b.pub_control.load(std::memory_order_acquire);
        const GtePostfxProjection got{b.pub_h.load(std::memory_order_acquire), b.pub_ofx.load(std::memory_order_acquire),
                                      b.pub_ofy.load(std::memory_order_acquire)};
        const uint32_t s2 = b.seq.load(std::memory_order_acquire);
        if (pc == c && s1 == s2 && b.control.load(std::memory_order_acquire) == c) {
            *out = got;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"

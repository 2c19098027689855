// View-angle widening and the aspect-cone decision. Margins here are on the 320-pixel scale. The object state
// remembers, per site and object, whether the object was kept, so an object drifting just past the guard band
// stays (hysteresis) while one never kept there is rejected.
#include "hw/gpu/widescreen/gpu_ws_angle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "runtime/bus/memory.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr int32_t kCap = 256;
constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr uint32_t kObjectSlots = 512;
constexpr uint32_t kStaleFrames = 120;

enum Counter { kCalls, kIdentity, kPlainKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutside, kQueue, kCounters };

struct AngleSite {
    uint32_t addr, word;
};
struct ConeSite {
    uint32_t addr, word;
    int32_t cos_threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t counters[kCounters];
};
struct ConeObject {
    uint32_t site, object, frame;
    uint8_t kept;
};

struct WsAngleCone {
    AngleSite angle[kCap];
    int32_t angle_n;
    uint64_t angle_calls, angle_identity;
    uint32_t angle_max_vanilla, angle_max_widened;

    ConeSite cone[kCap];
    int32_t cone_n;
    uint32_t forward_addr, forward_offsets[3], type_offset;
    int32_t hysteresis_px;
    uint32_t queue_reserve, queue_count_addrs[3], queue_capacities[3], queue_type_masks[3];
    uint64_t counters[kCounters];
    uint32_t queue_highwater[3];
    int32_t wide_latched;
    ConeObject objects[kObjectSlots];
};
WsAngleCone s_ac = {};

uint32_t frame_now() { return uint32_t(s_frame_count); }
int32_t s16(uint32_t v) { return int16_t(v & 0xFFFFu); }

void count(ConeSite& site, Counter c) {
    s_ac.counters[c]++;
    site.counters[c]++;
}

uint32_t widen_counted(uint32_t a, int32_t m) {
    const uint32_t w = uint32_t(psx_ws_widen_angle_q12(a, m));
    s_ac.angle_max_vanilla = std::max(s_ac.angle_max_vanilla, a);
    s_ac.angle_max_widened = std::max(s_ac.angle_max_widened, w);
    return w;
}

ConeSite* cone_site(uint32_t pc) {
    const uint32_t key = pc & kPhys;
    for (int32_t i = 0; i < s_ac.cone_n; i++)
        if (s_ac.cone[i].addr == key) return &s_ac.cone[i];
    return nullptr;
}

// The object's slot at this site: its own, else the first empty or stale one, else the oldest of the eight probed.
ConeObject& object_slot(uint32_t site, uint32_t object) {
    const uint32_t now = frame_now();
    const uint32_t hash = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    for (uint32_t k = 0; k < 8; k++) {
        ConeObject& o = s_ac.objects[(hash + k) & (kObjectSlots - 1)];
        if (o.object == object && o.site == site && object != 0) {
            o.frame = now;
            return o;
        }
    }
    ConeObject* claim = nullptr;
    for (uint32_t k = 0; k < 8 && !claim; k++) {
        ConeObject& o = s_ac.objects[(hash + k) & (kObjectSlots - 1)];
        if (o.object == 0 || now - o.frame > kStaleFrames) claim = &o;
    }
    if (!claim) {  // eight live foreign slots: evict the oldest, the earliest probed on a tie
        claim = &s_ac.objects[hash & (kObjectSlots - 1)];
        for (uint32_t k = 1; k < 8; k++) {
            ConeObject& o = s_ac.objects[(hash + k) & (kObjectSlots - 1)];
            if (now - o.frame > now - claim->frame) claim = &o;
        }
    }
    *claim = {site, object, now, 0};
    return *claim;
}

bool inside(const ConeSite& site, int32_t x, int32_t z, int32_t y, const int32_t fwd[3], int32_t margin) {
    return psx_ws_aspect_cone_contains(x, z, y, fwd[0], fwd[1], fwd[2], site.cos_threshold, margin) != 0;
}

// Whether the object's queue still has room beyond the reserve; objects of no configured queue always do.
bool queue_has_room(uint32_t object) {
    const uint32_t type = psx_read_byte(object + s_ac.type_offset) & 0xFFu;
    if (type > 31) return true;
    for (int q = 0; q < 3; q++) {
        if (!(s_ac.queue_type_masks[q] >> type & 1u)) continue;
        const uint32_t capacity = s_ac.queue_capacities[q];
        if (capacity == 0 || s_ac.queue_count_addrs[q] == 0) return true;
        const uint32_t fill = psx_read_half(s_ac.queue_count_addrs[q]) & 0xFFFFu;
        return s_ac.queue_reserve < capacity && fill < capacity - s_ac.queue_reserve;
    }
    return true;
}

}  // namespace

extern "C" {

void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* words, int32_t n) {
    s_ac.angle_n = addrs && words ? std::clamp(n, 0, kCap) : 0;
    for (int32_t i = 0; i < s_ac.angle_n; i++) s_ac.angle[i] = {addrs[i] & kPhys, words[i]};
    s_ac.angle_calls = s_ac.angle_identity = 0;
    s_ac.angle_max_vanilla = s_ac.angle_max_widened = 0;
    gpu_ws_sites_refresh_hooks();
}

int32_t psx_ws_widen_angle_q12(uint32_t a, int32_t m) {
    if (m <= 0 || a == 0) return int32_t(a);
    if (a >= 1024) return 1023;
    // The tangent of the half-angle grows as the half screen does, from 160 to 160 + m.
    const double turn = 2.0 * M_PI;
    const double widened = std::atan((m + 160.0) / 160.0 * std::tan(a * turn / 4096.0)) * 4096.0 / turn;
    return std::clamp(int32_t(std::lround(widened)), 1, 1023);
}

int32_t psx_ws_angle_site(uint32_t pc, uint32_t word, int32_t* out) {
    const uint32_t key = pc & kPhys;
    int32_t i = 0;
    while (i < s_ac.angle_n && !(s_ac.angle[i].addr == key && s_ac.angle[i].word == word)) i++;
    if (i == s_ac.angle_n) return 0;
    if (!out) return 1;
    s_ac.angle_calls++;
    const uint32_t a = uint32_t(s16(word));
    const int32_t m = psx_ws_x_margin_320();
    if (m <= 0) {
        s_ac.angle_identity++;
        *out = int32_t(a);
    } else {
        *out = int32_t(widen_counted(a, m));
    }
    return 1;
}

uint32_t psx_ws_angle_widen(uint32_t a) {
    s_ac.angle_calls++;
    const int32_t m = psx_ws_x_margin_320();
    if (m <= 0) {
        s_ac.angle_identity++;
        return a;
    }
    return widen_counted(a, m);
}

void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* words, const int32_t* cos_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const int32_t* queue_guard, int32_t n, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t type_offset, int32_t hysteresis_px,
                            uint32_t queue_reserve, const uint32_t* queue_count_addrs,
                            const uint32_t* queue_capacities, const uint32_t* queue_type_masks) {
    std::memset(s_ac.cone, 0, sizeof s_ac.cone);
    s_ac.cone_n = addrs && words && cos_thresholds ? std::clamp(n, 0, kCap) : 0;
    auto reg = [](const uint32_t* regs, int32_t i) { return uint8_t(regs ? regs[i] & 31u : 0u); };
    for (int32_t i = 0; i < s_ac.cone_n; i++) {
        ConeSite& s = s_ac.cone[i];
        s.addr = addrs[i] & kPhys;
        s.word = words[i];
        s.cos_threshold = cos_thresholds[i];
        s.object_reg = reg(object_regs, i), s.x_reg = reg(x_regs, i), s.z_reg = reg(z_regs, i);
        s.y_reg = reg(y_regs, i);
        s.queue_guard = queue_guard ? queue_guard[i] != 0 : 1;
    }
    s_ac.forward_addr = forward_addr;
    static const uint32_t kDefaultOffsets[3] = {0, 2, 4};
    std::memcpy(s_ac.forward_offsets, forward_offsets ? forward_offsets : kDefaultOffsets, sizeof s_ac.forward_offsets);
    s_ac.type_offset = type_offset;
    s_ac.hysteresis_px = hysteresis_px;
    s_ac.queue_reserve = queue_reserve;
    auto copy3 = [](uint32_t* to, const uint32_t* from) {
        for (int q = 0; q < 3; q++) to[q] = from ? from[q] : 0;
    };
    copy3(s_ac.queue_count_addrs, queue_count_addrs);
    copy3(s_ac.queue_capacities, queue_capacities);
    copy3(s_ac.queue_type_masks, queue_type_masks);
    s_ac.wide_latched = 0;
    std::memset(s_ac.counters, 0, sizeof s_ac.counters);
    std::memset(s_ac.queue_highwater, 0, sizeof s_ac.queue_highwater);
    std::memset(s_ac.objects, 0, sizeof s_ac.objects);
    gpu_ws_sites_refresh_hooks();
}

int32_t psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t plain, uint32_t* out) {
    const uint32_t key = pc & kPhys;
    const ConeSite* site = nullptr;
    for (int32_t i = 0; i < s_ac.cone_n && !site; i++)
        if (s_ac.cone[i].addr == key && (word == 0 || s_ac.cone[i].word == word)) site = &s_ac.cone[i];
    if (!site) return 0;
    if (out) {
        const uint32_t* r = cpu->gpr;
        *out = psx_ws_aspect_cone_result(pc, plain, r[site->object_reg], uint32_t(s16(r[site->x_reg])),
                                         uint32_t(s16(r[site->z_reg])), uint32_t(s16(r[site->y_reg])));
    }
    return 1;
}

int32_t psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                    int32_t cos_threshold, int32_t margin) {
    if (cos_threshold < 1 || cos_threshold > 1023 || margin < 0) return 0;
    const double X = x, Z = z, Y = y, fX = fx, fZ = fz, fY = fy;
    const double h = std::hypot(fX, fZ);
    if (h < 1.0) return 0;
    const double depth = (fX * X + fZ * Z + fY * Y) / 4096.0;
    if (depth <= 0.0) return 0;  // behind the camera
    const double k = cos_threshold / 1024.0;
    const double tangent = std::sqrt((1.0 - k * k) / (k * k));
    // Only the horizontal extent widens; the vertical test keeps the game's cone.
    const double vertical = (fX * fY * X - Y * h * h + fY * fZ * Z) / (4096.0 * h);
    if (std::fabs(vertical) > tangent * depth) return 0;
    const double horizontal = std::fabs((fZ * X - fX * Z) / h);
    return (margin + 160.0) / 160.0 * tangent * depth >= horizontal;
}

uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t plain, uint32_t object, uint32_t x, uint32_t z, uint32_t y) {
    ConeSite* site = cone_site(pc);
    if (!site) return plain;
    count(*site, kCalls);
    const int32_t m = psx_ws_x_margin_320();
    if (m <= 0) {
        count(*site, kIdentity);
        if (s_ac.wide_latched) {  // back at 4:3: forget every keep
            s_ac.wide_latched = 0;
            std::memset(s_ac.objects, 0, sizeof s_ac.objects);
        }
        return plain;
    }
    s_ac.wide_latched = 1;
    for (int q = 0; q < 3; q++)
        if (s_ac.queue_count_addrs[q])
            s_ac.queue_highwater[q] =
                std::max(s_ac.queue_highwater[q], psx_read_half(s_ac.queue_count_addrs[q]) & 0xFFFFu);

    ConeObject& state = object_slot(site->addr, object);
    if (plain == 0) {  // the game keeps it anyway
        count(*site, kPlainKeep);
        state.kept = 1;
        return 0;
    }
    const int32_t guard = gpu_ws_pixels_320(gpu_ws_cull_guard_pixels());
    const int32_t inner = guard < m ? m - guard : 0;
    int32_t fwd[3];
    for (int c = 0; c < 3; c++) fwd[c] = s16(psx_read_half(s_ac.forward_addr + s_ac.forward_offsets[c]));
    const int32_t ox = int32_t(x), oz = int32_t(z), oy = int32_t(y);

    auto keep = [&](Counter way) {
        count(*site, way);
        state.kept = 1;
        return 0u;
    };
    auto reject = [&](Counter why) {
        count(*site, why);
        state.kept = 0;
        return 1u;
    };
    // Objects kept only by the guard band or hysteresis must leave room in their queue.
    auto queued_keep = [&](Counter way) {
        if (!site->queue_guard) return keep(way);
        if (object == 0 || !queue_has_room(object)) return reject(kQueue);
        return keep(way);
    };

    if (inside(*site, ox, oz, oy, fwd, inner)) return keep(kVisibleKeep);
    if (inside(*site, ox, oz, oy, fwd, m)) return queued_keep(kGuardKeep);
    if (!state.kept) return reject(kOutside);
    const int32_t hysteresis = gpu_ws_pixels_320(s_ac.hysteresis_px);
    if (!inside(*site, ox, oz, oy, fwd, m + hysteresis)) return reject(kOutside);
    return queued_keep(kHysteresisKeep);
}

int32_t gpu_ws_get_aspect_cone_site_debug(uint32_t pc, GpuWsAspectConeSiteStats* out) {
    const ConeSite* site = cone_site(pc);
    if (!site || !out) return 0;
    out->site = site->addr | 0x80000000u;
    uint64_t* to[kCounters] = {&out->calls,      &out->identity_43,     &out->vanilla_keep,   &out->visible_keep,
                               &out->guard_keep, &out->hysteresis_keep, &out->outside_reject, &out->queue_reject};
    for (int c = 0; c < kCounters; c++) *to[c] = site->counters[c];
    return 1;
}

void gpu_ws_get_angle_cone_totals(GpuWsAngleConeTotals* out) {
    std::memcpy(out->cone, s_ac.counters, sizeof out->cone);
    std::memcpy(out->queue_highwater, s_ac.queue_highwater, sizeof out->queue_highwater);
    out->angle_calls = s_ac.angle_calls;
    out->angle_identity_43 = s_ac.angle_identity;
    out->angle_max_vanilla = s_ac.angle_max_vanilla;
    out->angle_max_widened = s_ac.angle_max_widened;
}

int32_t gpu_ws_angle_cone_site_total(void) { return s_ac.angle_n + s_ac.cone_n; }

namespace {
WsAngleCone s_saved_ac;  // the render-pass checkpoint's copy

// What the decisions leave behind (the object keeps and the counters); the site tables are configuration.
void copy_decisions(WsAngleCone& to, const WsAngleCone& from) {
    to.angle_calls = from.angle_calls;
    to.angle_identity = from.angle_identity;
    to.angle_max_vanilla = from.angle_max_vanilla;
    to.angle_max_widened = from.angle_max_widened;
    for (int32_t i = 0; i < kCap; i++)
        std::memcpy(to.cone[i].counters, from.cone[i].counters, sizeof to.cone[i].counters);
    std::memcpy(to.counters, from.counters, sizeof to.counters);
    std::memcpy(to.queue_highwater, from.queue_highwater, sizeof to.queue_highwater);
    to.wide_latched = from.wide_latched;
    std::memcpy(to.objects, from.objects, sizeof to.objects);
}
}  // namespace

void gpu_ws_angle_checkpoint_save(void) { copy_decisions(s_saved_ac, s_ac); }
void gpu_ws_angle_checkpoint_restore(void) { copy_decisions(s_ac, s_saved_ac); }

}  // extern "C"

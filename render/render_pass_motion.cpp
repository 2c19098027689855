// Motion capture and blending. Values live as 12 signed words per entry: a matrix's nine elements then its
// translation, or a vector's three components, or one word.
#include "render/render_pass_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/bus/memory.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUnit = 4096.0;

int32_t half_at(uint32_t address) { return static_cast<int16_t>(psx_read_half(address)); }
int32_t word_at(uint32_t address) { return static_cast<int32_t>(psx_read_word(address)); }

bool valid_kind(int kind) { return kind >= PSX_MOTION_KIND_MATRIX && kind <= PSX_MOTION_KIND_ROTATION; }
bool has_rotation(int kind) {
    return kind == PSX_MOTION_KIND_MATRIX || kind == PSX_MOTION_KIND_TRANSLATION || kind == PSX_MOTION_KIND_ROTATION;
}

void read_value(int kind, uint32_t address, int32_t* v) {
    std::memset(v, 0, 12 * sizeof *v);
    switch (kind) {
    case PSX_MOTION_KIND_MATRIX:
    case PSX_MOTION_KIND_TRANSLATION:
    case PSX_MOTION_KIND_ROTATION:
        for (uint32_t i = 0; i < 9; ++i) v[i] = half_at(address + 2 * i);
        if (kind != PSX_MOTION_KIND_ROTATION)
            for (uint32_t i = 0; i < 3; ++i) v[9 + i] = word_at(address + 20 + 4 * i);
        break;
    case PSX_MOTION_KIND_VECTOR:
        for (uint32_t i = 0; i < 3; ++i) v[i] = word_at(address + 4 * i);
        break;
    case PSX_MOTION_KIND_SVECTOR:
    case PSX_MOTION_KIND_ANGLES:
        for (uint32_t i = 0; i < 3; ++i) v[i] = half_at(address + 2 * i);
        break;
    case PSX_MOTION_KIND_WORD: v[0] = word_at(address); break;
    }
}

void write_value(int kind, uint32_t address, const int32_t* v) {
    switch (kind) {
    case PSX_MOTION_KIND_MATRIX:
    case PSX_MOTION_KIND_ROTATION:
        for (uint32_t i = 0; i < 9; ++i) psx_write_half(address + 2 * i, static_cast<uint16_t>(v[i]));
        if (kind == PSX_MOTION_KIND_ROTATION) break;
        [[fallthrough]];
    case PSX_MOTION_KIND_TRANSLATION:
        for (uint32_t i = 0; i < 3; ++i) psx_write_word(address + 20 + 4 * i, static_cast<uint32_t>(v[9 + i]));
        break;
    case PSX_MOTION_KIND_VECTOR:
        for (uint32_t i = 0; i < 3; ++i) psx_write_word(address + 4 * i, static_cast<uint32_t>(v[i]));
        break;
    case PSX_MOTION_KIND_SVECTOR:
        for (uint32_t i = 0; i < 3; ++i) psx_write_half(address + 2 * i, static_cast<uint16_t>(v[i]));
        break;
    case PSX_MOTION_KIND_ANGLES:
        for (uint32_t i = 0; i < 3; ++i) psx_write_half(address + 2 * i, static_cast<uint16_t>(v[i] & 0xFFF));
        break;
    case PSX_MOTION_KIND_WORD: psx_write_word(address, static_cast<uint32_t>(v[0])); break;
    }
}

int32_t lerp(int32_t p, int32_t c, double w) {
    return static_cast<int32_t>(std::round(p + (static_cast<double>(c) - p) * w));  // halves away from zero
}

// An angle difference in 4096 units per turn, the shorter way round: -2047..2048.
int32_t angle_delta(int32_t p, int32_t c) {
    int32_t d = ((c - p) % 4096 + 4096) % 4096;
    return d > 2048 ? d - 4096 : d;
}

double distance3(const int32_t* a, const int32_t* b) {
    const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Within 4 % of unit scale: row lengths and the dot products between rows.
bool orthonormal(const int32_t* m) {
    for (int r = 0; r < 3; ++r) {
        const double len = std::sqrt(double(m[3 * r]) * m[3 * r] + double(m[3 * r + 1]) * m[3 * r + 1] +
                                     double(m[3 * r + 2]) * m[3 * r + 2]);
        if (std::fabs(len - kUnit) > 163.84) return false;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double dot = double(m[3 * a]) * m[3 * b] + double(m[3 * a + 1]) * m[3 * b + 1] +
                               double(m[3 * a + 2]) * m[3 * b + 2];
            if (std::fabs(dot) > 671088.64) return false;
        }
    return true;
}

// Negates the third row of an improper matrix (negative determinant); true when it did.
bool make_proper(double* m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (det >= 0) return false;
    for (int i = 6; i < 9; ++i) m[i] = -m[i];
    return true;
}

struct Quat {
    double w, x, y, z;
};

Quat to_quat(const double* u) {
    const double m00 = u[0], m01 = u[1], m02 = u[2], m10 = u[3], m11 = u[4], m12 = u[5], m20 = u[6], m21 = u[7],
                 m22 = u[8];
    const double trace = m00 + m11 + m22;
    Quat q;
    if (trace > m00 && trace > m11 && trace > m22) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 >= m11 && m00 >= m22) {
        const double s = std::sqrt(std::max(1e-12, 1.0 + m00 - m11 - m22)) * 2.0;
        q = {(m21 - m12) / s, 0.25 * s, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 >= m22) {
        const double s = std::sqrt(std::max(1e-12, 1.0 + m11 - m00 - m22)) * 2.0;
        q = {(m02 - m20) / s, (m01 + m10) / s, 0.25 * s, (m12 + m21) / s};
    } else {
        const double s = std::sqrt(std::max(1e-12, 1.0 + m22 - m00 - m11)) * 2.0;
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25 * s};
    }
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

// Both rotations in unit scale, made proper; 0 both proper, 1 exactly one improper, 2 both improper.
int proper_pair(const int32_t* p, const int32_t* c, double* up, double* uc) {
    for (int i = 0; i < 9; ++i) {
        up[i] = p[i] / kUnit;
        uc[i] = c[i] / kUnit;
    }
    const bool ip = make_proper(up), ic = make_proper(uc);
    return ip != ic ? 1 : ip ? 2 : 0;
}

bool elements_close(const int32_t* p, const int32_t* c) {
    for (int i = 0; i < 9; ++i)
        if (std::abs(c[i] - p[i]) > 4096) return false;
    return true;
}

bool rotation_pairs(const int32_t* p, const int32_t* c, double angle_limit) {
    if (!orthonormal(p) || !orthonormal(c)) return elements_close(p, c);
    double up[9], uc[9];
    if (proper_pair(p, c, up, uc) == 1) return angle_limit >= 2 * kPi;
    const Quat a = to_quat(up), b = to_quat(uc);
    const double d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return d > 1.0 || 2.0 * std::acos(d) <= angle_limit;
}

// P to C at weight w; out gets C when the rotations cannot be blended (false).
bool blend_rotation(const int32_t* p, const int32_t* c, int32_t* out, double w, double angle_limit) {
    if (!orthonormal(p) || !orthonormal(c)) {
        if (!elements_close(p, c)) {
            std::memcpy(out, c, 9 * sizeof *out);
            return false;
        }
        for (int i = 0; i < 9; ++i) out[i] = lerp(p[i], c[i], w);
        return true;
    }
    double up[9], uc[9];
    const int improper = proper_pair(p, c, up, uc);
    if (improper == 1) {
        std::memcpy(out, c, 9 * sizeof *out);
        return false;
    }
    const Quat a = to_quat(up);
    Quat b = to_quat(uc);
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    if (dot < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        dot = -dot;
    }
    double wa = 1.0 - w, wb = w;
    if (dot <= 1.0) {
        const double theta = std::acos(dot);
        const double limit = angle_limit > 0 ? angle_limit : kPi;
        if (2.0 * theta > limit) {
            std::memcpy(out, c, 9 * sizeof *out);
            return false;
        }
        if (theta > 1e-6) {
            wa = std::sin((1.0 - w) * theta) / std::sin(theta);
            wb = std::sin(w * theta) / std::sin(theta);
        }
    }
    const Quat q{wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
    const double m[9] = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y),
                         2 * (q.x * q.y + q.w * q.z),     1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x),
                         2 * (q.x * q.z - q.w * q.y),     2 * (q.y * q.z + q.w * q.x),     1 - 2 * (q.x * q.x + q.y * q.y)};
    for (int i = 0; i < 9; ++i) out[i] = static_cast<int32_t>(std::round(std::clamp(m[i] * kUnit, -32768.0, 32767.0)));
    if (improper == 2)
        for (int i = 6; i < 9; ++i) out[i] = -out[i];
    return true;
}

void blend_entry(const PsxMotionEntry& p, const PsxMotionEntry& c, double w, int32_t* out) {
    std::memcpy(out, c.value, 12 * sizeof *out);
    switch (c.kind) {
    case PSX_MOTION_KIND_MATRIX:
    case PSX_MOTION_KIND_ROTATION:
        blend_rotation(p.value, c.value, out, w, 2 * kPi);
        if (c.kind == PSX_MOTION_KIND_ROTATION) break;
        [[fallthrough]];
    case PSX_MOTION_KIND_TRANSLATION:
        for (int i = 9; i < 12; ++i) out[i] = lerp(p.value[i], c.value[i], w);
        break;
    case PSX_MOTION_KIND_ANGLES:
        for (int i = 0; i < 3; ++i) out[i] = static_cast<int32_t>(std::round(p.value[i] + angle_delta(p.value[i], c.value[i]) * w));
        break;
    case PSX_MOTION_KIND_VECTOR:
    case PSX_MOTION_KIND_SVECTOR:
        for (int i = 0; i < 3; ++i) out[i] = lerp(p.value[i], c.value[i], w);
        break;
    case PSX_MOTION_KIND_WORD: out[0] = lerp(p.value[0], c.value[0], w); break;
    }
}

bool entry_less(const PsxMotionEntry& a, const PsxMotionEntry& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.sequence < b.sequence;
}

bool same_slot(const PsxMotionEntry& a, const PsxMotionEntry& b) { return a.address == b.address && a.kind == b.kind; }

// Sorted by address, kind and recording order, one entry per address and kind holding its last reading.
void sort_buffer(PsxMotionSet* set, int b) {
    if (set->sorted[b]) return;
    PsxMotionEntry* e = set->buffers[b];
    std::sort(e, e + set->count[b], entry_less);
    uint32_t out = 0;
    for (uint32_t i = 0; i < set->count[b]; ++i) {
        if (out > 0 && same_slot(e[out - 1], e[i]))
            e[out - 1] = e[i];
        else
            e[out++] = e[i];
    }
    set->count[b] = out;
    set->sorted[b] = 1;
}

bool pair_passes(const PsxMotionEntry& p, const PsxMotionEntry& c, double move_limit, double angle_limit) {
    const bool moved_ok = move_limit <= 0;
    switch (c.kind) {
    case PSX_MOTION_KIND_VECTOR:
    case PSX_MOTION_KIND_SVECTOR: return moved_ok || distance3(p.value, c.value) <= move_limit;
    case PSX_MOTION_KIND_TRANSLATION: return moved_ok || distance3(p.value + 9, c.value + 9) <= move_limit;
    case PSX_MOTION_KIND_WORD: return moved_ok || std::fabs(double(c.value[0]) - p.value[0]) <= move_limit;
    case PSX_MOTION_KIND_ANGLES:
        for (int i = 0; i < 3; ++i)
            if (std::abs(angle_delta(p.value[i], c.value[i])) > angle_limit * 4096.0 / (2 * kPi)) return false;
        return true;
    case PSX_MOTION_KIND_MATRIX:
        if (!moved_ok && distance3(p.value + 9, c.value + 9) > move_limit) return false;
        return rotation_pairs(p.value, c.value, angle_limit);
    case PSX_MOTION_KIND_ROTATION: return rotation_pairs(p.value, c.value, angle_limit);
    }
    return false;
}

void to_record(int kind, const int32_t* v, void* out) {
    if (has_rotation(kind)) {
        PsxMotionMatrix m;
        for (int i = 0; i < 9; ++i) m.m[i] = static_cast<int16_t>(v[i]);
        m.pad = static_cast<int16_t>(m.m[8] < 0 ? -1 : 0);
        for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
        std::memcpy(out, &m, sizeof m);
    } else if (kind == PSX_MOTION_KIND_WORD) {
        std::memcpy(out, v, sizeof(int32_t));
    } else {
        std::memcpy(out, v, 3 * sizeof(int32_t));
    }
}

}  // namespace

extern "C" {

PsxMotionSet* psx_motion_set_create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    PsxMotionSet* set = static_cast<PsxMotionSet*>(std::calloc(1, sizeof(PsxMotionSet)));
    if (!set) return nullptr;
    set->capacity = capacity;
    set->buffers[0] = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
    set->buffers[1] = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
    set->pairs = static_cast<PsxMotionPair*>(std::calloc(capacity, sizeof(PsxMotionPair)));
    if (!set->buffers[0] || !set->buffers[1] || !set->pairs) {
        psx_motion_set_destroy(set);
        return nullptr;
    }
    return set;
}

void psx_motion_set_destroy(PsxMotionSet* set) {
    if (!set) return;
    std::free(set->buffers[0]);
    std::free(set->buffers[1]);
    std::free(set->pairs);
    std::free(set);
}

void psx_motion_invalidate(PsxMotionSet* set) {
    if (!set) return;
    set->count[0] = set->count[1] = 0;
    set->active[0] = set->active[1] = 0;
    set->has_previous = 0;
    set->pair_count = 0;
}

void psx_motion_begin(PsxMotionSet* set, uint32_t frame_tag) {
    if (!set) return;
    const int previous = set->current;
    const int next = previous ^ 1;
    set->has_previous = set->active[previous];
    set->current = next;
    set->count[next] = 0;
    set->frame_tag[next] = frame_tag;
    set->active[next] = 1;
    set->sorted[next] = 0;
    set->pair_count = 0;
    set->frame_delta = 0;
}

int psx_motion_track(PsxMotionSet* set, int kind, uint32_t address, uint32_t key) {
    if (!set || !valid_kind(kind)) return 0;
    const int b = set->current;
    if (!set->active[b] || set->count[b] >= set->capacity) return 0;
    PsxMotionEntry& e = set->buffers[b][set->count[b]];
    e.address = address;
    e.key = key;
    e.kind = static_cast<uint8_t>(kind);
    e.sequence = set->count[b];
    read_value(kind, address, e.value);
    set->count[b]++;
    set->sorted[b] = 0;
    return 1;
}

uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionTolerance* tolerance, PsxMotionStats* stats) {
    PsxMotionStats st{};
    if (stats) *stats = st;
    if (!set || !set->active[set->current]) return 0;
    const int cur = set->current, prev = cur ^ 1;
    sort_buffer(set, cur);
    set->pair_count = 0;
    st.current = set->count[cur];
    const uint32_t delta = set->frame_tag[cur] - set->frame_tag[prev];
    if (!set->has_previous || !set->active[prev] || delta < 1 || delta > 8) {
        st.unmatched = set->count[cur];
        if (stats) *stats = st;
        return 0;
    }
    set->frame_delta = delta;
    st.frame_delta = delta;
    sort_buffer(set, prev);
    const double per_frame = tolerance ? tolerance->translation_per_frame : 0;
    const double move_limit = per_frame > 0 ? delta * per_frame : 0;
    const double angle_limit = tolerance && tolerance->angle > 0 ? tolerance->angle : kPi;
    const PsxMotionEntry* p = set->buffers[prev];
    const PsxMotionEntry* c = set->buffers[cur];
    uint32_t pi = 0;
    for (uint32_t ci = 0; ci < set->count[cur]; ++ci) {
        while (pi < set->count[prev] && (p[pi].address < c[ci].address ||
                                         (p[pi].address == c[ci].address && p[pi].kind < c[ci].kind)))
            ++pi;
        if (pi < set->count[prev] && same_slot(p[pi], c[ci]) && p[pi].key == c[ci].key) {
            if (pair_passes(p[pi], c[ci], move_limit, angle_limit))
                set->pairs[set->pair_count++] = PsxMotionPair{pi, ci};
            else
                st.rejected++;
        } else {
            st.unmatched++;
        }
    }
    st.pairs = set->pair_count;
    if (stats) *stats = st;
    return set->pair_count;
}

void psx_motion_apply(PsxMotionSet* set, double weight) {
    if (!set) return;
    const int cur = set->current, prev = cur ^ 1;
    for (uint32_t i = 0; i < set->pair_count; ++i) {
        const PsxMotionEntry& c = set->buffers[cur][set->pairs[i].current];
        if (!valid_kind(c.kind)) continue;
        int32_t v[12];
        blend_entry(set->buffers[prev][set->pairs[i].previous], c, weight, v);
        write_value(c.kind, c.address, v);
    }
}

int psx_motion_blend_at(PsxMotionSet* set, int kind, uint32_t address, void* out, double weight) {
    if (!set || !out || !valid_kind(kind) || !set->active[set->current]) return -1;
    const int cur = set->current;
    const PsxMotionEntry* e = set->buffers[cur];
    const uint32_t n = set->count[cur];
    if (!set->sorted[cur]) {
        for (uint32_t i = n; i-- > 0;)
            if (e[i].address == address && e[i].kind == kind) {
                to_record(kind, e[i].value, out);
                return 0;
            }
        return -1;
    }
    PsxMotionEntry probe{};
    probe.address = address;
    probe.kind = static_cast<uint8_t>(kind);
    const PsxMotionEntry* found = std::lower_bound(e, e + n, probe, [](const PsxMotionEntry& a, const PsxMotionEntry& b) {
        return a.address != b.address ? a.address < b.address : a.kind < b.kind;
    });
    if (found == e + n || !same_slot(*found, probe)) return -1;
    const uint32_t index = static_cast<uint32_t>(found - e);
    for (uint32_t i = 0; i < set->pair_count; ++i)
        if (set->pairs[i].current == index) {
            int32_t v[12];
            blend_entry(set->buffers[cur ^ 1][set->pairs[i].previous], *found, weight, v);
            to_record(kind, v, out);
            return 1;
        }
    to_record(kind, found->value, out);
    return 0;
}

void psx_motion_read_matrix(uint32_t address, PsxMotionMatrix* out) {
    if (!out) return;
    int32_t v[12];
    read_value(PSX_MOTION_KIND_MATRIX, address, v);
    for (int i = 0; i < 9; ++i) out->m[i] = static_cast<int16_t>(v[i]);
    for (int i = 0; i < 3; ++i) out->t[i] = v[9 + i];
}

void psx_motion_write_matrix(uint32_t address, const PsxMotionMatrix* m, int write_rotation) {
    if (!m) return;
    int32_t v[12];
    for (int i = 0; i < 9; ++i) v[i] = m->m[i];
    for (int i = 0; i < 3; ++i) v[9 + i] = m->t[i];
    write_value(write_rotation ? PSX_MOTION_KIND_MATRIX : PSX_MOTION_KIND_TRANSLATION, address, v);
}

int psx_motion_blend_matrix(const PsxMotionMatrix* previous, const PsxMotionMatrix* current, PsxMotionMatrix* out,
                            double weight, double angle_limit) {
    if (!previous || !current || !out) return 0;
    int32_t p[9], c[9], r[9];
    for (int i = 0; i < 9; ++i) {
        p[i] = previous->m[i];
        c[i] = current->m[i];
    }
    const bool blended = blend_rotation(p, c, r, weight, angle_limit);
    PsxMotionMatrix m = *current;
    for (int i = 0; i < 9; ++i) m.m[i] = static_cast<int16_t>(r[i]);
    if (blended)
        for (int i = 0; i < 3; ++i) m.t[i] = lerp(previous->t[i], current->t[i], weight);
    *out = m;
    return blended ? 1 : 0;
}

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 2166136261u;
    for (uint32_t word : {a, b, c})
        for (int i = 0; i < 4; ++i) h = (h ^ ((word >> (8 * i)) & 0xFFu)) * 16777619u;
    return h;
}

}  // extern "C"

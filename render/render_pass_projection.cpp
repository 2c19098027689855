// Projection capture and replay through the geometry engine's projection hook, which is set only while a history
// captures or replays.
#include "render/render_pass_projection.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/cpu/gte/gte.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr double kAngleLimit = 1.2;  // radians: larger turns between frames are cuts, not motion

struct Record {
    uint64_t key = 0;
    uint32_t vertex[6] = {};
    uint32_t site = 0;
    uint32_t command = 0;
    PsxMotionMatrix current{};
    PsxMotionMatrix previous{};
    uint8_t blendable = 0;
};

bool same_matrix(const PsxMotionMatrix& a, const PsxMotionMatrix& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

bool same_projection(const Record& a, const Record& b) {
    return a.site == b.site && a.command == b.command && std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

}  // namespace

struct PsxProjectionHistory {
    PsxProjectionHistory* next = nullptr;
    uint32_t capacity = 0;
    std::vector<Record> current, previous;
    std::unordered_map<uint64_t, std::vector<uint32_t>> index;
    std::vector<uint8_t> used;
    PsxProjectionStats stats{};
    uint8_t capturing = 0, replaying = 0, previous_valid = 0;
    double replay_weight = 1.0;
};

namespace {

PsxProjectionHistory* s_list = nullptr;
PsxProjectionHistory* s_active = nullptr;

void activate(PsxProjectionHistory* h) {
    s_active = h;
    g_psx_projection_command = psx_projection_command;
}

void deactivate(PsxProjectionHistory* h) {
    if (s_active != h) return;
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

PsxMotionMatrix gte_matrix(CPUState* cpu) {
    uint32_t c[8];
    for (uint8_t r = 0; r < 8; ++r) c[r] = gte_read_ctrl(cpu, r);
    PsxMotionMatrix m{};
    const uint32_t halves[5] = {c[0], c[1], c[2], c[3], c[4]};
    for (int i = 0; i < 9; ++i) m.m[i] = static_cast<int16_t>(halves[i / 2] >> (16 * (i % 2)));
    for (int i = 0; i < 3; ++i) m.t[i] = static_cast<int32_t>(c[5 + i]);
    return m;
}

void set_gte_matrix(CPUState* cpu, const PsxMotionMatrix& m) {
    auto pack = [&m](int i) {
        const uint32_t lo = static_cast<uint16_t>(m.m[i]);
        return i + 1 < 9 ? lo | (static_cast<uint32_t>(static_cast<uint16_t>(m.m[i + 1])) << 16) : lo;
    };
    for (uint8_t r = 0; r < 5; ++r) gte_write_ctrl(cpu, r, pack(2 * r));
    for (uint8_t r = 0; r < 3; ++r) gte_write_ctrl(cpu, static_cast<uint8_t>(5 + r), static_cast<uint32_t>(m.t[r]));
}

Record make_record(CPUState* cpu, uint32_t command) {
    Record r;
    const bool triple = (command & 0x3Fu) == 0x30u;
    const uint32_t inputs = triple ? 6 : 2;
    for (uint32_t i = 0; i < inputs; ++i) {
        const uint32_t v = gte_read_data(cpu, static_cast<uint8_t>(i));
        r.vertex[i] = i % 2 ? (v & 0xFFFFu) : v;  // VZ as its low 16 bits
    }
    r.site = cpu->gpr[31] & 0x1FFFFFFFu;
    r.command = command;
    r.current = gte_matrix(cpu);
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(r.site);
    mix(command);
    for (uint32_t i = 0; i < inputs; ++i) mix(r.vertex[i]);
    r.key = h;
    return r;
}

void index_current(PsxProjectionHistory* h) {
    h->index.clear();
    for (uint32_t i = 0; i < h->current.size(); ++i) h->index[h->current[i].key].push_back(i);
}

double matrix_distance(const PsxMotionMatrix& a, const PsxMotionMatrix& b) {
    double d = 0;
    for (int i = 0; i < 9; ++i) {
        const double e = (double(a.m[i]) - b.m[i]) / 16.0;
        d += e * e;
    }
    for (int i = 0; i < 3; ++i) {
        const double e = double(a.t[i]) - b.t[i];
        d += e * e;
    }
    return d;
}

void pair_frames(PsxProjectionHistory* h, int32_t delta, double max_move) {
    h->index.clear();
    for (uint32_t i = 0; i < h->previous.size(); ++i) h->index[h->previous[i].key].push_back(i);
    h->used.assign(h->previous.size(), 0);
    for (Record& r : h->current) {
        const auto found = h->index.find(r.key);
        int best = -1;
        double best_distance = 0;
        if (found != h->index.end())
            for (uint32_t i : found->second) {
                const Record& p = h->previous[i];
                if (h->used[i] || !same_projection(p, r)) continue;
                const double d = matrix_distance(r.current, p.current);
                if (best < 0 || d < best_distance) {
                    best = static_cast<int>(i);
                    best_distance = d;
                }
            }
        if (best < 0) {
            h->stats.unmatched++;
            continue;
        }
        h->used[best] = 1;
        r.previous = h->previous[best].current;
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            if (std::abs(double(r.current.t[i]) - r.previous.t[i]) > delta * max_move) ok = false;
        PsxMotionMatrix scratch;
        if (ok) ok = psx_motion_blend_matrix(&r.previous, &r.current, &scratch, 0.5, kAngleLimit) == 1;
        r.blendable = ok ? 1 : 0;
        if (ok) {
            h->stats.paired++;
            if (!same_matrix(r.previous, r.current)) h->stats.changed++;
        } else {
            h->stats.rejected++;
        }
    }
}

}  // namespace

extern "C" {

PsxProjectionHistory* psx_projection_create(uint32_t capacity) {
    if (capacity == 0 || capacity > PSX_PROJECTION_MAX_CAPACITY) return nullptr;
    PsxProjectionHistory* h = new (std::nothrow) PsxProjectionHistory;
    if (!h) return nullptr;
    try {
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
    } catch (const std::bad_alloc&) {
        delete h;
        return nullptr;
    }
    h->capacity = capacity;
    h->next = s_list;
    s_list = h;
    return h;
}

void psx_projection_invalidate(PsxProjectionHistory* h) {
    if (!h) return;
    deactivate(h);
    h->current.clear();
    h->previous.clear();
    h->index.clear();
    h->used.clear();
    h->stats = PsxProjectionStats{};
    h->capturing = h->replaying = h->previous_valid = 0;
}

void psx_projection_destroy(PsxProjectionHistory* h) {
    if (!h) return;
    psx_projection_invalidate(h);
    for (PsxProjectionHistory** link = &s_list; *link; link = &(*link)->next)
        if (*link == h) {
            *link = h->next;
            break;
        }
    delete h;
}

void psx_projection_reset_session(void) {
    for (PsxProjectionHistory* h = s_list; h; h = h->next) psx_projection_invalidate(h);
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

int psx_projection_capture_begin(PsxProjectionHistory* h) {
    if (!h || g_psx_render_pass_active) return 0;
    std::swap(h->current, h->previous);
    h->current.clear();
    h->stats = PsxProjectionStats{};
    h->capturing = 1;
    h->replaying = 0;
    activate(h);
    return 1;
}

int psx_projection_capture_end(PsxProjectionHistory* h, int32_t frame_delta, double max_move) {
    if (!h) return 0;
    h->capturing = 0;
    deactivate(h);
    h->stats.captured = static_cast<uint32_t>(h->current.size());
    h->index.clear();
    const bool overflowed = h->stats.overflow != 0;
    if (h->previous_valid && frame_delta >= 1 && frame_delta <= 8 && !overflowed) {
        pair_frames(h, frame_delta, max_move);
        h->previous_valid = !h->current.empty();
    } else {
        h->stats.unmatched = h->stats.captured;
        h->previous_valid = !overflowed && !h->current.empty();
    }
    index_current(h);
    return 1;
}

int psx_projection_replay_begin(PsxProjectionHistory* h, uint32_t weight_q16) {
    if (!h || !g_psx_render_pass_active) return 0;
    h->capturing = 0;
    h->replaying = 1;
    h->used.assign(h->current.size(), 0);
    h->stats.replayed = 0;
    h->replay_weight = (weight_q16 > 65536u ? 65536u : weight_q16) / 65536.0;
    activate(h);
    return 1;
}

void psx_projection_replay_end(PsxProjectionHistory* h) {
    if (!h) return;
    h->replaying = 0;
    deactivate(h);
}

void psx_projection_stats(const PsxProjectionHistory* h, PsxProjectionStats* out) {
    if (!out) return;
    *out = h ? h->stats : PsxProjectionStats{};
}

int psx_projection_command(CPUState* cpu, uint32_t command) {
    PsxProjectionHistory* h = s_active;
    const uint32_t op = command & 0x3Fu;
    if (!h || !cpu || (op != 0x01u && op != 0x30u)) return 0;
    if (h->replaying && !g_psx_render_pass_active) {
        h->replaying = 0;  // the pass ended without a replay end
        deactivate(h);
        return 0;
    }
    Record r = make_record(cpu, command);
    if (h->capturing && !g_psx_render_pass_active) {
        if (h->current.size() >= h->capacity)
            h->stats.overflow++;
        else
            h->current.push_back(r);
        return 0;
    }
    if (!h->replaying || !g_psx_render_pass_active) return 0;
    const auto found = h->index.find(r.key);
    if (found == h->index.end()) return 0;
    for (uint32_t i : found->second) {
        const Record& c = h->current[i];
        if (h->used[i] || !same_projection(c, r) || !same_matrix(c.current, r.current)) continue;
        h->used[i] = 1;
        if (!c.blendable || same_matrix(c.previous, c.current)) return 0;
        PsxMotionMatrix blended;
        psx_motion_blend_matrix(&c.previous, &c.current, &blended, h->replay_weight, kAngleLimit);
        set_gte_matrix(cpu, blended);
        h->stats.replayed++;
        return 1;
    }
    return 0;
}

}  // extern "C"

// Frame generation: the primitive list and the camera-motion fit (frame_gen.h).
#include "render/frame_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

namespace {

struct Source {
    uint32_t id;
    float x, y, z, h;
};

bool source_less(const Source& a, const Source& b) {
    if (a.id != b.id) return a.id < b.id;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}
bool source_same(const Source& a, const Source& b) { return a.id == b.id && a.x == b.x && a.y == b.y && a.z == b.z; }

struct Vec3 {
    double x, y, z;
};
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Pair {
    Source b;  // the later candidate (its h is the pair's)
    Vec3 a;    // the earlier position
};

struct Motion {
    double q[4];
    double t[3];
};

Vec3 apply(const Motion& m, Vec3 p) {
    double r[9];
    q_to_m(m.q, r);
    return {r[0] * p.x + r[1] * p.y + r[2] * p.z + m.t[0], r[3] * p.x + r[4] * p.y + r[5] * p.z + m.t[1],
            r[6] * p.x + r[7] * p.y + r[8] * p.z + m.t[2]};
}

// The eigenvector of the largest eigenvalue of a symmetric 4 x 4 matrix by cyclic Jacobi rotations.
bool largest_eigenvector(double a[4][4], double out[4]) {
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int sweep = 0; sweep < 50; sweep++) {
        double off = 0;
        for (const auto& pq : kPairs) off += a[pq[0]][pq[1]] * a[pq[0]][pq[1]];
        if (off < 1e-30) break;
        for (const auto& pq : kPairs) {
            const int p = pq[0], q = pq[1];
            if (std::fabs(a[p][q]) < 1e-300) continue;
            const double tau = (a[q][q] - a[p][p]) / (2 * a[p][q]);
            const double t = (tau >= 0 ? 1.0 : -1.0) / (std::fabs(tau) + std::sqrt(1 + tau * tau));
            const double c = 1 / std::sqrt(1 + t * t), s = t * c;
            for (int k = 0; k < 4; k++) {  // columns p and q
                const double akp = a[k][p], akq = a[k][q];
                a[k][p] = c * akp - s * akq;
                a[k][q] = s * akp + c * akq;
            }
            for (int k = 0; k < 4; k++) {  // rows p and q
                const double apk = a[p][k], aqk = a[q][k];
                a[p][k] = c * apk - s * aqk;
                a[q][k] = s * apk + c * aqk;
            }
            for (int k = 0; k < 4; k++) {
                const double vkp = v[k][p], vkq = v[k][q];
                v[k][p] = c * vkp - s * vkq;
                v[k][q] = s * vkp + c * vkq;
            }
        }
    }
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (a[i][i] > a[best][best]) best = i;
    double len = 0;
    for (int i = 0; i < 4; i++) len += v[i][best] * v[i][best];
    len = std::sqrt(len);
    if (!(len > 0)) return false;
    const double sign = v[0][best] < 0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; i++) out[i] = sign * v[i][best] / len;
    return true;
}

// Horn's absolute orientation over the chosen pairs: the rotation and translation taking A to B.
bool solve(const std::vector<Pair>& pairs, const size_t* pick, size_t n, Motion* m) {
    Vec3 ca{0, 0, 0}, cb{0, 0, 0};
    for (size_t i = 0; i < n; i++) {
        const Pair& p = pairs[pick[i]];
        ca = {ca.x + p.a.x, ca.y + p.a.y, ca.z + p.a.z};
        cb = {cb.x + p.b.x, cb.y + p.b.y, cb.z + p.b.z};
    }
    ca = {ca.x / double(n), ca.y / double(n), ca.z / double(n)};
    cb = {cb.x / double(n), cb.y / double(n), cb.z / double(n)};
    double s[3][3] = {};
    for (size_t i = 0; i < n; i++) {
        const Pair& p = pairs[pick[i]];
        const Vec3 a = sub(p.a, ca), b = sub(Vec3{p.b.x, p.b.y, p.b.z}, cb);
        const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) s[r][c] += av[r] * bv[c];
    }
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2], yx = s[1][0], yy = s[1][1], yz = s[1][2], zx = s[2][0],
                 zy = s[2][1], zz = s[2][2];
    double nm[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                       {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                       {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                       {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    if (!largest_eigenvector(nm, m->q)) return false;
    const Motion rot{{m->q[0], m->q[1], m->q[2], m->q[3]}, {0, 0, 0}};
    const Vec3 rca = apply(rot, ca);
    m->t[0] = cb.x - rca.x, m->t[1] = cb.y - rca.y, m->t[2] = cb.z - rca.z;
    return true;
}

bool is_inlier(const Motion& m, const Pair& p, float inlier_px) {
    const Vec3 d = sub(apply(m, p.a), Vec3{p.b.x, p.b.y, p.b.z});
    const double tol = double(inlier_px) * std::max(std::fabs(double(p.b.z)), 1.0) / std::max(double(p.b.h), 1.0);
    return dot(d, d) < tol * tol;
}

size_t mark(const Motion& m, const std::vector<Pair>& pairs, float inlier_px, std::vector<uint8_t>* flags) {
    size_t n = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const bool in = is_inlier(m, pairs[i], inlier_px);
        if (flags) (*flags)[i] = in;
        n += in;
    }
    return n;
}

std::vector<Source> gather(const FgPrimList* list, uint32_t key) {
    std::vector<Source> out;
    for (uint32_t i = 0; i < list->count; i++) {
        const FgPrim& p = list->items[i];
        if (p.view_key != key) continue;
        for (int v = 0; v < 3; v++)
            if (p.source[v]) out.push_back({p.source[v], p.cam[v][0], p.cam[v][1], p.cam[v][2], p.h[v]});
    }
    std::sort(out.begin(), out.end(), source_less);
    out.erase(std::unique(out.begin(), out.end(), source_same), out.end());
    return out;
}

std::vector<Pair> pair_up(const std::vector<Source>& a, const std::vector<Source>& b) {
    std::vector<Pair> pairs;
    for (const Source& sb : b) {
        const auto lo = std::lower_bound(a.begin(), a.end(), sb.id, [](const Source& s, uint32_t id) { return s.id < id; });
        double nearest = -1, second = -1;
        const Source* best = nullptr;
        for (auto it = lo; it != a.end() && it->id == sb.id; ++it) {
            const Vec3 d = sub(Vec3{it->x, it->y, it->z}, Vec3{sb.x, sb.y, sb.z});
            const double dist = std::sqrt(dot(d, d));
            if (!best || dist < nearest) {
                second = best ? nearest : -1;
                nearest = dist;
                best = &*it;
            } else if (second < 0 || dist < second) {
                second = dist;
            }
        }
        if (best && (second < 0 || nearest <= 0.5 * second)) pairs.push_back({sb, Vec3{best->x, best->y, best->z}});
    }
    return pairs;
}

double median_depth(const std::vector<Source>& b) {
    if (b.empty()) return 0;
    float lo = b[0].z, hi = b[0].z;
    for (const Source& s : b) lo = std::min(lo, s.z), hi = std::max(hi, s.z);
    if (!(hi > lo)) return lo;
    uint32_t bins[64] = {};
    for (const Source& s : b) bins[int((s.z - lo) / (hi - lo) * 63.999f)]++;
    size_t running = 0;
    for (int i = 0; i < 64; i++) {
        running += bins[i];
        if (2 * running >= b.size()) return lo + (i + 0.5) * double(hi - lo) / 64;
    }
    return hi;
}

struct ViewFit {
    std::vector<Source> b;
    std::vector<Pair> pairs;
    std::vector<uint8_t> inlier;
};

bool fit_view(const FgPrimList* la, const FgPrimList* lb, const FgFitConfig& c, FgFitView* view, ViewFit* out) {
    const std::vector<Source> a = gather(la, view->key);
    out->b = gather(lb, view->key);
    out->pairs = pair_up(a, out->b);
    view->sources = uint32_t(out->b.size());
    view->pairs = uint32_t(out->pairs.size());
    const size_t n = out->pairs.size();
    if (n < c.min_pairs) return view->message = "few pairs", false;
    uint32_t s = uint32_t(n) ^ 0x9E3779B9u;
    auto draw = [&] {
        s = s * 1664525u + 1013904223u;
        return size_t((s >> 8) % uint32_t(n));
    };
    Motion best{};
    size_t best_inliers = 0;
    for (int round = 0; round < c.iterations; round++) {
        const size_t pick[3] = {draw(), draw(), draw()};
        if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
        Motion m;
        if (!solve(out->pairs, pick, 3, &m)) continue;
        const size_t inliers = mark(m, out->pairs, c.inlier_px, nullptr);
        if (inliers > best_inliers) best = m, best_inliers = inliers;
    }
    if (best_inliers <= 2) return view->message = "no consistent camera", false;
    out->inlier.assign(n, 0);
    for (int refine = 0; refine < 2; refine++) {
        if (mark(best, out->pairs, c.inlier_px, &out->inlier) <= 2) continue;
        std::vector<size_t> pick;
        for (size_t i = 0; i < n; i++)
            if (out->inlier[i]) pick.push_back(i);
        Motion m;
        if (solve(out->pairs, pick.data(), pick.size(), &m)) best = m;
    }
    const size_t inliers = mark(best, out->pairs, c.inlier_px, &out->inlier);
    std::memcpy(view->rotation, best.q, sizeof best.q);
    std::memcpy(view->translation, best.t, sizeof best.t);
    view->inliers = uint32_t(inliers);
    const double median = median_depth(out->b);
    const double move = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
    if (double(inliers) < double(n) * c.min_inlier_ratio || inliers < c.min_pairs)
        return view->message = "few inliers", false;
    if (2 * std::acos(std::min(std::fabs(best.q[0]), 1.0)) > c.max_turn)
        return view->message = "camera turned too far", false;
    if (median > 0 && move > c.max_move * median) return view->message = "camera moved too far", false;
    view->ok = 1;
    return true;
}

void reset_vertices(FgVertex* v, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) v[i] = FgVertex{FG_VERTEX_NONE, 255, 0, 0, 0, 0};
}

int fit_views(const FgPrimList* a, const FgPrimList* b, const FgFitConfig* c, FgFit* fit, FgVertex* vertices) {
    const uint32_t nv = b->count * 3;
    uint32_t view_prims[4] = {};
    for (uint32_t i = 0; i < b->count; i++) {
        const FgPrim& p = b->items[i];
        if (!p.source[0] && !p.source[1] && !p.source[2]) continue;
        uint32_t k = 0;
        while (k < fit->view_count && fit->views[k].key != p.view_key) k++;
        if (k == fit->view_count) {
            if (k == 4) return fit->message = "too many views", 0;
            fit->views[k].key = p.view_key;
            std::memcpy(fit->views[k].rect, p.view_rect, sizeof p.view_rect);
            fit->view_count++;
        }
        view_prims[k]++;
    }
    if (!fit->view_count) return fit->message = "no projections", 0;
    bool failed = false, any_ok = false;
    for (uint32_t k = 0; k < fit->view_count; k++) {
        FgFitView& view = fit->views[k];
        ViewFit vf;
        if (!fit_view(a, b, *c, &view, &vf)) {
            if (view_prims[k] >= c->min_pairs && !failed) failed = true, fit->message = view.message;
            continue;
        }
        any_ok = true;
        for (uint32_t i = 0; i < b->count; i++) {
            const FgPrim& p = b->items[i];
            if (p.view_key != view.key) continue;
            for (int v = 0; v < 3; v++) {
                if (!p.source[v]) continue;
                FgVertex& out = vertices[i * 3 + uint32_t(v)];
                out.state = FG_VERTEX_STATIC;
                out.view = uint8_t(k);
                const Source key{p.source[v], p.cam[v][0], p.cam[v][1], p.cam[v][2], 0};
                const auto it = std::lower_bound(vf.pairs.begin(), vf.pairs.end(), key,
                                                 [](const Pair& pr, const Source& s) { return source_less(pr.b, s); });
                if (it == vf.pairs.end() || !source_same(it->b, key)) continue;
                out.paired = 1;
                const Vec3 d = sub(it->a, Vec3{key.x, key.y, key.z});
                if (!vf.inlier[size_t(it - vf.pairs.begin())] &&
                    std::sqrt(dot(d, d)) < std::fabs(double(key.z)) * c->lock_tol + 1) {
                    out.state = FG_VERTEX_LOCKED;
                    out.ax = float(it->a.x), out.ay = float(it->a.y), out.az = float(it->a.z);
                }
            }
        }
    }
    if (failed && !(c->allow_partial && any_ok)) {
        reset_vertices(vertices, nv);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

void fg_prims_reset(FgPrimList* list) { list->count = 0; }

void fg_prims_free(FgPrimList* list) {
    std::free(list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
    if (list->count == list->capacity) {
        const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
        if (cap < list->capacity) return 0;
        void* grown = std::realloc(list->items, size_t(cap) * sizeof(FgPrim));
        if (!grown) return 0;
        list->items = static_cast<FgPrim*>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}

uint32_t fg_hash(uint32_t seed, const uint32_t* words, uint32_t n) {
    uint32_t h = seed;
    for (uint32_t i = 0; i < n; i++)
        for (int b = 0; b < 4; b++) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

void fg_cam_defaults(FgFitConfig* c) {
    *c = FgFitConfig{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

void q_to_m(const double q[4], double m[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgFitConfig* c, FgFit* fit, FgVertex* vertices) {
    *fit = FgFit{};
    fit->reproject = c->reproject;
    fit->prim_count = b->count;
    reset_vertices(vertices, b->count * 3);
    if (!b->count) {
        fit->message = "no projections";
        return 0;
    }
    int ok;
    try {
        ok = fit_views(a, b, c, fit, vertices);
    } catch (const std::bad_alloc&) {
        fit->message = "out of memory";
        ok = 0;
        reset_vertices(vertices, b->count * 3);
    }
    if (!ok) return 0;
    fit->ok = 1;
    for (uint32_t i = 0; i < b->count; i++) {
        FgVertex* v = vertices + i * 3;
        const bool touches_camera = v[0].state == FG_VERTEX_LOCKED || v[1].state == FG_VERTEX_LOCKED ||
                                    v[2].state == FG_VERTEX_LOCKED;
        if (touches_camera)
            for (int k = 0; k < 3; k++)
                if (v[k].state == FG_VERTEX_STATIC && !v[k].paired) v[k].state = FG_VERTEX_FOLLOW;
        const int unknown = (v[0].state == FG_VERTEX_NONE) + (v[1].state == FG_VERTEX_NONE) +
                            (v[2].state == FG_VERTEX_NONE);
        if (unknown == 1 || unknown == 2) {
            const uint8_t view = v[2].view != 255 ? v[2].view : v[1].view != 255 ? v[1].view : v[0].view;
            for (int k = 0; k < 3; k++)
                if (v[k].state == FG_VERTEX_NONE && !b->items[i].source[k]) v[k].state = FG_VERTEX_FOLLOW, v[k].view = view;
        }
    }
    for (uint32_t i = 0; i < b->count * 3; i++) {
        switch (vertices[i].state) {
        case FG_VERTEX_STATIC: fit->static_vertices++; break;
        case FG_VERTEX_LOCKED: fit->locked_vertices++; break;
        case FG_VERTEX_FOLLOW: fit->follow_vertices++; break;
        default: fit->unknown_vertices++; break;
        }
    }
    return 1;
}

// ---- scheduling ----

int32_t fg_slots(double period, double hz) {
    if (period <= 0 || hz <= 0) return 0;
    const double x = period * hz;
    for (int n = 1; n < 64; n++)
        if (n / x >= 0.985) return n;
    return 64;
}

double fg_plan_hz(double period, double hz) {
    if (period <= 0 || hz <= 0) return hz;
    return fg_slots(period, hz) / period;
}

int32_t fg_plan(int32_t ceiling, double period, double plan_hz, double real_cost, double gen_cost, double fraction) {
    if (period <= 0 || plan_hz <= 0 || ceiling <= 0) return 0;
    const int64_t slots = int64_t(std::floor(plan_hz * period + 0.5));
    if (slots <= 1) return 0;
    const double budget = period * fraction;
    const double left = real_cost > 0 ? budget - real_cost : budget;
    if (left <= 0) return 0;
    if (gen_cost <= 0) return left >= budget / 3 ? 1 : 0;
    const double k = std::floor(left / gen_cost);
    const double n = std::min({double(ceiling), double(slots - 1), k});
    return n < 0 ? 0 : int32_t(n);
}

double fg_step_s(int32_t n, double period, double hz) {
    if (hz > 0) return 1 / hz;
    if (period <= 0) return 0;
    return n <= 0 ? period : period / (n + 1);
}

uint64_t fg_next_due(uint64_t prev, uint64_t now, uint64_t step) {
    if (prev != 0 && prev <= now && now - prev < step / 2) return prev + step;
    return now + step;
}

double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t period) {
    if (period == 0) return 0;
    const double phase = (double(elapsed) + double(step)) / double(period);
    return phase >= 0.985 ? 0 : phase;
}

void fg_breaker_init(FgBreaker* b, double base, double max, double window) {
    *b = FgBreaker{-1e30, 0, -1e30, base, max, window, 0, nullptr};
}

void fg_breaker_trip(FgBreaker* b, const char* reason, double now) {
    b->trips++;
    b->reason = reason;
    if (b->reopen_at > now) return;
    if (b->backoff > 0 && now - b->last_hold_end <= b->window) b->backoff = std::min(2 * b->backoff, b->max);
    else b->backoff = b->base;
    b->reopen_at = b->last_hold_end = now + b->backoff;
}

int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->reopen_at; }

void fg_ceiling_init(FgCeiling* c, int32_t max, double step) { *c = FgCeiling{max, max, -1e30, step}; }

void fg_ceiling_trip(FgCeiling* c, int32_t n, double now) {
    if (n <= 0) return;
    c->cur = std::min(c->cur, std::max(n, 2) - 1);
    c->last = now;
}

int32_t fg_ceiling_get(FgCeiling* c, double now) {
    while (c->cur < c->max && now - c->last >= c->step) {
        c->cur++;
        c->last = c->last < -1e29 ? now : c->last + c->step;
    }
    return c->cur;
}

void fg_cost_init(FgCost* c, double base, double max) {
    *c = FgCost{};
    c->over_since = -1;
    c->probe_interval = c->probe_base = base;
    c->probe_max = max;
}

void fg_cost_cold(FgCost* c, int32_t n) { c->cold = std::max(c->cold, n); }

void fg_cost_add(FgCost* c, double measured, double budget) {
    if (measured <= 0) return;
    if (c->cold > 0) {
        c->cold--;
        c->skipped++;
        return;
    }
    c->samples++;
    if (c->probing) {
        c->probing = 0;
        c->ema = measured;
        if (budget > 0 && measured > budget) {
            c->probe_interval = std::min(2 * c->probe_interval, c->probe_max);
        } else {
            c->probe_interval = c->probe_base;
            c->over_since = -1;
        }
        return;
    }
    if (c->ema <= 0) {
        c->ema = measured;
    } else {
        const double sample = c->clamp_outliers ? std::min(measured, 4 * c->ema) : measured;
        c->ema = 0.8 * c->ema + 0.2 * sample;
    }
    if (budget <= 0 || c->ema <= budget) c->over_since = -1;
}

double fg_cost_estimate(FgCost* c, double now, double budget) {
    if (c->ema <= 0) return 0;
    if (c->probing) {
        if (now - c->probe_start < c->probe_interval) return c->ema;
        c->probing = 0;
        c->over_since = now;
    }
    if (budget > 0 && c->ema > budget) {
        if (c->over_since < 0) {
            c->over_since = now;
            return c->ema;
        }
        if (now - c->over_since >= c->probe_interval) {
            c->probes++;
            c->probing = 1;
            c->over_since = c->probe_start = now;
            return 0;
        }
        return c->ema;
    }
    c->over_since = -1;
    return c->ema;
}

int fg_pace_note(FgPace* p, double now, double period, double tolerance) {
    if (period <= 0) return 0;
    if (!p->started) {
        p->started = 1;
        p->expected = now + period;
        return 0;
    }
    const int late = now > p->expected + tolerance;
    const double base = late || now < p->expected - period ? now : p->expected;
    p->expected = base + period;
    return late;
}

// ---- placement ----

}  // extern "C"

namespace {

// A view's motion interpolated to t: R and R_t as matrices, T the full translation.
struct ViewMotion {
    double r[9], rt[9], tr[3], t;
    // B's camera space to the space at t: R_t Rᵀ (p - T) + t T.
    Vec3 from_b(Vec3 p) const {
        const double q[3] = {p.x - tr[0], p.y - tr[1], p.z - tr[2]};
        double u[3], out[3];
        for (int i = 0; i < 3; i++) u[i] = r[i] * q[0] + r[3 + i] * q[1] + r[6 + i] * q[2];  // Rᵀ q
        for (int i = 0; i < 3; i++) out[i] = rt[3 * i] * u[0] + rt[3 * i + 1] * u[1] + rt[3 * i + 2] * u[2] + t * tr[i];
        return {out[0], out[1], out[2]};
    }
};

ViewMotion interpolate(const FgFitView& v, double t) {
    ViewMotion m{};
    q_to_m(v.rotation, m.r);
    const double w = v.rotation[0], c = std::min(std::fabs(w), 1.0), half = std::acos(c);
    const double s = std::sqrt(std::max(1 - c * c, 0.0));
    double qt[4] = {1, 0, 0, 0};
    if (s > 1e-9) {
        const double sign = w < 0 ? -1 : 1, sn = std::sin(half * t);
        qt[0] = std::cos(half * t);
        for (int i = 1; i < 4; i++) qt[i] = sign * v.rotation[i] / s * sn;
    }
    q_to_m(qt, m.rt);
    std::memcpy(m.tr, v.translation, sizeof m.tr);
    m.t = t;
    return m;
}

bool moved_state(uint8_t state) { return state == FG_VERTEX_STATIC || state == FG_VERTEX_LOCKED; }

struct Sum {
    double dx = 0, dy = 0;
    uint32_t n = 0;
};
using PosKey = std::pair<long, long>;

// State-3 vertices lying on an edge whose ends are placed take the displacement of their point on that edge.
void follow_edges(const FgPrimList* b, const FgVertex* vx, const float* x, const float* y, std::vector<double>& dx,
                  std::vector<double>& dy, std::vector<uint8_t>& on_edge) {
    const size_t n = size_t(b->count) * 3;
    int x0 = 128, y0 = 128, x1 = -64, y1 = -64;
    for (size_t i = 0; i < n; i++) {
        x0 = std::min(x0, int(std::floor(x[i] / 16))), x1 = std::max(x1, int(std::floor(x[i] / 16)));
        y0 = std::min(y0, int(std::floor(y[i] / 16))), y1 = std::max(y1, int(std::floor(y[i] / 16)));
    }
    x0 = std::max(x0, -64), y0 = std::max(y0, -64), x1 = std::min(x1, 128), y1 = std::min(y1, 128);
    if (x0 > x1 || y0 > y1) return;
    const int gw = x1 - x0 + 1, gh = y1 - y0 + 1;
    std::vector<int> head(size_t(gw) * size_t(gh), -1), next(n, -1);
    std::vector<double> best(n, 0.75);
    for (size_t i = 0; i < n; i++) {
        if (vx[i].state != FG_VERTEX_FOLLOW) continue;
        const int cx = int(std::floor(x[i] / 16)) - x0, cy = int(std::floor(y[i] / 16)) - y0;
        if (cx < 0 || cy < 0 || cx >= gw || cy >= gh) continue;
        next[i] = head[size_t(cy) * size_t(gw) + size_t(cx)];
        head[size_t(cy) * size_t(gw) + size_t(cx)] = int(i);
    }
    for (uint32_t p = 0; p < b->count; p++)
        for (int e = 0; e < 3; e++) {
            const size_t a = p * 3 + size_t(e), c = p * 3 + size_t((e + 1) % 3);
            if (!moved_state(vx[a].state) || !moved_state(vx[c].state)) continue;
            const double ex = double(x[c]) - x[a], ey = double(y[c]) - y[a], len2 = ex * ex + ey * ey;
            if (len2 < 1) continue;
            const int cx0 = std::max(int(std::floor(std::min(x[a], x[c]) / 16)) - x0, 0);
            const int cx1 = std::min(int(std::floor(std::max(x[a], x[c]) / 16)) - x0, gw - 1);
            const int cy0 = std::max(int(std::floor(std::min(y[a], y[c]) / 16)) - y0, 0);
            const int cy1 = std::min(int(std::floor(std::max(y[a], y[c]) / 16)) - y0, gh - 1);
            if (cx0 > cx1 || cy0 > cy1 || int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) continue;
            for (int cy = cy0; cy <= cy1; cy++)
                for (int cx = cx0; cx <= cx1; cx++)
                    for (int v = head[size_t(cy) * size_t(gw) + size_t(cx)]; v >= 0; v = next[size_t(v)]) {
                        const double s = ((x[v] - x[a]) * ex + (y[v] - y[a]) * ey) / len2;
                        if (!(s > 0 && s < 1)) continue;
                        const double px = x[a] + s * ex - x[v], py = y[a] + s * ey - y[v];
                        const double dist = std::sqrt(px * px + py * py);
                        if (dist >= best[size_t(v)]) continue;
                        best[size_t(v)] = dist;
                        on_edge[size_t(v)] = 1;
                        dx[size_t(v)] = dx[a] + s * (dx[c] - dx[a]);
                        dy[size_t(v)] = dy[a] + s * (dy[c] - dy[a]);
                    }
        }
}

PosKey pos_key(float x, float y) { return {std::lrintf(16 * x), std::lrintf(16 * y)}; }

void place(const FgPrimList* b, FgFit* fit, const FgVertex* vx, float* out_x, float* out_y, FgMargins* margins,
           double t) {
    const size_t n = size_t(b->count) * 3;
    std::vector<ViewMotion> motion;
    for (uint32_t v = 0; v < fit->view_count; v++) motion.push_back(interpolate(fit->views[v], t));
    std::vector<double> dx(n, 0), dy(n, 0);
    uint32_t clamps = 0, stretched = 0;
    bool any_follow = false;
    for (size_t i = 0; i < n; i++) {
        const FgVertex& v = vx[i];
        any_follow |= v.state == FG_VERTEX_FOLLOW;
        if (!moved_state(v.state)) continue;
        const FgPrim& prim = b->items[i / 3];
        const int k = int(i % 3);
        const Vec3 p{prim.cam[k][0], prim.cam[k][1], prim.cam[k][2]};
        Vec3 q;
        if (v.state == FG_VERTEX_LOCKED) {
            q = {v.ax + (p.x - v.ax) * t, v.ay + (p.y - v.ay) * t, v.az + (p.z - v.az) * t};
        } else {
            if (v.view >= motion.size()) continue;
            q = motion[v.view].from_b(p);
        }
        if (p.z < 1) continue;
        const double clamp = std::max(0.25 * p.z, 16.0), h = prim.h[k];
        if (q.z < clamp) clamps++, q.z = clamp;
        dx[i] = q.x * h / q.z - p.x * h / p.z;
        dy[i] = q.y * h / q.z - p.y * h / p.z;
    }
    std::vector<uint8_t> on_edge(n, 0);
    if (any_follow) follow_edges(b, vx, out_x, out_y, dx, dy, on_edge);
    if (any_follow) {
        std::map<PosKey, Sum> joints;
        for (uint32_t p = 0; p < b->count; p++) {
            Sum m;
            for (int k = 0; k < 3; k++) {
                const size_t i = p * 3 + size_t(k);
                if (!moved_state(vx[i].state) || std::isnan(dx[i]) || std::isnan(dy[i])) continue;
                m.dx += dx[i], m.dy += dy[i], m.n++;
            }
            if (!m.n) continue;
            m.dx /= m.n, m.dy /= m.n;
            double spread = 0;
            for (int k = 0; k < 3; k++) {
                const size_t i = p * 3 + size_t(k);
                if (!moved_state(vx[i].state) || std::isnan(dx[i]) || std::isnan(dy[i])) continue;
                spread = std::max(spread, (dx[i] - m.dx) * (dx[i] - m.dx) + (dy[i] - m.dy) * (dy[i] - m.dy));
            }
            for (int k = 0; k < 3; k++) {
                const size_t i = p * 3 + size_t(k);
                if (vx[i].state != FG_VERTEX_FOLLOW || on_edge[i]) continue;
                Sum& s = joints[pos_key(out_x[i], out_y[i])];
                s.dx += m.dx, s.dy += m.dy, s.n++;
                if (spread > 1) stretched++;
            }
        }
        for (size_t i = 0; i < n; i++) {
            if (vx[i].state != FG_VERTEX_FOLLOW || on_edge[i]) continue;
            const auto it = joints.find(pos_key(out_x[i], out_y[i]));
            if (it != joints.end()) dx[i] = it->second.dx / it->second.n, dy[i] = it->second.dy / it->second.n;
        }
    }
    // Welding: vertices at one position of one view move together, so neighbouring triangles stay closed.
    std::map<PosKey, Sum> weld;
    auto weld_key = [&](size_t i) {
        const PosKey k = pos_key(out_x[i], out_y[i]);
        return PosKey{k.first ^ long(uint32_t(int8_t(vx[i].view)) << 24), k.second};
    };
    for (size_t i = 0; i < n; i++) {
        if (vx[i].state == FG_VERTEX_NONE) continue;
        Sum& s = weld[weld_key(i)];
        s.dx += dx[i], s.dy += dy[i], s.n++;
    }
    for (size_t i = 0; i < n; i++) {
        if (vx[i].state == FG_VERTEX_NONE) continue;
        const Sum& s = weld[weld_key(i)];
        dx[i] = s.dx / s.n, dy[i] = s.dy / s.n;
    }
    fit->depth_clamps = clamps;
    fit->stretched_joints = stretched;
    if (fit->reproject) {
        auto area = [&](uint32_t v) {
            const float* r = fit->views[v].rect;
            return std::max(double(r[2] - r[0]) * double(r[3] - r[1]), 0.0);
        };
        double largest = 0;
        for (uint32_t v = 0; v < fit->view_count; v++) largest = std::max(largest, area(v));
        for (size_t i = 0; i < n; i++)
            if (vx[i].view < fit->view_count && area(vx[i].view) < 0.15 * largest) dx[i] = dy[i] = 0;
    }
    for (size_t i = 0; i < n; i++) {
        const float x = out_x[i], y = out_y[i];
        out_x[i] = float(x + dx[i]);
        out_y[i] = float(y + dy[i]);
        if (!margins || vx[i].view >= 4 || vx[i].view >= fit->view_count || vx[i].state == FG_VERTEX_NONE ||
            std::isnan(dx[i]))
            continue;
        const float* r = fit->views[vx[i].view].rect;
        const int v = vx[i].view;
        if (x <= r[0] + 1) margins->left[v] = std::max(margins->left[v], float(x + dx[i] - r[0]));
        if (y <= r[1] + 1) margins->top[v] = std::max(margins->top[v], float(y + dy[i] - r[1]));
        if (x >= r[2] - 1) margins->right[v] = std::max(margins->right[v], float(r[2] - (x + dx[i])));
        if (y >= r[3] - 1) margins->bottom[v] = std::max(margins->bottom[v], float(r[3] - (y + dy[i])));
    }
}

bool has_source(const FgPrim& p) { return p.source[0] || p.source[1] || p.source[2]; }

}  // namespace

extern "C" {

void fg_cam_place(const FgPrimList* b, FgFit* fit, const FgVertex* vertices, float* out_x, float* out_y,
                  FgMargins* margins, double t) {
    if (margins) *margins = FgMargins{};
    for (uint32_t p = 0; p < b->count; p++)
        for (int k = 0; k < 3; k++) out_x[p * 3 + uint32_t(k)] = b->items[p].sx[k], out_y[p * 3 + uint32_t(k)] = b->items[p].sy[k];
    if (!fit->ok || t >= 1) return;
    try {
        place(b, fit, vertices, out_x, out_y, margins, t < 0 ? 0 : t);
    } catch (const std::bad_alloc&) {
        // Positions stay where list B has them.
    }
}

int fg_view_affine(const FgFit* fit, int view, float m[9], float c[3], double t) {
    if (!fit || view < 0 || uint32_t(view) >= fit->view_count) return 0;
    const ViewMotion vm = interpolate(fit->views[view], t);
    double mm[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)  // R_t Rᵀ
            mm[3 * i + j] = vm.rt[3 * i] * vm.r[3 * j] + vm.rt[3 * i + 1] * vm.r[3 * j + 1] + vm.rt[3 * i + 2] * vm.r[3 * j + 2];
    for (int i = 0; i < 9; i++) m[i] = float(mm[i]);
    for (int i = 0; i < 3; i++)
        c[i] = float(t * vm.tr[i] - (mm[3 * i] * vm.tr[0] + mm[3 * i + 1] * vm.tr[1] + mm[3 * i + 2] * vm.tr[2]));
    return 1;
}

int fg_view_affine_older(const FgFit* fit, int view, float m[9], float c[3], double t) {
    if (!fit || view < 0 || uint32_t(view) >= fit->view_count) return 0;
    const ViewMotion vm = interpolate(fit->views[view], t);
    for (int i = 0; i < 9; i++) m[i] = float(vm.rt[i]);
    for (int i = 0; i < 3; i++) c[i] = float(t * vm.tr[i]);
    return 1;
}

void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, float* x, float* y, double t, float tolerance) {
    if (!a || !b || !(t > 0 && t < 1)) return;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < a->count; i++) {
        const FgPrim& pa = a->items[i];
        if (has_source(pa)) continue;
        int misses = 0;
        for (uint32_t j = cursor; j < b->count && misses < 8; j++) {
            const FgPrim& pb = b->items[j];
            if (has_source(pb)) continue;
            if (pb.identity != pa.identity || pb.view_key != pa.view_key) {
                misses++;
                continue;
            }
            cursor = j + 1;
            float d[6];
            bool small = true, moved = false;
            for (int k = 0; k < 3; k++) {
                d[2 * k] = pb.sx[k] - pa.sx[k], d[2 * k + 1] = pb.sy[k] - pa.sy[k];
                for (int e = 0; e < 2; e++) small &= std::fabs(d[2 * k + e]) <= tolerance, moved |= d[2 * k + e] != 0;
            }
            if (small && moved)
                for (int k = 0; k < 3; k++) {
                    x[i * 3 + uint32_t(k)] = float(pa.sx[k] + d[2 * k] * t);
                    y[i * 3 + uint32_t(k)] = float(pa.sy[k] + d[2 * k + 1] * t);
                }
            break;
        }
    }
}

void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float tolerance) {
    if (!a || !flags) return;
    std::memset(flags, 0, a->count);
    if (!b) return;
    std::vector<float> x(size_t(a->count) * 3), y(size_t(a->count) * 3);
    for (uint32_t i = 0; i < a->count; i++)
        for (int k = 0; k < 3; k++) x[i * 3 + uint32_t(k)] = a->items[i].sx[k], y[i * 3 + uint32_t(k)] = a->items[i].sy[k];
    fg_hud_lerp(a, b, x.data(), y.data(), 0.5, tolerance);
    for (uint32_t i = 0; i < a->count; i++) {
        const FgPrim& p = a->items[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        bool moved = false;
        for (int k = 0; k < 3; k++) moved |= x[i * 3 + uint32_t(k)] != p.sx[k] || y[i * 3 + uint32_t(k)] != p.sy[k];
        flags[i] = w <= 48 && h <= 48 && moved;
    }
}

double fg_unplaced_share(const FgPrimList* b, const FgFit* fit) {
    if (!b || !fit) return 0.0;
    double unit = 0.0;
    for (uint32_t v = 0; v < fit->view_count && v < 4; v++) {
        const float* r = fit->views[v].rect;
        unit = std::max(unit, double(r[2] - r[0]) * double(r[3] - r[1]));
    }
    if (!(unit > 0.0)) return 0.0;
    bool sources_seen = false;
    double area = 0.0;
    for (uint32_t i = 0; i < b->count; i++) {
        const FgPrim& p = b->items[i];
        if (has_source(p)) {
            sources_seen = true;
            continue;
        }
        if (!sources_seen || (p.extra[0] >= 1 && p.extra[1] >= 1 && p.extra[2] >= 1)) continue;
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        if (w <= 160 && h <= 120 && (w < 24 || h < 24)) continue;  // small: a sprite or an inset
        area += 0.5 * std::fabs(double(p.sx[1] - p.sx[0]) * double(p.sy[2] - p.sy[0]) -
                                double(p.sx[2] - p.sx[0]) * double(p.sy[1] - p.sy[0]));
    }
    return area / unit;
}

void fg_widen_views(FgFit* fit, int width, float margin) {
    if (!fit || !(margin > 0)) return;
    for (uint32_t v = 0; v < fit->view_count && v < 4; v++) {
        float* r = fit->views[v].rect;
        if (r[0] > 0 || r[2] < float(width - 1)) continue;
        r[0] -= margin;
        r[2] += margin;
    }
}

}  // extern "C"

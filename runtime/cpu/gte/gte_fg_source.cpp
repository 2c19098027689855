// Frame-generation source map: a flat cell per screen position stamped with the frame that claimed it, and a ring
// of projection records; nothing is cleared per frame, stamps age cells out and record numbers detect overwrites.
#include "runtime/cpu/gte/gte_fg_source.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/bus/dma_services.h"
#include "runtime/cpu/gte/gte.h"

namespace {

constexpr uint32_t kCells = 2048u * 2048u;
constexpr uint32_t kRing = 131072;

struct Cell {
    uint32_t primary, secondary, stamp;  // stamp = 2·f | ambiguous
};
struct Record {
    uint32_t number, hash, site;
    int32_t x, y, z;
    uint32_t h;
};

struct FgSource {
    Cell* map;
    Record* ring;
    uint32_t seq;
};
FgSource s;

bool on_screen(int32_t sx, int32_t sy) { return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023; }

Cell* cell_of(uint32_t sxy) {
    const int32_t sx = static_cast<int16_t>(sxy), sy = static_cast<int16_t>(sxy >> 16);
    if (!s.map || !on_screen(sx, sy)) return nullptr;
    return &s.map[uint32_t(sy + 1024) * 2048u + uint32_t(sx + 1024)];
}

uint32_t fnv1a(const uint8_t* p, size_t n) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The record still in the ring under that number, or null.
const Record* record(uint32_t n) {
    const Record& r = s.ring[n & (kRing - 1)];
    return n != 0 && r.number == n ? &r : nullptr;
}

bool near(const Record& a, const Record& b) {
    auto close = [](int32_t p, int32_t q) { return int64_t(p) - q >= -2 && int64_t(p) - q <= 2; };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

}  // namespace

extern "C" {

void gte_fg_source_set(int on) {
    if (on) {
        if (!s.map) s.map = static_cast<Cell*>(std::calloc(kCells, sizeof(Cell)));
        if (!s.ring) s.ring = static_cast<Record*>(std::calloc(kRing, sizeof(Record)));
    }
    if (!on || !s.map || !s.ring) {
        std::free(s.map);
        std::free(s.ring);
        s.map = nullptr;
        s.ring = nullptr;
    }
    Vexlan::GTE::gte_plain_gates_changed();
}

int gte_fg_source_enabled(void) { return s.map != nullptr; }

void gte_fg_source_note(uint32_t sxy, uint32_t site, const int16_t v[3], const int16_t rt[3][3], const int32_t tr[3],
                        uint32_t h) {
    Cell* c = cell_of(sxy);
    if (!c) return;
    uint32_t n = s.seq + 1;
    if (n == 0) n = 1;
    s.seq = n;
    Record& r = s.ring[n & (kRing - 1)];
    uint8_t bytes[16];
    put32(bytes, site);
    for (int i = 0; i < 3; ++i) put32(bytes + 4 + 4 * i, uint16_t(v[i]));
    const uint32_t hash = fnv1a(bytes, sizeof bytes);
    int32_t cam[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t sum = int64_t(tr[i]) * 0x1000 + int64_t(rt[i][0]) * v[0] + int64_t(rt[i][1]) * v[1] +
                            int64_t(rt[i][2]) * v[2];
        cam[i] = static_cast<int32_t>(sum >> 12);
    }
    r = {n, hash ? hash : 1u, site, cam[0], cam[1], cam[2], h};
    const uint32_t f = (uint32_t(s_frame_count) + 1) & 0x7FFFFFFFu;
    if ((c->stamp >> 1) != f) {
        *c = {n, 0, 2 * f};
        return;
    }
    if (const Record* p = record(c->primary); p && near(*p, r)) {
        if (r.hash < p->hash) c->primary = n;
        return;
    }
    if (c->secondary == 0) {
        c->secondary = n;
        return;
    }
    if (const Record* q = record(c->secondary); q && near(*q, r)) {
        if (r.hash < q->hash) c->secondary = n;
        return;
    }
    c->stamp |= 1;
}

int gte_fg_source_lookup(uint32_t sxy, GteFgSource out[2]) {
    const Cell* c = cell_of(sxy);
    if (!c || c->primary == 0 || (c->stamp & 1)) return 0;
    if (((uint32_t(s_frame_count) - (c->stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int count = 0;
    for (uint32_t n : {c->primary, c->secondary}) {
        const Record* r = record(n);
        if (r) out[count++] = {r->hash, r->site, r->x, r->y, r->z, r->h};
    }
    return count;
}

}  // extern "C"

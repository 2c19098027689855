// DuckStation-format pack: which replacements cover the texels a draw can sample. texupload entries are found through
// the tracked uploads the draw overlaps, texpage entries by hashing the page rectangles the pack has replacements
// for; paletted entries also need the live palette to hash as named. Answers are cached per query.
#include <algorithm>
#include <cstring>
#include <exception>

#include "textures/duckstation_texture_pack.h"
#include "textures/duckstation_texture_pack_internal.h"

namespace duckpack {

Rect intersection(const Rect& a, const Rect& b) {
    const uint32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const uint32_t right = std::min(a.x + a.w, b.x + b.w), bottom = std::min(a.y + a.h, b.y + b.h);
    return Rect{left, top, left < right ? right - left : 0, top < bottom ? bottom - top : 0};
}

void clear_match_cache(DuckTexturePack& pack) { pack.match_cache.clear(); }

}  // namespace duckpack

namespace {

using namespace duckpack;

constexpr uint64_t kEntryBudget = 4096;
constexpr uint64_t kGeometryBudget = 4096;
constexpr uint64_t kHashedBytesBudget = 4194304;
constexpr size_t kCandidateLimit = 256;
constexpr size_t kMatchCacheLimit = 256;

uint32_t page_width(int depth) { return depth == 0 ? 64 : depth == 1 ? 128 : 256; }

}  // namespace

bool duckpack::query_rect(const HdTextureDrawQuery* q, Rect* out) {
    if (!q || !q->vram || q->vram_words < kVramWords || q->depth > 2 || q->u_min > q->u_max || q->v_min > q->v_max)
        return false;
    if (q->page_x > 1023 || q->page_x % 64 != 0 || q->page_y > 256 || (q->page_y & 255) != 0) return false;
    if (q->page_x + page_width(q->depth) > 1024) return false;
    const uint32_t t = uint32_t(texels_per_word(q->depth));
    out->x = q->page_x + q->u_min / t;
    out->y = q->page_y + q->v_min;
    out->w = q->u_max / t + 1 - q->u_min / t;
    out->h = uint32_t(q->v_max) - q->v_min + 1;
    return out->w != 0 && out->h != 0 && q->page_x + q->u_max / t + 1 <= 1024 && q->page_y + q->v_max + 1u <= 512;
}

namespace {

bool palette_ok(const DuckTextureKey& key, const HdTextureDrawQuery& q) {
    if (key.palette_format == DUCK_TEXTURE_C16) return key.palette_hash == 0;
    if (key.palette_max < key.palette_min) return false;
    if (key.palette_format == DUCK_TEXTURE_P4 && key.palette_max > 15) return false;
    if (q.palette_x > 1023 || q.palette_y > 511 || q.palette_x % 16 != 0) return false;
    const uint32_t full = key.palette_format == DUCK_TEXTURE_P4 ? 15 : 255;
    uint32_t n;
    if (key.palette_min == 0 && key.palette_max == full) {
        n = std::min<uint32_t>(full + 1, 1024u - q.palette_x);
    } else {
        if (q.palette_x + uint32_t(key.palette_max) > 1023) return false;
        n = uint32_t(key.palette_max) - key.palette_min + 1;
    }
    return duck_texture_hash_words_le(q.vram + size_t(q.palette_y) * 1024 + q.palette_x, n) == key.palette_hash;
}

bool same_query(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b) {
    return a.page_x == b.page_x && a.page_y == b.page_y && a.depth == b.depth && a.u_min == b.u_min &&
           a.u_max == b.u_max && a.v_min == b.v_min && a.v_max == b.v_max && a.palette_x == b.palette_x &&
           a.palette_y == b.palette_y && a.vram == b.vram;
}

bool same_match(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    return a.key.kind == b.key.kind && a.key.palette_format == b.key.palette_format &&
           a.key.texture_hash == b.key.texture_hash && a.key.palette_hash == b.key.palette_hash &&
           a.key.palette_min == b.key.palette_min && a.key.palette_max == b.key.palette_max &&
           a.source_x == b.source_x && a.source_y == b.source_y && a.native_width == b.native_width &&
           a.native_height == b.native_height && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height;
}

struct Collector {
    DuckTexturePack& pack;
    const HdTextureDrawQuery& q;
    std::vector<DuckTextureMatch> candidates;
    uint64_t entries_seen = 0;
    bool over_budget = false;

    // Counts one examined entry; false once the entry budget is exceeded.
    bool count_entry() {
        if (++entries_seen > kEntryBudget) over_budget = true;
        return !over_budget;
    }
    // False once the candidate list is full.
    bool room() {
        if (candidates.size() > kCandidateLimit - 1) over_budget = true;
        return !over_budget;
    }
    void add(uint32_t position, int32_t source_x, int32_t source_y, int32_t x, int32_t y, int32_t right,
             int32_t bottom) {
        if (x >= right || y >= bottom) return;
        const Entry& e = pack.entries[position];
        DuckTextureMatch m{};
        m.key = e.key;
        m.entry = uint64_t(position) + 1;
        m.path = e.path.c_str();
        m.source_x = source_x;
        m.source_y = source_y;
        m.native_width = e.key.width;
        m.native_height = e.key.height;
        m.x = x;
        m.y = y;
        m.width = uint16_t(right - x);
        m.height = uint16_t(bottom - y);
        candidates.push_back(m);
    }
};

void collect_uploads(Collector& c, const Rect& qr) {
    const HdTextureDrawQuery& q = c.q;
    const int32_t t = texels_per_word(q.depth);
    for (const Upload& upload : c.pack.uploads) {
        if (!overlaps(upload.rect, qr)) continue;
        Source& source = *upload.source;
        source.used = 1;
        auto list = c.pack.upload_index[q.depth].find(source.texture_hash);
        if (list == c.pack.upload_index[q.depth].end()) continue;
        for (uint32_t position : list->second) {
            if (!c.count_entry()) return;
            const DuckTextureKey& k = c.pack.entries[position].key;
            if (k.source_width != source.rect.w || k.source_height != source.rect.h) continue;
            const Rect replaced{source.rect.x + k.offset_x / uint32_t(t), source.rect.y + k.offset_y,
                                k.width / uint32_t(t), k.height};
            if (!overlaps(replaced, qr)) continue;
            if (!c.room()) return;
            if (!palette_ok(k, q)) continue;
            const int32_t sx = (int32_t(source.rect.x) - q.page_x) * t + k.offset_x;
            const int32_t sy = int32_t(source.rect.y) - q.page_y + k.offset_y;
            const int32_t x = std::max({int32_t(q.u_min), sx, (int32_t(upload.rect.x) - q.page_x) * t});
            const int32_t y = std::max({int32_t(q.v_min), sy, int32_t(upload.rect.y) - q.page_y});
            const int32_t right = std::min({sx + int32_t(k.width), (int32_t(upload.rect.x + upload.rect.w) - q.page_x) * t,
                                            int32_t(q.u_max) + 1});
            const int32_t bottom = std::min({int32_t(upload.rect.y + upload.rect.h) - q.page_y, int32_t(q.v_max) + 1,
                                             sy + int32_t(k.height)});
            c.add(position, sx, sy, x, y, right, bottom);
        }
    }
}

void collect_pages(Collector& c, const Rect& qr) {
    const HdTextureDrawQuery& q = c.q;
    const uint32_t t = uint32_t(texels_per_word(q.depth));
    uint64_t geometries = 0, hashed = 0;
    for (const auto& [geometry, bucket] : c.pack.page_index[q.depth]) {
        const Rect v{q.page_x + bucket.offset_x / t, q.page_y + bucket.offset_y, bucket.width / t, bucket.height};
        if (!overlaps(v, qr)) continue;
        auto cached = std::find_if(c.pack.hash_cache.begin(), c.pack.hash_cache.end(),
                                   [&](const RectHash& h) { return h.rect == v && h.vram == q.vram; });
        if (cached == c.pack.hash_cache.end()) hashed += uint64_t(v.w) * v.h * 2;
        if (++geometries > kGeometryBudget || hashed > kHashedBytesBudget) {
            c.over_budget = true;
            return;
        }
        uint64_t hash;
        if (cached != c.pack.hash_cache.end()) {
            hash = cached->hash;
        } else {
            hash = duck_texture_hash_rect(q.vram, q.vram_words, v.x, v.y, v.w, v.h);
            const uint32_t limit = c.pack.options.max_hash_cache_entries;
            if (limit != 0) {
                if (c.pack.hash_cache.size() >= limit) c.pack.hash_cache.erase(c.pack.hash_cache.begin());
                c.pack.hash_cache.push_back(RectHash{v, hash, q.vram});
            }
        }
        auto list = bucket.by_hash.find(hash);
        if (list == bucket.by_hash.end()) continue;
        for (uint32_t position : list->second) {
            if (!c.count_entry() || !c.room()) return;
            const DuckTextureKey& k = c.pack.entries[position].key;
            if (!palette_ok(k, q)) continue;
            const int32_t gx = int32_t(bucket.offset_x), gy = int32_t(bucket.offset_y);
            const int32_t x = std::max({int32_t(q.u_min), gx, (int32_t(v.x) - q.page_x) * int32_t(t)});
            const int32_t y = std::max(int32_t(q.v_min), gy);
            const int32_t right = std::min({gx + int32_t(k.width), int32_t(q.u_max) + 1,
                                            (int32_t(v.x + v.w) - q.page_x) * int32_t(t)});
            const int32_t bottom =
                std::min({gy + int32_t(k.height), int32_t(q.v_max) + 1, int32_t(v.y + v.h) - q.page_y});
            c.add(position, gx, gy, x, y, right, bottom);
        }
    }
}

// Drops repeated matches, preferring the one whose semi-transparency agrees with the draw.
std::vector<DuckTextureMatch> deduplicate(const std::vector<DuckTextureMatch>& candidates, bool semi) {
    std::vector<DuckTextureMatch> kept;
    for (const DuckTextureMatch& m : candidates) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const DuckTextureMatch& k) { return same_match(k, m); });
        if (same == kept.end())
            kept.push_back(m);
        else if ((m.key.semi_transparent != 0) == semi && (same->key.semi_transparent != 0) != semi)
            *same = m;
    }
    return kept;
}

bool match_order(const DuckTextureMatch& a, const DuckTextureMatch& b) {
    if (a.key.kind != b.key.kind) return a.key.kind > b.key.kind;
    const uint32_t area_a = uint32_t(a.native_width) * a.native_height, area_b = uint32_t(b.native_width) * b.native_height;
    if (area_a != area_b) return area_a > area_b;
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

int answer(const MatchCache& element, DuckTextureMatch* out, uint64_t capacity, uint64_t* count) {
    if (capacity < element.matches.size()) return -1;
    std::copy(element.matches.begin(), element.matches.end(), out);
    *count = element.matches.size();
    return element.result;
}

}  // namespace

extern "C" {

int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* out, uint64_t capacity, uint64_t* count) {
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!out && capacity != 0)) return -1;
    try {
        Rect qr;
        if (!query_rect(query, &qr)) return 0;
        const uint32_t semi = semi_transparent != 0;
        for (const MatchCache& element : pack->match_cache)
            if (element.semi == semi && same_query(element.query, *query)) return answer(element, out, capacity, count);

        Collector c{*pack, *query, {}, 0, false};
        collect_uploads(c, qr);
        if (!c.over_budget) collect_pages(c, qr);
        MatchCache element;
        element.query = *query;
        element.semi = semi;
        if (c.over_budget) {
            if (!pack->budget_noted) {
                duckpack::note(*pack, "page candidate geometry/hash budget exceeded");
                pack->budget_noted = true;
            }
            element.result = -1;
        } else {
            std::vector<DuckTextureMatch> kept = deduplicate(c.candidates, semi != 0);
            if (kept.size() > kMaxMatches) {
                element.result = -1;
            } else if (std::any_of(kept.begin(), kept.end(),
                                   [&](const DuckTextureMatch& m) { return pack->entries[m.entry - 1].ambiguous; })) {
                element.result = 2;
            } else if (kept.empty()) {
                element.result = 0;
            } else {
                std::sort(kept.begin(), kept.end(), match_order);
                element.result = 1;
                element.matches = std::move(kept);
            }
        }
        if (pack->match_cache.size() > kMatchCacheLimit - 1) pack->match_cache.erase(pack->match_cache.begin());
        pack->match_cache.push_back(std::move(element));
        return answer(pack->match_cache.back(), out, capacity, count);
    } catch (...) {
        *count = 0;
        return -1;
    }
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    if (!pack || !query) return -1;
    DuckTextureMatch parts[kMaxMatches];
    uint64_t count = 0;
    const int result = duck_texture_pack_match_parts(pack, query, semi_transparent, parts, kMaxMatches, &count);
    if (result != 1) return result;
    const DuckTextureMatch* covering = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        const DuckTextureMatch& m = parts[i];
        if (m.x <= query->u_min && m.y <= query->v_min && m.x + m.width > query->u_max &&
            m.y + m.height > query->v_max) {
            if (covering) return 2;
            covering = &m;
        }
    }
    if (!covering) return 0;
    *out = *covering;
    return 1;
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
    return duck_texture_pack_match_draw(pack, query, 0, out);
}

}  // extern "C"

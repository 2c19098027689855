// DuckStation-format pack: what each CPU-to-VRAM upload wrote, for as long as VRAM still holds it. Every tracked
// upload refers to a snapshot of its rectangle (a source) with the snapshot's hash; writes and copies over tracked
// VRAM drop or cut the uploads, and a source no upload refers to any more is finalized (dumped) and dropped.
#include <algorithm>
#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "textures/duckstation_texture_pack.h"
#include "textures/duckstation_texture_pack_internal.h"

namespace {

using namespace duckpack;

constexpr size_t kMaxSources = 8192;
constexpr size_t kMaxUploads = 8192;

uint64_t source_bytes(const Source& s) { return uint64_t(s.rect.w) * s.rect.h * 2; }

void drop_source_references(DuckTexturePack& pack, const Source* source) {
    std::erase_if(pack.uploads, [&](const Upload& u) { return u.source.get() == source; });
    std::erase_if(pack.page_sources, [&](const PageSource& p) { return p.source.get() == source; });
}

}  // namespace

SourceRef duckpack::capture_source(DuckTexturePack& pack, const Rect& r, const uint16_t* vram, uint8_t kind) {
    const uint64_t bytes = uint64_t(r.w) * r.h * 2;
    if (bytes > pack.options.snapshot_byte_limit) {
        pack.dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    while (pack.snapshot_bytes + bytes > pack.options.snapshot_byte_limit || pack.uploads.size() > kMaxUploads - 1 ||
           pack.sources.size() >= kMaxSources) {
        if (pack.sources.empty()) return nullptr;
        SourceRef oldest = pack.sources.front();
        if (!finalize_source(pack, *oldest, false)) return nullptr;
        drop_source_references(pack, oldest.get());
        pack.snapshot_bytes -= source_bytes(*oldest);
        pack.sources.pop_front();
        clear_match_cache(pack);
    }
    auto source = std::make_shared<Source>();
    source->rect = r;
    source->owner = &pack;
    source->kind = kind;
    source->pixels.resize(size_t(r.w) * r.h);
    for (uint32_t line = 0; line < r.h; ++line)
        std::copy_n(vram + size_t(r.y + line) * 1024 + r.x, r.w, source->pixels.begin() + ptrdiff_t(line) * r.w);
    source->texture_hash = duck_texture_hash_words_le(source->pixels.data(), source->pixels.size());
    pack.snapshot_bytes += bytes;
    pack.sources.push_back(source);
    return source;
}

namespace {

void retire_unused(DuckTexturePack& pack) {
    std::unordered_set<const Source*> referenced;
    for (const Upload& u : pack.uploads) referenced.insert(u.source.get());
    for (const PageSource& p : pack.page_sources) referenced.insert(p.source.get());
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        if (referenced.count(it->get())) {
            ++it;
            continue;
        }
        if (finalize_source(pack, **it, false)) {
            pack.snapshot_bytes -= source_bytes(**it);
            it = pack.sources.erase(it);
        } else {
            if (pack.dump_error.empty()) pack.dump_error = "texture dump could not be finalized";
            ++it;
        }
    }
}

Rect palette_run(uint16_t x, uint16_t y, uint32_t words) { return Rect{x, y, words, 1}; }

bool page_source_touched(const PageSource& p, const Rect& r) {
    if (overlaps(p.source->rect, r)) return true;
    for (const UsageRecord& u : p.source->usage)
        if (u.palette_format != DUCK_TEXTURE_C16 && overlaps(palette_run(u.palette_x, u.palette_y, u.palette_words), r))
            return true;
    return false;
}

bool match_element_touched(const MatchCache& m, const Rect& r) {
    const HdTextureDrawQuery& q = m.query;
    const uint32_t width = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
    if (overlaps(Rect{q.page_x, q.page_y, width, 256}, r)) return true;
    if (q.depth > 1) return false;
    const uint32_t run = std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - std::min<uint32_t>(q.palette_x, 1024));
    return overlaps(palette_run(q.palette_x, q.palette_y, run), r);
}

bool touches_anything(const DuckTexturePack& pack, const Rect& r) {
    for (const Upload& u : pack.uploads)
        if (overlaps(u.rect, r)) return true;
    for (const PageSource& p : pack.page_sources)
        if (page_source_touched(p, r)) return true;
    for (const RectHash& h : pack.hash_cache)
        if (overlaps(h.rect, r)) return true;
    for (const MatchCache& m : pack.match_cache)
        if (match_element_touched(m, r)) return true;
    return false;
}

// Cuts or drops the uploads under r; true when any upload changed.
bool cut_uploads(DuckTexturePack& pack, const Rect& r) {
    if (std::none_of(pack.uploads.begin(), pack.uploads.end(), [&](const Upload& u) { return overlaps(u.rect, r); }))
        return false;
    std::vector<Upload> kept;
    bool changed = false;
    for (const Upload& u : pack.uploads) {
        if (!overlaps(u.rect, r)) {
            if (kept.size() <= kMaxUploads - 1)
                kept.push_back(u);
            else
                changed = true;
            continue;
        }
        changed = true;
        const Rect i = intersection(u.rect, r);
        const Rect& a = u.rect;
        const bool inside = i == a;
        if (u.splits < pack.options.max_vram_write_splits && !inside && kept.size() <= kMaxUploads - 4) {
            const Rect pieces[] = {{a.x, a.y, a.w, i.y - a.y},
                                   {a.x, i.y + i.h, a.w, a.y + a.h - i.y - i.h},
                                   {a.x, i.y, i.x - a.x, i.h},
                                   {i.x + i.w, i.y, a.x + a.w - i.x - i.w, i.h}};
            for (const Rect& piece : pieces)
                if (piece.w != 0 && piece.h != 0) kept.push_back(Upload{u.source, piece, u.splits + 1});
        }
    }
    pack.uploads = std::move(kept);
    return changed;
}

void invalidate_part(DuckTexturePack& pack, const Rect& r, bool* removed) {
    if (cut_uploads(pack, r)) *removed = true;
    const size_t pages = pack.page_sources.size();
    std::erase_if(pack.page_sources, [&](const PageSource& p) { return page_source_touched(p, r); });
    if (pack.page_sources.size() != pages) *removed = true;
    std::erase_if(pack.hash_cache, [&](const RectHash& h) { return overlaps(h.rect, r); });
    std::erase_if(pack.match_cache, [&](const MatchCache& m) { return match_element_touched(m, r); });
}

bool valid_vram(const uint16_t* vram, uint64_t words) { return vram && words >= kVramWords; }

}  // namespace

extern "C" {

void duck_texture_pack_invalidate(DuckTexturePack* pack, unsigned x, unsigned y, unsigned width, unsigned height) {
    const uint32_t w = width & 0xFFFF, h = height & 0xFFFF;
    if (!pack || w == 0 || h == 0) return;
    if (w > 1024 || h > 512) return duck_texture_pack_reset_tracking(pack);
    x %= 1024, y %= 512;
    const uint32_t w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    const Rect parts[] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    bool touched = false;
    for (const Rect& r : parts)
        if (r.w != 0 && r.h != 0 && touches_anything(*pack, r)) touched = true;
    if (!touched) return;
    ++pack->tracking_revision;
    bool removed = false;
    try {
        for (const Rect& r : parts)
            if (r.w != 0 && r.h != 0) invalidate_part(*pack, r, &removed);
        if (removed) retire_unused(*pack);
    } catch (...) {
        // Forget what cannot be kept consistent; the sources go at the next retirement.
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->hash_cache.clear();
        pack->match_cache.clear();
    }
}

int duck_texture_pack_track_upload(DuckTexturePack* pack, unsigned x, unsigned y, unsigned width, unsigned height,
                                   const uint16_t* vram, uint64_t vram_words) {
    if (!pack) return 0;
    x &= 0xFFFF, y &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
    duck_texture_pack_invalidate(pack, x, y, width, height);
    if (!valid_vram(vram, vram_words) || width == 0 || height == 0 || x + width > 1024 || y + height > 512) return 0;
    try {
        const Rect r{x, y, width, height};
        if (!pack->uploads.empty()) {
            const Upload& last = pack->uploads.back();
            const Rect s = last.source->rect;
            const Options& o = pack->options;
            const bool horizontal = o.max_vram_write_coalesce_width >= width && y == s.y && height == s.h &&
                                    x == s.x + s.w;
            const bool vertical = !horizontal && o.max_vram_write_coalesce_height >= height && x == s.x &&
                                  width == s.w && y == s.y + s.h;
            if ((horizontal || vertical) && last.splits == 0 && !last.source->used) {
                pack->uploads.pop_back();
                retire_unused(*pack);
                const Rect joined = horizontal ? Rect{s.x, s.y, s.w + width, s.h} : Rect{s.x, s.y, s.w, s.h + height};
                SourceRef source = capture_source(*pack, joined, vram, 0);
                if (!source) return 0;
                pack->uploads.push_back(Upload{source, joined, 0});
                clear_match_cache(*pack);
                return 1;
            }
        }
        SourceRef source = capture_source(*pack, r, vram, 0);
        if (!source) return 0;
        pack->uploads.push_back(Upload{source, r, 0});
        clear_match_cache(*pack);
        return 1;
    } catch (...) {
        return 0;
    }
}

int duck_texture_pack_begin_copy(DuckTexturePack* pack, unsigned sx, unsigned sy, unsigned dx, unsigned dy,
                                 unsigned width, unsigned height, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !valid_vram(vram, vram_words)) return 0;
    pack->pending_copies.clear();
    pack->copy_pending = false;
    sx &= 0xFFFF, sy &= 0xFFFF, dx &= 0xFFFF, dy &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
    if (width == 0 || height == 0 || sx + width > 1024 || sy + height > 512 || dx + width > 1024 ||
        dy + height > 512) {
        duck_texture_pack_invalidate(pack, dx, dy, width, height);
        return 0;
    }
    try {
        const Rect d{dx, dy, width, height};
        if (pack->options.convert_copies_to_writes) {
            auto contains = [&](const Rect& u) {
                return u.x <= d.x && u.y <= d.y && u.x + u.w >= d.x + d.w && u.y + u.h >= d.y + d.h;
            };
            for (const Upload& u : pack->uploads) {
                if (!overlaps(u.rect, d)) continue;
                if (!finalize_source(*pack, *u.source, false)) return 0;
                if (contains(u.rect)) pack->pending_copies.push_back(PendingCopy{u.source->rect, u.rect, u.splits});
            }
            std::erase_if(pack->uploads, [&](const Upload& u) { return contains(u.rect); });
        }
        duck_texture_pack_invalidate(pack, dx, dy, width, height);
        pack->copy_pending = true;
        return 1;
    } catch (...) {
        pack->pending_copies.clear();
        return 0;
    }
}

int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !pack->copy_pending || !valid_vram(vram, vram_words)) return 0;
    pack->copy_pending = false;
    try {
        for (const PendingCopy& p : pack->pending_copies) {
            SourceRef source = capture_source(*pack, p.source_rect, vram, 0);
            if (!source) {
                pack->pending_copies.clear();
                return 0;
            }
            pack->uploads.push_back(Upload{source, p.upload_rect, p.splits});
        }
        pack->pending_copies.clear();
        clear_match_cache(*pack);
        ++pack->tracking_revision;
        return 1;
    } catch (...) {
        pack->pending_copies.clear();
        return 0;
    }
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
    if (!pack) return;
    const bool flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0) == 1;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->pending_copies.clear();
    pack->copy_pending = false;
    if (flushed) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->palette_records = 0;
    }
    pack->hash_cache.clear();
    pack->match_cache.clear();
    ++pack->tracking_revision;
}

int duck_texture_pack_copy_tracking(DuckTexturePack* dst, DuckTexturePack* src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        std::unordered_map<const Source*, SourceRef> clones;
        std::deque<SourceRef> sources;
        uint64_t bytes = 0, records = 0;
        const bool other_root = dst->root != src->root;
        auto clone = [&](const SourceRef& s) {
            auto found = clones.find(s.get());
            if (found != clones.end()) return found->second;
            auto copy = std::make_shared<Source>(*s);
            copy->owner = dst;
            if (!copy->usage.empty() && other_root) copy->dirty = 1;
            bytes += source_bytes(*copy);
            records += copy->usage.size();
            sources.push_back(copy);
            clones.emplace(s.get(), copy);
            return copy;
        };
        std::vector<Upload> uploads = src->uploads;
        for (Upload& u : uploads) u.source = clone(u.source);
        std::vector<PageSource> pages = src->page_sources;
        for (PageSource& p : pages) p.source = clone(p.source);
        if (dst->options.snapshot_byte_limit < bytes) return 0;
        if (duck_texture_pack_flush_dumps(dst, nullptr, 0) != 1) return 0;
        dst->uploads = std::move(uploads);
        dst->page_sources = std::move(pages);
        dst->sources = std::move(sources);
        dst->snapshot_bytes = bytes;
        dst->palette_records = records;
        if (!other_root) dst->dump_history = src->dump_history;
        dst->pending_copies.clear();
        dst->copy_pending = false;
        dst->hash_cache.clear();
        dst->match_cache.clear();
        ++dst->tracking_revision;
        return 1;
    } catch (...) {
        return 0;
    }
}

size_t duck_texture_pack_tracked_upload_count(const DuckTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

}  // extern "C"


// DuckStation-format pack: texture dumping for pack authors. A dumped draw only records which region of which
// snapshot it sampled with which palette; the images are built when a snapshot is finalized (retired, evicted, at a
// checkpoint or a flush) and written by the pack's worker as PNG files under their replacement names, published
// with a hard link so that a reader never sees half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/png_write.h"
#include "textures/duckstation_texture_pack.h"
#include "textures/duckstation_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

using namespace duckpack;

constexpr uint64_t kMaxPaletteRecords = 8192;
constexpr size_t kMaxHistory = 8192;
constexpr size_t kMaxQueuedDumps = 7;  // more than this many jobs waiting makes the producer wait
constexpr uint64_t kMaxPendingDumpBytes = 33554432;

std::mutex png_writer_mutex;  // one dump PNG is written at a time in the whole program
// Seeded from the clock, so that the numbers of one run do not repeat those of the last.
std::atomic<uint64_t> dump_sequence{uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};

void copy_text(char* buffer, size_t size, const std::string& text) {
    if (buffer && size > 0) std::snprintf(buffer, size, "%s", text.c_str());
}

// Runs body; an exception becomes -1 with its text (other_text for one that is not a standard exception).
template <typename Body>
int guarded(char* error, size_t error_size, const char* other_text, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        copy_text(error, error_size, e.what());
        return -1;
    } catch (...) {
        copy_text(error, error_size, other_text);
        return -1;
    }
}

uint8_t widen(uint16_t c) { return uint8_t((c * 255 + 15) / 31); }

int record_usage(DuckTexturePack& pack, Source& source, const Rect& r, const HdTextureDrawQuery& q, bool semi) {
    source.used = 1;
    const Rect region{r.x - source.rect.x, r.y - source.rect.y, r.w, r.h};
    UsageRecord record;
    record.region = region;
    record.palette_format = q.depth;
    record.semi_transparent = semi;
    if (q.depth != DUCK_TEXTURE_C16) {
        if (q.palette_x > 1023 || q.palette_x % 16 != 0 || q.palette_y > 511) return 0;
        const uint16_t n = uint16_t(std::min<uint32_t>(q.depth == DUCK_TEXTURE_P4 ? 16 : 256, 1024u - q.palette_x));
        std::copy_n(q.vram + size_t(q.palette_y) * 1024 + q.palette_x, n, record.palette);
        record.palette_hash = duck_texture_hash_words_le(record.palette, n);
        record.palette_words = n;
        record.palette_x = q.palette_x;
        record.palette_y = q.palette_y;
    }
    for (UsageRecord& u : source.usage) {
        if (u.palette_format != record.palette_format || u.palette_hash != record.palette_hash ||
            std::memcmp(u.palette, record.palette, sizeof u.palette) != 0)
            continue;
        if (u.palette_format != DUCK_TEXTURE_C16 && (u.palette_x != record.palette_x || u.palette_y != record.palette_y))
            continue;
        Rect grown = region;
        if (u.region.w != 0 && u.region.h != 0) {
            const uint32_t left = std::min(u.region.x, region.x), top = std::min(u.region.y, region.y);
            const uint32_t right = std::max(u.region.x + u.region.w, region.x + region.w);
            const uint32_t bottom = std::max(u.region.y + u.region.h, region.y + region.h);
            grown = Rect{left, top, right - left, bottom - top};
        }
        const int result = !(grown == u.region) || (semi && !u.semi_transparent) ? 1 : 0;
        u.region = grown;
        u.semi_transparent |= uint8_t(semi);
        source.dirty |= uint8_t(result);
        return result;
    }
    if (pack.palette_records > kMaxPaletteRecords - 1) {
        for (const SourceRef& s : pack.sources) {
            if (pack.palette_records <= kMaxPaletteRecords - 1) break;
            if (s->owner != &pack || s->usage.empty()) continue;
            if (!finalize_source(pack, *s, false)) return 0;
        }
        if (pack.palette_records > kMaxPaletteRecords - 1) {
            pack.dump_error = "palette record budget exhausted";
            return 0;
        }
    }
    source.usage.push_back(record);
    ++pack.palette_records;
    source.dirty = 1;
    return 1;
}

// The rectangle of the snapshot's own words, line length the source's width.
uint64_t snapshot_hash(const Source& source, const Rect& r) {
    std::vector<uint16_t> words;
    words.reserve(size_t(r.w) * r.h);
    for (uint32_t line = r.y; line < r.y + r.h; ++line) {
        const auto from = source.pixels.begin() + ptrdiff_t(size_t(line) * source.rect.w + r.x);
        words.insert(words.end(), from, from + r.w);
    }
    return duck_texture_hash_words_le(words.data(), words.size());
}

// The dumped image of one record and its key; false when the record is not dumped.
bool build_dump(const DuckTexturePack& pack, const Source& source, const UsageRecord& u, DuckTextureKey* key,
                ImageRef* out) {
    const Options& o = pack.options;
    Rect r = u.region;
    if (source.kind == 1 && o.dump_full_texture_pages) r = Rect{0, 0, source.rect.w, source.rect.h};
    const uint32_t t = uint32_t(texels_per_word(u.palette_format));
    if (u.palette_format == DUCK_TEXTURE_C16 && !o.dump_c16_textures) return false;
    if (t * r.w < o.dump_texture_width_threshold || r.h < o.dump_texture_height_threshold) return false;
    DuckTextureKey k{};
    k.kind = source.kind;
    k.palette_format = u.palette_format;
    k.semi_transparent = u.semi_transparent && !o.dump_texture_force_alpha_channel;
    k.texture_hash = source.kind == 0 ? source.texture_hash : snapshot_hash(source, r);
    k.source_width = uint16_t(source.rect.w);
    k.source_height = uint16_t(source.rect.h);
    k.offset_x = uint16_t(t * r.x);
    k.offset_y = uint16_t(r.y);
    k.width = uint16_t(t * r.w);
    k.height = uint16_t(r.h);
    const uint32_t bits = u.palette_format == DUCK_TEXTURE_P4 ? 4 : 8, mask = (1u << bits) - 1;
    auto word_at = [&](uint32_t x, uint32_t y) { return source.pixels[size_t(r.y + y) * source.rect.w + r.x + x]; };
    if (u.palette_format != DUCK_TEXTURE_C16) {
        uint32_t lo = mask, hi = 0;
        if (o.reduce_palette_range) {
            for (uint32_t y = 0; y < r.h; ++y)
                for (uint32_t x = 0; x < r.w; ++x)
                    for (uint32_t f = 0; f < t; ++f) {
                        const uint32_t index = (word_at(x, y) >> (f * bits)) & mask;
                        lo = std::min(lo, index);
                        hi = std::max(hi, index);
                    }
            const uint32_t top = u.palette_words ? u.palette_words - 1u : 0;
            lo = std::min(lo, top);
            hi = std::min(hi, top);
            k.palette_hash = duck_texture_hash_words_le(u.palette, hi - lo + 1);
        } else {
            lo = 0;
            hi = mask;
            k.palette_hash = u.palette_hash;
        }
        k.palette_min = uint8_t(lo);
        k.palette_max = uint8_t(hi);
    }
    auto image = std::make_shared<Image>();
    image->width = k.width;
    image->height = k.height;
    image->pixels.resize(size_t(k.width) * k.height * 4);
    uint8_t* px = image->pixels.data();
    for (uint32_t v = 0; v < r.h; ++v)
        for (uint32_t x = 0; x < t * r.w; ++x, px += 4) {
            const uint16_t word = word_at(x / t, v);
            const uint16_t colour =
                u.palette_format == DUCK_TEXTURE_C16 ? word : u.palette[(word >> ((x % t) * bits)) & mask];
            px[0] = widen(colour & 31);
            px[1] = widen((colour >> 5) & 31);
            px[2] = widen((colour >> 10) & 31);
            px[3] = o.dump_texture_force_alpha_channel ? 255
                    : colour == 0                      ? 0
                    : (colour & 0x8000) && k.semi_transparent ? 143
                                                              : 255;
        }
    *key = k;
    *out = std::move(image);
    return true;
}

// Queues one image for the worker, waiting while the queue is full; false after a worker error.
bool queue_dump(DuckTexturePack& pack, const std::string& name, const ImageRef& image) {
    Worker& w = pack.worker;
    std::unique_lock<std::mutex> lock(w.lock);
    start_worker(w);
    const uint64_t bytes = image->pixels.size();
    w.wake.wait(lock, [&] {
        return !w.error.empty() ||
               (w.dumps.size() <= kMaxQueuedDumps && w.pending_dump_bytes + bytes <= kMaxPendingDumpBytes);
    });
    if (!w.error.empty()) {
        pack.dump_error = w.error;
        return false;
    }
    DumpHistory& history = *pack.dump_history;
    if (history.order.size() > kMaxHistory - 1) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.names.insert(name);
    history.order.push_back(name);
    w.pending_dump_bytes += bytes;
    w.dumps.push_back(Dump{pack.dump_dir / (name + ".png"), image});
    ++pack.dumps_queued;
    w.wake.notify_one();
    return true;
}

// Writes one dump file: a private temporary published under the target name with a hard link.
std::string write_dump(const Dump& job) {
    const fs::path& target = job.target;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    if (fs::exists(target, ec)) return "";
    const std::string temp = target.string() + ".partial-" + std::to_string(++dump_sequence);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temp.c_str());
        }
        return "cannot create temporary texture dump PNG";
    }
    bool ok;
    {
        std::lock_guard<std::mutex> guard(png_writer_mutex);
        std::vector<uint8_t> png;
        ok = png_encode_rgba32(job.image->pixels.data(), int(job.image->width), int(job.image->height),
                               size_t(job.image->width) * 4, png) &&
             std::fwrite(png.data(), 1, png.size(), file) == png.size();
    }
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return "cannot write texture dump PNG";
    }
    const bool linked = ::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST;
    ::unlink(temp.c_str());
    return linked ? "" : "cannot publish texture dump PNG";
}

}  // namespace

namespace duckpack {

void start_worker(Worker& w) {
    if (!w.thread.joinable()) w.thread = std::thread(worker_main, &w);
}

void run_dump(Worker& w, std::unique_lock<std::mutex>& lock) {
    Dump job = std::move(w.dumps.front());
    w.dumps.pop_front();
    w.dump_in_progress = true;
    w.wake.notify_all();
    lock.unlock();
    std::string error;
    try {
        error = write_dump(job);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "texture dump allocation failed";
    }
    lock.lock();
    if (!error.empty()) w.error = error;
    w.dump_in_progress = false;
    w.pending_dump_bytes -= job.image->pixels.size();
    w.wake.notify_all();
}

bool finalize_source(DuckTexturePack& pack, Source& source, bool keep_records) {
    if (source.owner != &pack) return true;
    bool failed = false;
    for (const UsageRecord& u : source.usage) {
        DuckTextureKey key;
        ImageRef image;
        if (!build_dump(pack, source, u, &key, &image)) continue;
        char name[200];
        if (!duck_texture_format_name(&key, name, sizeof name) || pack.dump_history->names.count(name)) continue;
        if (!queue_dump(pack, name, image)) failed = true;
    }
    if (failed) return false;
    source.dirty = 0;
    if (!keep_records) {
        pack.palette_records -= source.usage.size();
        source.usage.clear();
    }
    return true;
}

}  // namespace duckpack

extern "C" {

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* error, size_t error_size) {
    if (!pack || !query) return -1;
    try {
        Rect qr;
        if (!query_rect(query, &qr)) return 0;
        {
            std::lock_guard<std::mutex> guard(pack->worker.lock);
            if (!pack->worker.error.empty()) return copy_text(error, error_size, pack->worker.error), -1;
        }
        for (const Upload& u : pack->uploads)
            if (overlaps(u.rect, qr)) u.source->used = 1;
        const bool semi = semi_transparent != 0;
        int result = 0;
        if (query->depth == DUCK_TEXTURE_C16 && !pack->options.dump_c16_textures) return 0;
        if (pack->options.dump_texture_pages) {
            const bool paletted = query->depth != DUCK_TEXTURE_C16;
            auto page = std::find_if(pack->page_sources.begin(), pack->page_sources.end(), [&](const PageSource& p) {
                return p.palette_format == query->depth && p.source->rect.x == query->page_x &&
                       p.source->rect.y == query->page_y &&
                       (!paletted || (p.palette_x == query->palette_x && p.palette_y == query->palette_y));
            });
            SourceRef source;
            if (page != pack->page_sources.end()) {
                source = page->source;
            } else {
                const uint32_t width = query->depth == 0 ? 64 : query->depth == 1 ? 128 : 256;
                source = capture_source(*pack, Rect{query->page_x, query->page_y, width, 256}, query->vram, 1);
                if (source)
                    pack->page_sources.push_back(
                        PageSource{source, query->depth, query->palette_x, query->palette_y});
            }
            if (source) result = record_usage(*pack, *source, qr, *query, semi);
        } else {
            // Recording may finalize sources, which never changes the upload list itself.
            const std::vector<Upload> uploads = pack->uploads;
            for (const Upload& u : uploads) {
                const Rect i = intersection(u.rect, qr);
                if (i.w == 0 || i.h == 0) continue;
                if (record_usage(*pack, *u.source, i, *query, semi) == 1) result = 1;
            }
        }
        if (!pack->dump_error.empty()) return copy_text(error, error_size, pack->dump_error), -1;
        if ((++pack->dump_draws & 255) == 0 && std::chrono::steady_clock::now() >= pack->next_checkpoint) {
            if (duck_texture_pack_checkpoint_dumps(pack, error, error_size) == -1) return -1;
            pack->next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        return result;
    } catch (const std::exception& e) {
        copy_text(error, error_size, e.what());
        return -1;
    } catch (...) {
        copy_text(error, error_size, "texture dump allocation failed");
        return -1;
    }
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* error, size_t error_size) {
    if (!pack) return -1;
    return guarded(error, error_size, "texture dump checkpoint allocation failed", [&] {
        bool ok = true;
        for (const SourceRef& source : pack->sources)
            if (source->dirty && !finalize_source(*pack, *source, true)) ok = false;
        if (!ok) copy_text(error, error_size, pack->dump_error);
        return ok ? 1 : -1;
    });
}

int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* error, size_t error_size) {
    if (!pack) return -1;
    return guarded(error, error_size, "texture dump finalization allocation failed", [&] {
        bool ok = true;
        for (const SourceRef& source : pack->sources)
            if (!finalize_source(*pack, *source, false)) ok = false;
        Worker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.lock);
        w.wake.wait(lock, [&] { return w.dumps.empty() && !w.dump_in_progress; });
        if (!w.error.empty()) return copy_text(error, error_size, w.error), -1;
        if (!ok) copy_text(error, error_size, pack->dump_error);
        return ok ? 1 : -1;
    });
}

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
    if (!pack) return;
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->dump_error.clear();
    std::lock_guard<std::mutex> guard(pack->worker.lock);
    pack->worker.error.clear();
}

}  // extern "C"

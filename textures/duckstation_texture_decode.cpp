// DuckStation-format pack: replacement images are decoded on the pack's worker thread, never on the drawing thread.
// Ready images stay under a byte budget, least recently used first out; preloaded images are pinned for the life of
// the pack.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

#include "textures/duckstation_texture_pack.h"
#include "textures/duckstation_texture_pack_internal.h"
#include "textures/texture_image_decode.h"

namespace {

using namespace duckpack;

constexpr size_t kMaxQueued = 32;
constexpr size_t kMaxUnpinned = 512;

struct PixelHolder {
    ImageRef image;
};

uint64_t image_bytes(const ImageRef& image) { return image ? image->pixels.size() : 0; }

// The unpinned record with the smallest last use among those the predicate accepts.
template <typename Accept>
std::unordered_map<uint64_t, Decode>::iterator least_recent(Worker& w, Accept accept) {
    auto victim = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
        if (!it->second.pinned && accept(it->second) &&
            (victim == w.decodes.end() || it->second.last_use < victim->second.last_use))
            victim = it;
    return victim;
}

// Drops ready images until decoded bytes + extra fit the budget or nothing is left to drop.
void evict_to_budget(Worker& w, uint64_t extra) {
    while (w.decoded_bytes + extra > w.decode_budget) {
        auto victim = least_recent(w, [](const Decode& d) { return d.state == 2; });
        if (victim == w.decodes.end()) return;
        w.decoded_bytes -= image_bytes(victim->second.image);
        ++w.decode_evictions;
        w.decodes.erase(victim);
    }
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || uint64_t(size) > TEXTURE_IMAGE_MAX_BYTES) return false;
    bytes->resize(size_t(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(bytes->data()), size));
}

ImageRef decode_file(const std::string& path, uint64_t budget) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) return nullptr;
    DecodedTextureImage decoded;
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), budget, &decoded, &error)) return nullptr;
    auto image = std::make_shared<Image>();
    image->width = decoded.width;
    image->height = decoded.height;
    image->pixels = std::move(decoded.pixels);
    return image;
}

void run_decode(Worker& w, std::unique_lock<std::mutex>& lock) {
    const uint64_t n = w.requests.front();
    w.requests.pop_front();
    auto found = w.decodes.find(n);
    if (found == w.decodes.end()) return;
    found->second.state = 1;
    const std::string path = found->second.path;
    const uint64_t budget = w.decode_budget;
    lock.unlock();
    ImageRef image;
    try {
        image = decode_file(path, budget);
    } catch (...) {
        image.reset();
    }
    lock.lock();
    found = w.decodes.find(n);
    if (found == w.decodes.end()) return;
    if (!image) {
        found->second.state = 3;
        return;
    }
    const uint64_t size = image_bytes(image);
    evict_to_budget(w, size);  // never takes this record: it is decoding
    found = w.decodes.find(n);
    if (w.decoded_bytes + size <= w.decode_budget) {
        found->second.image = std::move(image);
        found->second.state = 2;
        found->second.last_use = ++w.use_clock;
        w.decoded_bytes += size;
        ++w.decoded_images;
    } else {
        found->second.state = 3;
    }
}

bool usable(const DuckTexturePack* pack, uint64_t entry) {
    return pack && entry != 0 && entry <= pack->entries.size() && !pack->entries[entry - 1].ambiguous;
}

}  // namespace

namespace duckpack {

// Dump jobs go before decodes; at stop the queued dumps are still written and the decodes abandoned.
void worker_main(Worker* w) {
    std::unique_lock<std::mutex> lock(w->lock);
    for (;;) {
        if (!w->dumps.empty()) {
            run_dump(*w, lock);
            continue;
        }
        if (w->stop) return;
        if (w->requests.empty()) {
            w->wake.wait(lock);
            continue;
        }
        run_decode(*w, lock);
    }
}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

}  // namespace duckpack

extern "C" {

int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry) {
    if (!usable(pack, entry)) return -1;
    try {
        Worker& w = pack->worker;
        std::lock_guard<std::mutex> guard(w.lock);
        auto found = w.decodes.find(entry);
        if (found != w.decodes.end()) {
            found->second.last_use = ++w.use_clock;
            return found->second.state == 2 ? 1 : found->second.state == 3 ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        if (w.requests.size() >= kMaxQueued) return 0;
        if (w.decodes.size() - w.pinned_records >= kMaxUnpinned) {
            auto victim = least_recent(w, [](const Decode& d) { return d.state == 2 || d.state == 3; });
            if (victim == w.decodes.end()) return 0;
            w.decoded_bytes -= victim->second.state == 2 ? image_bytes(victim->second.image) : 0;
            w.decodes.erase(victim);
        }
        start_worker(w);
        Decode record;
        record.path = pack->entries[entry - 1].path;
        w.decodes.emplace(entry, std::move(record));
        w.requests.push_back(entry);
        w.wake.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!pack || !out) return -1;
    Worker& w = pack->worker;
    std::lock_guard<std::mutex> guard(w.lock);
    auto found = w.decodes.find(entry);
    if (found == w.decodes.end()) return 0;
    Decode& d = found->second;
    if (d.state == 3) return -1;
    if (d.state != 2 || !d.image) return 0;
    auto* holder = new (std::nothrow) PixelHolder{d.image};
    if (!holder) return -1;
    d.last_use = ++w.use_clock;
    out->pixels = d.image->pixels.data();
    out->width = d.image->width;
    out->height = d.image->height;
    out->stride = d.image->width * 4;
    out->holder = holder;
    return 1;
}

void duck_texture_pixels_release(DuckTexturePixels* pixels) {
    if (!pixels) return;
    delete static_cast<PixelHolder*>(pixels->holder);
    std::memset(pixels, 0, sizeof *pixels);
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> guard(pack->worker.lock);
    pack->worker.decode_budget = bytes;
    evict_to_budget(pack->worker, 0);
}

int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t budget, int threads, TexturePreloadReport* report) {
    if (report) *report = TexturePreloadReport{};
    if (!pack) return -1;
    Worker& w = pack->worker;
    int32_t candidates = 0, preloaded = 0, over = 0;
    int errors = 0;
    uint64_t pinned_bytes = 0;
    auto fill = [&] {
        if (!report) return;
        report->candidates = candidates;
        report->preloaded = preloaded;
        report->over_cap = over;
        report->failed = candidates - preloaded - over;
        report->worker_errors = errors;
        report->bytes = pinned_bytes;
    };
    try {
        uint64_t decode_budget = 0;
        std::vector<uint64_t> items;
        {
            std::lock_guard<std::mutex> guard(w.lock);
            decode_budget = w.decode_budget;
            for (const auto& [n, d] : w.decodes)
                if (d.pinned) pinned_bytes += image_bytes(d.image);
            for (uint64_t n = 1; n <= pack->entries.size(); ++n) {
                if (pack->entries[n - 1].ambiguous) continue;
                ++candidates;
                auto found = w.decodes.find(n);
                if (found != w.decodes.end() && found->second.pinned)
                    ++preloaded;
                else
                    items.push_back(n);
            }
            if (budget < pinned_bytes) {
                fill();
                return -1;
            }
        }
        const uint64_t remaining = budget - pinned_bytes;
        std::vector<uint8_t> status(items.size(), 0);
        std::vector<ImageRef> slots(items.size());
        std::atomic<uint64_t> reserved{0};
        errors = psx_texpreload::run(items.size(), threads, [&](size_t i) {
            status[i] = 2;
            std::vector<uint8_t> bytes;
            if (!read_file(pack->entries[items[i] - 1].path, &bytes)) return;
            TextureImageProbe probe;
            std::string error;
            if (!texture_image_probe(bytes.data(), bytes.size(), decode_budget, &probe, &error)) return;
            const uint64_t size = uint64_t(probe.width) * uint64_t(probe.height) * 4;
            uint64_t seen = reserved.load();
            do {
                if (seen + size > remaining) {
                    status[i] = 3;
                    return;
                }
            } while (!reserved.compare_exchange_weak(seen, seen + size));
            DecodedTextureImage decoded;
            if (!texture_image_decode(bytes.data(), bytes.size(), size, &decoded, &error) ||
                decoded.pixels.size() != size) {
                reserved.fetch_sub(size);
                return;
            }
            auto image = std::make_shared<Image>();
            image->width = decoded.width;
            image->height = decoded.height;
            image->pixels = std::move(decoded.pixels);
            slots[i] = std::move(image);
            status[i] = 1;
        });
        std::lock_guard<std::mutex> guard(w.lock);
        for (size_t i = 0; i < items.size(); ++i) {
            if (status[i] == 3) ++over;
            if (status[i] != 1) continue;
            auto found = w.decodes.find(items[i]);
            if (found != w.decodes.end() &&
                (found->second.pinned || found->second.state == 0 || found->second.state == 1))
                continue;
            if (found == w.decodes.end()) found = w.decodes.emplace(items[i], Decode{}).first;
            Decode& d = found->second;
            if (d.image) w.decoded_bytes -= image_bytes(d.image);
            d.state = 2;
            d.path = pack->entries[items[i] - 1].path;
            d.image = std::move(slots[i]);
            d.last_use = ++w.use_clock;
            d.pinned = 1;
            ++preloaded;
            ++w.pinned_records;
            ++w.decoded_images;
            pinned_bytes += image_bytes(d.image);
        }
        fill();
        return preloaded == candidates ? 1 : 0;
    } catch (...) {
        fill();
        return -1;
    }
}

}  // extern "C"

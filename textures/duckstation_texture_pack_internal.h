// Members of the DuckStation-format pack shared by its modules: the entry table and indexes, the options, the upload
// tracking with its snapshots, the hash and match caches, and the decode worker.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/duckstation_texture_pack.h"

namespace duckpack {

constexpr uint64_t kVramWords = 1024 * 512;
constexpr size_t kMaxMatches = 64;

struct Entry {
    DuckTextureKey key;
    std::string path;
    uint8_t ambiguous = 0;
};

struct PageBucket {
    uint32_t offset_x = 0, offset_y = 0, width = 0, height = 0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;
};

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

inline bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
Rect intersection(const Rect& a, const Rect& b);
inline int texels_per_word(int depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

// One sampled region of a source with one palette, kept for dumping.
struct UsageRecord {
    Rect region;  // relative to the source's rect, in words and lines
    uint16_t palette[256] = {};
    uint64_t palette_hash = 0;
    uint16_t palette_words = 0;
    uint16_t palette_x = 0, palette_y = 0;
    uint8_t palette_format = 0;
    uint8_t semi_transparent = 0;
};

struct Source {
    Rect rect;
    uint64_t texture_hash = 0;
    std::vector<uint16_t> pixels;
    std::vector<UsageRecord> usage;
    DuckTexturePack* owner = nullptr;
    uint8_t kind = 0;  // 0 upload snapshot, 1 texture-page snapshot
    uint8_t used = 0;
    uint8_t dirty = 0;
};
using SourceRef = std::shared_ptr<Source>;

struct Upload {
    SourceRef source;
    Rect rect;
    uint32_t splits = 0;
};

struct PageSource {
    SourceRef source;
    uint8_t palette_format = 0;
    uint16_t palette_x = 0, palette_y = 0;
};

struct PendingCopy {
    Rect source_rect, upload_rect;
    uint32_t splits = 0;
};

struct RectHash {
    Rect rect;
    uint64_t hash = 0;
    const uint16_t* vram = nullptr;
};

struct MatchCache {
    HdTextureDrawQuery query;
    uint32_t semi = 0;
    int result = 0;
    std::vector<DuckTextureMatch> matches;
};

// Options read from config.yaml; the defaults apply without one.
struct Options {
    uint16_t max_vram_write_splits = 0;
    uint16_t max_vram_write_coalesce_width = 0;
    uint16_t max_vram_write_coalesce_height = 0;
    uint16_t dump_texture_width_threshold = 16;
    uint16_t dump_texture_height_threshold = 16;
    uint16_t dump_vram_write_width_threshold = 128;
    uint16_t dump_vram_write_height_threshold = 128;
    bool dump_texture_pages = false;
    bool dump_full_texture_pages = false;
    bool dump_texture_force_alpha_channel = false;
    bool dump_vram_write_force_alpha_channel = true;
    bool dump_c16_textures = false;
    bool reduce_palette_range = true;
    bool convert_copies_to_writes = false;
    bool replacement_scale_linear_filter = false;
    uint32_t max_hash_cache_entries = 256;
    uint64_t snapshot_byte_limit = 64ull << 20;
    uint64_t decode_budget = 64ull << 20;
};

struct Image {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};
using ImageRef = std::shared_ptr<const Image>;

struct Decode {
    int state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    ImageRef image;
    uint64_t last_use = 0;
    uint8_t pinned = 0;
};

struct Dump {
    std::filesystem::path target;
    ImageRef image;
};

// Names dumped recently; shared by the packs that reload one folder.
struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<uint64_t, Decode> decodes;
    std::deque<uint64_t> requests;
    std::deque<Dump> dumps;
    uint64_t pending_dump_bytes = 0;
    bool dump_in_progress = false;
    std::string error;  // the last failed dump job
    std::thread thread;
    uint64_t decode_budget = 64ull << 20;
    uint64_t decoded_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    uint64_t pinned_records = 0;
    bool stop = false;
    ~Worker();
};

void worker_main(Worker* worker);
// Starts the worker thread unless it runs; the worker lock is held.
void start_worker(Worker& worker);
// Runs the first queued dump job; the lock is held on entry and on return.
void run_dump(Worker& worker, std::unique_lock<std::mutex>& lock);

}  // namespace duckpack

struct DuckTexturePack {
    std::string root;
    std::string notes;
    std::string diagnostic;
    std::filesystem::path replacement_dir;
    std::filesystem::path dump_dir;
    std::vector<duckpack::Entry> entries;
    std::unordered_map<uint64_t, std::vector<uint32_t>> upload_index[3];
    std::unordered_map<uint64_t, duckpack::PageBucket> page_index[3];
    std::unordered_map<std::string, uint32_t> name_index;
    uint64_t tracking_revision = 1;
    uint64_t note_count = 0;
    uint64_t ambiguous_count = 0;
    duckpack::Options options;

    // Upload tracking.
    std::vector<duckpack::Upload> uploads;
    std::vector<duckpack::PageSource> page_sources;
    std::deque<duckpack::SourceRef> sources;
    uint64_t snapshot_bytes = 0;
    std::vector<duckpack::PendingCopy> pending_copies;
    bool copy_pending = false;
    std::string dump_error;

    // Dumping.
    std::shared_ptr<duckpack::DumpHistory> dump_history = std::make_shared<duckpack::DumpHistory>();
    uint64_t palette_records = 0;
    uint64_t dumps_queued = 0;
    uint32_t dump_draws = 0;
    std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now();

    // Matching.
    std::vector<duckpack::RectHash> hash_cache;
    std::vector<duckpack::MatchCache> match_cache;
    bool budget_noted = false;

    // Declared last so that its thread stops before anything above goes away.
    duckpack::Worker worker;
};

namespace duckpack {
void note(DuckTexturePack& pack, const char* text);
// Reads root/config.yaml into the options and adds its aliases; problems become notes.
void read_config(DuckTexturePack& pack);
bool image_extension(const std::string& file_name);
// Plain ASCII digits, at most max.
bool decimal(const std::string& text, uint64_t max, uint64_t* out);
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::string& path);
// Writes out the draws recorded for a source; false when that failed.
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep_records);
void clear_match_cache(DuckTexturePack& pack);
bool query_rect(const HdTextureDrawQuery* q, Rect* out);
SourceRef capture_source(DuckTexturePack& pack, const Rect& r, const uint16_t* vram, uint8_t kind);
}  // namespace duckpack

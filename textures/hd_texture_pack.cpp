// Hash-keyed HD texture pack: folder scan and keys, VRAM upload tracking and matching, the tracking state "HDT1",
// and the decode cache with its preloader.
#include "textures/hd_texture_pack.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/texture_image_decode.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileBytes = 67108864;
constexpr uint64_t kDefaultDecodeBudget = 67108864;
constexpr size_t kVramWords = 1024 * 512;
constexpr size_t kMaxQueued = 32;

struct EntryRecord {
    uint32_t texture_hash = 0;
    uint32_t palette_hash = 0;
    std::string png_path;
    std::string name;
    uint8_t ambiguous = 0;
};

struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct Fragment {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t source_x = 0, source_y = 0;
};

struct Upload {
    uint64_t serial = 0;
    uint32_t texture_hash = 0;
    uint16_t width = 0, height = 0;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

struct DecodedImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};

struct DecodeItem {
    int32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
    uint8_t pinned = 0;
};

struct DecodeCache {
    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t budget = kDefaultDecodeBudget;
    uint64_t used = 0;
    uint64_t clock = 0;
    bool started = false;
    bool stop = false;
};

// Handed out inside HdTexturePixels: one reference to a decoded image.
struct PixelHolder {
    std::shared_ptr<DecodedImage> image;
};

uint64_t make_key(uint32_t texture_hash, uint32_t palette_hash) {
    return (uint64_t(texture_hash) << 32) | palette_hash;
}

void write_error(char* error, size_t size, const char* text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text);
}

}  // namespace

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, EntryRecord> entries;
    std::unordered_set<uint32_t> texture_hashes;
    uint32_t identity = 0;
    uint64_t png_count = 0;
    uint64_t ambiguous_count = 0;
    uint64_t name_count = 0;

    uint64_t next_serial = 1;
    std::vector<Upload> uploads;
    std::array<std::vector<uint64_t>, 512> index;
    std::unordered_map<uint64_t, size_t> serial_map;  // serial -> position in uploads
    Rect tracked_bounds;

    DecodeCache cache;
};

// ---------------------------------------------------------------------------------------------------------------
// Keys, names and CRCs

namespace {

const std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

uint32_t crc32_words(const uint16_t* words, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc = crc_table[(crc ^ (words[i] & 0xFF)) & 0xFF] ^ (crc >> 8);
        crc = crc_table[(crc ^ (words[i] >> 8)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

bool parse_hex(const std::string& text, uint32_t* out) {
    if (text.empty() || text.size() > 8) return false;
    uint32_t value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value << 4 | uint32_t(digit);
    }
    *out = value;
    return true;
}

bool parse_key_text(const std::string& text, uint64_t* key) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
    uint32_t texture = 0, palette = 0;
    if (!parse_hex(text.substr(0, dash), &texture)) return false;
    std::string right = text.substr(dash + 1);
    std::string lower = right;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "index")
        palette = HD_TEXTURE_INDEX_PALETTE;
    else if (!parse_hex(right, &palette))
        return false;
    *key = make_key(texture, palette);
    return true;
}

bool parse_png_filename(const fs::path& path, uint64_t* key) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".png") return false;
    return parse_key_text(path.stem().string(), key);
}

std::string trim(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::unordered_map<uint64_t, std::string> parse_hashes_ini(const fs::path& path) {
    std::unordered_map<uint64_t, std::string> names;
    std::ifstream in(path, std::ios::binary);
    if (!in) return names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        uint64_t key = 0;
        if (!parse_key_text(trim(line.substr(0, eq)), &key)) continue;
        std::string name = trim(line.substr(eq + 1));
        if (name.empty()) continue;
        names[key] = name;
    }
    return names;
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool ends_with_ci(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

// Reads a whole file of 1 byte to 64 MiB; false for anything else.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && uint64_t(size) <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
            bytes->resize(size_t(size));
            ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
        }
    }
    std::fclose(f);
    return ok;
}

std::shared_ptr<DecodedImage> decode_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) return nullptr;
    DecodedTextureImage decoded;
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_BYTES, &decoded, &error)) return nullptr;
    auto image = std::make_shared<DecodedImage>();
    image->width = decoded.width;
    image->height = decoded.height;
    image->pixels = std::move(decoded.pixels);
    return image;
}

}  // namespace

extern "C" {

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
    if (!words || count == 0) return 0;
    return crc32_words(words, count);
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t words, uint16_t x, uint16_t y, int depth) {
    const int entries = depth == 0 ? 16 : depth == 1 ? 256 : 0;
    if (!entries || !vram || words < kVramWords) return 0;
    uint16_t palette[256];
    const size_t row = size_t(y & 511) * 1024;
    for (int i = 0; i < entries; ++i) palette[i] = vram[row + ((x + i) & 1023)];
    return crc32_words(palette, size_t(entries));
}

int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size) {
    if (!out) return write_error(error, error_size, "out_pack is null"), 0;
    *out = nullptr;
    if (error && error_size > 0) error[0] = 0;
    std::string root_text = root ? root : "";
    if (root_text.empty()) {
        const char* env = std::getenv("VEXLAN_HD_TEXTURE_ROOT");
        root_text = env ? env : "";
    }
    if (root_text.empty()) return write_error(error, error_size, "HD asset root is unset (VEXLAN_HD_TEXTURE_ROOT)"), 0;
    try {
        std::error_code ec;
        fs::path root_path = fs::absolute(fs::path(root_text), ec).lexically_normal();
        if (ec || !fs::is_directory(root_path, ec))
            return write_error(error, error_size, "HD asset root is not a directory"), 0;
        // "/packs/game/" names the folder game: drop the empty last component so its parent is /packs.
        if (!root_path.has_filename() && root_path != root_path.root_path()) root_path = root_path.parent_path();

        fs::path replacement_dir;
        fs::path names_file;
        {
            bool flat = false;
            for (fs::directory_iterator it(root_path, ec), end; !ec && it != end; it.increment(ec)) {
                uint64_t key = 0;
                if (is_regular(it->path()) && parse_png_filename(it->path().filename(), &key)) {
                    flat = true;
                    break;
                }
            }
            if (flat) {
                replacement_dir = root_path;
                names_file = is_regular(root_path / "Hashes.ini") ? root_path / "Hashes.ini"
                                                                   : root_path.parent_path() / "Hashes.ini";
            } else {
                if (!is_regular(root_path / "Hashes.ini"))
                    return write_error(error, error_size, "no numeric PNGs or Hashes.ini + replacement directory found"),
                           0;
                std::vector<fs::path> found;
                ec.clear();
                for (fs::directory_iterator it(root_path, ec), end; !ec && it != end; it.increment(ec)) {
                    std::error_code dir_ec;
                    if (fs::is_directory(it->path(), dir_ec) &&
                        ends_with_ci(it->path().filename().string(), "-texture-replacements"))
                        found.push_back(it->path());
                }
                if (found.size() != 1)
                    return write_error(error, error_size,
                                       "pack root must contain exactly one *-texture-replacements directory"),
                           0;
                replacement_dir = found[0].lexically_normal();
                names_file = root_path / "Hashes.ini";
            }
        }

        auto pack = std::make_unique<HdTexturePack>();
        pack->root = root_path.string();
        pack->replacement_dir = replacement_dir.string();
        const auto names = parse_hashes_ini(names_file);
        pack->name_count = names.size();

        std::vector<fs::path> pngs;
        ec.clear();
        fs::directory_iterator it(replacement_dir, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            uint64_t key = 0;
            if (is_regular(it->path()) && parse_png_filename(it->path().filename(), &key)) pngs.push_back(it->path());
        }
        if (ec) return write_error(error, error_size, "failed to scan replacement directory"), 0;
        if (pngs.empty()) return write_error(error, error_size, "replacement directory has no numeric PNGs"), 0;
        std::sort(pngs.begin(), pngs.end());
        for (const fs::path& path : pngs) {
            uint64_t key = 0;
            parse_png_filename(path.filename(), &key);
            ++pack->png_count;
            auto found = pack->entries.find(key);
            if (found != pack->entries.end()) {
                if (!found->second.ambiguous) {
                    found->second.ambiguous = 1;
                    ++pack->ambiguous_count;
                }
                continue;
            }
            EntryRecord entry;
            entry.texture_hash = uint32_t(key >> 32);
            entry.palette_hash = uint32_t(key);
            entry.png_path = path.lexically_normal().string();
            auto name = names.find(key);
            if (name != names.end()) entry.name = name->second;
            pack->texture_hashes.insert(entry.texture_hash);
            pack->entries.emplace(key, std::move(entry));
        }

        std::vector<uint64_t> keys;
        for (const auto& [key, entry] : pack->entries) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        uint32_t fnv = 0x811C9DC5u;
        for (uint64_t key : keys)
            for (int b = 0; b < 8; ++b) fnv = (fnv ^ uint8_t(key >> (8 * b))) * 0x01000193u;
        pack->identity = (fnv == 0 && !keys.empty()) ? 1 : fnv;
        *out = pack.release();
        return 1;
    } catch (const std::exception& e) {
        write_error(error, error_size, e.what());
        return 0;
    }
}

void hd_texture_pack_destroy(HdTexturePack* pack) {
    if (!pack) return;
    {
        std::lock_guard<std::mutex> guard(pack->cache.lock);
        pack->cache.stop = true;
    }
    pack->cache.wake.notify_all();
    if (pack->cache.worker.joinable()) pack->cache.worker.join();
    delete pack;
}

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    out->root = pack->root.c_str();
    out->replacement_dir = pack->replacement_dir.c_str();
    out->png_count = pack->png_count;
    out->replacement_count = pack->entries.size() - pack->ambiguous_count;
    out->ambiguous_count = pack->ambiguous_count;
    out->name_count = pack->name_count;
}

int32_t hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                               HdTextureEntryInfo* out) {
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    auto found = pack->entries.find(make_key(texture_hash, palette_hash));
    if (found == pack->entries.end()) return 0;
    if (found->second.ambiguous) return 2;
    if (out) {
        out->texture_hash = texture_hash;
        out->palette_hash = palette_hash;
        out->png_path = found->second.png_path.c_str();
        out->name = found->second.name.c_str();
    }
    return 1;
}

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash) {
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

}  // extern "C"

// ---------------------------------------------------------------------------------------------------------------
// Upload tracking: every CPU-to-VRAM upload with the fragments of it that later writes left standing, indexed by
// 32 x 32-word cells.

namespace {

bool overlaps(const Fragment& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool rect_overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Fragment> out;
    if (w < 1 || w > 1024 || h < 1 || h > 512) return out;
    const uint32_t x0 = x & 1023, y0 = y & 511;
    const uint32_t w0 = std::min(w, 1024 - x0), h0 = std::min(h, 512 - y0);
    out.push_back({x0, y0, w0, h0, 0, 0});
    if (w > w0) out.push_back({0, y0, w - w0, h0, w0, 0});
    if (h > h0) out.push_back({x0, 0, w0, h - h0, 0, h0});
    if (w > w0 && h > h0) out.push_back({0, 0, w - w0, h - h0, w0, h0});
    return out;
}

Rect fragment_bounds(const std::vector<Fragment>& fragments) {
    Rect box;
    for (const Fragment& f : fragments) {
        if (box.width == 0 || box.height == 0) {
            box = {f.x, f.y, f.width, f.height};
            continue;
        }
        const uint32_t right = std::max(box.x + box.width, f.x + f.width);
        const uint32_t bottom = std::max(box.y + box.height, f.y + f.height);
        box.x = std::min(box.x, f.x);
        box.y = std::min(box.y, f.y);
        box.width = right - box.x;
        box.height = bottom - box.y;
    }
    return box;
}

Rect grow(const Rect& box, const Rect& add) {
    if (add.width == 0 || add.height == 0) return box;
    if (box.width == 0 || box.height == 0) return add;
    const uint32_t right = std::max(box.x + box.width, add.x + add.width);
    const uint32_t bottom = std::max(box.y + box.height, add.y + add.height);
    Rect out{std::min(box.x, add.x), std::min(box.y, add.y), 0, 0};
    out.width = right - out.x;
    out.height = bottom - out.y;
    return out;
}

void subtract_fragment(const Fragment& piece, const Rect& rect, std::vector<Fragment>* out) {
    if (!overlaps(piece, rect)) {
        out->push_back(piece);
        return;
    }
    const uint32_t top = std::max(piece.y, rect.y), bottom = std::min(piece.y + piece.height, rect.y + rect.height);
    const uint32_t left = std::max(piece.x, rect.x), right = std::min(piece.x + piece.width, rect.x + rect.width);
    auto add = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        if (w && h) out->push_back({x, y, w, h, piece.source_x + (x - piece.x), piece.source_y + (y - piece.y)});
    };
    add(piece.x, piece.y, piece.width, top - piece.y);
    add(piece.x, bottom, piece.width, piece.y + piece.height - bottom);
    add(piece.x, top, left - piece.x, bottom - top);
    add(right, top, piece.x + piece.width - right, bottom - top);
}

uint16_t upload_index_cell(uint32_t column, uint32_t row) { return uint16_t(column + 32 * row); }

template <class F>
void for_each_cell(const Rect& r, F f) {
    if (r.width == 0 || r.height == 0) return;
    const uint32_t c0 = r.x / 32, c1 = std::min((r.x + r.width - 1) / 32, 31u);
    const uint32_t r0 = r.y / 32, r1 = std::min((r.y + r.height - 1) / 32, 15u);
    for (uint32_t row = r0; row <= r1; ++row)
        for (uint32_t col = c0; col <= c1; ++col) f(upload_index_cell(col, row));
}

void upload_index_add(HdTexturePack* pack, size_t position) {
    Upload& upload = pack->uploads[position];
    if (upload.fragments.empty() || upload.bounds.width == 0 || upload.bounds.height == 0) return;
    pack->serial_map[upload.serial] = position;
    for_each_cell(upload.bounds, [&](uint16_t cell) {
        pack->index[cell].push_back(upload.serial);
        upload.cells.push_back(cell);
    });
}

void upload_index_remove(HdTexturePack* pack, Upload& upload) {
    for (uint16_t cell : upload.cells) {
        auto& list = pack->index[cell];
        list.erase(std::remove(list.begin(), list.end(), upload.serial), list.end());
    }
    upload.cells.clear();
    pack->serial_map.erase(upload.serial);
}

std::vector<uint64_t> upload_index_collect(const HdTexturePack* pack, const std::vector<Rect>& rects) {
    std::vector<uint64_t> serials;
    for (const Rect& r : rects)
        for_each_cell(r, [&](uint16_t cell) {
            serials.insert(serials.end(), pack->index[cell].begin(), pack->index[cell].end());
        });
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
    return serials;
}

void upload_index_clear(HdTexturePack* pack) {
    for (auto& cell : pack->index) cell.clear();
    pack->serial_map.clear();
}

void upload_index_rebuild(HdTexturePack* pack) {
    upload_index_clear(pack);
    pack->tracked_bounds = Rect{};
    for (size_t i = 0; i < pack->uploads.size(); ++i) {
        pack->uploads[i].cells.clear();
        upload_index_add(pack, i);
        pack->tracked_bounds = grow(pack->tracked_bounds, pack->uploads[i].bounds);
    }
}

std::vector<Rect> as_rects(const std::vector<Fragment>& fragments) {
    std::vector<Rect> rects;
    for (const Fragment& f : fragments) rects.push_back({f.x, f.y, f.width, f.height});
    return rects;
}

// Whether the fragments together cover every rectangle.
bool covers(const std::vector<Fragment>& fragments, const std::vector<Rect>& footprint) {
    if (fragments.empty()) return false;
    std::vector<Fragment> remaining;
    for (const Rect& r : footprint) remaining.push_back({r.x, r.y, r.width, r.height, 0, 0});
    for (const Fragment& f : fragments) {
        std::vector<Fragment> next;
        const Rect cut{f.x, f.y, f.width, f.height};
        for (const Fragment& piece : remaining) subtract_fragment(piece, cut, &next);
        remaining.swap(next);
        if (remaining.empty()) return true;
    }
    return remaining.empty();
}

}  // namespace

extern "C" {

int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* words, size_t count, uint32_t* out_texture_hash) {
    if (out_texture_hash) *out_texture_hash = 0;
    if (!pack || !words || h < 1 || h > 512 || w < 1 || w > 1024 || count < size_t(w) * h) return 0;
    const uint32_t hash = crc32_words(words, size_t(w) * h);
    hd_texture_pack_invalidate(pack, x, y, w, h);
    Upload upload;
    upload.serial = pack->next_serial++;
    upload.texture_hash = hash;
    upload.width = w;
    upload.height = h;
    upload.fragments = physical_fragments(x, y, w, h);
    upload.bounds = fragment_bounds(upload.fragments);
    pack->uploads.push_back(std::move(upload));
    upload_index_rebuild(pack);
    if (out_texture_hash) *out_texture_hash = hash;
    return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, int x, int y, int w, int h) {
    if (!pack || w < 1 || w > 1024 || h < 1 || h > 512) return;
    if (pack->tracked_bounds.width == 0 || pack->tracked_bounds.height == 0) return;
    if (x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512 &&
        !rect_overlaps(Rect{uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)}, pack->tracked_bounds))
        return;
    const std::vector<Rect> rects = as_rects(physical_fragments(uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)));
    bool emptied = false;
    for (uint64_t serial : upload_index_collect(pack, rects)) {
        auto found = pack->serial_map.find(serial);
        if (found == pack->serial_map.end()) continue;
        const size_t position = found->second;
        Upload& upload = pack->uploads[position];
        bool changed = false;
        for (const Rect& r : rects) {
            if (!rect_overlaps(r, upload.bounds)) continue;
            std::vector<Fragment> next;
            for (const Fragment& f : upload.fragments) subtract_fragment(f, r, &next);
            upload.fragments.swap(next);
            upload.bounds = fragment_bounds(upload.fragments);
            changed = true;
        }
        if (!changed) continue;
        upload_index_remove(pack, upload);
        if (upload.fragments.empty())
            emptied = true;
        else
            upload_index_add(pack, position);
    }
    if (emptied) {
        pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                           [](const Upload& u) { return u.fragments.empty(); }),
                            pack->uploads.end());
        upload_index_rebuild(pack);
    }
}

void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    upload_index_clear(pack);
    pack->tracked_bounds = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

int32_t hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !query || query->depth > 2 || !query->vram || query->vram_words < kVramWords) return -1;
    const uint32_t tpw = query->depth == 0 ? 4 : query->depth == 1 ? 2 : 1;
    std::vector<std::pair<uint32_t, uint32_t>> u_ranges, v_ranges;
    if (query->u_max < query->u_min)
        u_ranges = {{query->u_min, 255}, {0, query->u_max}};
    else
        u_ranges = {{query->u_min, query->u_max}};
    if (query->v_max < query->v_min)
        v_ranges = {{query->v_min, 255}, {0, query->v_max}};
    else
        v_ranges = {{query->v_min, query->v_max}};
    std::vector<Rect> footprint;
    for (const auto& [v_low, v_high] : v_ranges)
        for (const auto& [u_low, u_high] : u_ranges) {
            const uint32_t x = query->page_x + u_low / tpw, y = query->page_y + v_low;
            const uint32_t w = u_high / tpw - u_low / tpw + 1, h = v_high - v_low + 1;
            for (const Rect& r : as_rects(physical_fragments(x, y, w, h))) footprint.push_back(r);
        }
    if (footprint.empty()) return -1;
    const uint32_t palette_hash = query->depth == 2 ? 0
                                                     : hd_texture_hash_clut(query->vram, query->vram_words,
                                                                            query->palette_x, query->palette_y,
                                                                            query->depth);
    const std::vector<uint64_t> serials = upload_index_collect(pack, footprint);
    if (serials.empty()) return 0;
    const EntryRecord* match_entry = nullptr;
    const Upload* match_upload = nullptr;
    for (uint64_t serial : serials) {
        auto found = pack->serial_map.find(serial);
        if (found == pack->serial_map.end()) continue;
        const Upload& upload = pack->uploads[found->second];
        auto entry = pack->entries.find(make_key(upload.texture_hash, palette_hash));
        if (entry == pack->entries.end() && query->depth != 2)
            entry = pack->entries.find(make_key(upload.texture_hash, HD_TEXTURE_INDEX_PALETTE));
        if (entry == pack->entries.end()) continue;
        if (!covers(upload.fragments, footprint)) continue;
        if (entry->second.ambiguous || match_entry) return 2;
        match_entry = &entry->second;
        match_upload = &upload;
    }
    if (!match_entry) return 0;
    if (out) {
        out->texture_hash = match_entry->texture_hash;
        out->palette_hash = match_entry->palette_hash;
        out->png_path = match_entry->png_path.c_str();
        out->name = match_entry->name.c_str();
        out->serial = match_upload->serial;
        out->width = match_upload->width;
        out->height = match_upload->height;
        const uint32_t cx = (query->page_x + query->u_min / tpw) & 1023, cy = (query->page_y + query->v_min) & 511;
        for (const Fragment& f : match_upload->fragments) {
            if (cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height) {
                out->origin_x = uint16_t(cx - f.x + f.source_x);
                out->origin_y = uint16_t(cy - f.y + f.source_y);
                break;
            }
        }
    }
    return 1;
}

int32_t hd_texture_pack_match_draw(HdTexturePack* pack, uint16_t texpage, uint16_t palette_x, uint16_t palette_y,
                                   uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                                   uint64_t vram_words, HdTextureMatch* out) {
    const uint8_t depth = uint8_t((texpage >> 7) & 3);
    if (depth == 3) {
        if (out) *out = HdTextureMatch{};
        return -1;
    }
    HdTextureDrawQuery query{};
    query.page_x = uint16_t((texpage & 15) * 64);
    query.page_y = uint16_t((texpage & 16) ? 256 : 0);
    query.depth = depth;
    query.u_min = u_min, query.u_max = u_max, query.v_min = v_min, query.v_max = v_max;
    query.palette_x = palette_x, query.palette_y = palette_y;
    query.vram = vram;
    query.vram_words = vram_words;
    return hd_texture_pack_match(pack, &query, out);
}

int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, int x, int y, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!pack || pack->uploads.empty()) return 0;
    int written = 0;
    size_t used = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        for (const Fragment& f : it->fragments) {
            if (x < 0 || y < 0 || uint32_t(x) < f.x || uint32_t(x) >= f.x + f.width || uint32_t(y) < f.y ||
                uint32_t(y) >= f.y + f.height)
                continue;
            const int n = std::snprintf(buffer + used, size - used,
                                        "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                                        "\"src\":[%u,%u],\"in_pack\":%d}",
                                        written ? "," : "", (unsigned long long)it->serial, it->texture_hash,
                                        unsigned(it->width), unsigned(it->height), f.x, f.y, f.width, f.height,
                                        f.source_x, f.source_y, hd_texture_pack_has_texture(pack, it->texture_hash));
            if (n < 0 || size_t(n) >= size - used) return written;
            used += size_t(n);
            ++written;
            break;
        }
    }
    return written;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------------------------
// Tracking state "HDT1": all tracked uploads as bytes, for save states and pack reloads.

namespace {

constexpr size_t kStateMaxBytes = 8388608;
constexpr size_t kStateMaxUploads = 8192;
constexpr size_t kStateMaxFragments = 262144;

void append_u16_le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void append_u32_le(std::vector<uint8_t>& out, uint32_t v) {
    append_u16_le(out, v & 0xFFFF);
    append_u16_le(out, v >> 16);
}

uint32_t take_u32_le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t take_u16_le(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool fragment_valid(const Fragment& f, uint32_t upload_w, uint32_t upload_h) {
    return f.width && f.height && f.x <= 1023 && f.y <= 511 && f.x + f.width <= 1024 && f.y + f.height <= 512 &&
           f.source_x < upload_w && f.source_y < upload_h && f.source_x + f.width <= upload_w &&
           f.source_y + f.height <= upload_h;
}

bool parse_tracking_state(const uint8_t* bytes, size_t size, uint64_t* out_next, std::vector<Upload>* out_uploads) {
    if (!bytes || size < 24 || size > kStateMaxBytes) return false;
    if (std::memcmp(bytes, "HDT1", 4) != 0 || take_u32_le(bytes + 4) != 1) return false;
    const uint64_t next = uint64_t(take_u32_le(bytes + 8)) | uint64_t(take_u32_le(bytes + 12)) << 32;
    const uint32_t count = take_u32_le(bytes + 16);
    if (next == 0 || take_u32_le(bytes + 20) != 0 || count > kStateMaxUploads) return false;
    size_t at = 24, fragments_total = 0;
    uint64_t largest = 0;
    std::vector<Upload> uploads;
    std::unordered_set<uint64_t> serials;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 20) return false;
        Upload upload;
        upload.serial = uint64_t(take_u32_le(bytes + at)) | uint64_t(take_u32_le(bytes + at + 4)) << 32;
        upload.texture_hash = take_u32_le(bytes + at + 8);
        const int16_t w = int16_t(take_u16_le(bytes + at + 12)), h = int16_t(take_u16_le(bytes + at + 14));
        const uint32_t fragment_count = take_u32_le(bytes + at + 16);
        at += 20;
        if (w < 1 || w > 1024 || h < 1 || h > 512 || upload.serial == 0 || fragment_count < 1) return false;
        if (fragment_count > kStateMaxFragments - fragments_total) return false;
        fragments_total += fragment_count;
        if ((size - at) / 12 < fragment_count) return false;
        upload.width = uint16_t(w);
        upload.height = uint16_t(h);
        for (uint32_t k = 0; k < fragment_count; ++k, at += 12) {
            Fragment f{take_u16_le(bytes + at),     take_u16_le(bytes + at + 2), take_u16_le(bytes + at + 4),
                       take_u16_le(bytes + at + 6), take_u16_le(bytes + at + 8), take_u16_le(bytes + at + 10)};
            if (!fragment_valid(f, upload.width, upload.height)) return false;
            for (const Fragment& other : upload.fragments)
                if (overlaps(f, Rect{other.x, other.y, other.width, other.height})) return false;
            upload.fragments.push_back(f);
        }
        if (!serials.insert(upload.serial).second) return false;
        largest = std::max(largest, upload.serial);
        upload.bounds = fragment_bounds(upload.fragments);
        uploads.push_back(std::move(upload));
    }
    if (at != size || largest >= next) return false;
    if (out_next) *out_next = next;
    if (out_uploads) *out_uploads = std::move(uploads);
    return true;
}

}  // namespace

extern "C" {

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_bytes, size_t* out_size) {
    if (!out_bytes || !out_size) return 0;
    *out_bytes = nullptr;
    *out_size = 0;
    try {
        static const std::vector<Upload> none;
        const uint64_t next = pack ? pack->next_serial : 1;
        const std::vector<Upload>& uploads = pack ? pack->uploads : none;
        if (next == 0 || uploads.size() > kStateMaxUploads) return 0;
        size_t fragments = 0;
        for (const Upload& u : uploads) {
            if (u.serial == 0 || u.serial >= next || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 ||
                u.fragments.empty())
                return 0;
            for (const Fragment& f : u.fragments)
                if (!fragment_valid(f, u.width, u.height)) return 0;
            fragments += u.fragments.size();
        }
        if (fragments > kStateMaxFragments) return 0;
        const size_t total = 24 + 20 * uploads.size() + 12 * fragments;
        if (total > kStateMaxBytes) return 0;
        std::vector<uint8_t> out;
        out.reserve(total);
        out.insert(out.end(), {'H', 'D', 'T', '1'});
        append_u16_le(out, 1);
        append_u16_le(out, 0);
        append_u32_le(out, uint32_t(next));
        append_u32_le(out, uint32_t(next >> 32));
        append_u32_le(out, uint32_t(uploads.size()));
        append_u16_le(out, 0);
        append_u16_le(out, 0);
        for (const Upload& u : uploads) {
            append_u32_le(out, uint32_t(u.serial));
            append_u32_le(out, uint32_t(u.serial >> 32));
            append_u32_le(out, u.texture_hash);
            append_u16_le(out, u.width);
            append_u16_le(out, u.height);
            append_u32_le(out, uint32_t(u.fragments.size()));
            for (const Fragment& f : u.fragments) {
                append_u16_le(out, f.x);
                append_u16_le(out, f.y);
                append_u16_le(out, f.width);
                append_u16_le(out, f.height);
                append_u16_le(out, f.source_x);
                append_u16_le(out, f.source_y);
            }
        }
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(out.size()));
        if (!buffer) return 0;
        std::memcpy(buffer, out.data(), out.size());
        *out_bytes = buffer;
        *out_size = out.size();
        return 1;
    } catch (...) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const uint8_t* bytes, size_t size) {
    try {
        return parse_tracking_state(bytes, size, nullptr, nullptr) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* bytes, size_t size) {
    try {
        uint64_t next = 0;
        std::vector<Upload> uploads;
        if (!parse_tracking_state(bytes, size, &next, &uploads)) return 0;
        if (pack) {
            pack->uploads = std::move(uploads);
            pack->next_serial = next;
            upload_index_rebuild(pack);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------------------------
// Decode cache: one worker thread per pack decodes requested images; ready images are kept under a byte budget,
// least recently used first out. Preloaded images are pinned for the life of the pack.

namespace {

const EntryRecord* usable_entry(const HdTexturePack* pack, uint64_t key) {
    auto found = pack->entries.find(key);
    return found == pack->entries.end() || found->second.ambiguous ? nullptr : &found->second;
}

void evict_decode_cache(DecodeCache& cache, uint64_t extra) {
    while (cache.budget < cache.used + extra) {
        auto victim = cache.items.end();
        for (auto it = cache.items.begin(); it != cache.items.end(); ++it)
            if (it->second.state == 2 && !it->second.pinned &&
                (victim == cache.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == cache.items.end()) return;
        cache.used -= victim->second.bytes;
        cache.items.erase(victim);
    }
}

void decode_worker(DecodeCache* cache) {
    for (;;) {
        std::unique_lock<std::mutex> lock(cache->lock);
        cache->wake.wait(lock, [&] { return cache->stop || !cache->queue.empty(); });
        if (cache->stop) return;
        const uint64_t key = cache->queue.front();
        cache->queue.pop_front();
        auto found = cache->items.find(key);
        if (found == cache->items.end()) continue;
        found->second.state = 1;
        const std::string path = found->second.path;
        lock.unlock();

        std::shared_ptr<DecodedImage> image;
        try {
            image = decode_file(path);
        } catch (...) {
            image.reset();
        }

        lock.lock();
        found = cache->items.find(key);
        if (found == cache->items.end()) continue;
        const uint64_t bytes = image ? uint64_t(image->width) * image->height * 4 : 0;
        if (image && cache->budget >= bytes) {
            evict_decode_cache(*cache, bytes);
            found = cache->items.find(key);  // eviction never takes this item (state 1), but the map may rehash
        }
        if (image && found != cache->items.end() && cache->budget >= cache->used + bytes) {
            found->second.image = std::move(image);
            found->second.bytes = bytes;
            found->second.last_use = ++cache->clock;
            found->second.state = 2;
            cache->used += bytes;
        } else if (found != cache->items.end()) {
            found->second.state = 3;
        }
    }
}

}  // namespace

extern "C" {

int32_t hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash) {
    if (!pack) return -1;
    const uint64_t key = make_key(texture_hash, palette_hash);
    const EntryRecord* entry = usable_entry(pack, key);
    if (!entry) return -1;
    DecodeCache& cache = pack->cache;
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.items.find(key);
    if (found != cache.items.end()) {
        if (found->second.state == 2) {
            found->second.last_use = ++cache.clock;
            return 1;
        }
        return found->second.state == 3 ? -1 : 0;
    }
    if (cache.budget == 0) return -1;
    if (cache.queue.size() >= kMaxQueued) return 0;
    DecodeItem item;
    item.path = entry->png_path;
    cache.items.emplace(key, std::move(item));
    cache.queue.push_back(key);
    if (!cache.started) {
        cache.worker = std::thread(decode_worker, &cache);
        cache.started = true;
    }
    cache.wake.notify_one();
    return 0;
}

int32_t hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_hash,
                                        HdTexturePixels* out) {
    if (!out) return -1;
    *out = HdTexturePixels{};
    if (!pack) return -1;
    DecodeCache& cache = pack->cache;
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.items.find(make_key(texture_hash, palette_hash));
    if (found == cache.items.end()) return 0;
    DecodeItem& item = found->second;
    if (item.state == 3) return -1;
    if (item.state != 2 || !item.image) return 0;
    auto* holder = new (std::nothrow) PixelHolder{item.image};
    if (!holder) return -1;
    item.last_use = ++cache.clock;
    out->pixels = item.image->pixels.data();
    out->width = item.image->width;
    out->height = item.image->height;
    out->stride = item.image->width * 4;
    out->holder = holder;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
    if (!pixels) return;
    delete static_cast<PixelHolder*>(pixels->holder);
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> guard(pack->cache.lock);
    pack->cache.budget = bytes;
    evict_decode_cache(pack->cache, 0);
}

int32_t hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap, int workers, TexturePreloadReport* report) {
    if (report) *report = TexturePreloadReport{};
    if (!pack) return -1;
    DecodeCache& cache = pack->cache;
    int32_t candidates = 0, already = 0, over = 0, added = 0;
    uint64_t pinned_bytes = 0, added_bytes = 0;
    int errors = 0;
    auto fill = [&] {
        if (!report) return;
        report->candidates = candidates;
        report->preloaded = already + added;
        report->over_cap = over;
        report->failed = candidates - already - added - over;
        report->worker_errors = errors;
        report->bytes = pinned_bytes + added_bytes;
    };
    try {
        uint64_t budget = 0;
        std::vector<std::pair<uint64_t, std::string>> listed;
        {
            std::lock_guard<std::mutex> guard(cache.lock);
            budget = cache.budget;
            for (const auto& [key, item] : cache.items)
                if (item.pinned) pinned_bytes += item.bytes;
            for (const auto& [key, entry] : pack->entries) {
                if (entry.ambiguous) continue;
                ++candidates;
                auto item = cache.items.find(key);
                if (item != cache.items.end() && item->second.pinned)
                    ++already;
                else
                    listed.emplace_back(key, entry.png_path);
            }
            if (cap < pinned_bytes) {
                fill();
                return -1;
            }
        }
        const uint64_t remaining = cap - pinned_bytes;
        std::vector<uint8_t> status(listed.size(), 0);
        std::vector<std::shared_ptr<DecodedImage>> slots(listed.size());
        std::atomic<uint64_t> reserved{0};
        errors = psx_texpreload::run(listed.size(), workers, [&](size_t i) {
            status[i] = 2;
            std::vector<uint8_t> bytes;
            if (!read_file(listed[i].second, &bytes)) return;
            TextureImageProbe probe;
            std::string error;
            if (!texture_image_probe(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_BYTES, &probe, &error)) return;
            if (uint64_t(probe.width) * uint64_t(probe.height) > budget / 4) return;
            const uint64_t need = uint64_t(probe.width) * uint64_t(probe.height) * 4;
            uint64_t seen = reserved.load();
            do {
                if (remaining < need || remaining - need < seen) {
                    status[i] = 3;
                    return;
                }
            } while (!reserved.compare_exchange_weak(seen, seen + need));
            DecodedTextureImage decoded;
            if (!texture_image_decode(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_BYTES, &decoded, &error) ||
                decoded.width != uint32_t(probe.width) || decoded.height != uint32_t(probe.height)) {
                reserved.fetch_sub(need);
                return;
            }
            auto image = std::make_shared<DecodedImage>();
            image->width = decoded.width;
            image->height = decoded.height;
            image->pixels = std::move(decoded.pixels);
            slots[i] = std::move(image);
            status[i] = 1;
        });
        std::lock_guard<std::mutex> guard(cache.lock);
        for (size_t i = 0; i < listed.size(); ++i) {
            if (status[i] == 3) ++over;
            if (status[i] != 1) continue;
            auto found = cache.items.find(listed[i].first);
            if (found != cache.items.end() &&
                (found->second.pinned || found->second.state == 0 || found->second.state == 1))
                continue;
            if (found == cache.items.end()) found = cache.items.emplace(listed[i].first, DecodeItem{}).first;
            DecodeItem& item = found->second;
            if (item.state == 2 && !item.pinned) cache.used -= item.bytes;
            item.state = 2;
            item.path = listed[i].second;
            item.image = std::move(slots[i]);
            item.bytes = uint64_t(item.image->width) * item.image->height * 4;
            item.last_use = ++cache.clock;
            item.pinned = 1;
            ++added;
            added_bytes += item.bytes;
        }
        fill();
        return already + added == candidates ? 1 : 0;
    } catch (...) {
        fill();
        return -1;
    }
}

}  // extern "C"

namespace psx_texpreload {

int run(size_t count, int threads, const std::function<void(size_t)>& function) {
    std::atomic<size_t> next{0};
    std::atomic<int> exceptions{0};
    auto loop = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                function(i);
            } catch (...) {
                exceptions.fetch_add(1);
            }
        }
    };
    const unsigned hardware = std::thread::hardware_concurrency();
    const size_t n = std::min<size_t>(size_t(std::max(threads, 1)), hardware ? hardware : 1);
    std::vector<std::thread> extra;
    if (hardware != 0 && n > 1) {
        while (extra.size() < n - 1 && extra.size() + 1 < count) {
            try {
                extra.emplace_back(loop);
            } catch (...) {
                break;
            }
        }
    }
    loop();
    for (std::thread& t : extra) t.join();
    return exceptions.load();
}

}  // namespace psx_texpreload

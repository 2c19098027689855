// DuckStation-format texture pack: the folder layout, the recursive scan for replacement files, the replacement
// name grammar and its canonical form, and the entry table with its upload, page and name indexes.
#include "textures/duckstation_texture_pack.h"

#include "textures/duckstation_texture_pack_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 262144;
constexpr size_t kMaxScanned = 1048576;
constexpr int kMaxDepth = 16;
constexpr size_t kMaxNameLength = 192;
constexpr size_t kNotesCap = 2047;

using duckpack::Entry;

}  // namespace

namespace duckpack {

void note(DuckTexturePack& pack, const char* text) {
    ++pack.note_count;
    if (pack.notes.size() > kNotesCap) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

}  // namespace duckpack

namespace {

using duckpack::note;

int texels_per_word(int format) { return format == DUCK_TEXTURE_P4 ? 4 : format == DUCK_TEXTURE_P8 ? 2 : 1; }

bool valid_key(const DuckTextureKey& k) {
    if (k.kind > 1 || k.palette_format > 2 || k.semi_transparent > 1) return false;
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
    if (k.width < 1 || k.height < 1) return false;
    const int t = texels_per_word(k.palette_format);
    if (k.palette_format != DUCK_TEXTURE_C16 && (k.offset_x % t != 0 || k.width % t != 0)) return false;
    if (uint32_t(k.source_width) * t < uint32_t(k.offset_x) + k.width) return false;
    if (uint32_t(k.source_height) < uint32_t(k.offset_y) + k.height) return false;
    if (k.kind == DUCK_TEXTURE_KIND_PAGE &&
        (k.source_height != 256 || k.source_width != 256 / t || uint32_t(k.offset_x) + k.width > 256 ||
         uint32_t(k.offset_y) + k.height > 256))
        return false;
    if (k.palette_format == DUCK_TEXTURE_C16) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
    if (k.palette_max < k.palette_min) return false;
    return k.palette_format != DUCK_TEXTURE_P4 || k.palette_max <= 15;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The extension from the last dot of the file name, lower-cased.
bool duckpack::image_extension(const std::string& file_name) {
    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = lower(file_name.substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

namespace {

using duckpack::image_extension;

}  // namespace

bool duckpack::decimal(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
        if (value > max) return false;
    }
    *out = value;
    return true;
}

namespace {

constexpr auto number = duckpack::decimal;

bool hash_number(const std::string& text, uint64_t* out) {
    if (text.size() != 16) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value << 4 | uint64_t(digit);
    }
    *out = value;
    return true;
}

bool dimensions(const std::string& text, uint16_t* w, uint16_t* h) {
    const size_t x = text.find('x');
    uint64_t a = 0, b = 0;
    if (x == std::string::npos || !number(text.substr(0, x), 0xFFFF, &a) || !number(text.substr(x + 1), 0xFFFF, &b) ||
        a == 0 || b == 0)
        return false;
    *w = uint16_t(a);
    *h = uint16_t(b);
    return true;
}

void error_text(char* error, size_t size, const std::string& text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text.c_str());
}

uint64_t page_geometry(const DuckTextureKey& k) {
    return uint64_t(k.offset_x) << 48 | uint64_t(k.offset_y) << 32 | uint64_t(k.width) << 16 | k.height;
}

}  // namespace

void duckpack::add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::string& path) {
    char name[kMaxNameLength];
    if (!duck_texture_format_name(&key, name, sizeof name)) name[0] = 0;
    auto found = pack.name_index.find(name);
    if (found != pack.name_index.end()) {
        Entry& entry = pack.entries[found->second];
        if (!entry.ambiguous) {
            entry.ambiguous = 1;
            ++pack.ambiguous_count;
        }
        return;
    }
    if (pack.entries.size() >= kMaxEntries) throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    const uint32_t position = uint32_t(pack.entries.size());
    pack.name_index.emplace(name, position);
    if (key.kind == DUCK_TEXTURE_KIND_UPLOAD) {
        pack.upload_index[key.palette_format][key.texture_hash].push_back(position);
    } else {
        auto [bucket, created] = pack.page_index[key.palette_format].try_emplace(page_geometry(key));
        if (created) {
            bucket->second.offset_x = key.offset_x;
            bucket->second.offset_y = key.offset_y;
            bucket->second.width = key.width;
            bucket->second.height = key.height;
        }
        bucket->second.by_hash[key.texture_hash].push_back(position);
    }
    pack.entries.push_back(Entry{key, path, 0});
}

namespace {

using duckpack::add_entry;

bool has_prefix(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// Walks the replacement folder and adds every parsable replacement file, smallest path first.
void scan(DuckTexturePack& pack) {
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::recursive_directory_iterator it(pack.replacement_dir, fs::directory_options::skip_permission_denied, ec);
    size_t visited = 0;
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (++visited > kMaxScanned) throw std::runtime_error("texture replacement directory scan limit exceeded");
        const fs::directory_entry& entry = *it;
        if (it.depth() >= kMaxDepth) {
            note(pack, "replacement nesting exceeds 16 levels");
            std::error_code dir_ec;
            if (entry.is_directory(dir_ec)) it.disable_recursion_pending();
        }
        std::error_code file_ec;
        if (!entry.is_regular_file(file_ec)) continue;
        const std::string name = entry.path().filename().string();
        if (!has_prefix(name, "texupload-") && !has_prefix(name, "texpage-") && !has_prefix(name, "vram-write-"))
            continue;
        if (!image_extension(name)) {
            note(pack, "unsupported replacement image format");
            continue;
        }
        if (candidates.size() >= kMaxEntries) throw std::runtime_error("texture replacement file limit (262144) exceeded");
        candidates.push_back(entry.path());
    }
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& path : candidates) {
        DuckTextureKey key;
        if (duck_texture_parse_name(path.filename().string().c_str(), &key))
            add_entry(pack, key, path.string());
        else
            note(pack, "invalid or unsupported replacement filename");
    }
}

}  // namespace

extern "C" {

int duck_texture_parse_name(const char* name, DuckTextureKey* out) {
    if (!name || !out) return 0;
    try {
        const std::string text = name;
        if (text.size() > kMaxNameLength || text.find_first_of("/\\") != std::string::npos) return 0;
        std::string stem = text;
        const size_t dot = text.find('.');
        if (dot != std::string::npos) {
            if (!image_extension(text)) return 0;
            stem = text.substr(0, dot);
        }
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t dash = stem.find('-', start);
            fields.push_back(stem.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
            if (dash == std::string::npos) break;
            start = dash + 1;
        }
        if (fields.size() != 7 && fields.size() != 10) return 0;
        DuckTextureKey key{};
        if (fields[0] == "texupload")
            key.kind = DUCK_TEXTURE_KIND_UPLOAD;
        else if (fields[0] == "texpage")
            key.kind = DUCK_TEXTURE_KIND_PAGE;
        else
            return 0;
        std::string format = fields[1];
        if (format.size() > 2 && format.compare(0, 2, "ST") == 0) {
            key.semi_transparent = 1;
            format = format.substr(2);
        }
        if (format == "P4")
            key.palette_format = DUCK_TEXTURE_P4;
        else if (format == "P8")
            key.palette_format = DUCK_TEXTURE_P8;
        else if (format == "C16")
            key.palette_format = DUCK_TEXTURE_C16;
        else
            return 0;
        if (!hash_number(fields[2], &key.texture_hash)) return 0;
        const bool paletted = key.palette_format != DUCK_TEXTURE_C16;
        if (fields.size() != (paletted ? 10u : 7u)) return 0;
        size_t f = 3;
        if (paletted && !hash_number(fields[f++], &key.palette_hash)) return 0;
        uint64_t offset_x = 0, offset_y = 0;
        if (!dimensions(fields[f], &key.source_width, &key.source_height) || !number(fields[f + 1], 0xFFFF, &offset_x) ||
            !number(fields[f + 2], 0xFFFF, &offset_y) || !dimensions(fields[f + 3], &key.width, &key.height))
            return 0;
        key.offset_x = uint16_t(offset_x);
        key.offset_y = uint16_t(offset_y);
        if (paletted) {
            uint64_t min = 0, max = 0;
            if (fields[8].size() < 2 || fields[8][0] != 'P' || !number(fields[8].substr(1), 0xFFFFFFFF, &min) ||
                !number(fields[9], 0xFFFFFFFF, &max) || min > 255 || max > 255)
                return 0;
            key.palette_min = uint8_t(min);
            key.palette_max = uint8_t(max);
        }
        if (!valid_key(key)) return 0;
        *out = key;
        return 1;
    } catch (...) {
        return 0;
    }
}

int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0 || !valid_key(*key)) return 0;
    const char* kind = key->kind == DUCK_TEXTURE_KIND_PAGE ? "texpage" : "texupload";
    const char* semi = key->semi_transparent ? "ST" : "";
    const char* format = key->palette_format == DUCK_TEXTURE_P4 ? "P4" : key->palette_format == DUCK_TEXTURE_P8 ? "P8" : "C16";
    int n;
    if (key->palette_format == DUCK_TEXTURE_C16)
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, semi, format,
                          (unsigned long long)key->texture_hash, unsigned(key->source_width),
                          unsigned(key->source_height), unsigned(key->offset_x), unsigned(key->offset_y),
                          unsigned(key->width), unsigned(key->height));
    else
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, semi, format,
                          (unsigned long long)key->texture_hash, (unsigned long long)key->palette_hash,
                          unsigned(key->source_width), unsigned(key->source_height), unsigned(key->offset_x),
                          unsigned(key->offset_y), unsigned(key->width), unsigned(key->height),
                          unsigned(key->palette_min), unsigned(key->palette_max));
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size) {
    if (out) *out = nullptr;
    if (!out || !root || !*root) return error_text(error, error_size, "texture pack root is unset"), 0;
    DuckTexturePack* pack = nullptr;
    try {
        pack = new DuckTexturePack();
        std::error_code ec;
        fs::path path = fs::absolute(fs::path(root), ec);
        if (ec) throw std::invalid_argument("texture pack root is not a directory");
        path = path.lexically_normal();
        // "/packs/game/" names the folder game.
        if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
        const fs::file_status status = fs::status(path, ec);
        if (!ec && fs::exists(status) && !fs::is_directory(status))
            throw std::invalid_argument("texture pack root is not a directory");
        if (lower(path.filename().string()) == "replacements") {
            pack->replacement_dir = path;
            path = path.parent_path();
        } else {
            pack->replacement_dir = path / "replacements";
        }
        pack->root = path.string();
        pack->dump_dir = path / "dumps";
        std::error_code dir_ec;
        const fs::file_status dir_status = fs::status(pack->replacement_dir, dir_ec);
        if (fs::is_directory(dir_status))
            scan(*pack);
        else if (dir_ec && dir_ec != std::errc::no_such_file_or_directory)
            throw std::runtime_error("cannot inspect replacement directory: " + dir_ec.message());
        duckpack::read_config(*pack);
        pack->worker.decode_budget = pack->options.decode_budget;
        *out = pack;
        return 1;
    } catch (const std::exception& e) {
        delete pack;
        error_text(error, error_size, e.what());
        return 0;
    } catch (...) {
        delete pack;
        error_text(error, error_size, "texture pack allocation failed");
        return 0;
    }
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
    if (!pack) return;
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* out) {
    if (!out) return;
    *out = DuckTexturePackInfo{};
    if (!pack) return;
    pack->diagnostic = pack->notes;
    out->root = pack->root.c_str();
    out->diagnostic = pack->diagnostic.c_str();
    out->replacement_count = pack->entries.size();
    out->ambiguous_count = pack->ambiguous_count;
    out->ignored_count = pack->note_count;
    out->snapshot_bytes = pack->snapshot_bytes;
    out->dumped_count = pack->dumps_queued;
    for (const duckpack::SourceRef& source : pack->sources) {
        out->pending_usage_records += source->usage.size();
        out->pending_dump_sources += source->dirty ? 1 : 0;
    }
    std::lock_guard<std::mutex> guard(pack->worker.lock);
    out->decoded_images = pack->worker.decoded_images;
    out->decode_evictions = pack->worker.decode_evictions;
    out->decoded_bytes = pack->worker.decoded_bytes;
}

uint64_t duck_texture_pack_revision(const DuckTexturePack* pack) { return pack ? pack->tracking_revision : 0; }


}  // extern "C"

namespace {

using duckpack::kVramWords;

// Feeds words to the hash state as little-endian bytes, whatever the host byte order.
void feed_words(XXH3_state_t* state, const uint16_t* words, uint64_t count) {
    uint8_t staged[2048];
    while (count > 0) {
        const uint64_t run = std::min<uint64_t>(count, sizeof staged / 2);
        for (uint64_t i = 0; i < run; ++i) {
            staged[2 * i] = uint8_t(words[i]);
            staged[2 * i + 1] = uint8_t(words[i] >> 8);
        }
        XXH3_64bits_update(state, staged, size_t(run * 2));
        words += run;
        count -= run;
    }
}

struct HashState {
    XXH3_state_t* state = XXH3_createState();
    HashState() {
        if (state) XXH3_64bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
};

}  // namespace

extern "C" {

uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count) {
    if (!words) return count == 0 ? XXH3_64bits(nullptr, 0) : 0;
    if (count > kVramWords) return 0;
    HashState h;
    if (!h.state) return 0;
    feed_words(h.state, words, count);
    return XXH3_64bits_digest(h.state);
}

uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, unsigned x, unsigned y, unsigned width,
                                unsigned height) {
    x &= 0xFFFF, y &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
    if (!vram || vram_words < kVramWords || width == 0 || height == 0 || x + width > 1024 || y + height > 512)
        return 0;
    HashState h;
    if (!h.state) return 0;
    for (unsigned line = y; line < y + height; ++line) feed_words(h.state, vram + size_t(line) * 1024 + x, width);
    return XXH3_64bits_digest(h.state);
}

}  // extern "C"

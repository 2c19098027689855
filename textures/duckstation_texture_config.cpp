// DuckStation-format pack: the options and aliases of its config.yaml, read with a small line reader of our own
// that understands top-level "Key: value" lines and one indented "Aliases" section, nothing else of YAML. Every
// problem becomes a note naming the file and the key; none fails the pack.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "textures/duckstation_texture_pack.h"
#include "textures/duckstation_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

using namespace duckpack;

constexpr uintmax_t kMaxConfigBytes = 1048576;
constexpr size_t kMaxLine = 4096;

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string unquote(const std::string& text) {
    std::string t = trim(text);
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    const size_t comment = t.find(" #");
    if (comment != std::string::npos) t = trim(t.substr(0, comment));
    return t;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool boolean(const std::string& text, bool* out) {
    const std::string t = lower(text);
    if (t == "true" || t == "1" || t == "yes" || t == "on") return *out = true, true;
    if (t == "false" || t == "0" || t == "no" || t == "off") return *out = false, true;
    return false;
}

void note_key(DuckTexturePack& pack, const char* prefix, const std::string& key) {
    note(pack, (std::string(prefix) + key).c_str());
}

void option(DuckTexturePack& pack, const std::string& key, const std::string& value) {
    Options& o = pack.options;
    struct Word {
        const char* key;
        uint16_t* field;
    };
    const Word words[] = {{"MaxVRAMWriteSplits", &o.max_vram_write_splits},
                          {"MaxVRAMWriteCoalesceWidth", &o.max_vram_write_coalesce_width},
                          {"MaxVRAMWriteCoalesceHeight", &o.max_vram_write_coalesce_height},
                          {"DumpTextureWidthThreshold", &o.dump_texture_width_threshold},
                          {"DumpTextureHeightThreshold", &o.dump_texture_height_threshold},
                          {"DumpVRAMWriteWidthThreshold", &o.dump_vram_write_width_threshold},
                          {"DumpVRAMWriteHeightThreshold", &o.dump_vram_write_height_threshold}};
    struct Flag {
        const char* key;
        bool* field;
    };
    const Flag flags[] = {{"DumpTexturePages", &o.dump_texture_pages},
                          {"DumpFullTexturePages", &o.dump_full_texture_pages},
                          {"DumpTextureForceAlphaChannel", &o.dump_texture_force_alpha_channel},
                          {"DumpVRAMWriteForceAlphaChannel", &o.dump_vram_write_force_alpha_channel},
                          {"DumpC16Textures", &o.dump_c16_textures},
                          {"ReducePaletteRange", &o.reduce_palette_range},
                          {"ConvertCopiesToWrites", &o.convert_copies_to_writes},
                          {"ReplacementScaleLinearFilter", &o.replacement_scale_linear_filter}};
    uint64_t number = 0;
    for (const Word& w : words) {
        if (key != w.key) continue;
        if (decimal(value, 0xFFFF, &number))
            *w.field = uint16_t(number);
        else
            note_key(pack, "invalid config.yaml integer: ", key);
        return;
    }
    for (const Flag& f : flags) {
        if (key != f.key) continue;
        if (!boolean(value, f.field)) note_key(pack, "invalid config.yaml boolean: ", key);
        return;
    }
    const bool entries = key == "MaxHashCacheEntries", snapshots = key == "MaxHashCacheVRAMUsageMB",
               decodes = key == "MaxReplacementCacheVRAMUsage";
    if (!entries && !snapshots && !decodes) return note_key(pack, "unsupported config.yaml option: ", key);
    if (!decimal(value, 0xFFFFFFFF, &number)) return note_key(pack, "invalid config.yaml cache limit: ", key);
    if (entries) o.max_hash_cache_entries = uint32_t(std::min<uint64_t>(number, 4096));
    if (snapshots) o.snapshot_byte_limit = std::min<uint64_t>(number, 64) << 20;
    if (decodes) o.decode_budget = std::min<uint64_t>(number, 64) << 20;
}

bool safe_relative(const fs::path& path) {
    if (path.empty() || path.has_root_name() || path.has_root_directory()) return false;
    for (const fs::path& part : path)
        if (part == "..") return false;
    return image_extension(path.filename().string());
}

// One alias line of the Aliases section; a block marker ("|", "|-", ">", ">-") takes its value from the next line.
void alias(DuckTexturePack& pack, const std::string& key, std::string value, const std::vector<std::string>& lines,
           size_t* index) {
    DuckTextureKey parsed;
    if (!duck_texture_parse_name(key.c_str(), &parsed)) return note(pack, "invalid alias key");
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        if (*index + 1 >= lines.size()) return note(pack, "unsupported alias block");
        const std::string& next = lines[++*index];
        const size_t first = next.find_first_not_of(" \t");
        if (first == std::string::npos || first <= 3) return note(pack, "unsupported alias block");
        value = trim(next);
    }
    const fs::path relative(value);
    if (!safe_relative(relative)) return note(pack, "unsupported alias path");
    const fs::path target = pack.replacement_dir / relative;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) return note(pack, "alias target missing");
    char name[200];
    if (!duck_texture_format_name(&parsed, name, sizeof name) || pack.name_index.count(name)) return;
    add_entry(pack, parsed, target.string());
}

}  // namespace

namespace duckpack {

void read_config(DuckTexturePack& pack) {
    const fs::path path = fs::path(pack.root) / "config.yaml";
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxConfigBytes) return note(pack, "config.yaml exceeds 1 MiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    bool aliases = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& raw = lines[i];
        const std::string trimmed = trim(raw);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (raw.size() > kMaxLine) {
            note(pack, "oversized config.yaml line");
            continue;
        }
        const size_t colon = trimmed.find(':');
        if (colon == std::string::npos) {
            note(pack, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key = unquote(trimmed.substr(0, colon));
        const std::string value = unquote(trimmed.substr(colon + 1));
        if (raw[0] == ' ' || raw[0] == '\t') {
            if (aliases)
                alias(pack, key, value, lines, &i);
            else
                note_key(pack, "unsupported nested config.yaml option: ", key);
            continue;
        }
        aliases = key == "Aliases";
        if (!aliases) option(pack, key, value);
    }
}

}  // namespace duckpack

extern "C" {

void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* out) {
    if (!out) return;
    *out = DuckTexturePackConfig{};
    if (!pack) return;
    const Options& o = pack->options;
    *out = DuckTexturePackConfig{o.max_vram_write_splits,
                                 o.max_vram_write_coalesce_width,
                                 o.max_vram_write_coalesce_height,
                                 o.dump_texture_width_threshold,
                                 o.dump_texture_height_threshold,
                                 o.dump_vram_write_width_threshold,
                                 o.dump_vram_write_height_threshold,
                                 o.dump_texture_pages,
                                 o.dump_full_texture_pages,
                                 o.dump_texture_force_alpha_channel,
                                 o.dump_vram_write_force_alpha_channel,
                                 o.dump_c16_textures,
                                 o.reduce_palette_range,
                                 o.convert_copies_to_writes,
                                 o.replacement_scale_linear_filter};
}

int duck_texture_pack_linear_filter(const DuckTexturePack* pack) {
    return pack && pack->options.replacement_scale_linear_filter ? 1 : 0;
}

}  // extern "C"

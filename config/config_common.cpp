// Pieces every configuration reader shares: hexadecimal words, the project root, the output stem, the
// internal-resolution presets, the atomic writer, and the hand-over of loaded tables to the runtime.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/file_write.h"
#include "config/config_loader.h"
#include "config/config_toml.h"
#include "runtime/psx_cycle_scale.h"

namespace VexlanV4 {

uint64_t parse_hex(const std::string& text, const std::string& field) {
    try {
        return std::stoul(text, nullptr, 16);
    } catch (const std::exception&) {
        cfg::fail("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul");
    }
}

// A path read from a configuration file: kept when rooted, else taken below base, made absolute against the working
// directory when base was relative too. No normalisation and no existence test.
fs::path host_resolve(const fs::path& base, const fs::path& path) {
    if (path.has_root_directory()) return path;
    const fs::path joined = base / path;
    return joined.has_root_directory() ? joined : fs::absolute(joined);
}

fs::path host_absolute(const fs::path& path, std::error_code& error) {
    error.clear();
    if (path.has_root_directory()) return path;
    return fs::absolute(path, error);
}

static fs::path absolute_no_canon(const fs::path& path) {
    return path.has_root_directory() ? path : fs::current_path() / path;
}

fs::path find_project_root(const fs::path& config_file) {
    const fs::path start = absolute_no_canon(config_file).parent_path();
    if (fs::exists(start / "licenses" / "vexlan-LICENSE")) return start;
    fs::path dir = start;
    for (int examined = 0; examined < 8; ++examined) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (fs::exists(dir / marker)) return dir;
        const fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}

static bool ends_with_ci(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i]) return false;
    return true;
}

std::string derive_out_stem(const std::string& name) {
    if (ends_with_ci(name, ".bin") || ends_with_ci(name, ".exe")) return name.substr(0, name.size() - 4);
    return name;
}

std::vector<std::string>& required_disc_sha256() {
    static std::vector<std::string> list;
    return list;
}
std::vector<std::string>& required_disc_fps() {
    static std::vector<std::string> list;
    return list;
}

std::vector<PSXDrawDistanceClampSite> runtime_clamp_sites(const std::vector<DrawDistanceClampSite>& sites) {
    std::vector<PSXDrawDistanceClampSite> out;
    out.reserve(sites.size());
    for (const auto& s : sites) out.push_back({s.address, s.expected, s.reg, s.max});
    return out;
}

std::vector<DOZUreImmediateSite> runtime_immediate_sites(const std::vector<ModImmediateSite>& sites) {
    std::vector<DOZUreImmediateSite> out;
    out.reserve(sites.size());
    for (const auto& s : sites) {
        DOZUreImmediateSite r{};
        r.address = s.address;
        r.expected = s.expected;
        r.selector_slot = static_cast<uint32_t>(s.group);
        r.value_count = static_cast<uint32_t>(std::min<size_t>(s.values.size(), PSX_MOD_IMMEDIATE_MAX_VALUES));
        for (uint32_t i = 0; i < r.value_count; ++i) r.values[i] = s.values[i];
        out.push_back(r);
    }
    return out;
}

void apply_guest_cycle_scale(const RuntimeConfig& runtime) {
    psx_guest_cycle_scale_set(runtime.guest_cycle_scale);
    psx_guest_cycle_scale_set_gated(runtime.guest_cycle_scale_gated ? 1 : 0);
    g_psx_gcs_batch = runtime.guest_cycle_scale_batch ? 1 : 0;
    psx_guest_cycle_scale_ram_gate_clear();
    for (const auto& p : runtime.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
}

namespace cfg {

namespace {

// What the TOML library cannot be handed, outside strings and comments: the deepest bracket/brace nesting, and the
// first binary integer of more than 62 digits (the library's place value overflows a signed 64-bit integer there).
struct TomlShape {
    int deepest = 0;
    size_t long_binary = std::string::npos;
};
TomlShape toml_shape(const std::string& t) {
    TomlShape shape;
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '0' && i + 1 < t.size() && t[i + 1] == 'b' &&
            (i == 0 || !(std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '_' || t[i - 1] == '.'))) {
            size_t j = i + 2, digits = 0;
            for (; j < t.size() && (t[j] == '0' || t[j] == '1' || t[j] == '_'); ++j) digits += t[j] != '_';
            if (digits > 62 && shape.long_binary == std::string::npos) shape.long_binary = i;
            i = j - 1;
        } else if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool basic = c == '"';
            if (t.compare(i, 3, std::string(3, c)) == 0) {
                size_t j = i + 3;
                while (j < t.size() && t.compare(j, 3, std::string(3, c)) != 0) j += (basic && t[j] == '\\') ? 2 : 1;
                i = j + 2;
            } else {
                size_t j = i + 1;
                while (j < t.size() && t[j] != c && t[j] != '\n') j += (basic && t[j] == '\\') ? 2 : 1;
                i = j;
            }
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    shape.deepest = deepest;
    return shape;
}

// Offset of the first byte that is not well-formed UTF-8, or npos. TOML files must be UTF-8, and the TOML library
// reads past the end of its buffer on some malformed sequences, so such files never reach it.
size_t first_bad_utf8(const std::string& t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    const size_t n = t.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;  // nothing past U+10FFFF
        else return i;
        if (i + len > n) return i;
        for (size_t k = 1; k < len; ++k) {
            const unsigned b = p[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
        }
        i += len;
    }
    return std::string::npos;
}

}  // namespace

Value parse_toml_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const size_t bad = first_bad_utf8(text); bad != std::string::npos)
            fail("TOML syntax error in {}: byte offset {} is not valid UTF-8", file.string(), bad);
        const TomlShape shape = toml_shape(text);
        if (shape.deepest > kMaxTomlDepth)
            fail("TOML syntax error in {}: values nested deeper than {} levels", file.string(), kMaxTomlDepth);
        if (shape.long_binary != std::string::npos)
            fail("TOML syntax error in {}: line {}: a binary integer of more than 62 digits", file.string(),
                 1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(shape.long_binary), '\n'));
    }
    try {
        return toml::parse(file.string());
    } catch (const toml::syntax_error& e) {
        // The library's text spans several lines (a source excerpt, hints); its first line says what is wrong.
        std::string reason = e.what();
        reason = reason.substr(0, reason.find('\n'));
        if (reason.rfind("[error] ", 0) == 0) reason.erase(0, 8);
        if (const size_t colon = reason.find(": "); reason.rfind("toml::", 0) == 0 && colon != std::string::npos)
            reason.erase(0, colon + 2);
        fail("TOML syntax error in {}: line {}: {}", file.string(), e.location().line(), reason);
    }
}

thread_local ReadKeys* t_read_keys = nullptr;

namespace {

void collect_unread(const Value& table, const std::string& name, const ReadKeys& keys, const std::string& file,
                    std::vector<std::pair<int, std::string>>& out) {
    for (const auto& [key, value] : table.as_table()) {
        const std::string inner = name.empty() ? key : name + "." + key;
        if (keys.seen.count({&table, key})) {
            if (value.is_table()) collect_unread(value, inner, keys, file, out);
            if (value.is_array())
                for (const Value& element : value.as_array())
                    if (element.is_table()) collect_unread(element, inner, keys, file, out);
            continue;
        }
        const int line = int(value.location().line());
        if (name.empty() && value.is_table())
            out.emplace_back(line, fmt::format("{}:{}: [{}] is not a table of this file; ignored", file, line, key));
        else if (name.empty())
            out.emplace_back(line, fmt::format("{}:{}: {} is unknown or unused here; ignored", file, line, key));
        else
            out.emplace_back(line, fmt::format("{}:{}: [{}] {} is unknown or unused here; ignored", file, line, name, key));
    }
}

}  // namespace

std::vector<std::string> unread_keys(const Value& root, const ReadKeys& keys, const fs::path& file) {
    std::vector<std::pair<int, std::string>> found;
    if (root.is_table()) collect_unread(root, "", keys, file.string(), found);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : found) out.push_back(std::move(text));
    return out;
}

const char* toml_type_name(const Value& value) {
    switch (value.type()) {
    case toml::value_t::boolean: return "a boolean";
    case toml::value_t::integer: return "an integer";
    case toml::value_t::floating: return "a number with a fraction";
    case toml::value_t::string: return "a string";
    case toml::value_t::array: return "an array";
    case toml::value_t::table: return "a table";
    default: return "a date or time";
    }
}

bool write_file_atomic(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    return psx_atomic_write_file(file.string(), bytes);
}

}  // namespace cfg
}  // namespace VexlanV4

extern "C" {

const PsxIrPreset k_psx_ir_presets[41] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},   {"3x", "3x", -103},   {"4x", "4x", -104},
    {"5x", "5x", -105},          {"6x", "6x", -106},   {"7x", "7x", -107},   {"8x", "8x", -108},
    {"9x", "9x", -109},          {"10x", "10x", -110}, {"11x", "11x", -111}, {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114}, {"15x", "15x", -115}, {"16x", "16x", -116},
    {"17x", "17x", -117},        {"18x", "18x", -118}, {"19x", "19x", -119}, {"20x", "20x", -120},
    {"21x", "21x", -121},        {"22x", "22x", -122}, {"23x", "23x", -123}, {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126}, {"27x", "27x", -127}, {"28x", "28x", -128},
    {"29x", "29x", -129},        {"30x", "30x", -130}, {"31x", "31x", -131}, {"32x", "32x", -132},
    {"native", "Native", 1},     {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},   {"8k", "8K", 4320},   {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

int psx_ir_parse(const char* text, int* out) {
    if (!text || !*text) return 0;
    for (const PsxIrPreset& preset : k_psx_ir_presets) {
        const char* t = text;
        const char* k = preset.key;
        while (*t && *k) {
            const char c = (*t >= 'A' && *t <= 'Z') ? static_cast<char>(*t - 'A' + 'a') : *t;
            if (c != *k) break;
            ++t;
            ++k;
        }
        if (!*t && !*k) {
            *out = preset.value;
            return 1;
        }
    }
    int lines = 0;
    for (const char* t = text; *t; ++t) {
        if (*t < '0' || *t > '9') return 0;
        lines = lines * 10 + (*t - '0');
        if (lines > 8640) return 0;
    }
    // A bare factor is what a player means by "4": the same as "4x". Heights below the console's own 240 lines
    // would draw below native, so a number between the factors and 240 is refused.
    if (lines >= 1 && lines <= 32) {
        *out = -(100 + lines);
        return 1;
    }
    if (lines < 240) return 0;
    *out = lines;
    return 1;
}

}  // extern "C"

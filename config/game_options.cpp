// Persisted game options: the game_options.toml reader and the runtime table of armed fields.
#include "config/game_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json_escape.h"
#include "config/config_loader.h"
#include "config/config_toml.h"
#include "runtime/bus/memory.h"

namespace VexlanV4 {

std::vector<GameOption> load_game_options(const fs::path& file) {
    std::vector<GameOption> out;
    std::error_code ec;
    if (file.empty() || !fs::exists(file, ec)) return out;
    const cfg::Value root = cfg::parse_toml_file(file);
    if (!root.contains("option")) return out;
    for (const auto& entry : toml::find(root, "option").as_array()) {
        GameOption o;
        o.name = toml::find<std::string>(entry, "name");
        o.addr = static_cast<uint32_t>(
            parse_hex(toml::find<std::string>(entry, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name)));
        const int64_t size = toml::find<int64_t>(entry, "size");
        if (size != 1 && size != 2) cfg::fail("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
        o.size = static_cast<int32_t>(size);
        if (entry.contains("init_store_pc"))
            o.init_store_pc = static_cast<uint32_t>(parse_hex(toml::find<std::string>(entry, "init_store_pc"),
                                                              fmt::format("game_options '{}' init_store_pc", o.name)));
        if (entry.contains("max")) {
            o.max = toml::find<int64_t>(entry, "max");
            o.min = entry.contains("min") ? toml::find<int64_t>(entry, "min") : 0;
            if (o.max < o.min) cfg::fail("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
            o.has_range = true;
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace VexlanV4

namespace {

struct GameOptionsState {
    char path[1024];
    int32_t count;
    uint32_t addr[GAME_OPTIONS_MAX_FIELDS];
    uint8_t size[GAME_OPTIONS_MAX_FIELDS];
    char name[GAME_OPTIONS_MAX_FIELDS][32];
    int32_t vmin[GAME_OPTIONS_MAX_FIELDS], vmax[GAME_OPTIONS_MAX_FIELDS];
    uint32_t loaded[GAME_OPTIONS_MAX_FIELDS];
    uint8_t loaded_valid[GAME_OPTIONS_MAX_FIELDS];
    int32_t have_file;
    int32_t dbg_fopen, dbg_matched, dbg_rejected, dbg_ver_bad;
};
GameOptionsState g;

constexpr int kFormatVersion = 1;
const char* const kFileHead = "# Persistent game options (issue #5). Written by the runtime on exit.\n";

uint32_t current_value(int i) {
    uint32_t value = 0;
    for (int b = 0; b < g.size[i]; ++b) value |= (psx_read_byte(g.addr[i] + b) & 0xFFu) << (8 * b);
    return value;
}

}  // namespace

extern "C" {

void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int count) {
    g.count = 0;
    if (!path || count <= 0) return;
    const int n = count < GAME_OPTIONS_MAX_FIELDS ? count : GAME_OPTIONS_MAX_FIELDS;
    std::snprintf(g.path, sizeof g.path, "%s", path);
    for (int i = 0; i < n; ++i) {
        g.addr[i] = addrs[i];
        g.size[i] = sizes[i] == 2 ? 2 : 1;
        std::snprintf(g.name[i], sizeof g.name[i], "%s", names[i] ? names[i] : "f");
        g.vmin[i] = mins ? mins[i] : INT32_MIN;
        g.vmax[i] = maxs ? maxs[i] : INT32_MAX;
    }
    g.have_file = g.dbg_fopen = g.dbg_matched = g.dbg_rejected = g.dbg_ver_bad = 0;
    g.count = n;
    std::memset(g.loaded_valid, 0, sizeof g.loaded_valid);
    FILE* file = std::fopen(g.path, "r");
    if (!file) return;
    g.dbg_fopen = 1;
    char line[256];
    int matched = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        const long long value = std::strtol(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            if (value <= kFormatVersion) continue;
            g.dbg_ver_bad = 1;
            std::fclose(file);
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (std::strcmp(line, g.name[i]) != 0) continue;
            if (value < g.vmin[i] || value > g.vmax[i]) {
                ++g.dbg_rejected;
            } else {
                g.loaded[i] = static_cast<uint32_t>(value);
                g.loaded_valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    std::fclose(file);
    g.dbg_matched = matched;
    g.have_file = matched > 0;
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
    if (!g.have_file) return value;
    for (int i = 0; i < g.count; ++i)
        if (((g.addr[i] ^ addr) & 0x1FFFFFFFu) == 0) return g.loaded_valid[i] ? g.loaded[i] : value;
    return value;
}

void game_options_save_now(void) {
    if (g.count == 0) return;
    uint32_t values[GAME_OPTIONS_MAX_FIELDS];
    bool any = false;
    for (int i = 0; i < g.count; ++i) any = (values[i] = current_value(i)) != 0 || any;
    if (!any && !g.have_file) return;
    std::string text = kFileHead;
    text += fmt::format("format_version={}\n", kFormatVersion);
    for (int i = 0; i < g.count; ++i) text += fmt::format("{}={}\n", g.name[i], values[i]);
    VexlanV4::cfg::write_file_atomic(g.path, text);
}

int game_options_debug_json(char* buf, int cap) {
    std::string text = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":{},\"fields\":[",
        g.count, g.have_file, g.dbg_fopen, g.dbg_matched, g.dbg_rejected, g.dbg_ver_bad, kFormatVersion,
        json_quoted(g.path));
    for (int i = 0; i < g.count && static_cast<int>(text.size()) < cap; ++i)
        text += fmt::format("{}{{\"name\":{},\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},"
                            "\"valid\":{},\"cur\":{}}}",
                            i ? "," : "", json_quoted(g.name[i]), g.addr[i], g.size[i], g.vmin[i], g.vmax[i],
                            g.loaded[i], g.loaded_valid[i], current_value(i));
    if (static_cast<int>(text.size()) < cap) text += "]}";
    if (buf && cap > 0) {
        const size_t copied = std::min(text.size(), static_cast<size_t>(cap - 1));
        std::memcpy(buf, text.data(), copied);
        buf[copied] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // extern "C"

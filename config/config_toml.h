// Shared by the configuration readers: typed TOML lookups, hexadecimal words and lists, instruction fields, and
// the atomic file writer. Missing required keys and wrong TOML types surface as the TOML library's own errors.
#pragma once
#include <fmt/format.h>

#include "config/config_loader.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <utility>
#include <vector>

namespace VexlanV4::cfg {

using Value = toml::value;

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
    throw std::runtime_error(fmt::format(format, std::forward<Args>(args)...));
}

inline uint32_t phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// The keys a reader looked at, by the table that holds them; while one is installed (ReadKeysScope), every lookup
// below records its key, so that the keys of a file no lookup asked for can be named afterwards.
struct ReadKeys {
    std::set<std::pair<const Value*, std::string>> seen;
};
extern thread_local ReadKeys* t_read_keys;
inline void note_read(const Value& table, const std::string& key) {
    if (t_read_keys) t_read_keys->seen.emplace(&table, key);
}
class ReadKeysScope {
public:
    explicit ReadKeysScope(ReadKeys& keys) : saved(t_read_keys) { t_read_keys = &keys; }
    ~ReadKeysScope() { t_read_keys = saved; }
    ReadKeysScope(const ReadKeysScope&) = delete;
    ReadKeysScope& operator=(const ReadKeysScope&) = delete;

private:
    ReadKeys* saved;
};
// One line per key of `root` (at any depth, through tables and arrays of tables) that no lookup asked for: a key no
// reader knows, or one the keys beside it leave without effect. A table nobody asked for is one line.
std::vector<std::string> unread_keys(const Value& root, const ReadKeys& keys, const std::filesystem::path& file);

// Presence test; a name bound to something other than a table throws the library's type error here.
inline bool has(const Value& table, const std::string& key) {
    note_read(table, key);
    return table.contains(key);
}
// toml::find with the key recorded.
inline const Value& find(const Value& table, const std::string& key) {
    note_read(table, key);
    return toml::find(table, key);
}
template <typename T>
T find(const Value& table, const std::string& key) {
    note_read(table, key);
    return toml::find<T>(table, key);
}

template <typename T>
T get_or(const Value& table, const std::string& key, T fallback) {
    return has(table, key) ? find<T>(table, key) : fallback;
}

inline uint32_t hex_at(const Value& table, const std::string& key, const std::string& label) {
    return static_cast<uint32_t>(parse_hex(find<std::string>(table, key), label));
}
inline uint32_t hex_or(const Value& table, const std::string& key, const std::string& label, uint32_t fallback) {
    return has(table, key) ? hex_at(table, key, label) : fallback;
}
// Appends the elements of an array of hex strings, in file order; nothing when the key is absent.
inline void hex_list_into(const Value& table, const std::string& key, const std::string& label,
                          std::vector<uint32_t>& out) {
    if (!has(table, key)) return;
    for (const auto& element : find(table, key).as_array())
        out.push_back(static_cast<uint32_t>(parse_hex(element.as_string().str, label)));
}
inline std::vector<uint32_t> hex_list(const Value& table, const std::string& key, const std::string& label) {
    std::vector<uint32_t> out;
    hex_list_into(table, key, label, out);
    return out;
}

// "a boolean", "an integer", ... for messages that say which TOML type a file used.
const char* toml_type_name(const Value& value);

inline std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// MIPS I instruction fields.
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t funct_of(uint32_t w) { return w & 63; }
inline uint32_t low11_of(uint32_t w) { return w & 0x7FF; }  // shamt and funct together
inline uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }

// Parses a TOML file. Values nested deeper than kMaxTomlDepth are refused before the TOML library sees them (it
// recurses once per level and would run off the stack). Refusals and syntax errors throw std::runtime_error
// "TOML syntax error in <file>: <reason>"; a file that cannot be opened gives the library's own error.
constexpr int kMaxTomlDepth = 64;
Value parse_toml_file(const std::filesystem::path& file);

// Temp file beside the target, flushed and synced, then renamed over it. False (target untouched) on any failure.
bool write_file_atomic(const std::filesystem::path& file, const std::string& bytes);

}  // namespace VexlanV4::cfg

namespace VexlanV4 {

// Table readers that load_game_config runs in its fixed order; `prefix` is the config path as message prefix.
RuntimeConfig parse_runtime_block(const cfg::Value& root, const fs::path& project_root);
void read_widescreen(const cfg::Value& widescreen, const std::string& prefix, GameConfig& config);
std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const cfg::Value& root, const std::string& prefix);
std::vector<ModImmediateSite> parse_mod_immediate_sites(const cfg::Value& root, const std::string& prefix);

}  // namespace VexlanV4

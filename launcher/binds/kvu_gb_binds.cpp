#include "launcher/binds/kvu_gb_binds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/kvu_key_text.h"

namespace {

constexpr const char* kGbActionName[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Arrows / W S A D, Z / J, X / K, Return, Backspace / Right Shift.
constexpr int32_t kGbDefaults[kGbActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                {29, 13}, {27, 14}, {40, 0}, {42, 229}};

struct GbStore {
    int32_t keys[kGbActions][2];
    bool initialised;
};
GbStore s_store;

bool valid(int action, int slot) { return action >= 0 && action < kGbActions && slot >= 0 && slot < 2; }

std::string entry_key(int action, int slot) {
    return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot);
}

void gb_load_prefs(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line = buffer;
        line = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
        std::string value = line.substr(eq + 1);
        value = value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        for (int a = 0; a < kGbActions; a++)
            for (int s = 0; s < 2; s++) {
                if (key != entry_key(a, s)) continue;
                if (value == "none") {
                    s_store.keys[a][s] = 0;
                } else if (value.compare(0, 4, "key:") == 0) {
                    char* end = nullptr;
                    const long code = std::strtol(value.c_str() + 4, &end, 10);
                    if (end != value.c_str() + 4) s_store.keys[a][s] = int32_t(code);  // no number: unchanged
                }
            }
    }
    std::fclose(f);
}

// Keeps one holder of each key: a changed binding beats a default, then slot 0 beats slot 1, then the lower action.
void settle_duplicates() {
    for (int a = 0; a < kGbActions; a++)
        for (int s = 0; s < 2; s++) {
            const int32_t code = s_store.keys[a][s];
            if (code == 0) continue;
            int keeper_a = -1, keeper_s = -1;
            auto better = [&](int ca, int cs) {
                if (keeper_a < 0) return true;
                const bool changed = s_store.keys[ca][cs] != kGbDefaults[ca][cs];
                const bool keeper_changed = s_store.keys[keeper_a][keeper_s] != kGbDefaults[keeper_a][keeper_s];
                if (changed != keeper_changed) return changed;
                if (cs != keeper_s) return cs < keeper_s;
                return ca < keeper_a;
            };
            for (int ca = 0; ca < kGbActions; ca++)
                for (int cs = 0; cs < 2; cs++)
                    if (s_store.keys[ca][cs] == code && better(ca, cs)) keeper_a = ca, keeper_s = cs;
            for (int ca = 0; ca < kGbActions; ca++)
                for (int cs = 0; cs < 2; cs++)
                    if (s_store.keys[ca][cs] == code && (ca != keeper_a || cs != keeper_s)) s_store.keys[ca][cs] = 0;
        }
}

void gb_write_prefs(const char* path) {
    std::vector<std::string> lines = kvu_read_lines(path);
    for (int a = 0; a < kGbActions; a++)
        for (int s = 0; s < 2; s++) {
            const std::string key = entry_key(a, s);
            const int32_t code = s_store.keys[a][s];
            const std::string line = key + (code ? "=key:" + std::to_string(code) : std::string("=none"));
            bool placed = false;
            for (std::string& existing : lines)
                if (!placed && kvu_line_assigns(existing, key)) existing = line, placed = true;
            if (!placed) lines.push_back(line);
        }
    kvu_write_lines(path, lines);
}

void ensure_init(const char* path) {
    if (!s_store.initialised) kvu_gb_binds_init(path);
}

}  // namespace

void kvu_gb_binds_init(const char* path) {
    std::memcpy(s_store.keys, kGbDefaults, sizeof kGbDefaults);
    if (path) gb_load_prefs(path);
    settle_duplicates();
    s_store.initialised = true;
}

int32_t kvu_gb_binds_get_slot(const char* path, int action, int slot) {
    ensure_init(path);
    return valid(action, slot) ? s_store.keys[action][slot] : 0;
}

int32_t kvu_gb_binds_get(const char* path, int action) { return kvu_gb_binds_get_slot(path, action, 0); }

void kvu_gb_binds_set_slot(const char* path, int action, int slot, int32_t scancode) {
    ensure_init(path);
    if (!valid(action, slot) || scancode >= 512) return;
    if (scancode != 0)
        for (int a = 0; a < kGbActions; a++)
            for (int s = 0; s < 2; s++)
                if (s_store.keys[a][s] == scancode) s_store.keys[a][s] = 0;
    s_store.keys[action][slot] = scancode;
    if (path) gb_write_prefs(path);
}

void kvu_gb_binds_set(const char* path, int action, int32_t scancode) { kvu_gb_binds_set_slot(path, action, 0, scancode); }

void kvu_gb_binds_reset(const char* path) {
    ensure_init(path);
    std::memcpy(s_store.keys, kGbDefaults, sizeof kGbDefaults);
    if (path) gb_write_prefs(path);
}

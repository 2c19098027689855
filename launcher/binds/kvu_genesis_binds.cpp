#include "launcher/binds/kvu_genesis_binds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/kvu_key_text.h"

namespace {

constexpr int kPlayers = 4;
constexpr const char* kGenKeyName[kGenesisButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                                      "C",  "Start", "X",  "Y",     "Z", "Mode"};
// Player 1: the arrows, Z X C, Return, A S D, Backspace. Player 2: I K J L, N M comma, Right Shift, U O P, slash.
constexpr int32_t kGenDefaultKeyP1[kGenesisButtons] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int32_t kGenDefaultKeyP2[kGenesisButtons] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// SDL gamepad buttons: d-pad 11..14, east 1, south 0, west 2, start 6, north 3, shoulders 9 / 10, back 4.
constexpr int32_t kGenDefaultPad[kGenesisButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct GenPadBinding {
    int32_t kind;
    int32_t index;
    int32_t direction;
};

struct GenesisStore {
    int32_t keys[kPlayers][kGenesisButtons];
    GenPadBinding pads[kPlayers][kGenesisButtons];
    bool loaded;
};
GenesisStore s_store;

bool valid(int player, int button) {
    return player >= 0 && player < kPlayers && button >= 0 && button < kGenesisButtons;
}

void reset_player(int player) {
    for (int b = 0; b < kGenesisButtons; b++) {
        s_store.keys[player][b] = player == 0 ? kGenDefaultKeyP1[b] : player == 1 ? kGenDefaultKeyP2[b] : 0;
        s_store.pads[player][b] = {1, kGenDefaultPad[b], 0};
    }
}

void gen_load_ini(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return;
    int player = -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line = buffer;
        const size_t start = line.find_first_not_of(" \t");
        line = start == std::string::npos ? "" : line.substr(start);
        while (!line.empty() && std::strchr(" \t\r\n", line.back())) line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            player = -1;
            for (int p = 0; p < kPlayers; p++)
                if (name == "input.p" + std::to_string(p + 1)) player = p;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        const std::string key = kvu_trim(line.substr(0, eq));
        std::string value = line.substr(eq + 1);
        value = value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
        value = kvu_trim(value, " \t\r\n");
        for (int b = 0; b < kGenesisButtons; b++) {
            if (key == std::string("key.") + kGenKeyName[b]) {
                s_store.keys[player][b] = int32_t(std::atoi(value.c_str()));  // not a number: 0
            } else if (key == std::string("pad.") + kGenKeyName[b]) {
                GenPadBinding& pad = s_store.pads[player][b];
                pad = {0, 0, 0};
                if (value.compare(0, 7, "button:") == 0) {
                    pad = {1, int32_t(std::atoi(value.c_str() + 7)), 0};
                } else if (value.compare(0, 5, "axis:") == 0) {
                    const size_t colon = value.rfind(':');
                    const bool minus = colon + 1 < value.size() && value[colon + 1] == '-';
                    pad = {2, int32_t(std::atoi(value.c_str() + 5)), minus ? -1 : 1};
                }
            }
        }
    }
    std::fclose(f);
}

void ensure_loaded(const char* path) {
    if (!s_store.loaded) kvu_genesis_binds_init(path);
}

std::string pad_text(const GenPadBinding& pad) {
    if (pad.kind == 1) return "button:" + std::to_string(pad.index);
    if (pad.kind == 2) return "axis:" + std::to_string(pad.index) + (pad.direction < 0 ? ":-" : ":+");
    return "none";
}

bool is_header(const std::string& line) {
    const size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line[at] == '[';
}

void gen_write_player(const char* path, int player) {
    if (!path) return;
    std::vector<std::string> lines = kvu_read_lines(path);
    std::vector<std::pair<std::string, std::string>> entries;  // key, whole line
    for (int b = 0; b < kGenesisButtons; b++) {
        const std::string key = std::string("key.") + kGenKeyName[b];
        entries.push_back({key, key + " = " + std::to_string(s_store.keys[player][b])});
    }
    for (int b = 0; b < kGenesisButtons; b++) {
        const std::string key = std::string("pad.") + kGenKeyName[b];
        entries.push_back({key, key + " = " + pad_text(s_store.pads[player][b])});
    }
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    size_t begin = lines.size();
    for (size_t i = 0; i < lines.size() && begin == lines.size(); i++) {
        const size_t at = lines[i].find_first_not_of(" \t");
        if (at != std::string::npos && lines[i].compare(at, header.size(), header) == 0) begin = i;
    }
    if (begin == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(header);
        for (const auto& entry : entries) lines.push_back(entry.second);
    } else {
        for (const auto& entry : entries) {
            size_t end = begin + 1;
            while (end < lines.size() && !is_header(lines[end])) end++;
            size_t found = end, last_filled = begin;
            for (size_t i = begin + 1; i < end; i++) {
                if (lines[i].find_first_not_of(" \t") != std::string::npos) last_filled = i;
                if (found == end && kvu_line_assigns(lines[i], entry.first)) found = i;
            }
            if (found != end) lines[found] = entry.second;
            else lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), entry.second);
        }
    }
    kvu_write_lines(path, lines);
}

}  // namespace

void kvu_genesis_binds_init(const char* path) {
    for (int p = 0; p < kPlayers; p++) reset_player(p);
    s_store.loaded = true;
    gen_load_ini(path);
}

int32_t kvu_genesis_binds_get_key(const char* path, int player, int button) {
    ensure_loaded(path);
    return valid(player, button) ? s_store.keys[player][button] : 0;
}

void kvu_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                               int32_t* direction) {
    ensure_loaded(path);
    const GenPadBinding pad = valid(player, button) ? s_store.pads[player][button] : GenPadBinding{0, 0, 0};
    if (kind) *kind = pad.kind;
    if (index) *index = pad.index;
    if (direction) *direction = pad.direction;
}

void kvu_genesis_binds_set_key(const char* path, int player, int button, int32_t scancode) {
    ensure_loaded(path);
    if (!valid(player, button)) return;
    s_store.keys[player][button] = scancode;
    gen_write_player(path, player);
}

void kvu_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index,
                               int32_t direction) {
    ensure_loaded(path);
    if (!valid(player, button)) return;
    s_store.pads[player][button] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void kvu_genesis_binds_reset(const char* path, int player) {
    ensure_loaded(path);
    if (player < 0 || player >= kPlayers) return;
    reset_player(player);
    gen_write_player(path, player);
}

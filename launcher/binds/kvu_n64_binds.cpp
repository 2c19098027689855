#include "launcher/binds/kvu_n64_binds.h"

#include <SDL.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/kvu_key_text.h"

namespace {

constexpr const char* kN64InputKey[kN64BindInputs] = {
    "A",    "B", "Z", "START", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L", "R", "C_UP", "C_DOWN",
    "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

constexpr N64Binding kNone = {0, -1};
// Keys: X, Z, Left Shift / Space, Return / Keypad Enter, the arrows, Q, E, I K J L, W S A D.
constexpr N64Binding kN64DefaultsKb[kN64BindInputs][2] = {
    {{1, 27}, kNone},  {{1, 29}, kNone},  {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone},  {{1, 79}, kNone},  {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone},  {{1, 15}, kNone},  {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// Pad buttons 0 south, 1 east, 6 start, 9 / 10 shoulders, 11..14 d-pad; axes 0..3 sticks, 4 / 5 triggers.
constexpr N64Binding kN64DefaultsPad[kN64BindInputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

// Field texts of kinds 1..7.
constexpr const char* kKindField[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr char kHeader[] =
    "# Dravenmoor input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

struct N64Store {
    N64Binding table[2][kN64BindInputs][2];
    bool loaded;
};
N64Store s_store;

const char* file_path(const char* path) { return path && path[0] ? path : "input.cfg"; }

// A whole decimal number (an optional '-', then digits only).
bool whole_number(const std::string& text, int32_t* out) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end || !(std::isdigit(static_cast<unsigned char>(text.back())))) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

void load_file(const char* path) {
    std::memcpy(s_store.table[0], kN64DefaultsKb, sizeof kN64DefaultsKb);
    std::memcpy(s_store.table[1], kN64DefaultsPad, sizeof kN64DefaultsPad);
    s_store.loaded = true;
    FILE* f = std::fopen(file_path(path), "r");
    if (!f) return;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string left = line.substr(0, eq), field = line.substr(eq + 1);
        const size_t first = left.find('.'), last = left.rfind('.');
        if (first == std::string::npos || first == last) continue;
        const std::string device_name = left.substr(0, first), input_name = left.substr(first + 1, last - first - 1);
        const int device = device_name == "kb" ? 0 : device_name == "pad" ? 1 : -1;
        int input = -1;
        for (int i = 0; i < kN64BindInputs; i++)
            if (input_name == kN64InputKey[i]) input = i;
        int32_t slot = -1;
        if (device < 0 || input < 0 || !whole_number(left.substr(last + 1), &slot) || slot < 0 || slot > 1) continue;
        N64Binding binding = kNone;
        if (field != "none") {
            const size_t colon = field.find(':');
            if (colon == std::string::npos || !whole_number(field.substr(colon + 1), &binding.value)) continue;
            binding.kind = 0;
            for (int k = 1; k < 8; k++)
                if (field.compare(0, colon, kKindField[k]) == 0 && colon == std::strlen(kKindField[k])) binding.kind = k;
            if (binding.kind == 0) continue;
        }
        s_store.table[device][input][slot] = binding;
        // Slot 1 keeps a binding only when its own line follows the slot-0 line.
        if (slot == 0) s_store.table[device][input][1] = kNone;
    }
    std::fclose(f);
}

void save_file(const char* path) {
    std::vector<std::string> lines;
    std::string header = kHeader;
    header.pop_back();  // kvu_write_lines ends every line itself
    lines.push_back(header);
    char line[96];
    for (int device = 0; device < 2; device++)
        for (int input = 0; input < kN64BindInputs; input++)
            for (int slot = 0; slot < 2; slot++) {
                const N64Binding& b = s_store.table[device][input][slot];
                if (b.kind >= 1 && b.kind <= 7)
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d", device ? "pad" : "kb", kN64InputKey[input], slot,
                                  kKindField[b.kind], b.value);
                else std::snprintf(line, sizeof line, "%s.%s.%d=none", device ? "pad" : "kb", kN64InputKey[input], slot);
                lines.push_back(line);
            }
    kvu_write_lines(file_path(path), lines);
}

bool in_range(int device, int input, int slot) {
    return device >= 0 && device < 2 && input >= 0 && input < kN64BindInputs && slot >= 0 && slot < 2;
}

}  // namespace

void kvu_n64_binds_init(const char* path) { load_file(path); }

void kvu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* value) {
    if (kind) *kind = 0;
    if (value) *value = -1;
    if (!s_store.loaded) load_file(path);
    if (!in_range(device, input, slot)) return;
    if (kind) *kind = s_store.table[device][input][slot].kind;
    if (value) *value = s_store.table[device][input][slot].value;
}

void kvu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t value) {
    if (!s_store.loaded) load_file(path);
    if (!in_range(device, input, slot)) return;
    s_store.table[device][input][slot] = {kind, value};
    save_file(path);
}

void kvu_n64_binds_reset_device(const char* path, int device) {
    if (!s_store.loaded) load_file(path);
    if (device == 0) std::memcpy(s_store.table[0], kN64DefaultsKb, sizeof kN64DefaultsKb);
    else if (device == 1) std::memcpy(s_store.table[1], kN64DefaultsPad, sizeof kN64DefaultsPad);
    else return;
    save_file(path);
}

void kvu_n64_binds_label(int32_t kind, int32_t value, char* out, size_t size) {
    if (!out || size == 0) return;
    static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start",
                                             "L3", "R3", "LB",       "RB",         "D-Pad Up",   "D-Pad Down", "D-Pad Left",
                                             "D-Pad Right"};
    static const char* const kAxisPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kAxisMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    switch (kind) {
        case 1: {
            const char* name = value >= 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(value)) : "";
            if (name && name[0]) std::snprintf(out, size, "%s", name);
            else std::snprintf(out, size, "Key %d", value);
            return;
        }
        case 2: std::snprintf(out, size, "%s", value >= 0 && value < 15 ? kButtons[value] : "Button"); return;
        case 3: std::snprintf(out, size, "%s", value >= 0 && value < 6 ? kAxisPlus[value] : "Axis+"); return;
        case 4: std::snprintf(out, size, "%s", value >= 0 && value < 6 ? kAxisMinus[value] : "Axis-"); return;
        case 5: std::snprintf(out, size, "Btn %d", value); return;
        case 6: std::snprintf(out, size, "Axis %d+", value); return;
        case 7: std::snprintf(out, size, "Axis %d-", value); return;
        default: std::snprintf(out, size, "\u2014"); return;
    }
}

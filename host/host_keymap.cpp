#include "host/host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/sdl/psx_sdl.h"

namespace {

constexpr int kMaxBindings = 4;
constexpr uint32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;

struct Binding {
    int32_t keycode;
    int32_t scancode;
    uint32_t modifiers;
};

struct Action {
    Binding bindings[kMaxBindings];
    int count;
    int unbound;
};

Action s_actions[HOST_KEY_ACTION_COUNT];

const char* const kNames[HOST_KEY_ACTION_COUNT] = {
    "Fullscreen", "Turbo",        "VolumeUp",    "VolumeDown",   "DisplayPerf", "Rewind",   "SaveStateMenu",
    "Scanlines",  "TurboToggle", "CaptureMark", "OpenLauncher", "QuickSave",   "QuickLoad"};

struct Default {
    int action;
    Binding binding;
};
const Default kDefaults[] = {
    {HOST_KEY_FULLSCREEN, {0x0D, 40, kAlt}},         {HOST_KEY_FULLSCREEN, {0x66, 9, kCtrl}},
    {HOST_KEY_TURBO, {0x09, 43, 0}},                 {HOST_KEY_VOLUME_UP, {0x40000057, 87, 0}},
    {HOST_KEY_VOLUME_DOWN, {0x40000056, 86, 0}},     {HOST_KEY_DISPLAY_PERF, {0x66, 9, 0}},
    {HOST_KEY_REWIND, {0x40000041, 65, 0}},          {HOST_KEY_SAVE_STATE_MENU, {0x40000040, 64, 0}},
    {HOST_KEY_SCANLINES, {0x4000003F, 63, 0}},       {HOST_KEY_TURBO_TOGGLE, {0x40000042, 66, 0}},
    {HOST_KEY_CAPTURE_MARK, {0x6D, 16, kCtrl}},      {HOST_KEY_OPEN_LAUNCHER, {0x6C, 15, kCtrl}},
    {HOST_KEY_OPEN_LAUNCHER, {0x40000043, 67, 0}},   {HOST_KEY_QUICK_SAVE, {0x4000003E, 62, 0}},
    {HOST_KEY_QUICK_LOAD, {0x4000003E, 62, kShift}},
};

// The set of modifier groups held: either side of a group counts as the whole group; other bits are ignored.
uint32_t modifier_class(uint32_t modifiers) {
    return ((modifiers & kShift) ? kShift : 0) | ((modifiers & kCtrl) ? kCtrl : 0) | ((modifiers & kAlt) ? kAlt : 0);
}

bool same_text(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool starts_with_ci(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && same_text(text.substr(0, n), prefix);
}

std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    const size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

int action_of(const std::string& name) {
    for (int i = 0; i < HOST_KEY_ACTION_COUNT; i++)
        if (same_text(name, kNames[i])) return i;
    return -1;
}

void parse_value(Action& action, std::string value) {
    if (value.size() > 255) value.resize(255);
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string piece = trim(value.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty() || same_text(piece, "(unbound)") || same_text(piece, "None")) continue;
        uint32_t modifiers = 0;
        for (bool more = true; more;) {
            more = false;
            const struct {
                const char* prefix;
                uint32_t group;
            } prefixes[] = {{"Shift+", kShift}, {"Ctrl+", kCtrl}, {"Alt+", kAlt}};
            for (const auto& p : prefixes)
                if (starts_with_ci(piece, p.prefix)) {
                    modifiers |= p.group;
                    piece = piece.substr(std::strlen(p.prefix));
                    more = true;
                }
        }
        const std::string key = trim(piece);
        if (key.empty()) continue;
        const int keycode = psx_sdl_key_from_name(key.c_str());
        if (!keycode) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", key.c_str());
            continue;
        }
        if (action.count < kMaxBindings)
            action.bindings[action.count++] = {keycode, psx_sdl_scancode_from_name(key.c_str()), modifiers};
    }
    if (action.count == 0) action.unbound = 1;
}

void read_file(FILE* f) {
    char line[512];
    bool in_map = false;
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (!*p || *p == '\n' || *p == '\r' || *p == '#' || *p == ';') continue;
        if (*p == '[') {
            const char* close = std::strchr(p + 1, ']');
            const std::string name = close ? std::string(p + 1, size_t(close - p - 1)) : std::string(p + 1);
            in_map = !name.empty() && same_text(name, "KeyMap");
            continue;
        }
        if (!in_map) continue;
        const char* eq = std::strchr(p, '=');
        if (!eq) continue;
        const int index = action_of(trim(std::string(p, size_t(eq - p))));
        if (index < 0) continue;
        Action& action = s_actions[index];
        action = Action{};
        parse_value(action, trim(std::string(eq + 1)));
    }
}

// An action missing from the file keeps its defaults; one the file named without a usable key stays unbound.
void apply_defaults() {
    for (int index = 0; index < HOST_KEY_ACTION_COUNT; index++) {
        Action& action = s_actions[index];
        if (action.count || action.unbound) continue;
        for (const Default& d : kDefaults)
            if (d.action == index) action.bindings[action.count++] = d.binding;
    }
}

const Action* action_at(int action) {
    return action >= 0 && action < HOST_KEY_ACTION_COUNT ? &s_actions[action] : nullptr;
}

const char* punctuation_word(char c) {
    switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
    }
}

}  // namespace

extern "C" {

int host_keymap_load(const char* path) {
    for (Action& action : s_actions) action = Action{};
    if (path && path[0]) {
        if (FILE* f = std::fopen(path, "r")) {
            read_file(f);
            std::fclose(f);
        }
    }
    apply_defaults();
    return 1;
}

int host_keymap_match_event(int action, int keycode, int scancode, uint32_t modifiers) {
    const Action* a = action_at(action);
    if (!a) return 0;
    const uint32_t cls = modifier_class(modifiers);
    for (int i = 0; i < a->count; i++) {
        const Binding& b = a->bindings[i];
        if (modifier_class(b.modifiers) != cls) continue;
        if (b.keycode == keycode || (scancode > 0 && b.scancode == scancode)) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int keycode, uint32_t modifiers) {
    return host_keymap_match_event(action, keycode, 0, modifiers);
}

int host_keymap_down(int action, const uint8_t* key_state, uint32_t modifiers) {
    const Action* a = action_at(action);
    if (!a || !key_state) return 0;
    const uint32_t cls = modifier_class(modifiers);
    for (int i = 0; i < a->count; i++) {
        const Binding& b = a->bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && key_state[b.scancode] && modifier_class(b.modifiers) == cls)
            return 1;
    }
    return 0;
}

const char* host_keymap_label(int action, char* buffer, size_t size) {
    if (!buffer || !size) return "";
    buffer[0] = 0;
    const Action* a = action_at(action);
    if (!a) return buffer;
    if (a->count == 0) {
        if (!a->unbound && (action == HOST_KEY_REWIND || action == HOST_KEY_SAVE_STATE_MENU))
            std::snprintf(buffer, size, "%s", action == HOST_KEY_REWIND ? "F8" : "F7");
        return buffer;
    }
    const Binding& b = a->bindings[0];
    std::string label;
    if (b.modifiers & kCtrl) label += "Ctrl+";
    if (b.modifiers & kAlt) label += "Alt+";
    if (b.modifiers & kShift) label += "Shift+";
    const char* name = psx_sdl_key_name(b.keycode);
    std::string key = name && name[0] ? name : "?";
    if (key.size() == 1)
        if (const char* word = punctuation_word(key[0])) key = word;
    // Only the key name is capitalised; the prefixes keep their spelling ("Ctrl+Shift+PAGEUP").
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        else if (c < ' ' || c > 'Z') c = '?';
    }
    label += key;
    std::snprintf(buffer, size, "%s", label.c_str());
    return buffer;
}

}  // extern "C"

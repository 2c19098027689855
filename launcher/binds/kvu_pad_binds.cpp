#include "launcher/binds/kvu_pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_write.h"

namespace {

constexpr const char* kPsxKeys[] = {"up",     "down",    "left",    "right",    "triangle", "circle",
                                    "cross",  "square",  "l1",      "l2",       "r1",       "r2",
                                    "l3",     "r3",      "start",   "select",   "ls_up",    "ls_down",
                                    "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
constexpr const char* kPsxDefaults[] = {"dpup",         "dpdown",        "dpleft",       "dpright",   "y",
                                        "b",            "a",             "x",            "leftshoulder",
                                        "lefttrigger",  "rightshoulder", "righttrigger", "leftstick",
                                        "rightstick",   "start",         "back",         "lefty-",    "lefty+",
                                        "leftx-",       "leftx+",        "righty-",      "righty+",   "rightx-",
                                        "rightx+"};
constexpr const char* kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
constexpr const char* kSnesDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                         "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
constexpr const char* kN64Keys[] = {"a",     "b",      "z",      "start",     "dpad_up",  "dpad_down",
                                    "dpad_left", "dpad_right", "l", "r",       "c_up",     "c_down",
                                    "c_left", "c_right", "stick_up", "stick_down", "stick_left", "stick_right"};
constexpr const char* kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",  "dpup",   "dpdown",
                                        "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                        "rightx-", "rightx+", "lefty-",       "lefty+", "leftx-", "leftx+"};

constexpr char kPsxSeed[] =
    "; Vexlan input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n\n"
    "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n";
constexpr char kSnesSeed[] =
    "; sneskorvi input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n\n";
constexpr char kN64Seed[] =
    "; velmora input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n\n";

constexpr const char* kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};

constexpr int kMaxButtons = 24;

PadBindStore s_stores[KVU_PAD_MAX_STORES];

int button_count(const PadBindSpec* spec) { return std::min(spec->button_count, kMaxButtons); }

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

void copy_cut(char* dst, size_t size, const char* text) {
    if (!dst || size == 0) return;
    std::snprintf(dst, size, "%.*s", int(size - 1), text ? text : "");
}
template <size_t N>
void copy_cut(char (&dst)[N], const char* text) {
    copy_cut(dst, N, text);
}

int clamp_percent(long value) { return int(std::clamp(value, 0L, 100L)); }

void seed_defaults_into(const PadBindSpec* spec, char (*mapping)[48]) {
    for (int i = 0; i < kMaxButtons; i++) mapping[i][0] = 0;
    for (int i = 0; i < button_count(spec); i++) copy_cut(mapping[i], 48, spec->default_sources[i]);
}

PadProfile* find_profile(PadBindStore* store, const char* key) {
    if (!key || !key[0]) return nullptr;
    for (PadProfile& p : store->profiles)
        if (p.used && std::strcmp(p.id, key) == 0) return &p;
    return nullptr;
}

PadProfile* alloc_map(PadBindStore* store, const char* key) {
    if (PadProfile* found = find_profile(store, key)) return found;
    for (PadProfile& p : store->profiles) {
        if (p.used) continue;
        p = PadProfile{};
        p.used = 1;
        p.deadzone = int32_t(store->spec->default_deadzone);
        copy_cut(p.id, key);
        seed_defaults_into(store->spec, p.mapping);
        for (int i = 0; i < button_count(store->spec); i++)
            if (store->base[i][0]) copy_cut(p.mapping[i], 48, store->base[i]);
        return &p;
    }
    return nullptr;
}

void parse_mapping_line(const PadBindSpec* spec, char (*mapping)[48], const std::string& key_text,
                        const std::string& value_text) {
    const std::string key = lower(key_text.substr(0, 31));
    for (int i = 0; i < button_count(spec); i++) {
        if (key != spec->key_names[i]) continue;
        std::string value = value_text.substr(0, 47);
        value = lower(trim(value.substr(0, value.find(','))));
        if (value == "none" || value == "disabled") value.clear();
        copy_cut(mapping[i], 48, value.c_str());
        return;
    }
}

void load_ini(PadBindStore* store, bool* opened) {
    const PadBindSpec* spec = store->spec;
    seed_defaults_into(spec, store->base);
    for (PadProfile& p : store->profiles) p = PadProfile{};
    FILE* f = std::fopen(store->path, "r");
    *opened = f != nullptr;
    if (!f) return;
    enum { kNone, kBase, kProfile, kGamepads } section = kNone;
    std::string profile_key;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) {
        const std::string line = trim(buffer);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1, 95);
            name = lower(name.substr(0, name.find(']')));
            section = kNone;
            if (name == "mapping") {
                section = kBase;
            } else if (name == "gamepads") {
                section = kGamepads;
            } else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
                section = kProfile;
                profile_key = name.substr(8);
                alloc_map(store, profile_key.c_str());
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (section == kBase) {
            parse_mapping_line(spec, store->base, key, value);
        } else if (section == kProfile) {
            PadProfile* p = find_profile(store, profile_key.c_str());
            if (!p) continue;
            const std::string field = lower(key.substr(0, 31));
            if (field == "deadzone") p->deadzone = clamp_percent(std::strtol(value.c_str(), nullptr, 10));
            else if (field == "name_custom") p->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
            else if (field == "name") {
                if (!p->name[0]) copy_cut(p->name, value.c_str());
            } else parse_mapping_line(spec, p->mapping, key, value);
        } else if (section == kGamepads) {
            const std::string id = lower(key.substr(0, 39));
            if (PadProfile* p = alloc_map(store, id.c_str())) copy_cut(p->name, value.c_str());
        }
    }
    std::fclose(f);
}

// A direction also bound to another direction's own input goes back to its own default.
bool heal_cardinals(const PadBindSpec* spec, char (*mapping)[48]) {
    const int s = std::max(spec->cardinal_start, 0);
    const int e = std::min({button_count(spec), kMaxButtons, s + spec->cardinal_count});
    bool changed = false;
    for (int i = s; i < e; i++) {
        const char* def_i = spec->default_sources[i] ? spec->default_sources[i] : "";
        if (!mapping[i][0] || std::strcmp(mapping[i], def_i) == 0) continue;
        for (int j = s; j < e; j++) {
            const char* def_j = spec->default_sources[j] ? spec->default_sources[j] : "";
            if (j == i || std::strcmp(mapping[i], def_j) != 0 || std::strcmp(mapping[j], def_j) != 0) continue;
            copy_cut(mapping[i], 48, def_i);
            changed = true;
            break;
        }
    }
    return changed;
}

bool is_store_section(const std::string& line) {
    const size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '[') return false;
    return true;
}

void write_ini(PadBindStore* store) {
    const PadBindSpec* spec = store->spec;
    int width = spec->key_width;
    if (width <= 0) {
        width = 11;
        for (int i = 0; i < button_count(spec); i++) width = std::max(width, int(std::strlen(spec->key_names[i])));
    }
    // Lines outside the store's own sections survive, byte for byte, minus blank lines.
    std::string kept;
    if (FILE* old = std::fopen(store->path, "rb")) {
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, old)) > 0) text.append(chunk, n);
        std::fclose(old);
        bool skipping = false;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line.empty()) continue;
            if (is_store_section(line)) {
                std::string name = line.substr(line.find('[') + 1, 95);
                name = lower(name.substr(0, name.find(']')));
                skipping = name == "mapping" || name.compare(0, 8, "mapping.") == 0 || name == "gamepads";
            }
            if (!skipping) kept += line + "\n";
        }
    }
    // The file is published whole: a crash or a full disk while saving leaves the previous one.
    std::string out = !kept.empty() ? kept : spec->header && spec->header[0] ? std::string(spec->header) : std::string();
    auto padded = [&](const char* key) {
        std::string k = key;
        k.resize(std::max<size_t>(k.size(), size_t(width)), ' ');
        return k;
    };
    bool any_named = false;
    for (const PadProfile& p : store->profiles) any_named |= p.used && p.name[0];
    if (any_named) {
        out += "[gamepads]\n";
        for (const PadProfile& p : store->profiles)
            if (p.used && p.name[0]) out += std::string(p.id) + " = " + p.name + "\n";
        out += "\n";
    }
    auto write_mapping = [&](const char (*mapping)[48]) {
        for (int i = 0; i < button_count(spec); i++)
            out += padded(spec->key_names[i]) + " = " + (mapping[i][0] ? mapping[i] : "none") + "\n";
    };
    out += "[mapping]\n";
    write_mapping(store->base);
    out += "\n";
    for (const PadProfile& p : store->profiles) {
        if (!p.used) continue;
        out += std::string("[mapping.") + p.id + "]\n";
        out += padded("deadzone") + " = " + std::to_string(clamp_percent(p.deadzone)) + "\n";
        out += padded("name_custom") + " = " + (p.name_custom ? "1" : "0") + "\n";
        write_mapping(p.mapping);
        out += "\n";
    }
    psx_atomic_write_file(store->path, out);
}

bool file_has_probe(const PadBindSpec* spec, const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char buffer[256];
    bool found = false;
    while (!found && std::fgets(buffer, sizeof buffer, f)) {
        const char* line = buffer;
        while (*line && std::isspace(static_cast<unsigned char>(*line))) line++;
        for (const char* const* probe = spec->legacy_probe; *probe && !found; probe++)
            found = std::strncmp(line, *probe, std::strlen(*probe)) == 0;
    }
    std::fclose(f);
    return found;
}

PadBindStore* claim_store(const PadBindSpec* spec) {
    if (!spec) return nullptr;
    for (PadBindStore& s : s_stores)
        if (s.spec == spec) return &s;
    for (PadBindStore& s : s_stores) {
        if (s.spec) continue;
        std::memset(&s, 0, sizeof s);
        s.spec = spec;
        return &s;
    }
    std::fprintf(stderr, "[pad_binds] no free store for pad layout %p \xE2\x80\x94 raise KVU_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

PadBindStore* ensure_init(const PadBindSpec* spec, const char* path) {
    PadBindStore* store = claim_store(spec);
    if (!store) return nullptr;
    if (store->initialised && path && store->path[0] && std::strcmp(store->path, path) == 0) return store;
    copy_cut(store->path, path ? path : "input.ini");
    bool opened = false;
    load_ini(store, &opened);
    bool healed = heal_cardinals(spec, store->base);
    for (PadProfile& p : store->profiles)
        if (p.used) healed |= heal_cardinals(spec, p.mapping);
    bool write = !opened || healed;
    if (!write && spec->legacy_probe && spec->legacy_probe[0]) write = !file_has_probe(spec, store->path);
    if (write) write_ini(store);
    store->initialised = 1;
    return store;
}

}  // namespace

const PadBindSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0};
const PadBindSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const PadBindSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void kvu_pad_binds_init(const PadBindSpec* spec, const char* path) {
    PadBindStore* store = claim_store(spec);
    if (!store) return;
    store->initialised = 0;
    ensure_init(spec, path);
}

void kvu_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* key, const char* name,
                            int deadzone) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || !key || !key[0]) return;
    PadProfile* p = alloc_map(store, key);
    if (!p) return;
    if (name && name[0] && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || !p->name[0]))
        copy_cut(p->name, name);
    if (deadzone >= 0) p->deadzone = std::min(deadzone, 100);
    write_ini(store);
}

void kvu_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* key, const char* name,
                                int name_custom, int deadzone) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || !key || !key[0]) return;
    PadProfile* p = alloc_map(store, key);
    if (!p) return;
    if (name && name[0]) copy_cut(p->name, name);
    p->name_custom = name_custom != 0;
    p->deadzone = deadzone >= 0 ? std::min(deadzone, 100) : clamp_percent(long(spec->default_deadzone));
    write_ini(store);
}

void kvu_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* key, const char* name) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || !key || !key[0] || !name || !name[0]) return;
    PadProfile* p = alloc_map(store, key);
    if (!p) return;
    copy_cut(p->name, name);
    p->name_custom = 1;
    write_ini(store);
}

void kvu_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* key) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || !key || !key[0]) return;
    PadProfile* p = find_profile(store, key);
    if (!p) return;
    *p = PadProfile{};
    write_ini(store);
}

void kvu_pad_binds_label(const PadBindSpec* spec, const char* path, const char* key, int index, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    PadBindStore* store = ensure_init(spec, path);
    const char* text = nullptr;
    if (store && index >= 0 && index < button_count(spec)) {
        const PadProfile* p = find_profile(store, key);
        if (p && p->mapping[index][0]) text = p->mapping[index];
        else if (store->base[index][0]) text = store->base[index];
        else if (spec->default_sources[index] && spec->default_sources[index][0]) text = spec->default_sources[index];
    }
    if (text) copy_cut(out, size_t(size), text);
    else copy_cut(out, size_t(std::min(size, 10)), "(unbound)");
}

void kvu_pad_binds_set(const PadBindSpec* spec, const char* path, const char* key, int index, int kind, int code,
                       int direction) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || !key || !key[0] || index < 0 || index >= button_count(spec)) return;
    PadProfile* p = alloc_map(store, key);
    if (!p) return;
    p->mapping[index][0] = 0;
    if (kind == 1) {
        const char* name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        if (name && name[0]) copy_cut(p->mapping[index], 48, name);
    } else if (kind == 2) {
        const char* name = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        char text[32];
        std::snprintf(text, sizeof text, "%s%c", name ? name : "axis", direction < 0 ? '-' : '+');
        copy_cut(p->mapping[index], 48, text);
    }
    write_ini(store);
}

void kvu_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* key) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || !key || !key[0]) return;
    PadProfile* p = alloc_map(store, key);
    if (!p) return;
    seed_defaults_into(spec, p->mapping);
    write_ini(store);
}

int kvu_pad_binds_known_count(const PadBindSpec* spec, const char* path) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store) return 0;
    int count = 0;
    for (const PadProfile& p : store->profiles) count += p.used ? 1 : 0;
    return count;
}

int kvu_pad_binds_known_at(const PadBindSpec* spec, const char* path, int index, char* key_out, int key_size,
                           char* name_out, int name_size) {
    PadBindStore* store = ensure_init(spec, path);
    if (!store || index < 0) return 0;
    const PadProfile* found = nullptr;
    for (const PadProfile& p : store->profiles)
        if (p.used && index-- == 0) {
            found = &p;
            break;
        }
    if (!found) return 0;
    if (key_out && key_size > 0) copy_cut(key_out, size_t(key_size), found->id);
    if (!name_out || name_size <= 0) return 1;
    if (found->name[0] && std::strcmp(found->name, "Gamepad") != 0) {
        copy_cut(name_out, size_t(name_size), found->name);
    } else if (std::strlen(found->id) >= 8) {
        char text[64];
        std::snprintf(text, sizeof text, "Controller \xE2\x80\xA6%s", found->id + std::strlen(found->id) - 8);
        copy_cut(name_out, size_t(name_size), text);
    } else {
        copy_cut(name_out, size_t(std::min(name_size, 11)), "Controller");
    }
    return 1;
}

void kvu_pad_binds_name(const PadBindSpec* spec, const char* path, const char* key, char* out, int size) {
    PadBindStore* store = ensure_init(spec, path);
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!store) return;
    if (const PadProfile* p = find_profile(store, key); p && p->name[0]) copy_cut(out, size_t(size), p->name);
}

int kvu_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* key) {
    PadBindStore* store = ensure_init(spec, path);
    const PadProfile* p = store ? find_profile(store, key) : nullptr;
    return p && p->name_custom ? 1 : 0;
}

int kvu_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* key) {
    PadBindStore* store = ensure_init(spec, path);
    const PadProfile* p = store ? find_profile(store, key) : nullptr;
    return p ? clamp_percent(p->deadzone) : int(spec ? spec->default_deadzone : 0);
}

void kvu_pad_binds_sibling_path(const char* base_path, const char* file_name, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!file_name || !file_name[0]) return;
    std::string text;
    if (base_path) {
        const char* slash = std::strrchr(base_path, '/');
        if (slash) text.assign(base_path, size_t(slash - base_path + 1));
    }
    text += file_name;
    copy_cut(out, size_t(size), text.c_str());
}

#define KVU_PAD_BINDS_FAMILY_DEFINE(prefix, label_name, spec)                                                      \
    void prefix##init(const char* path) { kvu_pad_binds_init(&spec, path); }                                     \
    void prefix##label_name(const char* path, const char* key, int index, char* out, int size) {                 \
        kvu_pad_binds_label(&spec, path, key, index, out, size);                                                 \
    }                                                                                                            \
    void prefix##set(const char* path, const char* key, int index, int kind, int code, int direction) {           \
        kvu_pad_binds_set(&spec, path, key, index, kind, code, direction);                                       \
    }                                                                                                            \
    void prefix##reset(const char* path, const char* key) { kvu_pad_binds_reset(&spec, path, key); }             \
    void prefix##remember(const char* path, const char* key, const char* name, int deadzone) {                    \
        kvu_pad_binds_remember(&spec, path, key, name, deadzone);                                                \
    }                                                                                                            \
    void prefix##save_profile(const char* path, const char* key, const char* name, int name_custom, int dz) {     \
        kvu_pad_binds_save_profile(&spec, path, key, name, name_custom, dz);                                     \
    }                                                                                                            \
    void prefix##rename(const char* path, const char* key, const char* name) {                                    \
        kvu_pad_binds_rename(&spec, path, key, name);                                                            \
    }                                                                                                            \
    void prefix##delete(const char* path, const char* key) { kvu_pad_binds_delete(&spec, path, key); }           \
    int prefix##known_count(const char* path) { return kvu_pad_binds_known_count(&spec, path); }                 \
    int prefix##known_at(const char* path, int index, char* key_out, int key_size, char* name_out, int name_size) { \
        return kvu_pad_binds_known_at(&spec, path, index, key_out, key_size, name_out, name_size);               \
    }                                                                                                            \
    void prefix##name(const char* path, const char* key, char* out, int size) {                                   \
        kvu_pad_binds_name(&spec, path, key, out, size);                                                         \
    }                                                                                                            \
    int prefix##name_is_custom(const char* path, const char* key) {                                               \
        return kvu_pad_binds_name_is_custom(&spec, path, key);                                                   \
    }                                                                                                            \
    int prefix##deadzone(const char* path, const char* key) { return kvu_pad_binds_deadzone(&spec, path, key); }

KVU_PAD_BINDS_FAMILY_DEFINE(kvu_psx_pad_binds_, label, kPsxPadSpec)
KVU_PAD_BINDS_FAMILY_DEFINE(kvu_snes_pad_binds_, label, kSnesPadSpec)
KVU_PAD_BINDS_FAMILY_DEFINE(kvu_n64_pad_binds_, source, kN64PadSpec)

const char* kvu_snes_pad_binds_legacy_token(const char* text) {
    if (!text || !text[0] || std::strlen(text) > 23) return nullptr;
    static const char* const kLegacyToken[][2] = {
        {"dpadup", "dpup"},   {"dpaddown", "dpdown"},  {"dpadleft", "dpleft"},       {"dpadright", "dpright"},
        {"a", "a"},           {"b", "b"},              {"x", "x"},                   {"y", "y"},
        {"back", "back"},     {"start", "start"},      {"guide", "guide"},           {"l1", "leftshoulder"},
        {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"},    {"l2", "lefttrigger"},
        {"r2", "righttrigger"}, {"l3", "leftstick"},   {"r3", "rightstick"}};
    const std::string lowered = lower(text);
    for (const auto& row : kLegacyToken)
        if (lowered == row[0]) return row[1];
    return nullptr;
}

int kvu_snes_pad_binds_index_from_ui(int ui_index) {
    static const int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return ui_index >= 0 && ui_index < 12 ? kUiToStore[ui_index] : -1;
}

void kvu_n64_pad_binds_path(const char* base_path, char* out, int size) {
    kvu_pad_binds_sibling_path(base_path, "input.ini", out, size);
}

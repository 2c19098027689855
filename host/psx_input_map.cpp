#include "host/psx_input_map.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "host/host_files.h"
#include "host/psx_keybinds.h"
#include "host/sdl/psx_sdl.h"

PsxPadReader g_pad_reader = {psx_sdl_gamepad_button, psx_sdl_gamepad_axis};
int32_t controller_deadzone = 3277;
int32_t controller_anti_deadzone = 0;
uint32_t g_p1_claimed_buttons;

namespace {

struct EntryDefault {
    const char* name;
    uint16_t mask;
    uint16_t alias;
    const char* source;
};
constexpr EntryDefault kEntries[kControllerMapEntries] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};
enum { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

ControllerMap make_default_map() {
    ControllerMap map(kControllerMapEntries);
    for (int i = 0; i < kControllerMapEntries; i++) {
        map[size_t(i)].mask = kEntries[i].mask;
        map[size_t(i)].name = kEntries[i].name;
        map[size_t(i)].alias = kEntries[i].alias;
        map[size_t(i)].sources = parse_source_list(kEntries[i].source);
    }
    return map;
}

ControllerMap s_default_map = make_default_map();
std::unordered_map<std::string, ControllerMap> s_maps_by_guid;

bool apply_sources(ControllerMap& map, const std::string& name, const std::string& text) {
    for (auto& entry : map)
        if (name == entry.name) {
            entry.sources = parse_source_list(text);
            return true;
        }
    return false;
}

bool source_active(const ControllerSource& s, void* pad, int32_t dead_zone) {
    if (s.kind == 1) return g_pad_reader.button(pad, s.code) != 0;
    const int value = g_pad_reader.axis(pad, s.code);
    return s.kind == 2 ? value > dead_zone : (s.kind == 3 && value < -dead_zone);
}

bool entry_active(const PsxButtonMap& e, void* pad, int32_t dead_zone, bool skip_stick_axes, uint32_t skipped) {
    for (const auto& s : e.sources) {
        if (skip_stick_axes && s.kind != 1 && s.code <= 3) continue;
        if (s.kind == 1 && s.code < 32 && ((skipped >> s.code) & 1u)) continue;
        if (source_active(s, pad, dead_zone)) return true;
    }
    return false;
}

bool single_axis(const PsxButtonMap& e, int kind, int axis) {
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].code == axis;
}

void stick_pair(const ControllerMap& map, void* pad, int32_t dead_zone, int up, int down, int left, int right,
                int axis_x, int axis_y, uint8_t* out_x, uint8_t* out_y) {
    if (single_axis(map[size_t(up)], 3, axis_y) && single_axis(map[size_t(down)], 2, axis_y) &&
        single_axis(map[size_t(left)], 3, axis_x) && single_axis(map[size_t(right)], 2, axis_x)) {
        psx_stick_to_dualshock(g_pad_reader.axis(pad, axis_x), g_pad_reader.axis(pad, axis_y), dead_zone,
                               controller_anti_deadzone, out_x, out_y);
        return;
    }
    *out_x = 0x80;
    *out_y = 0x80;
    if (entry_active(map[size_t(left)], pad, dead_zone, false, 0)) *out_x = 0;
    if (entry_active(map[size_t(right)], pad, dead_zone, false, 0)) *out_x = 255;
    if (entry_active(map[size_t(up)], pad, dead_zone, false, 0)) *out_y = 0;
    if (entry_active(map[size_t(down)], pad, dead_zone, false, 0)) *out_y = 255;
}

const char* const kDefaultFileHead =
    "; Vexlan input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n";

}  // namespace

std::string trim_copy(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::string lower_copy(const std::string& text) {
    std::string out = text;
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<ControllerSource> parse_source_list(const std::string& text) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string token = lower_copy(trim_copy(text.substr(start, comma - start)));
        start = comma + 1;
        if (token.empty() || token == "none" || token == "disabled") continue;
        int direction = 0;
        if (token.size() > 1 && (token.back() == '+' || token.back() == '-')) {
            const char before = token[token.size() - 2];
            if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') {
                direction = token.back() == '+' ? 1 : -1;
                token.pop_back();
            }
        }
        static const struct {
            const char* name;
            int button;
        } kButtons[] = {{"a", 0},           {"b", 1},          {"x", 2},           {"y", 3},
                        {"back", 4},        {"view", 4},       {"select", 4},      {"guide", 5},
                        {"start", 6},       {"menu", 6},       {"leftstick", 7},   {"rightstick", 8},
                        {"leftshoulder", 9}, {"lb", 9},        {"l1", 9},          {"rightshoulder", 10},
                        {"rb", 10},         {"r1", 10},        {"dpup", 11},       {"dpadup", 11},
                        {"dpdown", 12},     {"dpaddown", 12},  {"dpleft", 13},     {"dpadleft", 13},
                        {"dpright", 14},    {"dpadright", 14}};
        static const struct {
            const char* name;
            int axis;
            int kind;
        } kFixedAxes[] = {{"lsright", 0, 2}, {"lsleft", 0, 3}, {"lsdown", 1, 2}, {"lsup", 1, 3},
                          {"rsright", 2, 2}, {"rsleft", 2, 3}, {"rsdown", 3, 2}, {"rsup", 3, 3}};
        bool matched = false;
        for (const auto& b : kButtons)
            if (token == b.name) {
                out.push_back({1, b.button});
                matched = true;
            }
        if (matched) continue;
        if (token == "lefttrigger" || token == "lt" || token == "l2" || token == "righttrigger" || token == "rt" ||
            token == "r2") {
            const int axis = token[0] == 'l' ? 4 : 5;
            out.push_back({direction < 0 ? 3 : 2, axis});
            continue;
        }
        if (token == "leftx" || token == "lefty" || token == "rightx" || token == "righty") {
            const int axis = (token[0] == 'r' ? 2 : 0) + (token.back() == 'y' ? 1 : 0);
            if (direction) out.push_back({direction > 0 ? 2 : 3, axis});
            continue;
        }
        for (const auto& a : kFixedAxes)
            if (token == a.name) {
                out.push_back({a.kind, a.axis});
                matched = true;
            }
        if (matched) continue;
        const int button = psx_sdl_gamepad_button_from_string(token.c_str());
        if (button >= 0) {
            out.push_back({1, button});
            continue;
        }
        const int axis = psx_sdl_gamepad_axis_from_string(token.c_str());
        if (axis >= 0) out.push_back({direction < 0 ? 3 : 2, axis});
    }
    return out;
}

const ControllerMap& controller_default_map(void) { return s_default_map; }

const ControllerMap& controller_map_for_guid(const char* guid) {
    if (guid && guid[0]) {
        const auto it = s_maps_by_guid.find(guid);
        if (it != s_maps_by_guid.end()) return it->second;
    }
    return s_default_map;
}

void load_input_config(const std::string& exe_dir) {
    s_default_map = make_default_map();
    s_maps_by_guid.clear();
    const std::string path = (std::filesystem::path(exe_dir) / "input.ini").string();
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (ec || !exists) {
        std::string text = kDefaultFileHead;
        for (const auto& e : kEntries) text += std::string(e.name) + " = " + e.source + "\n";
        text += "\n";
        psx_atomic_write_file(path, text);
        psx_keybinds_init((exe_dir + "/").c_str());
        return;
    }
    std::ifstream in(path);
    if (!in) {
        psx_keybinds_init((exe_dir + "/").c_str());
        return;
    }
    std::string section;
    ControllerMap* device = nullptr;
    int enabled = 1;
    std::string line;
    while (std::getline(in, line)) {
        const size_t comment = line.find_first_of(";#");
        if (comment != std::string::npos) line.erase(comment);
        line = trim_copy(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower_copy(trim_copy(line.substr(1, line.size() - 2)));
            device = nullptr;
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
                const std::string guid = section.substr(8);
                auto it = s_maps_by_guid.find(guid);
                if (it == s_maps_by_guid.end()) it = s_maps_by_guid.emplace(guid, s_default_map).first;
                device = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower_copy(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (device) {
            apply_sources(*device, key, value);
        } else if (section == "controller") {
            const std::string v = lower_copy(value);
            if (key == "enabled") {
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = 1;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = 0;
            } else if (key == "deadzone") {
                const long dz = std::strtol(value.c_str(), nullptr, 10);
                controller_deadzone = int32_t(std::clamp(dz, 0L, 32767L));
            }
        } else if (section == "mapping") {
            apply_sources(s_default_map, key, value);
        }
    }
    if (!enabled) {
        for (auto& e : s_default_map) e.sources.clear();
        for (auto& [guid, map] : s_maps_by_guid)
            for (auto& e : map) e.sources.clear();
    }
    psx_keybinds_init((exe_dir + "/").c_str());
}

uint16_t controller_map_buttons(const ControllerMap& map, void* pad, int32_t dead_zone, bool strict,
                                uint32_t skipped_buttons) {
    uint16_t word = 0xFFFF;
    for (const auto& e : map) {
        if (!entry_active(e, pad, dead_zone, strict, skipped_buttons)) continue;
        word &= uint16_t(~e.mask);
        if (!strict) word &= uint16_t(~e.alias);
    }
    return word;
}

void controller_map_sticks(const ControllerMap& map, void* pad, int32_t dead_zone, uint8_t sticks[4]) {
    stick_pair(map, pad, dead_zone, kLsUp, kLsDown, kLsLeft, kLsRight, 0, 1, &sticks[0], &sticks[1]);
    stick_pair(map, pad, dead_zone, kRsUp, kRsDown, kRsLeft, kRsRight, 2, 3, &sticks[2], &sticks[3]);
}

void psx_stick_to_dualshock(int x, int y, int32_t dead_zone, int32_t anti_dead_zone, uint8_t* out_x, uint8_t* out_y) {
    const double magnitude = std::sqrt(double(x) * x + double(y) * y);
    if (magnitude <= dead_zone || magnitude <= 0) {
        *out_x = 0x80;
        *out_y = 0x80;
        return;
    }
    const double span = 32767.0 - dead_zone;
    double n = span > 0 ? (magnitude - dead_zone) / span : 1.0;
    const double anti = std::clamp(anti_dead_zone, 0, 32767) / 32767.0;
    n = std::min(1.0, anti + (1.0 - anti) * n);
    auto to_byte = [&](int v) {
        const int byte = 128 + int(double(v) / magnitude * n * 128.0);
        return uint8_t(std::clamp(byte, 0, 255));
    };
    *out_x = to_byte(x);
    *out_y = to_byte(y);
}

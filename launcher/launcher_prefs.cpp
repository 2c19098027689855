#include "launcher/launcher_prefs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "launcher/binds/kvu_key_text.h"

namespace {

enum class Kind { Integer, Boolean, OutputMethod, DisplayAspect, Vsync, Text };

// Which offered-feature flag of the game information a row needs.
enum class Needs { None, Shader, DisplayAspect, FrameBlend, Vsync, Renderer, Msu1, RunAhead, Rewind };

struct LauncherPreferenceKey {
    const char* section;
    const char* key;
    size_t offset;
    size_t size;
    Needs needs;
    Kind kind;
    int min, max;
};

#define FIELD(name) offsetof(KorviLauncherCSettings, name), sizeof(KorviLauncherCSettings::name)
#define ELEMENT(name, i) offsetof(KorviLauncherCSettings, name) + (i) * sizeof(int32_t), sizeof(int32_t)
#define TEXT(name) offsetof(KorviLauncherCSettings, name), sizeof(KorviLauncherCSettings::name)

const LauncherPreferenceKey kSettings[] = {
    {"Graphics", "WindowScale", FIELD(window_scale), Needs::None, Kind::Integer, 1, 8},
    {"Graphics", "Fullscreen", FIELD(fullscreen), Needs::None, Kind::Integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(ignore_aspect_ratio), Needs::None, Kind::Boolean, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(linear_filter), Needs::None, Kind::Boolean, 0, 1},
    {"Graphics", "OutputMethod", FIELD(output_method), Needs::None, Kind::OutputMethod, 0, 2},
    {"Graphics", "Shader", TEXT(shader_path), Needs::Shader, Kind::Text, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(display_aspect), Needs::DisplayAspect, Kind::DisplayAspect, 0, 2},
    {"Graphics", "FrameBlend", FIELD(frame_blend), Needs::FrameBlend, Kind::Boolean, 0, 1},
    {"Graphics", "VSync", FIELD(vsync), Needs::Vsync, Kind::Vsync, 1, 3},
    {"Graphics", "Renderer", TEXT(renderer_id), Needs::Renderer, Kind::Text, 0, 0},
    {"Sound", "EnableAudio", FIELD(audio_enabled), Needs::None, Kind::Boolean, 0, 1},
    {"Sound", "AudioFreq", FIELD(audio_rate), Needs::None, Kind::Integer, 8000, 96000},
    {"Sound", "Volume", FIELD(volume), Needs::None, Kind::Integer, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(msu1_enabled), Needs::Msu1, Kind::Boolean, 0, 1},
    {"Sound", "Msu1Dir", TEXT(msu1_dir), Needs::Msu1, Kind::Text, 0, 0},
    {"General", "SkipLauncher", FIELD(skip_launcher), Needs::None, Kind::Boolean, 0, 1},
    {"General", "RunAhead", FIELD(run_ahead), Needs::RunAhead, Kind::Integer, 0, 4},
    {"Rewind", "Enabled", FIELD(rewind_enabled), Needs::Rewind, Kind::Boolean, 0, 1},
    {"Rewind", "Depth", FIELD(rewind_depth), Needs::Rewind, Kind::Integer, 1, 600},
    {"Rewind", "Interval", FIELD(rewind_interval), Needs::Rewind, Kind::Integer, 1, 60},
    {"Controller", "SourceP1", ELEMENT(player_source, 0), Needs::None, Kind::Integer, 0, 2},
    {"Controller", "SourceP2", ELEMENT(player_source, 1), Needs::None, Kind::Integer, 0, 2},
    {"GamepadMap", "Deadzone", ELEMENT(player_deadzone, 0), Needs::None, Kind::Integer, 0, 100},
    {"GamepadMap", "DeadzoneP2", ELEMENT(player_deadzone, 1), Needs::None, Kind::Integer, 0, 100},
    {"Controller", "GuidP1", offsetof(KorviLauncherCSettings, player_pad_id), 40, Needs::None, Kind::Text, 0, 0},
    {"Controller", "GuidP2", offsetof(KorviLauncherCSettings, player_pad_id) + 40, 40, Needs::None, Kind::Text, 0, 0},
};

#undef FIELD
#undef ELEMENT
#undef TEXT

bool condition_holds(Needs needs, const KorviLauncherCGameInfo* gi) {
    switch (needs) {
    case Needs::None: return true;
    case Needs::Shader: return gi->offer_shader;
    case Needs::DisplayAspect: return gi->offer_display_aspect;
    case Needs::FrameBlend: return gi->offer_frame_blend;
    case Needs::Vsync: return gi->offer_vsync;
    case Needs::Renderer: return gi->offer_renderer;
    case Needs::Msu1: return gi->offer_msu1;
    case Needs::RunAhead: return gi->offer_run_ahead;
    case Needs::Rewind: return gi->offer_rewind;
    }
    return false;
}

std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) b++;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) e--;
    return text.substr(b, e - b);
}

bool equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string config_path(const KorviLauncherCGameInfo* gi) {
    return gi->config_ini_path && gi->config_ini_path[0] ? gi->config_ini_path : "config.ini";
}

bool parse_integer(const std::string& text, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || value < INT_MIN || value > INT_MAX) return false;
    out = int(value);
    return true;
}

// The value of a non-text row, or false when the text is not one of the kind's forms.
bool convert(const LauncherPreferenceKey& row, const std::string& text, int& out) {
    const std::pair<const char*, int> output_methods[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
    const std::pair<const char*, int> aspects[] = {{"4:3", 0}, {"CRT", 0}, {"0", 0}, {"8:7", 1}, {"SquarePixels", 1},
                                                   {"1", 1}, {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};
    const std::pair<const char*, int> vsyncs[] = {{"adaptive", 3}, {"0", 2}, {"false", 2}, {"1", 1}, {"true", 1}};
    auto lookup = [&](const auto& table) {
        for (const auto& [name, value] : table)
            if (equal(text, name)) {
                out = value;
                return true;
            }
        return false;
    };
    switch (row.kind) {
    case Kind::Integer: return parse_integer(text, out) && out >= row.min && out <= row.max;
    case Kind::Boolean:
        if (equal(text, "true")) return out = 1, true;
        if (equal(text, "false")) return out = 0, true;
        return parse_integer(text, out) && out >= row.min && out <= row.max;
    case Kind::OutputMethod: return lookup(output_methods);
    case Kind::DisplayAspect: return lookup(aspects);
    case Kind::Vsync: return lookup(vsyncs);
    case Kind::Text: return false;
    }
    return false;
}

std::string written_value(const LauncherPreferenceKey& row, int value) {
    static const char* const kOutput[] = {"SDL", "SDL-Software", "OpenGL"};
    static const char* const kAspect[] = {"4:3", "8:7", "1:1"};
    switch (row.kind) {
    case Kind::OutputMethod: return kOutput[value];
    case Kind::DisplayAspect: return kAspect[value];
    case Kind::Vsync: return value == 2 ? "0" : value == 3 ? "adaptive" : "1";
    default: return std::to_string(value);
    }
}

int32_t* int_field(KorviLauncherCSettings* s, const LauncherPreferenceKey& row) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + row.offset);
}
const int32_t* int_field(const KorviLauncherCSettings* s, const LauncherPreferenceKey& row) {
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + row.offset);
}
const char* text_field(const KorviLauncherCSettings* s, const LauncherPreferenceKey& row) {
    return reinterpret_cast<const char*>(s) + row.offset;
}

}  // namespace

bool launcher_settings_supported(const KorviLauncherCGameInfo* gi) {
    return gi && gi->console_name && gi->console_name[0] && equal(gi->console_name, "SUPER NINTENDO");
}

void launcher_settings_load(KorviLauncherCSettings* settings, const KorviLauncherCGameInfo* gi) {
    if (!settings || !launcher_settings_supported(gi)) return;
    const std::string path = config_path(gi);
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string section, raw;
    int line_number = 0;
    while (std::getline(in, raw)) {
        line_number++;
        if (raw.size() >= 2047) continue;  // longer than the line buffer: dropped whole
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = trim(line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1))
                          .substr(0, 63);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        for (const LauncherPreferenceKey& row : kSettings) {
            if (!equal(section, row.section) || !equal(key, row.key) || !condition_holds(row.needs, gi)) continue;
            if (row.kind == Kind::Text) {
                if (value.size() < row.size)
                    std::memcpy(reinterpret_cast<char*>(settings) + row.offset, value.c_str(), value.size() + 1);
                else
                    std::fprintf(stderr, "launcher: %s:%d: [%s] %s is longer than %zu characters; ignored\n",
                                 path.c_str(), line_number, row.section, row.key, row.size - 1);
                break;
            }
            const size_t comment = value.find_first_of("#;");
            const std::string text = trim(value.substr(0, comment));
            int parsed = 0;
            if (convert(row, text, parsed))
                *int_field(settings, row) = parsed;
            else
                std::fprintf(stderr, "launcher: %s:%d: [%s] %s = \"%s\" is not valid; ignored\n", path.c_str(),
                             line_number, row.section, row.key, text.c_str());
            break;
        }
    }
}

void launcher_settings_save(const KorviLauncherCSettings* current, const KorviLauncherCSettings* snapshot,
                            const KorviLauncherCGameInfo* gi) {
    if (!current || !snapshot || !launcher_settings_supported(gi)) return;
    const std::string path = config_path(gi);
    for (const LauncherPreferenceKey& row : kSettings) {
        if (!condition_holds(row.needs, gi)) continue;
        if (row.kind == Kind::Text) {
            const char* now = text_field(current, row);
            const char* before = text_field(snapshot, row);
            if (!memchr(now, 0, row.size) || !memchr(before, 0, row.size) || !std::strcmp(now, before) ||
                std::strpbrk(now, "\r\n"))
                continue;
            launcher_ini_kv_write(path, row.section, row.key, now);
            continue;
        }
        const int32_t now = *int_field(current, row);
        if (now == *int_field(snapshot, row) || now < row.min || now > row.max) continue;
        launcher_ini_kv_write(path, row.section, row.key, written_value(row, now));
    }
    for (int p = 0; p < 2; p++) {
        const int32_t now = current->player_source[p];
        if (now == snapshot->player_source[p]) continue;
        launcher_ini_kv_write(path, "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                              now == 2 ? "true" : "false");
    }
}

namespace {

size_t skip_blanks(const std::string& line, size_t at = 0) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    return at;
}

bool same_ci(const std::string& text, size_t at, const std::string& word) {
    if (text.size() - std::min(at, text.size()) < word.size()) return false;
    for (size_t i = 0; i < word.size(); i++)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// The line from `at` holds `key`, optional blanks, then '=' ("Pause" is not the key of "PauseDimmed = P").
bool assigns_key(const std::string& line, size_t at, const std::string& key) {
    if (key.empty() || !same_ci(line, at, key)) return false;
    const size_t after = skip_blanks(line, at + key.size());
    return after < line.size() && line[after] == '=';
}

// A header line's section name: after '[' up to the first ']' or the line's end, untrimmed.
bool header_name(const std::string& line, std::string* name) {
    const size_t at = skip_blanks(line);
    if (at >= line.size() || line[at] != '[') return false;
    const size_t close = line.find(']', at + 1);
    *name = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    return true;
}

}  // namespace

bool launcher_ini_kv_write(const std::string& path, const std::string& section, const std::string& key,
                           const std::string& value) {
    std::vector<std::string> lines = kvu_read_lines(path);
    const std::string entry = key + " = " + value.substr(0, 767);
    const std::string wanted = section.substr(0, 95);

    // Only the first section of that name is edited; a later one of the same name stays as it is.
    size_t header = lines.size();
    std::string name;
    for (size_t i = 0; i < lines.size() && header == lines.size(); i++)
        if (header_name(lines[i], &name) && name.size() == wanted.size() && same_ci(name, 0, wanted)) header = i;
    if (header == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back("[" + wanted + "]");
        lines.push_back(entry);
    } else {
        size_t end = header + 1;
        while (end < lines.size() && !header_name(lines[end], &name)) end++;
        size_t live = end, commented = end, last_filled = header;
        for (size_t i = header + 1; i < end; i++) {
            const size_t at = skip_blanks(lines[i]);
            if (at < lines[i].size()) last_filled = i;
            if (at < lines[i].size() && lines[i][at] == '#') {
                if (commented == end && assigns_key(lines[i], skip_blanks(lines[i], at + 1), key)) commented = i;
            } else if (live == end && assigns_key(lines[i], at, key)) {
                live = i;
            }
        }
        if (live != end) lines[live] = entry;
        else if (commented != end) lines[commented] = entry;
        else lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), entry);
    }
    return kvu_write_lines(path, lines);
}

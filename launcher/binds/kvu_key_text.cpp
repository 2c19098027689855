#include "launcher/binds/kvu_key_text.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <fstream>

#include "base/file_write.h"

int32_t kvu_kb_name_to_scancode(const char* name) {
    if (!name || !name[0]) return 0;
    const SDL_Scancode known = SDL_GetScancodeFromName(name);
    if (known != SDL_SCANCODE_UNKNOWN) return int32_t(known);
    std::string lower(name, strnlen(name, 31));
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const struct {
        const char* alias;
        int32_t code;
    } kAliases[] = {{"enter", 40},   {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},
                    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},    {"backslash", 49}, {"escape", 41},
                    {"esc", 41},     {"backspace", 42}};
    for (const auto& a : kAliases)
        if (lower == a.alias) return a.code;
    return 0;
}

std::string kvu_kb_code_name(int32_t code) {
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
    const char* name = SDL_GetScancodeName(SDL_Scancode(code));
    return name && name[0] ? name : "None";
}

std::vector<std::string> kvu_read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool kvu_write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return psx_atomic_write_file(path, text);
}

bool kvu_line_assigns(const std::string& line, const std::string& key) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) return false;
    at = line.find_first_not_of(" \t", at + key.size());
    return at != std::string::npos && line[at] == '=';
}

std::string kvu_trim(const std::string& text, const char* blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void kvu_ini_walk(FILE* f, const std::function<void(const std::string& name)>& section,
                  const std::function<void(const std::string& key, const std::string& value)>& entry) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f)) {
        const std::string line = kvu_trim(buffer);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = kvu_trim(line.substr(0, eq));
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        entry(key, kvu_trim(line.substr(eq + 1)));
    }
}

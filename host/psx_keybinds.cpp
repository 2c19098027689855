#include "host/psx_keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/env_flag.h"
#include "host/host_files.h"
#include "host/psx_input_map.h"
#include "host/sdl/psx_sdl.h"

namespace {

struct ButtonRow {
    const char* name;
    const char* label;
    uint16_t mask;
    int32_t default_code;
};

// Default keys are scancodes: arrows 82/81/80/79, X 27, S 22, Z 29, A 4, Q 20, W 26, E 8, R 21, T 23, Y 28,
// Return 40, Right Shift 229.
constexpr ButtonRow kRows[kKeybindRows] = {
    {"up", "Up", 0x0010, 82},           {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},       {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},   {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},           {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},            {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},   {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},     {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},     {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},      {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},  {"rs_right", "R-Stick Right", 0, 0},
};
enum { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };
constexpr int kCodes = 518;

struct KeybindState {
    int32_t binds[5][kKeybindRows];
    int32_t alt[5][kKeybindRows];
    int32_t session[5][kKeybindRows];
    bool session_active[5];
    bool suppressed[5][kCodes];
    std::string path;
    KeybindState() {
        for (auto& row : binds)
            for (int r = 0; r < kKeybindRows; r++) row[r] = kRows[r].default_code;
        std::memset(alt, 0, sizeof alt);
        std::memset(session, 0, sizeof session);
        std::memset(session_active, 0, sizeof session_active);
        std::memset(suppressed, 0, sizeof suppressed);
    }
};
KeybindState s_kb;

bool valid(int player, int row) { return player >= 1 && player <= 5 && row >= 0 && row < kKeybindRows; }

bool control_held(const uint8_t* keys, uint32_t mouse, int player, int32_t code) {
    bool held = false;
    if (code >= 513 && code <= 517) held = (mouse >> (code - 513)) & 1u;
    else if (code >= 1 && code <= 511) held = keys[code] != 0;
    else return false;
    bool& suppressed = s_kb.suppressed[player - 1][code];
    if (suppressed) {
        if (!held) suppressed = false;  // must be released once before it counts again
        return false;
    }
    return held;
}

bool row_held(const uint8_t* keys, uint32_t mouse, int player, int row) {
    const int p = player - 1;
    if (s_kb.session_active[p]) return control_held(keys, mouse, player, s_kb.session[p][row]);
    if (control_held(keys, mouse, player, s_kb.binds[p][row])) return true;
    return control_held(keys, mouse, player, s_kb.alt[p][row]);
}

}  // namespace

int32_t psx_keybinds_code_from_name(const char* name) {
    if (!name || !name[0]) return 0;
    const int sdl = psx_sdl_scancode_from_name(name);
    if (sdl) return sdl;
    char lower[32] = {};
    for (int i = 0; i < 31 && name[i]; i++) lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
    static const struct {
        const char* name;
        int32_t code;
    } kAliases[] = {{"enter", 40},      {"return", 40},     {"tab", 43},       {"space", 44},
                    {"lshift", 225},    {"rshift", 229},    {"lctrl", 224},    {"rctrl", 228},
                    {"lalt", 226},      {"ralt", 230},      {"backslash", 49}, {"escape", 41},
                    {"esc", 41},        {"backspace", 42},  {"none", 0},       {"lmb", 513},
                    {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
                    {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517}};
    for (const auto& alias : kAliases)
        if (!std::strcmp(lower, alias.name)) return alias.code;
    if (!std::strncmp(lower, "mouse", 5) && lower[5] >= '1' && lower[5] <= '5' && !lower[6]) return 512 + (lower[5] - '0');
    return 0;
}

const char* psx_keybinds_name_from_code(int32_t code) {
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return kMouse[code - 513];
    const char* name = code > 0 && code < 512 ? psx_sdl_scancode_name(code) : nullptr;
    return name && name[0] ? name : "None";
}

const char* psx_keybinds_path(void) { return s_kb.path.empty() ? "keybinds.ini" : s_kb.path.c_str(); }

void psx_keybinds_save(void) {
    const char* path = psx_keybinds_path();
    std::string text =
        "# Vexlan Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    char line[128];
    for (int p = 0; p < 5; p++) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        for (int r = 0; r < kKeybindRows; r++) {
            if (s_kb.alt[p][r])
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kRows[r].name,
                              psx_keybinds_name_from_code(s_kb.binds[p][r]), psx_keybinds_name_from_code(s_kb.alt[p][r]));
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", kRows[r].name,
                              psx_keybinds_name_from_code(s_kb.binds[p][r]));
            text += line;
        }
        text += "\n";
    }
    if (psx_atomic_write_file(path, text)) std::printf("[Keybinds] Wrote %s\n", path);
}

void psx_keybinds_init(const char* exe_path) {
    std::string dir;
    if (exe_path && exe_path[0]) {
        const std::string p = exe_path;
        std::error_code ec;
        if (p.back() == '/' || p.back() == '\\') dir = p;
        else if (std::filesystem::is_directory(p, ec)) dir = p + "/";
        else if (const size_t slash = p.find_last_of("/\\"); slash != std::string::npos) dir = p.substr(0, slash + 1);
    }
    s_kb.path = dir.substr(0, 1023) + "keybinds.ini";
    FILE* f = std::fopen(s_kb.path.c_str(), "r");
    if (!f) {
        psx_keybinds_save();
        return;
    }
    char buffer[512];
    int player = 0;
    while (std::fgets(buffer, sizeof buffer, f)) {
        buffer[255] = 0;  // lines of at most 255 characters
        const std::string line = trim_copy(buffer);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::string section = line.substr(1, line.find(']') == std::string::npos ? std::string::npos
                                                                                            : line.find(']') - 1);
            player = 0;
            if (section.size() == 7 && section.rfind("player", 0) == 0 && section[6] >= '1' && section[6] <= '5')
                player = section[6] - '0';
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !player) continue;
        std::string key = trim_copy(line.substr(0, eq));
        for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        int row = -1;
        for (int r = 0; r < kKeybindRows; r++)
            if (key == kRows[r].name) row = r;
        if (row < 0) continue;
        const std::string value = trim_copy(line.substr(eq + 1));
        const size_t comma = value.find(',');
        s_kb.binds[player - 1][row] = psx_keybinds_code_from_name(trim_copy(value.substr(0, comma)).c_str());
        s_kb.alt[player - 1][row] =
            comma == std::string::npos ? 0 : psx_keybinds_code_from_name(trim_copy(value.substr(comma + 1)).c_str());
    }
    std::fclose(f);
    for (int p = 0; p < 5; p++) {
        bool any = false;
        for (int r = 0; r < kKeybindRows; r++) any |= s_kb.binds[p][r] != 0;
        if (!any)
            for (int r = 0; r < kKeybindRows; r++) s_kb.binds[p][r] = kRows[r].default_code;
    }
    if (psx_session_diag()) std::printf("[Keybinds] Loaded %s\n", s_kb.path.c_str());
}

const int32_t (*psx_keybinds_get(void))[kKeybindRows] { return s_kb.binds; }

void psx_keybinds_reset_player(int player) {
    if (player < 1 || player > 5) return;
    for (int r = 0; r < kKeybindRows; r++) {
        s_kb.binds[player - 1][r] = kRows[r].default_code;
        s_kb.alt[player - 1][r] = 0;
    }
}

int32_t psx_keybinds_get_button(int player, int row) { return valid(player, row) ? s_kb.binds[player - 1][row] : 0; }
int32_t psx_keybinds_get_button_alt(int player, int row) { return valid(player, row) ? s_kb.alt[player - 1][row] : 0; }

void psx_keybinds_set_button(int player, int row, int32_t code) {
    if (!valid(player, row)) return;
    const int p = player - 1;
    if (code)
        for (int r = 0; r < kKeybindRows; r++) {
            if (r != row && s_kb.binds[p][r] == code) s_kb.binds[p][r] = 0;
            if (s_kb.alt[p][r] == code) s_kb.alt[p][r] = 0;
        }
    s_kb.binds[p][row] = code;
}

void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
    if (!valid(player, row)) return;
    const int p = player - 1;
    if (code)
        for (int r = 0; r < kKeybindRows; r++) {
            if (s_kb.binds[p][r] == code) s_kb.binds[p][r] = 0;
            if (r != row && s_kb.alt[p][r] == code) s_kb.alt[p][r] = 0;
        }
    s_kb.alt[p][row] = code;
}

int psx_keybinds_button_count(void) { return kKeybindRows; }
const char* psx_keybinds_button_name(int row) { return row >= 0 && row < kKeybindRows ? kRows[row].name : "?"; }
const char* psx_keybinds_button_label(int row) { return row >= 0 && row < kKeybindRows ? kRows[row].label : "?"; }

uint16_t psx_keybinds_pad_word(const uint8_t* keys, uint32_t mouse, int player) {
    if (player < 1 || player > 5 || !keys) return 0xFFFF;
    uint16_t word = 0xFFFF;
    for (int r = 0; r < 16; r++)
        if (row_held(keys, mouse, player, r)) word &= uint16_t(~kRows[r].mask);
    return word;
}

void psx_keybinds_sticks(const uint8_t* keys, uint32_t mouse, int player, uint8_t sticks[4]) {
    if (player < 1 || player > 5 || !keys || !sticks) return;
    static const struct {
        int row;
        int byte;
        uint8_t value;
    } kDirections[] = {{kLsLeft, 0, 0},  {kLsRight, 0, 255}, {kLsUp, 1, 0},  {kLsDown, 1, 255},
                       {kRsLeft, 2, 0},  {kRsRight, 2, 255}, {kRsUp, 3, 0},  {kRsDown, 3, 255}};
    for (const auto& d : kDirections)
        if (row_held(keys, mouse, player, d.row)) sticks[d.byte] = d.value;
}

int psx_keybinds_dpad_active(const uint8_t* keys, uint32_t mouse, int player) {
    if (player < 1 || player > 5 || !keys) return 0;
    for (int r = 0; r < 4; r++)
        if (row_held(keys, mouse, player, r)) return 1;
    return 0;
}

void psx_keybinds_suppress_control(int player, int32_t code) {
    if (player >= 1 && player <= 5 && code >= 1 && code <= 517) s_kb.suppressed[player - 1][code] = true;
}
void psx_keybinds_release_control(int player, int32_t code) {
    if (player >= 1 && player <= 5 && code >= 1 && code <= 517) s_kb.suppressed[player - 1][code] = false;
}
int psx_keybinds_control_suppressed(int player, int32_t code) {
    return player >= 1 && player <= 5 && code >= 1 && code <= 517 && s_kb.suppressed[player - 1][code];
}

int psx_keybinds_set_session_player(int player, const int32_t* codes) {
    if (player < 1 || player > 5 || !codes) return 0;
    std::memcpy(s_kb.session[player - 1], codes, sizeof s_kb.session[0]);
    s_kb.session_active[player - 1] = true;
    return 1;
}

void psx_keybinds_clear_session_players(void) { std::memset(s_kb.session_active, 0, sizeof s_kb.session_active); }

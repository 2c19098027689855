#include "launcher/binds/kvu_nes_binds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_write.h"
#include "launcher/binds/kvu_key_text.h"
#include "launcher/launcher_prefs.h"

namespace {

constexpr int kPlayers = 4;
constexpr const char* kNesKbKeyName[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Player 1: arrows, Z, X, Return, Backslash. Player 2: W S A D, K, L, Backslash, Right Shift.
constexpr int32_t kNesDefaultsP1[kNesButtons] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int32_t kNesDefaultsP2[kNesButtons] = {26, 22, 4, 7, 14, 15, 49, 229};
// The order the runner lists a player's keys in a new file.
constexpr int kRunnerOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};

constexpr const char* kNesCameraKeyName[kNesCameraControls] = {
    "look_up", "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in", "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// Keypad 8 2 4 6 7 9 + - 1 3 5 0.
constexpr int32_t kNesCameraDefaults[kNesCameraControls] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

struct NesStore {
    int32_t keys[kPlayers][kNesButtons];
    int32_t camera[kNesCameraControls];
    bool camera_seen[kNesCameraControls];
    int zapper_mouse;
    int zapper_crosshair;
    bool initialised;
};
NesStore s_store;

const char* file_path(const char* path) { return path && path[0] ? path : "keybinds.ini"; }

void ensure_init(const char* path) {
    if (!s_store.initialised) kvu_nes_binds_init(path);
}

void reset_player(int player) {
    for (int b = 0; b < kNesButtons; b++)
        s_store.keys[player][b] = player == 0 ? kNesDefaultsP1[b] : player == 1 ? kNesDefaultsP2[b] : 0;
}

bool switch_on(const std::string& value) {
    std::string lower = value.substr(0, 15);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "true" || lower == "1" || lower == "yes";
}

void nes_kb_load_ini(FILE* f) {
    enum { None = -1, Zapper = 10, Camera = 11 };
    int section = None;
    kvu_ini_walk(
        f,
        [&](const std::string& name) {
            section = name == "zapper" ? Zapper : name == "camera" ? Camera : None;
            for (int p = 0; p < kPlayers; p++)
                if (name == "player" + std::to_string(p + 1)) section = p;
        },
        [&](const std::string& key, const std::string& value) {
            if (section == None) return;
            if (section == Zapper) {
                if (key == "mouse") s_store.zapper_mouse = switch_on(value);
                if (key == "crosshair") s_store.zapper_crosshair = switch_on(value);
            } else if (section == Camera) {
                for (int c = 0; c < kNesCameraControls; c++)
                    if (key == kNesCameraKeyName[c]) {
                        s_store.camera[c] = kvu_kb_name_to_scancode(value.c_str());
                        s_store.camera_seen[c] = true;
                    }
            } else {
                for (int b = 0; b < kNesButtons; b++)
                    if (key == kNesKbKeyName[b]) s_store.keys[section][b] = kvu_kb_name_to_scancode(value.c_str());
            }
        });
}

void create_file(const char* path) {
    std::string text =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
    for (int p = 0; p < 2; p++) {
        text += "[player" + std::to_string(p + 1) + "]\n";
        for (int b : kRunnerOrder) text += std::string(kNesKbKeyName[b]) + " = " + kvu_kb_code_name(s_store.keys[p][b]) + "\n";
        text += "\n";
    }
    text += "[zapper]\n"
            "# Mouse as the Zapper light gun (default on for Zapper games):\n"
            "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    text += std::string("mouse = ") + (s_store.zapper_mouse ? "true" : "false") + "\n";
    text += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    text += std::string("crosshair = ") + (s_store.zapper_crosshair ? "true" : "false") + "\n\n";
    text += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int c = 0; c < kNesCameraControls; c++)
        text += std::string(kNesCameraKeyName[c]) + " = " + kvu_kb_code_name(s_store.camera[c]) + "\n";
    text += "\n"
            "# Gamepad bindings (SDL game-controller button names).\n"
            "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
            "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
            "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
            "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
            "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
    for (int pad = 1; pad <= 2; pad++)
        text += "[gamepad" + std::to_string(pad) +
                "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
                "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    psx_atomic_write_file(path, text);
}

void write_key(const char* path, const std::string& section, const char* key, int32_t code) {
    launcher_ini_kv_write(path, section, key, kvu_kb_code_name(code));
}

}  // namespace

void kvu_nes_binds_init(const char* path) {
    path = file_path(path);
    for (int p = 0; p < kPlayers; p++) reset_player(p);
    std::memcpy(s_store.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
    std::memset(s_store.camera_seen, 0, sizeof s_store.camera_seen);
    s_store.zapper_mouse = s_store.zapper_crosshair = 1;
    if (FILE* f = std::fopen(path, "r")) {
        nes_kb_load_ini(f);
        std::fclose(f);
        for (int c = 0; c < kNesCameraControls; c++)
            if (!s_store.camera_seen[c]) write_key(path, "camera", kNesCameraKeyName[c], s_store.camera[c]);
    } else {
        create_file(path);
    }
    s_store.initialised = true;
}

int32_t kvu_nes_binds_get(const char* path, int player, int button) {
    ensure_init(path);
    return player >= 0 && player < kPlayers && button >= 0 && button < kNesButtons ? s_store.keys[player][button] : 0;
}

void kvu_nes_binds_set(const char* path, int player, int button, int32_t scancode) {
    ensure_init(path);
    if (player < 0 || player >= kPlayers || button < 0 || button >= kNesButtons) return;
    s_store.keys[player][button] = scancode;
    write_key(file_path(path), "player" + std::to_string(player + 1), kNesKbKeyName[button], scancode);
}

void kvu_nes_binds_reset(const char* path, int player) {
    ensure_init(path);
    if (player < 0 || player >= kPlayers) return;
    reset_player(player);
    for (int b = 0; b < kNesButtons; b++)
        write_key(file_path(path), "player" + std::to_string(player + 1), kNesKbKeyName[b], s_store.keys[player][b]);
}

void kvu_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure_init(path);
    if (mouse) *mouse = s_store.zapper_mouse;
    if (crosshair) *crosshair = s_store.zapper_crosshair;
}

void kvu_nes_zapper_set(const char* path, int mouse, int crosshair) {
    s_store.zapper_mouse = mouse ? 1 : 0;
    s_store.zapper_crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(file_path(path), "zapper", "mouse", mouse ? "true" : "false");
    launcher_ini_kv_write(file_path(path), "zapper", "crosshair", crosshair ? "true" : "false");
}

int32_t kvu_nes_camera_bind_get(const char* path, int control) {
    ensure_init(path);
    return control >= 0 && control < kNesCameraControls ? s_store.camera[control] : 0;
}

void kvu_nes_camera_bind_set(const char* path, int control, int32_t scancode) {
    ensure_init(path);
    if (control < 0 || control >= kNesCameraControls) return;
    s_store.camera[control] = scancode;
    write_key(file_path(path), "camera", kNesCameraKeyName[control], scancode);
}

void kvu_nes_camera_bind_reset(const char* path) {
    ensure_init(path);
    std::memcpy(s_store.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
    for (int c = 0; c < kNesCameraControls; c++) write_key(file_path(path), "camera", kNesCameraKeyName[c], s_store.camera[c]);
}

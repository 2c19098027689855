// The launcher automation script: RAZ_SCRIPT holds commands separated by ";" that switch pages, click, press keys,
// type, wait and quit. Input goes in as ordinary window events, so the pages handle it like real input on the next
// frame. Used for unattended tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ui.h"
#include "runtime/png_write.h"

namespace {

char g_script[2048];
const char* g_cmds[64];
int g_cmd_count;
int g_cmd_index;
bool g_active;
int32_t g_wait_frames;
int32_t g_text_wait;  // frames a wait-text command has waited so far
constexpr int32_t kTextWaitFrames = 6000;

bool starts_with(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

// A whole decimal number; false when anything else follows.
bool parse_number(const char* text, char stop, long* out, const char** rest) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != stop) return false;
    *out = value;
    if (rest) *rest = stop ? end + 1 : end;
    return true;
}

void set_view(LauncherModel* model, const char* name) {
    static const struct {
        const char* name;
        int32_t view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"netplay", 3}, {"mods", 4},
                  {"assist_tools", 5}, {"credits", 6}, {"lobby", 7}, {"netplay_mode", 8}};
    for (const auto& v : kViews)
        if (!std::strcmp(name, v.name)) launcher_model_set_view(model, v.view);
}

}  // namespace

void launcher_debug_init() {
    g_active = false;
    g_cmd_count = g_cmd_index = 0;
    g_wait_frames = g_text_wait = 0;
    const char* script = std::getenv("RAZ_SCRIPT");
    if (!script || !script[0]) return;
    std::snprintf(g_script, sizeof g_script, "%s", script);
    for (char* piece = std::strtok(g_script, ";"); piece && g_cmd_count < 64; piece = std::strtok(nullptr, ";")) {
        while (*piece == ' ') piece++;
        if (*piece) g_cmds[g_cmd_count++] = piece;
    }
    g_active = g_cmd_count > 0;
    if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

bool launcher_debug_active() { return g_active; }

void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    if (!g_active || !model || model->exit_action != kExitNone) return;
    if (g_wait_frames > 0) {
        g_wait_frames--;
        return;
    }
    if (g_cmd_index >= g_cmd_count) {
        model->exit_action = kExitQuit;
        return;
    }
    const char* cmd = g_cmds[g_cmd_index];
    const char* arg = nullptr;
    if (!std::strcmp(cmd, "wait-ready")) {
        if (model->job_running) return;
        g_cmd_index++;
        return;
    }
    // wait-item:NAME holds the script until the named control is drawn (in this frame or the one before).
    if (starts_with(cmd, "wait-item:", &arg)) {
        const uint64_t seen = launcher_ui_item_frame(arg);
        if (seen == 0 || seen + 1 < launcher_ui_frame()) return;
        g_cmd_index++;
        return;
    }
    // wait-text:NAME=TEXT holds it until the named line shows TEXT (this frame or the one before); a line that
    // never does ends the run after kTextWaitFrames frames, so a script cannot wait forever.
    if (starts_with(cmd, "wait-text:", &arg)) {
        const char* eq = std::strchr(arg, '=');
        const std::string name = eq ? std::string(arg, size_t(eq - arg)) : std::string(arg);
        const uint64_t seen = launcher_ui_item_frame(name.c_str());
        if (seen != 0 && seen + 1 >= launcher_ui_frame() &&
            launcher_ui_item_text(name.c_str()).find(eq ? eq + 1 : "") != std::string::npos) {
            g_text_wait = 0;
            g_cmd_index++;
        } else if (++g_text_wait > kTextWaitFrames) {
            std::fprintf(stderr, "[dbg] gave up waiting for %s (it shows \"%s\")\n", arg,
                         launcher_ui_item_text(name.c_str()).c_str());
            model->exit_action = kExitQuit;
        }
        return;
    }
    g_cmd_index++;
    long a = 0, b = 0;
    if (starts_with(cmd, "view:", &arg)) {
        set_view(model, arg);
    } else if (starts_with(cmd, "click:", &arg)) {
        const char* rest = nullptr;
        if (parse_number(arg, ',', &a, &rest) && parse_number(rest, 0, &b, nullptr))
            launcher_platform_inject_click(platform, int32_t(a), int32_t(b));
    } else if (starts_with(cmd, "click-item:", &arg)) {
        // The centre of a named control drawn in this frame or the one before. One that is gone (its window closed)
        // is not clicked: whatever is drawn at that spot now would get the click instead.
        float rect[4];
        const uint64_t seen = launcher_ui_item_frame(arg);
        if (seen != 0 && seen + 1 < launcher_ui_frame())
            std::fprintf(stderr, "[dbg] not on screen: %s\n", arg);
        else if (launcher_ui_item_rect(arg, rect))
            launcher_platform_inject_click(platform, int32_t(rect[0] + rect[2] / 2), int32_t(rect[1] + rect[3] / 2));
        else std::fprintf(stderr, "[dbg] no such control: %s\n", arg);
    } else if (starts_with(cmd, "key:", &arg)) {
        if (!launcher_platform_inject_key(platform, arg)) std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    } else if (starts_with(cmd, "text:", &arg)) {
        static char typed[256];
        std::snprintf(typed, sizeof typed, "%s", arg);
        launcher_platform_inject_text(platform, typed);
    } else if (starts_with(cmd, "wait:", &arg)) {
        if (parse_number(arg, 0, &a, nullptr) && a > 0) g_wait_frames = int32_t(a);
    } else if (starts_with(cmd, "size:", &arg)) {
        const char* rest = nullptr;
        if (parse_number(arg, 'x', &a, &rest) && parse_number(rest, 0, &b, nullptr) && a > 0 && b > 0)
            launcher_platform_set_size(platform, int32_t(a), int32_t(b));
    } else if (starts_with(cmd, "shot:", &arg)) {
        // The frame drawn just now (this step runs between drawing and presenting) as a PNG file.
        std::vector<uint8_t> rgb;
        int32_t w = 0, h = 0;
        if (!launcher_platform_capture_rgb(platform, &rgb, &w, &h) ||
            png_write_rgb24(arg, rgb.data(), w, h, size_t(w) * 3) != 0)
            std::fprintf(stderr, "[dbg] shot failed: %s\n", arg);
        else
            std::fprintf(stderr, "[dbg] shot: %s (%dx%d)\n", arg, w, h);
    } else if (!std::strcmp(cmd, "quit")) {
        model->exit_action = kExitQuit;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}

#include "launch/vexlan_codegen_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/self_path.h"
#include "launch/codegen_toolchain.h"
#include "launch/launch_bios.h"
#include "launcher/launcher_entry.h"

extern char** environ;

namespace {

constexpr size_t kMaxDiscs = 8;
constexpr long long kLoopBreakerWindow = 21600;  // seconds after a Generate in which missing sources mean a loop

struct HostState {
    const CodegenHostConfig* cfg = nullptr;
    char project_root[1024] = "";
    char cli_path[1100] = "";
    char game_toml[1100] = "";
    char build_dir[1100] = "";
    char exe_path[1100] = "";
    char exe_basename[256] = "";
    char cmake_target[256] = "";
    int32_t ready = 0;
    char wizard_bios[1100] = "";
    int32_t wizard_bios_explicit = 0;
    char wizard_discs[kMaxDiscs][1024] = {};
    int32_t wizard_disc_count = 0;
    char disc_paths[kMaxDiscs][1024] = {};
    int32_t num_discs = 0;
    KorviLauncherCDisc disc_roster[kMaxDiscs] = {};
    char loop_breaker_note[1024] = "";
};
HostState g;

bool usable(const CodegenHostConfig* c) { return c && c->cmake_target && c->exe_basename; }
const char* slot(const char* value, const char* fallback) { return value && value[0] ? value : fallback; }
const char* cfg_marker() { return slot(g.cfg ? g.cfg->project_marker : nullptr, "game.toml"); }
const char* cfg_config() { return slot(g.cfg ? g.cfg->config_file : nullptr, "game.toml"); }
const char* cfg_script() { return slot(g.cfg ? g.cfg->cli_script : nullptr, "vexlan/vexlan_cli.py"); }
const char* cfg_probe() {
    return slot(g.cfg ? g.cfg->game_dispatch_probe : nullptr, "generated/SLUS_990.18_dispatch.c");
}

template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

void copy_bounded(char* out, size_t cap, const char* text) {
    if (out && cap) std::snprintf(out, cap, "%s", text ? text : "");
}

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_file(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
bool env_on(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    return v && v[0] && v[0] != '0';
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return is_sep(dir.back()) ? dir + name : dir + "/" + name;
}

std::string parent_of(const std::string& path) {
    char out[1400];
    return dirname_copy(out, sizeof out, path.c_str()) ? out : ".";
}

// The executable this process runs: the AppImage when it names a file, else /proc/self/exe.
std::string self_executable() {
    const char* app = std::getenv("APPIMAGE");
    if (is_file(app)) return app;
    return running_executable_path();
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// The generator script under a root, or empty.
std::string resolve_cli_path(const std::string& root) {
    const std::string first = join(root, cfg_script());
    if (is_file(first.c_str())) return first;
    const std::string second = join(root, "vexlan/vexlan_cli.py");
    return is_file(second.c_str()) ? second : "";
}

bool is_project_root(const std::string& dir) {
    return is_file(join(dir, cfg_marker()).c_str()) && !resolve_cli_path(dir).empty();
}

bool set_root(const std::string& dir) {
    if (dir.size() >= sizeof g.project_root) return false;
    copy_text(g.project_root, dir.c_str());
    return true;
}

bool walk_up_for_root(std::string dir) {
    for (int i = 0; i < 10 && !dir.empty(); i++) {
        if (is_project_root(dir) && set_root(dir)) return true;
        const std::string up = parent_of(dir);
        if (up == dir) break;
        dir = up;
    }
    return false;
}

std::string last_component(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && is_sep(path[end - 1])) end--;
    size_t start = end;
    while (start > 0 && !is_sep(path[start - 1])) start--;
    return path.substr(start, end - start);
}

// Release layout: <app>/releases/<version>/... with the project in <app>/src/current.
bool try_release_layout(std::string dir) {
    for (int i = 0; i < 8; i++) {
        const std::string up = parent_of(dir);
        std::string tried;
        if (last_component(dir) == "releases") tried = join(up, "src/current");
        else if (last_component(up) == "releases") tried = join(parent_of(up), "src/current");
        if (!tried.empty() && is_project_root(tried) && set_root(tried)) return true;
        if (up == dir) break;
        dir = up;
    }
    return false;
}

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

std::string exe_dir() {
    const std::string self = self_executable();
    return self.empty() ? "" : parent_of(self);
}

bool sources_missing() {
    const bool game = is_file(join(g.project_root, cfg_probe()).c_str());
    return !game || bios_backends_missing();
}

bool game_dispatch_present() { return is_file(join(g.project_root, cfg_probe()).c_str()); }

void clear_found_paths() {
    g.project_root[0] = g.cli_path[0] = g.game_toml[0] = 0;
    codegen_toolchain_clear_found();
    g.build_dir[0] = g.exe_path[0] = 0;
}

void make_current(const CodegenHostConfig* config) {
    g.cfg = config;
    copy_text(g.cmake_target, config->cmake_target);
    copy_text(g.exe_basename, config->exe_basename);
}

bool forced_setup() { return env_on(slot(g.cfg->force_setup_env, "VEXLAN_FORCE_SETUP")); }

}  // namespace

// ---- processes ------------------------------------------------------------------------------------------------

// The file a bare command name runs, searched on PATH; empty when none.
std::string host_which(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= all.size()) {
        const size_t end = all.find(':', at);
        const std::string dir = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::string candidate = join(dir.empty() ? "." : dir, name);
        if (is_file(candidate.c_str()) && access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// Runs argv with its output thrown away; true on exit status 0.
bool host_runs_quietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// ---- generator output ----------------------------------------------------------------------------------------

// A text value of "key":" in a JSON line, with backslash escapes taken literally; false when the key is absent.
bool json_text(const char* line, const char* key, char* out, size_t cap) {
    char pattern[80];
    std::snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    const char* at = std::strstr(line, pattern);
    if (!at) return false;
    at += std::strlen(pattern);
    size_t n = 0;
    for (; *at && *at != '"'; at++) {
        if (*at == '\\' && at[1]) at++;
        if (n + 1 < cap) out[n++] = *at;
    }
    if (cap) out[n < cap ? n : cap - 1] = 0;
    return true;
}

float json_pct(const char* line) {
    const char* at = std::strstr(line, "\"pct\":");
    if (!at) return -1.0f;
    at += 6;
    while (*at == ' ') at++;
    char* end = nullptr;
    const double v = std::strtod(at, &end);
    return end == at ? -1.0f : float(v);
}

bool has_error_word(const char* text) {
    static const char* const words[] = {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"};
    for (const char* w : words)
        if (std::strstr(text, w)) return true;
    return false;
}

void report(KorviProgressFn progress, void* user, const char* text, float fraction) {
    if (progress) progress(user, text, fraction);
}

// ---- BIOS choice for a generate ------------------------------------------------------------------------------

uint32_t scph1001_crc() {
    for (const PsxKnownBiosImage& row : psx_known_bios_images)
        if (!std::strcmp(row.stem, "SCPH1001")) return row.crc32;
    return 0;
}

bool is_expected_retail_image(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> bytes(kRetailBiosSize + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return n == kRetailBiosSize && crc32_compute(bytes.data(), n) == scph1001_crc();
}

void write_bios_cfg_copies(const char* value) {
    if (g.project_root[0]) write_line_file(join(g.project_root, "bios.cfg").c_str(), value);
    write_line_file("bios.cfg", value);
    if (g.exe_path[0]) write_sidecar_near_exe(g.exe_path, "bios.cfg", value);
}

// A retail SCPH-1001 image lying in one of the usual folders near the project or the product.
bool adopt_retail_bios() {
    static const char* const stems[] = {"SCPH1001", "SCPH-1001"};
    static const char* const subs[] = {"bios", "", "system", "firmware", "vexlan/bios", "vexlan-v4/bios"};
    std::vector<std::string> names;
    for (const char* stem : stems) {
        std::string lower = stem;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(std::string(stem) + ".BIN");
        names.push_back(lower + ".bin");
    }
    std::vector<std::string> starts;
    if (g.project_root[0]) starts.push_back(g.project_root);
    if (g.exe_path[0]) starts.push_back(parent_of(g.exe_path));
    for (std::string dir : starts) {
        for (int level = 0; level < 6; level++) {
            for (const char* sub : subs)
                for (const std::string& name : names) {
                    const std::string candidate = join(sub[0] ? join(dir, sub) : dir, name);
                    if (!is_file(candidate.c_str()) || !is_expected_retail_image(candidate)) continue;
                    const std::string resolved = real_path(candidate);
                    copy_text(g.wizard_bios, (resolved.empty() ? candidate : resolved).c_str());
                    write_bios_cfg_copies(g.wizard_bios);
                    std::fprintf(stderr, "vexlan-codegen: setup adopted retail BIOS %s\n", g.wizard_bios);
                    return true;
                }
            const std::string up = parent_of(dir);
            if (up == dir) break;
            dir = up;
        }
    }
    return false;
}

// The BIOS a generate hands over: empty for the built-in one. False (with the message) for a staged choice that
// vanished.
bool choose_generate_bios(std::string& bios, char* err, size_t err_cap) {
    bios.clear();
    char resolved[1100];
    if (g.wizard_bios[0]) {
        if (!absolutize_existing_file(resolved, g.wizard_bios)) {
            if (err && err_cap) std::snprintf(err, err_cap, "Staged BIOS not found: %s", g.wizard_bios);
            return false;
        }
        copy_text(g.wizard_bios, resolved);
        bios = resolved;
        return true;
    }
    if (g.wizard_bios_explicit) return true;
    std::vector<std::string> cfgs;
    if (g.project_root[0]) cfgs.push_back(join(g.project_root, "bios.cfg"));
    if (g.exe_path[0]) cfgs.push_back(join(parent_of(g.exe_path), "bios.cfg"));
    cfgs.push_back("bios.cfg");
    bool any_cfg = false;
    for (const std::string& cfg : cfgs) {
        char line[1100];
        any_cfg = any_cfg || is_file(cfg.c_str());
        if (read_line_file(cfg.c_str(), line, sizeof line) && absolutize_existing_file(resolved, line)) {
            copy_text(g.wizard_bios, resolved);
            bios = resolved;
            return true;
        }
    }
    if (!any_cfg && adopt_retail_bios()) bios = g.wizard_bios;
    return true;
}

// ---- disc roster ---------------------------------------------------------------------------------------------

void load_game_toml_disc_roster() {
    g.num_discs = 0;
    FILE* f = std::fopen(g.game_toml, "r");
    if (!f) return;
    char line[1600];
    bool in_game = false, in_array = false, done = false;
    while (!done && std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (!in_array) {
            if (!*p || *p == '\n' || *p == '\r' || *p == '#') continue;
            if (*p == '[') {
                in_game = !std::strncmp(p, "[game]", 6);
                continue;
            }
            if (!in_game || std::strncmp(p, "discs", 5)) continue;
            p += 5;
            while (*p == ' ' || *p == '\t') p++;
            if (*p != '=') continue;
            p++;
            in_array = true;
        }
        for (; *p && !done; p++) {
            if (*p == ']') done = true;
            else if (*p == '#') break;
            else if (*p == '"') {
                const char* end = std::strchr(p + 1, '"');
                if (!end) break;  // an unclosed text is dropped; the array goes on next line
                const size_t len = size_t(end - p - 1);
                if (g.num_discs < int32_t(kMaxDiscs) && len < 1024) {
                    std::string entry(p + 1, len);
                    const bool absolute = !entry.empty() && (is_sep(entry[0]) ||
                                                             (entry.size() > 1 && std::isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == ':'));
                    if (!absolute && g.project_root[0]) {
                        const std::string joined = join(g.project_root, entry);
                        if (joined.size() < 1024) entry = joined;
                    }
                    copy_text(g.disc_paths[g.num_discs++], entry.c_str());
                }
                p = end;
            }
        }
    }
    std::fclose(f);
    for (int32_t i = 0; i < g.num_discs; i++) g.disc_roster[i] = {i + 1, nullptr, g.disc_paths[i]};
}

void write_disc_cfg_copies(const char* value) {
    write_line_file("disc.cfg", value);
    if (g.project_root[0]) write_line_file(join(g.project_root, "disc.cfg").c_str(), value);
    if (g.exe_path[0]) write_sidecar_near_exe(g.exe_path, "disc.cfg", value);
    if (g.build_dir[0] && g.exe_basename[0])
        write_sidecar_near_exe(join(g.build_dir, g.exe_basename).c_str(), "disc.cfg", value);
}

void write_bios_cfg_four(const char* value) {
    if (g.project_root[0]) write_line_file(join(g.project_root, "bios.cfg").c_str(), value);
    write_line_file("bios.cfg", value);
    if (g.exe_path[0]) write_sidecar_near_exe(g.exe_path, "bios.cfg", value);
    if (g.build_dir[0] && g.exe_basename[0])
        write_sidecar_near_exe(join(g.build_dir, g.exe_basename).c_str(), "bios.cfg", value);
}

// ---- self-check ----------------------------------------------------------------------------------------------

void json_member(bool& first, const char* key, const char* text) {
    std::printf("%s\n  \"%s\": \"", first ? "" : ",", key);
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p == '\\' || *p == '"') std::putchar('\\');
        std::putchar(*p);
    }
    std::putchar('"');
    first = false;
}

void json_flag(bool& first, const char* key, bool value) {
    std::printf("%s\n  \"%s\": %s", first ? "" : ",", key, value ? "true" : "false");
    first = false;
}

bool overlay_cache_configured() {
    FILE* f = std::fopen(join(g.project_root, "game.toml").c_str(), "r");
    if (!f) return false;
    bool on = false;
    char line[1600];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (std::strncmp(p, "overlay_cache", 13)) continue;
        p += 13;
        while (*p == ' ' || *p == '\t') p++;
        if (*p != '=') continue;
        p++;
        while (*p == ' ' || *p == '\t') p++;
        on = !std::strncmp(p, "true", 4);
    }
    std::fclose(f);
    return on;
}

[[noreturn]] void self_check(const CodegenHostConfig* config) {
    if (!usable(config)) {
        std::printf("{\"error\": \"no codegen host config linked\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    make_current(config);
    if (!g.project_root[0] && !discover_project_root()) {
        std::printf("{\"error\": \"project root not found\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    const bool missing = sources_missing();
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", scph1001_crc());
    codegen_toolchain_clear_note();
    bool first = true;
    std::printf("{");
    json_member(first, "display_name", slot(config->display_name, "Game"));
    json_member(first, "project_root", g.project_root);
    json_member(first, "expected_bios_stem", "SCPH1001");
    json_member(first, "expected_bios_id", "SCPH-1001");
    json_member(first, "expected_bios_crc32", crc);
    json_member(first, "game_dispatch", cfg_probe());
    json_flag(first, "game_dispatch_present", game_dispatch_present());
    json_flag(first, "bios_backends_present", !bios_backends_missing());
    json_flag(first, "sources_missing", missing);
    json_flag(first, "overlay_cache_configured", overlay_cache_configured());
    json_flag(first, "toolchain_ready", codegen_toolchain_usable());
    json_member(first, "toolchain_note", codegen_toolchain_note());
    std::printf("\n}\n");
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

void persist_relaunch_sidecars(const std::string& exe, const char* disc) {
    if (disc && disc[0]) {
        write_sidecar_near_exe(exe.c_str(), "disc.cfg", disc);
        write_line_file("disc.cfg", disc);
        if (g.project_root[0]) write_line_file(join(g.project_root, "disc.cfg").c_str(), disc);
    }
    char resolved[1100] = "";
    bool found = g.wizard_bios[0] && absolutize_existing_file(resolved, g.wizard_bios);
    if (!found && g.wizard_bios_explicit) {
        write_sidecar_near_exe(exe.c_str(), "bios.cfg", nullptr);
        write_line_file("bios.cfg", nullptr);
        if (g.project_root[0]) write_line_file(join(g.project_root, "bios.cfg").c_str(), nullptr);
        if (g.build_dir[0]) write_line_file(join(g.build_dir, "bios.cfg").c_str(), nullptr);
        return;
    }
    if (!found) {
        char line[1100];
        found = (read_line_file("bios.cfg", line, sizeof line) && absolutize_existing_file(resolved, line)) ||
                (g.project_root[0] && read_line_file(join(g.project_root, "bios.cfg").c_str(), line, sizeof line) &&
                 absolutize_existing_file(resolved, line));
    }
    if (!found) return;
    copy_text(g.wizard_bios, resolved);
    write_sidecar_near_exe(exe.c_str(), "bios.cfg", resolved);
    write_line_file("bios.cfg", resolved);
    if (g.project_root[0]) write_line_file(join(g.project_root, "bios.cfg").c_str(), resolved);
}

void chdir_to_root() {
    if (g.project_root[0] && chdir(g.project_root) != 0)
        std::fprintf(stderr, "vexlan-codegen: chdir(%s) failed: %s\n", g.project_root, std::strerror(errno));
}

}  // namespace

// ---- path helpers --------------------------------------------------------------------------------------------

bool dirname_copy(char* out, size_t capacity, const char* path) {
    std::string p = path ? path : "";
    while (!p.empty() && is_sep(p.back())) p.pop_back();
    while (!p.empty() && !is_sep(p.back())) p.pop_back();
    while (!p.empty() && is_sep(p.back())) p.pop_back();
    if (p.empty()) p = '.';
    if (p.size() >= capacity) return false;
    std::memcpy(out, p.c_str(), p.size() + 1);
    return true;
}

bool join_path(char* out, size_t capacity, const char* dir, const char* name) {
    const std::string joined = join(dir ? dir : "", name ? name : "");
    if (joined.size() >= capacity) return false;
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return true;
}

bool read_line_file(const char* path, char* buffer, size_t capacity) {
    if (!buffer || !capacity) return false;
    buffer[0] = 0;
    FILE* f = path && path[0] ? std::fopen(path, "r") : nullptr;
    if (!f) return false;
    if (!std::fgets(buffer, int(capacity), f)) buffer[0] = 0;
    std::fclose(f);
    size_t n = std::strlen(buffer);
    while (n && (buffer[n - 1] == ' ' || buffer[n - 1] == '\t' || buffer[n - 1] == '\r' || buffer[n - 1] == '\n'))
        buffer[--n] = 0;
    return n > 0;
}

void write_line_file(const char* path, const char* value) {
    if (!path || !path[0]) return;
    if (!value || !value[0]) {
        std::remove(path);
        return;
    }
    // Through a temporary in the same folder, so a reader never sees half a line.
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    const bool ok = std::fprintf(f, "%s\n", value) > 0;
    if (std::fclose(f) == 0 && ok) {
        if (std::rename(tmp.c_str(), path) != 0) std::remove(tmp.c_str());
    } else {
        std::remove(tmp.c_str());
    }
}

void write_sidecar_near_exe(const char* exe_path, const char* name, const char* value) {
    if (!exe_path || !exe_path[0] || !name || !name[0]) return;
    write_line_file(join(parent_of(exe_path), name).c_str(), value);
}

bool absolutize_existing_file(char* out, const char* path) {
    if (!path || !path[0]) return false;
    if (is_file(path)) {
        const std::string r = real_path(path);
        copy_bounded(out, 1100, (r.empty() ? std::string(path) : r).c_str());
        return true;
    }
    if (is_sep(path[0])) return false;
    std::vector<std::string> bases;
    if (g.project_root[0]) bases.push_back(g.project_root);
    if (g.exe_path[0]) bases.push_back(parent_of(g.exe_path));
    for (const std::string& base : bases) {
        const std::string candidate = join(base, path);
        if (is_file(candidate.c_str()) && candidate.size() < 1100) {
            copy_bounded(out, 1100, candidate.c_str());
            return true;
        }
    }
    return false;
}

// ---- discovery -----------------------------------------------------------------------------------------------

bool discover_project_root() {
    if (!g.cfg) return false;
    const char* env = std::getenv(slot(g.cfg->project_root_env, "VEXLAN_PROJECT_ROOT"));
    if (env && env[0] && is_project_root(env) && set_root(env)) return true;
    const std::string here = cwd();
    if (!here.empty() && (walk_up_for_root(here) || try_release_layout(here))) return true;
    const std::string exe = exe_dir();
    return !exe.empty() && (walk_up_for_root(exe) || try_release_layout(exe));
}

bool resolve_build_paths() {
    if (!g.cfg || !g.project_root[0]) return false;
    const char* env = std::getenv(slot(g.cfg->build_dir_env, "VEXLAN_BUILD_DIR"));
    std::string build;
    if (env && env[0]) {
        build = env;
    } else {
        const char* named = slot(g.cfg->build_dir_name, "build");
        for (const char* name : {named, "build-release", "build", "build-ci"}) {
            const std::string candidate = join(g.project_root, name);
            if (is_dir(candidate.c_str())) {
                build = candidate;
                break;
            }
        }
        if (build.empty()) build = join(g.project_root, slot(g.cfg->build_dir_name, "build-release"));
    }
    std::string file = g.exe_basename;
    if (g.cmake_target[0]) {
        char line[256];
        const std::string named = join(build, std::string("vexlan_exe_name-") + g.cmake_target + ".txt");
        if (read_line_file(named.c_str(), line, sizeof line)) file = line;
    }
    const std::string exe = join(build, file);
    if (build.size() >= 1099 || exe.size() >= 1099) return false;
    copy_text(g.build_dir, build.c_str());
    copy_text(g.exe_path, exe.c_str());
    return true;
}

bool bios_backends_missing() {
    for (const char* stem : {"OpenBIOS", "SCPH1001"}) {
        const std::string base = join(g.project_root, std::string("vexlan/generated/") + stem);
        if (!is_file((base + "_full.c").c_str())) continue;
        FILE* f = std::fopen((base + "_dispatch.c").c_str(), "r");
        if (!f) continue;
        const std::string needle = std::string(stem) + "_psx_bios_backend";
        // Pieces overlap by the needle's length, so a name split across two reads is still found.
        std::vector<char> buf(4096 + needle.size());
        size_t kept = 0;
        bool found = false;
        for (size_t n; !found && (n = std::fread(buf.data() + kept, 1, 4095, f)) > 0;) {
            const std::string piece(buf.data(), kept + n);
            found = piece.find(needle) != std::string::npos;
            kept = std::min(needle.size(), piece.size());
            std::memmove(buf.data(), piece.data() + piece.size() - kept, kept);
        }
        std::fclose(f);
        if (found) return false;
    }
    return true;
}

const char* host_loop_breaker_note() {
    char line[64];
    if (!read_line_file(join(g.project_root, ".vexlan_last_generate").c_str(), line, sizeof line)) return nullptr;
    const long long stamp = std::atoll(line);
    const long long now = (long long)std::time(nullptr);
    if (stamp <= 0 || now < stamp || now - stamp > kLoopBreakerWindow) return nullptr;
    const bool game = game_dispatch_present(), backends_missing = bios_backends_missing();
    if (game && !backends_missing) return nullptr;
    std::string list;
    if (DIR* d = opendir(join(g.project_root, "generated").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 12 || name.compare(name.size() - 11, 11, "_dispatch.c")) continue;
            const std::string next = list.empty() ? name : list + ", " + name;
            if (next.size() > 511) {
                list = next.substr(0, 511);
                break;
            }
            list = next;
        }
        closedir(d);
    }
    if (list.empty()) list = "no *_dispatch.c at all";
    const char* loop = "please report this to the port maintainer: the project's boot-EXE names disagree";
    const char* backends = "the BIOS backends under vexlan/generated/";
    char note[1024];
    const char* fmt = "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ "
                      "contains: %s. Running Generate again will very likely loop — %s.";
    if (!game && backends_missing)
        std::snprintf(note, sizeof note, fmt, cfg_probe(), " and ", backends, list.c_str(), loop);
    else if (!game)
        std::snprintf(note, sizeof note, fmt, cfg_probe(), "", "", list.c_str(), loop);
    else
        std::snprintf(note, sizeof note, fmt, "", "", backends, list.c_str(),
                      "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                      "BIOS to work from. Select the PlayStation BIOS dump this port requires (named in the README; "
                      "it must be exactly 512 KB) in the launcher, then run Generate again");
    copy_text(g.loop_breaker_note, note);
    std::fprintf(stderr, "vexlan-codegen: %s\n", g.loop_breaker_note);
    return g.loop_breaker_note;
}

// ---- generator runs ------------------------------------------------------------------------------------------

extern "C" {

int run_cli_posix(char* const* argv, KorviProgressFn progress, void* user, char* err, size_t err_cap,
                  const char* label) {
    int fds[2];
    if (pipe(fds) != 0) {
        if (err && err_cap) std::snprintf(err, err_cap, "pipe() failed: %s", std::strerror(errno));
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (err && err_cap) std::snprintf(err, err_cap, "Failed to spawn %s: %s", label, std::strerror(rc));
        return 0;
    }
    FILE* in = fdopen(fds[0], "r");
    if (!in) {
        close(fds[0]);
        int ignored;
        waitpid(pid, &ignored, 0);
        copy_bounded(err, err_cap, "fdopen failed.");
        return 0;
    }
    char last[480] = "", last_error[480] = "";
    std::vector<char> line(16384);
    bool cancelled = false;
    while (std::fgets(line.data(), int(line.size()), in)) {
        // A job the player cancelled in the launcher stops its tool at the next line it prints.
        if (!cancelled && progress && korvi_launcher_job_cancel_requested(user)) {
            cancelled = true;
            kill(pid, SIGTERM);
        }
        char* text = line.data();
        size_t n = std::strlen(text);
        while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
        if (!n) continue;
        if (text[0] != '{') {
            copy_text(last, text);
            if (has_error_word(text)) copy_text(last_error, text);
            continue;
        }
        char event[64] = "", message[480] = "";
        json_text(text, "event", event, sizeof event);
        if (!std::strcmp(event, "result")) {
            char bin[1400];
            if (json_text(text, "toolchain_bin", bin, sizeof bin) && is_dir(bin)) {
                const std::string up = parent_of(bin);
                if (!up.empty()) setenv("VEXLAN_TOOLCHAIN_DIR", up.c_str(), 1);
                codegen_toolchain_set_cli_bin(bin);
            }
        }
        const bool has_message = json_text(text, "message", message, sizeof message) && message[0];
        if (progress) {
            char shown[240];
            if (!std::strcmp(event, "phase")) {
                char phase[64] = "";
                const char* what = nullptr;
                if (has_message) copy_text(shown, message), what = shown;
                else if (json_text(text, "phase", phase, sizeof phase) && phase[0]) what = phase;
                progress(user, what, json_pct(text));
            } else if ((!std::strcmp(event, "log") || !std::strcmp(event, "error")) && has_message) {
                copy_text(shown, message);
                progress(user, shown, -1.0f);
            }
        }
        if (has_message) {
            copy_text(last, message);
            if (std::strstr(text, "\"event\":\"error\"") || has_error_word(message)) copy_text(last_error, message);
        }
    }
    std::fclose(in);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        if (err && err_cap) std::snprintf(err, err_cap, "waitpid failed: %s", std::strerror(errno));
        return 0;
    }
    if (cancelled) {
        copy_bounded(err, err_cap, "Cancelled.");
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
    const bool signalled = !WIFEXITED(status);
    const long code = signalled ? 1 : WEXITSTATUS(status);
    const bool bad_disc = !signalled && code == 3;
    if (!err || !err_cap) return 0;
    if (last_error[0]) {
        if (bad_disc) std::snprintf(err, err_cap, "Disc verification failed: %s", last_error);
        else std::snprintf(err, err_cap, "%s failed (exit %ld): %s", label, code, last_error);
    } else if (bad_disc) {
        if (last[0]) std::snprintf(err, err_cap, "Disc verification failed: %s", last);
        else std::snprintf(err, err_cap, "Disc verification failed (wrong dump).");
    } else if (last[0]) {
        std::snprintf(err, err_cap, "%s failed (exit %ld): %s", label, code, last);
    } else {
        std::snprintf(err, err_cap, "%s failed (exit %ld).", label, code);
    }
    return 0;
}

int host_prepare_generate(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap,
                          KorviProgressFn progress, void* user) {
    if (!g.ready) {
        copy_bounded(err, err_cap, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !disc[0]) {
        copy_bounded(err, err_cap, "No disc selected.");
        return 0;
    }
    const std::string probe = join(g.project_root, ".vexlan_write_probe");
    FILE* pf = std::fopen(probe.c_str(), "w");
    if (!pf) {
        if (err && err_cap)
            std::snprintf(err, err_cap,
                          "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your "
                          "user folder) or fix its permissions, then retry.",
                          g.project_root);
        return 0;
    }
    std::fclose(pf);
    std::remove(probe.c_str());
    activate_toolchain();
    if (!find_python()) {
        if (!host_ensure_toolchain_with_progress(0, nullptr, err, err_cap, progress, user)) return 0;
        if (!find_python()) {
            copy_bounded(err, err_cap,
                         "No usable Python. Install Python 3 with your package manager, or set OSTRANE_PYTHON.");
            return 0;
        }
    }
    report(progress, user, "Starting vexlan generate…", 0.02f);
    if (g.wizard_disc_count > 1) {
        const std::string script_dir = parent_of(g.cli_path);
        const std::string recorder = join(script_dir, "tools/new_project_layout/update_disc_set.py");
        bool complete = is_file(recorder.c_str());
        std::vector<std::string> args = {codegen_toolchain_python(), recorder, "--game-toml", g.game_toml};
        for (int32_t i = 0; complete && i < g.wizard_disc_count; i++) {
            complete = g.wizard_discs[i][0] != 0;
            args.push_back(g.wizard_discs[i]);
        }
        if (complete) {
            report(progress, user, "Recording the disc set…", 0.03f);
            if (!host_runs_quietly(args))
                report(progress, user, "Could not record every disc — continuing with the boot disc.", 0.03f);
        }
    }
    std::string bios;
    if (!choose_generate_bios(bios, err, err_cap)) return 0;
    host_persist_setup(nullptr, disc, bios.c_str());
    std::fprintf(stderr, "vexlan-codegen: generate disc=%s bios=%s\n", disc, bios.empty() ? "(OpenBIOS)" : bios.c_str());
    const std::string probe_name = last_component(cfg_probe());
    std::vector<std::string> args = {codegen_toolchain_python(),    g.cli_path,   "generate", "--project-root", g.project_root,
                                     "--config",  g.game_toml,  "--disc",   disc};
    if (!bios.empty()) args.insert(args.end(), {"--bios", bios});
    args.insert(args.end(), {"--gen-marker", probe_name, "--json-progress"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!run_cli_posix(argv.data(), progress, user, err, err_cap, "vexlan generate")) return 0;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld", (long long)std::time(nullptr));
    write_line_file(join(g.project_root, ".vexlan_last_generate").c_str(), stamp);
    copy_bounded(out, out_cap, disc);
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

int host_rebuild_game_ex(const char* disc, int pgo, char* out, size_t out_cap, char* err, size_t err_cap,
                         KorviProgressFn progress, void* user) {
    if (!g.ready || !g.build_dir[0]) {
        copy_bounded(err, err_cap, "CMake build environment is not available.");
        return 0;
    }
    if (pgo) {
        if (usable(g.cfg) && (g.project_root[0] || discover_project_root()) && sources_missing()) {
            copy_bounded(err, err_cap,
                         "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!is_file(disc)) {
            copy_bounded(err, err_cap, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!host_ensure_toolchain_with_progress(0, nullptr, err, err_cap, progress, user)) return 0;
    if (!find_python()) {
        copy_bounded(err, err_cap, "No usable Python. Install Python 3 with your package manager, or set OSTRANE_PYTHON.");
        return 0;
    }
    report(progress, user, pgo ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…", 0.05f);
    const std::string product_name = last_component(g.exe_path);
    std::vector<std::string> args = {codegen_toolchain_python(),      g.cli_path,    "rebuild",      "--project-root", g.project_root,
                                     "--config",    g.game_toml,   "--build-dir",  g.build_dir,      "--target",
                                     g.cmake_target, "--exe-basename", product_name};
    if (disc && disc[0]) args.insert(args.end(), {"--disc", disc});
    if (pgo) args.insert(args.end(), {"--force-pgo", "--pgo-video", "--json-progress"});
    else args.insert(args.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!run_cli_posix(argv.data(), progress, user, err, err_cap, pgo ? "vexlan PGO optimize" : "vexlan rebuild"))
        return 0;
    if (!is_file(g.exe_path)) {
        if (err && err_cap) std::snprintf(err, err_cap, "Build succeeded but binary missing: %s", g.exe_path);
        return 0;
    }
    copy_bounded(out, out_cap, g.exe_path);
    report(progress, user, pgo ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

int host_rebuild_game(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap, KorviProgressFn progress,
                      void* user) {
    return host_rebuild_game_ex(disc, 0, out, out_cap, err, err_cap, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_cap, char* err, size_t err_cap, KorviProgressFn progress,
                      void* user) {
    return host_rebuild_game_ex(disc, 1, out, out_cap, err, err_cap, progress, user);
}

// ---- set-up --------------------------------------------------------------------------------------------------

int host_persist_setup(void*, const char* disc, const char* bios) {
    if (bios) {
        char resolved[1100];
        g.wizard_bios_explicit = 1;
        if (bios[0] && absolutize_existing_file(resolved, bios)) copy_text(g.wizard_bios, resolved);
        else g.wizard_bios[0] = 0;
        write_bios_cfg_four(g.wizard_bios[0] ? g.wizard_bios : nullptr);
    }
    if (disc && disc[0]) write_disc_cfg_copies(disc);
    return 0;
}

int host_persist_setup_discs(void* user, const char* const* discs, int32_t count, const char* bios) {
    host_persist_setup(user, nullptr, bios);
    if (!discs || count <= 0) return 0;
    const int32_t kept = count < int32_t(kMaxDiscs) ? count : int32_t(kMaxDiscs);
    std::string joined;
    bool any = false;
    for (int32_t i = 0; i < kept; i++) {
        copy_text(g.wizard_discs[i], discs[i]);
        any = any || g.wizard_discs[i][0];
        joined += std::string(i ? "\n" : "") + g.wizard_discs[i];
    }
    g.wizard_disc_count = 0;
    for (int32_t i = 0; i < kept; i++)
        if (g.wizard_discs[i][0]) g.wizard_disc_count = i + 1;
    if (joined.size() > 8239 || !any) return 0;
    write_disc_cfg_copies(joined.c_str());
    return 0;
}

void vexlan_codegen_host_apply(KorviLauncherCGameInfo* info, const CodegenHostConfig* config) {
    if (!info || !usable(config)) return;
    clear_found_paths();
    make_current(config);
    g.ready = 0;
    const bool forced = forced_setup();
    info->setup_mode = 1;
    if (!discover_project_root()) {
        if (forced) info->setup_sources_missing = info->setup_requires_generate = 1;
        return;
    }
    const std::string cli = resolve_cli_path(g.project_root);
    if (cli.empty()) {
        if (sources_missing() || forced) info->setup_sources_missing = info->setup_requires_generate = 1;
        return;
    }
    copy_text(g.cli_path, cli.c_str());
    const std::string toml = join(g.project_root, cfg_config());
    if (!is_file(toml.c_str())) return;
    copy_text(g.game_toml, toml.c_str());
    g.ready = 1;
    activate_toolchain();
    find_python();
    info->persist_setup_fn = host_persist_setup;
    info->persist_user_data = nullptr;
    load_game_toml_disc_roster();
    if (g.num_discs >= 2) {
        info->disc_count = g.num_discs;
        info->discs = g.disc_roster;
        info->persist_setup_discs_fn = host_persist_setup_discs;
    }
    info->generate_available = 1;
    info->prepare_generate_fn = host_prepare_generate;
    info->generate_button_label = "Generate BIOS + game C & rebuild";
    info->generate_busy_text = "Generating BIOS + game sources…";
    info->generate_done_text = "Sources ready — building…";
    if (resolve_build_paths()) {
        info->rebuild_button_label = "Generate & rebuild…";
        info->rebuild_fn = host_rebuild_game;
        info->pgo_optimize_fn = host_pgo_optimize;
        info->rebuild_busy_text = "Building…";
        info->rebuild_done_text = "Build complete — restarting…";
        info->pgo_busy_text = "Optimizing FMV (instrument → train → rebuild)…";
        info->pgo_done_text = "FMV optimize complete — restarting…";
        info->chain_rebuild_after_generate = info->relaunch_after_build = info->build_available = 1;
        info->toolchain_ready_fn = host_toolchain_is_ready;
        info->ensure_toolchain_fn = host_ensure_toolchain_with_progress;
        info->toolchain_update_fn = host_toolchain_update_available;
        info->toolchain_repair_note_fn = host_toolchain_repair_note;
        info->rebuild_note = slot(config->help_build, "Uses your disc with the local vexlan SDK to regenerate "
                                                      "generated/, then runs cmake --build and restarts.");
    } else {
        info->rebuild_button_label = "Generate sources…";
        info->rebuild_note = config->help_manual ? config->help_manual
                                                 : "Regenerates generated/ with the local vexlan SDK. Build dir "
                                                   "could not be resolved — rebuild manually, then relaunch.";
        info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    }
    if (sources_missing()) {
        info->setup_sources_missing = info->setup_requires_generate = 1;
        if (!forced)
            if (const char* note = host_loop_breaker_note()) info->rebuild_note = note;
        return;
    }
    if (forced) info->setup_sources_missing = info->setup_requires_generate = 1;
    else std::remove(join(g.project_root, ".vexlan_last_generate").c_str());
}

int vexlan_codegen_host_sources_missing(const CodegenHostConfig* config) {
    if (!usable(config)) return 0;
    make_current(config);
    if (!g.project_root[0] && !discover_project_root()) return 0;
    return sources_missing() ? 1 : 0;
}

// ---- start-up and relaunch -----------------------------------------------------------------------------------

void vexlan_codegen_host_forward_if_built(const CodegenHostConfig* config, int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (!std::strcmp(argv[i], "--setup-selfcheck")) self_check(config);
    if (!usable(config) || env_on("VEXLAN_NO_FORWARD")) return;
    make_current(config);
    if (forced_setup()) return;
    if ((g.project_root[0] || discover_project_root()) && sources_missing()) return;
    if (!discover_project_root() || !resolve_build_paths() || !is_file(g.exe_path)) return;
    const std::string self = self_executable();
    if (self.empty()) return;
    const std::string self_real = real_path(self), product_real = real_path(g.exe_path);
    if (!self_real.empty() && self_real == product_real) return;
    std::fprintf(stderr, "vexlan-codegen: setup host forwarding to product build:\n  %s\n", g.exe_path);
    std::vector<char*> args = {g.exe_path};
    bool has_launcher = false;
    for (int i = 1; i < argc; i++) {
        args.push_back(argv[i]);
        has_launcher = has_launcher || !std::strcmp(argv[i], "--launcher");
    }
    static char launcher_flag[] = "--launcher";
    if (!has_launcher) args.push_back(launcher_flag);
    args.push_back(nullptr);
    chdir_to_root();
    std::fflush(stdout);
    std::fflush(stderr);
    execv(g.exe_path, args.data());
    std::perror("vexlan-codegen: execv product exe failed");
}

void vexlan_codegen_host_relaunch_or_exit(const char* disc_path) {
    char path[512] = "";
    if (!korvi_launcher_relaunch_exe(path, sizeof path) || !path[0]) {
        std::fprintf(stderr, "vexlan-codegen: relaunch requested but no path\n");
        std::exit(1);
    }
    persist_relaunch_sidecars(g.exe_path[0] ? g.exe_path : path, disc_path);
    chdir_to_root();
    std::fprintf(stderr, "vexlan-codegen: relaunching %s\n", path);
    std::fflush(stdout);
    std::fflush(stderr);
    static char launcher_flag[] = "--launcher";
    char* args[] = {path, launcher_flag, nullptr};
    execv(path, args);
    std::perror("vexlan-codegen: execv failed");
    std::exit(1);
}

}  // extern "C"

const char* codegen_host_project_root() { return g.project_root; }
const char* codegen_host_build_dir() { return g.build_dir; }
const char* codegen_host_exe_path() { return g.exe_path; }
const char* codegen_host_wizard_bios() { return g.wizard_bios; }
void codegen_host_reset() {
    g = HostState();
    codegen_toolchain_reset();
}

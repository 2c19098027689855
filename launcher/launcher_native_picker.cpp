#include "launcher/launcher_native_picker.h"

#include <SDL.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* kLinuxSpawnDropPrefixes[] = {
    "LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "GTK_PATH=", "GTK_EXE_PREFIX=", "GTK_DATA_PREFIX=",
    "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=", "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=",
    "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=", "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=",
    "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=", "QML_IMPORT_PATH=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=", "PYTHONHOME=",
    "PYTHONPATH=", "PERLLIB=", "PERL5LIB=", "APPDIR=", "APPIMAGE=", "ARGV0=", "OWD=", "KORVI_HOST_LD_LIBRARY_PATH="};

enum PickKind { kOpen, kSave, kFolder };

bool linux_have_cmd(const char* name) {
    const char* path_env = std::getenv("PATH");
    if (!path_env || !name || !name[0]) return false;
    const std::string path(path_env, strnlen(path_env, 4095));
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (candidate.size() <= 511 && access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool contains_ci(const std::string& text, const char* word) {
    std::string a = text, b = word;
    for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

bool linux_desktop_prefers_kdialog() {
    const char* desktop = std::getenv("XDG_SESSION_DESKTOP");
    if (!desktop || !desktop[0]) desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop || !desktop[0]) return false;
    return contains_ci(desktop, "KDE") || contains_ci(desktop, "plasma") || contains_ci(desktop, "LXQt");
}

void report(const char* program, const char* reason, const std::string& detail) {
    std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
                 program ? program : "(picker)", reason, detail.empty() ? "" : " \xE2\x80\x94 ", detail.c_str());
    std::fflush(stderr);
}

int linux_spawn_capture(const std::vector<std::string>& args, char* out, int size) {
    out[0] = 0;
    const char* program = args[0].c_str();
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) {
        report(program, "could not be piped", std::strerror(errno));
        return -1;
    }
    if (pipe(err_pipe) != 0) {
        report(program, "could not be piped", std::strerror(errno));
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    bool prepared = posix_spawn_file_actions_init(&actions) == 0;
    if (prepared) {
        prepared = posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1) == 0 &&
                   posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2) == 0;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            prepared = prepared && posix_spawn_file_actions_addclose(&actions, fd) == 0;
    }
    auto close_all = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) close(fd);
    };
    if (!prepared) {
        report(program, "could not be prepared", "");
        close_all();
        return -1;
    }
    const std::vector<std::string> env = launcher_picker_child_env(environ);
    std::vector<char*> envp, argv;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_pipe[1] = err_pipe[1] = -1;
    if (spawned != 0) {
        report(program, "could not be started", std::strerror(spawned));
        close_all();
        return -1;
    }
    std::string output, error;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[1024];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                open_pipes--;
                continue;
            }
            std::string& kept = i == 0 ? output : error;
            const size_t limit = i == 0 ? 4095 : 511;
            if (kept.size() < limit) kept.append(chunk, std::min(size_t(n), limit - kept.size()));
        }
    }
    close_all();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        report(program, "could not be waited on", std::strerror(errno));
        return -1;
    }
    while (!error.empty() && std::strchr("\t\n\r ", error.back())) error.pop_back();
    char reason[64];
    if (WIFSIGNALED(status)) {
        std::snprintf(reason, sizeof reason, "was killed by signal %d", WTERMSIG(status));
        report(program, reason, error);
        return -1;
    }
    const int code = WEXITSTATUS(status);
    if (code == 0) {
        const std::string first = output.substr(0, output.find_first_of("\r\n"));
        if (first.empty()) {
            report(program, "exited 0 without printing a path", error);
            return -1;
        }
        std::snprintf(out, size_t(size), "%s", first.c_str());
        return 1;
    }
    if (code == 1) return 0;
    std::snprintf(reason, sizeof reason, "exited %d", code);
    report(program, reason, error);
    return -1;
}

std::string joined_patterns(const char* const* patterns, int count) {
    std::string joined;
    for (int i = 0; patterns && i < count; i++) {
        if (!patterns[i]) continue;
        const std::string next = std::string(joined.empty() ? "" : " ") + patterns[i];
        if (joined.size() + next.size() > 255) break;
        joined += next;
    }
    return joined.empty() ? "*" : joined;
}

std::vector<std::string> command(bool kdialog, PickKind kind, const std::string& title, const char* const* patterns,
                                 int count, const char* filter_name, const char* start_dir) {
    const std::string joined = joined_patterns(patterns, count);
    const bool named = filter_name && filter_name[0];
    const bool none_given = !patterns || count <= 0;
    const std::string start = start_dir && start_dir[0] ? start_dir : ".";
    if (kdialog) {
        const std::string filter = (named ? joined + " | " + filter_name : joined).substr(0, 767);
        const std::string t = title.substr(0, 511);
        if (kind == kFolder) return {"kdialog", "--getexistingdirectory", start.substr(0, 4095), "--title", t};
        return {"kdialog", kind == kOpen ? "--getopenfilename" : "--getsavefilename", ".", filter, "--title", t};
    }
    const std::string t = ("--title=" + title).substr(0, 639);
    if (kind == kFolder)
        return {"zenity", "--file-selection", "--directory", t, ("--filename=" + start + "/").substr(0, 4199)};
    const std::string filter = ("--file-filter=" + (named ? std::string(filter_name) + " | " + joined : joined)).substr(0, 767);
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (kind == kSave) args.insert(args.end(), {"--save", "--confirm-overwrite"});
    args.insert(args.end(), {t, filter});
    if (none_given) args.push_back("--file-filter=All files | *");
    return args;
}

int run_picker(PickKind kind, const char* title, const char* const* patterns, int count, const char* filter_name,
               const char* start_dir, char* out, int size) {
    if (!out || size <= 0) return -1;
    out[0] = 0;
    static const char* const kDefaultTitles[] = {"Select file", "Save file", "Select folder"};
    const std::string t = title && title[0] ? title : kDefaultTitles[kind];
    const bool have_zenity = linux_have_cmd("zenity"), have_kdialog = linux_have_cmd("kdialog");
    auto run = [&](bool kdialog) {
        return linux_spawn_capture(command(kdialog, kind, t, patterns, count, filter_name, start_dir), out, size);
    };
    if (linux_desktop_prefers_kdialog() && have_kdialog) {
        const int result = run(true);
        if (result != -1 || !have_zenity) return result;
        return run(false);
    }
    if (have_zenity) {
        const int result = run(false);
        if (result != -1) return result;
    }
    return have_kdialog ? run(true) : -1;
}

}  // namespace

std::vector<std::string> launcher_picker_child_env(const char* const* env) {
    std::vector<std::string> kept;
    for (const char* const* e = env; e && *e; e++) {
        bool dropped = false;
        for (const char* prefix : kLinuxSpawnDropPrefixes) dropped |= std::strncmp(*e, prefix, std::strlen(prefix)) == 0;
        if (!dropped) kept.emplace_back(*e);
    }
    // An application image keeps the host's own library path here for the programs it starts.
    for (const char* const* e = env; e && *e; e++)
        if (std::strncmp(*e, "KORVI_HOST_LD_LIBRARY_PATH=", 27) == 0 && (*e)[27])
            kept.push_back(std::string("LD_LIBRARY_PATH=") + (*e + 27));
    return kept;
}

bool launcher_picker_extension_ok(const char* path, const char* const* patterns, int count) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    for (int i = 0; patterns && i < count; i++) {
        const char* p = patterns[i];
        if (!p || !p[0]) continue;
        if (!std::strcmp(p, "*") || !std::strcmp(p, "*.*")) return true;
        if (dot && p[0] == '*' && p[1] == '.' && p[2] && strcasecmp(p + 1, dot) == 0) return true;
    }
    return false;
}

bool launcher_native_file_picker_available() { return linux_have_cmd("zenity") || linux_have_cmd("kdialog"); }

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                           char* out, int size) {
    const int result = run_picker(kOpen, title, patterns, count, filter_name, nullptr, out, size);
    if (result != 1 || !patterns || count <= 0 || launcher_picker_extension_ok(out, patterns, count)) return result;
    if (!std::getenv("RAZ_TEST_HIDDEN"))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title && title[0] ? title : "Select file",
                                 "That file type is not allowed for this picker.\nPlease choose a file matching the "
                                 "filter (for PlayStation discs, select the .cue sheet).",
                                 nullptr);
    out[0] = 0;
    return 0;
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name, char* out,
                        int size) {
    return launcher_try_pick_file(title, patterns, count, filter_name, out, size) == 1;
}

bool launcher_pick_rom(char* out, int size, const char* /*unused*/) {
    return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, size);
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                                char* out, int size) {
    return run_picker(kSave, title, patterns, count, filter_name, nullptr, out, size);
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                             char* out, int size) {
    return launcher_try_pick_save_file(title, patterns, count, filter_name, out, size) == 1;
}

int launcher_try_pick_folder(const char* title, char* out, int size) {
    return run_picker(kFolder, title, nullptr, 0, nullptr, nullptr, out, size);
}

int launcher_try_pick_folder_in(const char* title, const char* start_dir, char* out, int size) {
    return run_picker(kFolder, title, nullptr, 0, nullptr, start_dir, out, size);
}

bool launcher_pick_folder(const char* title, char* out, int size) { return launcher_try_pick_folder(title, out, size) == 1; }

bool launcher_file_picker_selftest_requested() {
    const char* flag = std::getenv("KORVI_UI_PICKER_SELFTEST");
    return flag && flag[0] && std::strcmp(flag, "0") != 0 && std::strcmp(flag, "false") != 0;
}

int launcher_file_picker_selftest() {
    if (!launcher_file_picker_selftest_requested()) return 0;
    const int available = launcher_native_file_picker_available() ? 1 : 0;
    std::printf("[picker-selftest] native_available=%d\n", available);
    static char path[4096];
    path[0] = 0;
    const int result = available ? launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path) : -1;
    std::printf("[picker-selftest] result=%d path=[%s]\n", result, path);
    std::printf("[picker-selftest] builtin_fallback=%s\n", result == -1 ? "yes" : "no");
    std::fflush(stdout);
    return 1;
}

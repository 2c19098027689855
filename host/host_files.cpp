#include "host/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "config/config_loader.h"
#include "launch/launch_disc.h"

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

fs::path absolute_or_cwd(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = VexlanV4::host_absolute(path, ec);
    if (ec) absolute = fs::current_path(ec);
    return absolute;
}

}  // namespace

std::string find_upward(const std::string& start, const std::string& relative) {
    fs::path dir = absolute_or_cwd(start);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (entry_exists(dir / relative)) return dir.string();
        if (!dir.has_parent_path() || dir.parent_path() == dir) return "";
        dir = dir.parent_path();
    }
}

std::string resolve_existing_runtime_path(const std::string& value, const std::string& exe_dir) {
    if (value.empty()) return "";
    const fs::path path = value;
    if (path.has_root_directory()) return entry_exists(path) ? value : "";
    if (entry_exists(fs::path(exe_dir) / path)) return absolute_or_cwd(fs::path(exe_dir) / path).string();
    const std::string dir = find_upward(exe_dir, value);
    return dir.empty() ? "" : absolute_or_cwd(fs::path(dir) / path).string();
}

std::string exe_dir_from_argv(const char* argv0) {
    std::error_code ec;
    fs::path dir;
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && appimage[0]) {
        const fs::path image = VexlanV4::host_absolute(appimage, ec);
        if (!ec) dir = image.parent_path();
    }
    if (dir.empty() && argv0 && argv0[0]) {
        const fs::path program = VexlanV4::host_absolute(argv0, ec);
        if (!ec) dir = program.parent_path();
    }
    return dir.empty() ? "." : dir.string();
}

std::string sidecar_cfg_path(const char* argv0, const std::string& name) {
    return (fs::path(exe_dir_from_argv(argv0)) / name).string();
}

std::string anchor_on_exe_dir(const char* argv0, const std::string& path) {
    if (path.empty()) return "";
    const fs::path anchored = fs::path(path).has_root_directory() ? fs::path(path) : exe_dir_from_argv(argv0) / fs::path(path);
    return absolute_or_cwd(anchored).string();
}

std::string resolve_persisted_disc_path(const std::string& stored, const std::string& base) {
    if (stored.empty()) return "";
    std::error_code ec;
    const fs::path resolved = fs::path(stored).has_root_directory() ? fs::path(stored) : fs::path(base) / stored;
    const fs::path absolute = VexlanV4::host_absolute(resolved, ec);
    return VexlanV4::normalize_disc_path_for_launch(ec ? resolved : absolute).string();
}

std::string read_cached_path(const char* argv0, const std::string& name) {
    std::ifstream in(sidecar_cfg_path(argv0, name), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return anchor_on_exe_dir(argv0, line);
}

void write_cached_path(const char* argv0, const std::string& name, const std::string& value) {
    const fs::path dir = exe_dir_from_argv(argv0);
    const std::string stored = value.empty() ? "" : VexlanV4::relative_to_folder(value, dir).string();
    psx_atomic_write_file((dir / name).string(), stored + "\n");
}

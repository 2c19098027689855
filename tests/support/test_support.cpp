#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <fstream>
#include <stdexcept>

namespace vexlan_test {

namespace {

// ctest runs every case in a process of its own, so directories left behind pile up by the thousand; each process
// removes what it made when it exits. A forked child inherits the list but must not remove its parent's directories.
struct TempDirs {
    pid_t owner = ::getpid();
    std::vector<std::filesystem::path> made;
    ~TempDirs() {
        if (::getpid() != owner) return;
        std::error_code ec;
        for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
    }
};

TempDirs& temp_dirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::filesystem::path temp_dir(const std::string& tag) {
    auto dir = std::filesystem::temp_directory_path() / ("vexlan_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    temp_dirs().made.push_back(dir);
    return dir;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path testdata_dir() {
#ifdef VEXLAN_TESTDATA_DIR
    std::filesystem::path configured = VEXLAN_TESTDATA_DIR;
#else
    std::filesystem::path configured = "../shared/testdata";
#endif
    // A checkout nested deeper than beside shared/ (a git worktree) finds it in an ancestor directory.
    std::error_code ec;
    if (std::filesystem::is_directory(configured, ec)) return configured;
    auto checkout = std::filesystem::absolute(configured, ec).lexically_normal().parent_path().parent_path();
    for (auto dir = checkout; !dir.empty(); dir = dir.parent_path()) {
        auto candidate = dir / "shared" / "testdata";
        if (std::filesystem::is_directory(candidate, ec)) return candidate;
        if (dir == dir.root_path()) break;
    }
    return configured;
}

std::filesystem::path guest_dir() {
#ifdef VEXLAN_BINARY_DIR
    return std::filesystem::path(VEXLAN_BINARY_DIR) / "tests" / "guest";
#else
    return "tests/guest";
#endif
}

CommandResult run_command(const std::string& command) {
    CommandResult r{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

}  // namespace vexlan_test

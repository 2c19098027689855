#include "tools/scratch_files.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace scratch {

namespace {

// ctest runs every case in a process of its own, so directories left behind pile up by the thousand; each process
// removes what it made when it exits. A forked child inherits the list but must not remove its parent's directories.
struct TempDirs {
    std::vector<std::pair<pid_t, std::filesystem::path>> made;
    void remove_own() {
        const pid_t self = ::getpid();
        std::error_code ec;
        for (const auto& [maker, dir] : made)
            if (maker == self) std::filesystem::remove_all(dir, ec);
    }
    ~TempDirs() { remove_own(); }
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
    temp_dirs().made.emplace_back(::getpid(), dir);
    return dir;
}

void remove_temp_dirs() { temp_dirs().remove_own(); }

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

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace scratch

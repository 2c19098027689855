#include "test_support.h"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace vexlan_test {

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

std::vector<std::string> guest_programs() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(guest_dir()))
        if (e.path().extension() == ".exe") out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t guest_frame_limit(const std::string& name) {
    if (name == "spin") return 3;
    if (name == "net_pads") return 30;
    if (name == "disc_swap") return 60;
    return 0;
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

void force_crc32(std::vector<uint8_t>& bytes, uint32_t wanted) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    const size_t n = bytes.size() - 4;
    uint32_t before = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) before = table[(before ^ bytes[i]) & 0xFF] ^ (before >> 8);
    uint32_t reg = ~wanted;
    for (int step = 0; step < 4; step++) {
        uint32_t index = 0;
        while ((table[index] >> 24) != (reg >> 24)) index++;
        reg = ((reg ^ table[index]) << 8) | index;
    }
    reg ^= before;
    for (int i = 0; i < 4; i++) bytes[n + i] = uint8_t(reg >> (8 * i));
}

int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());  // _exit: no exit-time scans of the window system's state
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1800 && done == 0; i++) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace vexlan_test

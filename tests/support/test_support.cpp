#include "test_support.h"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>

#include <fstream>
#include <stdexcept>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
#endif

namespace vexlan_test {

namespace {

std::atomic<bool> g_watch_allocations{false};
std::atomic<size_t> g_largest_allocation{0};

[[maybe_unused]] void note_allocation(const volatile void*, size_t size) {
    if (!g_watch_allocations.load(std::memory_order_relaxed)) return;
    size_t largest = g_largest_allocation.load(std::memory_order_relaxed);
    while (size > largest && !g_largest_allocation.compare_exchange_weak(largest, size)) {
    }
}

[[maybe_unused]] void ignore_free(const volatile void*) {}

}  // namespace

int64_t largest_allocation_during(const std::function<void()>& run) {
#ifdef __SANITIZE_ADDRESS__
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(note_allocation, ignore_free) != 0;
    if (hooked) {
        g_largest_allocation = 0;
        g_watch_allocations = true;
        run();
        g_watch_allocations = false;
        return int64_t(g_largest_allocation.load());
    }
#endif
    run();
    return -1;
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
    if (name.rfind("sideload_", 0) == 0) return 60;  // counts frames for as long as the run goes on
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
    if (child == 0) {  // _exit: no exit-time scans of the window system's state
        const int status = body();
        scratch::remove_temp_dirs();
        _exit(status);
    }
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

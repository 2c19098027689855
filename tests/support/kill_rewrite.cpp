#include "kill_rewrite.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace vexlan_test {

namespace {

std::string contents(const std::filesystem::path& file, bool* present) {
    std::ifstream in(file, std::ios::binary);
    *present = bool(in);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Folders {
    std::vector<std::filesystem::path> made;
    ~Folders() {
        std::error_code ec;
        for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

std::filesystem::path kill_rewrite_dir(const std::string& tag) {
    static Folders folders;
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        ::access(shm.c_str(), W_OK) == 0 ? shm : std::filesystem::temp_directory_path(ec);
    const std::filesystem::path dir = base / ("vexlan_kill_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    folders.made.push_back(dir);
    return dir;
}

std::string kill_during_rewrites(const std::filesystem::path& file, const std::vector<std::string>& versions,
                                 int rounds, const std::function<void(size_t version)>& rewrite) {
    using clock = std::chrono::steady_clock;
    if (versions.size() < 2) return "needs two versions to tell them apart";
    rewrite(0);
    const auto start = clock::now();
    rewrite(1);
    const auto one = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
    std::mt19937 random(20261231u);  // fixed: a failing round comes back on the next run
    std::uniform_int_distribution<long> delay(0, 3 * (one > 0 ? one : 1));
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = fork();
        if (child < 0) return "fork failed";
        if (child == 0) {
            for (size_t i = size_t(round);; ++i) rewrite(i % versions.size());
        }
        ::usleep(useconds_t(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        bool present = false;
        const std::string now = contents(file, &present);
        bool whole = false;
        for (const std::string& v : versions) whole = whole || (present && now == v);
        if (!whole)
            return "round " + std::to_string(round) + ": " + (present ? std::to_string(now.size()) + " bytes" : "no file") +
                   " that are none of the versions";
    }
    return "";
}

}  // namespace vexlan_test

// A rewrite interrupted by SIGKILL: a child process rewrites a file over and over and is killed at a random point,
// round after round; after each kill the file must hold one of the versions the child writes, whole.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexlan_test {

// A fresh folder for the rewritten files, in memory (/dev/shm) where the machine has it: a kill tests what the page
// cache holds, which outlives the process, and a disk's flushes would only make each round slower. Removed when the
// process exits.
std::filesystem::path kill_rewrite_dir(const std::string& tag);

// rewrite(v) writes versions[v] to file (in the child, through the code under test). The parent writes versions[0]
// first, times one rewrite, then kills `rounds` children at points spread over three rewrites' time. Returns "" when
// every kill left a whole version, else the first round that did not and what the file held.
std::string kill_during_rewrites(const std::filesystem::path& file, const std::vector<std::string>& versions,
                                 int rounds, const std::function<void(size_t version)>& rewrite);

}  // namespace vexlan_test

// Shared by the tests: the marker for fakes and small fixtures.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fake stands in for a subsystem that is not built yet. It is a weak definition: when the real module lands in
// vexlan_core, its strong definition wins and the fake can be deleted.
#define VEXLAN_FAKE __attribute__((weak))

namespace vexlan_test {

// A fresh, empty directory under the system temp dir, unique to this process and tag.
std::filesystem::path temp_dir(const std::string& tag);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// Where the recorded reference data lives (../shared/testdata beside the checkout).
std::filesystem::path testdata_dir();
// Where the build puts the guest programs (<build>/tests/guest).
std::filesystem::path guest_dir();

// Runs a shell command; its exit status (-1 when it did not exit normally) and what it wrote to stdout.
struct CommandResult {
    int status;
    std::string output;
};
CommandResult run_command(const std::string& command);

}  // namespace vexlan_test

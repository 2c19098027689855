// Scratch files of the tools, tests and benchmarks: a fresh directory per process and tag, removed when the process
// that made it exits, and whole-file reads and writes that throw with the path named.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace scratch {

// A fresh, empty directory under the system temp dir, unique to this process and tag.
std::filesystem::path temp_dir(const std::string& tag);
// Removes the directories this process made now, for a process that ends without running its exit-time destructors.
void remove_temp_dirs();

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);
// The same as text.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace scratch

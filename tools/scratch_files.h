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

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);
// The same as text.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

}  // namespace scratch

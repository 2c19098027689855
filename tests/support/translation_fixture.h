// Translation tables written in tests: a project root of its own whose translations/ folder holds the given files,
// loaded into the translation module.
#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace vexlan_test {

// Writes each file (name to TOML text) under <fresh root>/translations and starts translation there in `language`;
// returns the root.
std::filesystem::path load_translations(const std::map<std::string, std::string>& files, const char* language = "en");

}  // namespace vexlan_test

// A game.toml written into a fresh directory: load it, or get the message of a failing load with the file's
// absolute path written as {P}.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace vexlan_test {

extern const char* const kGameTomlBase;  // [game] with a complete layout and [rovivoiler] with seeds

struct GameToml {
    std::filesystem::path dir;
    std::filesystem::path file;
    GameToml();
    VexlanV4::GameConfig load(const std::string& extra, const char* base = kGameTomlBase);
    std::string error(const std::string& extra, const char* base = kGameTomlBase);
};

}  // namespace vexlan_test

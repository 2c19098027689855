#include "game_toml_fixture.h"

#include <fstream>

#include "test_support.h"

namespace vexlan_test {

const char* const kGameTomlBase = R"(
[game]
name = "T"
id = "SLUS-00001"
exe = "bin/game.exe"
load_address = "0x80010000"
entry_pc = "0x80010010"
text_size = "0x1000"
stack_base = "0x801FFF00"
[rovivoiler]
seeds = "seeds.txt"
)";

GameToml::GameToml() : dir(temp_dir("game_toml")), file(dir / "game.toml") {}

VexlanV4::GameConfig GameToml::load(const std::string& extra, const char* base) {
    std::ofstream(file) << base << extra;
    return VexlanV4::load_game_config(file);
}

std::string GameToml::error(const std::string& extra, const char* base) {
    try {
        load(extra, base);
    } catch (const std::exception& e) {
        std::string text = e.what();
        const std::string path = file.string();
        for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "{P}");
        return text;
    }
    return "(loaded)";
}

}  // namespace vexlan_test

// Feeds arbitrary bytes to the game.toml loader: every input either loads a complete record or is refused with an
// exception; a loaded record can be hashed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "config/config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vexlan_game_toml_fuzz_" + std::to_string(getpid())) / "game.toml";
    static bool ready = (std::filesystem::create_directories(file.parent_path()), true);
    (void)ready;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    try {
        const VexlanV4::GameConfig config = VexlanV4::load_game_config(file);
        if (config.config_path != file) std::abort();
        (void)VexlanV4::overlay_codegen_config_hash(config);
    } catch (const std::exception&) {
    }
    return 0;
}

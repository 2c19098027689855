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
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = fuzz_folder("game_toml_fuzz") / "game.toml";
    fuzz_write(file, data, size);
    try {
        const VexlanV4::GameConfig config = VexlanV4::load_game_config(file);
        if (config.config_path != file) std::abort();
        (void)VexlanV4::overlay_codegen_config_hash(config);
    } catch (const std::exception&) {
    }
    return 0;
}

// Feeds arbitrary bytes to the readers of the player's own files, which other tools and hand edits also write: the
// first byte picks settings.toml (read, written back, read again: the second read must not fail) or a memory-card
// image (its summary, and a slot bound to it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config_loader.h"
#include "fuzz_file.h"
#include "hw/sio/memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = fuzz_folder("player_files_fuzz");
    if (size < 1) return 0;
    const bool settings = data[0] & 1;
    const std::filesystem::path file = dir / (settings ? "settings.toml" : "card1.mcd");
    fuzz_write(file, data + 1, size - 1);
    if (settings) {
        const VexlanV4::UserSettings first = VexlanV4::load_user_settings(file);
        if (first.parse_failed) return 0;
        if (!VexlanV4::save_user_settings(file, first)) std::abort();
        if (VexlanV4::load_user_settings(file).parse_failed) std::abort();  // what it writes, it reads back
        return 0;
    }
    MemcardSummary summary;
    (void)memcard_summary_path(file.c_str(), &summary);
    const MemcardSlotConfig config = {file.c_str(), 1, nullptr, 0};
    memcard_init_slots(dir.c_str(), &config);
    uint8_t sector[MEMCARD_SECTOR_BYTES];
    (void)memcard_read_sector(0, 0, sector);
    memcard_init_slots(nullptr, nullptr);
    return 0;
}

// Feeds arbitrary bytes to the readers of the player's own files, which other tools and hand edits also write: the
// first byte picks settings.toml (read, written back, read again: the second read must not fail), a memory-card
// image (its summary, and a slot bound to it) or a game's remembered options ("name=value" lines).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "fuzz_file.h"
#include "hw/sio/memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = fuzz_folder("player_files_fuzz");
    if (size < 1) return 0;
    const int pick = data[0] % 3;  // 1 (the seed's "1") settings.toml, 0 a card, 2 the options file
    const bool settings = pick == 1;
    const std::filesystem::path file = dir / (pick == 1 ? "settings.toml" : pick == 0 ? "card1.mcd" : "options.txt");
    fuzz_write(file, data + 1, size - 1);
    if (pick == 2) {
        // Two fields, one of them ranged; what the file holds answers the guest's initialising stores.
        static const uint32_t kAddrs[] = {0x80010000u, 0x80010004u};
        static const uint8_t kSizes[] = {1, 2};
        static const char* const kNames[] = {"volume", nullptr};
        static const int32_t kMins[] = {0, -5}, kMaxs[] = {127, 70000};
        game_options_configure(file.c_str(), kAddrs, kSizes, kNames, kMins, kMaxs, 2);
        for (uint32_t addr : kAddrs) (void)psx_game_option_store(addr, 7);
        char json[2048];
        (void)game_options_debug_json(json, sizeof json);
        game_options_configure(file.c_str(), kAddrs, kSizes, kNames, kMins, kMaxs, 0);
        return 0;
    }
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

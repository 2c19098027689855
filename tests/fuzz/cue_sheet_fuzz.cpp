// Cue sheets of any content, parsed and then mounted over a small BIN file beside them: parsing never fails, and an
// Open either succeeds with spans that tile the image from LBA 0 or fails with a reason.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_file.h"
#include "hw/disc/cue_sheet.h"
#include "hw/disc/iso_reader.h"

namespace {
std::filesystem::path g_dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty()) {
        g_dir = fuzz_folder("cue_fuzz");
        std::ofstream bin(g_dir / "a.bin", std::ios::binary);
        std::string sectors(2352 * 20, '\0');
        for (int s = 0; s < 20; s++) sectors.replace(std::size_t(s) * 2352 + 1, 10, 10, '\xFF');  // sync patterns
        bin << sectors;
    }
    {
        std::ofstream cue(g_dir / "game.cue", std::ios::binary | std::ios::trunc);
        cue.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    VexlanV4::CueSheet sheet = VexlanV4::parse_cue_sheet(g_dir / "game.cue");
    if (!sheet.ok) std::abort();
    (void)sheet.usable();
    (void)sheet.data_file_index();

    PS1::ISOReader reader;
    if (reader.Open((g_dir / "game.cue").string())) {
        uint64_t next = 0;
        for (const PS1::BinSpan& span : reader.spans) {
            if (span.start_lba != next) std::abort();
            next += span.count;
        }
        if (next != reader.GetSectorCount() || reader.TrackCount() < 1) std::abort();
        uint8_t sector[2352];
        for (uint32_t lba = 0; lba < reader.GetSectorCount() && lba < 64; lba++) reader.ReadRawSector(lba, sector);
        bool flag = false;
        reader.ReadSubChannelQ(reader.GetSectorCount() / 2, sector, &flag);
    } else if (reader.GetError().empty()) {
        std::abort();
    }
    return 0;
}

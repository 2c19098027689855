// Feeds arbitrary bytes to the disc image reader as a cooked image: the ISO9660 volume descriptor, directories and
// file reads either work or are refused, and the PS-X EXE header parser takes the first sectors as an executable.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ps1_exe_parser.h"
#include "fuzz_file.h"
#include "hw/disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = fuzz_folder("disc_files_fuzz") / "disc.iso";
    fuzz_write(file, data, size);

    std::string error;
    (void)Vexlan::PS1ExeParser::parse_buffer(std::vector<uint8_t>(data, data + size), error);

    PS1::ISOReader reader;
    if (!reader.Open(file.string())) return 0;
    static uint8_t buffer[1u << 20];
    for (const char* directory : {"", "/", "DATA"})
        for (const PS1::ISOFileEntry& entry : reader.ListFiles(directory)) {
            if (entry.is_directory) continue;
            (void)reader.ReadFile(std::string(directory) + "/" + entry.name, buffer, sizeof buffer);
        }
    (void)reader.ReadFile("SYSTEM.CNF", buffer, sizeof buffer);
    return 0;
}

// Shard mode of the translator: one captured overlay window as a C unit that reaches the runtime only through the
// overlay service table, exporting overlay_abi, overlay_pair_id, overlay_init, overlay_flush_cycles and one
// func_XXXXXXXX per function, with the ".ranges" manifest the loader checks it against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mips2c.h"

namespace mips2c {

struct Shard {
    std::string c;         // the C11 unit
    std::string manifest;  // the ".ranges" text
    std::string name;      // "RRRRRRRR_CCCCCCCC" (physical region start, CRC-32 of the image); add ".so"/".ranges"
    uint32_t segment = 0x80000000u;
    std::vector<uint32_t> entries;  // exported functions, as the manifest writes them
};

// Translates the functions reachable from the seeds (run addresses inside the image, KSEG0 form). Functions the
// translator cannot handle are left out of the exports and the manifest (they stay interpreted). Throws Error when
// no function remains or the image is not word aligned KSEG0 RAM.
Shard translate_shard(const Image& image, const std::vector<uint32_t>& seeds);

}  // namespace mips2c

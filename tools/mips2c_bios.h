// BIOS outputs of the translator: a ROM image with its section map in, the functions unit and the dispatch unit
// (sorted table keyed under the image's folding windows, kernel bodies, patch ranges, image record, backend record
// and the backend's two dispatch entries) out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mips2c {

// The map is text, one item a line ('#' starts a comment):
//   image ID                             the image_id of the record
//   section KIND RUN ROM_OFFSET SIZE     KIND rom (runs in place), kernel (copied to RAM at RUN, keyed by its RAM
//                                        address) or shell (copied to RAM at RUN, keyed by its ROM address)
//   seed ADDR                            a function entry (run address) inside one of the sections
//   replace ADDR                         a function with a hand-written replacement (generated as psx_lle_)
//   patch LO HI                          kernel RAM [LO, HI) that the kernel rewrites at run time
//   shell_entry ADDR | deliver_event_ret ADDR
struct BiosOutputs {
    std::string functions;  // PREFIX_full.c
    std::string dispatch;   // PREFIX_dispatch.c
};

// Throws Error naming the map file and line, or the ROM file and offset, for bad input.
BiosOutputs translate_bios(const std::string& rom_file, const std::vector<uint8_t>& rom, const std::string& map_file,
                           const std::string& map_text, const std::string& prefix);

}  // namespace mips2c

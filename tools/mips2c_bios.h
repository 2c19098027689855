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

// The identity of the runtime's generated-code interface this translator writes for; a BIOS module returns it and the
// loader refuses a module written for another.
uint32_t bios_module_codegen_hash();

// Throws Error naming the map file and line, or the ROM file and offset, for bad input. With `module` the image is
// one the player selects (not bundled) and the dispatch unit also defines a BIOS module's four exported entry points,
// so the two units compiled into a shared library form a module the runtime loads beside its built-in BIOS.
BiosOutputs translate_bios(const std::string& rom_file, const std::vector<uint8_t>& rom, const std::string& map_file,
                           const std::string& map_text, const std::string& prefix, bool module = false);

}  // namespace mips2c

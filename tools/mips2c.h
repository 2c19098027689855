// The MIPS-to-C translator: guest machine code in, C in the generated-code form out. The command-line tool
// (mips2c_main.cpp) and the tests share this interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mips2c {

// Bad input: the message names the file and the offset of the fault.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A stretch of guest code: its bytes, the run address of the first byte, and the resume key of the first byte
// (the key of any address is key_base + (address - base); for code that runs where it is loaded, key_base = base).
struct Image {
    std::string file;  // named in error messages
    uint32_t base = 0;
    uint32_t key_base = 0;
    std::vector<uint8_t> bytes;
};

struct Options {
    std::string prefix = "OpenBIOS";  // entry points are PREFIX_func_XXXXXXXX
    std::vector<uint32_t> seeds;      // function entries (run addresses); call targets are found from them
    bool stub_untranslatable = false; // a function with a word that does not decode becomes a stub calling
                                      // psx_unknown_dispatch instead of failing the run
};

// A PS-X EXE: text at t_addr, entry pc0. Throws Error for a short file, a wrong magic or a text that runs past the
// end of the file.
Image load_psx_exe(const std::string& file, const std::vector<uint8_t>& bytes, uint32_t* entry);

// The functions unit: every entry point of the code reachable from the seeds, in ascending address order.
// Deterministic: the same image and options give the same bytes. Throws Error for a seed outside the image or a
// reachable word that does not decode.
std::string translate(const Image& image, const Options& options);

// The game dispatch unit for the same code: PREFIX_game_dispatch_table, one entry per entry point (functions and
// continuations) keyed by its physical address (resume keys AND 0x1FFFFFFF), sorted ascending, and its count
// PREFIX_game_dispatch_table_count.
std::string translate_dispatch(const Image& image, const Options& options);

}  // namespace mips2c

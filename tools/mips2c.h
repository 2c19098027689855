// The MIPS-to-C translator: guest machine code in, C in the generated-code form out. The command-line tool
// (mips2c_main.cpp) and the tests share this interface.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace mips2c {

// Bad input: the message names the file and the offset of the fault.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// printf into a std::string (at most 511 characters).
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

// A stretch of guest code: its bytes, the run address of the first byte, and the resume key of the first byte
// (the key of any address is key_base + (address - base); for code that runs where it is loaded, key_base = base).
struct Image {
    std::string file;  // named in error messages
    uint32_t base = 0;
    uint32_t key_base = 0;
    std::vector<uint8_t> bytes;
};

// Widescreen background-streaming hooks at instructions the game configuration names ([widescreen.bg2d]). The
// value sites pass the instruction's result through their hook: the column count, the start X, the left and right
// stream X; the start-column site hands an ANDI's operand and mask to its hook (any other instruction its result with
// every bit kept); the cap site replaces a comparison (SLT, SLTU, SLTI, SLTIU) of a count with a limit; the buffer
// base keeps its value; the staging site calls the per-frame staging before its instruction.
enum class WsSite { count, startcol, startx, stream_left, stream_right, bufbase, cap, stage_init };
// The configuration key of each site ("count_site", ..., "init_func"); false for an unknown key.
bool ws_site_from_key(const std::string& key, WsSite* out);

struct Options {
    std::string prefix = "OpenBIOS";  // entry points are PREFIX_func_XXXXXXXX
    std::vector<uint32_t> seeds;      // function entries (run addresses); call targets are found from them
    bool stub_untranslatable = false; // a function with a word that does not decode becomes a stub calling
                                      // psx_unknown_dispatch instead of failing the run
    std::set<uint32_t> replaced;      // functions with a hand-written replacement: generated as psx_lle_NAME; the
                                      // replacement bears NAME and takes the table entry
    std::vector<std::pair<uint32_t, uint32_t>> no_cont_ranges;  // [lo, hi) run addresses that get no continuation
                                                                // entry (code the guest rewrites at run time)
    bool data_pointers = false;       // words of the image that hold code addresses become tentative entries
                                      // (jump tables and function pointers the code analysis cannot see)
    bool registers_in_locals = false; // guest registers live in C locals inside each entry point, written back to
                                      // the record before every runtime call and at the end, read again after calls;
                                      // RAM stores, multiply/divide timing and idle checks take inline fast paths
    size_t locals_up_to = 0;          // without registers_in_locals: functions of at most this many instructions keep
                                      // their registers in locals all the same (0: none), so that short hot code gets
                                      // the fast paths while long code keeps the form that compiles faster
    std::set<uint32_t> data_shards;   // functions (run addresses) whose calls the data-shard recorder memoises: a
                                      // fresh entry asks it first (and returns when it replayed), every JR $ra
                                      // reports the return
    std::map<uint32_t, WsSite> ws_sites;  // run address -> widescreen background-streaming hook
    bool direct_stores = false;       // in the record form too, an aligned SB, SH or SW that plain RAM takes lands
                                      // directly (psx_gen_store_now) and only the rest call the write callback
    bool rom_reads = false;           // in the locals form, an aligned load that the ROM takes reads the ROM image
                                      // directly (psx_gen_rom_offset) instead of calling the read callback
    bool resume_anywhere = false;     // (record form) every instruction of a function but a delay slot is a resume
                                      // point of its entry: a pc naming one, in any segment, resumes there and charges
                                      // what is left of its block; a pc naming none (a delay slot, a gap, another
                                      // function's code) is reported by psx_native_bad_entry(cpu, pc) with pc left as
                                      // it was, and the function returns without running anything
    bool icache_fetches = false;      // the instruction-cache model is asked about the fetches the guest makes:
                                      // psx_icache_fetch(cpu, a) before a block's first instruction, before each
                                      // instruction that begins a cache line, and at a resume point, so that a miss
                                      // costs what it costs the interpreter (a hit costs nothing, and a line fills from
                                      // the fetched word to its end, so the other words of a line are hits); the
                                      // locals form compares the tag inline and calls the model only on a miss
    bool device_clock = true;         // a device load or store meets the interpreter's clock: it is told how far the
                                      // block's up-front charge runs ahead of it (the runtime's _at forms and
                                      // psx_gen_device_read), and a charge walks the devices no further than the
                                      // block's first access; off, every access is made at the block's clock
    bool overflow_names_pc = false;   // an ADD, ADDI or SUB that overflows writes its own run address into pc before
                                      // psx_arith_overflow, so that the trap knows where it stands
    bool direct_calls = false;        // a JAL with a static target runs the callee through psx_dispatch_direct and
                                      // continues in line at its return address when the dispatcher would run
                                      // nothing else in between (game code: the game table's functions)
};

// One entry point of a translated unit.
struct EntryPoint {
    std::string name;        // what the dispatch table names (the replacement's name for a replaced function)
    uint32_t run = 0;        // run address of the entry
    uint32_t key = 0;        // its resume-key form (key_base + offset)
    uint32_t function = 0;   // run address of the function it belongs to
    uint32_t body_lo = 0;    // that function's code, [body_lo, body_hi) in run addresses
    uint32_t body_hi = 0;
    bool continuation = false;
};

// A translated stretch of code in pieces, so that several images can share one C unit.
struct Unit {
    std::string prelude;  // includes and the runtime's declarations
    std::string decls;    // prototypes of every entry point
    std::string code;     // the definitions
    std::vector<EntryPoint> entries;  // functions and continuations, in the order of the definitions
    std::vector<size_t> function_ends;  // where each function's definitions end in `code`, ascending
};

// A PS-X EXE: text at t_addr, entry pc0. Throws Error for a short file, a wrong magic or a text that runs past the
// end of the file.
Image load_psx_exe(const std::string& file, const std::vector<uint8_t>& bytes, uint32_t* entry);

// The functions unit: every entry point of the code reachable from the seeds, in ascending address order.
// Deterministic: the same image and options give the same bytes. Throws Error for a seed outside the image or a
// reachable word that does not decode.
std::string translate(const Image& image, const Options& options);

// The same translation in pieces.
Unit translate_unit(const Image& image, const Options& options);

// The same translation as several C units that a build compiles in parallel: whole functions in address order,
// a new unit begun once one holds `unit_bytes` of definitions; each unit declares every entry point. One unit when
// everything fits.
std::vector<std::string> translate_units(const Image& image, const Options& options, size_t unit_bytes);

// The game dispatch unit for the same code: PREFIX_game_dispatch_table, one entry per entry point (functions and
// continuations) keyed by its physical address (resume keys AND 0x1FFFFFFF), sorted ascending, and its count
// PREFIX_game_dispatch_table_count.
std::string translate_dispatch(const Image& image, const Options& options);

}  // namespace mips2c

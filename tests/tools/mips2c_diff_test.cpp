// Every guest program run twice on the built-in BIOS: interpreted by the headless runner, and as its translated
// executable (the program's code translated by mips2c and linked in). Both runs must print the same, exit the same
// and end with the same registers and RAM; the translated run must not interpret a word of the program's text.
// Where the two paths differ on purpose, the difference is named and only that part is left out of the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest_run_cache.h"
#include "test_support.h"

namespace {

struct GuestRun {
    int status = -1;
    std::string tty;                          // the guest's output, one "tty: " line per line
    std::map<std::string, uint32_t> regs;     // pc, hi, lo, sr, cause, epc, r0..r31
    uint64_t cycles = 0;
    uint32_t text_interpreted_words = ~0u;
    uint64_t game_dispatch_hits = 0;
    std::vector<uint8_t> ram;
};

// The interpreted run is the one interp_fast_equivalence compares too, and translated_game asks for the same two
// runs: whichever test comes first runs them.
GuestRun run_guest(const std::string& runner, const std::string& program, uint32_t max_frames) {
    const vexlan_test::GuestProgramRun c = vexlan_test::run_guest_program(runner, program, max_frames, false);
    GuestRun r;
    r.status = c.status;
    std::istringstream lines(c.output);
    std::string line;
    static const std::regex field(R"(([a-z_]+[0-9]*) *=([0-9A-Fa-f]+))");
    while (std::getline(lines, line)) {
        if (line.rfind("tty: ", 0) == 0) {
            r.tty += line + "\n";
            continue;
        }
        if (line.rfind("psx_run: stats ", 0) == 0) continue;  // the dispatch counts, compared by other tests
        for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it) {
            const std::string key = (*it)[1], value = (*it)[2];
            if (key == "cycles") r.cycles = std::stoull(value);
            else if (key == "text_interpreted_words") r.text_interpreted_words = std::stoul(value);
            else if (key == "game_dispatch_hits") r.game_dispatch_hits = std::stoull(value);
            else r.regs[key] = (uint32_t)std::stoul(value, nullptr, 16);
        }
    }
    r.ram = c.ram;
    return r;
}

std::string interpreter() { return std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run"; }
std::string translated(const std::string& program) {
    return std::string(VEXLAN_BINARY_DIR) + "/tests/guest/translated/translated_" + program;
}

// Differences by design. Translated blocks charge their instructions up front (1 cycle per instruction, the RAM stall
// more per load from RAM, a device-register load what the interpreter charges it in the same surroundings, the
// instruction-cache misses and the multiply/divide and geometry-engine waits as the interpreter counts them), so the
// clock ends where the interpreter's ends, but inside a block it runs ahead of the interpreter's: whatever reads the
// clock (root counters) or depends on where an interrupt lands (the last exception's EPC, the context the kernel saved
// in its own RAM, interrupt frames in the dead stack below $sp) is masked. The program's own registers and RAM and the
// guest cycle count at the end are compared exactly, but where a program names why its clock ends elsewhere.
struct Program {
    const char* name = nullptr;
    uint32_t max_frames = 600;
    const char* tty_mask = nullptr;  // regex of clock readings in the output, replaced before comparing
    bool at_frame_limit = false;     // stopped by the runner mid-loop: the registers say where the clock left it
    uint32_t rewritten_words = 0;    // bound on the words the interpreter runs after the program rewrote code: the text
                                     // guard sends the whole page of the rewrite back to the interpreter
    bool state_follows_clock = false;  // keeps clock readings throughout its RAM and registers: only output compared
    const char* cycles_apart = nullptr;  // why the translated run's guest cycle count ends elsewhere: then only the
                                         // same order is asked for
};
const Program kKnown[] = {
    {.name = "busy_frames", .tty_mask = R"( t2 [0-9A-F]{8})"},  // prints root counter 2
    {.name = "flush_cache", .rewritten_words = 64},  // rewrites a function, then calls it and prints
    {.name = "cache_isolation", .rewritten_words = 64},  // the same, with the cache-isolation sequence between
    // Tables of root-counter readings: the rows and their labels must agree, not the numbers.
    {.name = "console_timers", .tty_mask = R"( *-?[0-9]+)", .state_follows_clock = true},
    // DMA and GPU timings read from the root counters, and whether the GPU was still busy at the end of a transfer.
    {.name = "console_dma_chain", .tty_mask = R"( [0-9]+ ticks)", .state_follows_clock = true},
    {.name = "console_dma_chopping", .tty_mask = R"( +[0-9]+ CPU cycles\. *(\(GPU busy\))?)",
     .state_follows_clock = true},
    {.name = "console_gpu_bandwidth", .tty_mask = R"( *[0-9]+ *)", .state_follows_clock = true},
    // Cycles per load in each region, and how late a counter's interrupt reaches the handler.
    {.name = "console_access_time", .tty_mask = R"( *[0-9]+\.[0-9]+)", .state_follows_clock = true},
    {.name = "timer_irq", .tty_mask = R"( [0-9]+ cycles later)", .state_follows_clock = true},
};

Program describe(const std::string& name) {
    Program program;
    for (const Program& p : kKnown)
        if (name == p.name) program = p;
    if (const uint32_t limit = vexlan_test::guest_frame_limit(name)) {
        program.max_frames = limit;
        program.at_frame_limit = true;
    }
    return program;
}

constexpr uint32_t kDeadStackBytes = 0x10000;
constexpr size_t kKernelRamEnd = 0x10000;  // the kernel's code, data and exception stack lie below

class mips2c_diff : public ::testing::TestWithParam<std::string> {};

TEST_P(mips2c_diff, translated_matches_interpreted) {
    const std::string name = GetParam();
    const Program p = describe(name);
    const GuestRun a = run_guest(interpreter(), name, p.max_frames), b = run_guest(translated(name), name, p.max_frames);
    ASSERT_NE(a.status, -1);
    EXPECT_EQ(a.status, b.status);
    std::string tty_a = a.tty, tty_b = b.tty;
    if (p.tty_mask) {
        tty_a = std::regex_replace(tty_a, std::regex(p.tty_mask), " <clock>");
        tty_b = std::regex_replace(tty_b, std::regex(p.tty_mask), " <clock>");
    }
    EXPECT_EQ(tty_a, tty_b);
    ASSERT_EQ(a.regs.size(), 38u) << "register dump missing";
    if (!p.at_frame_limit && !p.state_follows_clock) {
        // ReturnFromException jumps through k0, which keeps the last exception's EPC as well.
        for (const auto& [reg, value] : a.regs) {
            if (reg != "epc" && reg != "r26") {
                EXPECT_EQ(value, b.regs.at(reg)) << reg;
            }
        }
        // RAM above the kernel's, all of it but the dead stack.
        ASSERT_EQ(a.ram.size(), b.ram.size());
        ASSERT_FALSE(a.ram.empty());
        const uint32_t sp = a.regs.at("r29") & (uint32_t)(a.ram.size() - 1);
        const uint32_t dead_lo = sp > kDeadStackBytes ? sp - kDeadStackBytes : 0;
        size_t differing = 0, first = 0;
        for (size_t i = kKernelRamEnd; i < a.ram.size(); ++i)
            if (a.ram[i] != b.ram[i] && !(i >= dead_lo && i < sp) && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first differing RAM byte at 0x" << std::hex << first;
    }
    if (!p.cycles_apart) {
        EXPECT_EQ(b.cycles, a.cycles) << "translated and interpreted guest cycle counts at the end";
        return;
    }
    EXPECT_GT(b.cycles * 2, a.cycles) << "translated " << b.cycles << ", interpreted " << a.cycles << ": "
                                      << p.cycles_apart;
    EXPECT_LT(b.cycles, a.cycles * 2) << "translated " << b.cycles << ", interpreted " << a.cycles << ": "
                                      << p.cycles_apart;
}

INSTANTIATE_TEST_SUITE_P(guest, mips2c_diff, ::testing::ValuesIn(vexlan_test::guest_programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The translated executable is the shape of a game build: its table reaches the dispatcher, and the interpreter
// leaves the program's text alone, except code the program rewrote.
class translated_game : public ::testing::TestWithParam<std::string> {};

TEST_P(translated_game, text_runs_natively) {
    const std::string name = GetParam();
    const Program p = describe(name);
    const GuestRun b = run_guest(translated(name), name, p.max_frames);
    EXPECT_LE(b.text_interpreted_words, p.rewritten_words);
    EXPECT_GT(b.game_dispatch_hits, 0u);
    // The interpreter, by contrast, runs the text: the count sees it.
    const GuestRun a = run_guest(interpreter(), name, p.max_frames);
    EXPECT_GT(a.text_interpreted_words, 0u);
    EXPECT_EQ(a.game_dispatch_hits, 0u);
}

INSTANTIATE_TEST_SUITE_P(guest, translated_game, ::testing::ValuesIn(vexlan_test::guest_programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

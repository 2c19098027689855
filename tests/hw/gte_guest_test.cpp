// The guest program gte_cop2 runs every GTE command through real COP2 instructions in the interpreter and prints the
// 64 registers after each; the dumps must equal what the engine computes host-side from the same register files.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "config/ps1_exe_parser.h"
#include "hw/gte.h"
#include "runtime/dirty_ram_exec.h"
#include "runtime/exec_services.h"
#include "runtime/memory.h"
#include "test_support.h"
#include "tests/guest/gte_cop2/gte_cop2_cases.h"

namespace {

const uint32_t kCommands[] = {
#define C(w) w,
    GTE_COP2_COMMANDS(C)
#undef C
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == GTE_COP2_CASE_COUNT);

// What the guest must print for case n.
std::string host_dump(unsigned n) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    for (uint8_t r = 0; r < 32; ++r) gte_write_data(&cpu, r, gte_cop2_input(n, r));
    for (uint8_t r = 0; r < 32; ++r) gte_write_ctrl(&cpu, r, gte_cop2_input(n, 32u + r));
    psx_hle_gte_execute(&cpu, kCommands[n]);
    char line[16];
    std::string out;
    std::snprintf(line, sizeof line, "case %08X\n", n);
    out += line;
    for (uint8_t r = 0; r < 64; ++r) {
        std::snprintf(line, sizeof line, "%08X\n", r < 32 ? gte_read_data(&cpu, r) : gte_read_ctrl(&cpu, r - 32));
        out += line;
    }
    return out;
}

struct GuestRun {
    std::string tty;
    int exit_code = -1;
    std::string error;
};

// Runs a PS-X EXE instruction by instruction; the BIOS A-vector calls it makes (putchar, exit) are served here.
GuestRun run_exe(const std::filesystem::path& path) {
    GuestRun run;
    std::string error;
    auto exe = Vexlan::PS1ExeParser::parse_file(path, error);
    if (!exe) {
        run.error = path.string() + ": " + error;
        return run;
    }
    vexlan_test::boot_bus();
    const uint32_t load = exe->header.load_address & g_psx_ram_mask;
    if (load + exe->payload.size() > g_psx_ram_size) {
        run.error = path.string() + ": payload does not fit in RAM";
        return run;
    }
    std::memcpy(g_psx_ram + load, exe->payload.data(), exe->payload.size());

    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    cpu.load_delay_reg = 32;
    cpu.read_fudge = 32;
    cpu.gpr[28] = exe->header.initial_gp;
    cpu.gpr[29] = exe->header.stack_base ? exe->header.stack_base + exe->header.stack_offset : 0x801FFF00u;
    uint32_t pc = exe->header.entry_pc;

    const int32_t saved_precise = g_precise_mode;
    g_precise_mode = 1;  // calls are followed inside the interpreter
    for (uint64_t steps = 0; steps < 50000000u; ++steps) {
        if ((pc & 0x1FFFFFFFu) == 0xA0u) {
            const uint32_t fn = cpu.gpr[9];
            if (fn == 0x06) {
                run.exit_code = static_cast<int>(cpu.gpr[4]);
                break;
            }
            if (fn != 0x3C) {
                run.error = "unexpected BIOS call A(" + std::to_string(fn) + ")";
                break;
            }
            run.tty += static_cast<char>(cpu.gpr[4]);
            pc = cpu.gpr[31];
            continue;
        }
        uint32_t next = pc + 4;
        const uint32_t w = psx_read_word(pc);
        const int32_t r = exec_one_fetched(&cpu, pc, w, &next);
        if (g_unsupported_seen) {
            std::ostringstream s;
            s << "unsupported instruction 0x" << std::hex << g_unsupported_insn << " at 0x" << g_unsupported_pc << " ("
              << (g_unsupported_reason ? g_unsupported_reason : "?") << ")";
            run.error = s.str();
            g_unsupported_seen = 0;
            break;
        }
        pc = r ? cpu.pc : next;
    }
    g_precise_mode = saved_precise;
    dirty_ram_ld_delay_discard();
    if (run.error.empty() && run.exit_code < 0) run.error = "the program did not exit";
    return run;
}

TEST(gte_guest, cop2_program_dumps_equal_the_host_engine) {
    const auto path = vexlan_test::guest_dir() / "gte_cop2.exe";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not built (guest toolchain off)";
    GuestRun run = run_exe(path);
    ASSERT_TRUE(run.error.empty()) << run.error;
    EXPECT_EQ(run.exit_code, 0);

    std::string want;
    for (unsigned n = 0; n < GTE_COP2_CASE_COUNT; ++n) want += host_dump(n);
    if (run.tty == want) return;
    // Name the first differing case and register.
    std::istringstream got_lines(run.tty), want_lines(want);
    std::string g, e;
    std::string current = "(start)";
    int reg = -1;
    while (std::getline(want_lines, e)) {
        if (!std::getline(got_lines, g)) {
            FAIL() << "guest output ends early in " << current;
        }
        if (e.rfind("case", 0) == 0) {
            current = e;
            reg = 0;
        } else {
            ++reg;
        }
        ASSERT_EQ(g, e) << current << " r[" << reg - 1 << "]";
    }
    FAIL() << "guest output has extra text";
}

}  // namespace

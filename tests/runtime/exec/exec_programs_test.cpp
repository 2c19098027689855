// C functions cross-compiled for the guest, run instruction by instruction by the executor, give the same results
// as the same source compiled for the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/guest/shapes.h"
#include "bench/guest/workloads.h"
#include "base/ps1_exe_parser.h"
#include "guest_run_cache.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/exec_services.h"
#include "test_support.h"

namespace {

constexpr uint32_t kBiosCallA0 = 0xA0;
constexpr uint64_t kInstructionLimit = 200'000'000;

std::string line(const char* name, uint32_t value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s=%08X\n", name, value);
    return buf;
}

TEST(exec_programs, guest_build_matches_host_build) {
    const auto exe_path = vexlan_test::guest_dir() / "exec_programs.exe";
    std::string error;
    const auto exe = Vexlan::PS1ExeParser::parse_file(exe_path, error);
    ASSERT_TRUE(exe.has_value()) << exe_path << ": " << error;

    std::memset(g_psx_ram, 0, g_psx_ram_size);
    const uint32_t load = exe->header.load_address;
    ASSERT_LE((load & g_psx_ram_mask) + exe->payload.size(), g_psx_ram_size);
    std::memcpy(g_psx_ram + (load & g_psx_ram_mask), exe->payload.data(), exe->payload.size());

    CPUState cpu{};
    cpu.load_delay_reg = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    cpu.gpr[29] = 0x801FFF00u;
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = 0;
    const int32_t saved_precise = g_precise_mode;
    g_precise_mode = 1;  // calls are followed inside the executor

    // The guest's BIOS calls (A0 vector, function in t1) are served here: putchar and exit.
    std::string tty;
    int exit_code = -1;
    uint32_t x = exe->header.entry_pc;
    uint64_t executed = 0;
    while (executed < kInstructionLimit) {
        if ((x & 0x1FFFFFFFu) == kBiosCallA0) {
            dirty_ram_ld_delay_flush(&cpu);
            if (cpu.gpr[9] == 0x3C) {
                tty.push_back((char)cpu.gpr[4]);
                x = cpu.gpr[31];
                continue;
            }
            if (cpu.gpr[9] == 0x06) exit_code = (int)cpu.gpr[4];
            break;
        }
        uint32_t word;
        std::memcpy(&word, g_psx_ram + (x & g_psx_ram_mask), 4);
        uint32_t next = 0;
        const int32_t r = exec_one_fetched(&cpu, x, word, &next);
        ASSERT_EQ(g_unsupported_seen, 0) << g_unsupported_reason << " at " << std::hex << g_unsupported_pc;
        x = r ? cpu.pc : next;
        ++executed;
    }
    g_precise_mode = saved_precise;

    EXPECT_EQ(exit_code, 0) << "after " << executed << " instructions at " << std::hex << x;
    const std::string expected = line("crc32", workload_crc32()) + line("sort", workload_sort()) +
                                 line("div64", workload_div64()) + line("bytes", workload_bytes());
    EXPECT_EQ(tty, expected);
    std::printf("exec_programs: %llu guest instructions\n", (unsigned long long)executed);
}

// The code shapes of the broad benchmark as the guest program code_shapes runs them on the built-in BIOS (two rounds
// each): the shapes whose C does the same work on both builds print what the host build computes; the GTE and BIOS
// shapes, whose host C only stands in for the coprocessor and the kernel, print a line each.
TEST(exec_programs, code_shapes_match_host_build) {
    const vexlan_test::GuestProgramRun run = vexlan_test::run_guest_program(
        std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run", "code_shapes", 600, false);
    ASSERT_EQ(run.status, 0) << run.output;
    for (uint32_t i = 0; i < SHAPE_COUNT; ++i) {
        const ShapeInfo& shape = g_shapes[i];
        const std::string prefix = std::string("tty: ") + shape.name + "=";
        const size_t at = run.output.find(prefix);
        ASSERT_NE(at, std::string::npos) << shape.name << "\n" << run.output;
        if (!shape.guest_matches_host) continue;
        EXPECT_EQ("tty: " + line(shape.name, shape.run(2)), run.output.substr(at, prefix.size() + 9)) << shape.name;
    }
}

}  // namespace

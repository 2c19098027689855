// The CPU's guest-visible behaviour against the console's recorded logs: our own guest programs take the
// measurements the public test programs take and print their rows in the same form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gte_hw_cases.h"
#include "psx_run_driver.h"
#include "test_support.h"

namespace {

// The "pass - NAME" and "fail - NAME" rows of a log, in order, without what the logger put in front of them.
std::vector<std::string> verdict_rows(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("pass - ");
        if (at == std::string::npos) at = line.find("fail - ");
        if (at != std::string::npos) rows.push_back(line.substr(at));
    }
    return rows;
}

std::vector<std::string> console_rows(const char* test) {
    std::ifstream log(vexlan_test::testdata_dir() / "console" / "cpu" / test / "psx.log");
    std::stringstream text;
    text << log.rdbuf();
    return verdict_rows(text.str());
}

// The TTY of a guest program (its EXE under the guest folder: console_cpu/<program>.exe unless named), run by runner
// (0 interpreted, 1 translated) with env in front, which must end without a fatal line.
std::string cpu_program_tty(const std::string& program, int runner, std::string exe = "", const std::string& env = "") {
    if (exe.empty()) exe = "console_cpu/" + program + ".exe";
    const std::string command = vexlan_test::guest_runners(program)[runner];
    const auto r = vexlan_test::run_command(env + " " + command + " --max-frames 300 " +
                                            vexlan_test::guest_exe(exe.c_str()) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
    return vexlan_test::tty_text(r.output);
}

// Coprocessor instructions with their CU bits set and clear: which raise an exception, and which exception.
TEST(console_cpu_cop, the_coprocessor_cases_raise_what_the_console_raises) {
    const std::vector<std::string> expected = console_rows("cop");
    ASSERT_EQ(expected.size(), 17u);
    const auto r = vexlan_test::run_psx_run("--max-frames 300 " + vexlan_test::guest_exe("console_cpu/console_cpu_cop.exe"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_EQ(verdict_rows(vexlan_test::tty_text(r.output)), expected) << r.output;
}

// The same cases with the program's code translated: the coprocessor words the translator leaves to the executor,
// and the geometry-engine words it emits, raise what the interpreter raises.
TEST(console_cpu_cop, translated_code_raises_what_the_console_raises) {
    const std::vector<std::string> expected = console_rows("cop");
    ASSERT_EQ(expected.size(), 17u);
    const std::string tty = cpu_program_tty("console_cpu_cop", 1);
    EXPECT_EQ(verdict_rows(tty), expected) << tty;
}

// Code copied to RAM, the scratchpad and device registers and called there, both ways: the console's rows, and for
// each case the exception code, branch-delay bit and EPC the handler saw (a fetch bus error names the address
// fetched, outside a delay slot; a case that runs leaves them clear).
class console_cpu_code_in_io : public ::testing::TestWithParam<int> {};

TEST_P(console_cpu_code_in_io, a_fetch_the_bus_refuses_raises_a_bus_error_the_handler_returns_from) {
    const std::vector<std::string> expected = console_rows("code-in-io");
    ASSERT_EQ(expected.size(), 7u);
    const std::string tty = cpu_program_tty("console_cpu_code_in_io", GetParam());
    EXPECT_EQ(verdict_rows(tty), expected) << tty;
    static const char* const kSeen[] = {
        "seen testCodeInRam cause=00000000 epc=00000000",
        "seen testCodeInScratchpad cause=00000018 epc=1f800000",
        "seen testCodeInMDEC cause=00000018 epc=1f801820",
        "seen testCodeInInterrupts cause=00000018 epc=1f801070",
        "seen testCodeInSPU cause=00000000 epc=00000000",
        "seen testCodeInDMA0 cause=00000000 epc=00000000",
        "seen testCodeInDMAControl cause=00000000 epc=00000000",
    };
    for (const char* line : kSeen) EXPECT_NE(tty.find(line), std::string::npos) << line << "\n" << tty;
}

std::string cpu_runner_name(const ::testing::TestParamInfo<int>& info) {
    return info.param ? "translated" : "interpreted";
}
INSTANTIATE_TEST_SUITE_P(runners, console_cpu_code_in_io, ::testing::Values(0, 1), cpu_runner_name);

// Misaligned loads and stores, both ways (no console log covers them): the load's or the store's address error,
// BadVaddr at the address, EPC at the access or at its branch with Cause.BD set, and memory left alone.
class cpu_address_error : public ::testing::TestWithParam<int> {};

TEST_P(cpu_address_error, misaligned_accesses_raise_address_errors_the_handler_returns_from) {
    const std::string tty = cpu_program_tty("cpu_address_error", GetParam());
    static const char* const kLines[] = {
        "ae load_word taken=1 cause=00000010 epc=+0 badvaddr=+1 kept=1",
        "ae load_half taken=1 cause=00000010 epc=+0 badvaddr=+3 kept=1",
        "ae load_half_unsigned taken=1 cause=00000010 epc=+0 badvaddr=+5 kept=1",
        "ae store_word taken=1 cause=00000014 epc=+0 badvaddr=+2 kept=1",
        "ae store_half taken=1 cause=00000014 epc=+0 badvaddr=+1 kept=1",
        "ae aligned taken=0 cause=00000000 epc=+0 badvaddr=+0 kept=1",
        "ae load_in_slot taken=1 cause=80000010 epc=+0 badvaddr=+3 kept=1",
        "ae store_in_slot taken=1 cause=80000014 epc=+0 badvaddr=+1 kept=1",
        "Done.",
    };
    for (const char* line : kLines) EXPECT_NE(tty.find(line), std::string::npos) << line << "\n" << tty;
}

INSTANTIATE_TEST_SUITE_P(runners, cpu_address_error, ::testing::Values(0, 1), cpu_runner_name);

// Code rewritten in RAM runs after the cache-isolation sequence, both ways and with the instruction-cache model on
// and off, and the isolated stores leave the first 4 KiB of RAM alone.
TEST(cpu_cache_isolation, rewritten_code_runs_and_isolated_stores_miss_ram) {
    for (int runner : {0, 1})
        for (const char* icache : {"PSX_ICACHE=1", "PSX_ICACHE=0"}) {
            SCOPED_TRACE(std::string(runner ? "translated " : "interpreted ") + icache);
            EXPECT_EQ(cpu_program_tty("cache_isolation", runner, "cache_isolation.exe", icache),
                      "function 1 then 2, low RAM kept 1\n");
        }
}

// Jumps to misaligned addresses, both ways (no console log covers them): the jump is taken with its delay slot and
// JALR's link, and the fetch at the target raises the load's address error with EPC and BadVaddr at the target, as
// the console reports it, in RAM and where an aligned fetch would be a bus error; the handler returns to the caller.
class cpu_misaligned_jump : public ::testing::TestWithParam<int> {};

TEST_P(cpu_misaligned_jump, a_misaligned_jump_raises_the_address_error_the_handler_returns_from) {
    EXPECT_EQ(cpu_program_tty("cpu_misaligned_jump", GetParam()),
              "cpu/misaligned-jump\n"
              "mj jr+2 taken=1 cause=00000010 epc=0 badvaddr=0 slot=1 link=0\n"
              "mj jr+1 taken=1 cause=00000010 epc=0 badvaddr=0 slot=1 link=0\n"
              "mj jalr+3 taken=1 cause=00000010 epc=0 badvaddr=0 slot=1 link=1\n"
              "mj jalr+2 taken=1 cause=00000010 epc=0 badvaddr=0 slot=1 link=1\n"
              "mj jr+0 taken=0 cause=00000000 epc=0 badvaddr=0 slot=1 link=0\n"
              "mj jr scratchpad+2 taken=1 cause=00000010 epc=0 badvaddr=0 slot=1 link=0\n"
              "mj jr kseg2+1 taken=1 cause=00000010 epc=0 badvaddr=0 slot=1 link=0\n"
              "Done.\n");
}

INSTANTIATE_TEST_SUITE_P(runners, cpu_misaligned_jump, ::testing::Values(0, 1), cpu_runner_name);

// Loads and stores to KUSEG past 512 MiB and to KSEG2 outside the control registers, both ways (no console log
// covers them; the public memory map has them raise an exception): the data bus error, EPC at the access or at its
// branch with Cause.BD, BadVaddr left alone, nothing loaded or stored; the regions that answer raise nothing; a fetch
// there raises the instruction bus error.
class cpu_bus_error : public ::testing::TestWithParam<int> {};

TEST_P(cpu_bus_error, an_access_nothing_answers_raises_a_data_bus_error_the_handler_returns_from) {
    EXPECT_EQ(cpu_program_tty("cpu_bus_error", GetParam()),
              "cpu/bus-error\n"
              "be lw kuseg+512M taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be lb kuseg+1G taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be lhu kuseg top taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be lwl kuseg+512M taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be lw kseg2 taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be lw kseg2 past control taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be lwc2 kuseg+512M taken=1 cause=0000001c epc=+4 badvaddr=kept kept=1\n"
              "be sw kuseg+512M taken=1 cause=0000001c epc=+0 badvaddr=kept kept=1\n"
              "be sh kuseg+1.5G taken=1 cause=0000001c epc=+0 badvaddr=kept kept=1\n"
              "be sb kseg2 taken=1 cause=0000001c epc=+0 badvaddr=kept kept=1\n"
              "be swr kuseg+512M taken=1 cause=0000001c epc=+0 badvaddr=kept kept=1\n"
              "be swc2 kuseg+1G taken=1 cause=0000001c epc=+0 badvaddr=kept kept=1\n"
              "be lw in slot taken=1 cause=8000001c epc=+4 badvaddr=kept kept=1\n"
              "be sw in slot taken=1 cause=8000001c epc=+4 badvaddr=kept kept=1\n"
              "be lw cache control taken=0 cause=00000000 epc=+0 badvaddr=- kept=0\n"
              "be lw expansion 1 taken=0 cause=00000000 epc=+0 badvaddr=- kept=0\n"
              "be lw expansion 2 taken=0 cause=00000000 epc=+0 badvaddr=- kept=0\n"
              "be lw expansion 3 taken=0 cause=00000000 epc=+0 badvaddr=- kept=0\n"
              "be lw rom taken=0 cause=00000000 epc=+0 badvaddr=- kept=0\n"
              "be fetch kuseg+512M taken=1 cause=00000018 epc=target\n"
              "ram mirror 1\n"
              "Done.\n");
}

INSTANTIATE_TEST_SUITE_P(runners, cpu_bus_error, ::testing::Values(0, 1), cpu_runner_name);

// Code inside the program's text range that no translated function starts at runs interpreted, both ways: routines
// copied into the BSS and into free RAM above it (the second calling back into translated code), two words of the
// text entered at a computed address, and the program's own functions rewritten at the entry, 400 bytes past it and
// on the page after the entry's (the one 400 bytes past it then called through a pointer), with the
// instruction-cache model on and off.
class cpu_code_in_text : public ::testing::TestWithParam<int> {};

TEST_P(cpu_code_in_text, code_no_translated_function_covers_runs_as_written) {
    for (const char* icache : {"PSX_ICACHE=1", "PSX_ICACHE=0"}) {
        SCOPED_TRACE(icache);
        EXPECT_EQ(cpu_program_tty("cpu_code_in_text", GetParam(), "", icache),
                  "far word 120 then 1119\n"
                  "through a pointer 1119\n"
                  "bss sum 55\n"
                  "free call back 105\n"
                  "gap 1 then 7\n"
                  "head rewritten 42 restored 1\n"
                  "across pages 20 then 1019\n"
                  "past a call 21 then 1020\n"
                  "rewritten by its callee 6 then 1006\n");
    }
}

INSTANTIATE_TEST_SUITE_P(runners, cpu_code_in_text, ::testing::Values(0, 1), cpu_runner_name);

// The geometry engine's recorded cases through code written into RAM, both ways: the guest program runs each
// command from RAM it fills and flushes, with the case table placed at 0x80100000 in a copy of its EXE. Every
// case matches the console on every register.
class console_gte : public ::testing::TestWithParam<int> {};

TEST_P(console_gte, recorded_commands_run_from_patched_code_match_the_console) {
    std::string error;
    const std::vector<vexlan_test::GteHwCase> cases = vexlan_test::load_gte_hw_cases(&error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(cases.size(), 460u);
    std::ifstream in(vexlan_test::guest_exe("console_gte/console_gte.exe"), std::ios::binary);
    std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 2048u);
    auto word_at = [&](size_t at) { uint32_t v; std::memcpy(&v, &exe[at], 4); return v; };
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&exe[at], &v, 4); };
    constexpr uint32_t kTable = 0x80100000u, kHeader = 2048;
    const uint32_t base = word_at(0x18);
    ASSERT_LT(base + word_at(0x1C) + word_at(0x2C), kTable) << "the program reaches the table";
    const size_t table = kHeader + (kTable - base);
    const size_t end = table + 4 + cases.size() * 130 * 4;
    exe.resize(kHeader + ((end - kHeader + 2047) & ~size_t(2047)), 0);
    put(0x1C, uint32_t(exe.size() - kHeader));
    put(0x28, 0);  // the BSS now lies in the payload's zeros
    put(0x2C, 0);
    put(table, uint32_t(cases.size()));
    size_t at = table + 4;
    for (const vexlan_test::GteHwCase& c : cases) {
        put(at, uint32_t(c.number));
        put(at + 4, c.command);
        for (int r = 0; r < 64; r++) put(at + 8 + 4 * r, c.in[r]);
        for (int r = 0; r < 64; r++) put(at + 264 + 4 * r, c.out[r]);
        at += 130 * 4;
    }
    const auto dir = vexlan_test::temp_dir(GetParam() ? "console_gte_translated" : "console_gte_interpreted");
    const std::filesystem::path path = std::filesystem::path(dir) / "console_gte.exe";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
    const std::string command = vexlan_test::guest_runners("console_gte")[GetParam()];
    const auto r = vexlan_test::run_command(command + " --max-frames 600 " + path.string() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string tty = vexlan_test::tty_text(r.output);
    EXPECT_EQ(tty.find("differs:"), std::string::npos) << tty;
    EXPECT_NE(tty.find("gte cases 460, differing 0\n"), std::string::npos) << tty;
}

INSTANTIATE_TEST_SUITE_P(runners, console_gte, ::testing::Values(0, 1), cpu_runner_name);

}  // namespace

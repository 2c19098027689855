// The CPU's guest-visible behaviour against the console's recorded logs: our own guest programs take the
// measurements the public test programs take and print their rows in the same form.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    const std::string command = vexlan_test::guest_runners("console_cpu_cop")[1];
    const auto r = vexlan_test::run_command(command + " --max-frames 300 " +
                                            vexlan_test::guest_exe("console_cpu/console_cpu_cop.exe") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_EQ(verdict_rows(vexlan_test::tty_text(r.output)), expected) << r.output;
}

// Code copied to RAM, the scratchpad and device registers and called there, both ways: the console's rows, and for
// each case the exception code, branch-delay bit and EPC the handler saw (a fetch bus error names the address
// fetched, outside a delay slot; a case that runs leaves them clear).
class console_cpu_code_in_io : public ::testing::TestWithParam<int> {};

TEST_P(console_cpu_code_in_io, a_fetch_the_bus_refuses_raises_a_bus_error_the_handler_returns_from) {
    const std::vector<std::string> expected = console_rows("code-in-io");
    ASSERT_EQ(expected.size(), 7u);
    const std::string command = vexlan_test::guest_runners("console_cpu_code_in_io")[GetParam()];
    const auto r = vexlan_test::run_command(command + " --max-frames 300 " +
                                            vexlan_test::guest_exe("console_cpu/console_cpu_code_in_io.exe") + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
    const std::string tty = vexlan_test::tty_text(r.output);
    EXPECT_EQ(verdict_rows(tty), expected) << r.output;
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

INSTANTIATE_TEST_SUITE_P(runners, console_cpu_code_in_io, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "translated" : "interpreted");
                         });

}  // namespace

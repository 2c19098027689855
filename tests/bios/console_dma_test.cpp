// DMA channel registers and transfers, GPUSTAT and the GPU's throughput against the console: our guest programs take
// the measurements of the console's test programs (testdata console/dma/*, gpu/gpustat, gpu/gp0-e1, gpu/bandwidth)
// and print the same rows, in the interpreter and translated. Pass/fail rows and text lines must be the console's,
// timings within 5%.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "psx_run_driver.h"

namespace {

// The lines after the program's title, without trailing blanks; empty lines and the banner the console's programs
// print about themselves (the GPUSTAT bit table) left out.
std::vector<std::string> body_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool banner = false;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.rfind("Bits in GPUSTAT", 0) == 0) banner = true;
        if (banner && (line.rfind("pass - ", 0) == 0 || line.rfind("fail - ", 0) == 0)) banner = false;
        if (line.empty() || banner) continue;
        lines.push_back(line);
    }
    if (!lines.empty()) lines.erase(lines.begin());  // the title
    return lines;
}

// The console's logger sometimes dropped a character: its line must be ours with at most two characters missing.
bool same_line(const std::string& console, const std::string& ours) {
    if (console.size() > ours.size() || ours.size() - console.size() > 2) return false;
    size_t at = 0;
    for (char c : ours)
        if (at < console.size() && console[at] == c) at++;
    return at == console.size() && console.substr(0, 7) == ours.substr(0, 7);  // the status word exactly
}

std::string console_log(const std::string& program) {
    std::ifstream log(vexlan_test::testdata_dir() / "console" / program / "psx.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

// One run per program and runner, shared by the cases.
std::string run_guest(const std::string& program, int runner) {
    static std::map<std::string, std::string> outputs;
    const std::string key = program + "#" + std::to_string(runner);
    if (!outputs.count(key)) {
        const std::string command = vexlan_test::guest_runners(program)[runner];
        const auto r = vexlan_test::run_command(command + " --max-frames 600 " +
                                                vexlan_test::guest_exe((program + ".exe").c_str()) + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        outputs[key] = vexlan_test::tty_text(r.output);
    }
    return outputs[key];
}

void expect_console_rows(const std::string& console_program, const std::string& guest, int runner, size_t rows) {
    const std::vector<std::string> want = body_lines(console_log(console_program));
    ASSERT_EQ(want.size(), rows) << "console log not read whole";
    const std::string output = run_guest(guest, runner);
    const std::vector<std::string> got = body_lines(output);
    ASSERT_EQ(got.size(), want.size()) << output;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(same_line(want[i], got[i])) << "console: " << want[i] << "\nours:    " << got[i];
}

class console_dma : public ::testing::TestWithParam<int> {};
class console_gpustat : public ::testing::TestWithParam<int> {};

// Channel 6: the list it builds, the modes and bits that keep it from starting, its hard-wired CHCR bits.
TEST_P(console_dma, otc_rows_match_the_console) {
    expect_console_rows("dma/otc-test", "console_dma_otc", GetParam(), 14);
}

// Channel 4 runs only while DPCR enables it, whatever its priority.
TEST_P(console_dma, dpcr_rows_match_the_console) {
    expect_console_rows("dma/dpcr", "console_dma_dpcr", GetParam(), 13);
}

// Bits 25-30 before, while and after the GPU draws, from the CPU, by linked list and by blocks.
TEST_P(console_gpustat, gpustat_rows_match_the_console) {
    expect_console_rows("gpu/gpustat", "console_gpustat", GetParam(), 13);
}

// Lists that never end keep channel 2 busy without an interrupt, and the CPU runs beside them; a complete empty
// list finishes with its flag. The work loop's own time is our compiler's, so only its outcome rows are the console's.
TEST_P(console_dma, chain_looping_rows_match_the_console) {
    auto outcomes = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            const size_t ticks = line.find(" ticks");
            out.push_back(ticks == std::string::npos ? line : "took" + line.substr(ticks));
        }
        return out;
    };
    const std::vector<std::string> want = outcomes(body_lines(console_log("dma/chain-looping")));
    ASSERT_EQ(want.size(), 9u) << "console log not read whole";
    const std::string output = run_guest("console_dma_chain", GetParam());
    EXPECT_EQ(outcomes(body_lines(output)), want) << output;
}

// Channel 2 sending 8 KiB to VRAM in block mode at every block size and chopped with every window pair: each row's
// cycles within 5% of the console's. The console's figures include its timing code's fixed cost; that constant is
// taken from the transfer without chopping and added to ours.
TEST_P(console_dma, chopping_rows_match_the_console) {
    struct Row {
        std::string label;
        int cycles;
        bool busy;  // the GPU not yet ready for a command when the channel had finished
    };
    auto rows = [](const std::string& text) {
        static const std::regex row_re(R"(^(DMA2.*?)\.\.\. took\s+(\d+) CPU cycles\.(.*)$)");
        std::vector<Row> out;
        for (const std::string& line : body_lines(text)) {
            std::smatch m;
            if (!std::regex_match(line, m, row_re)) continue;
            const bool busy = m[3].str().find("GPU busy") != std::string::npos;
            out.push_back({m[1].str(), std::atoi(m[2].str().c_str()), busy});
        }
        return out;
    };
    const std::vector<Row> want = rows(console_log("dma/chopping"));
    ASSERT_EQ(want.size(), 130u) << "console log not read whole";
    const std::string output = run_guest("console_dma_chopping", GetParam());
    const std::vector<Row> got = rows(output);
    ASSERT_EQ(got.size(), want.size()) << output;
    const size_t plain = 65;  // "no chopping"
    ASSERT_NE(want[plain].label.find("no chopping"), std::string::npos);
    const int offset = want[plain].cycles - got[plain].cycles;
    EXPECT_GE(offset, 0);
    EXPECT_LE(offset, 200) << "more than the console's timing code could cost";
    int busy_agree = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].label, want[i].label);
        const double ours = got[i].cycles + offset, console = want[i].cycles;
        EXPECT_LE(std::fabs(ours - console), console * 0.05)
            << want[i].label << ": " << ours << " vs console " << console;
        busy_agree += got[i].busy == want[i].busy;
    }
    // The "(GPU busy)" column: a transfer cut short of the rectangle always leaves the GPU waiting, as on the console;
    // a complete one leaves it busy while the FIFO still holds words when GPUSTAT is read: after long bursts, not
    // after short windows with CPU time between them. After an all-at-once transfer the CPU reads it as soon as it has
    // the bus again; a block transfer's read falls where the waiting loop happens to be.
    std::printf("GPU busy column: %d of %zu rows as the console's\n", busy_agree, want.size());
    EXPECT_GE(busy_agree, 124) << "fewer rows of the busy column as the console's than before (124)";
    auto cut_short = [](const std::string& label) {  // block mode with blocks that do not divide the 2048 words
        static const std::regex size_re(R"(blockSize:\s*(\d+))");
        std::smatch m;
        return std::regex_search(label, m, size_re) && 2048 % std::atoi(m[1].str().c_str()) != 0;
    };
    for (size_t i = 0; i < want.size(); ++i)
        if (cut_short(want[i].label)) {
            EXPECT_TRUE(want[i].busy) << want[i].label;
            EXPECT_TRUE(got[i].busy) << want[i].label;
        }
    // The CPU stands through an all-at-once transfer, so the translated code sees its end when the interpreter does.
    if (GetParam() == 1) {
        const std::vector<Row> interpreted = rows(run_guest("console_dma_chopping", 0));
        ASSERT_EQ(interpreted.size(), got.size());
        for (size_t i = plain; i < got.size(); ++i) EXPECT_EQ(got[i].cycles, interpreted[i].cycles) << got[i].label;
    }
}

// GP0(E1h), textured polygons and the GP1(09h) texture-disable allowance.
TEST_P(console_gpustat, gp0_e1_rows_match_the_console) {
    expect_console_rows("gpu/gp0-e1", "console_gp0_e1", GetParam(), 11);
}

// GP0(E6h)'s set and check mask bits on pixels the CPU sends to VRAM.
TEST_P(console_gpustat, mask_bit_rows_match_the_console) {
    expect_console_rows("gpu/mask-bit", "console_gpu_mask_bit", GetParam(), 6);
}

// Full-screen transfers, copies, fills and primitives, 400 each: the scan lines each batch took within 5% of the
// console's.
TEST_P(console_gpustat, bandwidth_rows_match_the_console) {
    auto lines_by_name = [](const std::string& text) {
        static const std::regex row_re(R"(^(.*?)\s+dT:.*\(hblanks:\s*(\d+)\).*$)");
        std::vector<std::pair<std::string, int>> out;
        for (const std::string& line : body_lines(text)) {
            std::smatch m;
            if (std::regex_match(line, m, row_re)) out.emplace_back(m[1].str(), std::atoi(m[2].str().c_str()));
        }
        return out;
    };
    const auto want = lines_by_name(console_log("gpu/bandwidth"));
    ASSERT_EQ(want.size(), 14u) << "console log not read whole";
    const std::string output = run_guest("console_gpu_bandwidth", GetParam());
    const auto got = lines_by_name(output);
    ASSERT_EQ(got.size(), want.size()) << output;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_LE(std::abs(got[i].second - want[i].second), want[i].second / 20)
            << want[i].first << ": " << got[i].second << " scan lines vs console " << want[i].second;
    }
}

std::string runner_name(const ::testing::TestParamInfo<int>& info) {
    return info.param ? "translated" : "interpreted";
}
INSTANTIATE_TEST_SUITE_P(runners, console_dma, ::testing::Values(0, 1), runner_name);
INSTANTIATE_TEST_SUITE_P(runners, console_gpustat, ::testing::Values(0, 1), runner_name);

}  // namespace

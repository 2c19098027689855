// What lands when registers are written with narrower stores than they are read with, against the console: our
// guest program prints the tables the console's io-access-bitwidth test printed (testdata
// console/cpu/io-access-bitwidth/psx.log), interpreted and translated. Every cell is compared exactly but the bits
// named below with the reason our machine still answers otherwise: register bits nothing drives and an empty
// expansion region read what the bus last carried.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "psx_run_driver.h"

namespace {

constexpr uint32_t kCrash = 0xDEADDEADu;  // a cell the log marks --CRASH--

// Cells by read width and segment name, one per store width from 8 bits up to the read's.
using WidthTables = std::map<int, std::map<std::string, std::vector<uint32_t>>>;

WidthTables parse_widths(const std::string& text) {
    static const std::regex header(R"(^Reading as (\d+)bit)");
    static const std::regex row(R"(^(\w+) +\(0x[0-9a-f]{8}\) +(.*)$)");
    WidthTables tables;
    int bits = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, header)) {
            bits = std::stoi(m[1].str());
            continue;
        }
        if (!bits || !std::regex_match(line, m, row)) continue;
        std::istringstream cells(m[2].str());
        std::vector<uint32_t>& out = tables[bits][m[1].str()];
        for (std::string cell; cells >> cell;)
            out.push_back(cell == "--CRASH--" ? kCrash : uint32_t(std::stoul(cell, nullptr, 16)));
    }
    return tables;
}

// Cells compared otherwise: read width (0: every table), segment, store width (0: every cell) and the bits compared
// (0: none).
struct WidthGap {
    int read_bits;
    const char* segment;
    int store_bits;
    uint32_t compared;
};
constexpr WidthGap kWidthGaps[] = {
    {0, "BIOS", 0, 0},  // our ROM image is not the console's
    // The console's expansion 3 had the high byte of a halfword store half pulled up by the time of the read.
    {16, "EXPANSION3", 16, 0x7FFFu},
    // After a word store the console's bus last carried an instruction its program fetched on the way back; our bus
    // word follows no fetches.
    {32, "T0_TARGET", 32, 0xFFFFu},
    // GPUSTAT bit 31 changes with the beam's scan line; our program reads on other lines than the console's did.
    {32, "GPUSTAT", 0, 0x7FFFFFFFu},
};

uint32_t compared_bits(int read_bits, const std::string& segment, int store_bits) {
    uint32_t bits = 0xFFFFFFFFu;
    for (const WidthGap& g : kWidthGaps)
        if ((!g.read_bits || g.read_bits == read_bits) && segment == g.segment &&
            (!g.store_bits || g.store_bits == store_bits))
            bits &= g.compared;
    return bits;
}

class console_io_width : public ::testing::TestWithParam<int> {};

TEST_P(console_io_width, narrow_stores_land_as_on_the_console) {
    std::ifstream log(vexlan_test::testdata_dir() / "console" / "cpu" / "io-access-bitwidth" / "psx.log");
    std::stringstream text;
    text << log.rdbuf();
    const WidthTables want = parse_widths(text.str());
    ASSERT_EQ(want.size(), 3u) << "console log not read whole";
    const auto r = vexlan_test::run_command(vexlan_test::guest_runners("console_io_width")[GetParam()] +
                                            " --max-frames 30 " + vexlan_test::guest_exe("console_io_width.exe") +
                                            " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string output = vexlan_test::tty_text(r.output);
    const WidthTables got = parse_widths(output);
    int compared = 0;
    for (const auto& [read_bits, rows] : want) {
        ASSERT_EQ(got.count(read_bits), 1u) << output;
        for (const auto& [segment, cells] : rows) {
            ASSERT_EQ(got.at(read_bits).count(segment), 1u) << segment << "\n" << output;
            const std::vector<uint32_t>& ours = got.at(read_bits).at(segment);
            ASSERT_EQ(ours.size(), cells.size()) << segment << "\n" << output;
            for (size_t i = 0; i < cells.size(); ++i) {
                const int store_bits = 8 << i;
                const uint32_t bits = compared_bits(read_bits, segment, store_bits);
                if (!bits) continue;
                compared++;
                EXPECT_EQ(ours[i] & bits, cells[i] & bits) << std::hex << segment << ": " << store_bits
                                                            << "-bit store read as " << std::dec << read_bits;
            }
        }
    }
    EXPECT_EQ(compared, 102) << "the gaps cover only the rows named";
}

INSTANTIATE_TEST_SUITE_P(runners, console_io_width, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "translated" : "interpreted");
                         });

}  // namespace

#include "base/ps1_exe_parser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using Vexlan::PS1Executable;
using Vexlan::PS1ExeHeader;
using Vexlan::PS1ExeParser;

namespace {

struct ExeSpec {
    uint32_t entry = 0x80010000;
    uint32_t load = 0x80010000;
    uint32_t text = 4;
    uint32_t bss_address = 0;
    uint32_t bss_size = 0;
    int extra_bytes = 0;        // file length beyond 2048 + text
    int nonzero_at = -1;        // payload offset of a non-zero byte
    const char* magic = "PS-X EXE";
    bool guard = false;
    uint32_t guard_length = 0;
};

std::vector<uint8_t> make_exe(const ExeSpec& s) {
    PS1ExeHeader h{};
    std::memcpy(h.magic, s.magic, std::min<size_t>(8, std::strlen(s.magic)));
    h.entry_pc = s.entry;
    h.load_address = s.load;
    h.text_size = s.text;
    h.bss_address = s.bss_address;
    h.bss_size = s.bss_size;
    if (s.guard) {
        std::memcpy(h.guard_magic, "VXLNGRD1", 8);
        h.guard_length = s.guard_length;
    }
    std::vector<uint8_t> bytes(sizeof h + s.text + s.extra_bytes, 0);
    std::memcpy(bytes.data(), &h, sizeof h);
    if (s.nonzero_at >= 0) bytes[sizeof h + s.nonzero_at] = 0x42;
    return bytes;
}

struct Case {
    const char* name;
    ExeSpec spec;
    bool ok;
    const char* message;  // exact error text ("" when none)
};

TEST(exe_parser, header_and_payload_table) {
    const Case cases[] = {
        {"minimal", {}, true, ""},
        {"bad magic", {.magic = "PS-Y EXE"}, false, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-Y EXE'"},
        {"scratchpad load", {.entry = 0x1F800000, .load = 0x1F800000}, false,
         "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load past 8 MiB", {.entry = 0x00800000, .load = 0x00800000}, false,
         "Invalid load address 0x00800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"kseg1 load", {.entry = 0xA0000000, .load = 0xA0000000}, true, ""},
        {"ends at window end", {.entry = 0x807FF000, .load = 0x807FF000, .text = 0x1000}, true, ""},
        {"one word past window", {.entry = 0x807FF000, .load = 0x807FF000, .text = 0x1004}, false,
         "Load region overflows RAM: 0x807FF000-0x80800004 (beyond 0x80800000)"},
        {"segments differ", {.entry = 0x80010000, .load = 0x00010000}, false,
         "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; an image "
         "has one link segment"},
        {"entry outside text", {.entry = 0x80001000}, true,
         "Warning: Entry point 0x80001000 is outside loaded range [0x80010000, 0x80010004). This may indicate "
         "overlay-based loading."},
        {"entry outside ram", {.entry = 0x1FC00000}, false,
         "Invalid entry point 0x1FC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"trailing byte", {.extra_bytes = 1}, false,
         "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2053"},
        {"bss size zero skips checks", {.bss_address = 0x12345678}, true, ""},
        {"bss after image", {.text = 16, .bss_address = 0x80010010, .bss_size = 64}, true, ""},
        {"bss before code", {.text = 16, .bss_address = 0x80000000, .bss_size = 16}, false,
         "BSS section [0x80000000, 0x80000010) begins before code [0x80010000, 0x80010010)"},
        {"bss inside over zeros", {.text = 16, .bss_address = 0x80010008, .bss_size = 4}, true, ""},
        {"bss inside non-zero past bss end", {.text = 16, .bss_address = 0x80010008, .bss_size = 4, .nonzero_at = 12},
         false, "BSS section [0x80010008, 0x8001000C) overlaps non-zero code/data [0x80010000, 0x80010010)"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(make_exe(c.spec), error);
        EXPECT_EQ(exe.has_value(), c.ok) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(exe_parser, size_limits) {
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(std::vector<uint8_t>(2051), error));
    EXPECT_EQ(error, "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    PS1ExeHeader h{};
    std::memcpy(h.magic, "PS-X EXE", 8);
    h.load_address = h.entry_pc = 0x80010000;
    h.text_size = 0;
    error.clear();
    EXPECT_FALSE(PS1ExeParser::validate_header(h, error));
    EXPECT_EQ(error, "Invalid file size: 0 bytes");
    h.text_size = 0x800004;
    EXPECT_FALSE(PS1ExeParser::validate_header(h, error));
    EXPECT_EQ(error, "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)");

    PS1Executable exe;
    h.text_size = 8;
    exe.header = h;
    exe.payload.resize(4);
    EXPECT_FALSE(exe.validate(error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 8 bytes, got 4");
}

TEST(exe_parser, guard_marker) {
    struct G {
        bool magic;
        uint32_t length, text, expect;
    } table[] = {
        {true, 4096, 4096, 0}, {true, 4096, 8192, 4096}, {true, 0, 8192, 0}, {true, 6, 8192, 0},
        {true, 4100, 8192, 0}, {false, 64, 8192, 0},     {true, 64, 68, 64},
    };
    for (const G& g : table) {
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(make_exe({.text = g.text, .guard = g.magic, .guard_length = g.length}),
                                              error);
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(exe->analysis_guard_bytes, g.expect) << g.length << "/" << g.text;
    }
}

TEST(exe_parser, static_analysis_bound) {
    std::string error;
    auto small = PS1ExeParser::parse_buffer(make_exe({.text = 0x1234 & ~3u}), error);
    ASSERT_TRUE(small);
    small->header.text_size = 0x1234;  // only the header value matters for the larger-bound rule
    EXPECT_TRUE(Vexlan::apply_static_analysis_bound(*small, 0x2000, error));
    EXPECT_FALSE(Vexlan::apply_static_analysis_bound(*small, 0x3000, error));
    EXPECT_EQ(error, "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded "
                     "reservation");

    auto big = PS1ExeParser::parse_buffer(make_exe({.text = 0x3000, .guard = true, .guard_length = 64}), error);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->analysis_guard_bytes, 64u);
    EXPECT_FALSE(Vexlan::apply_static_analysis_bound(*big, 0x2800, error));
    EXPECT_EQ(error, "truncated game.text_size 0x2800 must be 4 KiB page-aligned");
    EXPECT_EQ(big->payload.size(), 0x3000u);  // a refused bound changes nothing
    EXPECT_TRUE(Vexlan::apply_static_analysis_bound(*big, 0x2000, error));
    EXPECT_EQ(big->header.text_size, 0x2000u);
    EXPECT_EQ(big->payload.size(), 0x2000u);
    EXPECT_EQ(big->analysis_guard_bytes, 0u);

    EXPECT_FALSE(Vexlan::apply_static_analysis_bound(*big, 0, error));
    EXPECT_EQ(error, "game.text_size must be nonzero");
    EXPECT_FALSE(Vexlan::apply_static_analysis_bound(*big, 0x1002, error));
    EXPECT_EQ(error, "game.text_size 0x1002 is not instruction-aligned");
}

TEST(exe_parser, files) {
    auto dir = vexlan_test::temp_dir("exe_parser");
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "missing.exe", error));
    EXPECT_EQ(error, "Failed to open file: " + (dir / "missing.exe").string());
    vexlan_test::write_file(dir / "tiny.exe", std::vector<uint8_t>(100));
    EXPECT_FALSE(PS1ExeParser::parse_file(dir / "tiny.exe", error));
    EXPECT_EQ(error, "File too small: 100 bytes (minimum 2052 bytes)");
    vexlan_test::write_file(dir / "ok.exe", make_exe({}));
    error.clear();
    auto exe = PS1ExeParser::parse_file(dir / "ok.exe", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(exe->payload.size(), 4u);
    std::filesystem::remove_all(dir);
}

// The packer's output for tests/guest/hello parses, and its entry is the ELF's entry.
TEST(exe_parser, packed_guest_program_round_trip) {
    auto exe_path = vexlan_test::guest_dir() / "hello.exe";
    auto elf_path = vexlan_test::guest_dir() / "hello.guest" / "hello.elf";
    if (!std::filesystem::exists(exe_path)) GTEST_SKIP() << "guest programs not built";
    std::string error;
    auto exe = PS1ExeParser::parse_file(exe_path, error);
    ASSERT_TRUE(exe) << error;
    EXPECT_EQ(error, "");
    auto elf = vexlan_test::read_file(elf_path);
    ASSERT_GE(elf.size(), 28u);
    uint32_t elf_entry;
    std::memcpy(&elf_entry, &elf[24], 4);
    EXPECT_EQ(exe->header.entry_pc, elf_entry);
    EXPECT_EQ(exe->header.load_address, 0x80010000u);
    EXPECT_EQ(exe->header.text_size % 2048, 0u);
}

}  // namespace

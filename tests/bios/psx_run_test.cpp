#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

using Result = vexlan_test::CommandResult;

Result run(const std::string& args) {
    return vexlan_test::run_command(std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run " + args + " 2>&1");
}

// Bad EXEs are refused with the file and the offset of the field (or of the end of a short file) named, before the
// machine starts.
TEST(psx_run, refuses_bad_executables) {
    auto dir = vexlan_test::temp_dir("psx_run");
    std::vector<uint8_t> bad(2048 + 4, 0);
    std::memcpy(bad.data(), "PS-Y EXE", 8);
    vexlan_test::write_file(dir / "magic.exe", bad);
    vexlan_test::write_file(dir / "short.exe", std::vector<uint8_t>(100, 0));
    std::memcpy(bad.data(), "PS-X EXE", 8);
    uint32_t load = 0x807FF000, size = 0x2000, entry = 0x807FF000;
    std::memcpy(&bad[0x10], &entry, 4);
    std::memcpy(&bad[0x18], &load, 4);
    std::memcpy(&bad[0x1C], &size, 4);
    vexlan_test::write_file(dir / "beyond.exe", bad);
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"magic.exe", ": offset 0x00 (magic): Invalid magic identifier"},
        {"short.exe", ": offset 0x64 (end of file): File too small: 100 bytes"},
        {"beyond.exe", ": offsets 0x18, 0x1C (load address, size): Load region overflows RAM"},
        {"missing.exe", ": Failed to open file"},
    };
    for (const Case& c : cases) {
        Result r = run((dir / c.file).string());
        EXPECT_EQ(r.status, 2) << c.file << ": " << r.output;
        EXPECT_NE(r.output.find(std::string((dir / c.file).string()) + ": "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    EXPECT_EQ(run("--frobnicate x.exe").status, 2);
    std::filesystem::remove_all(dir);
}

std::string guest(const char* name) { return (vexlan_test::guest_dir() / name).string(); }

// A BIOS image no backend of this build was made from is refused before anything runs, with one line naming the file
// and why; the image the built-in backend was made from, given by path, boots.
TEST(psx_run, refuses_a_bios_image_no_backend_was_made_from) {
    auto dir = vexlan_test::temp_dir("psx_run_bios");
    const std::string builtin = std::string(VEXLAN_BINARY_DIR) + "/bios/openbios.bin";
    std::vector<uint8_t> image = vexlan_test::read_file(builtin);
    ASSERT_EQ(image.size(), 512u * 1024);
    image[0x1234] ^= 1;
    vexlan_test::write_file(dir / "edited.bin", image);
    vexlan_test::write_file(dir / "large.bin", std::vector<uint8_t>(600000, 0));
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"edited.bin", ": no BIOS backend of this build was made from this image (524288 bytes, CRC-32 "},
        {"large.bin", ": no BIOS backend of this build was made from this file (600000 bytes, more than a BIOS ROM "
                      "holds)\n"},
        {"missing.bin", ": cannot open the BIOS image\n"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.file).string();
        Result r = run("--bios " + path + " --max-frames 60 " + guest("hello.exe"));
        EXPECT_EQ(r.status, 2) << c.file << ": " << r.output;
        EXPECT_EQ(r.output.rfind("psx_run: " + path + c.message, 0), 0u) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
    Result r = run("--bios " + builtin + " --max-frames 120 " + guest("hello.exe"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("tty: hello from the guest\n"), std::string::npos) << r.output;
    std::filesystem::remove_all(dir);
}

// First light: the built-in BIOS boots, its shell starts the program, the program prints through the BIOS TTY and
// exits through the BIOS with status 0. Nothing forces interpretation: ROM code runs natively, RAM code interpreted.
TEST(guest_hello, prints_and_exits_zero) {
    Result r = run("--max-frames 120 " + guest("hello.exe"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("tty: hello from the guest\n"), std::string::npos) << r.output;
}

// A guest that never exits is stopped at the frame limit with a message, not a hang.
TEST(psx_run, frame_limit_stops_a_runaway_guest) {
    Result r = run("--max-frames 3 " + guest("spin.exe"));
    EXPECT_EQ(r.status, 124) << r.output;
    EXPECT_NE(r.output.find("stopped after 3 frames"), std::string::npos) << r.output;
}

// The RAM dump holds the guest's memory; a dump that cannot be written is an error and leaves no file behind.
TEST(psx_run, dumps_ram_or_fails_cleanly) {
    auto dir = vexlan_test::temp_dir("psx_run_dump");
    Result r = run("--dump-ram " + (dir / "ram.bin").string() + " " + guest("hello.exe"));
    ASSERT_EQ(r.status, 0) << r.output;
    auto ram = vexlan_test::read_file(dir / "ram.bin");
    ASSERT_EQ(ram.size(), 2u << 20);
    const std::string text = "hello from the guest";
    EXPECT_NE(std::search(ram.begin(), ram.end(), text.begin(), text.end()), ram.end());

    r = run("--dump-ram " + (dir / "missing" / "ram.bin").string() + " " + guest("hello.exe"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot write the RAM dump"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}

}  // namespace

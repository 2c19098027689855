// The executable given one program three ways in RAM (the usual load address, the boot shell's address, its first
// call past the first 8 KiB of its text), each side-loaded as a PS-X EXE and booted from a disc: the same console
// text and the same frame count, and no run ends on a fatal line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/bios/cd_boot_disc.h"
#include "tests/bios/psx_run_driver.h"

namespace {

// A disc boot reaches the program's last line in about 80 frames.
constexpr int kFrames = 120;

vexlan_test::CommandResult run_product(const std::filesystem::path& dir, const std::string& disc) {
    return vexlan_test::run_command("cd " + dir.string() + " && PSX_MAX_FRAMES=" + std::to_string(kFrames) + " " +
                                    std::string(VEXLAN_PRODUCT) + " --headless --no-launcher --disc " + disc +
                                    " 2>&1");
}

// The guest's own lines: the disc boot adds the BIOS's.
std::string program_text(const std::string& output) {
    std::string text = vexlan_test::tty_text(output), mine;
    for (size_t at = 0; (at = text.find("sideload: ", at)) != std::string::npos;) {
        const size_t end = text.find('\n', at);
        mine += text.substr(at, end - at + 1);
        at = end;
    }
    return mine;
}

std::string expected_text() {
    uint32_t seed = 7;
    for (int i = 0; i < 1000; i++) seed = seed * 1103515245u + 12345u;
    char checksum[48];
    std::snprintf(checksum, sizeof checksum, "sideload: checksum %08x\n", seed);
    return checksum + std::string("sideload: A getchar 0, gets dst \"\"\n"
                                  "sideload: B getchar 0, gets dst \"\"\n"
                                  "sideload: counting frames\n");
}

TEST(sideload_session, a_program_runs_alike_side_loaded_and_from_a_disc_wherever_it_lies) {
    const std::string frames = "vexlan: " + std::to_string(kFrames) + " frames, ";
    for (const char* program : {"sideload_low", "sideload_shell", "sideload_far"}) {
        const auto dir = vexlan_test::temp_dir(program);
        const std::string exe = vexlan_test::guest_exe((std::string(program) + ".exe").c_str());
        const std::string disc = vexlan_test::write_boot_disc(
            dir, "disc",
            {{"SYSTEM.CNF", vexlan_test::text_file("BOOT = cdrom:\\PSX.EXE;1\r\n")},
             {"PSX.EXE", vexlan_test::guest_program((std::string(program) + ".exe").c_str())}});
        for (const std::string& given : {exe, disc}) {
            const auto r = run_product(dir, given);
            EXPECT_EQ(r.status, 0) << program << " " << given << "\n" << r.output;
            EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << program << " " << given << "\n" << r.output;
            EXPECT_EQ(program_text(r.output), expected_text()) << program << " " << given << "\n" << r.output;
            EXPECT_NE(r.output.find(frames), std::string::npos) << program << " " << given << "\n" << r.output;
        }
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

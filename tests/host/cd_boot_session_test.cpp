// The game executable boots a disc image through the built-in BIOS's CD boot: headless, no program side-loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/bios/cd_boot_disc.h"

namespace {

vexlan_test::CommandResult run_product(const std::filesystem::path& dir, const std::string& env,
                                       const std::string& args) {
    return vexlan_test::run_command("cd " + dir.string() + " && " + env + " " + std::string(VEXLAN_PRODUCT) + " " + args + " 2>&1");
}

TEST(session_cd_boot, the_executable_boots_a_disc_and_runs_its_program_to_exit) {
    const auto dir = vexlan_test::temp_dir("session_cd_boot");
    const std::string disc = vexlan_test::write_boot_disc(
        dir, "game",
        {{"SYSTEM.CNF", vexlan_test::text_file("BOOT = cdrom:\\HELLO.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n")},
         {"HELLO.EXE", vexlan_test::guest_program("hello.exe")}});
    const auto r = run_product(dir, "", "--headless --disc " + disc);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line : {"tty: BIOS: booting from the CD-ROM\n", "tty: BIOS: BOOT = cdrom:\\HELLO.EXE;1\n",
                             "tty: hello from the guest\n", "vexlan runtime: guest called exit(0)\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    std::filesystem::remove_all(dir);
}

// Nothing to start: the BIOS says why on its console and idles until the frame limit ends the session. The limit
// leaves room for the drive's start-up: a second for a disc to spin up, half a second for a shell that stays open.
TEST(session_cd_boot, a_disc_without_a_program_or_an_empty_drive_idles_with_a_message) {
    const auto dir = vexlan_test::temp_dir("session_cd_boot_idle");
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"--disc " + vexlan_test::write_audio_disc(dir),
         "tty: BIOS: not a PlayStation data disc (no ISO9660 volume descriptor at sector 16)\n"},
        {"", "tty: BIOS: no disc in the CD-ROM drive\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_product(dir, "PSX_MAX_FRAMES=120", "--headless " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("vexlan: stopping after 120 frames (PSX_MAX_FRAMES)\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("guest called exit"), std::string::npos) << r.output;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// The text image guard's reference text: the local executable first, else the disc file the configured name or
// SYSTEM.CNF's boot line names, else the warning; the log line names the source and the guest range.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "launch/text_image_guard.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "test_support.h"
#include "tools/disc_image.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> exe_of(size_t size) { return std::vector<uint8_t>(size, 0x5A); }

TEST(text_image_guard, takes_the_text_from_the_first_source_that_has_one) {
    vexlan_test::boot_bus();
    ASSERT_EQ(dirty_ram_text_image_registered(), 0);
    const fs::path dir = vexlan_test::temp_dir("text_image_guard");
    const std::string cnf = "BOOT = CDROM:\\/\\MAIN.EXE;1\r\n";
    vexlan_test::write_file(dir / "boot.bin",
                            disc_image::cooked_to_raw(disc_image::build_iso(
                                {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                                 {"MAIN.EXE", exe_of(2048 + 0x400)},
                                 {"OTHER.EXE", exe_of(2048 + 0x100)}},
                                "GUARD", 40)));
    vexlan_test::write_file(dir / "nocnf.bin", disc_image::cooked_to_raw(disc_image::build_iso(
                                                   {{"OTHER.EXE", exe_of(2048 + 0x100)}}, "GUARD", 40)));
    vexlan_test::write_file(dir / "game.exe", exe_of(2048 + 0x80));
    vexlan_test::write_file(dir / "header_only.exe", exe_of(2048));
    struct Case {
        std::string exe, disc;
        uint32_t address;
        const char* line;
    };
    const std::string d = dir.string() + "/";
    const Case cases[] = {
        {d + "game.exe", d + "boot.bin", 0x80010000, "vexlan: text image guard armed (0x80010000..0x80010080, local EXE)"},
        // A header and nothing else is no text: the disc's boot file is taken instead.
        {d + "header_only.exe", d + "boot.bin", 0x80010000,
         "vexlan: text image guard armed (0x80010000..0x80010400, disc MAIN.EXE)"},
        // The configured name found on the disc wins over SYSTEM.CNF.
        {d + "missing/OTHER.EXE", d + "boot.bin", 0x80010000,
         "vexlan: text image guard armed (0x80010000..0x80010100, disc OTHER.EXE)"},
        {"", d + "nocnf.bin", 0x80010000,
         "vexlan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch will "
         "be conservative"},
        {"", "", 0x80010000,
         "vexlan: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch will "
         "be conservative"},
        // The end is computed in 32 bits from the address as given.
        {d + "game.exe", "", 0xFFFFFFC0u, "vexlan: text image guard armed (0xFFFFFFC0..0x00000040, local EXE)"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        arm_text_image_guard(c.exe.c_str(), c.address, c.disc.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n") << c.exe << " " << c.disc;
    }
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
}

// At session start translated code's own text (the bytes it was made from) stays the reference, and an EXE image an
// earlier session armed is dropped; only without it is the game's EXE taken.
TEST(text_image_guard, a_session_keeps_the_translated_code_own_text) {
    vexlan_test::boot_bus();
    const fs::path exe = vexlan_test::temp_dir("text_image_guard_session") / "game.exe";
    vexlan_test::write_file(exe, exe_of(2048 + 0x40));
    testing::internal::CaptureStdout();
    arm_session_text_guard(exe.c_str(), 0x80010000, "");  // an earlier session of a game without translated text
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dirty_ram_text_image_registered(), 1);
    static uint8_t translated_from[0x40];
    psx_game_text_register(0x10000, translated_from, sizeof translated_from);
    testing::internal::CaptureStdout();
    arm_session_text_guard(exe.c_str(), 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vexlan: text image guard uses the translated code's own text\n");
    EXPECT_EQ(dirty_ram_text_image_registered(), 0);

    psx_game_text_register(0, nullptr, 0);
    testing::internal::CaptureStdout();
    arm_session_text_guard(exe.c_str(), 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexlan: text image guard armed (0x80010000..0x80010040, local EXE)\n");
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
}

}  // namespace

// The kernel-call tier against the built-in BIOS's own event functions: guest programs print the same with the tier
// on as with the kernel answering every call itself.
#include <gtest/gtest.h>

#include <string>

#include "psx_run_driver.h"

namespace {

using vexlan_test::guest_exe;
using vexlan_test::tty_text;

TEST(bios_hle_events, guest_programs_print_the_same_with_the_tier_on_and_off) {
    for (const char* program : {"events.exe", "vblank.exe"}) {
        const std::string args = "--max-frames 600 " + guest_exe(program);
        const auto hle = vexlan_test::run_psx_run(args, "PSX_BIOS_HLE=1");
        const auto lle = vexlan_test::run_psx_run(args, "PSX_BIOS_HLE=0");
        EXPECT_EQ(hle.status, 0) << program << "\n" << hle.output;
        EXPECT_EQ(lle.status, 0) << program << "\n" << lle.output;
        EXPECT_NE(hle.output.find("bios_backend=HLE (LLE fallback)"), std::string::npos) << hle.output;
        EXPECT_NE(lle.output.find("bios_backend=LLE (rovivoiled BIOS)"), std::string::npos) << lle.output;
        EXPECT_FALSE(tty_text(lle.output).empty()) << program;
        EXPECT_EQ(tty_text(hle.output), tty_text(lle.output)) << program;
    }
}

// The boot-shell skip on the built-in BIOS: the kernel starts the program straight away, which runs as before.
TEST(bios_hle_boot_skip, the_kernel_still_starts_the_program) {
    const auto r = vexlan_test::run_psx_run("--max-frames 120 " + guest_exe("hello.exe"),
                                            "PSX_BIOS_HLE=1 PSX_BIOS_HLE_KEEP_INTRO=0");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("bios_backend=HLE (LLE fallback)  bios_boot=HLE (shell skipped)  image=OPENBIOS"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(tty_text(r.output), "hello from the guest\n");
}

}  // namespace

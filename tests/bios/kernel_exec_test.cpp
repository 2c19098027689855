// The BIOS's program functions on a test disc: Load puts a second program in RAM and fills its exec header, Exec runs
// it on the header's stack with two arguments and returns to the caller with its registers, LoadExec loads and runs
// it in one call. The guest program kernel_exec runs side-loaded, interpreted and as its translated executable, and
// once with the kernel interpreted too.
#include <gtest/gtest.h>

#include <string>

#include "cd_boot_disc.h"
#include "psx_run_driver.h"

namespace {

const std::string kTranslated = std::string(VEXLAN_BINARY_DIR) + "/tests/guest/translated/translated_kernel_exec";

TEST(bios_kernel_exec, load_exec_and_load_exec_from_the_disc) {
    const auto dir = vexlan_test::temp_dir("bios_kernel_exec");
    const std::string disc = vexlan_test::write_boot_disc(
        dir, "exec", {{"CHILD.EXE", vexlan_test::read_file(vexlan_test::guest_dir() / "kernel_exec" /
                                                           "kernel_exec_child.exe")}});
    const std::string args =
        "--stats --max-frames 600 --disc " + disc + " " + vexlan_test::guest_exe("kernel_exec.exe");
    const std::string expected =
        "BIOS: cdrom:\\NOPE.EXE;1 is not on the disc\n"
        "load missing 0\n"
        "load 1: text 80100000+800 entry in it 1, bss at 80100800\n"
        "child from Exec: argc 3 argv \"from the parent\" stack top 801c0100, on it 1, bss 0\n"
        "exec 1: sp 1 gp 1 fp 1 kept, saved sp 1\n"
        "child from LoadExec: stack top 801d0080, on it 1, bss 0\n";
    const struct {
        std::string runner, env;
    } runs[] = {
        {std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run", ""},
        {kTranslated, ""},
        {std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run", "PSX_KERNEL_BLESS=0"},  // the kernel interpreted as well
    };
    for (const auto& r : runs) {
        const auto run = vexlan_test::run_command(r.env + " " + r.runner + " " + args + " 2>&1");
        EXPECT_EQ(run.status, 7) << r.runner << " " << r.env << "\n" << run.output;
        EXPECT_EQ(vexlan_test::tty_text(run.output), expected) << r.runner << " " << r.env;
        // Unless told otherwise, the kernel's side runs as the code translated from the BIOS image.
        if (r.env.empty()) {
            EXPECT_NE(run.output.find(" image_misses=0 unknown_dispatches=0 "), std::string::npos) << run.output;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// The built-in BIOS runs as the code translated from its own ROM image: booting it dispatches native functions
// only, and the guest programs print the same as when the kernel's RAM copy is interpreted instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "guest_run_cache.h"
#include "test_support.h"

namespace {

struct Stats {
    unsigned long long static_hits = 0, image_misses = ~0ull, interpreted = 0, segment_misses = ~0ull;
    int unknown = -1;
};

struct GuestRun {
    int status;
    std::string tty;  // the guest's console lines
    Stats stats;
};

GuestRun parse(int status, const std::string& output) {
    GuestRun out{status, "", {}};
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("tty: ", 0) == 0) out.tty += line + "\n";
        std::sscanf(line.c_str(),
                    "psx_run: stats static_hits=%llu image_misses=%llu unknown_dispatches=%d interpreted=%llu "
                    "segment_misses=%llu",
                    &out.stats.static_hits, &out.stats.image_misses, &out.stats.unknown, &out.stats.interpreted,
                    &out.stats.segment_misses);
    }
    return out;
}

// The native boot is the interpreted run the differential tests of the guest programs compare too.
GuestRun run_native(const std::string& name) {
    const vexlan_test::GuestProgramRun r =
        vexlan_test::run_guest_program(std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run", name, 600, false);
    return parse(r.status, r.output);
}

GuestRun run(const std::string& env, const std::filesystem::path& exe) {
    const auto r = vexlan_test::run_command(env + " " + VEXLAN_BINARY_DIR + "/bios/psx_run --stats --max-frames 600 " +
                                            exe.string() + " 2>&1");
    return parse(r.status, r.output);
}

// Every guest program present boots through the translated ROM routines, kernel and shell without one dispatch of
// BIOS image code falling to the interpreter or to the unknown-dispatch trap, or reaching its code through another
// segment than the one it runs in; with kernel bless switched off the
// kernel runs interpreted from RAM, and the program's output and exit status do not change.
TEST(translated_bios, boots_natively_and_matches_the_interpreted_kernel) {
    int programs = 0;
    for (const char* name :
         {"hello", "vblank", "threads", "syscall", "timers", "events", "dma_otc", "kernel_lib", "flush_cache",
          "bios_kernel_heap", "bios_kernel_exceptions", "bios_kernel_events", "bios_kernel_libc", "bios_kernel_printf"}) {
        const auto exe = vexlan_test::guest_dir() / (std::string(name) + ".exe");
        if (!std::filesystem::exists(exe)) continue;
        programs++;
        const GuestRun native = run_native(name);
        EXPECT_EQ(native.status, 0) << name << "\n" << native.tty;
        EXPECT_GT(native.stats.static_hits, 0u) << name;
        EXPECT_EQ(native.stats.image_misses, 0u) << name;
        EXPECT_EQ(native.stats.unknown, 0) << name;
        EXPECT_EQ(native.stats.segment_misses, 0u) << name << ": BIOS code reached away from its home addresses";
        EXPECT_FALSE(native.tty.empty()) << name;

        const GuestRun interpreted = run("PSX_KERNEL_BLESS=0", exe);
        EXPECT_EQ(interpreted.status, native.status) << name;
        EXPECT_EQ(interpreted.tty, native.tty) << name;
        EXPECT_GT(interpreted.stats.image_misses, 0u) << name << ": the kernel should have been interpreted";
        EXPECT_GT(interpreted.stats.interpreted, native.stats.interpreted) << name;
    }
    EXPECT_GE(programs, 1) << "no guest program under " << vexlan_test::guest_dir();
}

}  // namespace

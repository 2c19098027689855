#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct GuestRun {
    vexlan_test::CommandResult result;  // stdout: the register dump with the cycle count
    std::string err, tty;
    std::vector<uint8_t> ram;
};

GuestRun run_busy_frames(const fs::path& dir, const std::string& name, const std::string& options) {
    const fs::path base = dir / name;
    const std::string cmd = std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run --max-frames 200 --dump-regs --dump-ram " +
                            base.string() + ".ram --tty-out " + base.string() + ".txt " + options + " " +
                            (vexlan_test::guest_dir() / "busy_frames.exe").string() + " 2>" + base.string() + ".err";
    GuestRun r{vexlan_test::run_command(cmd), "", "", {}};
    auto text = [](const fs::path& path) {
        auto bytes = vexlan_test::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    };
    r.err = text(base.string() + ".err");
    if (r.result.status != 0) return r;
    r.tty = text(base.string() + ".txt");
    r.ram = vexlan_test::read_file(base.string() + ".ram");
    return r;
}

// A guest saved at frame 30 and loaded back at frame 45 runs frames 30 to 45 again and then ends exactly as an
// uninterrupted run: exit status, registers, cycle count, RAM and the TTY transcript, for both snapshot kinds. The
// guest prints its checksums with a root-counter reading, so any timing left unrestored shows in the transcript.
TEST(snapshot_roundtrip, guest_loaded_back_after_15_frames_ends_as_an_uninterrupted_run) {
    const fs::path dir = vexlan_test::temp_dir("snapshot_roundtrip");
    const GuestRun plain = run_busy_frames(dir, "plain", "");
    ASSERT_EQ(plain.result.status, 0) << plain.err;
    ASSERT_NE(plain.tty.find("round 00000047 sum"), std::string::npos) << plain.tty;
    ASSERT_NE(plain.result.output.find("cycles="), std::string::npos);
    const long lines = std::count(plain.tty.begin(), plain.tty.end(), '\n');

    for (const char* kind : {"compressed", "raw"}) {
        SCOPED_TRACE(kind);
        const std::string raw_flag = std::string(kind) == "raw" ? " --raw-snapshot" : "";
        const GuestRun trip = run_busy_frames(dir, kind, "--save-at 30 --load-at 45" + raw_flag);
        ASSERT_EQ(trip.result.status, 0) << trip.err;
        EXPECT_NE(trip.err.find(std::string("saved a ") + kind + " snapshot at frame 30"), std::string::npos) << trip.err;
        EXPECT_NE(trip.err.find("loaded the frame-30 snapshot at frame 45"), std::string::npos) << trip.err;
        EXPECT_EQ(trip.result.output, plain.result.output);
        EXPECT_TRUE(trip.ram == plain.ram);
        EXPECT_EQ(trip.tty, plain.tty);
        // The lines of frames 30 to 45 reached stderr twice: the load really went back in time.
        size_t echoed = 0;
        for (size_t at = trip.err.find("tty: "); at != std::string::npos; at = trip.err.find("tty: ", at + 1)) echoed++;
        EXPECT_GT(long(echoed), lines + 10);
    }
    fs::remove_all(dir);
}

}  // namespace

// The executable as a new player first meets it, run as a child without a display: the usage, the one-line refusals
// of words it cannot take and of discs it cannot play, and a normal run that prints only what a player needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct CmdlineRun {
    int status;
    std::string out, err;
};

// The product in a folder of its own, with no display: a window it tried to open would fail on X11 instead of
// finding another video driver.
CmdlineRun run_cmdline_product(const std::string& env, const std::string& args) {
    const fs::path dir = vexlan_test::temp_dir("cmdline_product");
    const auto r = vexlan_test::run_command(
        "cd " + dir.string() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u PSX_SESSION_DIAG " + env +
        " timeout 120 " + std::string(VEXLAN_PRODUCT) + " " + args + " >out.txt 2>err.txt");
    auto text = [&](const char* name) {
        const auto bytes = vexlan_test::read_file(dir / name);
        return std::string(bytes.begin(), bytes.end());
    };
    return {r.status, text("out.txt"), text("err.txt")};
}

std::string cmdline_guest(const char* name) { return (vexlan_test::guest_dir() / (std::string(name) + ".exe")).string(); }

TEST(cmdline_help, the_usage_lists_the_options_and_needs_no_display) {
    for (const char* word : {"--help", "-h"}) {
        const CmdlineRun r = run_cmdline_product("", std::string("--disc /nonexistent.cue ") + word);
        EXPECT_EQ(r.status, 0) << word << "\n" << r.err;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
        for (const char* option : {"--disc PATH", "--bios PATH", "--game PATH", "--no-launcher", "--headless",
                                   "--renderer NAME", "--memcard-dir DIR", "--help"})
            EXPECT_NE(r.out.find("\n  " + std::string(option) + " "), std::string::npos) << option << "\n" << r.out;
    }
}

// A word the executable cannot take ends it with status 2 and one line naming the word, before anything starts.
TEST(cmdline_refusals, a_word_it_cannot_take_is_named_in_one_line) {
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"--bogus", "vexlan: unknown option --bogus; see --help\n"},
        {"--headless -x", "vexlan: unknown option -x; see --help\n"},
        {"help", "vexlan: \"help\" is neither an option nor a file (a bare word names the BIOS image); see --help\n"},
        {"--headless --disc", "vexlan: --disc needs a value (PATH); see --help\n"},
    };
    for (const auto& c : cases) {
        const CmdlineRun r = run_cmdline_product("", c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// Without the launcher a disc that cannot be played ends the run with status 2 and one line naming the file and the
// reason, before the BIOS loads or a window opens.
TEST(cmdline_bad_disc, a_disc_that_cannot_be_played_is_refused_in_one_line) {
    const fs::path dir = vexlan_test::temp_dir("cmdline_bad_disc");
    std::vector<uint8_t> noise(1 << 20);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = uint8_t(i * 2654435761u >> 13);
    vexlan_test::write_file(dir / "garbage.iso", noise);
    const std::string sheet = "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    vexlan_test::write_file(dir / "tracks.cue", std::vector<uint8_t>(sheet.begin(), sheet.end()));
    const std::string garbage = (dir / "garbage.iso").string(), tracks = (dir / "tracks.cue").string();
    const struct {
        std::string args, line;
    } cases[] = {
        {"--no-launcher --disc /nonexistent/game.cue", "vexlan: cannot play /nonexistent/game.cue: no such file\n"},
        {"--no-launcher --disc " + garbage,
         "vexlan: cannot play " + garbage + ": no ISO9660 volume was found, so it is not a PlayStation disc image\n"},
        {"--no-launcher --disc " + tracks,
         "vexlan: cannot play " + tracks + ": The cue sheet \"tracks.cue\" references files that are not next to it: "
         "\"gone.bin\".\n"},
        {"--headless --disc " + garbage,
         "vexlan: cannot play " + garbage + ": no ISO9660 volume was found, so it is not a PlayStation disc image\n"},
        {"--no-launcher --disc " + dir.string(), "vexlan: cannot play " + dir.string() + ": it is a folder, not a disc "
                                                 "image\n"},
    };
    for (const auto& c : cases) {
        // A disc taken in spite of all would boot into a BIOS that waits for ever: the frame limit ends that run.
        const CmdlineRun r = run_cmdline_product("SDL_VIDEODRIVER=x11 PSX_MAX_FRAMES=300", c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out, "") << c.args;  // no BIOS loaded, no renderer or window
    }
}

// The lines a developer reads: the build identity, the BIOS backend and thread scheduler, what save states are bound
// to, the precision features when all are off, the BIOS file and first PC, the renderer asked for, the CPU's state
// and slice counters at the end.
const char* const kDiagnosticLines[] = {"main() entered",         "execution=ENHANCED",  "identity=",
                                        "bios_backend=",          "thread scheduler",    "save states of this disc",
                                        "geometry correction",    "execution completed", "[slice diag]",
                                        "loading BIOS from",      "executing from PC=",  "renderer backend requested"};

TEST(first_hour, a_short_run_prints_no_diagnostic_lines_unless_asked) {
    const std::string demo = (fs::path(VEXLAN_BINARY_DIR) / "demo" / "demo.cue").string();
    if (!fs::exists(demo)) GTEST_SKIP() << "no demo disc in this tree (built without the guest toolchain)";
    const std::string args = "--headless --disc " + demo;
    const CmdlineRun plain = run_cmdline_product("PSX_MAX_FRAMES=30", args);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("vexlan: stopping after 30 frames"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("vexlan: renderer = software\n"), std::string::npos) << plain.out;  // what draws
    const CmdlineRun asked = run_cmdline_product("PSX_MAX_FRAMES=30 PSX_SESSION_DIAG=1", args);
    ASSERT_EQ(asked.status, 0) << asked.out << asked.err;
    for (const char* line : kDiagnosticLines) {
        EXPECT_EQ((plain.out + plain.err).find(line), std::string::npos) << line << "\n" << plain.out << plain.err;
        EXPECT_NE((asked.out + asked.err).find(line), std::string::npos) << line << "\n" << asked.out << asked.err;
    }
    // A switch that chooses the BIOS backend or the scheduler is answered with what it got.
    const CmdlineRun hle = run_cmdline_product("PSX_BIOS_HLE=1 PSX_HLE_SCHEDULER=1", "--headless --disc " +
                                               cmdline_guest("hello"));
    EXPECT_NE(hle.out.find("vexlan: bios_backend=HLE"), std::string::npos) << hle.out;
    EXPECT_NE(hle.out.find("vexlan: thread scheduler = HLE"), std::string::npos) << hle.out;
}

// Without a sound device the game plays silent and says so once, without the sound library's own error lines.
TEST(first_hour, without_a_sound_device_audio_is_off_in_one_line) {
    const CmdlineRun r = run_cmdline_product("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa AUDIODEV=vexlan_no_such_device",
                              "--no-launcher --disc " + cmdline_guest("hello"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("present cadence"), std::string::npos) << r.out;  // a window's pacing is a developer's line
    const std::string line = "vexlan: audio is off: no sound device could be opened (";
    const size_t at = r.err.find(line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << r.err;
}

}  // namespace

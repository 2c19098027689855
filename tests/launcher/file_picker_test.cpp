#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_ui.h"
#include "test_support.h"

namespace {

struct PatternCase {
    std::vector<std::string> patterns;
    const char* name;
    bool listed;
};

TEST(file_picker_patterns, only_a_leading_star_is_special) {
    const PatternCase cases[] = {
        {{"*.*"}, "README", true},  // "*.*" takes names without a dot too
        {{"*"}, "anything", true},
        {{""}, "x.bin", true},
        {{}, "x.bin", true},
        {{"*.cue"}, "Game (Disc 1).CUE", true},
        {{"*.cue", "*.bin"}, "/games/DISC.BIN", true},
        {{"*.cue", "*.bin"}, "disc.iso", false},
        {{"*.cue"}, "cue", false},
        {{"*.cue"}, "disc.cue.txt", false},
        {{"disc?.bin"}, "disc1.bin", false},  // '?' is no wildcard
        {{"disc?.bin"}, "DISC?.BIN", true},
        {{"scph*.bin"}, "scph1001.bin", false},  // nor is a '*' inside
        {{"scph*.bin"}, "scph*.bin", true},
        {{"bios.rom"}, "BIOS.ROM", true},
        {{"*x*"}, "*x*", true},  // a leading-'*' pattern whose ending does not fit still matches itself
        {{"*x*"}, "abx", false},
    };
    for (const PatternCase& c : cases) {
        PickRequest request;
        request.patterns = c.patterns;
        open_builtin_picker(nullptr, std::move(request));
        EXPECT_EQ(builtin_picker_matches(c.name), c.listed)
            << c.name << " with " << (c.patterns.empty() ? "(none)" : c.patterns[0]);
        builtin_picker_finish(nullptr);
    }
}

// Fake dialog programs in a temp folder that is the whole search path: each records its arguments and answers as
// told. The desktop dialogs are wanted: a launcher window run earlier may have asked for the built-in picker.
struct FakeDesktop {
    std::filesystem::path dir = vexlan_test::temp_dir("file_picker_native");
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const bool had_builtin = std::getenv("KORVI_UI_BUILTIN_FILE_PICKER") != nullptr;
    std::string saved_builtin = had_builtin ? std::getenv("KORVI_UI_BUILTIN_FILE_PICKER") : "";
    FakeDesktop() {
        setenv("PATH", dir.c_str(), 1);
        unsetenv("KORVI_UI_BUILTIN_FILE_PICKER");
    }
    ~FakeDesktop() {
        setenv("PATH", saved_path.c_str(), 1);
        if (had_builtin) setenv("KORVI_UI_BUILTIN_FILE_PICKER", saved_builtin.c_str(), 1);
        unsetenv("XDG_SESSION_DESKTOP");
        unsetenv("XDG_CURRENT_DESKTOP");
    }
    void program(const char* name, const char* answer, int status) {
        const auto path = dir / name;
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   (dir / (std::string(name) + ".args")).string() + "'\nprintf '" + answer +
                                   "'\nexit " + std::to_string(status) + "\n";
        vexlan_test::write_file(path, std::vector<uint8_t>(script.begin(), script.end()));
        chmod(path.c_str(), 0755);
    }
    std::string args(const char* name) const {
        std::error_code ec;
        if (!std::filesystem::exists(dir / (std::string(name) + ".args"), ec)) return "(not run)";
        const auto bytes = vexlan_test::read_file(dir / (std::string(name) + ".args"));
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST(file_picker_native, desktop_choice_arguments_and_answers) {
    FakeDesktop d;
    char out[256] = "stale";
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);  // nothing installed
    EXPECT_STREQ(out, "");

    d.program("zenity", "/games/a b.cue\\nsecond line\\n", 0);
    d.program("kdialog", "/kde/pick.cue\\n", 0);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    const char* patterns[] = {"*.cue", "*.CHD"};
    EXPECT_EQ(launcher_try_pick_file("Pick; rm -rf ~", patterns, 2, "Discs", out, sizeof out), 1);
    EXPECT_STREQ(out, "/games/a b.cue");
    EXPECT_EQ(d.args("zenity"), "--file-selection\n--title=Pick; rm -rf ~\n--file-filter=Discs | *.cue *.CHD\n");
    EXPECT_EQ(d.args("kdialog"), "(not run)");

    setenv("XDG_SESSION_DESKTOP", "plasma", 1);  // takes precedence over XDG_CURRENT_DESKTOP
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "/kde/pick.cue");
    EXPECT_EQ(d.args("kdialog"), "--getsavefilename\n.\n*\n--title\nSave file\n");

    std::filesystem::remove(d.dir / "kdialog");
    EXPECT_EQ(launcher_try_pick_folder_in(nullptr, "/start", out, sizeof out), 1);  // KDE without kdialog
    EXPECT_EQ(d.args("zenity"), "--file-selection\n--directory\n--title=Select folder\n--filename=/start/\n");

    d.program("zenity", "", 1);  // cancelled
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 0);
    EXPECT_EQ(d.args("zenity"), "--file-selection\n--title=Select file\n--file-filter=*\n--file-filter=All files | *\n");
    EXPECT_FALSE(launcher_pick_rom(out, sizeof out, "ignored"));
    EXPECT_EQ(d.args("zenity"), "--file-selection\n--title=Select game file\n--file-filter=*\n--file-filter=All files | *\n");
    d.program("zenity", "", 0);  // no path printed
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);
    d.program("zenity", "x", 5);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out, sizeof out), -1);

    // A picked file outside the filter is refused.
    setenv("RAZ_TEST_HIDDEN", "1", 1);
    d.program("zenity", "/games/notes.txt\\n", 0);
    EXPECT_EQ(launcher_try_pick_file(nullptr, patterns, 2, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(file_picker_native, pick_requests_fall_back_to_the_builtin_picker) {
    FakeDesktop d;
    std::string picked = "(not called)";
    auto request = [&picked] {
        PickRequest r;
        r.patterns = {"*.cue"};
        r.on_pick = [&picked](const char* path) { picked = path ? path : "(cancelled)"; };
        return r;
    };
    d.program("zenity", "/games/x.cue\\n", 0);
    ui_pick(nullptr, request());
    EXPECT_EQ(picked, "/games/x.cue");
    EXPECT_FALSE(builtin_picker_is_open());

    d.program("zenity", "", 1);
    ui_pick(nullptr, request());
    EXPECT_EQ(picked, "(cancelled)");

    picked = "(not called)";
    d.program("zenity", "", 9);  // cannot run: the built-in picker takes the same request
    ui_pick(nullptr, request());
    EXPECT_EQ(picked, "(not called)");
    ASSERT_TRUE(builtin_picker_is_open());
    builtin_picker_finish("/b/y.cue");
    EXPECT_EQ(picked, "/b/y.cue");

    std::filesystem::remove(d.dir / "zenity.args");
    setenv("KORVI_UI_BUILTIN_FILE_PICKER", "1", 1);
    ui_pick(nullptr, request());
    EXPECT_TRUE(builtin_picker_is_open());
    EXPECT_EQ(d.args("zenity"), "(not run)");
    builtin_picker_finish(nullptr);
    unsetenv("KORVI_UI_BUILTIN_FILE_PICKER");
}

TEST(file_picker_native, extension_check_and_child_environment) {
    const struct {
        const char* path;
        std::vector<const char*> patterns;
        bool ok;
    } cases[] = {{"/g/Game.cue", {"*.CUE"}, true},       {"/g/game.cue.bak", {"*.cue"}, false},
                 {"/g/cue", {"*.cue"}, false},           {"/g/any.thing", {"*"}, true},
                 {"/g/README", {"*.*"}, true},           {"/g.d/disc", {"*.d"}, false},
                 {"/g/disc1.bin", {"disc?.bin"}, false}, {"/g/x.iso", {"", "*.bin", "*.iso"}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(launcher_picker_extension_ok(c.path, c.patterns.data(), int(c.patterns.size())), c.ok) << c.path;

    const char* env[] = {"HOME=/h", "LD_PRELOAD=/x.so", "APPDIR=/app", "LD_PRELOADX=1", "LD_LIBRARY_PATH=/bundle",
                         "KORVI_HOST_LD_LIBRARY_PATH=/usr/lib", nullptr};
    EXPECT_EQ(launcher_picker_child_env(env),
              (std::vector<std::string>{"HOME=/h", "LD_PRELOADX=1", "LD_LIBRARY_PATH=/usr/lib"}));
}

}  // namespace

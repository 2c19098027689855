#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(launcher_picker, start_point_patterns_and_finish) {
    const fs::path dir = vexlan_test::temp_dir("launcher_picker");
    vexlan_test::write_file(dir / "Game.CUE", {1});
    LauncherModel model{};
    std::string picked = "(not called)";
    int calls = 0;
    PickRequest request;
    request.start_path = (dir / "Game.CUE").string();
    request.patterns = {"*.cue", "*.bin"};
    request.filter_label = "disc images";
    request.on_pick = [&](const char* path) {
        calls++;
        picked = path ? path : "(cancelled)";
    };
    open_builtin_picker(&model, std::move(request));
    ASSERT_TRUE(builtin_picker_is_open());
    const BuiltinPickerView view = builtin_picker_view();
    EXPECT_EQ(view.folder, dir.string());  // a file as start point opens its folder with the file chosen
    EXPECT_EQ(view.file, (dir / "Game.CUE").string());
    EXPECT_EQ(view.title, "Select file");

    const std::pair<const char*, bool> names[] = {{"a.cue", true}, {"/x/B.BIN", true}, {"c.iso", false},
                                                  {"cue", false},   {"d.cue.txt", false}};
    for (const auto& [name, match] : names) EXPECT_EQ(builtin_picker_matches(name), match) << name;

    builtin_picker_finish((dir / "Game.CUE").c_str());
    EXPECT_FALSE(builtin_picker_is_open());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(picked, (dir / "Game.CUE").string());

    // A new pick drops the old callback; Cancel reports null; folders fall back to the home folder.
    PickRequest folder;
    folder.kind = 2;
    folder.start_path = (dir / "missing").string();
    folder.on_pick = [&](const char* path) { picked = path ? path : "(cancelled)"; };
    setenv("HOME", dir.c_str(), 1);
    open_builtin_picker(nullptr, std::move(folder));
    EXPECT_EQ(builtin_picker_view().title, "Select folder");
    EXPECT_EQ(builtin_picker_view().folder, dir.string());
    EXPECT_TRUE(builtin_picker_matches("anything.txt"));  // no patterns
    builtin_picker_finish(nullptr);
    EXPECT_EQ(picked, "(cancelled)");
}

TEST(launcher_picker, a_game_file_request_starts_at_an_existing_file_only) {
    const fs::path dir = vexlan_test::temp_dir("launcher_picker_rom");
    vexlan_test::write_file(dir / "Game.cue", {1});
    vexlan_test::write_file(dir / "Hint.cue", {1});
    LauncherModel m{};
    const char* patterns[] = {"*.cue", nullptr, "*.bin", "*.chd"};
    struct Case {
        std::string rom, hint, start;
    };
    const std::string game = (dir / "Game.cue").string(), hint = (dir / "Hint.cue").string();
    const Case cases[] = {
        {game, hint, game},
        {(dir / "gone.cue").string(), hint, hint},
        {dir.string(), dir.string(), ""},  // folders are no start
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::snprintf(m.rom_path, sizeof m.rom_path, "%s", c.rom.c_str());
        setenv("KORVI_DISC_HINT", c.hint.c_str(), 1);
        const PickRequest r = rom_pick_request(&m, nullptr, patterns, 3, nullptr);
        EXPECT_EQ(r.start_path, c.start) << c.rom << " / " << c.hint;
        EXPECT_EQ(r.title, "Select game file");
        EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));  // nulls skipped, count honoured
        EXPECT_EQ(r.filter_label, "");
        EXPECT_EQ(r.kind, 0);
    }
    unsetenv("KORVI_DISC_HINT");
}

// The page-level requests, answered by the built-in picker (forced, so no desktop dialog runs).
TEST(launcher_picker, file_folder_and_lobby_requests_reach_their_callbacks) {
    const fs::path dir = vexlan_test::temp_dir("launcher_picker_requests");
    vexlan_test::write_file(dir / "Other.cue", {1});
    setenv("KORVI_UI_BUILTIN_FILE_PICKER", "1", 1);
    LauncherModel m{};
    std::string got = "(not called)";
    ui_pick_file(&m, "Select shader", {"*.glsl"}, "Shaders", [&](const char* p) { got = p ? p : "(cancelled)"; });
    ASSERT_TRUE(builtin_picker_is_open());
    EXPECT_EQ(builtin_picker_view().title, "Select shader");
    EXPECT_TRUE(builtin_picker_matches("crt.GLSL"));
    EXPECT_FALSE(builtin_picker_matches("crt.png"));
    builtin_picker_finish("/s/crt.glsl");
    EXPECT_EQ(got, "/s/crt.glsl");

    ui_pick_folder(&m, "Capture folder", [&](const char* p) { got = p ? p : "(cancelled)"; });
    EXPECT_EQ(builtin_picker_view().title, "Capture folder");
    EXPECT_TRUE(builtin_picker_matches("anything.bin"));
    builtin_picker_finish(nullptr);
    EXPECT_EQ(got, "(cancelled)");

    // The lobby's game file: "Select Disc" over disc images; a pick becomes the chosen disc, a cancel keeps it.
    KorviLauncherCGameInfo game{};
    game.console_name = "PLAYSTATION";
    game.media_noun = "Disc";
    KorviLauncherCSettings settings{};
    launcher_model_init(&m, &settings, &game, nullptr);
    lobby_pick_game_rom(&m);
    EXPECT_EQ(builtin_picker_view().title, "Select Disc");
    EXPECT_TRUE(builtin_picker_matches("a.chd"));
    EXPECT_FALSE(builtin_picker_matches("a.txt"));
    builtin_picker_finish((dir / "Other.cue").c_str());
    EXPECT_EQ(std::string(m.rom_path), (dir / "Other.cue").string());
    lobby_pick_game_rom(&m);
    builtin_picker_finish(nullptr);
    EXPECT_EQ(std::string(m.rom_path), (dir / "Other.cue").string());
    unsetenv("KORVI_UI_BUILTIN_FILE_PICKER");
}

TEST(launcher_picker, folder_urls_escape_unsafe_bytes_and_check_the_folder) {
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/home/a b/\xC3\x9C", "file:///home/a%20b/%C3%9C"},
        {"/tmp/./x/../y", "file:///tmp/y"},
        {"C:/x", "file:///C:/x"},
        {"", "file:///"},
        {"/a:b/c:", "file:///a%3Ab/c%3A"},
        {"x:", "file:///x%3A"},
        {"/q?#%", "file:///q%3F%23%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;

    const fs::path dir = vexlan_test::temp_dir("launcher_picker_url");
    vexlan_test::write_file(dir / "file.txt", {1});
    std::string url = "old", error = "old";
    EXPECT_TRUE(launcher_directory_url(dir.c_str(), &url, &error));
    EXPECT_EQ(url, launcher_directory_path_url(dir.string()));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(launcher_directory_url((dir / "file.txt").c_str(), &url, &error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    EXPECT_EQ(url, "");
    EXPECT_FALSE(launcher_directory_url((dir / "missing").c_str(), &url, &error));
    EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_FALSE(launcher_directory_url("", &url, &error));
    EXPECT_EQ(error, "No folder selected.");
}

}  // namespace

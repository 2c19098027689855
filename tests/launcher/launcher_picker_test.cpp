#include <gtest/gtest.h>

#include <string>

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

}  // namespace

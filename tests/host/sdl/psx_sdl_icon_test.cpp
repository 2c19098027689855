// Where the window icon is found: beside the program or the AppImage holding it, in the three places in order, and
// the first search's answer kept for the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/sdl/psx_sdl.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "png";
}

TEST(window_icon, the_search_takes_the_first_of_three_places) {
    const fs::path root = vexlan_test::temp_dir("window_icon");
    const fs::path bin = root / "app" / "bin";
    fs::create_directories(bin);
    const std::string argv0 = (bin / "psx-runtime").string();
    unsetenv("APPIMAGE");
    EXPECT_EQ(find_icon_png(argv0.c_str()), "");
    touch(root / "app" / "assets" / "vexlan.png");  // base/../assets: found last
    EXPECT_EQ(find_icon_png(argv0.c_str()), (bin / ".." / "assets" / "vexlan.png").string());
    touch(bin / "vexlan.png");
    EXPECT_EQ(find_icon_png(argv0.c_str()), (bin / "vexlan.png").string());
    touch(bin / "assets" / "vexlan.png");
    EXPECT_EQ(find_icon_png(argv0.c_str()), (bin / "assets" / "vexlan.png").string());
    fs::create_directories(root / "dironly" / "vexlan.png");  // a directory of that name is no icon
    EXPECT_EQ(find_icon_png((root / "dironly" / "x").string().c_str()), "");

    // Inside an AppImage the program's own path is not looked at.
    setenv("APPIMAGE", (root / "app" / "Game.AppImage").string().c_str(), 1);
    EXPECT_EQ(find_icon_png(argv0.c_str()), (root / "app" / "assets" / "vexlan.png").string());
    setenv("APPIMAGE", "", 1);  // empty: ignored
    EXPECT_EQ(find_icon_png(argv0.c_str()), (bin / "assets" / "vexlan.png").string());
    unsetenv("APPIMAGE");

    psx_window_icon_reset();  // a session earlier in the process may have searched already
    const std::string first = psx_window_icon_path(argv0.c_str());
    EXPECT_EQ(first, (bin / "assets" / "vexlan.png").string());
    EXPECT_EQ(std::string(psx_window_icon_path("/elsewhere/prog")), first) << "kept from the first search";
    psx_apply_window_icon(nullptr, argv0.c_str());  // no window: nothing happens
    psx_window_icon_reset();
}

}  // namespace

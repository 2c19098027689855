// The assets/ folder the build makes beside the product: with it the launcher finds every picture and font it
// looks for, at display scale 1 and 2; without it each falls back. Screenshots stay in launcher-artifacts/ of the
// test's working directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/image_read.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"
#include "launcher_product_fixture.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

struct AssetCase {
    const char* tag;
    const char* scale;
    bool shipped;        // the build's assets folder, else an empty one
    size_t missing;      // pictures the launcher does not find
};

TEST(launcher_assets, the_build_ships_every_picture_and_font_the_launcher_looks_for) {
    const fs::path shipped = fs::path(VEXLAN_BINARY_DIR);
    ASSERT_TRUE(fs::exists(shipped / "assets/img/boxart.tga")) << "the launcher_assets target was not built";
    const AssetCase cases[] = {{"scale1", "1", true, 0}, {"scale2", "2", true, 0}, {"none", "1", false, 10}};
    const fs::path out = fs::current_path() / "launcher-artifacts";
    fs::create_directories(out);
    for (const AssetCase& c : cases) {
        SCOPED_TRACE(c.tag);
        ProductLauncher product("launcher_assets");
        const fs::path base = c.shipped ? shipped : product.dir / "empty";
        fs::create_directories(base);
        launcher_set_asset_base(base.c_str());
        setenv("RAZ_FORCE_USABLE_BOUNDS", "1280x800", 1);
        setenv("RAZ_FORCE_DISPLAY_SCALE", c.scale, 1);
        const fs::path png = out / (std::string("assets-") + c.tag + ".png");
        fs::remove(png);
        launcher_ui_forget_items();
        HostStartupState st = product.fresh();
        const int code = product.run(st, "draw:shots;size:1280x800;wait:3;shot:" + png.string() + ";quit");
        EXPECT_TRUE(code == 0 || code == 1) << code;
        const std::vector<std::string> missing = launcher_assets_missing();
        EXPECT_EQ(missing.size(), c.missing) << (missing.empty() ? "" : missing.front());
        const LauncherFontPaths fonts = launcher_font_paths();
        // The header's brand row shows the mark only when its picture is there.
        EXPECT_EQ(launcher_ui_item_frame("brand_mark") != 0, c.shipped);
        if (c.shipped) {
            EXPECT_EQ(fonts.main, (shipped / "assets/fonts/DejaVuSans.ttf").string());
            EXPECT_EQ(fonts.symbols, fonts.main);
            // The flag sheet is made only where the colour emoji font and its libraries are installed.
            EXPECT_EQ(korvi_emoji_flags_available() != 0, fs::exists(shipped / "assets/img/flags.png"));
        } else {
            EXPECT_EQ(fonts.main.rfind(base.string(), 0), std::string::npos) << fonts.main;
        }
        int w = 0, h = 0;
        EXPECT_TRUE(image_read_size_file(png.c_str(), kImagePng, &w, &h) && w > 0 && h > 0) << png;
        launcher_set_asset_base(nullptr);
        korvi_emoji_reset();
        unsetenv("RAZ_FORCE_DISPLAY_SCALE");
        unsetenv("RAZ_FORCE_USABLE_BOUNDS");
    }
}

}  // namespace

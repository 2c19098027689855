// `[video] fov_scale` of game.toml: the value, or 1.0 with one warning naming the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/projection_scale.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(widescreen_fov_scale_config, reads_the_scale_or_falls_back_to_one) {
    struct Case {
        const char* toml;
        double scale;
        const char* warning;  // part of the one stderr line; "" for none
    } cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0, ""},
        {"[video]\nfov_scale = 1.25\n", 1.25, ""},
        {"[video]\nfov_scale = 2\n", 2.0, ""},
        {"[video]\nfov_scale = 8.0001\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = 0\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = -1\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = nan\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "(must be a number)"},
        {"[game]\nname = \"x\"\n", 1.0, ""},
        {"[video]\nvsync = 1\n", 1.0, ""},
        {"video = 3\n", 1.0, "ignored ("},
        {"[video\n", 1.0, "ignored ("},
    };
    const fs::path dir = vexlan_test::temp_dir("fov_scale");
    const fs::path file = dir / "game.toml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string text = c.toml;
        vexlan_test::write_file(file, std::vector<uint8_t>(text.begin(), text.end()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_projection_scale_load_config(file.string().c_str()), c.scale);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!*c.warning) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(err.rfind("vexlan: [video] fov_scale ignored (", 0), 0u) << err;
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        EXPECT_NE(err.find("; using 1.0 (faithful)\n"), std::string::npos) << err;
        if (c.warning[0] == '(') {
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // our own reasons: one line
        }
    }
    // A missing file is an error too, naming the file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config((dir / "absent.toml").string().c_str()), 1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("absent.toml"), std::string::npos);
}

}  // namespace

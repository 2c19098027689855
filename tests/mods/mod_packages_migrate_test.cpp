// The one-time carry-over of the old [video]/[audio] enhancement keys of settings.toml into the built-in
// features' selections.
#include <gtest/gtest.h>

#include "mod_package_fixture.h"
#include "mods/mod_packages.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;

namespace {

std::string choice(const std::string& feature, const std::string& id, const std::vector<std::string>& values) {
    std::string text = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                       "\"\ntype = \"choice\"\ndefault = \"" + values[0] + "\"\n";
    for (const std::string& v : values) text += "[[option.choice]]\nvalue = \"" + v + "\"\nlabel = \"" + v + "\"\n";
    return text;
}

std::string integer(const std::string& feature, const std::string& id, int max) {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 1\nmax = " + std::to_string(max) + "\ndefault = 1\n";
}

std::string boolean(const std::string& feature, const std::string& id) {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"boolean\"\n";
}

std::string feature(const std::string& id) { return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n"; }

// The built-in feature packages with the options the migration fills.
fs::path builtin_root() {
    const fs::path root = vexlan_test::fresh_mods_root("migrate") / "mods";
    const auto add = [&](const std::string& id, const std::string& tables) {
        vexlan_test::write_mod_package(root, "bundled", id, "1.0.0", vexlan_test::mod_manifest(id, "1.0.0", tables));
    };
    add("psx.enhancement.image-filtering",
        feature("image-filtering") + choice("image-filtering", "texture_filtering", {"nearest", "bilinear"}) +
            choice("image-filtering", "dithering", {"off", "native", "fine"}) +
            choice("image-filtering", "smoothing", {"sharp", "smooth"}));
    add("psx.enhancement.crt-filter", feature("crt-filter") + choice("crt-filter", "scanlines", {"off", "on"}) +
                                          integer("crt-filter", "scanline_strength", 100));
    add("psx.enhancement.pgxp", feature("pgxp") + boolean("pgxp", "geometry") + boolean("pgxp", "perspective"));
    add("psx.feature.rewind", feature("rewind") + integer("rewind", "buffer", 60));
    return root;
}

struct Migration {
    fs::path root = builtin_root();
    ModPackageManager manager{root};
    bool run(const std::string& settings, std::string* error = nullptr) {
        EXPECT_TRUE(manager.scan());
        vexlan_test::write_file(root.parent_path() / "settings.toml", std::vector<uint8_t>(settings.begin(), settings.end()));
        return migrate_legacy_video_settings(manager, root.parent_path() / "settings.toml", error);
    }
    std::string value(const std::string& package, const std::string& feature, const std::string& option) {
        return manager.feature_option_value(package, feature, option);
    }
};

}  // namespace

TEST(mod_selection_migration, old_keys_become_feature_choices) {
    Migration r;
    ASSERT_TRUE(r.run("[video]\nantialiasing = true\ndithering = \"scaled\"\nscanlines = true\nscanline_strength = 0.0\n"
                      "perspective_texturing = true\nrewind = false\nrewind_depth = 30\n"));
    ModPackageManager& m = r.manager;
    EXPECT_TRUE(m.feature_enabled("psx.enhancement.image-filtering", "image-filtering"));
    EXPECT_EQ(r.value("psx.enhancement.image-filtering", "image-filtering", "smoothing"), "smooth");
    EXPECT_EQ(r.value("psx.enhancement.image-filtering", "image-filtering", "dithering"), "native");
    EXPECT_EQ(r.value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), "1");
    EXPECT_EQ(r.value("psx.enhancement.crt-filter", "crt-filter", "scanlines"), "off");
    EXPECT_TRUE(m.feature_enabled("psx.enhancement.pgxp", "pgxp"));
    EXPECT_EQ(r.value("psx.enhancement.pgxp", "pgxp", "geometry"), "false");
    EXPECT_EQ(r.value("psx.enhancement.pgxp", "pgxp", "perspective"), "true");
    EXPECT_FALSE(m.feature_enabled("psx.feature.rewind", "rewind"));
    EXPECT_EQ(r.value("psx.feature.rewind", "rewind", "buffer"), "30");
    EXPECT_TRUE(fs::exists(r.root / "state.toml"));

    // A second run finds the stored choices and writes nothing.
    fs::remove(r.root / "state.toml");
    const ModSelections before = m.selections;
    ASSERT_TRUE(migrate_legacy_video_settings(m, r.root.parent_path() / "settings.toml"));
    EXPECT_EQ(m.selections, before);
    EXPECT_FALSE(fs::exists(r.root / "state.toml"));
}

TEST(mod_selection_migration, strengths_stored_choices_and_failures) {
    struct Case {
        const char* strength;
        const char* stored;  // "" when dropped
    };
    for (const Case& c : {Case{"0.004", "1"}, Case{"0.5", "50"}, Case{"1.5", ""}, Case{"\"0.25x\"", "25"}}) {
        Migration r;
        ASSERT_TRUE(r.run(std::string("[video]\nscanline_strength = ") + c.strength + "\n")) << c.strength;
        EXPECT_EQ(r.manager.selections.count("psx.enhancement.crt-filter"), std::string(c.stored).empty() ? 0u : 1u);
        if (!std::string(c.stored).empty()) {
            EXPECT_EQ(r.value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), c.stored);
        }
    }
    {  // a stored feature choice wins over the old keys; the others still migrate
        Migration r;
        r.manager.selections["psx.enhancement.crt-filter"].features["crt-filter"] = {false, true, {}, {}};
        ASSERT_TRUE(r.run("[video]\nscanlines = true\ngeometry_correction = false\n"));
        EXPECT_FALSE(r.manager.feature_enabled("psx.enhancement.crt-filter", "crt-filter"));
        EXPECT_TRUE(r.manager.selections.at("psx.enhancement.pgxp").features.at("pgxp").enabled_set);
        EXPECT_FALSE(r.manager.feature_enabled("psx.enhancement.pgxp", "pgxp"));
    }
    {  // no number in the strength text: nothing changes
        Migration r;
        std::string error;
        EXPECT_FALSE(r.run("[video]\nantialiasing = true\nscanline_strength = \"strong\"\n", &error));
        EXPECT_EQ(error.rfind("legacy video settings: ", 0), 0u) << error;
        EXPECT_TRUE(r.manager.selections.empty());
    }
    {  // no settings file: nothing to do
        Migration r;
        ASSERT_TRUE(r.manager.scan());
        EXPECT_TRUE(migrate_legacy_video_settings(r.manager, r.root / "missing.toml"));
        EXPECT_FALSE(fs::exists(r.root / "state.toml"));
    }
}

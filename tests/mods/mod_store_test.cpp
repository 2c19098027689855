// The package store: scanning bundled/ and installed/, path checks, developer-channel stripping, version choice,
// dormant selections, the move of the old packages/ tree, and removal of versions.
#include <gtest/gtest.h>

#include "mod_package_fixture.h"
#include "mods/mod_packages.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;
using vexlan_test::fresh_mods_root;
using vexlan_test::mod_manifest;
using vexlan_test::write_mod_package;

namespace {

const std::string kFeatures =
    "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
    "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n"
    "[[option]]\nfeature = \"dev\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"
    "[[patch]]\nfeature = \"dev\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
    "[[plugin]]\nfeature = \"main\"\nid = \"keep\"\n[[plugin]]\nfeature = \"dev\"\nid = \"drop\"\n";

}  // namespace

TEST(mod_store, scan_catalogues_matching_folders_and_warns_about_the_rest) {
    const fs::path root = fresh_mods_root("scan");
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());  // neither tree exists
    EXPECT_TRUE(manager.catalog.empty());

    write_mod_package(root, "installed", "foo", "1.0.0", mod_manifest("foo", "1.0.1", ""));  // version differs
    write_mod_package(root, "installed", "foo", "1.0.1", mod_manifest("foo", "1.0.1", ""));
    fs::create_directories(root / "installed" / "foo" / "2.0.0");                           // no manifest
    write_mod_package(root, "installed", "bar", "1.0.0", "format_version = \"x\"\n");         // broken
    vexlan_test::write_file(root / "installed" / "stray.txt", {'x'});                          // not a folder
    // A package whose only feature is developer-channel is left out silently.
    write_mod_package(root, "installed", "devonly", "1.0.0",
                      "format_version = 11\nid = \"devonly\"\nversion = \"1.0.0\"\nname = \"D\"\nchannel = \"developer\"\n"
                      "[[target]]\ngame_id = \"GAME\"\n");
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_EQ(manager.catalog.size(), 1u);
    EXPECT_TRUE(manager.catalog.at("foo").count("1.0.1"));
    ASSERT_EQ(manager.scan_warnings.size(), 2u);
    std::sort(manager.scan_warnings.begin(), manager.scan_warnings.end());
    EXPECT_EQ(manager.scan_warnings[0].rfind((root / "installed/bar/1.0.0/manifest.toml").string() + ": ", 0), 0u);
    EXPECT_EQ(manager.scan_warnings[1],
              (root / "installed/foo/1.0.0/manifest.toml").string() + ": package path does not match manifest id/version");
}

TEST(mod_store, a_tree_that_cannot_be_opened_fails_the_scan) {
    const fs::path root = fresh_mods_root("unreadable");
    vexlan_test::write_file(root / "bundled", {'x'});  // exists, but is no folder
    write_mod_package(root, "installed", "foo", "1.0.0", mod_manifest("foo", "1.0.0", ""));
    ModPackageManager manager(root);
    std::string error;
    EXPECT_FALSE(manager.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_TRUE(manager.catalog.empty());  // installed/ is not scanned after bundled/ failed
}

TEST(mod_store, developer_features_are_stripped_with_everything_they_own) {
    const fs::path root = fresh_mods_root("strip");
    write_mod_package(root, "installed", "mixed", "1.0.0", mod_manifest("mixed", "1.0.0", kFeatures));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    const ModPackage& p = manager.catalog.at("mixed").at("1.0.0");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "main");
    EXPECT_TRUE(p.options.empty());
    EXPECT_TRUE(p.patches.empty());
    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].id, "keep");
    EXPECT_TRUE(manager.scan_warnings.empty());
}

TEST(mod_store, version_choice_pins_and_dormant_selections) {
    const fs::path root = fresh_mods_root("versions");
    write_mod_package(root, "installed", "foo", "1.9.0", mod_manifest("foo", "1.9.0", ""));
    write_mod_package(root, "installed", "foo", "1.10.0", mod_manifest("foo", "1.10.0", ""));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.catalog.at("foo").begin()->first, "1.10.0");  // byte order lists 1.10.0 first
    ASSERT_NE(manager.selected_package("foo"), nullptr);
    EXPECT_EQ(manager.selected_package("foo")->version, "1.10.0");  // and it is also the highest

    manager.selections["foo"].version = "1.9.0";
    EXPECT_EQ(manager.selected_package("foo")->version, "1.9.0");
    manager.selections["foo"].version = "3.0.0";
    EXPECT_EQ(manager.selected_package("foo"), nullptr);  // no fallback to another version

    manager.selections["gone"].version = "1.0.0";
    EXPECT_EQ(manager.dormant_selections(), std::vector<std::string>{"gone"});
    ASSERT_TRUE(manager.save_state());
    ASSERT_TRUE(manager.load_state());
    EXPECT_EQ(manager.selections.at("gone").version, "1.0.0");
}

TEST(mod_store, installed_copy_shadows_bundled_and_only_it_can_be_removed) {
    const fs::path root = fresh_mods_root("shadow");
    write_mod_package(root, "bundled", "foo", "1.0.0", mod_manifest("foo", "1.0.0", ""));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    std::string error;
    EXPECT_FALSE(manager.remove_version("foo", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");

    write_mod_package(root, "installed", "foo", "1.0.0", mod_manifest("foo", "1.0.0", ""));
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.catalog.at("foo").at("1.0.0").origin, ModPackageOrigin::Installed);
    ASSERT_TRUE(manager.remove_version("foo", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(root / "installed/foo/1.0.0"));
    EXPECT_FALSE(manager.catalog.count("foo"));
    ASSERT_TRUE(manager.scan());
    EXPECT_EQ(manager.catalog.at("foo").at("1.0.0").origin, ModPackageOrigin::Bundled);
    EXPECT_FALSE(manager.remove_version("foo", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
}

TEST(mod_store, removal_refuses_versions_in_use) {
    const fs::path root = fresh_mods_root("remove");
    const std::string hud = "[[feature]]\nid = \"hud\"\nname = \"Hud\"\ndefault_enabled = true\n";
    write_mod_package(root, "installed", "lib", "1.0.0", mod_manifest("lib", "1.0.0", "[[feature]]\nid = \"font\"\nname = \"Font\"\n"));
    write_mod_package(root, "installed", "lib", "2.0.0", mod_manifest("lib", "2.0.0", "[[feature]]\nid = \"font\"\nname = \"Font\"\n"));
    write_mod_package(root, "installed", "user", "1.0.0",
                      mod_manifest("user", "1.0.0", "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n" + hud));
    write_mod_package(root, "installed", "alpha", "1.0.0",
                      mod_manifest("alpha", "1.0.0",
                                   hud + "[[requirement]]\nfeature = \"hud\"\npackage = \"lib\"\nrequires_feature = \"font\"\n"));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    std::string error;
    // lib 2.0.0 is selected (highest) and switched on implicitly by alpha/hud.
    EXPECT_FALSE(manager.remove_version("lib", "2.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by alpha/hud");
    // lib 1.0.0 is not selected, but satisfies user's active dependency.
    EXPECT_FALSE(manager.remove_version("lib", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    ASSERT_TRUE(manager.set_feature_enabled("user", "hud", false, &error)) << error;
    ASSERT_TRUE(manager.remove_version("lib", "1.0.0", &error)) << error;
    // An explicitly enabled package's selected version.
    ASSERT_TRUE(manager.set_feature_enabled("alpha", "hud", false, &error)) << error;
    ASSERT_TRUE(manager.set_feature_enabled("lib", "font", true, &error)) << error;
    EXPECT_FALSE(manager.remove_version("lib", "2.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
}

TEST(mod_store, old_packages_tree_moves_into_installed) {
    const fs::path root = fresh_mods_root("migrate");
    write_mod_package(root, "packages", "foo", "1.0.0", mod_manifest("foo", "1.0.0", ""));
    write_mod_package(root, "packages", "bar", "1.0.0", mod_manifest("bar", "1.0.0", "description = \"old\"\n"));
    write_mod_package(root, "installed", "bar", "1.0.0", mod_manifest("bar", "1.0.0", ""));
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_TRUE(manager.catalog.at("foo").count("1.0.0"));
    EXPECT_EQ(manager.catalog.at("bar").at("1.0.0").description, "");  // the installed copy was kept
    EXPECT_TRUE(manager.scan_warnings.empty());

    // A version that cannot be moved (its id folder under installed/ is a file) keeps the old tree.
    write_mod_package(root, "packages", "baz", "1.0.0", mod_manifest("baz", "1.0.0", ""));
    vexlan_test::write_file(root / "installed" / "baz", {'x'});
    ASSERT_TRUE(manager.scan());
    ASSERT_EQ(manager.scan_warnings.size(), 1u);
    EXPECT_EQ(manager.scan_warnings[0], (root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                            (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(root / "packages/baz/1.0.0/manifest.toml"));
}

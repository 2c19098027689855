// The plugin audit over folders of manifests.
#include <gtest/gtest.h>

#include "mod_package_fixture.h"
#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;

namespace {

std::string plugins(const std::vector<std::string>& ids) {
    std::string text = "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n";
    for (const std::string& id : ids) text += "[[plugin]]\nfeature = \"g\"\nid = \"" + id + "\"\n";
    return text;
}

}  // namespace

TEST(mod_plugin_audit, registered_ids_that_no_manifest_declares) {
    mod_clear_plugins_for_tests();
    ASSERT_TRUE(mod_register_vblank_plugin("demo.a", [] {}));
    ASSERT_TRUE(mod_register_vblank_plugin("demo.b", [] {}));
    ASSERT_TRUE(mod_register_function_override_marker("demo.marker"));  // takes no part
    const fs::path root = vexlan_test::fresh_mods_root("audit");
    const auto add = [&](const std::string& tree, const std::string& id, const std::string& manifest) {
        vexlan_test::write_mod_package(root, tree, id, "1.0.0", manifest);
    };
    add("one", "p", vexlan_test::mod_manifest("p", "1.0.0", plugins({"demo.a", "demo.a"})));
    add("one", "q", vexlan_test::mod_manifest("q", "1.0.0", plugins({"demo.a"})));
    add("two", "r", vexlan_test::mod_manifest("r", "1.0.0", plugins({"demo.b"})));
    add("bad", "s", vexlan_test::mod_manifest("s", "1.0.0", "", 99));
    // A manifest reached through a link is read; a folder reached only through a link is not entered.
    fs::create_directories(root / "links" / "x");
    fs::create_symlink(root / "two/r/1.0.0/manifest.toml", root / "links/x/manifest.toml");
    fs::create_directory_symlink(root / "one", root / "links/dir");

    ModPluginAudit audit = mod_audit_registered_plugins({root / "one"});
    EXPECT_EQ(audit.manifest_count, 2u);
    EXPECT_EQ(audit.declared_ids, std::vector<std::string>{"demo.a"});
    EXPECT_EQ(audit.undeclared_ids, std::vector<std::string>{"demo.b"});
    EXPECT_TRUE(audit.errors.empty());

    audit = mod_audit_registered_plugins({root / "links"});
    EXPECT_EQ(audit.manifest_count, 1u);
    EXPECT_EQ(audit.declared_ids, std::vector<std::string>{"demo.b"});

    audit = mod_audit_registered_plugins({root / "missing", root / "one/p/1.0.0/manifest.toml", root / "bad", root / "two"});
    ASSERT_EQ(audit.errors.size(), 3u);
    EXPECT_EQ(audit.errors[0], (root / "missing").string() + ": not a directory");
    EXPECT_EQ(audit.errors[1], (root / "one/p/1.0.0/manifest.toml").string() + ": not a directory");
    EXPECT_EQ(audit.errors[2], (root / "bad/s/1.0.0/manifest.toml").string() + ": unsupported format_version");
    EXPECT_EQ(audit.manifest_count, 1u);  // the other folders are still audited
    EXPECT_EQ(audit.undeclared_ids, std::vector<std::string>{"demo.a"});
    mod_clear_plugins_for_tests();
}

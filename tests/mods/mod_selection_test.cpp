// Selections: the state file, the checked setters, option values, same-package requirements and constraints, and
// the effective selections with implicitly enabled features of other packages.
#include <gtest/gtest.h>

#include "mod_package_fixture.h"
#include "mods/mod_packages_internal.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;
using vexlan_test::fresh_mods_root;
using vexlan_test::mod_manifest;
using vexlan_test::write_mod_package;

namespace {

void write_text(const fs::path& path, const std::string& text) {
    vexlan_test::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const fs::path& path) {
    const std::vector<uint8_t> bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Features a, b, c where a needs b and b needs c; b's "level" must be 2 for a; options for constraints.
const std::string kChain =
    "[[feature]]\nid = \"a\"\nname = \"Alpha\"\n"
    "[[feature]]\nid = \"b\"\nname = \"Beta\"\n"
    "[[feature]]\nid = \"c\"\nname = \"Gamma\"\n"
    "[[feature]]\nid = \"d\"\nname = \"Delta\"\ndefault_enabled = true\n"
    "[[option]]\nfeature = \"b\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n"
    "[[option]]\nfeature = \"d\"\nid = \"lo\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
    "[[option]]\nfeature = \"d\"\nid = \"hi\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
    "[[option]]\nfeature = \"d\"\nid = \"path\"\nlabel = \"Path\"\ntype = \"boolean\"\n"
    "[[resource]]\nfeature = \"d\"\nid = \"file\"\nlabel = \"File\"\n"
    "[[resource]]\nfeature = \"d\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\n"
    "[[resource]]\nfeature = \"d\"\nid = \"when\"\nlabel = \"When\"\nwhen = { path = \"true\" }\n"
    "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
    "requires_option = \"level\"\nrequires_value = \"2\"\n"
    "[[constraint]]\nfeature = \"b\"\nkind = \"requires_feature\"\nrequires_feature = \"c\"\n"
    "[[constraint]]\nfeature = \"c\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
    "[[constraint]]\nfeature = \"d\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n";

const std::string kLegacy =
    "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 9\nstep = 2\ndefault = 1\n";

struct Store {
    fs::path root;
    ModPackageManager manager;
    explicit Store(const std::string& tag) : root(fresh_mods_root(tag)), manager(root) {
        write_mod_package(root, "installed", "chain", "1.0.0", mod_manifest("chain", "1.0.0", kChain));
        write_mod_package(root, "installed", "old", "1.0.0", mod_manifest("old", "1.0.0", kLegacy));
        EXPECT_TRUE(manager.scan());
        EXPECT_TRUE(manager.scan_warnings.empty()) << manager.scan_warnings.front();
    }
};

}  // namespace

TEST(mod_selection, state_file_round_trips_every_store) {
    Store s("roundtrip");
    ModPackageManager& m = s.manager;
    std::string error;
    ASSERT_TRUE(m.set_enabled("old", true, &error)) << error;
    ASSERT_TRUE(m.set_option("old", "speed", "3", &error)) << error;
    ASSERT_TRUE(m.set_feature_option("chain", "d", "hi", "7", &error)) << error;  // entry without a decision
    const std::string odd = "a\"b\\c\nd\re\tf\x01g";
    m.sources["disc"] = odd;
    m.selections["gone"].version = "2.0.0";
    ASSERT_TRUE(m.set_quick_visible("chain", "d", true, &error)) << error;  // writes the file itself

    ModPackageManager reloaded(s.root);
    ASSERT_TRUE(reloaded.scan());
    ASSERT_TRUE(reloaded.load_state(&error)) << error;
    EXPECT_TRUE(reloaded.selections.at("old").enabled);
    EXPECT_EQ(reloaded.selections.at("old").values.at("speed"), "3");
    const ModFeatureSelection& d = reloaded.selections.at("chain").features.at("d");
    EXPECT_TRUE(d.enabled_set);  // written with the feature's default, read back as a decision
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.values.at("hi"), "7");
    EXPECT_EQ(reloaded.sources.at("disc"), fs::path(odd));
    EXPECT_EQ(reloaded.selections.at("gone").version, "2.0.0");
    EXPECT_TRUE(reloaded.quick_visible("chain", "d"));
    EXPECT_FALSE(fs::exists(s.root / ("state.toml.tmp." + std::to_string(getpid()))));
    // A dormant selection keeps only its id and version; the legacy switch is written for installed packages only.
    const std::string text = read_text(s.root / "state.toml");
    EXPECT_NE(text.find("[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[[package]]\nid = \"old\"\nenabled = true\n[package.values]\n\"speed\" = \"3\"\n"),
              std::string::npos)
        << text;
}

TEST(mod_selection, state_file_faults_and_tolerances) {
    struct Case {
        const char* text;
        const char* error;  // "" when it loads
    };
    const Case cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = \"2\"\n", "*"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n", "*"},
        {"format_version = 2\n[[package]]\nid = \"p\"\nvalues = { x = 1.5 }\n", "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"P\"\n", "invalid state package id"},
        {"format_version = 2\n[sources]\n\"Bad\" = \"x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[sources]\nok = 3\n", "invalid shared source binding"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"F\"\nenabled = true\n", "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nvalues = { x = [1] }\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { X = \"a\" }\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { x = 1 }\n",
         "state feature resource paths must be strings"},
        {"format_version = 1\n[[feature]]\nbroken = 1\n", ""},
        {"format_version = 2\n[quick_mods]\n\"p/f\" = \"yes\"\n\"p/g\" = false\n", ""},
        {"format_version = 2\n[[package]]\nid = \"p\"\nenabled = 1\nversion = 2\nvalues = { n = 5, b = true }\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path root = fresh_mods_root("statefile");
        write_text(root / "state.toml", c.text);
        ModPackageManager m(root);
        std::string error;
        const bool ok = m.load_state(&error);
        EXPECT_EQ(ok, std::string(c.error).empty());
        if (!ok) {
            EXPECT_EQ(error.rfind((root / "state.toml").string() + ": ", 0), 0u) << error;
            if (std::string(c.error) != "*") {
                EXPECT_EQ(error, (root / "state.toml").string() + ": " + c.error);
            }
        }
    }
    // What the tolerant cases keep.
    const fs::path root = fresh_mods_root("statefile");
    write_text(root / "state.toml",
               "format_version = 1\n[quick_mods]\n\"p/f\" = \"yes\"\n\"p/g\" = false\n"
               "[[package]]\nid = \"p\"\nenabled = 1\nversion = 2\nvalues = { n = 5, b = true }\n"
               "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
    ModPackageManager m(root);
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(m.quick_mods, (std::map<std::string, bool>{{"p/g", false}}));
    EXPECT_FALSE(m.selections.at("p").enabled);
    EXPECT_EQ(m.selections.at("p").version, "");
    EXPECT_EQ(m.selections.at("p").values, (std::map<std::string, std::string>{{"b", "true"}, {"n", "5"}}));
    EXPECT_TRUE(m.selections.at("p").features.empty());  // feature tables are read from format 2 on

    ModPackageManager none(fresh_mods_root("statefile"));
    none.selections["x"] = {};
    EXPECT_TRUE(none.load_state());
    EXPECT_TRUE(none.selections.empty());
}

TEST(mod_selection, package_level_setters_and_option_values) {
    Store s("setters");
    ModPackageManager& m = s.manager;
    std::string error;
    EXPECT_FALSE(m.set_enabled("chain", true, &error));
    EXPECT_EQ(error, "feature-style packages must be enabled per feature");
    EXPECT_FALSE(m.set_enabled("nope", true, &error));
    EXPECT_EQ(error, "package is not installed");
    EXPECT_FALSE(m.set_option("chain", "level", "1", &error));
    EXPECT_EQ(error, "feature-style package options must name a feature");
    EXPECT_FALSE(m.set_option("old", "nope", "1", &error));
    EXPECT_EQ(error, "unknown package option");
    for (const char* bad : {"4", "03", "11", "-1"}) {
        EXPECT_FALSE(m.set_option("old", "speed", bad, &error)) << bad;
        EXPECT_EQ(error, "invalid option value");
    }
    EXPECT_TRUE(m.set_option("old", "speed", "9", &error));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "speed"), "9");
    EXPECT_FALSE(m.select_version("old", "", &error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_TRUE(m.select_version("old", "1.0.0", &error));

    ModOption decimal;
    decimal.type = ModOptionType::Decimal;
    decimal.min = 0;
    decimal.max = 4;
    for (const char* good : {"2.5", "4", "0x1p1", "1e0"}) EXPECT_TRUE(valid_option_value(decimal, good)) << good;
    for (const char* bad : {"-1", ".5", "4.0000001", "default", "", "nan", "1.000000000000000000000000000000000"})
        EXPECT_FALSE(valid_option_value(decimal, bad)) << bad;
}

TEST(mod_selection, resource_paths_and_quick_list) {
    Store s("resources");
    ModPackageManager& m = s.manager;
    std::string error;
    const fs::path file = s.root / "picked.bin";
    write_text(file, "x");
    EXPECT_FALSE(m.set_feature_resource_path("chain", "d", "file", "", &error));
    EXPECT_EQ(error, "resource path is empty");
    EXPECT_FALSE(m.set_feature_resource_path("chain", "d", "file", s.root.string(), &error));
    EXPECT_EQ(error, "selected resource path is not a file");
    EXPECT_FALSE(m.set_feature_resource_path("chain", "d", "dir", file.string(), &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(m.set_feature_resource_path("chain", "d", "ghost", file.string(), &error));
    EXPECT_EQ(error, "unknown feature resource");
    ASSERT_TRUE(m.set_feature_resource_path("chain", "d", "file", file.string(), &error)) << error;
    const ModFeatureSelection& entry = m.selections.at("chain").features.at("d");
    EXPECT_EQ(entry.resources.at("file"), file.string());
    EXPECT_FALSE(entry.enabled_set);

    EXPECT_TRUE(m.feature_resource_active("chain", "d", "file"));
    EXPECT_FALSE(m.feature_resource_active("chain", "d", "when"));
    ASSERT_TRUE(m.set_feature_option("chain", "d", "path", "true", &error)) << error;
    EXPECT_TRUE(m.feature_resource_active("chain", "d", "when"));

    EXPECT_FALSE(m.set_quick_visible("chain", "ghost", true, &error));
    EXPECT_EQ(error, "unknown feature: chain/ghost");
    // A state file that cannot be written leaves the quick list as it was.
    ModPackageManager broken = m;
    broken.root = file / "sub";
    EXPECT_FALSE(broken.set_quick_visible("chain", "d", true, &error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
    EXPECT_TRUE(broken.quick_mods.empty());
}

TEST(mod_selection, feature_switching_follows_same_package_requirements) {
    Store s("features");
    ModPackageManager& m = s.manager;
    std::string error;
    EXPECT_FALSE(m.set_feature_enabled("old", "legacy", true, &error));
    EXPECT_EQ(error, "unknown package feature");

    // b and c need each other: switching b on switches c on and stops.
    ASSERT_TRUE(m.set_feature_enabled("chain", "b", true, &error)) << error;
    EXPECT_TRUE(m.feature_enabled("chain", "c"));
    // a needs b at level 2: switching a on sets it.
    ASSERT_TRUE(m.set_feature_enabled("chain", "a", true, &error)) << error;
    EXPECT_EQ(m.feature_option_value("chain", "b", "level"), "2");
    // Changing b's level breaks a's condition: a goes off.
    ASSERT_TRUE(m.set_feature_option("chain", "b", "level", "3", &error)) << error;
    EXPECT_FALSE(m.feature_enabled("chain", "a"));
    EXPECT_TRUE(m.feature_enabled("chain", "b"));
    // Chain: a on again, then c off takes b and then a with it.
    ASSERT_TRUE(m.set_feature_enabled("chain", "a", true, &error)) << error;
    ASSERT_TRUE(m.set_feature_enabled("chain", "c", false, &error)) << error;
    EXPECT_FALSE(m.feature_enabled("chain", "b"));
    EXPECT_FALSE(m.feature_enabled("chain", "a"));

    // The ordered constraint refuses a value and leaves the selection as it was.
    const ModSelection before = m.selections.at("chain");
    EXPECT_FALSE(m.set_feature_option("chain", "d", "lo", "6", &error));
    EXPECT_EQ(error, "chain/d: Low must be less than or equal to High");
    EXPECT_EQ(m.selections.at("chain"), before);
    EXPECT_FALSE(m.set_feature_option("chain", "d", "lo", "x", &error));
    EXPECT_EQ(error, "invalid feature option value");
    EXPECT_FALSE(m.set_feature_option("chain", "d", "ghost", "1", &error));
    EXPECT_EQ(error, "unknown feature option");
    // With d off, its constraint holds whatever its options say.
    ASSERT_TRUE(m.set_feature_enabled("chain", "d", false, &error)) << error;
    EXPECT_TRUE(m.set_feature_option("chain", "d", "lo", "6", &error)) << error;
    EXPECT_FALSE(m.set_feature_enabled("chain", "d", true, &error));
    EXPECT_EQ(error, "chain/d: Low must be less than or equal to High");
}

TEST(mod_selection, constraint_checks_report_the_first_failure) {
    ModPackage p;
    p.features = {ModFeature{}, ModFeature{}};
    p.features[0].id = "x";
    p.features[0].default_enabled = true;
    p.features[1].id = "y";
    p.features[1].default_enabled = true;
    ModConstraint missing;
    missing.feature = "x";
    missing.kind = ModConstraintKind::RequiresFeature;
    missing.requires_feature = "ghost";
    ModConstraint second = missing;
    second.feature = "y";
    p.constraints = {missing, second};
    std::string feature, reason;
    EXPECT_FALSE(package_constraints_satisfied(p, ModSelection(), &feature, &reason));
    EXPECT_EQ(feature, "x");
    EXPECT_EQ(reason, "requires ghost to be enabled");
    ModSelection x_off;
    x_off.features["x"] = {false, true, {}, {}};
    EXPECT_FALSE(package_constraints_satisfied(p, x_off, &feature, &reason));
    EXPECT_EQ(feature, "y");
}

TEST(mod_selection, effective_selections_switch_on_required_features_of_other_packages) {
    const fs::path root = fresh_mods_root("effective");
    const std::string hud = "[[feature]]\nid = \"hud\"\nname = \"Hud\"\ndefault_enabled = true\n"
                            "[[feature]]\nid = \"map\"\nname = \"Map\"\ndefault_enabled = true\n"
                            "[[option]]\nfeature = \"map\"\nid = \"big\"\nlabel = \"Big\"\ntype = \"boolean\"\n";
    write_mod_package(root, "installed", "alpha", "1.0.0",
                      mod_manifest("alpha", "1.0.0",
                                   hud + "[[requirement]]\nfeature = \"hud\"\npackage = \"beta\"\nrequires_feature = \"font\"\n"
                                         "[[requirement]]\nfeature = \"map\"\npackage = \"beta\"\nrequires_feature = \"font\"\n"
                                         "[[requirement]]\nfeature = \"map\"\npackage = \"beta\"\nrequires_feature = \"icons\"\n"
                                         "when = { big = \"true\" }\n"));
    write_mod_package(root, "installed", "beta", "1.5.0",
                      mod_manifest("beta", "1.5.0",
                                   "[[feature]]\nid = \"font\"\nname = \"Font\"\n[[feature]]\nid = \"glyphs\"\nname = \"Glyphs\"\n"
                                   "[[feature]]\nid = \"icons\"\nname = \"Icons\"\n"
                                   "[[constraint]]\nfeature = \"font\"\nkind = \"requires_feature\"\nrequires_feature = \"glyphs\"\n"));
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    ModSelections effective = m.effective_selections(&implicit, &diagnostics, &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(implicit.size(), 1u);  // the second feature finds font already on
    EXPECT_EQ(implicit[0], (ModResolution::ImplicitFeature{"beta", "font", "alpha", "hud"}));
    EXPECT_TRUE(effective.at("beta").features.at("font").enabled_set);
    EXPECT_TRUE(effective.at("beta").features.at("glyphs").enabled);  // its own requirement came along
    EXPECT_FALSE(m.selections.count("beta"));                        // the stored selections are untouched
    EXPECT_TRUE(m.feature_implicitly_enabled("beta", "font"));
    EXPECT_FALSE(m.feature_implicitly_enabled("beta", "icons"));

    // A condition that starts to hold brings its requirement in.
    std::string error;
    ASSERT_TRUE(m.set_feature_option("alpha", "map", "big", "true", &error)) << error;
    implicit.clear();
    m.effective_selections(&implicit);
    EXPECT_EQ(implicit.size(), 2u);

    // Unmet requirements: one message and one diagnostic each; nothing is switched on.
    write_mod_package(root, "installed", "gamma", "1.0.0",
                      mod_manifest("gamma", "1.0.0",
                                   "[[feature]]\nid = \"ui\"\nname = \"Ui\"\ndefault_enabled = true\n"
                                   "[[requirement]]\nfeature = \"ui\"\npackage = \"beta\"\nrequires_feature = \"font\"\n"
                                   "version = \"^2.0.0\"\n"
                                   "[[requirement]]\nfeature = \"ui\"\npackage = \"delta\"\nrequires_feature = \"x\"\n"
                                   "[[requirement]]\nfeature = \"ui\"\npackage = \"beta\"\nrequires_feature = \"nope\"\n"));
    ASSERT_TRUE(m.scan());
    errors.clear();
    diagnostics.clear();
    m.effective_selections(nullptr, &diagnostics, &errors);
    const std::vector<std::string> expected = {
        "gamma/ui requires beta/font, but beta 1.5.0 does not satisfy ^2.0.0",
        "gamma/ui requires delta/x, but package delta is not in this build's mod catalog",
        "gamma/ui requires beta/nope, but beta 1.5.0 has no feature nope",
    };
    EXPECT_EQ(errors, expected);
    ASSERT_EQ(diagnostics.size(), 3u);
    EXPECT_EQ(diagnostics[1].location, "requirement:delta/x");
    EXPECT_EQ(diagnostics[1].package, "gamma");
    EXPECT_EQ(diagnostics[1].other_package, "delta");

    m.selections["beta"].version = "9.9.9";
    errors.clear();
    m.effective_selections(nullptr, nullptr, &errors);
    EXPECT_EQ(errors.at(0), "alpha/hud requires beta/font, but the selected version of beta is not installed");
}

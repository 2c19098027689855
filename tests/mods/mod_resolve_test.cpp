// Resolution of selections into a mod plan: which packages take part and in which order, the writes, overlays,
// plugins, resources and derived discs they give, the conflict checks, and the plan fingerprint.
#include <gtest/gtest.h>

#include "mod_package_fixture.h"
#include "mods/mod_packages_internal.h"
#include "mods/mod_plugin_registry.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;
using vexlan_test::fresh_mods_root;
using vexlan_test::write_mod_package;

namespace {

const std::string kDisc(64, 'd');

std::string sha_of(const std::string& data) {
    return modpkg::sha256_hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// A package manifest with free top-level keys (`top`) and tables; the target is given whole.
std::string package(const std::string& id, const std::string& tables, const std::string& top = "",
                    const std::string& target = "[[target]]\ngame_id = \"GAME\"\n") {
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + top + "\n" +
           target + tables;
}

std::string on_feature(const std::string& id) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = true\n";
}

struct Mods {
    fs::path root = fresh_mods_root("resolve");
    ModPackageManager manager{root};
    void add(const std::string& id, const std::string& manifest, const std::map<std::string, std::string>& files = {}) {
        const fs::path folder = write_mod_package(root, "installed", id, "1.0.0", manifest);
        for (const auto& [name, data] : files)
            vexlan_test::write_file(folder / name, std::vector<uint8_t>(data.begin(), data.end()));
    }
    ModResolution resolve(bool skip_prepared = false) {
        EXPECT_TRUE(manager.scan());
        for (const std::string& warning : manager.scan_warnings) ADD_FAILURE() << warning;
        return manager.resolve("GAME", "", kDisc, skip_prepared);
    }
};

std::string patch(const std::string& feature, uint32_t address, const std::string& expected, const std::string& replace,
                  const std::string& extra = "") {
    return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n" + extra;
}

}  // namespace

TEST(mod_resolve, active_packages_targets_and_their_messages) {
    Mods mods;
    mods.add("off", package("off", "[[feature]]\nid = \"f\"\nname = \"F\"\n", "", "[[target]]\ngame_id = \"OTHER\"\n"));
    mods.add("other", package("other", on_feature("f"), "", "[[target]]\ngame_id = \"OTHER\"\n"));
    mods.add("star", package("star", on_feature("f"), "", "[[target]]\ngame_id = \"*\"\n"));
    mods.add("disc", package("disc", on_feature("f"), "",
                             "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'e') + "\"\n"));
    mods.manager.selections["ghost"].version = "1.0.0";  // an id with no catalogue entry: nothing here
    ModResolution plan = mods.resolve();
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"package does not target this game/image: disc",
                                                     "package does not target this game/image: other"}));
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.fingerprint.empty());
    ASSERT_EQ(plan.packages.size(), 1u);  // kept for display
    EXPECT_EQ(plan.packages[0]->id, "star");

    mods.manager.selections["star"].version = "2.0.0";
    mods.manager.selections["disc"].features["f"] = {false, true, {}, {}};
    mods.manager.selections["other"].features["f"] = {false, true, {}, {}};
    plan = mods.manager.resolve("GAME", "", kDisc, false);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"selected package/version is not installed: star"});
}

TEST(mod_resolve, dependencies_conflicts_and_order) {
    Mods mods;
    mods.add("aaa", package("aaa", on_feature("f") + "[[dependency]]\nid = \"zzz\"\n"));
    mods.add("zzz", package("zzz", on_feature("f")));
    mods.add("mmm", package("mmm", on_feature("f")));
    ModResolution plan = mods.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    std::vector<std::string> order;
    for (const auto& p : plan.packages) order.push_back(p->id);
    EXPECT_EQ(order, (std::vector<std::string>{"zzz", "aaa", "mmm"}));

    mods.add("bad", package("bad", on_feature("f") +
                                       "[[dependency]]\nid = \"nope\"\n[[dependency]]\nid = \"zzz\"\nversion = \"^2.0.0\"\n",
                            "conflicts = [\"mmm\", \"absent\"]"));
    mods.add("cy1", package("cy1", on_feature("f") + "[[dependency]]\nid = \"cy2\"\n"));
    mods.add("cy2", package("cy2", on_feature("f") + "[[dependency]]\nid = \"cy1\"\n"));
    plan = mods.resolve();
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"bad requires enabled package nope", "bad requires zzz ^2.0.0",
                                                     "bad conflicts with mmm", "dependency cycle includes cy1"}));
    EXPECT_TRUE(plan.writes.empty());
}

TEST(mod_resolve, patches_become_writes_in_order_with_encoded_values) {
    Mods mods;
    const std::string options =
        "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 65535\ndefault = 4660\n"
        "[[option]]\nfeature = \"f\"\nid = \"same\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 7\n";
    const std::string tables =
        on_feature("f") + options +
        // value patch: 0x1234 as u16le at offset 1 of the guard
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x100\nexpected = \"00000000\"\n"
        "replace_from = { option = \"n\", encoding = \"u16le\", offset = 1 }\norder = 5\n"
        // the option at the game's own value: no write
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x200\nexpected = \"07\"\n"
        "replace_from = { option = \"same\", encoding = \"u8\" }\n"
        // omit_when_default: at its default nothing is written
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x300\nexpected = \"00\"\n"
        "replace_from = { option = \"same\", encoding = \"u8\", omit_when_default = true }\n"
        // the MIPS pair: upper half into bytes 0-1, lower half into bytes 4-5
        "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x400\nexpected = \"0000043c 00008434\"\n"
        "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\norder = -1\n"
        // sparse: a literal field equal to the guard disappears
        "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0x800\nexpected = \"0011\"\n"
        "fields = [ { offset = 0, replace = \"00\" }, { offset = 1, replace = \"aa\" } ]\n"
        "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0x900\nexpected = \"0011\"\n"
        "fields = [ { offset = 0, replace = \"00\" } ]\n" +
        // when_integer: only while n > 5000
        patch("f", 0x500, "00", "01", "when_integer = { option = \"n\", op = \"gt\", value = 5000 }\n");
    mods.add("pkg", package("pkg", tables));
    ModResolution plan = mods.resolve();
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    ASSERT_EQ(plan.writes.size(), 3u);
    EXPECT_EQ(plan.writes[0].offset, 0x400u);  // order -1 first
    EXPECT_EQ(plan.writes[0].bytes, (std::vector<uint8_t>{0x00, 0x00, 0x04, 0x3C, 0x34, 0x12, 0x84, 0x34}));
    EXPECT_EQ(plan.writes[1].offset, 0x800u);  // manifest order among equal default orders (index 4 < 5)
    ASSERT_EQ(plan.writes[1].fields.size(), 1u);
    EXPECT_EQ(plan.writes[1].fields[0].offset, 1u);
    EXPECT_EQ(plan.writes[2].bytes, (std::vector<uint8_t>{0x00, 0x34, 0x12, 0x00}));

    // The fingerprint is the SHA-256 of the canonical plan text.
    const std::string text = "source_disc=" + kDisc + "\npkg@1.0.0\nfeature:f=enabled\nfeature:f:n=4660\nfeature:f:same=7\n"
                             "main_exe@400:0000043c00008434>0000043c34128434:pkg:f\n"
                             "sparse_disc_user@800:guard=0011:owned=1=aa,:pkg:f\n"
                             "main_exe@100:00000000>00341200:pkg:f\n";
    EXPECT_EQ(plan.fingerprint, sha_of(text));
    EXPECT_EQ(plan.selections, mods.manager.effective_selections());

    std::string error;
    ASSERT_TRUE(mods.manager.set_feature_option("pkg", "f", "same", "9", &error)) << error;
    ASSERT_TRUE(mods.manager.set_feature_option("pkg", "f", "n", "6000", &error)) << error;
    plan = mods.manager.resolve("GAME", "", kDisc, false);
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.writes.size(), 6u);  // 0x200 and 0x300 now write 9; the when_integer patch joins
}

TEST(mod_resolve, write_conflicts) {
    struct Case {
        const char* what;
        std::string first;
        std::string second;
        std::string error;  // "" when both are accepted (or the second is dropped silently)
        size_t writes;
    };
    const Case cases[] = {
        {"identical", patch("f", 0x10, "0102", "0304"), patch("f", 0x10, "0102", "0304"), "", 1},
        {"guards differ", patch("f", 0x10, "0102", "0304"), patch("f", 0x11, "ff", "02"),
         "b/f has an incompatible guard at main_exe:0x11-0x12 with a/f", 1},
        {"same owned value", patch("f", 0x10, "0102", "0304"), patch("f", 0x11, "02", "04"), "", 2},
        {"owned value differs", patch("f", 0x10, "0102", "0304"), patch("f", 0x11, "02", "05"),
         "b/f collides at main_exe:0x11-0x12 with a/f", 1},
        {"other target", patch("f", 0x10, "0102", "0304"),
         "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 16\nexpected = \"ff\"\nreplace = \"00\"\n", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mods mods;
        mods.add("a", package("a", on_feature("f") + c.first));
        mods.add("b", package("b", on_feature("f") + c.second));
        const ModResolution plan = mods.resolve();
        EXPECT_EQ(plan.ok, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(plan.writes.size(), c.writes);
            EXPECT_EQ(plan.writes[0].package, "a");
        } else {
            EXPECT_EQ(plan.errors, std::vector<std::string>{c.error});
            ASSERT_EQ(plan.diagnostics.size(), 1u);
            EXPECT_EQ(plan.diagnostics[0].package, "b");
            EXPECT_EQ(plan.diagnostics[0].other_package, "a");
        }
    }
}

TEST(mod_resolve, overlays_collide_with_writes_and_each_other) {
    const std::string payload = "\x03\x04\x05\x06";
    const auto overlay = [&](int64_t offset, const std::string& expected_sha) {
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " + std::to_string(offset) +
               "\nfile = \"p.bin\"\nsha256 = \"" + sha_of(payload) + "\"\n" +
               (expected_sha.empty() ? "" : "expected_sha256 = \"" + expected_sha + "\"\n");
    };
    const std::string disc_write = "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 100\nexpected = \"0102\"\n"
                                   "replace = \"0304\"\n";
    const std::string target = "[[target]]\ngame_id = \"GAME\"\ndisc_sha256 = \"" + kDisc + "\"\n";
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        std::string error;
        size_t overlays;
    };
    const Case cases[] = {
        {"agrees with the write's owned bytes", disc_write, overlay(100, ""), "", 1},
        {"covers only the guard", "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 100\nexpected = \"0102\"\n"
                                  "fields = [ { offset = 1, replace = \"04\" } ]\n",
         overlay(99, ""), "b/f collides at disc_raw:0x65-0x66 with a/f", 0},
        {"differs from an owned byte", disc_write, overlay(101, ""), "b/f collides at disc_raw:0x65-0x66 with a/f", 0},
        {"same overlay, same expected", overlay(0, std::string(64, '1')), overlay(0, std::string(64, '1')), "", 1},
        {"same overlay, other expected", overlay(0, std::string(64, '1')), overlay(0, std::string(64, '2')), "", 2},
        {"shifted overlay", overlay(0, ""), overlay(1, ""), "b/f collides at disc_raw:0x1-0x2 with a/f", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mods mods;
        mods.add("a", package("a", on_feature("f") + c.a, "", target), {{"p.bin", payload}});
        mods.add("b", package("b", on_feature("f") + c.b, "", target), {{"p.bin", payload}});
        const ModResolution plan = mods.resolve();
        EXPECT_EQ(plan.ok, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(plan.overlays.size(), c.overlays);
        } else {
            EXPECT_EQ(plan.errors, std::vector<std::string>{c.error});
        }
    }
    // A payload changed after installation is caught when the plan is built.
    Mods mods;
    mods.add("a", package("a", on_feature("f") + overlay(0, ""), "", target), {{"p.bin", payload}});
    ASSERT_TRUE(mods.manager.scan());
    vexlan_test::write_file(mods.root / "installed/a/1.0.0/p.bin", {9, 9, 9, 9});
    const ModResolution plan = mods.manager.resolve("GAME", "", kDisc, false);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"a/f: overlay payload changed after installation"});
}

TEST(mod_resolve, plugins_resources_derived_discs_and_builtin_resolvers) {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
    ASSERT_TRUE(mod_register_vblank_plugin("demo.known", [] {}));
    Mods mods;
    const std::string donor = "donor media bytes";
    mods.add("a", package("a", on_feature("f") + on_feature("g") +
                                   "[[plugin]]\nfeature = \"f\"\nid = \"demo.known\"\n"
                                   "[[plugin]]\nfeature = \"f\"\nid = \"demo.known\"\n"
                                   "[[plugin]]\nfeature = \"g\"\nid = \"demo.known\"\n"
                                   "[[plugin]]\nfeature = \"g\"\nid = \"demo.missing\"\n"
                                   "[[resource]]\nfeature = \"f\"\nid = \"need\"\nlabel = \"Need\"\nrequired = true\n"
                                   "[[resource]]\nfeature = \"g\"\nid = \"media\"\nlabel = \"Media\"\nsize = " +
                                   std::to_string(donor.size()) + "\nsha256 = \"" + sha_of(donor) + "\"\n"));
    ModResolution plan = mods.resolve();
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"a/g: trusted plugin is unavailable: demo.missing",
                                                     "a/f: required resource not selected: need",
                                                     "a/g collides at plugin:demo.known with a/f"}));
    std::string error;
    const fs::path donor_file = mods.root / "donor.bin";
    vexlan_test::write_file(donor_file, std::vector<uint8_t>(donor.begin(), donor.end()));
    const fs::path need = mods.root / "need.bin";
    vexlan_test::write_file(need, {1});
    ASSERT_TRUE(mods.manager.set_feature_resource_path("a", "f", "need", need.string(), &error)) << error;
    ASSERT_TRUE(mods.manager.set_feature_resource_path("a", "g", "media", donor_file.string(), &error)) << error;
    ASSERT_TRUE(mod_register_vblank_plugin("demo.missing", [] {}));
    plan = mods.manager.resolve("GAME", "", kDisc, false);
    // The same plugin from the same feature is dropped silently, from another feature with a collision.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"a/g collides at plugin:demo.known with a/f"});
    EXPECT_EQ(plan.diagnostics.at(0).location, "plugin:demo.known");

    ASSERT_TRUE(mods.manager.set_feature_enabled("a", "g", false, &error)) << error;
    plan = mods.manager.resolve("GAME", "", kDisc, false);
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    ASSERT_EQ(plan.plugins.size(), 1u);
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].path, need);
    EXPECT_EQ(plan.resources[0].data, nullptr);  // no declared SHA-256: not loaded

    ASSERT_TRUE(mods.manager.set_feature_enabled("a", "g", true, &error)) << error;
    ASSERT_TRUE(mods.manager.set_feature_enabled("a", "f", false, &error)) << error;
    plan = mods.manager.resolve("GAME", "", kDisc, false);
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    ASSERT_EQ(plan.resources.size(), 1u);
    ASSERT_NE(plan.resources[0].data, nullptr);
    EXPECT_EQ(std::string(plan.resources[0].data->begin(), plan.resources[0].data->end()), donor);
    const ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].data, plan.resources[0].data);  // shared, not copied
    vexlan_test::write_file(donor_file, {0});
    plan = mods.manager.resolve("GAME", "", kDisc, false);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"a/g: media: donor file size does not match"});

    // Built-in resolvers: unavailable, failing silently, failing with their own error.
    Mods builtin;
    builtin.add("r", package("r", on_feature("f"), "resolver = \"builtin:demo\""));
    EXPECT_EQ(builtin.resolve().errors, std::vector<std::string>{"r: built-in resolver is unavailable: demo"});
    ASSERT_TRUE(mod_register_builtin_resolver("demo", [](const ModPackage&, const ModSelection&,
                                                         const ModBuiltinResolverContext& context,
                                                         std::vector<ModResolution::Write>&, std::vector<std::string>&) {
        return context.packages.count("quiet") == 0;
    }));
    EXPECT_TRUE(builtin.resolve().ok);
    builtin.add("quiet", package("quiet", on_feature("f")));
    EXPECT_EQ(builtin.resolve().errors, std::vector<std::string>{"r: built-in resolver failed"});
    mod_clear_builtin_resolvers_for_tests();
    ASSERT_TRUE(mod_register_builtin_resolver("demo", [](const ModPackage&, const ModSelection&,
                                                         const ModBuiltinResolverContext&,
                                                         std::vector<ModResolution::Write>& writes,
                                                         std::vector<std::string>& errors) {
        writes.push_back({});  // malformed: no guard, no owner
        errors.push_back("own reason");
        return false;
    }));
    EXPECT_EQ(builtin.resolve().errors,
              (std::vector<std::string>{"own reason", "/: resolver emitted invalid write"}));
    mod_clear_builtin_resolvers_for_tests();
    mod_clear_plugins_for_tests();

    // Two legacy packages each providing a derived disc.
    Mods discs;
    const std::string derived = "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'a') +
                                "\"\noutput_size = 10\noutput_sha256 = \"" + std::string(64, 'b') + "\"\n";
    discs.add("d1", package("d1", derived), {{"d.vcdiff", "x"}});
    discs.add("d2", package("d2", derived), {{"d.vcdiff", "x"}});
    ASSERT_TRUE(discs.manager.scan());
    ASSERT_TRUE(discs.manager.set_enabled("d1", true, &error));
    ASSERT_TRUE(discs.manager.set_enabled("d2", true, &error));
    plan = discs.manager.resolve("GAME", "", kDisc, false);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: d1, d2"});
    EXPECT_TRUE(plan.derived_discs.empty());
}

TEST(mod_resolve, host_only_features_stay_out_of_the_fingerprint) {
    mod_clear_plugins_for_tests();
    ASSERT_TRUE(mod_register_vblank_plugin("demo.host", [] {}));
    Mods plain;
    plain.add("p", package("p", on_feature("f")));
    Mods with_host_only;
    with_host_only.add("p", package("p", on_feature("f") + on_feature("h") +
                                             "[[plugin]]\nfeature = \"h\"\nid = \"demo.host\"\nnetplay = \"host_only\"\n"));
    const ModResolution a = plain.resolve(), b = with_host_only.resolve();
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(b.plugins.size(), 1u);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    mod_clear_plugins_for_tests();
}

TEST(mod_resolve, the_fingerprint_of_the_same_packages_is_the_same_in_other_folders) {
    // Two machines: the same package and the same resource file, each under a folder of its own.
    const auto fingerprint = [](const std::string& data) {
        Mods mods;
        mods.add("a", package("a", on_feature("f") +
                                       "[[resource]]\nfeature = \"f\"\nid = \"need\"\nlabel = \"Need\"\nrequired = true\n"));
        const fs::path file = mods.root / "player files" / "need.bin";
        fs::create_directories(file.parent_path());
        vexlan_test::write_file(file, std::vector<uint8_t>(data.begin(), data.end()));
        std::string error;
        EXPECT_TRUE(mods.manager.scan(&error)) << error;
        EXPECT_TRUE(mods.manager.set_feature_resource_path("a", "f", "need", file.string(), &error)) << error;
        const ModResolution plan = mods.manager.resolve("GAME", "", kDisc, false);
        EXPECT_TRUE(plan.ok);
        return plan.fingerprint;
    };
    const std::string here = fingerprint("same bytes");
    EXPECT_EQ(fingerprint("same bytes"), here);
    EXPECT_NE(fingerprint("a longer file"), here);
}

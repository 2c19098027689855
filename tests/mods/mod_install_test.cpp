// Archive installation: ZIP archives built in the test, stored and deflated, hostile names and sizes, staging and
// publishing, and what a failed install leaves behind.
#include <gtest/gtest.h>

#include "mod_package_fixture.h"
#include "base/crc32.h"
#include "mods/mod_packages_internal.h"
#include "test_support.h"
#include "zip_writer.h"

using namespace VexlanV4;
namespace fs = std::filesystem;
using vexlan_test::ZipEntry;
using vexlan_test::build_zip;
using vexlan_test::fresh_mods_root;
using vexlan_test::mod_manifest;

namespace {

struct Installed {
    bool ok;
    std::string error;
    std::string id;
    std::string version;
};

Installed install(ModPackageManager& manager, const std::vector<uint8_t>& archive, const std::string& name = "pkg.zip") {
    const fs::path path = manager.root.parent_path() / (manager.root.filename().string() + "_" + name);
    vexlan_test::write_file(path, archive);
    Installed result;
    result.ok = manager.install_archive(path, &result.id, &result.version, &result.error);
    return result;
}

std::string archive_prefix(const ModPackageManager& manager, const std::string& name = "pkg.zip") {
    return (manager.root.parent_path() / (manager.root.filename().string() + "_" + name)).string() + ": ";
}

// Nothing of a failed install is left: no staging folder, no version folder.
void expect_clean(const fs::path& root) {
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(root / ".staging") || fs::is_empty(root / ".staging", ec));
    EXPECT_FALSE(fs::exists(root / "installed" / "demo" / "1.0.0"));
}

const std::string kManifest = mod_manifest("demo", "1.0.0", "[[feature]]\nid = \"main\"\nname = \"Main\"\n");

}  // namespace

TEST(mod_install, stored_and_deflated_entries_are_published_as_one_version) {
    const fs::path root = fresh_mods_root("install");
    ModPackageManager manager(root);
    const std::string payload(5000, 'p');
    const std::string manifest =
        mod_manifest("demo", "1.0.0",
                     "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                     "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data/p.bin\"\n"
                     "sha256 = \"" + modpkg::sha256_hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()) + "\"\n",
                     11);
    const std::string with_disc = [&] {
        std::string text = manifest;
        const std::string target = "game_id = \"GAME\"\n";
        text.insert(text.find(target) + target.size(), "disc_sha256 = \"" + std::string(64, '0') + "\"\n");
        return text;
    }();
    ZipEntry m{"manifest.toml", with_disc, true};
    ZipEntry dir{"data/", ""};
    ZipEntry p{"data/p.bin", payload, true};
    ZipEntry tex{"textures\\a.png", "png", false};
    const Installed r = install(manager, build_zip({m, dir, p, tex}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.id, "demo");
    EXPECT_EQ(r.version, "1.0.0");
    const fs::path folder = root / "installed/demo/1.0.0";
    EXPECT_EQ(vexlan_test::read_file(folder / "textures/a.png"), (std::vector<uint8_t>{'p', 'n', 'g'}));
    EXPECT_EQ(vexlan_test::read_file(folder / "data/p.bin").size(), payload.size());
    EXPECT_TRUE(fs::is_empty(root / ".staging"));
    const ModPackage& package = manager.catalog.at("demo").at("1.0.0");
    EXPECT_EQ(package.folder, folder);
    EXPECT_EQ(package.origin, ModPackageOrigin::Installed);
    EXPECT_EQ(package.overlays.at(0).file, folder / "data/p.bin");  // not the staging folder it was read from

    const Installed again = install(manager, build_zip({m, dir, p, tex}));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(root / ".staging"));
}

TEST(mod_install, hostile_entry_names_are_refused_naming_archive_and_entry) {
    const fs::path root = fresh_mods_root("names");
    ModPackageManager manager(root);
    for (const char* name : {"../x", "/x", "C:x", "a/../../x", "a/..", "a/.", "..\\evil", "\\x"}) {
        const Installed r = install(manager, build_zip({{"manifest.toml", kManifest}, {name, "x"}}));
        EXPECT_FALSE(r.ok) << name;
        std::string shown = name;
        for (char& c : shown)
            if (c == '\\') c = '/';
        EXPECT_EQ(r.error, archive_prefix(manager) + "unsafe ZIP path: " + shown);
        expect_clean(root);
    }
    ZipEntry link{"link", "/etc/passwd"};
    link.unix_symlink = true;
    const Installed r = install(manager, build_zip({{"manifest.toml", kManifest}, link}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, archive_prefix(manager) + "unsafe ZIP path: symbolic link link");
    EXPECT_FALSE(fs::exists(root / "installed"));
    // A name that normalises inside the archive root is fine.
    const Installed ok = install(manager, build_zip({{"manifest.toml", kManifest}, {"a/../b", "x"}}));
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_TRUE(fs::exists(root / "installed/demo/1.0.0/b"));
}

// Two entries that would land on one file, exactly or on a file system that ignores letter case, are refused
// before anything is extracted; a folder entry and the files inside it are not a clash.
TEST(mod_install, entries_that_land_on_one_file_are_refused) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> extra;
        std::string error;  // empty: installs
    };
    const Case cases[] = {
        {"same name", {{"a.bin", "1"}, {"a.bin", "2"}}, "duplicate ZIP entry: a.bin"},
        {"same file by another path", {{"b", "1"}, {"a/../b", "2"}}, "duplicate ZIP entry: a/../b"},
        {"folder and file", {{"a/", ""}, {"a", "2"}}, "duplicate ZIP entry: a"},
        {"letter case", {{"Data/Map.bin", "1"}, {"data/map.BIN", "2"}},
         "ZIP entries differ only in letter case: Data/Map.bin and data/map.BIN"},
        {"the manifest's case", {{"MANIFEST.TOML", "x"}},
         "ZIP entries differ only in letter case: manifest.toml and MANIFEST.TOML"},
        {"folder and its files", {{"a/", ""}, {"a/b", "1"}, {"A_b", "2"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fresh_mods_root("clash");
        ModPackageManager manager(root);
        std::vector<ZipEntry> entries = {{"manifest.toml", kManifest}};
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const Installed r = install(manager, build_zip(entries));
        EXPECT_EQ(r.ok, c.error.empty()) << r.error;
        if (c.error.empty()) continue;
        EXPECT_EQ(r.error, archive_prefix(manager) + c.error);
        expect_clean(root);
    }
}

TEST(mod_install, malformed_archives_are_refused_and_leave_the_store_as_it_was) {
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        std::string error;  // after the archive path, or the whole text when `whole`
        bool whole = false;
    };
    const auto one = [](ZipEntry entry) { return build_zip({{"manifest.toml", kManifest}, std::move(entry)}); };
    ZipEntry inconsistent{"a.bin", "abcd"};
    inconsistent.compressed_size = 3;
    inconsistent.uncompressed_size = 4;
    ZipEntry short_inflate{"a.bin", std::string(100, 'z'), true};
    short_inflate.uncompressed_size = 101;
    ZipEntry long_inflate{"a.bin", std::string(100, 'z'), true};
    long_inflate.uncompressed_size = 99;
    ZipEntry bad_crc{"a.bin", "abcd"};
    bad_crc.crc32 = 0x12345678;
    ZipEntry encrypted{"a.bin", "abcd"};
    encrypted.flags = 1;
    ZipEntry bzip{"a.bin", "abcd"};
    bzip.method = 12;
    ZipEntry bomb1{"a.bin", "x"}, bomb2{"b.bin", "x"};
    bomb1.uncompressed_size = 0x9000000;  // declared sizes add up past 256 MiB before anything is written
    bomb2.uncompressed_size = 0x9000000;
    const std::string developer_only =
        "format_version = 11\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\nchannel = \"developer\"\n"
        "[[target]]\ngame_id = \"GAME\"\n";
    std::vector<uint8_t> truncated_directory = build_zip({{"manifest.toml", kManifest}});
    truncated_directory[truncated_directory.size() - 22 + 16] = 0xF0;  // directory offset past the end

    Case cases[] = {
        {"tiny", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"no end record", std::vector<uint8_t>(100, 0), "ZIP end record is missing"},
        {"empty archive", build_zip({}), "archive root does not contain manifest.toml"},
        {"nested manifest", build_zip({{"pkg/manifest.toml", kManifest}}), "archive root does not contain manifest.toml"},
        {"directory named manifest", build_zip({{"manifest.toml/", ""}}), "archive root does not contain manifest.toml"},
        {"directory past end", truncated_directory, "ZIP central directory is invalid"},
        {"stored sizes", one(inconsistent), "stored ZIP entry has inconsistent size"},
        {"inflate short", one(short_inflate), "cannot inflate ZIP entry: a.bin"},
        {"inflate long", one(long_inflate), "cannot inflate ZIP entry: a.bin"},
        {"crc", one(bad_crc), "ZIP entry checksum failed: a.bin"},
        {"encrypted", one(encrypted), "encrypted ZIP entries are not supported"},
        {"method", one(bzip), "ZIP compression method is not supported"},
        {"bomb", build_zip({{"manifest.toml", kManifest}, bomb1, bomb2}), "expanded archive exceeds the size limit"},
        {"developer only", build_zip({{"manifest.toml", developer_only}}),
         "this package contains only developer-channel features, which are not available in this build", true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fresh_mods_root("bad");
        ModPackageManager manager(root);
        const Installed r = install(manager, c.archive);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.whole ? c.error : archive_prefix(manager) + c.error);
        expect_clean(root);
        EXPECT_TRUE(manager.catalog.empty());
    }
}

TEST(mod_install, a_version_that_would_leave_the_installed_tree_is_refused) {
    for (const char* version : {"1.0.0-/../../../escaped", "1.0.0-a/b"}) {
        const fs::path root = fresh_mods_root("version");
        ModPackageManager manager(root);
        const Installed r = install(manager, build_zip({{"manifest.toml", mod_manifest("demo", version, "")}}));
        EXPECT_FALSE(r.ok) << version;
        EXPECT_EQ(r.error, archive_prefix(manager) + "unsafe package version: " + version);
        EXPECT_FALSE(fs::exists(root / "escaped"));
        EXPECT_TRUE(fs::is_empty(root / ".staging"));
        EXPECT_FALSE(fs::exists(root / "installed"));
    }
}

TEST(mod_install, manifest_faults_and_missing_archives_are_reported) {
    const fs::path root = fresh_mods_root("manifest");
    ModPackageManager manager(root);
    const Installed bad = install(manager, build_zip({{"manifest.toml", mod_manifest("Demo", "1.0.0", "")}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("manifest.toml: invalid package id"), std::string::npos) << bad.error;
    expect_clean(root);
    std::string error;
    EXPECT_FALSE(manager.install_archive(root / "missing.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + (root / "missing.zip").string());
}

TEST(mod_install, end_record_search_reaches_back_exactly_one_full_comment) {
    const fs::path root = fresh_mods_root("eocd");
    ModPackageManager manager(root);
    std::vector<uint8_t> archive = build_zip({{"manifest.toml", kManifest}});
    archive.insert(archive.end(), 65535, 0);  // the end record now starts 65,557 bytes before the end
    const Installed found = install(manager, archive);
    EXPECT_TRUE(found.ok) << found.error;
    archive.push_back(0);
    ModPackageManager other(fresh_mods_root("eocd"));
    const Installed missing = install(other, archive);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, archive_prefix(other) + "ZIP end record is missing");
}

TEST(mod_install, existing_staging_folder_is_reported_and_kept) {
    const fs::path root = fresh_mods_root("staging");
    ModPackageManager manager(root);
    const std::vector<uint8_t> archive = build_zip({{"manifest.toml", kManifest}});
    const fs::path staging = root / ".staging" / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    fs::create_directories(staging);
    const Installed r = install(manager, archive);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "install staging path already exists; remove " + staging.string());
    EXPECT_TRUE(fs::exists(staging));
}

TEST(mod_install, a_version_that_is_also_bundled_installs_over_it_in_the_catalog) {
    const fs::path root = fresh_mods_root("bundled");
    vexlan_test::write_mod_package(root, "bundled", "demo", "1.0.0", kManifest);
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    const Installed r = install(manager, build_zip({{"manifest.toml", kManifest}}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(manager.catalog.at("demo").at("1.0.0").origin, ModPackageOrigin::Installed);
}

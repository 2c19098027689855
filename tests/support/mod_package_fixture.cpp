#include "mod_package_fixture.h"

#include <gtest/gtest.h>

#include <vector>

#include "mods/mod_runtime.h"
#include "test_support.h"

namespace vexlan_test {

std::string mod_manifest(const std::string& id, const std::string& version, const std::string& tables, int format) {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + id + "\"\n\n[[target]]\ngame_id = \"GAME\"\n" + tables;
}

std::filesystem::path write_mod_package(const std::filesystem::path& root, const std::string& tree,
                                        const std::string& id, const std::string& version,
                                        const std::string& manifest) {
    const std::filesystem::path folder = root / tree / id / version;
    std::filesystem::create_directories(folder);
    write_file(folder / "manifest.toml", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    return folder;
}

std::filesystem::path fresh_mods_root(const std::string& tag) {
    static int serial = 0;
    static const std::filesystem::path base = temp_dir("mods");
    const std::filesystem::path root = base / (tag + "_" + std::to_string(serial++));
    std::filesystem::create_directories(root);
    return root;
}

}  // namespace vexlan_test

namespace vexlan_test {

void commit_mod_packages(const std::vector<std::string>& ids, const std::string& package_keys) {
    const std::filesystem::path root = fresh_mods_root("committed");
    for (const std::string& id : ids) {
        std::string manifest = mod_manifest(id, "1.0.0", "[[feature]]\nid = \"f\"\nname = \"f\"\ndefault_enabled = true\n");
        manifest.insert(manifest.find("\n[[target]]"), package_keys + "\n");
        write_mod_package(root, "installed", id, "1.0.0", manifest);
    }
    std::string error;
    ASSERT_TRUE(VexlanV4::mod_runtime_initialize(root, "GAME", 0x80010000u, {}, &error)) << error;
    ASSERT_TRUE(VexlanV4::mod_runtime_commit({}, &error)) << error;
}

void switch_mod_package(const std::string& id, bool on) {
    std::string error;
    ASSERT_TRUE(VexlanV4::mod_runtime_manager().set_feature_enabled(id, "f", on, &error)) << error;
    ASSERT_TRUE(VexlanV4::mod_runtime_commit({}, &error)) << error;
}

void reset_mod_runtime() {
    std::string error;
    ASSERT_TRUE(VexlanV4::mod_runtime_initialize(fresh_mods_root("empty"), "GAME", 0x80010000u, {}, &error)) << error;
}

}  // namespace vexlan_test

#include "mod_package_fixture.h"

#include <vector>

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

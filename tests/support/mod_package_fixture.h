// Mod package folders and manifests built in tests.
#pragma once
#include <filesystem>
#include <string>

namespace vexlan_test {

// A manifest for package `id` at `version` targeting game "GAME": format 11 package keys, then `tables`.
std::string mod_manifest(const std::string& id, const std::string& version, const std::string& tables,
                         int format = 11);

// Writes `manifest` as <root>/<tree>/<id>/<version>/manifest.toml (tree "installed" or "bundled"); returns the folder.
std::filesystem::path write_mod_package(const std::filesystem::path& root, const std::string& tree,
                                        const std::string& id, const std::string& version,
                                        const std::string& manifest);

// A fresh, empty mods root under the process's temp directory.
std::filesystem::path fresh_mods_root(const std::string& tag);

}  // namespace vexlan_test

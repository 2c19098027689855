// Mod package folders and manifests built in tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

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

namespace vexlan_test {

// Starts the mod runtime on a fresh mods root holding one package per id (feature "f", on by default;
// `package_keys`, e.g. save_compatibility, go into each package table) and commits the selection as the plan in force.
void commit_mod_packages(const std::vector<std::string>& ids, const std::string& package_keys = "");
// Switches a package's feature "f" and commits again.
void switch_mod_package(const std::string& id, bool on);
// The runtime started on an empty mods root: no plan in force.
void reset_mod_runtime();

}  // namespace vexlan_test

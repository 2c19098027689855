// Helpers shared by the package code's source files (and its tests and fuzz targets): whole-file reading, the
// package-relative name test, the ZIP reader, and the lookups over one package and selection.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace VexlanV4::modpkg {

// Writes `message` into the optional error text; false.
inline bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Largest file the package code reads whole (archives, overlay payloads): 256 MiB.
constexpr uint64_t kMaxReadSize = 268435456;

// Whole file into `out`: "cannot open <path>", "archive is too large", "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
// Lower-case hexadecimal SHA-256 of a byte range.
std::string sha256_hex(const uint8_t* data, size_t size);
// A relative name that stays inside its folder after lexical normalisation; '/' is the only separator.
bool safe_archive_name(const std::string& name);

// One central-directory record of a package archive.
struct ArchiveEntry {
    std::string name;  // backslashes turned into slashes; a directory keeps its trailing slash
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

constexpr size_t kMaxArchiveEntries = 4096;
constexpr uint64_t kMaxExpandedSize = 268435456;

// Reads and checks the central directory of a ZIP archive held in memory: entry records, methods, names, the
// expanded-size cap, and the root manifest.toml.
bool read_zip_directory(const std::vector<uint8_t>& archive, std::vector<ArchiveEntry>& entries, std::string* error);
// The content of one file entry, decoded to its declared size and checked against its CRC-32.
bool read_zip_entry(const std::vector<uint8_t>& archive, const ArchiveEntry& entry, std::vector<uint8_t>& content,
                    std::string* error);

// Package lookups: first match in manifest order, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id);
const ModPackage* find_selected(const std::map<std::string, std::map<std::string, ModPackage>>& catalog,
                                const std::string& id, const ModSelection& selection);

bool is_legacy_package(const ModPackage& package);
// Enabled state of a feature without the legacy flag (stored decision, else default_enabled).
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// Activity: a legacy feature follows the package switch, any other its enabled state.
bool feature_active(const ModPackage& package, const ModSelection& selection, const std::string& feature_id);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);

// A resource's path under a selection: the chosen path, else the package's shipped default (when it exists and
// stays inside the package folder), else `fallback`.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id,
                                              const std::filesystem::path& fallback);
const ModSelection& stored_selection(const ModSelections& selections, const std::string& id);

// Strips developer-channel features and everything they own; false when no feature remains.
bool strip_developer_features(ModPackage& package);

// Same-package requirement handling of the feature setters and the effective computation.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* error);
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

}  // namespace VexlanV4::modpkg

namespace VexlanV4 {
// The built-in resolvers by id (registered with mod_register_builtin_resolver).
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();
}  // namespace VexlanV4

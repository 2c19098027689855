// The package store: bundled/ and installed/ trees of package versions under the mods root, the catalogue built
// from them, installation of package archives (our own ZIP reader) and removal of installed versions.
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "base/crc32.h"
#include "mods/mod_packages_internal.h"

namespace fs = std::filesystem;

namespace VexlanV4 {

using namespace modpkg;

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kEndSearchSpan = 65557;  // end record plus the largest comment

}  // namespace

namespace modpkg {

bool strip_developer_features(ModPackage& package) {
    std::set<std::string> developer;
    for (const ModFeature& feature : package.features)
        if (feature.channel == ModChannel::Developer) developer.insert(feature.id);
    if (developer.empty()) return !package.features.empty();
    const auto owned = [&](const auto& record) { return developer.count(record.feature) != 0; };
    std::erase_if(package.features, [&](const ModFeature& f) { return developer.count(f.id) != 0; });
    std::erase_if(package.options, owned);
    std::erase_if(package.constraints, owned);
    std::erase_if(package.requirements, owned);
    std::erase_if(package.patches, owned);
    std::erase_if(package.overlays, owned);
    std::erase_if(package.plugins, owned);
    std::erase_if(package.resources, owned);
    return !package.features.empty();
}

const ModPackage* find_selected(const std::map<std::string, std::map<std::string, ModPackage>>& catalog,
                                const std::string& id, const ModSelection& selection) {
    const auto found = catalog.find(id);
    if (found == catalog.end() || found->second.empty()) return nullptr;
    if (!selection.version.empty()) {
        const auto version = found->second.find(selection.version);
        return version == found->second.end() ? nullptr : &version->second;
    }
    const ModPackage* best = nullptr;
    for (const auto& [version, package] : found->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

bool read_zip_directory(const std::vector<uint8_t>& archive, std::vector<ArchiveEntry>& entries, std::string* error) {
    entries.clear();
    const size_t size = archive.size();
    if (size < kEndRecordSize) return fail(error, "not a ZIP archive");
    const size_t lowest = size > kEndSearchSpan ? size - kEndSearchSpan : 0;
    size_t end_record = SIZE_MAX;
    for (size_t at = size - kEndRecordSize;; --at) {
        if (le32(archive, at) == kEndSignature) {
            end_record = at;
            break;
        }
        if (at == lowest) break;
    }
    if (end_record == SIZE_MAX) return fail(error, "ZIP end record is missing");
    const size_t count = le16(archive, end_record + 10);
    const uint64_t directory_size = le32(archive, end_record + 12), directory_offset = le32(archive, end_record + 16);
    if (count > kMaxArchiveEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");
    uint64_t expanded = 0;
    bool has_manifest = false;
    // Names as they land in the folder, and as a case-insensitive file system sees them: two entries that meet
    // there would let the later one silently replace the earlier.
    std::map<std::string, std::pair<std::string, std::string>> folded_names;  // landing, shown
    size_t at = static_cast<size_t>(directory_offset);
    for (size_t i = 0; i < count; ++i) {
        if (at > size || size - at < 46 || le32(archive, at) != kCentralSignature)
            return fail(error, "ZIP entry record is invalid");
        ArchiveEntry entry;
        const uint16_t flags = le16(archive, at + 8);
        entry.method = le16(archive, at + 10);
        entry.crc32 = le32(archive, at + 16);
        entry.compressed_size = le32(archive, at + 20);
        entry.uncompressed_size = le32(archive, at + 24);
        const size_t name_length = le16(archive, at + 28), extra_length = le16(archive, at + 30),
                     comment_length = le16(archive, at + 32);
        const uint32_t external_attributes = le32(archive, at + 38);
        entry.local_header_offset = le32(archive, at + 42);
        if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        if (entry.method != 0 && entry.method != 8) return fail(error, "ZIP compression method is not supported");
        if (46 + name_length + extra_length + comment_length > size - at) return fail(error, "ZIP entry name is truncated");
        entry.name.assign(reinterpret_cast<const char*>(&archive[at + 46]), name_length);
        for (char& c : entry.name)
            if (c == '\\') c = '/';
        std::string checked = entry.name;
        if (!checked.empty() && checked.back() == '/') {
            entry.is_directory = true;
            checked.pop_back();
        }
        if (!safe_archive_name(checked)) return fail(error, "unsafe ZIP path: " + entry.name);
        // Unix-made archives keep the file mode in the high half of the external attributes. A link is refused
        // rather than written out as a plain file holding its target.
        const uint8_t made_by_system = archive[at + 5];
        if (made_by_system == 3 && ((external_attributes >> 16) & S_IFMT) == S_IFLNK)
            return fail(error, "unsafe ZIP path: symbolic link " + entry.name);
        const std::string landing = fs::path(checked).lexically_normal().generic_string();
        std::string folded = landing;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const auto [earlier, fresh] = folded_names.emplace(folded, std::make_pair(landing, entry.name));
        if (!fresh) {
            const auto& [first_landing, first_name] = earlier->second;
            if (first_landing == landing) return fail(error, "duplicate ZIP entry: " + entry.name);
            return fail(error, "ZIP entries differ only in letter case: " + first_name + " and " + entry.name);
        }
        expanded += entry.uncompressed_size;
        if (expanded > kMaxExpandedSize) return fail(error, "expanded archive exceeds the size limit");
        has_manifest = has_manifest || (!entry.is_directory && entry.name == "manifest.toml");
        entries.push_back(std::move(entry));
        at += 46 + name_length + extra_length + comment_length;
    }
    if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");
    return true;
}

bool read_zip_entry(const std::vector<uint8_t>& archive, const ArchiveEntry& entry, std::vector<uint8_t>& content,
                    std::string* error) {
    const size_t size = archive.size(), local = entry.local_header_offset;
    if (local > size || size - local < 30 || le32(archive, local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    const uint64_t data = uint64_t{local} + 30 + le16(archive, local + 26) + le16(archive, local + 28);
    if (data > size || size - data < entry.compressed_size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* payload = archive.data() + data;
    if (entry.method == 8) {
        if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, content))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
    } else {
        if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        content.assign(payload, payload + entry.compressed_size);
    }
    if (crc32_compute(content.data(), content.size()) != entry.crc32)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

}  // namespace modpkg

ModPackageManager::ModPackageManager(fs::path root_path) : root(std::move(root_path)) {}

void ModPackageManager::set_root(fs::path root_path) {
    root = std::move(root_path);
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

bool ModPackageManager::scan(std::string* error) {
    catalog.clear();
    scan_warnings.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::Bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::Installed, error);
}

bool ModPackageManager::scan_root(const fs::path& folder, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    if (!fs::exists(fs::status(folder, ec)) || ec) return true;
    const auto scan_error = [&](const std::error_code& code) {
        return fail(error, "cannot scan packages: " + code.message());
    };
    // The walks advance with error codes: a folder that fails mid-walk ends the scan with a message, never with an
    // exception out of the scan.
    const fs::directory_iterator end;
    fs::directory_iterator ids(folder, ec);
    for (; !ec && ids != end; ids.increment(ec)) {
        const fs::directory_entry& id_entry = *ids;
        std::error_code type_ec;
        if (!id_entry.is_directory(type_ec)) continue;
        fs::directory_iterator versions(id_entry.path(), ec);
        for (; !ec && versions != end; versions.increment(ec)) {
            const fs::directory_entry& version_entry = *versions;
            if (!version_entry.is_directory(type_ec)) continue;
            const fs::path manifest = version_entry.path() / "manifest.toml";
            if (!fs::exists(manifest, type_ec)) continue;
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                scan_warnings.push_back(message);
                continue;
            }
            if (package.id != id_entry.path().filename().string() ||
                package.version != version_entry.path().filename().string()) {
                scan_warnings.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!strip_developer_features(package)) continue;
            package.origin = origin;
            const std::string id = package.id, version = package.version;
            catalog[id][version] = std::move(package);
        }
        if (ec) break;
    }
    if (ec) return scan_error(ec);
    return true;
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    if (!fs::is_directory(legacy, ec) || ec) return;
    const fs::path installed = installed_root();
    size_t failures = 0;
    bool walk_failed = false;
    for (fs::directory_iterator ids(legacy, ec); !ec && ids != fs::directory_iterator(); ids.increment(ec)) {
        std::error_code type_ec;
        if (!ids->is_directory(type_ec)) continue;
        const std::string id = ids->path().filename().string();
        for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != fs::directory_iterator();
             versions.increment(ec)) {
            if (!versions->is_directory(type_ec)) continue;
            const fs::path from = versions->path();
            const std::string version = from.filename().string();
            std::error_code ignored;
            if (fs::exists(root / "bundled" / id / version, ignored) || fs::exists(installed / id / version, ignored)) {
                fs::remove_all(from, ignored);
                continue;
            }
            std::error_code step;
            fs::create_directories(installed / id, step);
            if (step) {
                ++failures;
                continue;
            }
            fs::rename(from, installed / id / version, step);
            if (!step) continue;
            step.clear();
            fs::copy(from, installed / id / version, fs::copy_options::recursive, step);
            if (step) ++failures;
            else fs::remove_all(from, ignored);
        }
        if (ec) break;
    }
    walk_failed = static_cast<bool>(ec);
    if (failures != 0 || walk_failed) {
        scan_warnings.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                                " package version(s) to " + installed.string() + "; the old catalog was left in place");
        return;
    }
    std::error_code ignored;
    fs::remove_all(legacy, ignored);
}

const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
    const auto found = selections.find(id);
    return find_selected(catalog, id, found == selections.end() ? ModSelection() : found->second);
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> ids;
    for (const auto& [id, selection] : selections) {
        const auto found = catalog.find(id);
        if (found == catalog.end() || found->second.empty()) ids.push_back(id);
    }
    return ids;
}

bool ModPackageManager::install_archive(const fs::path& archive, std::string* out_id, std::string* out_version,
                                        std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read_file(archive, bytes, error)) return false;
    // Faults of the archive's own content name the archive; the entry is named by the message itself.
    const auto archive_fail = [&](const std::string& message) { return fail(error, archive.string() + ": " + message); };
    std::vector<ArchiveEntry> entries;
    std::string message;
    if (!read_zip_directory(bytes, entries, &message)) return archive_fail(message);

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    if (fs::exists(fs::symlink_status(staging, ec)))
        return fail(error, "install staging path already exists; remove " + staging.string());
    if (!fs::create_directory(staging, ec) || ec)
        return fail(error, "cannot create staging directory: " + (ec ? ec.message() : std::string("already exists")));

    // From here on every failure removes the staging folder.
    const auto staged_fail = [&](const std::string& text) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(error, text);
    };
    for (const ArchiveEntry& entry : entries) {
        const fs::path destination = staging / entry.name;
        if (entry.is_directory) {
            fs::create_directories(destination, ec);
            if (ec) return staged_fail("cannot create archive directory: " + ec.message());
            continue;
        }
        std::vector<uint8_t> content;
        if (!read_zip_entry(bytes, entry, content, &message)) return staged_fail(archive.string() + ": " + message);
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return staged_fail("cannot create archive parent directory: " + ec.message());
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) return staged_fail("cannot extract archive entry: " + entry.name);
    }

    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, &message)) return staged_fail(message);
    if (!strip_developer_features(package))
        return staged_fail(
            "this package contains only developer-channel features, which are not available in this build");
    // The version names a folder: a pre-release text may hold anything, "/../" included.
    if (package.version.find('/') != std::string::npos || !safe_archive_name(package.version))
        return staged_fail(archive.string() + ": unsafe package version: " + package.version);
    const fs::path target = installed_root() / package.id / package.version;
    if (fs::exists(fs::symlink_status(target, ec))) return staged_fail("package version is already installed");
    fs::create_directories(target.parent_path(), ec);
    if (ec) return staged_fail("cannot create package directory: " + ec.message());
    fs::rename(staging, target, ec);
    if (ec) return staged_fail("cannot publish installed package: " + ec.message());

    // Paths the reader joined onto the staging folder now live under the target.
    const auto rebase = [&](fs::path& path) {
        if (!path.empty()) path = target / path.lexically_relative(staging);
    };
    for (ModOverlay& overlay : package.overlays) rebase(overlay.file);
    for (ModDerivedDisc& disc : package.derived_discs) rebase(disc.patch);
    package.folder = target;
    package.origin = ModPackageOrigin::Installed;
    if (out_id) *out_id = package.id;
    if (out_version) *out_version = package.version;
    const std::string id = package.id, version = package.version;
    catalog[id][version] = std::move(package);
    return true;
}

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    const ModSelections effective = effective_selections(&implicit);
    const auto selection_of = [&](const std::string& package_id) {
        const auto found = effective.find(package_id);
        return found == effective.end() ? ModSelection() : found->second;
    };
    const ModSelection own = selection_of(id);
    const ModPackage* selected = find_selected(catalog, id, own);
    if (selected && selected->version == version && has_enabled_feature(*selected, own)) {
        for (const ModResolution::ImplicitFeature& record : implicit)
            if (record.package == id)
                return fail(error, "cannot remove a version required by " + record.required_by_package + "/" +
                                       record.required_by_feature);
        return fail(error, "cannot remove an active package version");
    }
    for (const auto& [other_id, versions] : catalog) {
        if (other_id == id) continue;
        const ModSelection other_selection = selection_of(other_id);
        const ModPackage* other = find_selected(catalog, other_id, other_selection);
        if (!other || !has_enabled_feature(*other, other_selection)) continue;
        for (const ModRequirement& dependency : other->dependencies)
            if (dependency.id == id && version_satisfies(version, dependency.version))
                return fail(error, "cannot remove a version required by " + other_id);
    }
    const auto package_versions = catalog.find(id);
    if (package_versions == catalog.end() || !package_versions->second.count(version))
        return fail(error, "package version is not installed");
    const ModPackage& package = package_versions->second.at(version);
    if (package.origin == ModPackageOrigin::Bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    fs::remove_all(package.folder, ec);
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    package_versions->second.erase(version);
    if (package_versions->second.empty()) catalog.erase(package_versions);
    return true;
}

bool mod_install_archive_at(const fs::path& mods_root, const fs::path& archive, std::string* out_id,
                            std::string* out_version, std::string* error) {
    ModPackageManager manager(mods_root);
    std::string id, version;
    if (!manager.scan(error) || !manager.load_state(error) || !manager.install_archive(archive, &id, &version, error) ||
        !manager.scan(error) || !manager.select_version(id, version, error) || !manager.save_state(error))
        return false;
    if (out_id) *out_id = id;
    if (out_version) *out_version = version;
    return true;
}

}  // namespace VexlanV4

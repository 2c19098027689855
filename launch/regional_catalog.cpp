#include "launch/regional_catalog.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

#include "config/config_toml.h"

#include "base/file_write.h"
#include "base/sha256.h"
#include "hw/disc/disc_identity.h"
#include "hw/disc/disc_path.h"

namespace fs = std::filesystem;

namespace VexlanV4::regional {

std::vector<Profile> profiles;
fs::path root;
fs::path self;
bool disc_selection_locked = false;
std::string selected_disc;
Profile pending_profile;
fs::path pending_disc;

namespace {

constexpr const char* kCatalog = "regional-launch.toml";
constexpr const char* kSelection = "europe-selection.toml";

fs::path canonical_of(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

void reset() {
    profiles.clear();
    root.clear();
    self.clear();
    disc_selection_locked = false;
    selected_disc.clear();
    pending_profile = Profile();
    pending_disc.clear();
}

void load(const char* argv0) {
    profiles.clear();
    disc_selection_locked = false;
    self = canonical_of(argv0 ? argv0 : "");
    fs::path folder = self.parent_path();
    fs::path found;
    for (int i = 0; i < 4 && !folder.empty(); i++) {
        if (is_regular(folder / kCatalog)) {
            found = folder;
            break;
        }
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    if (found.empty()) return;
    root = canonical_of(found);
    const toml::value catalog = VexlanV4::cfg::parse_toml_file(root / kCatalog);
    disc_selection_locked = catalog.contains("disc_selection_locked") && toml::find<bool>(catalog, "disc_selection_locked");
    std::vector<Profile> read;
    for (const toml::value& entry : toml::find(catalog, "profile").as_array()) {
        Profile p;
        p.id = toml::find<std::string>(entry, "id");
        p.sha256 = toml::find<std::string>(entry, "sha256");
        p.size = toml::find<int64_t>(entry, "size");
        const fs::path backend = toml::find<std::string>(entry, "backend");
        if (backend.empty() || backend.has_root_directory()) throw std::runtime_error("Profile backend must be relative");
        std::error_code ec;
        p.backend = fs::weakly_canonical(root / backend, ec);
        if (ec) p.backend = (root / backend).lexically_normal();
        const fs::path inside = p.backend.lexically_relative(root);
        if (inside.empty() || *inside.begin() == "..") throw std::runtime_error("Profile backend escapes package");
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) throw std::runtime_error("Invalid regional identity");
        for (const Profile& other : read)
            if (other.id == p.id || other.backend == p.backend || same_file(other.backend, p.backend))
                throw std::runtime_error("Duplicate regional profile");
        read.push_back(p);
    }
    bool declared = false;
    for (const Profile& p : read) declared = declared || same_file(p.backend, self);
    if (!declared) throw std::runtime_error("Executable not declared in regional catalog");
    profiles = std::move(read);
}

const Profile* identify(const fs::path& disc, bool require_backend) {
    const DiscPathResolution resolution = resolve_disc_path(disc);
    const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
    if (!id.opened || !id.iso_ok || resolution.image_fallback) return nullptr;
    std::error_code ec;
    const uintmax_t size = fs::file_size(resolution.data_path, ec);
    for (const Profile& p : profiles) {
        if (p.id != id.serial || ec || p.size < 0 || uintmax_t(p.size) != size) continue;
        uint8_t digest[32];
        if (psx_sha256_file(resolution.data_path.c_str(), digest) != PSX_FILE_HASH_OK) return nullptr;
        if (sha256_hex(digest) != p.sha256) continue;
        if (require_backend && !is_regular(p.backend)) continue;
        return &p;
    }
    return nullptr;
}

void remember(const Profile& profile, const fs::path& disc) {
    const toml::value table(toml::table{{"profile", profile.id}, {"disc", disc.string()}});
    if (!psx_atomic_write_file((root / kSelection).string(), toml::format(table)))
        throw std::runtime_error("Cannot save regional selection");
}

int picked(const fs::path& disc) {
    try {
        if (profiles.empty()) return 0;
        const fs::path path = fs::absolute(disc).lexically_normal();
        const Profile* p = identify(path, true);
        if (!p) return -1;
        if (same_file(p->backend, self)) {
            remember(*p, path);
            return 0;
        }
        pending_profile = *p;
        pending_disc = path;
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int startup(int argc, char** argv) {
    try {
        load(argc > 0 ? argv[0] : nullptr);
        if (profiles.empty()) return -1;
        std::string disc;
        bool disc_from_command_line = false, probe = false, select_only = false, exec_probe = false,
             ui_route_probe = false;
        for (int i = 1; i < argc; i++) {
            const char* a = argv[i];
            if (!std::strcmp(a, "--disc") && i + 1 < argc) {
                disc = argv[++i];
                disc_from_command_line = true;
            } else if (!std::strcmp(a, "--regional-probe")) {
                probe = true;
            } else if (!std::strcmp(a, "--regional-select-only")) {
                select_only = true;
            } else if (!std::strcmp(a, "--regional-exec-probe")) {
                exec_probe = true;
            } else if (!std::strcmp(a, "--regional-ui-route-probe")) {
                ui_route_probe = exec_probe = true;
            } else if (!std::strcmp(a, "--game") && i + 1 < argc) {
                i++;
            }
        }
        if (disc.empty() && is_regular(root / kSelection))
            disc = toml::find<std::string>(VexlanV4::cfg::parse_toml_file(root / kSelection), "disc");
        if (disc.empty()) return probe || select_only ? 1 : -1;
        const fs::path path = fs::absolute(disc).lexically_normal();
        const Profile* p = identify(path, true);
        if (!p) {
            std::fprintf(stderr, "Unsupported European disc or missing backend\n");
            return disc_from_command_line || probe || select_only ? 1 : -1;
        }
        if (probe || select_only) {
            if (select_only) remember(*p, path);
            std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().c_str());
            std::fflush(stdout);
            return 0;
        }
        if (!same_file(p->backend, self)) {
            if (ui_route_probe) picked(path);
            // Starting the other executable is the package's business; the player is told which one it is.
            std::fprintf(stderr, "regional launcher: this disc is played by %s\n", p->backend.c_str());
            return 1;
        }
        if (exec_probe) {
            std::printf("regional entered=%s\n", p->id.c_str());
            std::fflush(stdout);
            return 0;
        }
        selected_disc = path.string();
        remember(*p, path);
        return -1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

}  // namespace VexlanV4::regional

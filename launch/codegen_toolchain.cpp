#include "launch/codegen_toolchain.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sha256.h"
#include "launch/vexlan_codegen_host.h"

// Where the launcher downloads the pack from, and the SHA-256 the download must have. Both come from the build
// configuration; without them the download is refused and only a zip the player picks can be installed.
#ifndef VEXLAN_TOOLCHAIN_RELEASE_URL
#define VEXLAN_TOOLCHAIN_RELEASE_URL ""
#endif
#ifndef VEXLAN_TOOLCHAIN_SHA256
#define VEXLAN_TOOLCHAIN_SHA256 ""
#endif

namespace {

constexpr const char* kPackTag = "redid-irevi-r1";
constexpr const char* kAsset = "redid-irevi-r1-linux-x64.zip";
constexpr const char* kManifest = "ostrane-toolchain.json";
constexpr size_t kPathCap = 1400;
constexpr const char* kBrokenCacheNote =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
    "continue.";
constexpr const char* kBrokenActiveNote =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";

struct ToolchainState {
    char toolchain_bin[kPathCap] = "";
    char cli_toolchain_bin[kPathCap] = "";
    char cmake[512] = "";
    char python[512] = "";
    int32_t native_ok = 0;
    int32_t pack_activated = 0;
    char repair_note[320] = "";
};
ToolchainState t;

template <size_t N>
void copy_text(char (&out)[N], const std::string& text) {
    std::snprintf(out, N, "%s", text.c_str());
}
void copy_bounded(char* out, size_t cap, const std::string& text) {
    if (out && cap) std::snprintf(out, cap, "%s", text.c_str());
}
void report(KorviProgressFn progress, void* user, const char* text, float fraction) {
    if (progress) progress(user, text, fraction);
}

bool is_file(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool exists_no_follow(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}
std::string parent_of(const std::string& path) {
    char out[kPathCap];
    return dirname_copy(out, sizeof out, path.c_str()) ? out : "";
}
std::string last_component(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}
bool inside(const std::string& path, const std::string& root) {
    return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// Subfolder names in directory order, without those beginning with '.'; false when the folder cannot be listed.
bool list_entries(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    return true;
}

void make_dirs(const std::string& path) {
    std::string at;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            at = path.substr(0, i);
            mkdir(at.c_str(), 0755);
        }
    }
}

// A link loses only the link; a folder goes with everything in it.
bool remove_entry(const std::string& path) {
    if (is_link(path) || (exists_no_follow(path) && !is_dir(path))) return unlink(path.c_str()) == 0;
    if (!exists_no_follow(path)) return true;
    return host_runs_quietly({"rm", "-rf", "--", path});
}

bool runs_version(const std::string& tool) { return is_file(tool) && host_runs_quietly({tool, "--version"}); }

// The "version" member of a pack's manifest, read from its first limit bytes; empty when absent.
std::string manifest_version(const std::string& pack, size_t limit) {
    FILE* f = std::fopen(join(pack, kManifest).c_str(), "rb");
    if (!f) return "";
    std::string text(limit, '\0');
    text.resize(std::fread(text.data(), 1, limit, f));
    std::fclose(f);
    const size_t key = text.find("\"version\"");
    if (key == std::string::npos) return "";
    const size_t open = text.find('"', key + 9);
    if (open == std::string::npos) return "";
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return "";
    return text.substr(open + 1, std::min<size_t>(close - open - 1, 63));
}

std::string project_root() {
    const char* root = codegen_host_project_root();
    return root ? root : "";
}
std::string stamp_path() {
    const std::string root = project_root();
    return root.empty() ? "" : join(root, "toolchain/.vexlan-bin");
}
void write_stamp(const std::string& bin) {
    const std::string stamp = stamp_path();
    if (stamp.empty()) return;
    make_dirs(parent_of(stamp));
    write_line_file(stamp.c_str(), bin.c_str());
}
void forget_active(bool delete_stamp) {
    if (delete_stamp && !stamp_path().empty()) std::remove(stamp_path().c_str());
    t.toolchain_bin[0] = t.cli_toolchain_bin[0] = t.cmake[0] = 0;
}

// Prepends value to a colon-separated variable unless it is already in it.
void prepend_env(const char* name, const std::string& value) {
    const char* old = env_text(name);
    if (!old) setenv(name, value.c_str(), 1);
    else if (!std::strstr(old, value.c_str())) setenv(name, (value + ":" + old).c_str(), 1);
}

void activate_toolchain_path() {
    t.pack_activated = 1;
    const std::string bin = t.toolchain_bin;
    const std::string pack = parent_of(bin);
    std::string python;
    if (is_dir(join(pack, "python"))) {
        for (const char* name : {"python/bin/python3", "python/bin/python"})
            if (is_file(join(pack, name))) {
                python = join(pack, name);
                break;
            }
    }
    std::string path = python.empty() ? bin : parent_of(python) + ":" + bin;
    if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
    if (path.size() > 8191) path.resize(8191);
    setenv("PATH", path.c_str(), 1);
    if (!python.empty()) setenv("OSTRANE_PYTHON", python.c_str(), 1);
    setenv("OSTRANE_TOOLCHAIN_DIR", pack.c_str(), 1);
    setenv("ZLIB_ROOT", pack.c_str(), 1);
    prepend_env("CMAKE_PREFIX_PATH", pack);
    if (is_dir(join(pack, "lib"))) prepend_env("LD_LIBRARY_PATH", join(pack, "lib"));
}

bool resolve_active_bin() { return resolve_toolchain_bin(t.toolchain_bin, sizeof t.toolchain_bin); }

// Packs this host may move aside or delete: those inside a toolchain cache or the project's own toolchain folder.
// A variable pointing at a system folder (say /usr) deactivates it but never deletes it.
bool owned_by_caches(const std::string& path) {
    const std::string real = real_path(path);
    std::vector<std::string> roots = collect_toolchain_cache_bases();
    if (!project_root().empty()) roots.push_back(join(project_root(), "toolchain"));
    for (const std::string& root : roots) {
        const std::string real_root = real_path(root);
        if (inside(path, root) || (!real.empty() && (inside(real, real_root) || real == real_root))) return true;
    }
    return false;
}

std::string sanitized_tag(const std::string& version) {
    std::string tag;
    for (char c : version) {
        if (tag.size() >= 79) break;
        tag += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ? c : '_';
    }
    // "." and ".." would name the cache itself or its parent.
    if (tag.empty() || tag == "latest" || tag == "." || tag == "..") return "offline";
    return tag;
}

bool activate_installed_pack_root(const std::string& folder) {
    const std::string pack = unwrap_toolchain_pack_root(folder);
    if (pack.empty()) return false;
    const std::string bin = join(pack, "bin");
    copy_text(t.cli_toolchain_bin, bin);
    setenv("OSTRANE_TOOLCHAIN_DIR", pack.c_str(), 1);
    setenv("VEXLAN_TOOLCHAIN_DIR", pack.c_str(), 1);
    write_stamp(bin);
    activate_toolchain();
    return find_cmake() && runs_version(t.cmake) && toolchain_bin_is_healthy(bin);
}

bool min_check_off() {
    const char* m = env_text("OSTRANE_TOOLCHAIN_MIN_VERSION");
    return m && (!std::strcmp(m, "0") || !strcasecmp(m, "off") || !strcasecmp(m, "none"));
}

}  // namespace

// ---- state ---------------------------------------------------------------------------------------------------

void codegen_toolchain_reset() { t = ToolchainState(); }
void codegen_toolchain_clear_found() {
    t.toolchain_bin[0] = t.cli_toolchain_bin[0] = t.cmake[0] = t.python[0] = 0;
}
const char* codegen_toolchain_python() { return t.python; }
const char* codegen_toolchain_cmake() { return t.cmake; }
const char* codegen_toolchain_bin() { return t.toolchain_bin; }
void codegen_toolchain_set_cli_bin(const char* bin) { copy_text(t.cli_toolchain_bin, bin ? bin : ""); }
void codegen_toolchain_clear_note() { t.repair_note[0] = 0; }
const char* codegen_toolchain_note() { return t.repair_note; }

// ---- discovery -----------------------------------------------------------------------------------------------

bool host_system_toolchain_ready() {
    auto found = [](const char* name) { return !host_which(name).empty() && host_runs_quietly({name, "--version"}); };
    if (!found("cmake")) return false;
    copy_text(t.cmake, "cmake");
    if (!found("python3") && !found("python")) return false;
    if (!found("ninja")) return false;
    if (!found("cc") && !found("gcc") && !found("clang")) return false;
    return found("c++") || found("g++") || found("clang++");
}

std::vector<std::string> collect_toolchain_cache_bases() {
    std::vector<std::string> bases;
    auto add = [&](const std::string& base) {
        if (bases.size() >= 7 || base.size() >= kPathCap) return;
        for (const std::string& b : bases)
            if (b == base) return;
        bases.push_back(base);
    };
    const std::string family = std::string("toolchains/") + kPackTag;
    if (const char* v = env_text("OSTRANE_TOOLCHAIN_CACHE")) add(v);
    if (const char* v = env_text("OSTRANE_DATA_HOME")) add(join(v, family));
    if (const char* v = env_text("XDG_DATA_HOME")) {
        add(join(v, "ostrane/" + family));
        add(join(v, "vexlan/" + family));
    }
    if (const char* v = env_text("HOME")) {
        add(join(v, ".local/share/ostrane/" + family));
        add(join(v, ".local/share/vexlan/" + family));
    }
    return bases;
}

std::string preferred_toolchain_cache_root() {
    if (const char* v = env_text("OSTRANE_TOOLCHAIN_CACHE")) return v;
    const std::vector<std::string> bases = collect_toolchain_cache_bases();
    for (const std::string& b : bases)
        if (b.find("ostrane") != std::string::npos) return b;
    return bases.empty() ? "" : bases.front();
}

std::string unwrap_toolchain_pack_root(const std::string& folder) {
    if (is_file(join(folder, "bin/cmake"))) return folder;
    std::vector<std::string> names;
    if (!list_entries(folder, names)) return "";
    for (const std::string& name : names)
        if (is_file(join(folder, name + "/bin/cmake"))) return join(folder, name);
    return "";
}

std::string resolve_toolchain_bin_under(const std::string& folder) {
    if (!is_dir(folder)) return "";
    if (is_file(join(folder, "bin/cmake"))) return join(folder, "bin");
    // Packs moved aside by the repair failed their smoke test; a cache scan must not bring them back.
    std::vector<std::string> names;
    list_entries(folder, names);
    for (const std::string& name : names) {
        const bool broken = name.size() > 7 && name.compare(name.size() - 7, 7, ".broken") == 0;
        if (!broken && is_file(join(folder, name + "/bin/cmake"))) return join(folder, name + "/bin");
    }
    return "";
}

bool resolve_toolchain_bin(char* out, size_t cap) {
    std::vector<std::string> candidates;
    if (is_dir(t.cli_toolchain_bin)) candidates.push_back(t.cli_toolchain_bin);
    for (const char* var : {"OSTRANE_TOOLCHAIN_DIR", "VEXLAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "DWQ_TOOLCHAIN_DIR"})
        if (const char* v = env_text(var)) candidates.push_back(resolve_toolchain_bin_under(v));
    if (!project_root().empty()) {
        char line[kPathCap] = "";
        if (read_line_file(stamp_path().c_str(), line, sizeof line)) {
            size_t n = std::strlen(line);
            while (n && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
            if (is_dir(line)) candidates.push_back(line);
        }
        candidates.push_back(resolve_toolchain_bin_under(join(project_root(), "toolchain")));
    }
    for (const std::string& base : collect_toolchain_cache_bases())
        for (const char* prefer : {"latest", "offline", ""})
            candidates.push_back(resolve_toolchain_bin_under(prefer[0] ? join(base, prefer) : base));
    for (const std::string& bin : candidates)
        if (!bin.empty() && is_file(join(bin, "cmake")) && bin.size() < cap) {
            std::snprintf(out, cap, "%s", bin.c_str());
            return true;
        }
    return false;
}

void activate_toolchain() {
    t.toolchain_bin[0] = 0;
    if (t.native_ok) return;
    if (!t.pack_activated && host_system_toolchain_ready()) {
        t.native_ok = 1;
        return;
    }
    if (resolve_active_bin()) activate_toolchain_path();
}

bool find_python() {
    for (const char* var : {"OSTRANE_PYTHON", "PYTHON"}) {
        const char* v = std::getenv(var);
        if (v && is_file(v)) {
            copy_text(t.python, v);
            return true;
        }
    }
    for (const char* name : {"python3", "python"})
        if (!host_which(name).empty()) {
            copy_text(t.python, name);
            return true;
        }
    t.python[0] = 0;
    return false;
}

bool find_cmake() {
    const char* v = std::getenv("CMAKE");
    if (v && is_file(v)) {
        copy_text(t.cmake, v);
        return true;
    }
    if (!t.native_ok) {
        if (t.pack_activated || !host_system_toolchain_ready()) {
            char bin[kPathCap];
            if (resolve_toolchain_bin(bin, sizeof bin) && is_file(join(bin, "cmake"))) {
                copy_text(t.cmake, join(bin, "cmake"));
                return true;
            }
        } else {
            t.native_ok = 1;
        }
    }
    if (!host_which("cmake").empty()) {
        copy_text(t.cmake, "cmake");
        return true;
    }
    t.cmake[0] = 0;
    return false;
}

// ---- health --------------------------------------------------------------------------------------------------

bool toolchain_bin_is_healthy(const std::string& bin) {
    const std::string clang = join(bin, "clang");
    if (!runs_version(join(bin, "cmake")) || !is_file(clang) || !is_file(join(bin, "ld.lld")) || !runs_version(clang))
        return false;
    // The probe lives in a private folder of the user's temporary directory.
    const char* tmp = env_text("TMPDIR");
    std::string dir = join(tmp ? tmp : "/tmp", "vexlan-tc-probe-XXXXXX");
    if (!mkdtemp(dir.data())) return false;
    const std::string source = join(dir, "probe.c"), output = join(dir, "probe");
    bool ok = false;
    if (FILE* f = std::fopen(source.c_str(), "wb")) {
        ok = std::fputs("int main(void){return 0;}\n", f) >= 0;
        ok = std::fclose(f) == 0 && ok;
    }
    const char* old_path = std::getenv("PATH");
    ok = ok && host_runs_quietly({"env", "PATH=" + bin + ":" + (old_path ? old_path : ""), clang, "-fuse-ld=lld",
                                  source, "-o", output});
    std::remove(source.c_str());
    std::remove(output.c_str());
    rmdir(dir.c_str());
    return ok;
}

bool toolchain_version_meets(const char* version, const char* minimum) {
    auto skip_v = [](const char* s) {
        return (s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1])) ? s + 1 : s;
    };
    const char* v = skip_v(version);
    const char* m = skip_v(minimum);
    for (;;) {
        auto number = [](const char*& s, bool& had) {
            unsigned long long n = 0;
            had = std::isdigit(static_cast<unsigned char>(*s)) != 0;
            while (std::isdigit(static_cast<unsigned char>(*s))) n = n * 10 + unsigned(*s++ - '0');
            return n;
        };
        bool v_had = false, m_had = false;
        const unsigned long long vn = number(v, v_had), mn = number(m, m_had);
        if (!v_had && !m_had) return true;
        if (vn != mn) return vn > mn;
        if (!v_had) return false;
        if (!m_had) return true;
        if (*v == '.') v++;
        if (*m == '.') m++;
    }
}

bool active_toolchain_meets_min() {
    if (!t.toolchain_bin[0] && !resolve_active_bin()) return false;
    const char* m = env_text("OSTRANE_TOOLCHAIN_MIN_VERSION");
    if (min_check_off()) return true;
    const std::string version = manifest_version(parent_of(t.toolchain_bin), 4095);
    return !version.empty() && toolchain_version_meets(version.c_str(), m ? m : "1.0.14");
}

bool host_portable_cmake_ready() {
    if (!find_cmake() || !is_file(t.cmake) || !runs_version(t.cmake)) return false;
    if (!active_toolchain_meets_min()) return false;
    if (!t.toolchain_bin[0] && !resolve_active_bin()) return false;
    return toolchain_bin_is_healthy(t.toolchain_bin);
}

bool codegen_toolchain_usable() {
    if (host_system_toolchain_ready()) return true;
    activate_toolchain();
    return t.toolchain_bin[0] && host_portable_cmake_ready();
}

// ---- repair --------------------------------------------------------------------------------------------------

void heal_broken_toolchain_pointers() {
    bool removed = false;
    for (const std::string& base : collect_toolchain_cache_bases()) {
        const std::string latest = join(base, "latest");
        if (!exists_no_follow(latest)) continue;
        const std::string pack = unwrap_toolchain_pack_root(latest);
        if (!pack.empty() && toolchain_bin_is_healthy(join(pack, "bin"))) continue;
        // A folder named latest that holds no pack is not ours to delete; a pointer costs nothing to drop.
        if (pack.empty() && !is_link(latest)) continue;
        removed = remove_entry(latest) || removed;
    }
    if (!removed) return;
    forget_active(true);
    copy_text(t.repair_note, kBrokenCacheNote);
}

void discard_unhealthy_active_toolchain() {
    if (!t.toolchain_bin[0] || toolchain_bin_is_healthy(t.toolchain_bin)) return;
    const std::string bin = t.toolchain_bin;
    const std::string pack = parent_of(bin);
    if (owned_by_caches(pack)) {
        if (last_component(pack) == "latest") {
            remove_entry(pack);
        } else if (is_dir(pack)) {
            const std::string broken = pack + ".broken";
            remove_entry(broken);
            if (std::rename(pack.c_str(), broken.c_str()) != 0) remove_entry(pack);
        }
    }
    forget_active(true);
    if (!t.repair_note[0]) copy_text(t.repair_note, kBrokenActiveNote);
}

void migrate_legacy_vexlan_toolchain() {
    const std::string family = std::string("vexlan/toolchains/") + kPackTag + "/latest";
    std::string legacy;
    if (const char* v = env_text("XDG_DATA_HOME")) legacy = join(v, family);
    else if (const char* h = env_text("HOME")) legacy = join(h, ".local/share/" + family);
    if (legacy.empty() || unwrap_toolchain_pack_root(legacy).empty()) return;
    const std::string pref = preferred_toolchain_cache_root();
    if (pref.empty()) return;
    const std::string target = join(pref, "latest");
    if (!unwrap_toolchain_pack_root(target).empty()) return;
    make_dirs(pref);
    if (is_link(target)) unlink(target.c_str());
    if (!exists_no_follow(target)) {
        if (symlink(legacy.c_str(), target.c_str()) == 0 && !unwrap_toolchain_pack_root(target).empty()) return;
        if (is_link(target)) unlink(target.c_str());
    }
    if (!exists_no_follow(target)) host_runs_quietly({"cp", "-a", "--", legacy, target});
}

// ---- install -------------------------------------------------------------------------------------------------

extern "C" int host_install_toolchain_from_zip(const char* zip_path, KorviProgressFn progress, void* user, char* err,
                                               size_t err_cap) {
    auto fail = [&](const std::string& message) {
        copy_bounded(err, err_cap, message);
        return 0;
    };
    const std::string pref = preferred_toolchain_cache_root();
    if (pref.empty()) return fail("Cannot resolve shared toolchain directory.");
    make_dirs(pref);
    const std::string staging = join(pref, ".staging-host");
    if (staging.size() >= kPathCap) return fail("Staging path too long.");
    report(progress, user, "Extracting portable cmake/clang…", 0.45f);
    const std::string zip = zip_path ? zip_path : "";
    if (!is_file(zip)) return fail("Toolchain zip not found: " + zip);
    if (parent_of(staging).empty()) return fail("Bad extract destination.");
    make_dirs(parent_of(staging));
    remove_entry(staging);
    mkdir(staging.c_str(), 0755);
    if (!host_runs_quietly({"unzip", "-q", zip, "-d", staging}) &&
        !host_runs_quietly({"tar", "-xf", zip, "-C", staging}))
        return fail("Failed to extract toolchain zip.");

    const std::string pack = unwrap_toolchain_pack_root(staging);
    if (pack.empty()) {
        std::vector<std::string> names;
        bool deeper = false;
        if (list_entries(staging, names))
            for (const std::string& name : names) deeper = deeper || !unwrap_toolchain_pack_root(join(staging, name)).empty();
        if (!deeper) return fail("Toolchain zip missing bin/cmake.");
        remove_entry(staging);
        return fail("Extracted toolchain but cmake was not found.");
    }
    const std::string tag = sanitized_tag(manifest_version(pack, 2047));
    const std::string dest = join(pref, tag);
    if (dest.size() >= kPathCap) {
        remove_entry(staging);
        return fail("Install path too long.");
    }
    report(progress, user, "Installing into shared toolchain cache…", 0.7f);
    // The cache root may be a folder the player chose; an existing entry is replaced only when it is a pack.
    if (exists_no_follow(dest) && !is_link(dest) && unwrap_toolchain_pack_root(dest).empty()) {
        remove_entry(staging);
        return fail("Install folder " + dest + " exists and holds no toolchain; move it away and retry.");
    }
    remove_entry(dest);
    make_dirs(pref);
    bool copied = false;
    if (std::rename(pack.c_str(), dest.c_str()) != 0 && !host_runs_quietly({"mv", "--", pack, dest})) {
        host_runs_quietly({"cp", "-a", "--", pack, dest});
        copied = true;
    }
    if (pack != staging || copied) remove_entry(staging);

    const std::string installed = unwrap_toolchain_pack_root(dest);
    if (installed.empty()) return fail("Installed toolchain missing bin/cmake.");
    const std::string latest = join(pref, "latest");
    const bool latest_ok = is_file(join(latest, "bin/cmake")) &&
                           (real_path(latest) == real_path(installed) || latest == installed);
    if (!latest_ok) {
        if (!exists_no_follow(latest) || is_link(latest) || !unwrap_toolchain_pack_root(latest).empty())
            remove_entry(latest);
        if (!exists_no_follow(latest) && symlink(installed.c_str(), latest.c_str()) != 0)
            host_runs_quietly({"cp", "-a", "--", installed, latest});
    }

    report(progress, user, "Activating toolchain…", 0.85f);
    if (!project_root().empty()) {
        const std::string link = join(project_root(), "toolchain");
        // A link left pointing at a removed or older install is pointed at this one.
        if (is_link(link) && real_path(link) != real_path(installed)) unlink(link.c_str());
        if (unwrap_toolchain_pack_root(link).empty() && !is_dir(link)) symlink(installed.c_str(), link.c_str());
    }
    write_stamp(join(installed, "bin"));
    if (!activate_installed_pack_root(installed) && !activate_installed_pack_root(latest))
        return fail("Extracted toolchain but bin/cmake is missing or will not run (bin/cmake --version failed).");

    report(progress, user, "Removing older toolchain installs…", 0.92f);
    const std::string real_installed = real_path(installed);
    const std::string real_pref = real_path(pref);
    if (inside(real_installed, real_pref) || real_installed == real_pref) {
        std::vector<std::string> names;
        list_entries(pref, names);
        for (const std::string& name : names) {
            const std::string entry = join(pref, name);
            const std::string real = real_path(entry);
            if (name == "latest" || entry == installed || real == real_installed || inside(real_installed, real) ||
                inside(real, real_installed) || !(is_dir(entry) || is_link(entry)))
                continue;
            // Only installs and their moved-aside copies go; anything else in the folder is the player's.
            const bool dangling = is_link(entry) && real.empty();
            if (dangling || !unwrap_toolchain_pack_root(entry).empty()) remove_entry(entry);
        }
    }
    return 1;
}

int toolchain_download_verified(const char* url, const char* sha256_hex, KorviProgressFn progress, void* user,
                                char* err, size_t err_cap) {
    auto fail = [&](const std::string& message) {
        copy_bounded(err, err_cap, message);
        return 0;
    };
    std::string pinned = sha256_hex ? sha256_hex : "";
    for (char& c : pinned) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!url || !url[0] || pinned.size() != 64 || pinned.find_first_not_of("0123456789abcdef") != std::string::npos)
        return fail("The toolchain download is not configured in this build (no release location with a pinned "
                    "SHA-256). Pick a redid-irevi-r1 zip instead.");
    const char* tmp = env_text("TMPDIR");
    std::string dir = join(tmp ? tmp : "/tmp", "vexlan-tc-XXXXXX");
    if (!mkdtemp(dir.data())) return fail("Bad download destination.");
    const std::string archive = join(dir, kAsset);
    report(progress, user, "Downloading portable cmake/clang…", 0.1f);
    int result = 0;
    if (!host_runs_quietly({"curl", "-fsSL", "--retry", "3", "--retry-delay", "2", "-o", archive, url}) ||
        !is_file(archive)) {
        fail("Toolchain download failed (curl).");
    } else {
        uint8_t digest[32];
        std::string got;
        if (psx_sha256_file(archive.c_str(), digest) == PSX_FILE_HASH_OK)
            for (uint8_t b : digest) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                got += hex;
            }
        // Nothing in the archive is unpacked, let alone run, unless it is the pack this build pins.
        if (got != pinned)
            fail("Toolchain download does not match the pinned SHA-256 (expected " + pinned + ", got " +
                 (got.empty() ? std::string("unreadable file") : got) + "); nothing was installed.");
        else
            result = host_install_toolchain_from_zip(archive.c_str(), progress, user, err, err_cap);
    }
    remove_entry(dir);
    return result;
}

extern "C" int host_download_and_install_toolchain(KorviProgressFn progress, void* user, char* err, size_t err_cap) {
    const std::string base = VEXLAN_TOOLCHAIN_RELEASE_URL;
    const std::string url = base.empty() ? "" : base + "/releases/latest/download/" + kAsset;
    return toolchain_download_verified(url.c_str(), VEXLAN_TOOLCHAIN_SHA256, progress, user, err, err_cap);
}

// ---- launcher callbacks --------------------------------------------------------------------------------------

extern "C" int host_toolchain_is_ready(void) {
    if (project_root().empty()) return 0;
    t.repair_note[0] = 0;
    if (host_system_toolchain_ready()) return 1;
    migrate_legacy_vexlan_toolchain();
    heal_broken_toolchain_pointers();
    for (int round = 0; round < 3; round++) {
        activate_toolchain();
        if (host_portable_cmake_ready()) return 1;
        if (!t.toolchain_bin[0]) break;
        discard_unhealthy_active_toolchain();
    }
    return 0;
}

extern "C" int host_ensure_toolchain_with_progress(int mode, const char* zip_path, char* err, size_t err_cap,
                                                   KorviProgressFn progress, void* user) {
    if (project_root().empty()) {
        copy_bounded(err, err_cap, "Project root is not available.");
        return 0;
    }
    report(progress, user, "Checking native build tools…", 0.02f);
    if (mode != 2 && host_system_toolchain_ready()) return 1;
    migrate_legacy_vexlan_toolchain();
    if (!t.native_ok) activate_toolchain();
    if (mode == 2) {
        report(progress, user, "Preparing toolchain update…", 0.03f);
    } else {
        if (host_portable_cmake_ready()) return 1;
        report(progress, user, "Repairing broken toolchain cache if needed…", 0.03f);
    }
    heal_broken_toolchain_pointers();
    forget_active(true);
    if (!t.native_ok) activate_toolchain();
    if (mode != 2 && host_portable_cmake_ready()) return 1;

    const bool from_zip = zip_path && zip_path[0];
    int installed = 0;
    if (from_zip) {
        report(progress, user, "Installing toolchain from zip…", 0.05f);
        installed = host_install_toolchain_from_zip(zip_path, progress, user, err, err_cap);
    } else if (mode == 0) {
        copy_bounded(err, err_cap,
                     "Native build tools are missing and no portable toolchain is installed. Install CMake, Ninja, "
                     "Python 3 and C/C++ compilers with your package manager, or enable \"Download latest portable "
                     "toolchain\" (or pick a redid-irevi-r1 zip) on the toolchain page.");
        return 0;
    } else {
        report(progress, user, mode == 1 ? "Downloading latest portable cmake/clang…" : "Downloading toolchain update…",
               0.05f);
        installed = host_download_and_install_toolchain(progress, user, err, err_cap);
    }
    if (!installed) return 0;
    if (host_portable_cmake_ready()) return 1;
    const char* hint = min_check_off() ? "" : " (or is below OSTRANE_TOOLCHAIN_MIN_VERSION)";
    char message[1024];
    if (from_zip)
        std::snprintf(message, sizeof message,
                      "Toolchain zip installed but cmake will not run%s. Set OSTRANE_TOOLCHAIN_DIR to a pack whose "
                      "bin/cmake passes --version.",
                      hint);
    else
        std::snprintf(message, sizeof message,
                      "Downloaded toolchain is present but cmake will not run%s. Check %s/<tag>/bin/cmake --version, "
                      "or set OSTRANE_TOOLCHAIN_DIR.",
                      hint, preferred_toolchain_cache_root().c_str());
    copy_bounded(err, err_cap, message);
    return 0;
}

extern "C" int host_toolchain_update_available(char* installed, size_t installed_cap, char* latest,
                                               size_t latest_cap) {
    if (installed && installed_cap) installed[0] = 0;
    if (latest && latest_cap) latest[0] = 0;
    return 0;
}

extern "C" const char* host_toolchain_repair_note(void) { return t.repair_note[0] ? t.repair_note : nullptr; }

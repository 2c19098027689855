// The build host's toolchain: the portable pack's version check, cache locations, installs from a zip (tags, the
// latest pointer, what older installs are removed and what is left alone), the download that must match its pinned
// SHA-256 before anything is unpacked, and the repair of broken caches. The packs are small stand-ins built here
// (shell scripts for cmake and clang); the search path is cut down so the machine's own tools are not found.
#include "launch/codegen_toolchain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "launch/codegen_setup.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A stand-in pack: cmake answers --version; clang "links" by creating its -o file, or fails to when broken.
void make_pack(const fs::path& root, const std::string& version, bool links = true) {
    write_text(root / "bin/cmake", "#!/bin/sh\nexit 0\n", true);
    write_text(root / "bin/clang",
               std::string("#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n") +
                   (links ? "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && : > \"$2\"; shift; done\nexit 0\n"
                          : "exit 1\n"),
               true);
    write_text(root / "bin/ld.lld", "");
    if (!version.empty()) write_text(root / "ostrane-toolchain.json", "{\"version\": \"" + version + "\"}\n");
}

// Zips the folder `top` inside `dir` (so the archive holds top/...).
fs::path zip_folder(const fs::path& dir, const std::string& top, const std::string& name) {
    const fs::path zip = dir / name;
    const auto r = vexlan_test::run_command("cd '" + dir.string() + "' && /usr/bin/zip -qry '" + zip.string() +
                                            "' '" + top + "'");
    EXPECT_EQ(r.status, 0);
    return zip;
}

std::string sha256_hex(const fs::path& file) {
    uint8_t digest[32];
    EXPECT_EQ(psx_sha256_file(file.c_str(), digest), PSX_FILE_HASH_OK);
    std::string hex;
    for (uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

struct Progress {
    std::vector<std::string> texts;
    static void record(void* user, const char* text, float) { static_cast<Progress*>(user)->texts.push_back(text); }
};

// A project, a home folder, a private temporary folder and a search path with only the shell tools the host starts.
struct World {
    fs::path base = vexlan_test::temp_dir("toolchain_world");
    fs::path root = base / "project", home = base / "home", tmp = base / "tmp", sysbin = base / "sysbin";
    std::map<std::string, std::string> saved;
    fs::path previous_cwd = fs::current_path();
    static constexpr const char* kVars[] = {
        "PATH", "HOME", "TMPDIR", "XDG_DATA_HOME", "OSTRANE_TOOLCHAIN_CACHE", "OSTRANE_DATA_HOME",
        "OSTRANE_TOOLCHAIN_DIR", "VEXLAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "DWQ_TOOLCHAIN_DIR",
        "OSTRANE_TOOLCHAIN_MIN_VERSION", "OSTRANE_PYTHON", "PYTHON", "CMAKE", "CMAKE_PREFIX_PATH", "ZLIB_ROOT",
        "LD_LIBRARY_PATH", "PELLIDOR_KORVI_PROJECT_ROOT", "PELLIDOR_KORVI_FORCE_SETUP", "PELLIDOR_KORVI_BUILD_DIR"};

    explicit World(bool native_tools = false) {
        for (const char* var : kVars) {
            if (const char* v = std::getenv(var)) saved[var] = v;
            if (std::string(var) != "PATH") unsetenv(var);
        }
        fs::create_directories(home);
        fs::create_directories(tmp);
        fs::create_directories(sysbin);
        for (const char* tool : {"sh", "env", "rm", "cp", "mv", "unzip", "tar", "curl"})
            fs::create_symlink(fs::path("/usr/bin") / tool, sysbin / tool);
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        if (!native_tools) setenv("PATH", sysbin.c_str(), 1);
        write_text(root / "game.toml", "[game]\nname = \"Toolchain test\"\n");
        write_text(root / "vexlan/vexlan_cli.py", "");
        setenv("PELLIDOR_KORVI_PROJECT_ROOT", root.c_str(), 1);
        fs::current_path(base);
        codegen_host_reset();
        KorviLauncherCGameInfo info{};
        psx_game_codegen_setup_apply(&info);
    }
    ~World() {
        for (const char* var : kVars) {
            if (saved.count(var)) setenv(var, saved[var].c_str(), 1);
            else unsetenv(var);
        }
        fs::current_path(previous_cwd);
        codegen_host_reset();
    }
    fs::path cache() const { return home / ".local/share/ostrane/toolchains/redid-irevi-r1"; }
    // A zip of a pack named `top` with the given version.
    fs::path pack_zip(const std::string& top, const std::string& version, bool links = true) const {
        const fs::path src = base / ("src-" + top);
        make_pack(src / top, version, links);
        return zip_folder(src, top, top + ".zip");
    }
};

TEST(build_host_toolchain, versions_against_a_minimum) {
    struct Case {
        const char *version, *minimum;
        bool meets;
    };
    const Case cases[] = {
        {"1.0.14", "1.0.14", true},  {"v1.2", "1.0.14", true},     {"1.0.9", "1.0.14", false},
        {"1.0.14-rc1", "1.0.14", true}, {"1.0", "1.0.0", false},    {"2", "1.0.14", true},
        {"1.0.15", "V1.0.14", true}, {"1.0.140", "1.0.14", true}, {"0.9.99", "1.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolchain_version_meets(c.version, c.minimum), c.meets) << c.version << " vs " << c.minimum;
}

TEST(build_host_toolchain, cache_bases_in_order_and_where_installs_go) {
    World w;
    const std::string home = w.home.string();
    EXPECT_EQ(collect_toolchain_cache_bases(),
              (std::vector<std::string>{home + "/.local/share/ostrane/toolchains/redid-irevi-r1",
                                        home + "/.local/share/vexlan/toolchains/redid-irevi-r1"}));
    EXPECT_EQ(preferred_toolchain_cache_root(), home + "/.local/share/ostrane/toolchains/redid-irevi-r1");
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("OSTRANE_DATA_HOME", "/od", 1);
    setenv("OSTRANE_TOOLCHAIN_CACHE", "/data/vexlan/toolchains/redid-irevi-r1", 1);  // also a later base: kept once
    EXPECT_EQ(collect_toolchain_cache_bases(),
              (std::vector<std::string>{"/data/vexlan/toolchains/redid-irevi-r1", "/od/toolchains/redid-irevi-r1",
                                        "/data/ostrane/toolchains/redid-irevi-r1",
                                        home + "/.local/share/ostrane/toolchains/redid-irevi-r1",
                                        home + "/.local/share/vexlan/toolchains/redid-irevi-r1"}));
    EXPECT_EQ(preferred_toolchain_cache_root(), "/data/vexlan/toolchains/redid-irevi-r1");
    unsetenv("OSTRANE_TOOLCHAIN_CACHE");
    EXPECT_EQ(preferred_toolchain_cache_root(), "/data/ostrane/toolchains/redid-irevi-r1");
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("OSTRANE_DATA_HOME");
    char err[200] = "";
    EXPECT_EQ(host_install_toolchain_from_zip(w.pack_zip("p", "1.2.0").c_str(), nullptr, nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "Cannot resolve shared toolchain directory.");
}

TEST(build_host_toolchain, zip_installs_are_tagged_pointed_to_activated_and_replace_older_ones) {
    World w;
    ASSERT_EQ(host_toolchain_is_ready(), 0) << "the machine's own tools must not be found on the cut-down path";
    // The cache folder may be any folder the player named: what is not a pack in it stays.
    const fs::path cache = w.base / "player-folder";
    setenv("OSTRANE_TOOLCHAIN_CACHE", cache.c_str(), 1);
    write_text(cache / "notes/todo.txt", "mine\n");
    struct Case {
        const char *top, *version, *tag;
        int ready;
    };
    const Case cases[] = {
        {"pack-a", "1.2.0", "1.2.0", 1},
        {"pack-b", "1.3/x y", "1.3_x_y", 1},   // characters outside the tag alphabet become '_'
        {"pack-c", "latest", "offline", 0},    // not a usable version: installed, but below the minimum
        {"pack-d", "", "offline", 0},          // no manifest
        {"pack-e", "1.0.20", "1.0.20", 1},
    };
    std::string previous;
    for (const Case& c : cases) {
        if (!previous.empty() && previous != c.tag) make_pack(cache / (previous + ".broken"), "1.0.0");
        Progress progress;
        char err[300] = "";
        ASSERT_EQ(host_install_toolchain_from_zip(w.pack_zip(c.top, c.version).c_str(), Progress::record, &progress,
                                                  err, sizeof err),
                  1)
            << c.top << ": " << err;
        const fs::path installed = cache / c.tag;
        EXPECT_TRUE(fs::is_regular_file(installed / "bin/cmake")) << c.top;
        EXPECT_EQ(fs::canonical(cache / "latest"), fs::canonical(installed)) << c.top;
        EXPECT_EQ(first_line(w.root / "toolchain/.vexlan-bin"), (installed / "bin").string()) << c.top;
        EXPECT_FALSE(fs::exists(cache / ".staging-host")) << c.top;
        EXPECT_EQ(std::string(std::getenv("OSTRANE_TOOLCHAIN_DIR")), installed.string()) << c.top;
        EXPECT_EQ(std::string(std::getenv("PATH")).rfind((installed / "bin").string() + ":", 0), 0u) << c.top;
        EXPECT_EQ(progress.texts, (std::vector<std::string>{"Extracting portable cmake/clang…",
                                                            "Installing into shared toolchain cache…",
                                                            "Activating toolchain…",
                                                            "Removing older toolchain installs…"}))
            << c.top;
        if (!previous.empty() && previous != c.tag) {
            EXPECT_FALSE(fs::exists(cache / previous)) << c.top << " left " << previous;
            EXPECT_FALSE(fs::exists(cache / (previous + ".broken"))) << c.top;
        }
        EXPECT_EQ(host_toolchain_is_ready(), c.ready) << c.top;
        EXPECT_TRUE(fs::exists(installed)) << c.top << ": a healthy pack below the minimum is kept";
        previous = c.tag;
    }
    EXPECT_EQ(first_line(cache / "notes/todo.txt"), "mine");
    setenv("OSTRANE_TOOLCHAIN_MIN_VERSION", "OFF", 1);
    EXPECT_EQ(host_toolchain_is_ready(), 1);
}

TEST(build_host_toolchain, refused_zips_say_why_and_leave_other_folders_alone) {
    World w;
    const fs::path cache = w.cache();
    const fs::path src = w.base / "src";
    make_pack(src / "outer/pack", "1.2.0");  // two folders deep in the zip
    write_text(src / "nocmake/pack/bin/clang", "");
    write_text(src / "notzip.zip", "this is not an archive\n");
    write_text(cache / "9.9.9/photos/a.jpg", "not a pack\n");  // a folder that happens to carry a pack's tag
    struct Case {
        fs::path zip;
        std::string message;
        bool staging_kept;
    };
    const Case cases[] = {
        {zip_folder(src, "outer", "deep.zip"), "Extracted toolchain but cmake was not found.", false},
        {zip_folder(src, "nocmake", "nocmake.zip"), "Toolchain zip missing bin/cmake.", true},
        {src / "missing.zip", "Toolchain zip not found: " + (src / "missing.zip").string(), false},
        {src / "notzip.zip", "Failed to extract toolchain zip.", true},
        {w.pack_zip("clash", "9.9.9"),
         "Install folder " + (cache / "9.9.9").string() + " exists and holds no toolchain; move it away and retry.",
         false},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache / ".staging-host");
        char err[400] = "";
        EXPECT_EQ(host_install_toolchain_from_zip(c.zip.c_str(), nullptr, nullptr, err, sizeof err), 0) << c.message;
        EXPECT_EQ(std::string(err), c.message);
        EXPECT_EQ(fs::exists(cache / ".staging-host"), c.staging_kept) << c.message;
        EXPECT_FALSE(fs::exists(cache / "latest")) << c.message;
    }
    EXPECT_TRUE(fs::exists(cache / "9.9.9/photos/a.jpg"));
}

TEST(build_host_toolchain, download_installs_only_the_pack_whose_sha256_is_pinned) {
    World w;
    const fs::path good = w.pack_zip("served", "1.2.0");
    const fs::path evil = w.base / "evil";
    make_pack(evil / "served", "1.2.0");
    write_text(evil / "served/bin/cmake", "#!/bin/sh\ntouch '" + (w.base / "ran").string() + "'\nexit 0\n", true);
    const fs::path evil_zip = zip_folder(evil, "served", "served.zip");
    const std::string pin = sha256_hex(good);
    struct Case {
        std::string what, url, sha;
        int result;
        std::string message;
    };
    const Case cases[] = {
        {"not configured", "", "", 0, "The toolchain download is not configured in this build"},
        {"pin not hexadecimal", "file://" + good.string(), std::string(64, 'g'), 0, "not configured"},
        {"nothing served", "file://" + (w.base / "absent.zip").string(), pin, 0, "Toolchain download failed (curl)."},
        {"another archive", "file://" + evil_zip.string(), pin, 0,
         "Toolchain download does not match the pinned SHA-256 (expected " + pin + ", got " + sha256_hex(evil_zip)},
        {"the pinned pack, pin in capitals", "file://" + good.string(), [&] {
             std::string upper = pin;
             for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
             return upper;
         }(), 1, ""},
    };
    for (const Case& c : cases) {
        Progress progress;
        char err[400] = "";
        EXPECT_EQ(toolchain_download_verified(c.url.c_str(), c.sha.c_str(), Progress::record, &progress, err,
                                              sizeof err),
                  c.result)
            << c.what << ": " << err;
        EXPECT_NE(std::string(err).find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_TRUE(fs::is_empty(w.tmp)) << c.what << ": the download folder is removed";
        EXPECT_EQ(fs::exists(w.cache() / "1.2.0/bin/cmake"), c.result == 1) << c.what;
        EXPECT_FALSE(fs::exists(w.base / "ran")) << c.what << ": nothing from a refused archive runs";
    }
    // This build pins no release, so the launcher's download refuses.
    char err[400] = "";
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("not configured in this build"), std::string::npos) << err;
}

TEST(build_host_toolchain, repair_drops_broken_packs_it_owns_and_says_so) {
    World w;
    const fs::path cache = w.cache();
    const std::string cache_note =
        "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
        "continue.";
    const std::string active_note =
        "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";

    // A dangling latest pointer.
    fs::create_directories(cache);
    fs::create_directory_symlink(cache / "gone", cache / "latest");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::is_symlink(cache / "latest"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(host_toolchain_repair_note(), cache_note);

    // An installed pack that cannot link, named by a variable: moved aside.
    make_pack(cache / "1.2.0", "1.2.0", false);
    setenv("OSTRANE_TOOLCHAIN_DIR", (cache / "1.2.0").c_str(), 1);
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(cache / "1.2.0"));
    EXPECT_TRUE(fs::exists(cache / "1.2.0.broken/bin/cmake"));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(host_toolchain_repair_note(), active_note);

    // The same outside every cache (a variable pointing at some system folder): deactivated, never touched.
    const fs::path system = w.base / "opt-tools";
    make_pack(system, "1.2.0", false);
    setenv("OSTRANE_TOOLCHAIN_DIR", system.c_str(), 1);
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(system / "bin/cmake"));
    EXPECT_FALSE(fs::exists(w.base / "opt-tools.broken"));
    EXPECT_EQ(host_toolchain_repair_note(), active_note);

    // A healthy pack: ready, no note.
    make_pack(cache / "1.3.0", "1.3.0");
    setenv("OSTRANE_TOOLCHAIN_DIR", (cache / "1.3.0").c_str(), 1);
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
}

TEST(build_host_toolchain, ensure_uses_native_tools_else_installs_what_the_player_picked) {
    {
        World native(true);
        const std::string path = std::getenv("PATH");
        char err[400] = "";
        EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, nullptr, nullptr), 1) << err;
        EXPECT_EQ(host_toolchain_is_ready(), 1);
        EXPECT_EQ(std::string(std::getenv("PATH")), path);
        EXPECT_EQ(std::getenv("OSTRANE_TOOLCHAIN_DIR"), nullptr);
    }
    World w;
    char err[400] = "";
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_NE(std::string(err).find("Native build tools are missing and no portable toolchain is installed."),
              std::string::npos)
        << err;
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_NE(std::string(err).find("not configured in this build"), std::string::npos) << err;

    setenv("OSTRANE_TOOLCHAIN_MIN_VERSION", "2.0", 1);
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, w.pack_zip("old", "1.5").c_str(), err, sizeof err, nullptr,
                                                  nullptr),
              0);
    EXPECT_EQ(std::string(err),
              "Toolchain zip installed but cmake will not run (or is below OSTRANE_TOOLCHAIN_MIN_VERSION). Set "
              "OSTRANE_TOOLCHAIN_DIR to a pack whose bin/cmake passes --version.");
    unsetenv("OSTRANE_TOOLCHAIN_MIN_VERSION");
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, nullptr, nullptr), 1) << err;
    Progress progress;
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, w.pack_zip("new", "1.6").c_str(), err, sizeof err,
                                                  Progress::record, &progress),
              1)
        << err;
    EXPECT_EQ(progress.texts.at(1), "Preparing toolchain update…");
    EXPECT_TRUE(fs::exists(w.cache() / "1.6/bin/cmake"));
    EXPECT_FALSE(fs::exists(w.cache() / "1.5"));
}

}  // namespace

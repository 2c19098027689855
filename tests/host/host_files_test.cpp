// Files kept beside the executable: where the executable directory is, the remembered-path sidecars (relative
// inside it, absolute outside, only the first line), the upward search, and the whole-file publish that leaves no
// temporary behind.
#include "host/host_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "config/config_loader.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t entries(const fs::path& dir) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) n++;
    return n;
}

TEST(persisted_paths, the_executable_directory_comes_from_the_appimage_or_argv0) {
    const std::string cwd = fs::current_path().string();
    const struct {
        const char* appimage;
        const char* argv0;
        std::string dir;
    } cases[] = {
        {"/opt/app/Game.AppImage", "/usr/bin/psx-runtime", "/opt/app"},
        {"", "/usr/bin/psx-runtime", "/usr/bin"},
        {nullptr, "Game", cwd},
        {nullptr, "bin/Game", cwd + "/bin"},
        {nullptr, nullptr, "."},
        {nullptr, "", "."},
    };
    for (const auto& c : cases) {
        if (c.appimage) setenv("APPIMAGE", c.appimage, 1);
        else unsetenv("APPIMAGE");
        EXPECT_EQ(exe_dir_from_argv(c.argv0), c.dir) << (c.appimage ? c.appimage : "-") << " " << (c.argv0 ? c.argv0 : "-");
    }
    unsetenv("APPIMAGE");
}

TEST(persisted_paths, sidecars_store_paths_inside_the_folder_relative_and_read_only_the_first_line) {
    const fs::path app = vexlan_test::temp_dir("persisted_paths");
    const std::string argv0 = (app / "psx-runtime").string();
    fs::create_directories(app / "discs");
    std::ofstream(app / "discs" / "game.cue") << "FILE";
    write_cached_path(argv0.c_str(), "disc.cfg", (app / "discs" / "game.cue").string());
    EXPECT_EQ(slurp(app / "disc.cfg"), "discs/game.cue\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), (app / "discs" / "game.cue").string());
    write_cached_path(argv0.c_str(), "bios.cfg", "/elsewhere/bios.bin");
    EXPECT_EQ(slurp(app / "bios.cfg"), "/elsewhere/bios.bin\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), "/elsewhere/bios.bin");
    const struct {
        const char* text;
        std::string read;
    } files[] = {{"\nsecond.cue\n", ""},
                 {"", ""},
                 {"discs/game.cue\r\n", (app / "discs" / "game.cue").string()},
                 {"/x/y.cue", "/x/y.cue"}};
    for (const auto& f : files) {
        std::ofstream(app / "disc.cfg", std::ios::binary) << f.text;
        EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), f.read) << f.text;
    }
    EXPECT_EQ(read_cached_path(argv0.c_str(), "missing.cfg"), "");
    EXPECT_EQ(entries(app), 3u) << "disc.cfg, bios.cfg, discs and nothing left over";
}

TEST(persisted_paths, the_upward_search_starts_at_a_files_directory_and_ends_at_the_root) {
    const fs::path root = vexlan_test::temp_dir("find_upward");
    fs::create_directories(root / "a" / "b");
    std::ofstream(root / "a" / "b" / "file.txt") << "x";
    std::ofstream(root / "marker.toml") << "x";
    EXPECT_EQ(find_upward((root / "a" / "b" / "file.txt").string(), "marker.toml"), root.string());
    EXPECT_EQ(find_upward((root / "a" / "b" / "file.txt").string(), "file.txt"), (root / "a" / "b").string());
    EXPECT_EQ(find_upward((root / "a").string(), "no-such-entry-anywhere.vexlan"), "");
}

TEST(persisted_paths, a_whole_file_publish_reports_why_it_failed_and_leaves_nothing) {
    const fs::path dir = vexlan_test::temp_dir("atomic_write");
    std::string error = "stale";
    EXPECT_TRUE(psx_atomic_write_file((dir / "f.json").string(), "{}\n", &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(slurp(dir / "f.json"), "{}\n");
    const struct {
        std::string path;
        const char* error;
    } cases[] = {{"", "destination has no filename"},
                 {(dir / "sub").string() + "/", "destination has no filename"},
                 {(dir / "missing" / "f.json").string(), "temporary write failed"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(psx_atomic_write_file(c.path, "x", &error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    fs::create_directories(dir / "taken");  // a directory in the way: the rename fails with the system's text
    EXPECT_FALSE(psx_atomic_write_file((dir / "taken").string(), "x", &error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_EQ(entries(dir), 2u) << "f.json and the directory; no temporary stays behind";
}

// A cue sheet that lists one data track in game.bin beside it.
void write_disc_with_cue(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "game.bin", std::ios::binary) << std::string(2352 * 16, '\0');
    std::ofstream(dir / "game.cue") << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

TEST(persisted_paths, paths_are_anchored_on_the_executable_directory_and_a_disc_mounts_its_cue) {
    unsetenv("APPIMAGE");
    const std::string cwd = fs::current_path().string();
    const fs::path app = vexlan_test::temp_dir("anchor_paths");
    write_disc_with_cue(app / "discs");
    const std::string argv0 = (app / "psx-runtime").string();
    EXPECT_EQ(sidecar_cfg_path(argv0.c_str(), "bios.cfg"), (app / "bios.cfg").string());
    EXPECT_EQ(sidecar_cfg_path("Game", "disc.cfg"), cwd + "/disc.cfg");
    EXPECT_EQ(sidecar_cfg_path(nullptr, "disc.cfg"), "./disc.cfg");

    const struct {
        const char* argv0;
        std::string path, anchored;
    } anchors[] = {
        {argv0.c_str(), "", ""},
        {argv0.c_str(), "cards/card1.mcd", (app / "cards" / "card1.mcd").string()},
        {argv0.c_str(), "/elsewhere/card1.mcd", "/elsewhere/card1.mcd"},
        {"Game", "card1.mcd", cwd + "/card1.mcd"},
    };
    for (const auto& a : anchors) EXPECT_EQ(anchor_on_exe_dir(a.argv0, a.path), a.anchored) << a.path;

    std::error_code error = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(VexlanV4::host_absolute("/a/b", error), fs::path("/a/b"));
    EXPECT_FALSE(error) << "a rooted path clears the error";
    EXPECT_EQ(VexlanV4::host_absolute("a/b", error), fs::path(cwd) / "a/b");
    EXPECT_FALSE(error);

    const struct {
        std::string stored, base, resolved;
    } discs[] = {
        {"", app.string(), ""},
        {"discs/game.bin", app.string(), (app / "discs" / "game.cue").string()},
        {(app / "discs" / "game.bin").string(), "/unrelated", (app / "discs" / "game.cue").string()},
        {"discs/game.cue", app.string(), (app / "discs" / "game.cue").string()},
        {"other.iso", app.string(), (app / "other.iso").string()},
        {"/x/y.iso", app.string(), "/x/y.iso"},
    };
    for (const auto& d : discs) EXPECT_EQ(resolve_persisted_disc_path(d.stored, d.base), d.resolved) << d.stored;
}

}  // namespace

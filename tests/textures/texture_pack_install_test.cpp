// The texture-pack install check: finding the pack folder for a game, and refusing packs whose images do not
// decode or do not fit their names.
#include "textures/texture_pack_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "texture_test_files.h"

namespace {

using texture_test::ScratchDir;
namespace fs = std::filesystem;

const std::string kImage = "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16";

void pack_at(const fs::path& folder, int w = 32, int h = 32, const std::string& ext = ".png") {
    texture_test::write_png(folder / "replacements" / (kImage + ext), w, h, texture_test::pattern(w, h));
}

struct Result {
    int ok;
    std::string path, status;
};

Result check(const fs::path& selected, const std::string& game = "ABC_123", size_t path_size = 4096) {
    std::vector<char> path(path_size > 0 ? path_size : 1, 'x');
    char status[1024];
    Result r;
    r.ok = gpu_hd_textures_validate_install(selected.string().c_str(), game.c_str(), path.data(), path_size, status,
                                            sizeof status);
    r.path = path_size ? path.data() : "";
    r.status = status;
    return r;
}

TEST(texture_pack_install, finds_the_one_pack_for_the_game) {
    ScratchDir dir("install-find");
    pack_at(dir.path / "games" / "abc-123");
    const std::string installed = "Installed - 1 validated images; target ABC_123. Asset coverage depends on the pack.";
    for (const fs::path& selected :
         {dir.path, dir.path / "games" / "abc-123", dir.path / "games" / "abc-123" / "replacements"}) {
        Result r = check(selected);
        EXPECT_EQ(r.ok, 1) << selected;
        EXPECT_EQ(r.status, installed);
        EXPECT_EQ(r.path, (dir.path / "games" / "abc-123").string());
    }
    // With a texture-pack.toml only game_ids count, not the folder name.
    const std::string toml = "game_ids = [\"XYZ-9\"]\n";
    texture_test::write_bytes(dir.path / "games" / "abc-123" / "texture-pack.toml",
                              std::vector<uint8_t>(toml.begin(), toml.end()));
    EXPECT_EQ(check(dir.path).ok, 0);
    EXPECT_EQ(check(dir.path, "xyz9").ok, 1);
}

TEST(texture_pack_install, refusals_name_the_reason) {
    ScratchDir dir("install-refuse");
    const std::string no_target = "Not installed - Incompatible or unidentified pack: no target for ABC_123. Select a "
                                  "matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make;
        std::string status;
        size_t path_size = 4096;
    };
    const Case cases[] = {
        {"two packs", [](const fs::path& d) { pack_at(d / "a" / "ABC_123"); pack_at(d / "b" / "abc123"); return d; },
         "Not installed - Several compatible packs found; select the desired pack folder."},
        {"inside dumps", [](const fs::path& d) { pack_at(d / "dumps" / "ABC123"); return d; }, no_target},
        {"five levels down", [](const fs::path& d) { pack_at(d / "1" / "2" / "3" / "4" / "ABC123"); return d; }, no_target},
        {"wrong scale", [](const fs::path& d) { pack_at(d / "ABC123", 64, 32); return d / "ABC123"; },
         "Not installed - Replacement image has an incompatible scale: " + kImage + ".png"},
        {"upper-case extension is checked", [](const fs::path& d) { pack_at(d / "ABC123", 64, 32, ".PNG"); return d / "ABC123"; },
         "Not installed - Replacement image has an incompatible scale: " + kImage + ".PNG"},
        {"only other files", [](const fs::path& d) {
             texture_test::write_bytes(d / "ABC123" / "replacements" / "notes.bmp", {1});
             return d / "ABC123"; }, "No texture pack installed"},
        {"undecodable image", [](const fs::path& d) {
             texture_test::write_bytes(d / "ABC123" / "replacements" / (kImage + ".png"), {1, 2, 3});
             return d / "ABC123"; },
         "Not installed - Invalid image " + kImage + ".png: texture image must be PNG, JPEG, or WebP"},
        {"path buffer too small", [](const fs::path& d) { pack_at(d / "ABC123", 96, 96); return d / "ABC123"; },
         "Not installed - Selected path is too long.", 10},
        {"missing folder", [](const fs::path& d) { return d / "missing"; },
         "No texture pack installed - selected folder is missing."},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path root = dir.path / std::to_string(n++);
        fs::create_directories(root);
        const Result r = check(c.make(root), "ABC_123", c.path_size);
        EXPECT_EQ(r.ok, 0) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.path, "") << c.what;
    }
}

}  // namespace

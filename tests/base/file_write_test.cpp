// The durable file writer: a rewrite keeps the old file's permission bits, writes through a symbolic link to its
// target and leaves the link a link, a secret ends owner-only, a temporary written elsewhere is published the same
// way, and a new file made exclusively never replaces one that is there.
#include "base/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
}

size_t entries(const fs::path& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(atomic_write, a_rewrite_keeps_the_files_permission_bits) {
    const fs::path dir = vexlan_test::temp_dir("atomic_write_mode");
    const mode_t modes[] = {0600, 0640, 0604, 0755};
    for (const mode_t mode : modes) {
        const fs::path file = dir / ("settings_" + std::to_string(mode) + ".toml");
        std::ofstream(file) << "old\n";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(psx_atomic_write_file(file.string(), "new\n")) << std::oct << mode;
        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        EXPECT_EQ(slurp(file), "new\n");
    }
    // A new file gets the process's default, as any file it creates.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(psx_atomic_write_file((dir / "fresh.toml").string(), "x"));
    ::umask(mask);
    EXPECT_EQ(mode_of(dir / "fresh.toml"), mode_t(0644));
    EXPECT_EQ(entries(dir), std::size(modes) + 1) << "no temporary stays behind";
}

TEST(atomic_write, a_symlinked_file_is_rewritten_at_its_target_and_stays_a_link) {
    const fs::path dir = vexlan_test::temp_dir("atomic_write_link");
    fs::create_directories(dir / "shared");
    std::ofstream(dir / "shared" / "game.toml") << "old\n";
    ASSERT_EQ(::chmod((dir / "shared" / "game.toml").c_str(), 0600), 0);
    const struct {
        const char* link;
        fs::path target;      // what the link holds
        fs::path lands_in;    // the file that takes the bytes
    } cases[] = {
        {"relative.toml", "shared/game.toml", dir / "shared" / "game.toml"},
        {"absolute.toml", dir / "shared" / "game.toml", dir / "shared" / "game.toml"},
        {"chained.toml", "relative.toml", dir / "shared" / "game.toml"},  // a link to a link
        {"dangling.toml", "shared/new.toml", dir / "shared" / "new.toml"},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::create_symlink(c.target, dir / c.link);
        const std::string text = "version " + std::to_string(++n) + "\n";
        std::string error = "stale";
        ASSERT_TRUE(psx_atomic_write_file((dir / c.link).string(), text, &error)) << c.link << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << c.link;
        EXPECT_EQ(fs::read_symlink(dir / c.link), c.target) << c.link;
        EXPECT_EQ(slurp(c.lands_in), text) << c.link;
        EXPECT_EQ(psx_write_target((dir / c.link).string()), c.lands_in.string()) << c.link;
    }
    EXPECT_EQ(mode_of(dir / "shared" / "game.toml"), mode_t(0600)) << "the target keeps its mode too";
    EXPECT_EQ(entries(dir / "shared"), 2u) << "game.toml and new.toml; no temporary stays behind";
    EXPECT_EQ(psx_write_target((dir / "plain").string()), (dir / "plain").string());
}

TEST(atomic_write, a_new_file_made_whole_never_replaces_one_that_is_there) {
    const fs::path dir = vexlan_test::temp_dir("atomic_write_create");
    std::ofstream(dir / "card1.mcd") << "the player's card";
    const std::string image(128 * 1024, '\x5A');
    std::string error;
    EXPECT_FALSE(psx_create_file_whole((dir / "card1.mcd").string(), image.data(), image.size(), &error));
    EXPECT_EQ(error, "file exists");
    EXPECT_EQ(slurp(dir / "card1.mcd"), "the player's card");
    ASSERT_TRUE(psx_create_file_whole((dir / "card2.mcd").string(), image.data(), image.size(), &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(slurp(dir / "card2.mcd"), image);
    EXPECT_FALSE(psx_create_file_whole((dir / "missing" / "card.mcd").string(), "x", 1, &error));
    EXPECT_EQ(error, "temporary write failed");
    EXPECT_EQ(entries(dir), 2u) << "no temporary stays behind";
}

// A secret is owner-only whatever the file it replaces allowed; a temporary that another program wrote is
// published over the old file the same whole way and never left behind.
TEST(atomic_write, a_private_file_ends_owner_only_and_a_written_temporary_is_published_whole) {
    const fs::path dir = vexlan_test::temp_dir("atomic_write_private");
    for (const mode_t before : {mode_t(0644), mode_t(0)}) {
        const fs::path file = dir / ("secret_" + std::to_string(before));
        if (before) {
            std::ofstream(file) << "old";
            ASSERT_EQ(::chmod(file.c_str(), before), 0);
        }
        ASSERT_TRUE(psx_atomic_write_private(file.string(), "id secret\n"));
        EXPECT_EQ(mode_of(file), mode_t(0600)) << std::oct << before;
        EXPECT_EQ(slurp(file), "id secret\n");
    }
    std::ofstream(dir / "cache.bin") << "old";
    std::ofstream(dir / "cache.bin.part") << "decoded";
    std::string error;
    ASSERT_TRUE(psx_publish_temporary((dir / "cache.bin.part").string(), (dir / "cache.bin").string(), &error)) << error;
    EXPECT_EQ(slurp(dir / "cache.bin"), "decoded");
    EXPECT_FALSE(psx_publish_temporary((dir / "gone.part").string(), (dir / "cache.bin").string(), &error));
    EXPECT_EQ(error, "temporary write failed");
    EXPECT_EQ(slurp(dir / "cache.bin"), "decoded");
    EXPECT_EQ(entries(dir), 3u) << "two secrets and the cache; no temporary stays behind";
}

}  // namespace

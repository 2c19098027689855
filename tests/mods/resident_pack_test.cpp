// The "PSXRES01" pack store: a built pack round-trips through its cache file; damaged, stale or foreign files are no
// pack; the cache folder follows the environment; pruning keeps the newest packs of one format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <unistd.h>

#include "base/sha256.h"
#include "mods/resident_pack.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace resident = VexlanV4::resident;

// A built pack: two files (the second not stock) and one derived blob, blobs 16-byte aligned.
PSXResidentPack built_pack() {
    PSXResidentPack pack;
    pack.owns_blobs = true;
    auto add = [&](std::vector<uint8_t> bytes) {
        PSXResidentPack::Blob b;
        b.offset = (pack.owned_bytes + 15) / 16 * 16;
        b.size = uint32_t(bytes.size());
        psx_sha256_compute(bytes.data(), bytes.size(), b.digest);
        pack.owned_bytes = b.offset + b.size;
        pack.blobs.push_back(b);
        pack.owned_blobs.push_back(std::move(bytes));
        return uint32_t(pack.blobs.size() - 1);
    };
    // The derived blob's 5 bytes leave a gap of 11 zero bytes before the second file's blob.
    pack.files.push_back({300, 3000, 4096, 1, add(std::vector<uint8_t>(4096, 0x31))});
    PSXResidentPack::DerivedRec d;
    d.file = 1;
    d.tag = -5;
    std::memcpy(d.key, "0123456789abcdef", 16);
    d.blob = add({1, 2, 3, 4, 5});
    pack.derived.push_back(d);
    pack.files.push_back({20, 2048, 2048, 0, add(std::vector<uint8_t>(2048, 0x32))});
    resident::index_lba(pack);
    return pack;
}

struct resident_pack : ::testing::Test {
    fs::path dir = vexlan_test::temp_dir("resident_pack");
    uint8_t key[32] = {};
    void SetUp() override {
        for (int i = 0; i < 32; i++) key[i] = uint8_t(i * 3);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(resident_pack, a_published_pack_reads_back_and_any_defect_is_no_pack) {
    const PSXResidentPack pack = built_pack();
    const fs::path path = dir / "sub" / "fmt-00.pack";
    resident::publish(path, pack, key);
    const std::vector<uint8_t> file = vexlan_test::read_file(path);
    ASSERT_EQ(file.size(), 96 + 2 * 20 + 28 + 3 * 48 + pack.owned_bytes);
    EXPECT_EQ(std::memcmp(file.data(), "PSXRES01\x01\0\0\0\x02\0\0\0", 16), 0);

    const auto loaded = resident::load(path, key, 2);
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->owns_blobs);
    ASSERT_EQ(loaded->files.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(loaded->files[i].lba, pack.files[i].lba);
        EXPECT_EQ(loaded->files[i].size, pack.files[i].size);
        EXPECT_EQ(loaded->files[i].stock, pack.files[i].stock);
        EXPECT_EQ(loaded->files[i].blob, pack.files[i].blob);
    }
    ASSERT_EQ(loaded->derived.size(), 1u);
    EXPECT_EQ(loaded->derived[0].tag, -5);
    EXPECT_EQ(std::memcmp(loaded->derived[0].key, "0123456789abcdef", 16), 0);
    ASSERT_EQ(loaded->blobs.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(loaded->blobs[i].offset, pack.blobs[i].offset);
        EXPECT_EQ(std::memcmp(loaded->blob_bytes(i), pack.blob_bytes(i), pack.blobs[i].size), 0) << i;
    }
    EXPECT_EQ(loaded->modified, 1);
    EXPECT_EQ(loaded->lba_index, (std::vector<uint32_t>{1, 0}));

    // A loaded pack publishes its data section unchanged.
    resident::publish(dir / "again.pack", *loaded, key);
    EXPECT_EQ(vexlan_test::read_file(dir / "again.pack"), file);

    uint8_t other_key[32];
    std::memcpy(other_key, key, 32);
    other_key[31] ^= 1;
    EXPECT_EQ(resident::load(path, other_key, 2), nullptr);
    EXPECT_EQ(resident::load(path, key, 3), nullptr);
    EXPECT_EQ(resident::load(dir / "missing.pack", key, 2), nullptr);

    const size_t tables = 64, data = 96 + 40 + 28 + 144;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"table byte", [&](auto& f) { f[tables + 1] ^= 1; }},
        {"blob byte", [&](auto& f) { f[data + 5] ^= 1; }},
        {"one byte longer", [](auto& f) { f.push_back(0); }},
        {"one byte shorter", [](auto& f) { f.pop_back(); }},
        {"magic", [](auto& f) { f[7] = '2'; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = file;
        c.damage(damaged);
        vexlan_test::write_file(dir / "damaged.pack", damaged);
        EXPECT_EQ(resident::load(dir / "damaged.pack", key, 2), nullptr) << c.what;
        EXPECT_EQ(resident::parse(damaged.data(), damaged.size(), key, 2), nullptr) << c.what;
    }
    // A gap byte between blobs is covered by no digest.
    std::vector<uint8_t> gap = file;
    gap[data + 4096 + 5 + 3] = 0x7F;
    EXPECT_NE(resident::parse(gap.data(), gap.size(), key, 2), nullptr);
}

TEST_F(resident_pack, the_cache_folder_follows_the_environment) {
    struct Case {
        const char *own, *xdg, *home;
        std::string expected;
    } cases[] = {
        {"/r", "/x", "/h", "/r/T"},
        {"", "/x", "/h", "/x/T/seamless"},
        {nullptr, "", "/h", "/h/.cache/T/seamless"},
        {nullptr, nullptr, nullptr, "no cache directory"},
    };
    const char* names[] = {"PSX_RESIDENT_CACHE", "XDG_CACHE_HOME", "HOME"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; i++)
        if ((had[i] = std::getenv(names[i]) != nullptr)) saved[i] = std::getenv(names[i]);
    for (const Case& c : cases) {
        const char* values[] = {c.own, c.xdg, c.home};
        for (int i = 0; i < 3; i++) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        std::string got;
        try {
            got = resident::cache_dir("T").string();
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
    for (int i = 0; i < 3; i++) had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}

// Only names the format's cache writes ("<format>-" and 32 lower-case hex digits) are its own: packs of "fmt-x",
// or names of another shape, are never pruned for "fmt".
TEST_F(resident_pack, pruning_keeps_the_newest_packs_of_one_format) {
    const auto now = fs::file_time_type::clock::now();
    const auto own = [](char digit) { return "fmt-" + std::string(32, digit) + ".pack"; };
    const std::vector<std::string> older = {own('1'), own('2'), own('3'), own('4'), "fmt-x-" + std::string(32, '5') + ".pack",
                                            "fmt-" + std::string(31, '6') + ".pack", "fmt-" + std::string(32, 'A') + ".pack",
                                            "fmt-1.pack"};
    for (size_t i = 0; i < older.size(); i++) {
        vexlan_test::write_file(dir / older[i], {1});
        fs::last_write_time(dir / older[i], now - std::chrono::hours(20 - i));
    }
    for (const std::string& other : {own('0') + ".1.tmp", std::string("other-1.pack"), own('c')})
        vexlan_test::write_file(dir / other, {1});
    fs::last_write_time(dir / own('c'), now - std::chrono::hours(100));
    resident::prune(dir / own('c'), "fmt", 2);
    for (size_t i = 2; i < older.size(); i++) EXPECT_TRUE(fs::exists(dir / older[i])) << older[i];
    for (const std::string& kept : {own('c'), std::string("other-1.pack"), own('0') + ".1.tmp"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    for (const std::string& gone : {own('1'), own('2')}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
}

TEST_F(resident_pack, a_failed_write_leaves_no_temporary_and_the_old_pack) {
    const PSXResidentPack pack = built_pack();
    const fs::path path = dir / "fmt-a.pack";
    resident::publish(path, pack, key);
    const std::vector<uint8_t> before = vexlan_test::read_file(path);
    // The temporary's name is taken by a folder: it cannot be opened for writing.
    fs::create_directories(path.string() + "." + std::to_string(getpid()) + ".tmp");
    PSXResidentPack other = pack;
    other.files[0].stock = 0;
    EXPECT_THROW(resident::publish(path, other, key), std::exception);
    EXPECT_EQ(vexlan_test::read_file(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "." + std::to_string(getpid()) + ".tmp"));
}

}  // namespace

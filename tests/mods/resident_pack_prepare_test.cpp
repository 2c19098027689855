// Resident pack preparation over a self-built disc: files read as the plan presents them, shared blobs, derived
// blobs and their refusals, the cache taken only for the same plan and disc layout, the queries and the status report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "disc_fixture.h"
#include "mods/mod_runtime_internal.h"
#include "mods/resident_pack.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct resident_pack_prepare : ::testing::Test {
    fs::path dir = vexlan_test::temp_dir("resident_pack_prepare");
    VexlanV4::RuntimeMods& mods = VexlanV4::mod_runtime_state();
    std::vector<uint8_t> a = std::vector<uint8_t>(3000, 'a'), b = std::vector<uint8_t>(100, 'b');
    PSXResidentFileSpec files[3] = {{"A.DAT", 0, nullptr}, {"B.DAT", 0, nullptr}, {"COPY.DAT", 0, nullptr}};
    PSXResidentSpec spec{};

    void SetUp() override {
        vexlan_test::write_file(dir / "game.bin", vexlan_test::cooked_to_raw(vexlan_test::build_iso(
                                                      {{"A.DAT", a}, {"B.DAT", b}, {"COPY.DAT", a}}, "RES", 40)));
        mods.digest_disc_path = dir / "game.bin";
        setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
        spec.struct_size = sizeof spec;
        spec.title = "TITLE";
        spec.format = "fmt";
        spec.files = files;
        spec.file_count = 3;
    }
    void TearDown() override {
        unsetenv("PSX_RESIDENT_CACHE");
        commit_plan("");
        mods.digest_disc_path.clear();
        fs::remove_all(dir);
    }
    void commit_plan(const std::string& fingerprint) {
        VexlanV4::ModResolution plan;
        plan.ok = true;
        plan.fingerprint = fingerprint;
        ASSERT_TRUE(VexlanV4::mod_runtime_install_plan(plan));
    }
    std::string status() {
        std::vector<char> text(1 << 16);
        EXPECT_EQ(psx_resident_status_json(text.data(), uint32_t(text.size())), 1);
        return text.data();
    }
};

int derive_sum(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t count, uint32_t, void* user) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum = uint8_t(sum + bytes[i]);
    const uint8_t key[16] = {7};
    if (psx_resident_emit(sink, file, 3, key, nullptr, 5) != 0) return 0;  // null data needs size 0
    return psx_resident_emit(sink, *static_cast<uint32_t*>(user) == 9 ? (file + 1) % 3 : file, int32_t(file), key,
                             &sum, 1);
}

TEST_F(resident_pack_prepare, files_and_derived_blobs_are_stored_once_and_queried) {
    uint32_t mode = 0;
    spec.derive = derive_sum;
    spec.user = &mode;
    files[1].expected_sha256 = "";  // refused: not 64 characters
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    static const std::string kOther(64, '0');  // not B's digest
    files[1].expected_sha256 = kOther.c_str();
    PSXResidentPack* pack = psx_resident_prepare(&spec);
    ASSERT_NE(pack, nullptr) << status();
    EXPECT_EQ(psx_resident_file_count(pack), 3u);
    EXPECT_EQ(pack->blobs.size(), 4u);  // A and COPY share a blob, and so do their sums
    uint32_t size = 0, bytes = 0;
    const uint8_t* data = psx_resident_file(pack, 0, &size, &bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(bytes, 4096u);
    EXPECT_EQ(std::memcmp(data, a.data(), 3000), 0);
    EXPECT_EQ(psx_resident_file(pack, 3, &size, &bytes), nullptr);
    EXPECT_EQ(psx_resident_modified_files(pack), 3);
    EXPECT_EQ(psx_resident_derived_count(pack), 3u);
    int32_t tag = -1;
    uint8_t key[16];
    const uint8_t* sum = psx_resident_derived(pack, 1, nullptr, &tag, key, &size);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(key[0], 7);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(sum[0], uint8_t(100 * 'b'));

    // Sector lookups stay inside one file.
    const uint32_t lba_a = psx_resident_file_lba(pack, 0);
    uint32_t file = 9;
    EXPECT_EQ(psx_resident_find_lba(pack, lba_a, 4096, &file), data);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(psx_resident_find_lba(pack, lba_a, 4097, &file), nullptr);
    EXPECT_EQ(psx_resident_find_lba(pack, lba_a + 1, 2048, &file), data + 2048);
    EXPECT_EQ(psx_resident_find_lba(pack, 0, 1, &file), nullptr);

    EXPECT_NE(status().find("{\"title\":\"TITLE\",\"format\":\"fmt\",\"state\":\"prepared (uncached: no mod plan)\","
                            "\"error\":\"\",\"path\":\"\",\"files\":3,\"modified\":3,\"derived\":3,\"blobs\":4,"),
              std::string::npos)
        << status();

    mode = 9;  // the derive callback emits for another file
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    EXPECT_NE(status().find("\"state\":\"failed\",\"error\":\"A.DAT: derived blob names another file\""),
              std::string::npos)
        << status();
    spec.derive = nullptr;
    spec.require_stock = 1;
    EXPECT_EQ(psx_resident_prepare(&spec), nullptr);
    EXPECT_NE(status().find("\"error\":\"B.DAT: differs from the original disc\""), std::string::npos) << status();
}

TEST_F(resident_pack_prepare, the_cache_serves_the_same_plan_and_disc_layout) {
    commit_plan(std::string(64, 'c'));
    spec.format = "cached";
    ASSERT_NE(psx_resident_prepare(&spec), nullptr);
    EXPECT_NE(status().find("\"format\":\"cached\",\"state\":\"prepared\""), std::string::npos) << status();
    const fs::path folder = dir / "cache" / "TITLE";
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const fs::path file = fs::directory_iterator(folder)->path();
    EXPECT_EQ(file.filename().string().rfind("cached-", 0), 0u);

    PSXResidentPack* again = psx_resident_prepare(&spec);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->owns_blobs);
    EXPECT_NE(status().find("\"format\":\"cached\",\"state\":\"verified\""), std::string::npos) << status();

    // A damaged file is rebuilt and replaced under the same name.
    std::vector<uint8_t> bytes = vexlan_test::read_file(file);
    bytes.back() ^= 1;
    vexlan_test::write_file(file, bytes);
    PSXResidentPack* rebuilt = psx_resident_prepare(&spec);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->owns_blobs);
    EXPECT_NE(vexlan_test::read_file(file), bytes);
}

using mod_resident_cache = resident_pack_prepare;

// The cache key holds the derive callback's version: blobs an older callback derived are built again, under a new
// name, and the older pack stays for the older version.
TEST_F(mod_resident_cache, a_new_derive_version_builds_the_pack_again) {
    commit_plan(std::string(64, 'c'));
    uint32_t mode = 0;
    spec.derive = derive_sum;
    spec.user = &mode;
    struct Case {
        uint32_t version;
        const char* state;
        size_t packs;  // in the title's folder afterwards
    };
    const Case cases[] = {{1, "prepared", 1}, {1, "verified", 1}, {2, "prepared", 2}, {1, "verified", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        spec.derive_version = c.version;
        ASSERT_NE(psx_resident_prepare(&spec), nullptr);
        EXPECT_NE(status().find(std::string("\"format\":\"fmt\",\"state\":\"") + c.state + "\""), std::string::npos)
            << status();
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir / "cache" / "TITLE"), fs::directory_iterator())),
                  c.packs);
    }
}

// Titles are bytes: one that is not UTF-8 still gives a valid JSON report, its byte as \u00XX.
TEST_F(mod_resident_cache, a_title_that_is_not_utf8_stays_valid_json) {
    struct Case {
        const char* title;
        const char* shown;
    };
    const Case cases[] = {{"T\xFFX", "T\\u00FFX"}, {"T\xC3\xA9X", "T\xC3\xA9X"}, {"T\xC3X", "T\\u00C3X"}};
    for (const Case& c : cases) {
        spec.title = c.title;
        ASSERT_NE(psx_resident_prepare(&spec), nullptr);
        EXPECT_NE(status().find(std::string("{\"title\":\"") + c.shown + "\",\"format\""), std::string::npos)
            << status();
    }
}

}  // namespace

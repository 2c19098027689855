// Derived discs built by the real xdelta3 decoder from a stock disc and a delta made in the test, with the cache and
// every refusal; digests of stock-image byte ranges in both byte spaces; the cue sheet's source file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "disc_fixture.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_packages_internal.h"
#include "mods/mod_runtime_internal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using VexlanV4::ModPatchTarget;
using VexlanV4::ModResolution;

const char* const kDecoder = "/usr/bin/xdelta3";

std::string sha_of(const std::vector<uint8_t>& bytes) { return VexlanV4::modpkg::sha256_hex(bytes.data(), bytes.size()); }

struct derived_disc : ::testing::Test {
    fs::path dir = vexlan_test::temp_dir("derived_disc");
    fs::path root = dir / "mods";
    VexlanV4::RuntimeMods& mods = VexlanV4::mod_runtime_state();
    std::vector<uint8_t> stock, modified;
    ModResolution plan;

    void SetUp() override {
        if (!fs::exists(kDecoder)) GTEST_SKIP() << "xdelta3 is not installed (scripts/setup-debian.sh installs it)";
        stock = vexlan_test::cooked_to_raw(vexlan_test::build_iso({{"README.TXT", std::vector<uint8_t>(5000, 'a')}},
                                                                  "STOCK", 30));
        modified = stock;
        for (size_t i = 20 * 2352 + 24; i < 20 * 2352 + 1000; i++) modified[i] = uint8_t(i);
        modified.resize(modified.size() + 2352, 0x5C);
        vexlan_test::write_file(dir / "game.bin", stock);
        vexlan_test::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        vexlan_test::write_file(dir / "modified.bin", modified);
        const auto made = vexlan_test::run_command(std::string(kDecoder) + " -e -f -s " + (dir / "game.bin").string() +
                                                   " " + (dir / "modified.bin").string() + " " +
                                                   (dir / "delta.vcdiff").string() + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        mods.manager.set_root(root);
        mods.digest_disc_path = dir / "game.cue";
        plan.fingerprint = std::string(64, 'f');
        plan.derived_discs.push_back({"vcdiff", dir / "delta.vcdiff", sha_of(vexlan_test::read_file(dir / "delta.vcdiff")),
                                      modified.size(), sha_of(modified), "pkg"});
        setenv("VEXLAN_XDELTA3", kDecoder, 1);
    }
    void TearDown() override {
        unsetenv("VEXLAN_XDELTA3");
        mods.digest_disc_path.clear();
        fs::remove_all(dir);
    }
    bool build(fs::path& out, std::string& error) {
        testing::internal::CaptureStdout();
        const bool ok = VexlanV4::materialize_derived_disc(mods, plan, out, &error);
        testing::internal::GetCapturedStdout();
        return ok;
    }
    // Only the published image may be left in the cache folder, and the stock disc stays as it was.
    void expect_clean(const char* what) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "cache", ec))
            EXPECT_EQ(entry.path().extension(), ".bin") << what << ": " << entry.path();
        EXPECT_EQ(vexlan_test::read_file(dir / "game.bin"), stock) << what;
    }
};

TEST_F(derived_disc, the_decoder_builds_the_disc_once_and_the_cache_serves_it) {
    fs::path out;
    std::string error;
    ASSERT_TRUE(build(out, error)) << error;
    const fs::path cached = root / "cache" / (plan.fingerprint + ".bin");
    EXPECT_EQ(out, cached);
    EXPECT_EQ(vexlan_test::read_file(out), modified);
    expect_clean("built");

    // Found by size: no decoder is needed again. A cached file of the wrong size is rebuilt.
    setenv("VEXLAN_XDELTA3", (dir / "no-decoder").c_str(), 1);
    ASSERT_TRUE(build(out, error)) << error;
    vexlan_test::write_file(cached, std::vector<uint8_t>(10, 0));
    EXPECT_FALSE(build(out, error));
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "no-decoder").string());
    EXPECT_TRUE(out.empty());
    setenv("VEXLAN_XDELTA3", kDecoder, 1);
    ASSERT_TRUE(build(out, error)) << error;
    EXPECT_EQ(vexlan_test::read_file(out), modified);

    ModResolution none;
    EXPECT_TRUE(VexlanV4::materialize_derived_disc(mods, none, out, &error));
    EXPECT_TRUE(out.empty());
}

using mod_derived_disc_cache = derived_disc;

// At the next start (a new process) the cached image is digested before it is played: one flipped byte, at the
// right size, makes it rebuilt, and without the decoder it is refused rather than played.
TEST_F(mod_derived_disc_cache, a_flipped_byte_makes_the_next_start_rebuild_it) {
    fs::path out;
    std::string error;
    ASSERT_TRUE(build(out, error)) << error;
    const fs::path cached = root / "cache" / (plan.fingerprint + ".bin");
    std::vector<uint8_t> flipped = modified;
    flipped[20 * 2352 + 100] ^= 0x01;
    struct Case {
        const char* what;
        bool flip, decoder, ok;
    };
    const Case cases[] = {
        {"intact, served without the decoder", false, false, true},
        {"flipped, no decoder", true, false, false},
        {"flipped, rebuilt", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.flip) vexlan_test::write_file(cached, flipped);
        setenv("VEXLAN_XDELTA3", c.decoder ? kDecoder : (dir / "no-decoder").c_str(), 1);
        VexlanV4::derived_disc_cache_reset();
        EXPECT_EQ(build(out, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(out, cached);
            EXPECT_EQ(vexlan_test::read_file(cached), modified);
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_FALSE(fs::exists(cached)) << "the damaged image is not kept";
        }
    }
    expect_clean("rebuilt");
}

TEST_F(derived_disc, damaged_deltas_and_wrong_digests_are_refused_and_leave_nothing) {
    const std::vector<uint8_t> delta = vexlan_test::read_file(dir / "delta.vcdiff");
    std::vector<uint8_t> damaged = delta;
    damaged.resize(damaged.size() / 2);
    vexlan_test::write_file(dir / "damaged.vcdiff", damaged);
    vexlan_test::write_file(dir / "not-executable", std::vector<uint8_t>{'x'});
    fs::permissions(dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "bin");
    struct Case {
        const char* what;
        std::function<void(ModResolution::DerivedDisc&)> change;
        std::string error;
    } cases[] = {
        {"patch digest", [](auto& d) { d.patch_sha256 = std::string(64, '0'); }, "pkg: derived-disc patch checksum failed"},
        {"damaged delta", [&](auto& d) { d.patch = dir / "damaged.vcdiff"; d.patch_sha256 = sha_of(damaged); },
         "trusted xdelta3 decoder failed"},
        {"output size", [](auto& d) { d.output_size -= 1; }, "pkg: derived disc has the wrong output size"},
        {"output digest", [](auto& d) { d.output_sha256 = std::string(64, '0'); }, "pkg: derived disc checksum failed"},
        {"decoder cannot run", [&](auto&) { setenv("VEXLAN_XDELTA3", (dir / "not-executable").c_str(), 1); },
         "trusted xdelta3 decoder failed"},
        {"empty decoder variable", [&](auto&) { setenv("VEXLAN_XDELTA3", "", 1); },
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "xdelta3").string()},
    };
    const ModResolution::DerivedDisc good = plan.derived_discs[0];
    for (const Case& c : cases) {
        plan.derived_discs[0] = good;
        setenv("VEXLAN_XDELTA3", kDecoder, 1);
        c.change(plan.derived_discs[0]);
        fs::path out = "x";
        std::string error;
        EXPECT_FALSE(build(out, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_FALSE(fs::exists(root / "cache" / (plan.fingerprint + ".bin"))) << c.what;
        expect_clean(c.what);
    }
}

TEST_F(derived_disc, stock_ranges_are_digested_in_both_byte_spaces) {
    const std::vector<uint8_t> cooked(stock.begin() + 16 * 2352 + 24, stock.begin() + 16 * 2352 + 24 + 2048);
    vexlan_test::write_file(dir / "game.iso",
                            vexlan_test::build_iso({{"README.TXT", std::vector<uint8_t>(5000, 'a')}}, "STOCK", 30));
    // A user range across sectors 16-17 of the raw image, and the same bytes on the cooked image.
    std::vector<uint8_t> user(cooked.begin() + 2000, cooked.end());
    user.insert(user.end(), stock.begin() + 17 * 2352 + 24, stock.begin() + 17 * 2352 + 24 + 100);
    const std::vector<uint8_t> raw(stock.begin() + 5000, stock.begin() + 9000);
    struct Case {
        const char* disc;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string expected;
    } cases[] = {
        {"game.cue", ModPatchTarget::DiscUser, 16 * 2048 + 2000, 148, sha_of(user)},
        {"game.iso", ModPatchTarget::DiscUser, 16 * 2048 + 2000, 148, sha_of(user)},
        {"game.cue", ModPatchTarget::DiscRaw, 5000, 4000, sha_of(raw)},
        {"game.bin", ModPatchTarget::DiscRaw, 5000, 0, sha_of({})},
    };
    for (const Case& c : cases) {
        std::string hex, error;
        ASSERT_TRUE(VexlanV4::sha256_disc_range(dir / c.disc, c.target, c.offset, c.length, hex, &error)) << error;
        EXPECT_EQ(hex, c.expected) << c.disc << " " << c.offset;
    }
    std::string hex, error;
    EXPECT_FALSE(VexlanV4::sha256_disc_range(dir / "game.cue", ModPatchTarget::DiscRaw, stock.size() - 10, 11, hex,
                                             &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image");

    // The cue sheet's first FILE line that names a file; an unclosed quote is passed over.
    vexlan_test::write_text(dir / "two.cue", "REM x\n  file \"broken.bin BINARY\nFILE sub/../game.bin BINARY\n");
    EXPECT_EQ(VexlanV4::raw_image_path(dir / "two.cue", &error), dir / "game.bin");
    vexlan_test::write_text(dir / "none.cue", "TRACK 01 MODE2/2352\n");
    EXPECT_TRUE(VexlanV4::raw_image_path(dir / "none.cue", &error).empty());
    EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "none.cue").string());
}

}  // namespace

// The mod disc view over self-built disc images: guarded sector writes and overlays on raw and cooked reads, data
// extents and audio tracks appended by an activating plugin with their limits, the ISO9660 file reads of plugins and
// resident packs, and disc file replacement.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "hw/disc/iso_reader.h"
#include "hw/disc/iso_reader_services.h"
#include "mods/mod_disc.h"
#include "mods/mod_runtime_internal.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using VexlanV4::ModPatchTarget;
using VexlanV4::ModResolution;
using VexlanV4::RuntimeMods;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 7 + seed);
    return bytes;
}

struct mod_disc_view : ::testing::Test {
    fs::path dir = vexlan_test::temp_dir("mod_disc_view");
    RuntimeMods& mods = VexlanV4::mod_runtime_state();
    ModResolution plan;
    std::vector<uint8_t> readme = pattern(3000, 1), small = pattern(100, 2);

    void SetUp() override {
        plan.ok = true;
        plan.fingerprint = "fp";
        plan.plugins.push_back({});
        plan.plugins[0].package = "pkg";
        plan.plugins[0].feature = "feat";
    }
    void TearDown() override {
        mods.activation_open = false;
        mods.current_plugin = nullptr;
        ModResolution empty;
        empty.ok = true;
        VexlanV4::mod_runtime_install_plan(empty);
        mods.initialized = mods.disc_patches_enabled = mods.disc_patch_failed = false;
        mods.digest_disc_path.clear();
        mods.effective_disc_path.clear();
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    }
    // A raw Mode 2 image of README.TXT and DATA/SMALL.DAT, mounted as the committed plan's disc.
    fs::path disc() {
        const fs::path image = dir / "game.bin";
        vexlan_test::write_file(
            image, vexlan_test::cooked_to_raw(vexlan_test::build_iso({{"README.TXT", readme}, {"DATA/SMALL.DAT", small}},
                                                                     "MODDISC", 40)));
        return image;
    }
    void add_resource(const std::string& id, std::vector<uint8_t> bytes) {
        ModResolution::Resource r;
        r.package = "pkg";
        r.feature = "feat";
        r.id = id;
        r.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        plan.resources.push_back(r);
    }
    void commit(const fs::path& image = {}) {
        ASSERT_TRUE(VexlanV4::mod_runtime_install_plan(plan));
        mods.initialized = mods.disc_patches_enabled = true;
        mods.digest_disc_path = image;
    }
    void activate() {
        mods.activation_open = true;
        mods.current_plugin = &mods.plan.plugins[0];
    }
    void write(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> expected, std::vector<uint8_t> bytes) {
        ModResolution::Write w;
        w.target = target;
        w.offset = offset;
        w.expected = std::move(expected);
        w.bytes = std::move(bytes);
        plan.writes.push_back(w);
    }
    void overlay(ModPatchTarget target, uint64_t offset, std::vector<uint8_t> data) {
        ModResolution::Overlay o;
        o.target = target;
        o.offset = offset;
        o.data = std::move(data);
        plan.overlays.push_back(o);
    }
    std::vector<uint8_t> read_file(const char* path) {
        uint32_t size = 0;
        if (!psx_mod_read_disc_file(path, nullptr, 0, &size)) return {};
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(psx_mod_read_disc_file(path, bytes.data(), size, &size), 1);
        return bytes;
    }
};

// A raw Mode 2 sector of `form` (1 or 2) at `lba`: user bytes all 0x11.
std::vector<uint8_t> raw_sector(uint32_t lba, int form) {
    std::vector<uint8_t> user(2048, 0x11);
    std::vector<uint8_t> sector = vexlan_test::raw_mode2_sector(lba, user.data());
    if (form == 2) sector[18] = sector[22] = 0x20;
    return sector;
}

TEST_F(mod_disc_view, writes_are_guarded_first_and_overlays_win) {
    // Sector 5: a raw write at byte 100 and a user write at user byte 10 (raw byte 24 + 10); an overlay over user
    // bytes 10-11 lands after the write. A write running past the sector end is neither checked nor applied.
    write(ModPatchTarget::DiscRaw, 5 * 2352 + 100, {0x11, 0x11}, {0xA1, 0xA2});
    write(ModPatchTarget::DiscUser, 5 * 2048 + 10, {0x11, 0x11, 0x11}, {0xB1, 0xB2, 0xB3});
    write(ModPatchTarget::DiscUser, 5 * 2048 + 2047, {0x99, 0x99}, {0xCC, 0xCC});
    overlay(ModPatchTarget::DiscUser, 5 * 2048 + 11, {0xD1});
    commit();
    struct Case {
        const char* what;
        int form;
        bool raw;
        std::vector<std::pair<size_t, uint8_t>> expect;
    } cases[] = {
        {"raw form 1", 1, true, {{100, 0xA1}, {101, 0xA2}, {34, 0xB1}, {35, 0xD1}, {36, 0xB3}, {24 + 2047, 0x11}}},
        {"raw form 2", 2, true, {{100, 0xA1}, {34, 0x11}, {35, 0x11}}},
        {"cooked", 1, false, {{10, 0xB1}, {11, 0xD1}, {12, 0xB3}, {2047, 0x11}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sector = raw_sector(5, c.form);
        if (!c.raw) sector.erase(sector.begin(), sector.begin() + 24);
        const uint32_t length = c.raw ? 2352 : 2048;
        EXPECT_EQ(mod_runtime_patch_disc_sector(5, c.raw, sector.data(), int(length)), 1);
        for (const auto& [at, value] : c.expect) EXPECT_EQ(sector[at], value) << c.what << " byte " << at;
    }

    // A guard that fails rejects the plan at that sector, once: nothing of it changes, and later sectors stay stock.
    plan.writes.clear();
    plan.overlays.clear();
    overlay(ModPatchTarget::DiscUser, 6 * 2048, {0xE0});
    write(ModPatchTarget::DiscUser, 5 * 2048 + 10, {0x22}, {0xB1});
    commit();
    std::vector<uint8_t> sector(2048, 0x11);
    testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(5, 0, sector.data(), 2048);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "vexlan: disc mod plan fp rejected at LBA 5+10 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(sector, std::vector<uint8_t>(2048, 0x11));
    EXPECT_TRUE(mods.disc_patch_failed);
    mod_runtime_patch_disc_sector(6, 0, sector.data(), 2048);
    EXPECT_EQ(sector[0], 0x11);

    // Switched off (before the session enables patches), the reader's entry points serve nothing.
    mods.disc_patch_failed = false;
    mods.disc_patches_enabled = false;
    EXPECT_EQ(mod_runtime_patch_disc_sector(6, 0, sector.data(), 2048), 0);
    EXPECT_EQ(sector[0], 0x11);
    EXPECT_EQ(mod_runtime_disc_sector_count(1234), 1234u);
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
}

TEST_F(mod_disc_view, appended_extents_follow_the_disc_within_the_lba_limit) {
    std::vector<uint8_t> sectors(3 * 2336, 0x5A);
    for (int s = 0; s < 3; s++) std::memcpy(&sectors[s * 2336], "\x01\x02\x08\x00\x01\x02\x08\x00", 8);
    std::vector<uint8_t> torn = sectors;
    torn[2336 + 5] = 0x03;  // the second sector's two subheader copies differ
    add_resource("data", sectors);
    add_resource("torn", torn);
    const fs::path image = disc();
    commit(image);
    uint32_t lba = 99;
    EXPECT_EQ(psx_mod_append_disc_extent("data", 0, 1, &lba), 0) << "outside activation";
    EXPECT_EQ(lba, 0u);
    activate();
    EXPECT_EQ(psx_mod_append_disc_extent("torn", 0, 3, &lba), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("data", 1, 3, &lba), 0) << "fewer bytes than sectors";
    EXPECT_EQ(psx_mod_append_disc_extent("missing", 0, 1, &lba), 0);
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    ASSERT_EQ(psx_mod_append_disc_extent("data", 0, 2, &lba), 1);
    EXPECT_EQ(lba, 40u);  // the disc's sector count
    ASSERT_EQ(psx_mod_append_disc_extent("data", 2336, 2, &lba), 1);
    EXPECT_EQ(lba, 42u);
    EXPECT_EQ(mod_runtime_disc_extent_start(), 40u);
    EXPECT_EQ(mod_runtime_disc_sector_count(40), 44u);

    uint8_t raw[2352];
    ASSERT_EQ(mod_runtime_read_disc_extent(43, 1, raw, 2352), 1);
    EXPECT_EQ(raw[0], 0x00);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(raw[11], 0x00);
    EXPECT_EQ(raw[15], 2);
    EXPECT_EQ(raw[16 + 2], 0x08);
    EXPECT_EQ(raw[24], 0x5A);
    EXPECT_EQ(mod_runtime_read_disc_extent(44, 1, raw, 2352), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(43, 1, raw, 2351), 0);

    // The last extent ends at LBA 449,850 at most; an extent at LBA 300,000 carries header 66:42:00.
    mods.disc_extents = {{300000, 149849, sectors.data()}};
    ASSERT_EQ(mod_runtime_read_disc_extent(300000, 1, raw, 2352), 1);
    EXPECT_EQ(raw[12], 0x66);
    EXPECT_EQ(raw[13], 0x42);
    EXPECT_EQ(raw[14], 0x00);
    EXPECT_EQ(psx_mod_append_disc_extent("data", 0, 2, &lba), 0);
    ASSERT_EQ(psx_mod_append_disc_extent("data", 0, 1, &lba), 1);
    EXPECT_EQ(lba, 449849u);
}

TEST_F(mod_disc_view, audio_tracks_are_added_all_or_none) {
    add_resource("music", std::vector<uint8_t>(10 * 2352, 0x77));
    commit(disc());
    activate();
    uint32_t lbas[98], counts[98];
    DOZUreCddaTrackSpec specs[98] = {};
    specs[0] = {"music", 0, 10, 0};
    ASSERT_EQ(psx_mod_append_cdda_tracks(specs, 1, lbas, counts), 1);
    EXPECT_EQ(lbas[0], 150u);
    EXPECT_EQ(counts[0], 10u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 2u);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 160u);

    // 98 more when one exists: refused with the outputs zeroed. A failing spec in the middle rolls the call back.
    for (auto& s : specs) s = {"music", 0, 1, 0};
    lbas[0] = 7;
    EXPECT_EQ(psx_mod_append_cdda_tracks(specs, 98, lbas, counts), 0);
    EXPECT_EQ(lbas[0], 0u);
    specs[2] = {nullptr, 0, 0, 1};  // track 1 of the disc is data
    EXPECT_EQ(psx_mod_append_cdda_tracks(specs, 3, lbas, counts), 0);
    EXPECT_EQ(lbas[0] + lbas[1] + counts[0], 0u);
    EXPECT_EQ(mods.audio_tracks.size(), 1u);
    specs[2] = {"music", 0, 11, 0};  // more sectors than the resource holds
    EXPECT_EQ(psx_mod_append_cdda_tracks(specs, 3, lbas, counts), 0);
    EXPECT_EQ(mods.audio_tracks.size(), 1u);

    uint8_t sector[2352];
    uint32_t source = 0;
    EXPECT_EQ(mod_runtime_read_cdda_sector(159, sector, 2352, &source), 1);
    EXPECT_EQ(sector[0], 0x77);
    EXPECT_EQ(mod_runtime_read_cdda_sector(160, sector, 2352, &source), 0);
}

TEST_F(mod_disc_view, plugins_read_files_of_the_disc_as_the_guest_sees_it) {
    const fs::path image = disc();
    uint32_t lba = 0, size = 0;
    {
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(image.string()));
        bool directory = false;
        ASSERT_TRUE(VexlanV4::find_effective_file(reader, "README.TXT", lba, size, directory, nullptr));
    }
    overlay(ModPatchTarget::DiscUser, uint64_t(lba) * 2048 + 2, {'M', 'O', 'D'});
    commit(image);
    std::vector<uint8_t> expected = readme;
    std::memcpy(&expected[2], "MOD", 3);
    EXPECT_EQ(read_file("readme.txt"), expected);
    EXPECT_EQ(read_file("//DATA\\small.dat"), small);
    // Lookups: a version suffix in the path never matches; a component behind a file and a directory fail.
    for (const char* path : {"README.TXT;1", "README.TXT/X", "DATA", "NONE.TXT", ""}) {
        uint32_t got = 5;
        EXPECT_EQ(psx_mod_read_disc_file(path, nullptr, 0, &got), 0) << path;
        EXPECT_EQ(got, 0u);
    }
    uint32_t got = 0;
    std::vector<uint8_t> buffer(3000);
    EXPECT_EQ(psx_mod_read_disc_file("README.TXT", buffer.data(), 2999, &got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(psx_mod_disc_file_extent("README.TXT", &lba, &size), 1);
    EXPECT_EQ(size, 3000u);

    std::vector<uint8_t> sectors;
    std::string error;
    ASSERT_TRUE(VexlanV4::mod_runtime_read_disc_file_sectors("README.TXT", 0, sectors, lba, size, &error)) << error;
    EXPECT_EQ(sectors.size(), 4096u);
    EXPECT_EQ(std::vector<uint8_t>(sectors.begin(), sectors.begin() + 3000), expected);
    EXPECT_FALSE(VexlanV4::mod_runtime_read_disc_file_sectors("README.TXT", 2999, sectors, lba, size, &error));
    EXPECT_EQ(error, "README.TXT: unsupported size 3000");
    EXPECT_TRUE(sectors.empty());
    EXPECT_FALSE(VexlanV4::mod_runtime_read_disc_file_sectors("GONE.TXT", 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "GONE.TXT: not found on the disc");
    mods.digest_disc_path.clear();
    EXPECT_FALSE(VexlanV4::mod_runtime_read_disc_file_sectors("README.TXT", 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "README.TXT: no disc mounted");

    // The mounted-disc resolver names the disc in the drive.
    static std::string mounted;
    mounted = (dir / "other.bin").string();
    mod_runtime_set_mounted_disc_resolver([] { return mounted.c_str(); }, [] { return 2; });
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    EXPECT_FALSE(VexlanV4::mod_runtime_read_disc_file_sectors("README.TXT", 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "README.TXT: cannot open disc");
    mounted = image.string();
    EXPECT_EQ(read_file("README.TXT"), expected);
}

// A long read keeps the frontend's watchdog fed: before the first sector, before every further 2 MiB and once at the
// end; the derived disc stands in for the stock disc in the drive.
TEST_F(mod_disc_view, long_file_reads_report_progress_and_the_stock_disc_reads_as_the_derived_one) {
    const std::vector<uint8_t> big = pattern(0x200001, 3);
    const fs::path stock = dir / "stock.iso", derived = dir / "derived.iso";
    vexlan_test::write_file(stock, vexlan_test::build_iso({{"BIG.DAT", big}, {"README.TXT", readme}}, "STOCK"));
    vexlan_test::write_file(derived, vexlan_test::build_iso({{"README.TXT", small}}, "DERIVED"));
    commit(stock);
    static int beats;
    beats = 0;
    mod_runtime_set_progress_hook([] { beats++; });
    uint32_t size = 0;
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", nullptr, 0, &size), 1);
    EXPECT_EQ(beats, 0) << "a size query reads nothing";
    struct Case {
        const char* path;
        std::vector<uint8_t> bytes;
        int beats;
    } cases[] = {{"BIG.DAT", big, 3}, {"README.TXT", readme, 2}};
    for (const Case& c : cases) {
        beats = 0;
        EXPECT_EQ(read_file(c.path), c.bytes) << c.path;
        EXPECT_EQ(beats, c.beats) << c.path;
    }
    mod_runtime_set_progress_hook(nullptr);

    // The drive holds the stock disc: plugins read the derived disc; any other disc reads as itself.
    mods.effective_disc_path = derived;
    static std::string in_drive;
    in_drive = (dir / "." / "stock.iso").string();
    mod_runtime_set_mounted_disc_resolver([] { return in_drive.c_str(); }, [] { return 1; });
    EXPECT_EQ(read_file("README.TXT"), small);
    const fs::path other = dir / "other.iso";
    fs::copy_file(stock, other);
    in_drive = other.string();
    EXPECT_EQ(read_file("README.TXT"), readme);
    in_drive.clear();
    EXPECT_TRUE(read_file("README.TXT").empty()) << "an empty drive has no files";
}

TEST_F(mod_disc_view, replaced_files_read_as_their_new_bytes) {
    const fs::path image = disc();
    commit(image);
    const uint8_t one = 0x42;
    uint32_t lba = 9;
    EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", &one, 1, &lba), 0) << "outside activation";
    EXPECT_EQ(lba, 0u);
    activate();
    ASSERT_EQ(psx_mod_replace_disc_file("README.TXT", &one, 1, &lba), 1);
    EXPECT_EQ(lba, 40u);
    EXPECT_EQ(read_file("README.TXT"), std::vector<uint8_t>{0x42});
    // The appended sector: subheader 00 00 08 00 twice, the byte, zero padding, and the EDC of bytes 0-2055.
    uint8_t raw[2352];
    ASSERT_EQ(mod_runtime_read_disc_extent(40, 1, raw, 2352), 1);
    const uint8_t head[9] = {0, 0, 8, 0, 0, 0, 8, 0, 0x42};
    EXPECT_EQ(std::memcmp(raw + 16, head, 9), 0);
    EXPECT_EQ(raw[16 + 9], 0);
    EXPECT_NE(std::memcmp(raw + 16 + 2056, "\0\0\0\0", 4), 0);

    const std::vector<uint8_t> bigger = pattern(5000, 9);
    ASSERT_EQ(psx_mod_replace_disc_file("DATA/SMALL.DAT", bigger.data(), 5000, &lba), 1);
    EXPECT_EQ(lba, 41u);
    ASSERT_EQ(psx_mod_replace_disc_file("readme.txt", bigger.data(), 5000, &lba), 1);
    EXPECT_EQ(lba, 44u);  // again: new sectors, the same record patch
    EXPECT_EQ(mods.file_replacements.size(), 2u);
    EXPECT_EQ(read_file("DATA/SMALL.DAT"), bigger);
    EXPECT_EQ(read_file("README.TXT"), bigger);
    EXPECT_EQ(psx_mod_replace_disc_file("DATA", &one, 1, &lba), 0);
    EXPECT_EQ(psx_mod_replace_disc_file("NONE.TXT", &one, 1, &lba), 0);

    // An end past LBA 449,850 is refused and appends nothing.
    mods.disc_extents.push_back({47, 449700, mods.disc_extents.back().sectors});
    const std::vector<uint8_t> tail(104 * 2048, 1);
    EXPECT_EQ(psx_mod_replace_disc_file("README.TXT", tail.data(), uint32_t(tail.size()), &lba), 0);
    EXPECT_EQ(mods.disc_extents.size(), 4u);
    ASSERT_EQ(psx_mod_replace_disc_file("README.TXT", tail.data(), 103 * 2048, &lba), 1);
    EXPECT_EQ(lba, 449747u);
}

TEST_F(mod_disc_view, a_read_session_shares_one_reader_per_image) {
    const fs::path a = disc(), b = dir / "copy.bin";
    fs::copy_file(a, b);
    PS1::ISOReader scratch;
    EXPECT_EQ(VexlanV4::mod_disc_read_reader(a.string(), scratch), &scratch);
    VexlanV4::ModDiscReadSession session;
    PS1::ISOReader* first = VexlanV4::mod_disc_read_reader(a.string(), scratch);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &scratch);
    EXPECT_EQ(VexlanV4::mod_disc_read_reader(a.string(), scratch), first);
    PS1::ISOReader* second = VexlanV4::mod_disc_read_reader(b.string(), scratch);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(VexlanV4::mod_disc_read_reader(b.string(), scratch), second);
    EXPECT_EQ(VexlanV4::mod_disc_read_reader((dir / "none.bin").string(), scratch), nullptr);
}

}  // namespace

// Memory-card slots and their files: creation of formatted cards, loading, trailers, atomic publishing, refusals,
// rebinding and the launcher's summary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "hw/sio/memcard.h"
#include "kill_rewrite.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class memcard : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vexlan_test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        memcard_set_extension_codec(nullptr, nullptr);
    }
    void TearDown() override {
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init_slots(nullptr, nullptr);
        fs::remove_all(dir);
    }
    fs::path card(int n) const { return dir / ("card" + std::to_string(n) + ".mcd"); }
    static Bytes formatted() {
        Bytes image(MEMCARD_IMAGE_BYTES);
        memcard_format(image.data());
        return image;
    }
    static void write_sector_byte(int slot, uint32_t sector, uint8_t value) {
        uint8_t data[MEMCARD_SECTOR_BYTES];
        std::memset(data, value, sizeof data);
        ASSERT_EQ(memcard_write_sector(slot, sector, data), 0);
    }
    fs::path dir;
};

TEST_F(memcard, empty_directory_gets_two_formatted_cards) {
    memcard_init(dir.c_str());
    for (int n : {1, 2}) {
        const Bytes file = vexlan_test::read_file(card(n));
        ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES) << n;
        EXPECT_EQ(file[0], 'M');
        EXPECT_EQ(file[1], 'C');
        EXPECT_EQ(file[127], 0x0E);
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 128, file.begin() + 63 * 128));
        EXPECT_EQ(file[8192], 0xFF);
        EXPECT_EQ(memcard_is_present(n - 1), 1);
    }
    const Bytes file = vexlan_test::read_file(card(1));
    for (uint32_t sector = 1; sector < 36; ++sector) {  // directory and broken-sector list frames check out
        uint8_t x = 0;
        for (uint32_t i = 0; i < 128; ++i) x ^= file[sector * 128 + i];
        EXPECT_EQ(x, 0) << sector;
        EXPECT_EQ(file[sector * 128], sector < 16 ? 0xA0 : 0xFF) << sector;
    }
    Bytes out(MEMCARD_SECTOR_BYTES);
    EXPECT_EQ(memcard_read_sector(0, 1024, out.data()), -1);
    EXPECT_EQ(memcard_write_sector(0, 1024, out.data()), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, out.data()), -1);
}

TEST_F(memcard, short_or_unreadable_file_is_never_replaced) {
    const Bytes short_file(MEMCARD_IMAGE_BYTES - 1, 0x42);
    vexlan_test::write_file(card(1), short_file);
    memcard_init(dir.c_str());
    EXPECT_EQ(memcard_is_present(0), 0);
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(fs::path(path), card(1));  // still bound
    memcard_flush_all();
    EXPECT_EQ(vexlan_test::read_file(card(1)), short_file);

    if (geteuid() != 0) {  // root reads any file
        vexlan_test::write_file(card(2), formatted());
        chmod(card(2).c_str(), 0);
        memcard_init(dir.c_str());
        EXPECT_EQ(memcard_is_present(1), 0);
        chmod(card(2).c_str(), 0600);
        EXPECT_EQ(vexlan_test::read_file(card(2)), formatted());
    }
}

TEST_F(memcard, trailer_is_carried_through_a_publish) {
    Bytes file = formatted();
    const Bytes trailer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    file.insert(file.end(), trailer.begin(), trailer.end());
    vexlan_test::write_file(card(1), file);
    memcard_init(dir.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    write_sector_byte(0, 100, 0x77);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    const Bytes after = vexlan_test::read_file(card(1));
    ASSERT_EQ(after.size(), file.size());
    EXPECT_EQ(after[100 * 128], 0x77);
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), after.end() - long(trailer.size())));
}

TEST_F(memcard, overlong_trailer_refuses_every_publish) {
    Bytes file = formatted();
    file.resize(MEMCARD_IMAGE_BYTES * 2 + 1, 0x11);
    vexlan_test::write_file(card(1), file);
    memcard_init(dir.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    write_sector_byte(0, 64, 0x00);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    EXPECT_EQ(fs::file_size(card(1)), file.size());
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
}

TEST_F(memcard, slot_without_card_and_import_to_an_unbound_slot) {
    const MemcardSlotConfig config = {nullptr, 1, nullptr, 0};
    memcard_init_slots(dir.c_str(), &config);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_FALSE(fs::exists(card(2)));
    Bytes out(MEMCARD_SECTOR_BYTES);
    EXPECT_EQ(memcard_read_sector(1, 0, out.data()), -1);
    const Bytes image(MEMCARD_IMAGE_BYTES, 0x3C);
    EXPECT_EQ(memcard_import_raw(1, image.data()), -1);
    EXPECT_EQ(memcard_export_raw(1, out.data()), -1);

    EXPECT_EQ(memcard_import_raw(0, image.data()), 0);  // a bound slot takes it and publishes at once
    EXPECT_EQ(vexlan_test::read_file(card(1)), image);
}

TEST_F(memcard, stale_temporary_files_do_not_block_a_publish) {
    memcard_init(dir.c_str());
    for (unsigned seq = 1; seq <= 20; ++seq)  // names an earlier run of this process id could have left
        vexlan_test::write_file(card(1).string() + ".tmp." + std::to_string(getpid()) + "." + std::to_string(seq),
                                {0});
    write_sector_byte(0, 70, 0x5E);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(vexlan_test::read_file(card(1))[70 * 128], 0x5E);
}

TEST_F(memcard, persisted_sector_reloads_and_follows_a_rebind) {
    memcard_init(dir.c_str());
    write_sector_byte(1, 200, 0x9A);
    memcard_flush_all();
    memcard_init(dir.c_str());  // a new session reads it back
    Bytes sector(MEMCARD_SECTOR_BYTES);
    ASSERT_EQ(memcard_read_sector(1, 200, sector.data()), 0);
    EXPECT_EQ(sector, Bytes(MEMCARD_SECTOR_BYTES, 0x9A));

    const fs::path shared = dir / "shared" / "net";
    ASSERT_EQ(memcard_rebind_dir(shared.c_str()), 0);
    EXPECT_EQ(vexlan_test::read_file(shared / "card2.mcd"), vexlan_test::read_file(card(2)));
    write_sector_byte(1, 200, 0x00);
    memcard_flush(1);
    ASSERT_EQ(memcard_rebind_path(1, card(2).c_str()), 0);  // back to the player's own card, unchanged
    memcard_reload_bound();
    ASSERT_EQ(memcard_read_sector(1, 200, sector.data()), 0);
    EXPECT_EQ(sector[0], 0x9A);
    EXPECT_EQ(memcard_rebind_path(1, ""), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
}

// While a match holds the files, writes and flushes stay in memory and report success; a file changes only when it
// is given an image (the confirmed one), and once more when holding ends.
TEST_F(memcard, held_files_change_only_by_publishing) {
    memcard_init(dir.c_str());
    const Bytes blank = vexlan_test::read_file(card(1));
    memcard_hold_files(1);
    EXPECT_EQ(memcard_files_held(), 1);
    write_sector_byte(0, 70, 0x5E);
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    EXPECT_EQ(vexlan_test::read_file(card(1)), blank);

    Bytes confirmed = blank;
    std::fill(confirmed.begin() + 70 * 128, confirmed.begin() + 71 * 128, 0x5E);
    write_sector_byte(0, 71, 0x33);  // a later write the peers have not confirmed
    EXPECT_EQ(memcard_publish_image(0, confirmed.data()), 1);
    EXPECT_EQ(vexlan_test::read_file(card(1)), confirmed);
    EXPECT_EQ(memcard_publish_image(0, confirmed.data()), 0);  // the file already holds it
    Bytes sector(MEMCARD_SECTOR_BYTES);
    ASSERT_EQ(memcard_read_sector(0, 71, sector.data()), 0);
    EXPECT_EQ(sector[0], 0x33);  // the image in memory is the live one

    Bytes restored = blank;
    restored[5 * 128] = 0x77;
    EXPECT_EQ(memcard_restore_image(0, restored.data()), 0);
    EXPECT_EQ(memcard_restore_image(2, restored.data()), -1);
    EXPECT_EQ(vexlan_test::read_file(card(1)), confirmed);
    memcard_hold_files(0);
    EXPECT_EQ(memcard_files_held(), 0);
    EXPECT_EQ(vexlan_test::read_file(card(1)), restored);
    EXPECT_EQ(vexlan_test::read_file(card(2)), blank);  // never written: left alone
}

int codec_loads = 0;
int load_ok(int, uint8_t*, const uint8_t*, uint32_t) { return ++codec_loads, 0; }
int save_tag(int, const uint8_t*, uint8_t* out, uint32_t) {
    std::memcpy(out, "TAG", 3);
    return 3;
}

TEST_F(memcard, codec_installed_after_load_refuses_until_reload) {
    memcard_init(dir.c_str());
    memcard_set_extension_codec(load_ok, save_tag);
    EXPECT_EQ(memcard_extension_codec_active(), 1);
    write_sector_byte(0, 80, 0x01);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_REFUSED);
    memcard_reload_bound();
    write_sector_byte(0, 80, 0x01);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), MEMCARD_FLUSH_OK);
    const Bytes file = vexlan_test::read_file(card(1));
    ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES + 3);
    EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{'T', 'A', 'G'}));
    EXPECT_GT(codec_loads, 0);
    memcard_set_extension_codec(load_ok, nullptr);  // half a pair clears both
    EXPECT_EQ(memcard_extension_codec_active(), 0);
}

TEST_F(memcard, summary_counts_used_directory_entries) {
    Bytes image = formatted();
    image[1 * 128] = 0x51;
    image[2 * 128] = 0x52;
    image[3 * 128] = 0x53;
    vexlan_test::write_file(card(1), image);
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path(card(1).c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used, 3);
    EXPECT_EQ(s.total, 15);
    EXPECT_EQ(Bytes(s.in_use, s.in_use + 5), (Bytes{1, 1, 1, 0, 0}));
    EXPECT_EQ(s.size, int64_t(MEMCARD_IMAGE_BYTES));

    ASSERT_EQ(memcard_summary_path((dir / "none.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(memcard_summary_path(nullptr, nullptr), -1);
    ASSERT_EQ(memcard_format_file((dir / "fresh.mcd").c_str()), 0);
    EXPECT_EQ(vexlan_test::read_file(dir / "fresh.mcd"), formatted());
}

TEST_F(memcard, formatting_refuses_an_existing_file_and_leaves_it_untouched) {
    const fs::path used = dir / "used.mcd";
    Bytes image = formatted();
    image[0x2000] = 0x42;  // a save in block 1
    vexlan_test::write_file(used, image);
    EXPECT_EQ(memcard_format_file(used.c_str()), -1);
    EXPECT_EQ(vexlan_test::read_file(used), image);
    EXPECT_EQ(memcard_format_file((dir / "missing-dir" / "x.mcd").c_str()), -1);
    EXPECT_FALSE(fs::exists(dir / "missing-dir"));
}

// A card publish killed at any point leaves the card file as it was before or after, never a mix or a stub.
TEST_F(memcard, kill_rewrite_leaves_the_card_old_or_new_whole) {
    dir = vexlan_test::kill_rewrite_dir("memcard");
    memcard_init(dir.c_str());
    std::vector<std::string> versions;
    for (uint8_t fill : {0x11, 0xEE}) versions.emplace_back(MEMCARD_IMAGE_BYTES, char(fill));
    const std::string torn = vexlan_test::kill_during_rewrites(card(1), versions, 200, [&](size_t v) {
        memcard_import_raw(0, reinterpret_cast<const uint8_t*>(versions[v].data()));
    });
    EXPECT_EQ(torn, "");
}

}  // namespace

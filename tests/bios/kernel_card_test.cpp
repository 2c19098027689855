// The kernel's memory-card services and "bu00:" file system, checked by the guest program kernel_card run
// interpreted and translated, against card files this test reads and writes itself in the standard layout: a save
// written through the file functions survives a restart and sits in the card's first directory frame; a card made
// here, with a fragmented file, a remapped broken sector, a deleted file and an unformatted card beside it, is read
// and extended correctly; without a card every request ends in a timeout. The console on fd 1 and a driver the
// program adds with AddDrv and removes with DelDrv are checked on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_run_driver.h"

namespace {

constexpr size_t kFrame = 128, kFramesPerBlock = 64, kBlockBytes = kFrame * kFramesPerBlock, kCardBytes = 16 * kBlockBytes;
constexpr uint16_t kNoNext = 0xFFFF;

// The standard layout, written and read here without the emulator's own card code.
struct CardImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kCardBytes, 0);

    uint8_t* frame(size_t n) { return bytes.data() + n * kFrame; }
    static void put32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }
    static void seal(uint8_t* f) {
        uint8_t x = 0;
        for (size_t i = 0; i + 1 < kFrame; ++i) x ^= f[i];
        f[kFrame - 1] = x;
    }

    static CardImage formatted() {
        CardImage c;
        for (size_t n = 0; n < kFramesPerBlock; ++n) {
            uint8_t* f = c.frame(n);
            std::memset(f, n >= 36 && n < 63 ? 0xFF : 0x00, kFrame);
            if (n == 0 || n == 63) f[0] = 'M', f[1] = 'C';
            else if (n <= 15) put32(f, 0xA0), f[8] = f[9] = 0xFF;
            else if (n < 36) put32(f, 0xFFFFFFFFu);
            if (n < 36 || n == 63) seal(f);
        }
        return c;
    }

    // Directory frame for data block `block` (1..15); `next` is the next block of the file, or none.
    void entry(size_t block, uint32_t state, uint32_t size, size_t next, const std::string& name) {
        uint8_t* f = frame(block);
        std::memset(f, 0, kFrame);
        put32(f, state);
        put32(f + 4, size);
        const uint16_t link = next ? uint16_t(next - 1) : kNoNext;
        f[8] = uint8_t(link), f[9] = uint8_t(link >> 8);
        std::memcpy(f + 0x0A, name.data(), name.size());
        seal(f);
    }
};

struct DirectoryEntry {
    uint32_t state, size;
    uint16_t next;
    std::string name;
    bool sealed;  // the XOR checksum holds
};

DirectoryEntry directory_entry(const std::vector<uint8_t>& card, size_t block) {
    const uint8_t* f = card.data() + block * kFrame;
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame; ++i) x ^= f[i];
    const auto le32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24); };
    return {le32(0), le32(4), uint16_t(f[8] | f[9] << 8), std::string(reinterpret_cast<const char*>(f + 0x0A)), x == 0};
}

uint8_t save_byte(size_t i) { return uint8_t(i * 7 + i / 128); }  // what kernel_card writes into its save

// A card holding exactly the program's save in block 1 and nothing else, in the standard layout.
void expect_card_with_save(const std::vector<uint8_t>& card, const std::string& where) {
    ASSERT_EQ(card.size(), kCardBytes) << where;
    EXPECT_EQ(card[0], 'M') << where;
    EXPECT_EQ(card[1], 'C') << where;
    EXPECT_EQ(card[kFrame - 1], 0x0E) << where;
    const DirectoryEntry save = directory_entry(card, 1);
    EXPECT_EQ(save.state, 0x51u) << where;
    EXPECT_EQ(save.size, kBlockBytes) << where;
    EXPECT_EQ(save.next, kNoNext) << where;
    EXPECT_EQ(save.name, "BASLUS-00000VEXLAN") << where;
    EXPECT_TRUE(save.sealed) << where;
    for (size_t block = 2; block <= 15; ++block) {
        const DirectoryEntry free_entry = directory_entry(card, block);
        EXPECT_EQ(free_entry.state, 0xA0u) << where << " block " << block;
        EXPECT_TRUE(free_entry.sealed) << where << " block " << block;
    }
    size_t differing = 0;
    for (size_t i = 0; i < kBlockBytes; ++i) differing += card[kBlockBytes + i] != save_byte(i);
    EXPECT_EQ(differing, 0u) << where << ": the save's data in block 1";
}

std::string run_text(const std::string& runner, const std::string& options, int* status) {
    const auto r = vexlan_test::run_command(runner + " --max-frames 900 " + options + " " +
                                            vexlan_test::guest_exe("kernel_card.exe") + " 2>&1");
    *status = r.status;
    if (r.status != 0) return r.output;
    return vexlan_test::tty_text(r.output);
}

const char* const kOpening =
    "card_info 00: new card (hw new card), status 21, chan 00\n"
    "card_clear: done\n"
    "card_info 00: done (hw done), status 01, chan 00\n"
    "card_read sector 0: 1 done, header 4d430e, sector 400: 0\n"
    "directory:\n";
const char* const kErrors =
    "errors: create existing -1 errno 11, lseek 1, unaligned read -1 errno 16, getc -1, closed fd read -1 errno 9\n"
    "missing -1 errno 2, unknown device -1 errno 13\n"
    "on fd 1\n"
    "console: wrote 8, isatty 0\n"
    "ram device: add 1 then 0, fd 2 read 5 hello, getc e, missing -1 errno 2, removed 1, open -1 errno 13\n";
const char* const kSaveWritten =
    "no save: errno 2\n"
    "create: fd 2, wrote 128 + 8064, past the end -1 errno 16, close 2\n";
const char* const kSaveLine = "  BASLUS-00000VEXLAN size 2000 attr 50 sector 40\n";

class bios_kernel_card : public ::testing::TestWithParam<size_t> {
protected:
    std::string runner() const { return vexlan_test::guest_runners("kernel_card")[GetParam()]; }
    std::filesystem::path dir(const char* tag) const {
        return vexlan_test::temp_dir(std::string("kernel_card_") + tag + std::to_string(GetParam()));
    }
};

TEST_P(bios_kernel_card, a_save_survives_a_restart_and_sits_in_the_directory_frame) {
    const auto cards = dir("restart");
    int status = 0;
    EXPECT_EQ(run_text(runner(), "--memcard-dir " + cards.string(), &status),
              std::string(kOpening) + "  0 files\n" + kSaveWritten + "external: none\ndirectory:\n" + kSaveLine +
                  "  1 files\n" + kErrors + "slot 2: done, formatted\n");
    EXPECT_EQ(status, 0);
    expect_card_with_save(vexlan_test::read_file(cards / "card1.mcd"), "after the first run");

    // A new run finds the save, reads it back, and leaves it as it found it after erasing, undeleting and renaming.
    EXPECT_EQ(run_text(runner(), "--memcard-dir " + cards.string(), &status),
              std::string(kOpening) + kSaveLine + "  1 files\n" +
                  "save found: fd 2\n"
                  "save read 8192 bytes, 0 differ\n"
                  "erase 1, open after -1 errno 2, deleted listing BASLUS-00000VEXLAN attr a0, undelete 1\n"
                  "rename 1, old name -1 errno 2, new name fd 2, back 1\n"
                  "external: none\ndirectory:\n" +
                  kSaveLine + "  1 files\n" + kErrors + "slot 2: done, formatted\n");
    EXPECT_EQ(status, 0);
    expect_card_with_save(vexlan_test::read_file(cards / "card1.mcd"), "after the second run");
    std::filesystem::remove_all(cards);
}

// Slot 1: a deleted save in block 1, "OTHER" in block 3 and "EXTERN" in blocks 4 then 2, whose sector 133 (block 2,
// frame 5) is listed broken with its data in replacement frame 36. Slot 2: a card never formatted.
TEST_P(bios_kernel_card, reads_and_extends_a_card_written_by_another_tool) {
    CardImage card = CardImage::formatted();
    card.entry(1, 0xA1, kBlockBytes, 0, "BASLUS-00000OLDSAVE");
    card.entry(3, 0x51, kBlockBytes, 0, "BISLPS-00000OTHER");
    card.entry(4, 0x51, 2 * kBlockBytes, 2, "BESCES-00000EXTERN");
    card.entry(2, 0x53, 0, 0, "");
    std::memset(card.bytes.data() + 1 * kBlockBytes, 0x55, kBlockBytes);
    std::memset(card.bytes.data() + 3 * kBlockBytes, 0x33, kBlockBytes);
    std::vector<uint8_t> external(2 * kBlockBytes);
    for (size_t i = 0; i < external.size(); ++i) external[i] = uint8_t(i * 13 + 5 + i / 256);
    external[0] = 'S', external[1] = 'C';
    std::memcpy(card.bytes.data() + 4 * kBlockBytes, external.data(), kBlockBytes);
    std::memcpy(card.bytes.data() + 2 * kBlockBytes, external.data() + kBlockBytes, kBlockBytes);
    constexpr size_t kBroken = 2 * kFramesPerBlock + 5;
    std::memset(card.frame(kBroken), 0xEE, kFrame);
    CardImage::put32(card.frame(16), kBroken);
    CardImage::seal(card.frame(16));
    std::memcpy(card.frame(36), external.data() + kBlockBytes + 5 * kFrame, kFrame);

    const auto cards = dir("foreign");
    vexlan_test::write_file(cards / "card1.mcd", card.bytes);
    vexlan_test::write_file(cards / "card2.mcd", std::vector<uint8_t>(kCardBytes, 0));

    uint32_t sum = 0;
    for (uint8_t b : external) sum = sum * 31 + b;
    char external_line[96];
    std::snprintf(external_line, sizeof external_line, "external: 16384 bytes, title SC, sum %08x\n", sum);
    const std::string theirs =
        "  BISLPS-00000OTHER size 2000 attr 50 sector c0\n"
        "  BESCES-00000EXTERN size 4000 attr 50 sector 100\n";
    int status = 0;
    EXPECT_EQ(run_text(runner(), "--memcard-dir " + cards.string(), &status),
              std::string(kOpening) + theirs + "  2 files\n" + kSaveWritten + external_line + "directory:\n" +
                  kSaveLine + theirs + "  3 files\n" + kErrors + "slot 2: format 1\n");
    EXPECT_EQ(status, 0);

    // The save took the deleted file's block; nothing else on the card changed.
    const std::vector<uint8_t> after = vexlan_test::read_file(cards / "card1.mcd");
    ASSERT_EQ(after.size(), kCardBytes);
    const DirectoryEntry save = directory_entry(after, 1);
    EXPECT_EQ(save.state, 0x51u);
    EXPECT_EQ(save.name, "BASLUS-00000VEXLAN");
    EXPECT_TRUE(save.sealed);
    size_t changed_elsewhere = 0, save_differs = 0;
    for (size_t i = 0; i < kCardBytes; ++i) {
        if (i >= kBlockBytes && i < 2 * kBlockBytes) save_differs += after[i] != save_byte(i - kBlockBytes);
        else if (i / kFrame != 1) changed_elsewhere += after[i] != card.bytes[i];
    }
    EXPECT_EQ(save_differs, 0u);
    EXPECT_EQ(changed_elsewhere, 0u);

    // Slot 2 now carries an empty card in the standard layout.
    const std::vector<uint8_t> formatted = vexlan_test::read_file(cards / "card2.mcd");
    const CardImage reference = CardImage::formatted();
    EXPECT_TRUE(formatted == reference.bytes) << "card2.mcd differs from the standard empty card";
    std::filesystem::remove_all(cards);
}

TEST_P(bios_kernel_card, without_a_card_every_request_times_out) {
    int status = 0;
    EXPECT_EQ(run_text(runner(), "", &status),
              "card_info 00: timeout (hw timeout), status 11, chan 00\n"
              "card_clear: timeout\n"
              "card_info 00: timeout (hw timeout), status 11, chan 00\n"
              "card_read sector 0: 1 timeout, header 000000, sector 400: 0\n"
              "directory:\n  0 files\n"
              "no save: errno 10\n"
              "create: fd -1, errno 10\n"
              "external: none\n"
              "directory:\n  0 files\n"
              "errors: create existing -1 errno 10, lseek -1, unaligned read -1 errno ffffffff, getc -1, closed fd "
              "read -1 errno 9\n"
              "missing -1 errno 10, unknown device -1 errno 13\n"
              "on fd 1\n"
              "console: wrote 8, isatty 0\n"
              "ram device: add 1 then 0, fd 2 read 5 hello, getc e, missing -1 errno 2, removed 1, open -1 errno 13\n"
              "slot 2: timeout, no card\n");
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(runners, bios_kernel_card, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(info.param ? "translated" : "interpreted");
                         });

}  // namespace

// CHD files made by a real CHD tool (chdman, Debian's mame-tools) read back sector for sector as their source
// BIN/CUE, for every codec the tool offers. Skipped when chdman is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "disc_fixture.h"
#include "hw/disc/chd_codecs.h"
#include "hw/disc/iso_reader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

uint8_t bcd(uint32_t n) { return uint8_t((n / 10) * 16 + n % 10); }

// A data sector as a disc holds it: sync, header, data, error detection and correction codes. Mode 1 keeps the
// data at byte 16; Mode 2 Form 1 puts a data subheader first and leaves the header out of the parity.
Bytes data_sector(uint32_t lba, const uint8_t* user, uint8_t mode) {
    Bytes s(2352, 0);
    std::memset(&s[1], 0xFF, 10);
    const uint32_t p = lba + 150;
    s[12] = bcd(p / 4500), s[13] = bcd((p / 75) % 60), s[14] = bcd(p % 75), s[15] = mode;
    const uint32_t at = mode == 1 ? 16 : 24;
    if (mode == 2) s[18] = s[22] = 0x08;
    std::memcpy(&s[at], user, 2048);
    const uint32_t edc = mode == 1 ? PS1::cd_edc(s.data(), 2064) : PS1::cd_edc(&s[16], 2056);
    for (int i = 0; i < 4; i++) s[at + 2048 + i] = uint8_t(edc >> (8 * i));
    if (mode == 2) std::memset(&s[12], 0, 4);
    PS1::cd_ecc_generate(s.data());
    s[12] = bcd(p / 4500), s[13] = bcd((p / 75) % 60), s[14] = bcd(p % 75), s[15] = mode;
    return s;
}

// Sine tones with a little noise: CD audio that the audio codec really has to work on.
Bytes audio_sectors(uint32_t sectors) {
    std::mt19937 random(7);
    Bytes out(std::size_t(sectors) * 2352);
    for (std::size_t i = 0; i < out.size() / 4; i++) {
        int16_t left = int16_t(8000 * std::sin(double(i) * 0.031) + int(random() % 64));
        int16_t right = int16_t(6000 * std::sin(double(i) * 0.017) - int(random() % 64));
        out[4 * i] = uint8_t(left), out[4 * i + 1] = uint8_t(uint16_t(left) >> 8);
        out[4 * i + 2] = uint8_t(right), out[4 * i + 3] = uint8_t(uint16_t(right) >> 8);
    }
    return out;
}

Bytes file_system(uint32_t sectors) {
    Bytes boot(3000);
    for (std::size_t i = 0; i < boot.size(); i++) boot[i] = uint8_t(i * 7 + i / 300);
    return disc_image::build_iso({{"SYSTEM.CNF", Bytes{'B', 'O', 'O', 'T'}}, {"MAIN.EXE", boot}}, "INTEROP", sectors);
}

// A source disc: its cue sheet and files, and what every LBA must read as (raw may be empty: no raw check).
struct SourceDisc {
    std::string name;
    std::string cue;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<Bytes> user, raw;
    std::vector<std::pair<uint32_t, uint32_t>> tracks;  // pregap LBA, start LBA
    std::vector<bool> audio;
};

SourceDisc data_and_audio() {
    SourceDisc d;
    d.name = "mixed";
    const Bytes iso = file_system(300);
    const Bytes data = disc_image::cooked_to_raw(iso);
    const Bytes audio = audio_sectors(400);
    d.cue = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    d.files = {{"data.bin", data}, {"audio.bin", audio}};
    for (uint32_t lba = 0; lba < 700; lba++) {
        const uint8_t* raw = lba < 300 ? &data[std::size_t(lba) * 2352] : &audio[std::size_t(lba - 300) * 2352];
        d.raw.emplace_back(raw, raw + 2352);
        d.user.emplace_back(raw + 24, raw + 24 + 2048);
    }
    d.tracks = {{0, 0}, {300, 450}};
    d.audio = {false, true};
    return d;
}

// Mode 1 data as raw sectors (user data at byte 16), or a 2048-byte ISO: the CHD keeps only the user data and the
// reader completes it as the Mode 2 Form 1 sector a PS1 disc holds.
SourceDisc mode1(bool raw) {
    SourceDisc d;
    d.name = raw ? "mode1_raw" : "mode1_cooked";
    const Bytes iso = file_system(200);
    Bytes image, sector;
    for (uint32_t lba = 0; lba < 200; lba++) {
        d.user.emplace_back(&iso[lba * 2048], &iso[lba * 2048] + 2048);
        sector = data_sector(lba, &iso[lba * 2048], 1);
        d.raw.push_back(raw ? sector : data_sector(lba, &iso[lba * 2048], 2));
        image.insert(image.end(), sector.begin(), sector.end());
    }
    d.cue = raw ? "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                : "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    d.files = {{raw ? "game.bin" : "game.iso", raw ? image : iso}};
    d.tracks = {{0, 0}};
    d.audio = {false};
    return d;
}

// Mode 2 sectors without sync and header (2336 bytes): the user data follows the 8-byte subheader.
SourceDisc cooked_mode2() {
    SourceDisc d;
    d.name = "mode2_cooked";
    const Bytes iso = file_system(100);
    Bytes bin;
    for (uint32_t lba = 0; lba < 100; lba++) {
        Bytes s(2336, 0);
        s[2] = s[6] = 0x08;
        std::memcpy(&s[8], &iso[lba * 2048], 2048);
        for (int i = 2056; i < 2336; i++) s[std::size_t(i)] = uint8_t(lba + i);
        bin.insert(bin.end(), s.begin(), s.end());
        d.user.emplace_back(&iso[lba * 2048], &iso[lba * 2048] + 2048);
    }
    d.cue = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n";
    d.files = {{"game.bin", bin}};
    d.tracks = {{0, 0}};
    d.audio = {false};
    return d;
}

bool have_chdman() { return vexlan_test::run_command("command -v chdman >/dev/null 2>&1").status == 0; }

TEST(chd_interop, chdman_images_read_as_their_source_for_every_codec) {
    if (!have_chdman()) GTEST_SKIP() << "chdman not found: install Debian's mame-tools to run the CHD interoperability test";
    // "default" lets chdman mix its standard CD codecs hunk by hunk.
    const std::vector<std::string> codecs = {"none", "cdzl", "cdlz", "cdfl", "cdzs", "default"};
    const fs::path dir = vexlan_test::temp_dir("chd_interop");
    for (const SourceDisc& disc : {data_and_audio(), mode1(false), mode1(true), cooked_mode2()}) {
        const fs::path cue = dir / (disc.name + ".cue");
        disc_image::write_text(cue, disc.cue);
        for (const auto& [name, bytes] : disc.files) vexlan_test::write_file(dir / name, bytes);
        for (const std::string& codec : codecs) {
            SCOPED_TRACE(disc.name + " with " + codec);
            const fs::path chd = dir / (disc.name + "_" + codec + ".chd");
            std::string command = "chdman createcd -f -i '" + cue.string() + "' -o '" + chd.string() + "'";
            if (codec != "default") command += " -c " + codec;
            auto made = vexlan_test::run_command(command + " >/dev/null 2>&1");
            if (made.status != 0 && codec == "cdzs") continue;  // older chdman releases lack the zstd codec
            ASSERT_EQ(made.status, 0) << command;

            PS1::ISOReader reader;
            ASSERT_TRUE(reader.Open(chd.string())) << reader.GetError();
            ASSERT_EQ(reader.TrackCount(), int(disc.tracks.size()));
            for (int t = 1; t <= reader.TrackCount(); t++) {
                EXPECT_EQ(reader.TrackPregapLBA(t), disc.tracks[std::size_t(t - 1)].first) << "track " << t;
                EXPECT_EQ(reader.TrackStartLBA(t), disc.tracks[std::size_t(t - 1)].second) << "track " << t;
                EXPECT_EQ(reader.TrackIsAudio(t), disc.audio[std::size_t(t - 1)]) << "track " << t;
            }
            ASSERT_EQ(reader.GetSectorCount(), disc.user.size());
            uint8_t user[2048], raw[2352];
            int bad = 0;
            for (uint32_t lba = 0; lba < disc.user.size() && bad < 3; lba++) {
                ASSERT_TRUE(reader.ReadSector(lba, user)) << "LBA " << lba;
                ASSERT_TRUE(reader.ReadRawSector(lba, raw)) << "LBA " << lba;
                if (std::memcmp(user, disc.user[lba].data(), 2048) != 0) {
                    ADD_FAILURE() << "user data of LBA " << lba;
                    bad++;
                }
                if (!disc.raw.empty() && std::memcmp(raw, disc.raw[lba].data(), 2352) != 0) {
                    ADD_FAILURE() << "raw sector of LBA " << lba;
                    bad++;
                }
                if (disc.raw.empty()) {
                    // Cooked Mode 2: a sector with sync, the LBA's header and mode 2, then the stored bytes.
                    EXPECT_EQ(raw[1], 0xFF);
                    EXPECT_EQ(raw[15], 2);
                    EXPECT_EQ(raw[14], bcd((lba + 150) % 75));
                    EXPECT_EQ(raw[18], 0x08) << "the stored subheader";
                }
            }
        }
    }
}

// A child CHD stores only what differs from its parent and reads the rest from it: the reader has no parent to
// read from, so it refuses the child at open with the file named, and still opens the parent.
TEST(chd_interop, a_child_chd_is_refused_with_its_message) {
    if (!have_chdman()) GTEST_SKIP() << "chdman not found: install Debian's mame-tools to run the CHD interoperability test";
    const fs::path dir = vexlan_test::temp_dir("chd_interop_child");
    const SourceDisc disc = mode1(false);
    disc_image::write_text(dir / "game.cue", disc.cue);
    for (const auto& [name, bytes] : disc.files) vexlan_test::write_file(dir / name, bytes);
    const std::string parent = (dir / "parent.chd").string(), child = (dir / "child.chd").string();
    const std::string make = "chdman createcd -f -i '" + (dir / "game.cue").string() + "' -o '";
    ASSERT_EQ(vexlan_test::run_command(make + parent + "' >/dev/null 2>&1").status, 0);
    ASSERT_EQ(vexlan_test::run_command(make + child + "' -op '" + parent + "' >/dev/null 2>&1").status, 0);
    PS1::ISOReader reader;
    EXPECT_TRUE(reader.Open(parent)) << reader.GetError();
    EXPECT_FALSE(reader.Open(child));
    EXPECT_NE(reader.GetError().find(child), std::string::npos) << reader.GetError();
    EXPECT_NE(reader.GetError().find("the CHD needs a parent file, which is not supported"), std::string::npos)
        << reader.GetError();
}

}  // namespace

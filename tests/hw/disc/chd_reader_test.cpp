#include "hw/disc/chd_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "disc_fixture.h"
#include "hw/disc/chd_codecs.h"
#include "hw/disc/iso_reader.h"
#include "test_support.h"

namespace {

using vexlan_test::ChdHunkCodec;
using vexlan_test::ChdSpec;
namespace fs = std::filesystem;

// A frame whose bytes tell which frame it is.
std::vector<uint8_t> numbered_frame(uint32_t frame) {
    std::vector<uint8_t> user(2048);
    for (std::size_t i = 0; i < user.size(); i++) user[i] = uint8_t(frame * 31 + i);
    return vexlan_test::raw_mode2_sector(frame, user.data());
}

ChdSpec one_track(uint32_t frames, std::vector<ChdHunkCodec> codecs) {
    ChdSpec spec;
    spec.tracks.push_back({"MODE2_RAW", frames});
    for (uint32_t f = 0; f < frames; f++) spec.frames.push_back(numbered_frame(f));
    spec.codecs = std::move(codecs);
    return spec;
}

std::string write_chd(const std::string& tag, const std::vector<uint8_t>& bytes) {
    fs::path path = vexlan_test::temp_dir(tag) / "game.chd";
    vexlan_test::write_file(path, bytes);
    return path.string();
}

void expect_frames(PS1::ISOReader& reader, const ChdSpec& spec, const std::string& what) {
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
        ASSERT_TRUE(reader.ReadRawSector(lba, raw)) << what << " lba " << lba;
        ASSERT_EQ(0, std::memcmp(raw, spec.frames[lba].data(), 2352)) << what << " lba " << lba;
    }
}

TEST(chd_reader, every_codec_and_stored_hunks_read_back) {
    const struct {
        const char* name;
        ChdHunkCodec codec;
    } cases[] = {{"cdzl", ChdHunkCodec::Zlib},
                 {"cdlz", ChdHunkCodec::Lzma},
                 {"cdfl", ChdHunkCodec::Flac},
                 {"cdzs", ChdHunkCodec::Zstd},
                 {"stored", ChdHunkCodec::Stored}};
    for (const auto& c : cases) {
        ChdSpec spec = one_track(20, {c.codec});
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(write_chd("chd_codec", vexlan_test::build_chd(spec)))) << c.name << reader.GetError();
        EXPECT_EQ(reader.GetSectorCount(), 20u);
        expect_frames(reader, spec, c.name);
        uint8_t user[2048];
        ASSERT_TRUE(reader.ReadSector(7, user));
        EXPECT_EQ(0, std::memcmp(user, spec.frames[7].data() + 24, 2048)) << c.name;
    }
}

TEST(chd_reader, mixed_hunks_self_references_and_run_lengths) {
    // Hunk 0 zlib, hunks 1-30 refer back to it (a long run), then a short run of five lzma hunks, a stored and a
    // zstd hunk.
    ChdSpec spec = one_track(38 * 8, {});
    spec.codecs.assign(1, ChdHunkCodec::Zlib);
    spec.codecs.insert(spec.codecs.end(), 30, ChdHunkCodec::SelfRef);
    spec.codecs.insert(spec.codecs.end(), 5, ChdHunkCodec::Lzma);
    spec.codecs.push_back(ChdHunkCodec::Stored);
    spec.codecs.push_back(ChdHunkCodec::Zstd);
    for (uint32_t f = 8; f < 31 * 8; f++) spec.frames[f] = spec.frames[f % 8];
    // An uneven code over the symbols in use: kinds 0, 1, 3, 4, 5, the run markers 7 and 8, and the run lengths
    // (29 - 19 as the symbols 0 and 10, 4 - 3 as the symbol 1).
    spec.map_code_lengths = {2, 3, 0, 4, 5, 1, 0, 6, 7, 0, 7, 0, 0, 0, 0, 0};
    for (uint32_t tweak = 0; tweak < 2; tweak++) {
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(write_chd("chd_mixed", vexlan_test::build_chd(spec)))) << reader.GetError();
        expect_frames(reader, spec, tweak ? "default code" : "uneven code");
        spec.map_code_lengths.clear();
    }
}

TEST(chd_reader, sync_and_ecc_dropped_by_the_compressor_are_rebuilt) {
    ChdSpec spec = one_track(8, {ChdHunkCodec::Zlib});
    std::mt19937 random(7);
    for (uint32_t f : {1u, 6u}) {
        std::vector<uint8_t>& s = spec.frames[f];
        s[15] = 1;  // Mode 1
        for (std::size_t i = 16; i < 2064; i++) s[i] = uint8_t(random());
        std::memset(&s[2064], 0, 2352 - 2064);
        PS1::cd_ecc_generate(s.data());
        spec.ecc_frames.push_back(f);
    }
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(write_chd("chd_ecc", vexlan_test::build_chd(spec)))) << reader.GetError();
    expect_frames(reader, spec, "ecc");
}

// GF(2^8) product with the CD's polynomial x^8+x^4+x^3+x^2+1, by shift and add.
uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1) product ^= a;
        b >>= 1;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    }
    return product;
}

// Every P and Q codeword of an ECMA-130 Mode 1 sector must have zero syndromes for (1 ... 1) and
// (a^(n-1) ... a 1): that holds only if both parity bytes of each codeword are right.
TEST(chd_reader, ecc_parity_satisfies_the_reed_solomon_checks) {
    std::vector<uint8_t> sector(2352, 0);
    std::mt19937 random(11);
    for (std::size_t i = 12; i < 2064; i++) sector[i] = uint8_t(random());
    PS1::cd_ecc_generate(sector.data());
    const uint8_t* data = sector.data() + 12;
    auto check = [&](int vectors, int length, int row_stride, int step, const char* what) {
        const int span = vectors * length;
        for (int v = 0; v < vectors; v++) {
            std::vector<uint8_t> word;
            int index = (v >> 1) * row_stride + (v & 1);
            for (int k = 0; k < length; k++) {
                word.push_back(data[index]);
                index = (index + step) % span;
            }
            word.push_back(data[span + v]);
            word.push_back(data[span + vectors + v]);
            uint8_t s0 = 0, s1 = 0;
            for (uint8_t byte : word) {
                s0 ^= byte;
                s1 = uint8_t(gf_mul(s1, 2) ^ byte);  // Horner: sum of byte * a^(n-1-k)
            }
            ASSERT_EQ(s0, 0) << what << v;
            ASSERT_EQ(s1, 0) << what << v;
        }
    };
    check(86, 24, 2, 86, "P ");
    check(52, 43, 86, 88, "Q ");
}

TEST(chd_reader, damaged_files_are_refused_naming_file_and_offset) {
    const std::vector<uint8_t> good = vexlan_test::build_chd(one_track(16, {ChdHunkCodec::Zlib}));
    auto map_offset = [&] {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v = v << 8 | good[40 + i];
        return std::size_t(v);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error_has;
    };
    std::vector<Case> cases;
    auto edit = [&](const char* what, const char* error_has, auto change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        cases.push_back({what, bytes, error_has});
    };
    edit("signature", "at offset 0x0: no CHD signature", [](auto& b) { b[0] = 'X'; });
    edit("version", "at offset 0xC: CHD version 2", [](auto& b) { b[15] = 2; });
    edit("parent", "at offset 0x68: the CHD needs a parent", [](auto& b) { b[110] = 1; });
    edit("compressor", "compressor 'abcd' is not supported", [](auto& b) { std::memcpy(&b[20], "abcd", 4); });
    edit("hunk size", "bad hunk size 0", [](auto& b) { std::memset(&b[56], 0, 4); });
    edit("map crc", "hunk map CRC mismatch", [&](auto& b) { b[map_offset() + 10] ^= 0x40; });
    edit("truncated", "past the end of the file", [&](auto& b) { b.resize(map_offset() + 18); });
    edit("track numbering", "is numbered 4", [](auto& b) {
        std::size_t at = std::string(b.begin(), b.end()).find("TRACK:1");
        b[at + 6] = '4';
    });
    edit("track type", "unknown type MODE9", [](auto& b) {
        std::size_t at = std::string(b.begin(), b.end()).find("MODE2_RAW");
        std::memcpy(&b[at], "MODE9_RAW", 9);
    });
    for (const Case& c : cases) {
        std::string path = write_chd("chd_bad", c.bytes);
        PS1::ISOReader reader;
        EXPECT_FALSE(reader.Open(path)) << c.what;
        EXPECT_NE(reader.GetError().find(path), std::string::npos) << c.what << ": " << reader.GetError();
        EXPECT_NE(reader.GetError().find(c.error_has), std::string::npos) << c.what << ": " << reader.GetError();
        EXPECT_FALSE(reader.IsOpen());
    }
}

TEST(chd_reader, a_corrupt_hunk_fails_only_its_own_reads) {
    ChdSpec spec = one_track(32, {ChdHunkCodec::Stored, ChdHunkCodec::Zlib, ChdHunkCodec::Flac, ChdHunkCodec::Flac});
    std::vector<uint8_t> bytes = vexlan_test::build_chd(spec);
    PS1::ChdFile chd;
    std::string error;
    ASSERT_TRUE(chd.OpenMemory(bytes, "mem.chd", &error)) << error;
    const PS1::ChdHunkEntry stored = chd.Map()[0];
    bytes[stored.offset + 100] ^= 1;  // data of hunk 0: its CRC no longer matches
    const PS1::ChdHunkEntry packed = chd.Map()[1];
    bytes[packed.offset + 4] ^= 0xFF;  // deflate stream of hunk 1
    const PS1::ChdHunkEntry flac = chd.Map()[2];
    std::memset(&bytes[flac.offset + 2], 0xFF, 16);  // FLAC frames of hunk 2
    std::string path = write_chd("chd_corrupt", bytes);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.GetError();
    uint8_t raw[2352];
    EXPECT_FALSE(reader.ReadRawSector(0, raw));
    EXPECT_FALSE(reader.ReadRawSector(9, raw));
    EXPECT_FALSE(reader.ReadRawSector(17, raw));
    ASSERT_TRUE(reader.ReadRawSector(25, raw)) << "the next FLAC hunk decodes after a damaged one";
    EXPECT_EQ(0, std::memcmp(raw, spec.frames[25].data(), 2352));
    EXPECT_FALSE(reader.ReadRawSector(32, raw));  // past the last track
    EXPECT_TRUE(reader.IsOpen());

    PS1::ChdFile file;
    ASSERT_TRUE(file.Open(path, &error));
    std::vector<uint8_t> hunk(file.HunkBytes());
    EXPECT_FALSE(file.ReadHunk(0, hunk.data(), &error));
    EXPECT_NE(error.find("at offset"), std::string::npos) << error;
    EXPECT_NE(error.find("hunk 0 fails its CRC"), std::string::npos) << error;
    EXPECT_FALSE(file.ReadHunk(2, hunk.data(), &error));
}

// Versions 3 and 4: hunks deflated whole, stored, referring back or filled with an 8-byte pattern, after a map of
// 16-byte entries; each hunk is checked against its CRC-32.
TEST(chd_reader, version_3_and_4_files_read_back) {
    for (uint32_t version : {3u, 4u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        // Hunks: deflated, stored, a reference to hunk 0, a pattern (frames 24-31 left as zeros), deflated.
        ChdSpec spec = one_track(40, {ChdHunkCodec::Zlib, ChdHunkCodec::Stored, ChdHunkCodec::SelfRef,
                                      ChdHunkCodec::Pattern, ChdHunkCodec::Zlib});
        spec.version = version;
        for (uint32_t f = 16; f < 24; f++) spec.frames[f] = spec.frames[f - 16];
        for (uint32_t f = 24; f < 32; f++) spec.frames[f].assign(2352, 0);
        for (auto& t : spec.tracks) t.legacy_tag = version == 3;
        std::vector<uint8_t> bytes = vexlan_test::build_chd(spec);
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(write_chd("chd_legacy", bytes))) << reader.GetError();
        EXPECT_EQ(reader.GetSectorCount(), 40u);
        expect_frames(reader, spec, "legacy");

        // A damaged byte of the stored hunk fails its CRC-32 and only its own sectors.
        PS1::ChdFile chd;
        std::string error;
        ASSERT_TRUE(chd.OpenMemory(bytes, "old.chd", &error)) << error;
        EXPECT_EQ(chd.Version(), version);
        bytes[chd.Map()[1].offset + 7] ^= 1;
        ASSERT_TRUE(reader.Open(write_chd("chd_legacy", bytes))) << reader.GetError();
        uint8_t raw[2352];
        EXPECT_FALSE(reader.ReadRawSector(9, raw));
        EXPECT_TRUE(reader.ReadRawSector(33, raw));
        ASSERT_TRUE(chd.OpenMemory(bytes, "old.chd", &error)) << error;
        std::vector<uint8_t> hunk(chd.HunkBytes());
        EXPECT_FALSE(chd.ReadHunk(1, hunk.data(), &error));
        EXPECT_NE(error.find("hunk 1 fails its CRC"), std::string::npos) << error;

        // A parent file is refused, naming the flags field.
        std::vector<uint8_t> child = vexlan_test::build_chd(spec);
        child[19] |= 1;
        EXPECT_FALSE(chd.OpenMemory(child, "child.chd", &error));
        EXPECT_NE(error.find("at offset 0x10: the CHD needs a parent"), std::string::npos) << error;
    }
}

TEST(chd_reader, uncompressed_file_with_a_zero_hunk) {
    // Header, then hunks numbered in hunk-size units (hunk 1 at byte hunk_bytes), and a map where 0 means zeros.
    const uint32_t hunk_bytes = 2448;
    std::vector<uint8_t> file(3 * hunk_bytes, 0);
    std::memcpy(&file[0], "MComprHD", 8);
    file[11] = 124;
    file[15] = 5;
    file[32 + 6] = uint8_t((2 * hunk_bytes) >> 8);
    file[32 + 7] = uint8_t(2 * hunk_bytes);
    file[40 + 7] = 200;  // map at byte 200: hunk 0 stored at unit 2, hunk 1 all zeros
    file[203] = 2;
    file[58] = uint8_t(hunk_bytes >> 8);
    file[59] = uint8_t(hunk_bytes);
    file[63] = 0x90;
    file[62] = 0x09;
    std::memset(&file[2 * hunk_bytes], 0x6B, hunk_bytes);
    PS1::ChdFile chd;
    std::string error;
    ASSERT_TRUE(chd.OpenMemory(file, "plain.chd", &error)) << error;
    ASSERT_EQ(chd.HunkCount(), 2u);
    std::vector<uint8_t> hunk(hunk_bytes, 0xFF);
    ASSERT_TRUE(chd.ReadHunk(0, hunk.data(), &error)) << error;
    EXPECT_EQ(hunk[0], 0x6B);
    ASSERT_TRUE(chd.ReadHunk(1, hunk.data(), &error)) << error;
    EXPECT_EQ(hunk[hunk_bytes - 1], 0);
    file[203] = 9;  // past the end of the file
    EXPECT_FALSE(chd.OpenMemory(file, "plain.chd", &error));
    EXPECT_NE(error.find("plain.chd at offset 0xC8: hunk 0 lies past the end"), std::string::npos) << error;
}

}  // namespace

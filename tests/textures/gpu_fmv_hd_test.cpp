// Movie HD replacement: presented movie frames are recognised by their fingerprint and disc position and replaced
// by the pack's HD frames; frames that match nothing, or a pack switched off, show the game's own frame.
#include "textures/gpu_fmv_hd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "fmv_hd_pack.h"
#include "texture_test_files.h"

namespace {

using namespace texture_test;
namespace fs = std::filesystem;

struct texture_movie_hd : ::testing::Test {
    ScratchDir dir{"fmv-hd"};
    void SetUp() override {
        write_text(dir.path / "liste.txt", "# movies\nintro\n../up\na/b\n.\n\nintro2\n");
        write_bytes(dir.path / "intro" / "index.bin", index_file({50, 200}, {0, 10}));
        write_png(dir.path / "intro" / "frames" / "000000.png", 8, 6, pattern(8, 6, 1));
        write_png(dir.path / "intro" / "frames" / "000001.png", 8, 6, pattern(8, 6, 2));
        setenv("PSX_FMV_HD_DIR", dir.str().c_str(), 1);
    }
    void TearDown() override {
        gpu_fmv_hd_shutdown();
        unsetenv("PSX_FMV_HD_DIR");
    }
    // Presents one frame until HD frame `hd` is shown for it (a neighbour may stand in while it decodes); 0 when it
    // never comes.
    int present(uint8_t grey, int32_t delivered, FmvHdFrame* out, uint32_t serial, int hd) {
        const std::vector<uint32_t> px = grey_frame(grey);
        FmvHdTimeline t{uint64_t(serial) * 1000, serial, 1, 1, 0, delivered, serial};
        return settle([&] {
            return gpu_fmv_hd_lookup(px.data(), 32, 24, 0, out, t) == 1 && out->pixels[2] == 0x40 + 1 + hd;
        });
    }
};

TEST_F(texture_movie_hd, movie_frames_are_replaced_by_their_hd_frames) {
    FmvHdFrame frame{};
    ASSERT_EQ(present(50, 5, &frame, 1, 0), 1);
    EXPECT_EQ(frame.width, 8u);
    EXPECT_EQ(frame.height, 6u);
    const uint64_t first = frame.serial;
    ASSERT_EQ(present(50, 5, &frame, 1, 0), 1);
    EXPECT_EQ(frame.serial, first);  // the same frame again: same copy

    ASSERT_EQ(present(200, 12, &frame, 2, 1), 1);
    EXPECT_NE(frame.serial, first);

    // The second frame's picture before its sectors were delivered, and a picture that is no frame: the game's own.
    const std::vector<uint32_t> bright = grey_frame(200), dark = grey_frame(120);
    EXPECT_EQ(gpu_fmv_hd_lookup(bright.data(), 32, 24, 0, &frame, FmvHdTimeline{3000, 3, 1, 1, 0, 5, 3}), 0);
    EXPECT_EQ(gpu_fmv_hd_lookup(dark.data(), 32, 24, 0, &frame, FmvHdTimeline{4000, 4, 1, 1, 0, 5, 4}), 0);
    uint64_t hd = 0, queries = 0, misses = 0;
    gpu_fmv_hd_stats(&hd, &queries, &misses);
    EXPECT_GE(misses, 2u);
    char json[1024];
    ASSERT_GT(gpu_fmv_hd_debug_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"movies\":1,"), std::string::npos) << json;  // intro2 has no index
}

TEST_F(texture_movie_hd, indexes_and_switches_that_disable_a_movie) {
    struct Case {
        const char* what;
        std::vector<uint8_t> index;
        const char* legacy;
        const char* root;  // nullptr: the pack
    };
    const std::vector<uint8_t> v2 = index_file({50, 200}, {}, "FMVHD002");  // refused by its magic alone
    const Case cases[] = {
        {"sectors not increasing", index_file({50, 200}, {10, 10}), nullptr, nullptr},
        {"version 2 without the legacy switch", v2, "true", nullptr},
        {"pack switched off", index_file({50, 200}, {0, 10}), nullptr, "0"},
    };
    for (const Case& c : cases) {
        gpu_fmv_hd_shutdown();
        write_bytes(dir.path / "intro" / "index.bin", c.index);
        if (c.legacy) setenv("PSX_FMV_HD_LEGACY", c.legacy, 1);
        setenv("PSX_FMV_HD_DIR", c.root ? c.root : dir.str().c_str(), 1);
        const std::vector<uint32_t> px = grey_frame(50);
        FmvHdFrame frame{};
        EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), 32, 24, 0, &frame, FmvHdTimeline{1, 1, 1, 1, 0, 5, 1}), 0) << c.what;
        char json[1024];
        gpu_fmv_hd_debug_json(json, sizeof json);
        EXPECT_NE(std::string(json).find("\"enabled\":0"), std::string::npos) << c.what << ": " << json;
        unsetenv("PSX_FMV_HD_LEGACY");
    }
}

TEST_F(texture_movie_hd, hd_frames_between_source_frames_follow_the_guest_clock) {
    // Four HD frames per source frame at 15 source frames a second.
    write_bytes(dir.path / "intro" / "index.bin", index_file({50}, {0}, "FMVHD003", 4, 15));
    for (int f = 0; f < 4; ++f) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d.png", f);
        write_png(dir.path / "intro" / "frames" / name, 8, 6, pattern(8, 6, uint8_t(1 + f)));
    }
    const struct {
        uint64_t after;  // guest cycles since the source frame appeared
        int hd;
    } cases[] = {{0, 0}, {338688, 0}, {677376, 1}, {1693440, 3}, {3386880, 3}};
    const std::vector<uint32_t> px = grey_frame(50);
    uint64_t count = 0;
    for (const auto& c : cases) {
        FmvHdFrame frame{};
        const FmvHdTimeline t{1000 + c.after, ++count, 1, 1, 0, 0, 1};
        EXPECT_EQ(settle([&] {
                      return gpu_fmv_hd_lookup(px.data(), 32, 24, 0, &frame, t) == 1 &&
                             frame.pixels[2] == 0x40 + 1 + c.hd;
                  }),
                  1)
            << c.after;
    }
}

// A pack of two source frames with about the largest interpolation factor the index accepts, the second with no HD
// frames: the look for a decoded neighbour of a frame a billion HD frames in passes over the decoded frames once, and
// the game's own frame is shown (the look went back frame by frame, two billion of them).
TEST_F(texture_movie_hd, a_frame_far_into_a_pack_with_the_largest_interpolation_factor_answers_at_once) {
    write_bytes(dir.path / "intro" / "index.bin", index_file({50, 200}, {0, 10}, "FMVHD003", 0x3FFFFFE0u, 15));
    const std::vector<uint32_t> px = grey_frame(200);
    FmvHdFrame frame{};
    for (uint32_t serial = 1; serial <= 3; ++serial)
        EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), 32, 24, 0, &frame, FmvHdTimeline{serial * 1000u, serial, 1, 1, 0, 12, serial}),
                  0);
}

TEST_F(texture_movie_hd, a_picture_moved_down_is_found_at_another_offset_which_is_remembered) {
    // One source frame whose 4 x 4 fingerprint covers a centred band 16 of 48 rows high, taken 8 rows lower than
    // the centre: grey rises by 2 a row, so its cell rows read 51, 59, 67 and 75 and the centred band misses by 16.
    std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>("FMVHD003"), reinterpret_cast<const uint8_t*>("FMVHD003") + 8);
    for (uint32_t v : {1u, 4u, 4u, 1u, 0u, 1u, 0u, 16u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 1000u}) put32(b, v);
    for (uint8_t grey : {51, 59, 67, 75}) b.insert(b.end(), 4, grey);
    put32(b, 0);
    write_text(dir.path / "liste.txt", "moved\n");
    write_bytes(dir.path / "moved" / "index.bin", b);
    write_png(dir.path / "moved" / "frames" / "000000.png", 8, 6, pattern(8, 6, 1));
    std::vector<uint32_t> px(32 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x) px[size_t(y) * 32 + x] = 0xFF000000u | uint32_t(2 * y) * 0x010101u;
    FmvHdFrame frame{};
    ASSERT_EQ(settle([&] { return gpu_fmv_hd_lookup(px.data(), 32, 48, 0, &frame, FmvHdTimeline{1, 1, 1, 1, 0, 0, 1}); }),
              1);
    EXPECT_EQ(frame.pixels[2], 0x40 + 1);
    char json[1024];
    ASSERT_GT(gpu_fmv_hd_debug_json(json, sizeof json), 0);
    EXPECT_NE(std::string(json).find("\"dy\":8,"), std::string::npos) << json;
}

}  // namespace

// The PNG writer: files that a reader independent of it (zlib, the chunk CRCs) takes back pixel for pixel, across
// the 65,535-byte stored-block boundary, written atomically, and refusals that leave the target alone.
#include "base/png_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "png_read.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> pattern(int w, int h, size_t stride) {
    std::vector<uint8_t> px(stride * size_t(h), 0xEE);  // padding bytes the writer must skip
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w * 3; x++) px[size_t(y) * stride + size_t(x)] = uint8_t(x * 7 + y * 13);
    return px;
}

TEST(screenshot_png, round_trips_through_an_independent_reader) {
    const struct {
        int w, h;
        size_t pad;
    } cases[] = {{1, 1, 0}, {3, 2, 5}, {320, 240, 0}, {21845, 1, 0}, {21846, 2, 1}, {640, 480, 0}};
    for (const auto& c : cases) {
        const size_t stride = size_t(c.w) * 3 + c.pad;
        const std::vector<uint8_t> px = pattern(c.w, c.h, stride);
        std::vector<uint8_t> png;
        ASSERT_TRUE(png_encode_rgb24(px.data(), c.w, c.h, stride, png)) << c.w << "x" << c.h;
        const vexlan_test::PngImage img = vexlan_test::png_read_rgb24(png);
        ASSERT_EQ(img.error, "") << c.w << "x" << c.h;
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        const std::vector<uint8_t> tight = pattern(c.w, c.h, size_t(c.w) * 3);
        EXPECT_TRUE(img.rgb == tight) << c.w << "x" << c.h;
    }
}

TEST(screenshot_png, written_atomically_and_refusals_leave_the_target_alone) {
    const auto dir = vexlan_test::temp_dir("png_write");
    const std::string path = (dir / "shot.png").string();
    const std::vector<uint8_t> px = pattern(4, 4, 12);
    ASSERT_EQ(png_write_rgb24(path.c_str(), px.data(), 4, 4, 12), 0);
    const std::vector<uint8_t> first = vexlan_test::read_file(path);
    EXPECT_EQ(vexlan_test::png_read_rgb24(first).error, "");
    EXPECT_EQ(png_write_rgb24(path.c_str(), px.data(), 0, 4, 12), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(png_write_rgb24(path.c_str(), px.data(), 4, 4, 11), -1);  // stride shorter than a row
    EXPECT_EQ(png_write_rgb24(path.c_str(), nullptr, 4, 4, 12), -1);
    EXPECT_EQ(png_write_rgb24((dir / "missing" / "shot.png").c_str(), px.data(), 4, 4, 12), -1);
    EXPECT_TRUE(vexlan_test::read_file(path) == first);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary left behind
}

}  // namespace

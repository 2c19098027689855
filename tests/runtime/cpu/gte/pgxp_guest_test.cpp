// A guest program projects a vertex (RTPS), stores it (SWC2) and copies the word into a drawing packet (LW, SW) in
// the interpreter: the packet word's precise position is the one the engine computed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "guest_exe_runner.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "test_support.h"

namespace {

TEST(pgxp_guest, the_packet_word_carries_the_projected_sub_pixel_position) {
    const auto path = vexlan_test::guest_dir() / "pgxp_vertex.exe";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not built (guest toolchain off)";
    pgxp_set_enabled(1);
    pgxp_set_position_fallback(0);  // the answer must come from the shadows that followed the word
    const vexlan_test::GuestRun run = vexlan_test::run_guest_exe(path);
    ASSERT_TRUE(run.error.empty()) << run.error;
    std::istringstream out(run.tty);
    uint32_t address = 0, word = 0;
    out >> std::hex >> address >> word;
    ASSERT_FALSE(out.fail()) << run.tty;
    const int sx = static_cast<int16_t>(word), sy = static_cast<int16_t>(word >> 16);
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(address, word, sx, sy, &x, &y, &z), 2);
    EXPECT_NEAR(x / 65536.0, 160 + 7.0 * 200 / 600, 0.001);
    EXPECT_NEAR(y / 65536.0, 120 - 3.0 * 200 / 600, 0.001);
    EXPECT_EQ(z, 600);
    // Without the shadows the same word is only its whole pixels.
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_get_precise_vertex(address, word, sx, sy, &x, &y, &z), 0);
    EXPECT_EQ(x, sx * 65536);
    pgxp_set_position_fallback(1);
}

}  // namespace

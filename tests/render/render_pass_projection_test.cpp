// Projection capture and replay: records per perspective projection, pairing with the previous frame, and the
// blended matrix handed to the geometry engine for one command inside a pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/render_pass_projection.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRtps = 0x1FF80001u;  // RTPS: the low six bits make it a projection, whatever the others hold

void load_rotation(CPUState* cpu, double degrees, int32_t tz = 1000) {
    const double a = degrees * kPi / 180.0;
    const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 4096)), s = static_cast<int32_t>(std::lround(std::sin(a) * 4096));
    auto pair = [](int32_t lo, int32_t hi) { return static_cast<uint32_t>(static_cast<uint16_t>(lo)) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16); };
    gte_write_ctrl(cpu, 0, pair(c, -s));  // m00 m01
    gte_write_ctrl(cpu, 1, pair(0, s));   // m02 m10
    gte_write_ctrl(cpu, 2, pair(c, 0));   // m11 m12
    gte_write_ctrl(cpu, 3, pair(0, 0));   // m20 m21
    gte_write_ctrl(cpu, 4, 4096);         // m22
    gte_write_ctrl(cpu, 5, 0);
    gte_write_ctrl(cpu, 6, 0);
    gte_write_ctrl(cpu, 7, static_cast<uint32_t>(tz));
}

struct ProjectionFixture : ::testing::Test {
    CPUState cpu{};
    PsxProjectionHistory* h = nullptr;
    void SetUp() override {
        h = psx_projection_create(8);
        ASSERT_NE(h, nullptr);
        cpu.gpr[31] = 0x80012340u;
        gte_write_data(&cpu, 0, 0x00100020u);
        gte_write_data(&cpu, 1, 0x00000040u);
    }
    void TearDown() override {
        g_psx_render_pass_active = 0;
        psx_projection_destroy(h);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
    // One frame: the game projects once under a rotation of `degrees`.
    PsxProjectionStats frame(double degrees, int32_t delta = 1, double move = 100, int projections = 1) {
        EXPECT_EQ(psx_projection_capture_begin(h), 1);
        EXPECT_EQ(g_psx_projection_command, psx_projection_command);
        load_rotation(&cpu, degrees);
        for (int i = 0; i < projections; ++i) EXPECT_EQ(psx_projection_command(&cpu, kRtps), 0);
        psx_projection_capture_end(h, delta, move);
        PsxProjectionStats st;
        psx_projection_stats(h, &st);
        return st;
    }
};

using render_pass_projection = ProjectionFixture;

TEST_F(render_pass_projection, replay_in_a_pass_gets_the_blended_matrix) {
    frame(0);
    const PsxProjectionStats st = frame(30);
    EXPECT_EQ(st.captured, 1u);
    EXPECT_EQ(st.paired, 1u);
    EXPECT_EQ(st.changed, 1u);

    EXPECT_EQ(psx_projection_replay_begin(h, 32768), 0) << "refused outside a pass";
    g_psx_render_pass_active = 1;
    ASSERT_EQ(psx_projection_replay_begin(h, 32768), 1);
    load_rotation(&cpu, 30);
    EXPECT_EQ(psx_projection_command(&cpu, 0x00000030u | 0x01u) , 0) << "another command (0x31) is not a projection";
    EXPECT_EQ(psx_projection_command(&cpu, kRtps), 1);
    const int32_t c15 = static_cast<int32_t>(std::lround(std::cos(15 * kPi / 180) * 4096));
    EXPECT_NEAR(static_cast<int16_t>(gte_read_ctrl(&cpu, 0) & 0xFFFF), c15, 2);
    // The record is used once: a second identical projection in the same pass is left alone.
    load_rotation(&cpu, 30);
    EXPECT_EQ(psx_projection_command(&cpu, kRtps), 0);
    psx_projection_replay_end(h);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    PsxProjectionStats after;
    psx_projection_stats(h, &after);
    EXPECT_EQ(after.replayed, 1u);
}

TEST_F(render_pass_projection, pairing_refusals) {
    struct Case {
        const char* name;
        double first, second;
        int32_t delta;
        double move;
        uint32_t paired, rejected, unmatched;
    } cases[] = {
        {"70 degrees is a cut", 0, 70, 1, 100, 0, 1, 0},
        {"frame delta 0", 0, 10, 0, 100, 0, 0, 1},
        {"frame delta 9", 0, 10, 9, 100, 0, 0, 1},
        {"no move allowed, none made", 0, 10, 1, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        psx_projection_invalidate(h);
        frame(c.first);
        const PsxProjectionStats st = frame(c.second, c.delta, c.move);
        EXPECT_EQ(st.paired, c.paired) << c.name;
        EXPECT_EQ(st.rejected, c.rejected) << c.name;
        EXPECT_EQ(st.unmatched, c.unmatched) << c.name;
    }
    // Largest move 0 with a moved translation: not blendable.
    psx_projection_invalidate(h);
    frame(0);
    psx_projection_capture_begin(h);
    load_rotation(&cpu, 10, 1001);
    psx_projection_command(&cpu, kRtps);
    psx_projection_capture_end(h, 1, 0);
    PsxProjectionStats st;
    psx_projection_stats(h, &st);
    EXPECT_EQ(st.rejected, 1u);

    // Ten projections into room for eight: no pairing at that capture end, nor at the next.
    psx_projection_invalidate(h);
    frame(0);
    st = frame(10, 1, 100, 10);
    EXPECT_EQ(st.captured, 8u);
    EXPECT_EQ(st.overflow, 2u);
    EXPECT_EQ(st.paired, 0u);
    st = frame(20);
    EXPECT_EQ(st.paired, 0u);
    EXPECT_EQ(st.unmatched, 1u);
    st = frame(25);
    EXPECT_EQ(st.paired, 1u);
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(PSX_PROJECTION_MAX_CAPACITY + 1), nullptr);
}

}  // namespace

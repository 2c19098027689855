// Frame-generation source map: claiming cells per frame, the secondary source, ambiguity, ageing and overwrites.
#include "runtime/cpu/gte/gte_fg_source.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cpu/gte/gte.h"

extern "C" uint64_t s_frame_count;

namespace {

const int16_t kIdentity[3][3] = {{0x1000, 0, 0}, {0, 0x1000, 0}, {0, 0, 0x1000}};
const int32_t kNoTranslation[3] = {0, 0, 0};
constexpr uint32_t kSxy = 50u << 16 | 100u;

void note(uint32_t sxy, uint32_t site, int16_t x, int16_t y = 0, int16_t z = 500) {
    const int16_t v[3] = {x, y, z};
    gte_fg_source_note(sxy, site, v, kIdentity, kNoTranslation, 300);
}

struct gte_fg_source : ::testing::Test {
    void SetUp() override {
        s_frame_count = 1000;
        gte_fg_source_set(0);
        gte_fg_source_set(1);
        ASSERT_TRUE(gte_fg_source_enabled());
    }
    void TearDown() override { gte_fg_source_set(0); }
};

TEST_F(gte_fg_source, sources_of_one_screen_position) {
    GteFgSource out[2];
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 0);
    note(kSxy, 0x1234, 10);
    note(kSxy, 0x1234, 10);  // the same vertex from the same site: still one source
    ASSERT_EQ(gte_fg_source_lookup(kSxy, out), 1);
    EXPECT_EQ(out[0].site, 0x1234u);
    EXPECT_EQ(out[0].x, 10);
    EXPECT_EQ(out[0].z, 500);
    EXPECT_EQ(out[0].h, 300u);
    note(kSxy, 0x5678, 40);  // far from the first: the secondary
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 2);
    EXPECT_EQ(out[1].site, 0x5678u);
    note(kSxy, 0x9ABC, 80);  // a third distinct source: nobody can tell
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 0);
    note(kSxy, 0x1234, 10);
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 0) << "ambiguous for the rest of the frame";
    s_frame_count += 1;
    note(kSxy, 0x1234, 10);
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 1) << "a new frame claims the cell again";
}

TEST_F(gte_fg_source, near_sources_keep_the_smaller_hash) {
    GteFgSource out[2];
    note(kSxy, 0x1000, 10);
    note(kSxy, 0x2000, 11);  // one unit away: the same source, the smaller hash stays
    ASSERT_EQ(gte_fg_source_lookup(kSxy, out), 1);
    GteFgSource a[2], b[2];
    gte_fg_source_set(0);
    gte_fg_source_set(1);
    note(kSxy, 0x1000, 10);
    gte_fg_source_lookup(kSxy, a);
    gte_fg_source_set(0);
    gte_fg_source_set(1);
    note(kSxy, 0x2000, 11);
    gte_fg_source_lookup(kSxy, b);
    EXPECT_EQ(out[0].hash, std::min(a[0].hash, b[0].hash));
}

TEST_F(gte_fg_source, cells_age_out_and_overwritten_records_are_noticed) {
    GteFgSource out[2];
    note(kSxy, 0x1234, 10);
    s_frame_count += 4;
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 1);
    s_frame_count += 1;
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 0);

    s_frame_count = 2000;
    note(kSxy, 0x1234, 10);
    for (uint32_t i = 0; i < 131072; ++i) note(uint32_t(i % 1000), 0x1, int16_t(i));
    EXPECT_EQ(gte_fg_source_lookup(kSxy, out), 0);
    EXPECT_EQ(gte_fg_source_lookup(1u << 16 | 2000u, out), 0) << "off the map";
}

// A projection is noted under the return address of the command's caller (physical), the one that runs it each
// time: a vertex from the next frame's call, made from elsewhere, names that caller.
TEST_F(gte_fg_source, a_projection_names_the_commands_caller) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    for (uint8_t r : {0, 2, 4}) gte_write_ctrl(&cpu, r, 0x1000);  // identity rotation
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 300);
    gte_write_data(&cpu, 0, 10);
    gte_write_data(&cpu, 1, 500);
    const uint32_t callers[][2] = {{0x80031234u, 0x00031234u}, {0xA0045678u, 0x00045678u}};
    for (const auto& caller : callers) {
        s_frame_count += 1;
        cpu.gpr[31] = caller[0];
        psx_hle_gte_execute(&cpu, 0x00080001u);  // RTPS, sf = 1
        GteFgSource out[2];
        ASSERT_EQ(gte_fg_source_lookup(gte_read_data(&cpu, 14), out), 1) << std::hex << caller[0];
        EXPECT_EQ(out[0].site, caller[1]);
        EXPECT_EQ(out[0].x, 10);
        EXPECT_EQ(out[0].z, 500);
    }
}

}  // namespace

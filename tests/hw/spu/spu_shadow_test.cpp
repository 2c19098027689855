#include "hw/spu/spu_shadow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/spu/spu.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr uint32_t kWindow = 65536;  // frames per verifier judgement

void reg(uint32_t offset, uint32_t value) { spu_write(kBase + offset, value, 2); }

std::vector<int16_t> render(uint32_t frames) {
    std::vector<int16_t> out;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < 8192 ? frames - done : 8192;
        psx_cycle_count += uint64_t(n) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        const size_t at = out.size();
        out.resize(at + 2 * size_t(spu_output_available()));
        spu_output_pop(out.data() + at, spu_output_available());
        done += n;
    }
    return out;
}

SpuShadowInfo info() {
    SpuShadowInfo i;
    spu_shadow_get_info(&i);
    return i;
}

// A steady looping tone of moderate level on voice 0 (three blocks, filters 0-2, shift 4).
void start_tone(bool shadow) {
    spu_shadow_set_enabled(shadow);
    psx_cycle_count = 0;
    spu_init();
    spu_catch_up();
    reg(0x1A6, 0x1000 / 8);
    for (int b = 0; b < 3; b++)
        for (int i = 0; i < 16; i += 2) {
            uint8_t lo = i == 0 ? uint8_t(0x10 * b + 4) : uint8_t(0x13 * i + b);
            uint8_t hi = i == 0 ? uint8_t(b == 0 ? 0x04 : b == 2 ? 0x03 : 0x00) : uint8_t(0x13 * (i + 1) + b);
            reg(0x1A8, lo | hi << 8);
        }
    reg(0x000, 0x3FFF);
    reg(0x002, 0x3FFF);
    reg(0x004, 0x0800);
    reg(0x006, 0x1000 / 8);
    reg(0x008, 0x000F);
    reg(0x00A, 0x0000);
    reg(0x180, 0x3FFF);
    reg(0x182, 0x3FFF);
    reg(0x1AA, 0x8000 | 0x3C00);  // enabled; fastest noise clock (used once noise mode is switched on)
    reg(0x188, 1);
}

class spu_shadow : public ::testing::Test {
protected:
    void TearDown() override {
        spu_shadow_set_enabled(0);
        spu_init();
    }
};

TEST_F(spu_shadow, exact_output_until_the_first_good_window_then_the_enhanced_mix) {
    start_tone(false);
    const std::vector<int16_t> exact = render(2 * kWindow);
    start_tone(true);
    const std::vector<int16_t> mixed = render(kWindow - 2048);
    EXPECT_EQ(info().approved, 0u);
    EXPECT_TRUE(std::equal(mixed.begin(), mixed.end(), exact.begin()));
    const std::vector<int16_t> after = render(kWindow + 2048);
    EXPECT_EQ(info().approved, 1u);
    EXPECT_EQ(info().state, 1u);
    EXPECT_FALSE(std::equal(after.begin() + 4096, after.end(), exact.begin() + mixed.size() + 4096));
    EXPECT_NEAR(info().last_level_ratio, 1.0f, 0.15f);
}

TEST_F(spu_shadow, degrades_after_three_bad_windows_and_needs_two_good_ones_again) {
    start_tone(true);
    render(kWindow);
    ASSERT_EQ(info().approved, 1u);

    reg(0x194, 1);  // noise mode: the exact mix plays noise, the re-mix still the tone
    testing::internal::CaptureStderr();
    render(2 * kWindow);
    EXPECT_EQ(info().approved, 1u);  // two strikes
    render(kWindow);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(info().approved, 0u);
    EXPECT_EQ(info().degradations, 1u);
    EXPECT_EQ(err.rfind("[spu_shadow] DEGRADED: reverting to canon SPU mix", 0), 0u) << err;
    EXPECT_EQ(err.find("DEGRADED", 20), std::string::npos) << "printed once";
    EXPECT_NE(std::string(info().reason).find("level ratio"), std::string::npos);

    reg(0x194, 0);
    render(kWindow);  // one good window is no longer enough
    EXPECT_EQ(info().approved, 0u);
    render(kWindow);
    EXPECT_EQ(info().approved, 1u);
}

TEST_F(spu_shadow, cd_audio_switches_to_the_exact_mix_at_once) {
    start_tone(true);
    render(kWindow);
    ASSERT_EQ(info().approved, 1u);
    reg(0x1AA, 0x8001);  // CD audio on
    std::vector<int16_t> cd(2 * 4000, 100);
    testing::internal::CaptureStderr();
    spu_cd_audio_push(cd.data(), 2000);
    render(1000);
    spu_cd_audio_push(cd.data(), 2000);
    render(3000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[spu_shadow] CD/XA input: canonical mix immediately\n");
    EXPECT_EQ(info().approved, 0u);
    EXPECT_STREQ(info().reason, "CD/XA input uses the complete canonical mix");
}

TEST_F(spu_shadow, silence_is_never_judged) {
    spu_shadow_set_enabled(1);
    psx_cycle_count = 0;
    spu_init();
    spu_catch_up();
    reg(0x1AA, 0x8000);
    render(3 * kWindow);
    EXPECT_EQ(info().approved, 0u);
    EXPECT_EQ(info().last_level_ratio, 0.0f);
}

}  // namespace

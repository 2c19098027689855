#include "hw/spu/spu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/audio_trace.h"
#include "hw/spu/spu_internal.h"
#include "base/crc32.h"
#include "runtime/snapshot/boot_state_services.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
constexpr uint32_t kVolL = 0x180, kVolR = 0x182, kKon = 0x188, kKoff = 0x18C, kNoise = 0x194, kRevOn = 0x198,
                   kEndx = 0x19C, kRevBase = 0x1A2, kIrqAddr = 0x1A4, kXferAddr = 0x1A6, kXferData = 0x1A8,
                   kCtrl = 0x1AA, kStat = 0x1AE, kCdVolL = 0x1B0, kCdVolR = 0x1B2, kCurMainL = 0x1B8;
constexpr uint16_t kEnable = 0x8000;

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 0;
        i_stat = 0;
        spu_init();
        spu_catch_up();  // anchors the clock at 0
    }
    void TearDown() override {
        spu_set_output_gate(nullptr);
        spu_set_pcm_overlay(nullptr);
    }

    static void reg(uint32_t offset, uint32_t value) { spu_write(kBase + offset, value, 2); }
    static uint16_t get(uint32_t offset) { return spu_read(kBase + offset); }
    static void voice_reg(uint32_t v, uint32_t index, uint32_t value) { reg(v * 16 + index * 2, value); }
    static void frames(uint32_t n) {
        psx_cycle_count += uint64_t(n) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
    }
    // Writes bytes into sound RAM through the transfer port.
    static void upload(uint32_t address, const std::vector<uint8_t>& bytes) {
        reg(kXferAddr, address / 8);
        for (size_t i = 0; i < bytes.size(); i += 2) reg(kXferData, bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0));
    }
    static std::vector<uint8_t> block(uint8_t header, uint8_t flags, uint8_t fill) {
        std::vector<uint8_t> b(16, fill);
        b[0] = header;
        b[1] = flags;
        return b;
    }
    // Voice v at `address` with the given envelope, pitch 0x1000 (one sample per frame), full volume.
    static void setup_voice(uint32_t v, uint32_t address, uint16_t adsr_lo, uint16_t adsr_hi) {
        voice_reg(v, V_VOL_L, 0x3FFF);
        voice_reg(v, V_VOL_R, 0x3FFF);
        voice_reg(v, V_PITCH, 0x1000);
        voice_reg(v, V_START, address / 8);
        voice_reg(v, V_ADSR_LO, adsr_lo);
        voice_reg(v, V_ADSR_HI, adsr_hi);
    }
    static void key_on(uint32_t v) { reg(v < 16 ? kKon : kKon + 2, 1u << (v % 16)); }
    static void key_off(uint32_t v) { reg(v < 16 ? kKoff : kKoff + 2, 1u << (v % 16)); }
    static SpuVoiceState voice(uint32_t v) {
        SpuVoiceState s;
        spu_get_voice_state(v, &s);
        return s;
    }
    static std::vector<int16_t> pop_all() {
        std::vector<int16_t> out(size_t(spu_output_available()) * 2);
        spu_output_pop(out.data(), spu_output_available());
        return out;
    }
    static std::vector<SpuEvent> events() {
        std::vector<SpuEvent> out(64);
        out.resize(spu_event_get(out.data(), 64));
        return out;
    }
};

// ---------------------------------------------------------------- registers

using spu_registers = SpuTest;

TEST_F(spu_registers, read_back_table) {
    struct Case {
        uint32_t offset, write, read_offset, expect;
        const char* what;
    } cases[] = {
        {0x000, 0x1234, 0x000, 0x1234, "voice volume stored"},
        {0x000, 0x1234, 0x200, 0x2468, "current voice volume is register x 2"},
        {0x012, 0x0ABC, 0x206, 0x1578, "voice 1 right current volume"},
        {0x0C4, 0x1000, 0x0C4, 0x1000, "pitch stored as written"},
        {0x00C, 0x5555, 0x00C, 0x0000, "+C reads the envelope level"},
        {0x180, 0x2000, kCurMainL, 0x4000, "current main volume"},
        {0x1B0, 0x7FFF, 0x1B0, 0x7FFF, "CD volume"},
        {0x19C, 0xFFFF, 0x19C, 0x0000, "end flags are read-only"},
        {0x1AA, 0x0027, kStat, 0x00A7, "status mirrors control 5-0, bit 5 into bit 7"},
        {0x1C0, 0xBEEF, 0x1C0, 0xBEEF, "reverb register"},
        {0x260, 0x1111, 0x260, 0x0000, "past the current volumes reads 0"},
    };
    for (const Case& c : cases) {
        spu_init();
        reg(c.offset, c.write);
        EXPECT_EQ(get(c.read_offset), c.expect) << c.what;
    }
    // Writes outside the register file do nothing.
    spu_write(kBase + 0x200, 0x7777, 2);
    EXPECT_EQ(get(0x200), uint16_t(get(0x000) * 2));
}

TEST_F(spu_registers, sweep_mode_keeps_the_previous_level) {
    reg(0x000, 0x1000);
    reg(0x000, 0x8000);  // sweep mode, rate 0 increase: the level starts where it was
    EXPECT_EQ(get(0x000), 0x2000);
    EXPECT_EQ(get(0x200), 0x2000);
}

TEST_F(spu_registers, word_write_to_key_on_uses_the_low_half_only) {
    setup_voice(0, 0x1000, 0, 0);
    setup_voice(16, 0x1000, 0, 0);
    spu_write(kBase + kKon, 0x00010001u, 4);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.voices_on, 1u);
    EXPECT_EQ(g.kon, 1u);
}

// ---------------------------------------------------------------- transfers

using spu_transfers = SpuTest;

TEST_F(spu_transfers, manual_port_and_dma_round_trip) {
    upload(0x1000, {1, 2, 3, 4, 5, 6});
    uint8_t seen[6];
    ASSERT_EQ(spu_ram_peek(0x1000, seen, 6), 6u);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    reg(kXferAddr, 0x2000 / 8);
    spu_dma_write(0x11223344u);
    spu_dma_write(0x55667788u);
    reg(kXferAddr, 0x2000 / 8);
    EXPECT_EQ(spu_dma_read(), 0x11223344u);
    EXPECT_EQ(spu_dma_read(), 0x55667788u);
    EXPECT_EQ(spu_ram_peek(0x7FFFE, seen, 6), 2u);  // cut at the end of sound RAM
    EXPECT_EQ(spu_ram_peek(0x80000, seen, 6), 0u);
}

TEST_F(spu_transfers, words_at_the_end_wrap_or_are_dropped) {
    g_spu.transfer_addr = 0x7FFFC;
    spu_dma_write(0xAABBCCDDu);
    EXPECT_EQ(g_spu.transfer_addr, 0u);
    uint32_t word = 0;
    spu_ram_peek(0x7FFFC, &word, 4);
    EXPECT_EQ(word, 0xAABBCCDDu);

    g_spu.transfer_addr = 0x7FFFE;
    spu_dma_write(0x12345678u);  // would run past the end: not stored
    EXPECT_EQ(g_spu.transfer_addr, 2u);
    spu_ram_peek(0x7FFFC, &word, 4);
    EXPECT_EQ(word, 0xAABBCCDDu);
    g_spu.transfer_addr = 0x7FFFE;
    EXPECT_EQ(spu_dma_read(), 0u);
}

// ---------------------------------------------------------------- interrupt

using spu_irq = SpuTest;

TEST_F(spu_irq, fires_once_on_the_address_until_acknowledged) {
    reg(kIrqAddr, 0x100);  // byte 0x800
    reg(kCtrl, 0x40);
    g_spu.transfer_addr = 0x7FC;
    spu_dma_write(0);  // bytes 0x7FC..0x7FF: unit 0xFF
    EXPECT_EQ(i_stat & 0x200, 0u);
    spu_dma_write(0);  // 0x800
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    EXPECT_EQ(get(kStat) & 0x40, 0x40);
    i_stat = 0;
    reg(kXferAddr, 0x100);
    spu_dma_write(0);  // still flagged: no second interrupt
    EXPECT_EQ(i_stat, 0u);

    reg(kCtrl, 0);  // acknowledge
    EXPECT_EQ(get(kStat) & 0x40, 0);
    reg(kXferAddr, 0x100);
    reg(kCtrl, 0x40);  // enabling while the transfer address lies on the interrupt address fires at once
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    std::vector<SpuEvent> ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().kind, SPU_EV_IRQ);
    EXPECT_EQ(ev.back().voice, 255);
    EXPECT_EQ(ev.back().value, 0x800u);
}

TEST_F(spu_irq, voice_block_fetch_and_capture_writes_hit_the_address) {
    upload(0x3000, block(0x00, 0x00, 0));
    setup_voice(0, 0x3000, 0, 0);
    reg(kIrqAddr, 0x3008 / 8);  // inside the block: the 16-byte fetch covers it
    reg(kCtrl, kEnable | 0x40);
    key_on(0);
    EXPECT_EQ(i_stat, 0u);
    frames(1);
    EXPECT_EQ(i_stat & 0x200, 0x200u);

    spu_init();
    i_stat = 0;
    reg(kIrqAddr, 0x808 / 8);  // the voice-1 capture buffer, 4 frames in
    reg(kCtrl, kEnable | 0x40);
    frames(4);
    EXPECT_EQ(i_stat & 0x200, 0u);
    frames(1);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
}

// ---------------------------------------------------------------- ADPCM decoding

TEST(spu_adpcm, decodes_filters_and_shifts) {
    struct Case {
        uint8_t header, data;
        std::vector<int16_t> first;
    } cases[] = {
        {0x0C, 0x11, {1, 1, 1}},           // filter 0, shift 12: the nibbles themselves
        {0x00, 0x77, {28672, 28672}},      // shift 0: nibble << 12
        {0x00, 0x88, {-32768, -32768}},    // -8 << 12
        {0x04, 0xFF, {-256, -256}},        // -1 << 12 >> 4, arithmetic
        {0x1C, 0x11, {1, 2, 3, 4}},        // filter 1: s + (60 h1 + 32) >> 6
        {0x2C, 0x11, {1, 3, 6}},           // filter 2: 115, -52
        {0x3C, 0x11, {1, 3, 5}},           // filter 3: 98, -55
        {0x4C, 0x11, {1, 3, 6}},           // filter 4: 122, -60
        {0x5D, 0x11, {1, 1, 1}},           // filter above 4: (0, 0); shift 13 acts as 12
        {0x4F, 0x11, {1, 3, 6}},           // shift 15 acts as 12
        {0x40, 0x77, {28672, 32767}},      // clamped
    };
    for (const Case& c : cases) {
        SpuVoice voice{};
        uint8_t b[16];
        std::memset(b, c.data, sizeof b);
        b[0] = c.header;
        b[1] = 0;
        spu_decode_block(voice, b);
        for (size_t i = 0; i < c.first.size(); i++)
            EXPECT_EQ(voice.block[i], c.first[i]) << "header " << int(c.header) << " sample " << i;
    }
    // The history and the last three samples carry into the next block.
    SpuVoice voice{};
    uint8_t b[16] = {0x1C, 0, 0x21, 0x43, 0x65, 0x07};
    spu_decode_block(voice, b);
    const int16_t last[3] = {voice.block[25], voice.block[26], voice.block[27]};
    const int16_t h1 = voice.block[27];
    spu_decode_block(voice, b);
    EXPECT_EQ(voice.prev[0], last[0]);
    EXPECT_EQ(voice.prev[2], last[2]);
    EXPECT_EQ(voice.block[0], int16_t(1 + ((60 * h1 + 32) >> 6)));
}

TEST(spu_gauss, table_has_the_documented_shape) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(spu_gauss_table[i], -1);
    EXPECT_EQ(spu_gauss_table[255], 0x12C7);
    EXPECT_EQ(spu_gauss_table[256], 0x1307);
    EXPECT_EQ(spu_gauss_table[511], 0x59B3);
    for (int i = 0; i < 256; i++) {
        const int sum = spu_gauss_table[255 - i] + spu_gauss_table[511 - i] + spu_gauss_table[256 + i] +
                        spu_gauss_table[i];
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
    }
}

// ---------------------------------------------------------------- voices: envelope, loop, key timing

using spu_voice = SpuTest;

// Attack linear rate 40 (+14 per frame), decay rate 0 to sustain level 7, sustain rate 127 (never moves), release
// linear rate 40 (-16 per frame).
constexpr uint16_t kAdsrLo = 0x2807, kAdsrHi = 0x1FCA;

TEST_F(spu_voice, adsr_phases_take_exact_frame_counts) {
    upload(0x1000, block(0x0C, 0x07, 0x11));  // loops on itself
    setup_voice(0, 0x1000, kAdsrLo, kAdsrHi);
    reg(kCtrl, kEnable);
    key_on(0);
    EXPECT_EQ(get(0x00C), 0);
    frames(1);
    EXPECT_EQ(get(0x00C), 14);
    frames(2339);
    EXPECT_EQ(get(0x00C), 14 * 2340);
    frames(1);
    EXPECT_EQ(get(0x00C), 0x7FFF);
    EXPECT_EQ(voice(0).envelope_phase, PH_ATTACK);
    frames(1);  // decay at rate 0 halves the level at once: below 0x4000, sustain
    EXPECT_EQ(get(0x00C), 0x3FFF);
    EXPECT_EQ(voice(0).envelope_phase, PH_SUSTAIN);
    frames(500);
    EXPECT_EQ(get(0x00C), 0x3FFF);

    key_off(0);
    EXPECT_EQ(voice(0).envelope_phase, PH_RELEASE);
    frames(1023);  // 0x3FFF / 16 = 1023.9: one more frame to reach 0
    EXPECT_EQ(get(0x00C), 0x3FFF - 16 * 1023);
    EXPECT_EQ(voice(0).on, 1u);
    frames(1);
    EXPECT_EQ(get(0x00C), 0);
    EXPECT_EQ(voice(0).on, 0u);
}

TEST_F(spu_voice, stuck_rates_never_move) {
    upload(0x1000, block(0x0C, 0x07, 0x11));
    setup_voice(0, 0x1000, 0x7F00, 0x1FDF);  // attack rate 127; release rate 31 x 4
    setup_voice(1, 0x1000, 0x0000, 0x1FDF);  // attack rate 0 reaches the top at once
    reg(kCtrl, kEnable);
    reg(kKon, 0x3);
    frames(300);
    EXPECT_EQ(get(0x00C), 0);
    EXPECT_EQ(voice(0).on, 1u);
    EXPECT_EQ(pop_all().size(), 600u);
    const uint16_t level = get(0x01C);
    EXPECT_GT(level, 0);
    key_off(1);
    frames(300);
    EXPECT_EQ(get(0x01C), level);
}

TEST_F(spu_voice, loop_end_with_and_without_repeat) {
    // Voice 0: two blocks, the second loops back to the first. Voice 1: one block that ends the sample.
    std::vector<uint8_t> looped = block(0x0C, 0x04, 0x11);
    std::vector<uint8_t> second = block(0x0C, 0x03, 0x11);
    looped.insert(looped.end(), second.begin(), second.end());
    upload(0x1000, looped);
    upload(0x2000, block(0x0C, 0x01, 0x11));
    setup_voice(0, 0x1000, 0x0000, 0x0000);
    setup_voice(1, 0x2000, 0x0000, 0x0000);
    reg(kCtrl, kEnable);
    reg(kKon, 0x3);
    frames(1);
    EXPECT_EQ(get(0x00E), 0x1000 / 8);  // loop start wrote the repeat register
    EXPECT_EQ(get(kEndx), 0x2);         // voice 1's only block has the end flag
    frames(28);
    EXPECT_EQ(get(kEndx), 0x3);
    EXPECT_EQ(voice(1).on, 0u);  // released at level 0 at its first block change
    EXPECT_EQ(voice(1).envelope_level, 0u);
    frames(28);
    EXPECT_EQ(voice(0).on, 1u);
    EXPECT_EQ(voice(0).current_address, 0x1010u);  // jumped back to 0x1000 and decoded it
    std::vector<uint32_t> kinds;
    for (const SpuEvent& e : events()) kinds.push_back(uint32_t(e.kind) << 8 | e.voice);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0x100, 0x101, 0x301, 0x400}));

    reg(kKon, 0x2);  // key-on clears the end flag
    EXPECT_EQ(get(kEndx), 0x1);
    key_off(2);      // off voice: no event
    EXPECT_EQ(events().back().kind, SPU_EV_KEY_ON);
}

TEST_F(spu_voice, key_on_takes_effect_at_the_next_frame_boundary) {
    upload(0x1000, block(0x0C, 0x07, 0x11));
    setup_voice(0, 0x1000, 0x0000, 0x0000);  // attack rate 0: full level on the first sample
    reg(kCtrl, kEnable);
    reg(kVolL, 0x3FFF);
    reg(kVolR, 0x3FFF);
    psx_cycle_count += 700;
    key_on(0);
    psx_cycle_count += 67;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);  // 767 cycles: nothing due
    psx_cycle_count += 1;
    spu_catch_up();
    ASSERT_EQ(spu_output_available(), 1u);
    EXPECT_EQ(get(0x00C), 14336);
}

TEST_F(spu_voice, pitch_above_0x4000_clamps_and_off_voices_keep_walking) {
    struct Case {
        uint16_t pitch;
        uint32_t frames;  // frames until the second block is fetched
        const char* what;
    } cases[] = {
        {0x3FFF, 9, "8 x 0x3FFF / 4096 = 31.99 samples end the first block; the ninth frame fetches the second"},
        {0x4000, 8, "the fastest rate: four samples a frame"},
        {0x4001, 8, "above 0x4000 plays at 0x4000"},
        {0xFFFF, 8, "0xFFFF plays at 0x4000 too, it does not wrap to a stop"},
    };
    for (const Case& c : cases) {
        SetUp();
        upload(0x1000, block(0x0C, 0x00, 0x11));
        upload(0x1010, block(0x0C, 0x01, 0x11));
        setup_voice(0, 0x1000, 0, 0);
        voice_reg(0, V_PITCH, 0);  // pitch 0 stands still
        reg(kCtrl, kEnable);
        key_on(0);
        frames(100);
        EXPECT_EQ(voice(0).current_address, 0x1010u) << c.what;
        EXPECT_EQ(voice(0).flags_position >> 8, 0) << c.what;

        voice_reg(0, V_PITCH, c.pitch);
        EXPECT_EQ(get(V_PITCH * 2), c.pitch) << "the register reads back as written";
        key_off(0);
        g_spu.voices[0].on = 0;  // an off voice still runs through its sample
        frames(c.frames - 1);
        EXPECT_EQ(voice(0).current_address, 0x1010u) << c.what;
        EXPECT_EQ(get(kEndx), 0x0) << c.what;
        frames(1);
        EXPECT_EQ(voice(0).current_address, 0x1020u) << c.what;
        EXPECT_EQ(get(kEndx), 0x1) << c.what;
    }
}

// ---------------------------------------------------------------- sweeps and noise

using spu_sweep = SpuTest;

TEST_F(spu_sweep, main_volume_sweeps_step_once_a_frame) {
    struct Case {
        uint16_t start, sweep;
        uint32_t n;
        int16_t expect;
        const char* what;
    } cases[] = {
        {0x0000, 0x8000 | 40, 10, 140, "linear increase at rate 40: +14 a frame"},
        {0x1000, 0x8000 | 0x2000 | 40, 10, 0x2000 - 160, "linear decrease: -16 a frame"},
        {0x1000, 0x8000 | 0x1000 | 40, 10, -140, "phase-inverted increase from a positive level starts at 0"},
        {0x3FFF, 0x8000 | 0x6000 | 0, 1, 0x7FFE - 16383, "exponential decrease at rate 0 halves"},
        {0x3FFF, 0x8000 | 0x7F, 100, 0x7FFE, "rate 127 never moves"},
    };
    for (const Case& c : cases) {
        spu_init();
        reg(kCtrl, kEnable);
        reg(0x180, c.start);
        reg(0x180, c.sweep);
        frames(c.n);
        EXPECT_EQ(int16_t(get(kCurMainL)), c.expect) << c.what;
        EXPECT_EQ(int16_t(get(0x180)), c.expect) << c.what;
    }
    // No sweep while the SPU is disabled.
    spu_init();
    reg(0x180, 0x8000 | 40);
    frames(10);
    EXPECT_EQ(get(kCurMainL), 0);
}

TEST_F(spu_sweep, noise_generator_sequence) {
    reg(kCtrl, kEnable | 0x3C00);  // shift 15: period 4, step 4: a new level every frame
    const uint16_t expect[] = {0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFE, 0x1FFD};
    for (uint16_t e : expect) {
        frames(1);
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise_level, e);
    }
    spu_init();
    reg(kCtrl, kEnable | 0x0300);  // shift 0, step 7: period 0x20000
    frames(1);
    EXPECT_EQ(g_spu.noise_level, 1);
    frames(18723);  // the timer, 0x20000 - 7 after the first step, stays non-negative this long
    EXPECT_EQ(g_spu.noise_level, 1);
    frames(1);
    EXPECT_EQ(g_spu.noise_level, 3);
}

TEST_F(spu_sweep, noise_voice_plays_the_level_through_its_envelope) {
    upload(0x1000, block(0x0C, 0x07, 0x00));  // silent samples: only the noise can sound
    setup_voice(0, 0x1000, 0x0000, 0x0000);  // attack rate 0: +14336 a frame
    reg(kNoise, 1);
    reg(kCtrl, kEnable);
    reg(kVolL, 0x3FFF);
    reg(kVolR, 0x3FFF);
    g_spu.noise_level = 0x4000;
    g_spu.noise_timer = 100000;  // no new level during the test
    key_on(0);
    frames(3);
    std::vector<int16_t> out = pop_all();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], 0);  // the first sample is taken at envelope level 0
    EXPECT_EQ(out[2], int16_t((((0x4000 * 14336) >> 15) * 0x7FFE >> 15) * 0x7FFE >> 15));
    EXPECT_EQ(out[4], int16_t((((0x4000 * 28672) >> 15) * 0x7FFE >> 15) * 0x7FFE >> 15));
    reg(kNoise, 0);
    frames(1);
    EXPECT_EQ(pop_all(), (std::vector<int16_t>{0, 0}));
}

// ---------------------------------------------------------------- frame rendering

using spu_render = SpuTest;

TEST_F(spu_render, batches_of_2048_and_the_clock) {
    static std::vector<int32_t> batches;
    batches.clear();
    spu_set_pcm_overlay([](int16_t*, int32_t n) { batches.push_back(n); });
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_TRUE(batches.empty());
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(batches, (std::vector<int32_t>{1}));
    batches.clear();
    frames(10000);
    EXPECT_EQ(batches, (std::vector<int32_t>{2048, 2048, 2048, 2048, 1808}));

    batches.clear();
    psx_cycle_count -= 5000;  // the clock went back: re-anchor, render nothing
    spu_catch_up();
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_TRUE(batches.empty());
}

TEST_F(spu_render, output_ring_keeps_the_newest_frames) {
    static int16_t stamp;
    stamp = 0;
    spu_set_pcm_overlay([](int16_t* f, int32_t n) {
        for (int32_t i = 0; i < n; i++) f[2 * i] = stamp++;
    });
    spu_output_flush();
    const uint64_t drops = spu_output_overflow_drops();
    frames(20000);
    EXPECT_EQ(spu_output_available(), SPU_OUTPUT_FRAMES);
    EXPECT_EQ(spu_output_overflow_drops() - drops, 3616u);
    int16_t f[4];
    ASSERT_EQ(spu_output_pop(f, 2), 2u);
    EXPECT_EQ(f[0], 3616);
    EXPECT_EQ(f[2], 3617);
    spu_output_drop(100);
    EXPECT_EQ(spu_output_available(), SPU_OUTPUT_FRAMES - 102);

    spu_output_flush();
    spu_set_output_gate([] { return 1; });  // resimulation: nothing is queued
    frames(10);
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(spu_render, cd_input_volumes_capture_and_counters) {
    reg(kVolL, 0x3FFF);
    reg(kVolR, 0x3FFF);
    reg(kCdVolL, 0x4000);
    reg(kCdVolR, 0x2000);
    const int16_t cd[4] = {1000, -2000, 300, 400};
    spu_cd_audio_push(cd, 2);
    frames(1);  // SPU disabled: silent, the CD frames stay queued
    EXPECT_EQ(spu_cd_queued_frames(), 2u);
    EXPECT_EQ(pop_all(), (std::vector<int16_t>{0, 0}));

    reg(kCtrl, kEnable | 0x0001);
    frames(1);
    // (raw x CD volume) >> 15, then x main volume (0x7FFE) >> 15
    EXPECT_EQ(pop_all(), (std::vector<int16_t>{499, -500}));
    int16_t captured[2];
    spu_ram_peek(0x000, &captured[0], 2);
    spu_ram_peek(0x400, &captured[1], 2);
    EXPECT_EQ(captured[0], 1000);
    EXPECT_EQ(captured[1], -2000);

    reg(kCtrl, kEnable);  // CD audio off: the frame is still taken, not mixed
    frames(1);
    EXPECT_EQ(pop_all(), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(spu_cd_queued_frames(), 0u);

    SpuDebugInfo info;
    reg(kCtrl, kEnable | 0x0001);
    frames(3);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow, 3u);
    spu_cd_audio_reset();  // after a reset no push has been seen: underflow is not counted
    frames(3);
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_underflow, 0u);
}

TEST_F(spu_render, cd_ring_overflow_keeps_the_newest) {
    std::vector<int16_t> cd(400000 * 2);
    for (size_t i = 0; i < 400000; i++) cd[2 * i] = int16_t(i);
    spu_cd_audio_push(cd.data(), 400000);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_queued, SPU_CD_RING_FRAMES);
    EXPECT_EQ(info.cd_overflow, 47200u);
    spu_cd_audio_push(cd.data(), 10);  // drops the 10 oldest
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_overflow, 47210u);
    std::vector<uint8_t> section(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(section.data());
    int16_t first;
    std::memcpy(&first, &section[4], 2);
    EXPECT_EQ(first, int16_t(47210));
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(cd.data(), 0);
    EXPECT_EQ(spu_cd_queued_frames(), SPU_CD_RING_FRAMES);
}

// Reverb work area at 0x70000: one comb tap at the write position, all-pass filters that pass their input, output
// volume 0x7FFF. An impulse of 0x4000 placed 0x20 bytes ahead reaches the output on the 17th reverb step.
class spu_reverb : public SpuTest {
protected:
    void configure(uint16_t ctrl) {
        reg(kRevBase, 0xE000);
        reg(0x184, 0x7FFF);
        reg(0x186, 0x7FFF);
        reg(0x1C6, 0x4000);  // vCOMB1
        for (uint32_t off : {0x1D4u, 0x1D6u, 0x1E4u, 0x1E6u}) reg(off, 0x1000);  // SAME/DIFF far away
        reg(0x1F4, 0x10);  // mLAPF1
        reg(0x1F6, 0x30);  // mRAPF1
        reg(0x1F8, 0x20);  // mLAPF2
        reg(0x1FA, 0x40);  // mRAPF2
        reg(kVolL, 0x3FFF);
        reg(kVolR, 0x3FFF);
        reg(kCtrl, ctrl);
    }
    std::vector<int16_t> left_outputs(uint32_t n) {
        frames(n);
        std::vector<int16_t> out = pop_all(), left;
        for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
        return left;
    }
};

TEST_F(spu_reverb, impulse_through_the_comb_at_half_rate) {
    upload(0x70020, {0x00, 0x40});
    configure(kEnable | 0x80);
    std::vector<int16_t> left = left_outputs(38);
    // Step s runs on frame 2s + 2; its output is averaged with the previous one on that frame and held on the next.
    std::vector<int16_t> expect(38, 0);
    expect[33] = 4094;  // (0 + 8191) / 2, then x 0x7FFE >> 15
    expect[34] = 8190;
    expect[35] = 4094;
    EXPECT_EQ(left, expect);
}

TEST_F(spu_reverb, master_enable_off_reads_but_never_writes) {
    upload(0x70120, {0x00, 0x40});  // on the second all-pass tap: read straight into the output
    configure(kEnable);
    std::vector<uint8_t> before(0x10000), after(0x10000);
    spu_ram_peek(0x70000, before.data(), 0x10000);
    std::vector<int16_t> left = left_outputs(38);
    spu_ram_peek(0x70000, after.data(), 0x10000);
    EXPECT_EQ(after, before);
    EXPECT_EQ(left[33], int16_t((8191 * 0x7FFE) >> 15));
    EXPECT_EQ(left[34], int16_t((16383 * 0x7FFE) >> 15));
    EXPECT_EQ(g_spu.rev_cur, 0x70000u + 2 * 19);
}

// Reverb reads test the interrupt address even while the reverb is off and its output volumes are 0, the case the
// mix otherwise leaves out; with the interrupt disabled nothing fires. The address is the first SAME tap's wall
// read at the work area's first step.
TEST_F(spu_reverb, reads_of_a_silent_reverb_still_hit_the_interrupt_address) {
    const struct {
        uint16_t ctrl;
        bool fires;
    } cases[] = {
        {kEnable | CTRL_IRQ, true},
        {kEnable | CTRL_IRQ | 0x80, true},
        {kEnable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ctrl);
        SetUp();
        reg(kRevBase, 0xE000);
        reg(0x1E0, 0x10);  // dLSAME: 0x80 bytes into the area, where no voice or capture write goes
        reg(kIrqAddr, (0x70000 + 0x80) / 8);
        reg(kCtrl, c.ctrl);
        frames(4);
        EXPECT_EQ(get(kStat) & 0x40, c.fires ? 0x40 : 0);
        EXPECT_EQ(i_stat & 0x200, c.fires ? 0x200u : 0u);
    }
}

// A scene that runs every part of the mix over a few thousand frames, with register writes between runs of very
// different lengths: looping, one-shot and released voices still walking their samples, a noise voice, voices in both
// key halves, clamped pitch, volume sweeps on voices and the main volume, reverb with taps past the end of a small work
// area, CD input through the reverb, private voices with and without reverb, and the reverb switched off, then
// silenced. Its output, the final sound RAM, the voices' positions and envelopes and the end flags have a golden
// checksum: a change to how the mix is computed that changes one sample shows here.
TEST_F(spu_render, a_busy_scene_mixes_to_the_golden_output) {
    std::vector<uint8_t> sample;
    for (uint32_t b = 0; b < 8; b++) {
        std::vector<uint8_t> blk = block(uint8_t((b % 5) << 4 | (b * 3) % 13), b == 2 ? 0x04 : b == 7 ? 0x03 : 0,
                                         uint8_t(0x17 * (b + 1)));
        for (uint32_t i = 2; i < 16; i++) blk[i] = uint8_t(blk[i] * (i + 3) + b);
        sample.insert(sample.end(), blk.begin(), blk.end());
    }
    upload(0x1000, sample);
    sample[16 * 7 + 1] = 0x01;  // the copy at 0x2000 ends without repeating
    upload(0x2000, sample);
    static const uint8_t kBankData[64] = {0x12, 0x02, 0x35, 0x7F, 0x80, 0x11, 0xEE, 0x42, 0x24, 0x99, 0x00, 0x31,
                                          0x77, 0x66, 0x55, 0x44, 0x21, 0x03, 0x9A, 0xBC, 0xDE, 0xF0, 0x13, 0x57};
    ASSERT_EQ(spu_register_sample_bank(3, kBankData, sizeof kBankData), 1);

    const struct {
        uint32_t voice, address;
        uint16_t pitch, vol_l, vol_r, adsr_lo, adsr_hi;
    } voices[] = {
        {0, 0x1000, 0x1000, 0x3FFF, 0x2000, 0x80FF, 0x1FC4},  // looping, full level at once
        {1, 0x2000, 0x0C00, 0x9F20, 0x9020, 0x1A2F, 0x8A85},  // one-shot, sweeping volumes, exponential envelope
        {3, 0x1000, 0x2345, 0x1800, 0x3000, 0x0F00, 0x5FC3},  // the noise voice
        {5, 0x2000, 0x0800, 0x2000, 0x2000, 0x00FF, 0x0002},  // keyed off later, walks on
        {9, 0x1000, 0x5000, 0x1000, 0x1000, 0x00FF, 0x1FC0},  // pitch above the fastest rate
        {17, 0x1000, 0x1A00, 0xE030, 0x4000, 0x20FF, 0x1FD0},  // high key half, exponential sweep down
    };
    for (const auto& v : voices) {
        setup_voice(v.voice, v.address, v.adsr_lo, v.adsr_hi);
        voice_reg(v.voice, V_PITCH, v.pitch);
        voice_reg(v.voice, V_VOL_L, v.vol_l);
        voice_reg(v.voice, V_VOL_R, v.vol_r);
    }
    reg(kNoise, 1u << 3);
    reg(kCtrl, kEnable | 0x4000 | (5 << 10) | (2 << 8) | CTRL_REVERB | CTRL_CD_REVERB | CTRL_CD);
    reg(kRevOn, 0x0009);
    reg(kRevOn + 2, 0xFF02);  // voice 17; the bits above voice 23 reach no voice
    reg(kRevBase, 0xFC00);    // 0x2000 bytes of work area
    for (uint32_t r = 0x1C0; r < 0x200; r += 2) reg(r, (r * 0x2B1) & 0x7FF);  // taps, some past the area's end
    reg(0x1C4, 0x5000);  // vIIR
    reg(0x1C6, 0x3000);  // vCOMB1..4
    reg(0x1C8, 0xD000);
    reg(0x1CA, 0x2800);
    reg(0x1CC, 0x1000);
    reg(0x1CE, 0x6000);  // vWALL
    reg(0x1D0, 0x4000);  // vAPF1, vAPF2
    reg(0x1D2, 0xC000);
    reg(0x1FC, 0x7000);  // vLIN, vRIN
    reg(0x1FE, 0x6800);
    reg(0x184, 0x3000);  // reverb output volumes
    reg(0x186, 0xD000);
    reg(kVolL, 0x3000);  // main volumes: a fixed level and a slow exponential sweep down from one
    reg(kVolR, 0x3000);
    reg(kVolR, 0xE05A);
    reg(kCdVolL, 0x5000);
    reg(kCdVolR, 0x3000);
    std::vector<int16_t> cd(2 * 3000);
    for (size_t i = 0; i < cd.size(); i++) cd[i] = int16_t((i * 7919) % 40000 - 20000);
    spu_cd_audio_push(cd.data(), 3000);

    uint32_t crc = 0xFFFFFFFFu;
    auto run = [&](uint32_t n) {
        frames(n);
        const std::vector<int16_t> out = pop_all();
        crc = crc32_update(crc, out.data(), out.size() * 2);
    };
    key_on(0);
    key_on(1);
    key_on(3);
    key_on(5);
    run(1);
    key_on(9);
    key_on(17);
    run(37);
    const uint16_t private_regs[8] = {0x2000, 0x1800, 0x0E00, 0, 0x00FF, 0x1FC1, 0, 0};
    ASSERT_EQ(spu_private_voice_play(2, 3, private_regs, 2), 1);  // through the reverb
    ASSERT_EQ(spu_private_voice_play(5, 3, private_regs, 0), 1);  // dry
    run(700);
    key_off(5);
    key_off(17);
    run(2500);
    reg(kCtrl, kEnable | 0x4000 | CTRL_CD);  // reverb off: it still reads and plays through its volumes
    run(300);
    reg(0x184, 0);
    reg(0x186, 0);
    run(1200);
    key_on(1);
    run(5);
    for (uint32_t v = 0; v < kHwVoices; v++) {  // where each voice is in its sample, and its envelope
        const SpuVoiceState state = voice(v);
        const uint32_t fields[] = {state.on, state.current_address, state.flags_position, state.pitch_counter,
                                   state.envelope_level, state.envelope_phase};
        crc = crc32_update(crc, fields, sizeof fields);
    }
    const uint16_t endx[2] = {get(kEndx), get(kEndx + 2)};
    crc = crc32_update(crc, endx, sizeof endx);
    crc = crc32_update(crc, g_spu.ram, SPU_RAM_BYTES);
    EXPECT_EQ(~crc, 0x1C962825u) << std::hex << ~crc;
}

// ---------------------------------------------------------------- snapshot

using spu_snapshot = SpuTest;

TEST_F(spu_snapshot, round_trip_keeps_voices_and_the_clock_phase) {
    upload(0x1000, block(0x1C, 0x07, 0x31));
    setup_voice(5, 0x1000, kAdsrLo, kAdsrHi);
    reg(kCtrl, kEnable | 0x80);
    reg(kRevOn, 1 << 5);
    key_on(5);
    frames(40);
    psx_cycle_count += 300;  // mid-frame
    ASSERT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);
    std::vector<uint8_t> a(SPU_SNAPSHOT_BYTES), b(SPU_SNAPSHOT_BYTES);
    spu_snapshot_write(a.data());
    uint32_t phase;
    std::memcpy(&phase, &a[SPU_SNAPSHOT_BYTES - 4], 4);
    EXPECT_EQ(phase, 300u);
    std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    SpuPartDigests d1, d2;
    spu_snapshot_part_digests(&d1);
    spu_output_flush();
    frames(50);
    const std::vector<int16_t> expect_next = pop_all();

    spu_init();
    psx_cycle_count += 5000;
    std::memcpy(spu_get_ram_ptr(), ram.data(), SPU_RAM_BYTES);  // sound RAM travels in its own section
    ASSERT_EQ(spu_snapshot_read(a.data(), uint32_t(a.size())), 1);
    spu_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    spu_snapshot_part_digests(&d2);
    EXPECT_EQ(d1.registers, d2.registers);
    EXPECT_EQ(d1.voices, d2.voices);
    EXPECT_EQ(d1.rest, d2.rest);
    frames(50);
    EXPECT_EQ(pop_all(), expect_next);

    // Without the phase the clock anchors at the current cycle.
    ASSERT_EQ(spu_snapshot_read(a.data(), SPU_SNAPSHOT_BYTES - 4), 1);
    psx_cycle_count += 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
}

// The frame grid runs from guest cycle 0: wherever the first catch-up falls (the guest's first access, or a save
// taken before it), later frames land on the same cycles, and a snapshot records the same phase.
TEST_F(spu_snapshot, the_frame_grid_does_not_depend_on_the_first_catch_up) {
    for (const uint64_t first : {uint64_t(0), uint64_t(1000), uint64_t(5 * SPU_CYCLES_PER_FRAME + 13)}) {
        SCOPED_TRACE(first);
        psx_cycle_count = 0;
        spu_init();
        psx_cycle_count = first;
        spu_catch_up();
        psx_cycle_count = 20 * SPU_CYCLES_PER_FRAME + 100;
        std::vector<uint8_t> section(SPU_SNAPSHOT_BYTES);
        spu_snapshot_write(section.data());
        uint32_t phase;
        std::memcpy(&phase, &section[SPU_SNAPSHOT_BYTES - 4], 4);
        EXPECT_EQ(phase, 100u);
    }
}

TEST_F(spu_snapshot, refuses_bad_sections_and_changes_nothing) {
    std::vector<uint8_t> good(SPU_SNAPSHOT_BYTES), now(SPU_SNAPSHOT_BYTES);
    reg(0x1C0, 0x1234);
    spu_snapshot_write(good.data());

    std::vector<uint8_t> bad = good;
    const uint32_t bank_offset = 512 + 3 * 114 + 12;
    bad[bank_offset] = 32;
    EXPECT_STREQ(spu_snapshot_problem(bad.data(), uint32_t(bad.size())),
                 "sound chip voice 3: sample bank 32 above 31 at byte 866");
    reg(0x1C0, 0x9999);
    EXPECT_EQ(spu_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
    EXPECT_EQ(get(0x1C0), 0x9999);  // nothing restored
    EXPECT_STREQ(spu_snapshot_problem(good.data(), 3000), "sound chip section has an unknown size (3000 bytes)");
    EXPECT_EQ(spu_snapshot_problem(good.data(), 3312), nullptr);
    EXPECT_EQ(spu_snapshot_read(good.data(), 3315), 0);
}

TEST_F(spu_snapshot, private_voices_use_the_long_form) {
    std::vector<uint8_t> bank_data(64, 0);
    bank_data[1] = 0x07;
    bank_data[2] = 0x11;
    ASSERT_EQ(spu_register_sample_bank(5, bank_data.data(), 64), 1);
    EXPECT_EQ(spu_register_sample_bank(5, bank_data.data(), 64), 1);  // identical: accepted
    std::vector<uint8_t> other = bank_data;
    other[3] = 9;
    EXPECT_EQ(spu_register_sample_bank(5, other.data(), 64), 0);  // never replaced
    EXPECT_EQ(spu_register_sample_bank(32, bank_data.data(), 64), 0);
    EXPECT_EQ(spu_register_sample_bank(6, bank_data.data(), 24), 0);

    std::vector<uint8_t> short_form(SPU_SNAPSHOT_BYTES);
    spu_snapshot_write(short_form.data());
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0, 0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(2, 5, regs, 1), 1);
    EXPECT_EQ(spu_private_voice_play(2, 7, regs, 1), 0);  // bank 7 not registered
    EXPECT_EQ(spu_private_voice_active(), 0x4u);
    ASSERT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES_PRIVATE);
    std::vector<uint8_t> long_form(SPU_SNAPSHOT_BYTES_PRIVATE);
    spu_snapshot_write(long_form.data());
    std::vector<uint8_t> bad = long_form;
    bad[3312 + 2 * 131 + 16] = 4;
    EXPECT_STREQ(spu_snapshot_problem(bad.data(), uint32_t(bad.size())),
                 "sound chip private voice 2: mode 4 above 3 at byte 3590");

    ASSERT_EQ(spu_snapshot_read(short_form.data(), uint32_t(short_form.size())), 1);  // forgets private voices
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_BYTES);
    ASSERT_EQ(spu_snapshot_read(long_form.data(), uint32_t(long_form.size())), 1);
    EXPECT_EQ(spu_private_voice_active(), 0x4u);
    spu_private_voice_stop(0x4);
    EXPECT_EQ(events().back().kind, SPU_EV_KEY_OFF);
    EXPECT_EQ(events().back().voice, 26);

    const uint32_t epoch = spu_sample_bank_epoch();
    spu_init();
    EXPECT_NE(spu_sample_bank_epoch(), epoch);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 5), 0);  // banks are freed at reset
}

TEST_F(spu_snapshot, a_bound_bank_serves_one_key_on) {
    std::vector<uint8_t> bank_data = block(0x0C, 0x07, 0x33);  // samples of 3, looping
    ASSERT_EQ(spu_register_sample_bank(3, bank_data.data(), 16), 1);
    EXPECT_EQ(spu_bind_next_voice_bank(0, 4), 0);   // not registered
    EXPECT_EQ(spu_bind_next_voice_bank(24, 3), 0);  // hardware voices only
    ASSERT_EQ(spu_bind_next_voice_bank(0, 3), 1);
    setup_voice(0, 0x0000, 0, 0);  // sound RAM at 0 is silent
    reg(kCtrl, kEnable);
    key_on(0);
    frames(4);
    EXPECT_EQ(g_spu.voices[0].bank, 3u);
    EXPECT_EQ(g_spu.voices[0].block[0], 3);
    key_on(0);  // the binding went with the first key-on: sound RAM again
    frames(1);
    EXPECT_EQ(g_spu.voices[0].bank, 0u);
    EXPECT_EQ(g_spu.voices[0].block[0], 0);

    const uint16_t regs[8] = {0x1000, 0x1000, 0x1000, 0, 0, 0, 0, 0};
    ASSERT_EQ(spu_private_voice_play(0, 3, regs, 0), 1);
    ASSERT_EQ(spu_private_voice_volume(0, 0x2000, int16_t(0x8000 | 40)), 1);  // left fixed, right sweeping up
    frames(10);
    EXPECT_EQ(g_spu.sweep_voice[24][0].level, 0x4000);
    EXPECT_EQ(g_spu.sweep_voice[24][1].level, 0x2000 + 140);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
}

TEST_F(spu_snapshot, private_voice_past_its_bank_plays_silence_and_stops) {
    std::vector<uint8_t> bank_data(16, 0x22);
    bank_data[0] = 0x0C;
    bank_data[1] = 0x03;  // loop end with repeat
    ASSERT_EQ(spu_register_sample_bank(1, bank_data.data(), 16), 1);
    const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0, 0, 0, 0x100};  // repeat at byte 0x800: past the end
    reg(kCtrl, kEnable);
    reg(kVolL, 0x3FFF);
    ASSERT_EQ(spu_private_voice_play(0, 1, regs, 0), 1);
    frames(28);
    EXPECT_EQ(spu_private_voice_active(), 1u);
    frames(29);  // the loop lands past the bank: the silent end block releases the voice at level 0
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

TEST_F(spu_snapshot, cd_ring_section) {
    const int16_t cd[6] = {1, 2, 3, 4, 5, 6};
    spu_cd_audio_push(cd, 3);
    std::vector<uint8_t> section(spu_cd_snapshot_bytes());
    ASSERT_EQ(section.size(), 16u);
    spu_cd_snapshot_write(section.data());
    spu_cd_audio_reset();
    g_spu_cd_restored = 0;
    ASSERT_EQ(spu_cd_snapshot_read(section.data(), uint32_t(section.size())), 1);
    EXPECT_EQ(g_spu_cd_restored, 1);
    EXPECT_EQ(spu_cd_queued_frames(), 3u);
    EXPECT_EQ(spu_cd_snapshot_read(section.data(), 12), 0);  // length disagrees with the count
    EXPECT_STREQ(spu_cd_snapshot_problem(section.data(), 12), "CD audio input: 3 frames need 16 bytes, the section has 12");
    uint8_t too_many[4];
    const uint32_t n = SPU_CD_RING_FRAMES + 1;
    std::memcpy(too_many, &n, 4);
    EXPECT_EQ(spu_cd_snapshot_read(too_many, 4), 0);
    EXPECT_STREQ(spu_cd_snapshot_problem(too_many, 4), "CD audio input: frame count 352801 at byte 0 above 352800");
}

// ---------------------------------------------------------------- diagnostics

TEST_F(spu_snapshot, event_ring_returns_the_newest_oldest_first) {
    upload(0x1000, block(0x0C, 0x07, 0x11));
    for (uint32_t v = 0; v < 3; v++) setup_voice(v, 0x1000, 0, 0);
    reg(kKon, 0x7);
    SpuEvent ev[10];
    ASSERT_EQ(spu_event_get(ev, 10), 3u);
    EXPECT_EQ(ev[0].voice, 0);
    EXPECT_EQ(ev[2].voice, 2);
    EXPECT_EQ(ev[2].seq, 2u);
    EXPECT_EQ(ev[1].pitch, 0x1000);
    EXPECT_EQ(spu_event_get(nullptr, 10), 0u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

}  // namespace

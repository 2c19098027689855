// The SPU's state, shared by the register file (spu.cpp), the voices (spu_voice.cpp), frame rendering (spu_mix.cpp)
// and the snapshot, mod and diagnostic side (spu_snapshot.cpp). Nothing outside hw/spu*.cpp includes this.
#pragma once

#include <cstdint>

#include "hw/spu/spu.h"

constexpr uint32_t kSpuRamMask = SPU_RAM_BYTES - 1;
constexpr int kHwVoices = 24;
constexpr int kAllVoices = 48;
constexpr uint32_t kBatchFrames = 2048;
constexpr uint32_t kBanks = 32;  // 1..31 usable

// Register indexes (address - 0x1F801C00) / 2.
enum : uint32_t {
    R_MAIN_L = 0x180 / 2, R_MAIN_R = 0x182 / 2, R_REV_OUT_L = 0x184 / 2, R_REV_OUT_R = 0x186 / 2,
    R_KON_LO = 0x188 / 2, R_KON_HI = 0x18A / 2, R_KOFF_LO = 0x18C / 2, R_KOFF_HI = 0x18E / 2,
    R_PMON_LO = 0x190 / 2, R_PMON_HI = 0x192 / 2, R_NOISE_LO = 0x194 / 2, R_NOISE_HI = 0x196 / 2,
    R_REV_ON_LO = 0x198 / 2, R_REV_ON_HI = 0x19A / 2, R_ENDX_LO = 0x19C / 2, R_ENDX_HI = 0x19E / 2,
    R_REV_BASE = 0x1A2 / 2, R_IRQ_ADDR = 0x1A4 / 2, R_XFER_ADDR = 0x1A6 / 2, R_XFER_DATA = 0x1A8 / 2,
    R_CTRL = 0x1AA / 2, R_XFER_CTRL = 0x1AC / 2, R_STAT = 0x1AE / 2, R_CD_VOL_L = 0x1B0 / 2, R_CD_VOL_R = 0x1B2 / 2,
    R_CUR_MAIN_L = 0x1B8 / 2, R_CUR_MAIN_R = 0x1BA / 2, R_REVERB = 0x1C0 / 2,
};
// Per-voice register offsets (halfwords).
enum : uint32_t { V_VOL_L = 0, V_VOL_R = 1, V_PITCH = 2, V_START = 3, V_ADSR_LO = 4, V_ADSR_HI = 5, V_LEVEL = 6, V_REPEAT = 7 };

// Control register bits.
constexpr uint16_t CTRL_ENABLE = 0x8000, CTRL_REVERB = 0x0080, CTRL_IRQ = 0x0040, CTRL_CD_REVERB = 0x0004,
                   CTRL_CD = 0x0001;

enum : uint8_t { PH_ATTACK = 0, PH_DECAY = 1, PH_SUSTAIN = 2, PH_RELEASE = 3 };

struct SpuSweep {
    int16_t level;
    uint32_t counter;
};

struct SpuVoice {
    uint32_t on, cur_addr, repeat_addr, bank, next_bank;
    int16_t block[28];
    int16_t prev[3];
    int32_t position;
    uint32_t pitch_counter;
    int16_t hist1, hist2;
    uint8_t flags;
    uint16_t env_level;
    int32_t env_counter;
    uint8_t env_phase;
};

struct SpuBank {
    uint8_t* data;
    uint32_t length;
};

struct SpuState {
    uint16_t regs[256];
    uint8_t ram[SPU_RAM_BYTES];
    uint32_t transfer_addr, key_on_count, endx_latch, kon_latch, koff_latch;
    uint8_t irq_flag;

    SpuVoice voices[kAllVoices];
    SpuSweep sweep_voice[kAllVoices][2];
    SpuSweep sweep_main[2];
    uint16_t private_regs[kHwVoices][8];
    uint8_t private_modes[kHwVoices];
    bool private_in_use;

    uint16_t noise_level;
    int32_t noise_timer;

    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_held_l, rev_held_r, rev_out_l, rev_out_r;
    uint32_t capture_pos;

    // Clock.
    uint64_t clock;
    uint32_t anchor_phase;  // the phase of the last anchor (a state section's, a load's re-anchor)
    bool clock_valid, catching_up;

    // CD audio input ring.
    int16_t cd_ring[SPU_CD_RING_FRAMES * 2];
    uint32_t cd_read, cd_write, cd_count;
    uint64_t cd_pushed, cd_overflow, cd_underflow;

    // Output ring.
    uint32_t out[SPU_OUTPUT_FRAMES];
    uint32_t out_head, out_count;
    uint64_t out_drops;

    // Statistics.
    uint64_t frames, nonsilent_frames;
    int32_t last_peak, peak;

    int (*gate)(void);
    void (*overlay)(int16_t*, int32_t);

    // Mod sample banks.
    SpuBank banks[kBanks];
    uint32_t bank_epoch;

    // Event ring (the entries live in spu.cpp; only the sequence is reset).
    uint64_t event_seq;
};

extern SpuState g_spu;

// spu.cpp
void spu_irq_check(uint32_t address, uint32_t length);
void spu_record_event(uint8_t kind, uint32_t voice, uint32_t value);
inline int16_t spu_effective_volume(uint16_t reg, const SpuSweep& sweep) {
    return (reg & 0x8000) ? sweep.level : int16_t(uint16_t(reg << 1));
}

// spu_voice.cpp
extern const int16_t spu_gauss_table[512];

// What a run of frames needs of the voice registers. The guest writes registers only between catch-ups, so these
// hold for a whole batch: a voice left out of `live` is idle and stays idle (only a key-on wakes it); a voice in it
// may still fall idle on the way, which spu_voice_sample sees.
struct SpuVoicePlan {
    uint64_t live;               // bit v: voice v may sound or walk its sample
    uint64_t noise;              // bit v: voice v plays the noise generator
    uint64_t reverb;             // bit v: voice v feeds the reverb
    uint16_t pitch[kAllVoices];  // clamped as spu_voice_pitch
    uint16_t volume[kAllVoices][2];
    uint16_t adsr[kAllVoices][2];  // the envelope registers, low then high
    uint32_t sweep_count;        // volume registers in sweep mode, stepped each frame while any voice is live
    struct {
        uint16_t reg;
        SpuSweep* sweep;
    } sweeps[kAllVoices * 2];
};
void spu_voice_plan(SpuVoicePlan& plan);
void spu_voice_plan_check(const SpuVoicePlan& plan);  // Debug builds: the plan against the registers now
void spu_voice_step_sweeps(const SpuVoicePlan& plan);
struct SpuShadowVoiceTap;
// Voice v after the envelope, before volume.
int32_t spu_voice_sample(uint32_t v, const SpuVoicePlan& plan, SpuShadowVoiceTap* tap);
bool spu_voice_idle(const SpuVoice& voice, uint32_t v);
void spu_sweep_step(uint16_t reg, SpuSweep& sweep);
void spu_noise_step(void);
void spu_decode_block(SpuVoice& voice, const uint8_t* block);
uint16_t spu_voice_pitch(uint32_t v);
uint16_t spu_voice_reg(uint32_t v, uint32_t index);

// spu_mix.cpp
void spu_clock_anchor(uint32_t phase);  // re-anchor at now - phase; empties the output ring
void spu_cd_clear(void);
void spu_mix_reset(void);

// spu_snapshot.cpp
void spu_banks_reset(void);

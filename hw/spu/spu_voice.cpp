// SPU voices: ADPCM block decoding, Gaussian interpolation, ADSR envelopes, volume sweeps and the noise generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/spu/spu_internal.h"
#include "hw/spu/spu_shadow.h"

namespace {

SpuState& g = g_spu;

constexpr int32_t kFilterPos[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilterNeg[5] = {0, 0, -52, -55, -60};
// Loop end without repeat and 28 zero samples: what a missing or too short bank plays.
constexpr uint8_t kSilentBlock[16] = {0x00, 0x01};

int16_t clamp16(int32_t x) { return int16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x); }

// One rate step shared by the envelope and the volume sweeps; returns the new level (0..0x7FFF).
// `last_rate` is the rate at which a zero increment stays zero (the phase's never-moving rate).
int32_t rate_tick(uint32_t r, bool decrease, bool exponential, int32_t level, int32_t& counter, uint32_t last_rate,
                  bool* stepped) {
    const int32_t base = decrease ? int32_t(r & 3) - 8 : 7 - int32_t(r & 3);
    int32_t step;
    uint32_t inc;
    if (r < 44) {
        step = base * (1 << (11 - r / 4));
        inc = 0x8000;
    } else {
        step = base;
        inc = 0x8000u >> (r / 4 - 11);
    }
    if (exponential && decrease) step = int32_t((int64_t(step) * level) >> 15);
    if (exponential && !decrease && level > 0x5FFF) {
        if (r < 40) step >>= 2;
        else if (r < 44) { step >>= 1; inc >>= 1; }
        else inc >>= 2;
    }
    if (inc == 0 && r < last_rate) inc = 1;
    counter += int32_t(inc);
    if (stepped) *stepped = false;
    if (!(counter & 0x8000)) return level;
    counter = 0;
    if (stepped) *stepped = true;
    int32_t next = level + step;
    if (next > 0x7FFF) next = 0x7FFF;
    if (next < 0) next = 0;
    return next;
}

void envelope_tick(SpuVoice& voice, uint16_t lo, uint16_t hi) {
    if (voice.env_phase == PH_ATTACK && voice.env_level == 0x7FFF) voice.env_phase = PH_DECAY;
    int32_t level = voice.env_level;
    bool stepped = false;
    switch (voice.env_phase) {
    case PH_ATTACK:
        level = rate_tick((lo >> 8) & 0x7F, false, lo & 0x8000, level, voice.env_counter, 127, nullptr);
        break;
    case PH_DECAY:
        level = rate_tick(((lo >> 4) & 0xF) * 4, true, true, level, voice.env_counter, 128, &stepped);
        if (stepped && level < int32_t(((lo & 0xF) + 1) * 0x800)) voice.env_phase = PH_SUSTAIN;
        break;
    case PH_SUSTAIN:
        level = rate_tick((hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, level, voice.env_counter, 127, nullptr);
        break;
    default:
        level = rate_tick((hi & 0x1F) * 4, true, hi & 0x20, level, voice.env_counter, 124, nullptr);
        break;
    }
    voice.env_level = uint16_t(level);
}

const uint8_t* block_source(const SpuVoice& voice, uint32_t a) {
    if (voice.bank == 0) {
        spu_irq_check(a, 16);
        return g.ram + a;
    }
    if (voice.bank < kBanks) {
        const SpuBank& bank = g.banks[voice.bank];
        if (bank.data && bank.length >= 16 && bank.length - 16 >= a) return bank.data + a;
    }
    return kSilentBlock;
}

void fetch_block(SpuVoice& voice, uint32_t v) {
    if (voice.flags & 1) {
        voice.cur_addr = voice.repeat_addr & kSpuRamMask;
        if (!(voice.flags & 2)) {
            if (voice.on) spu_record_event(SPU_EV_END, v, voice.cur_addr);
            voice.env_phase = PH_RELEASE;
            voice.env_counter = 0;
            voice.env_level = 0;
        } else if (voice.on) {
            spu_record_event(SPU_EV_LOOP, v, voice.repeat_addr);
        }
    }
    uint32_t a = voice.cur_addr & kSpuRamMask;
    uint32_t next = (a + 16) & kSpuRamMask;
    if (a + 16 > SPU_RAM_BYTES) {
        a = 0;
        next = 16;
    }
    const uint8_t* block = block_source(voice, a);
    spu_decode_block(voice, block);
    if (block[1] & 4) {
        voice.repeat_addr = a;
        if (v < kHwVoices) g.regs[v * 8 + V_REPEAT] = uint16_t(a / 8);
    }
    voice.flags = block[1];
    voice.position = 0;
    voice.cur_addr = next;
    if (v < kHwVoices && (voice.flags & 1)) g.endx_latch |= 1u << v;
}

void advance(SpuVoice& voice, uint32_t pitch) {
    voice.pitch_counter += pitch;
    while (voice.pitch_counter >= 4096 && voice.position <= 27) {
        voice.pitch_counter -= 4096;
        voice.position++;
    }
}

bool noise_voice(uint32_t v) {
    if (v >= kHwVoices) return g.private_modes[v - kHwVoices] & 1;
    return (uint32_t(g.regs[R_NOISE_LO]) | uint32_t(g.regs[R_NOISE_HI]) << 16) & (1u << v);
}

int16_t block_at(const SpuVoice& voice, int32_t k) { return k < 0 ? voice.prev[k + 3] : voice.block[k]; }

void fill_tap(const SpuVoice& voice, uint32_t v, SpuShadowVoiceTap& tap) {
    for (int k = 0; k < 4; k++) {
        int32_t at = voice.position - 1 + k;
        at = at < 0 ? 0 : at > 27 ? 27 : at;
        tap.samples[k] = voice.block[at];
    }
    tap.fraction = float(voice.pitch_counter) / 4096.0f;
    tap.level = voice.env_level;
    tap.vol_left = int16_t(spu_effective_volume(spu_voice_reg(v, V_VOL_L), g.sweep_voice[v][0]) >> 1);
    tap.vol_right = int16_t(spu_effective_volume(spu_voice_reg(v, V_VOL_R), g.sweep_voice[v][1]) >> 1);
    tap.active = 1;
}

}  // namespace

const int16_t spu_gauss_table[512] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7, 8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24, 25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56, 58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111, 116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199, 205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328, 338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512, 525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761, 779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089, 1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508, 1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031, 2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668, 2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427, 3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315, 4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332, 5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475, 6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735, 7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097, 9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542, 10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045, 12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577, 13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104, 15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592, 16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001, 18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295, 19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439, 20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399, 21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148, 22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662, 22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927, 22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

uint16_t spu_voice_reg(uint32_t v, uint32_t index) {
    return v < kHwVoices ? g.regs[v * 8 + index] : g.private_regs[v - kHwVoices][index];
}

// 0x4000 (four samples a frame) is the fastest rate: higher values play at it rather than wrapping towards a stop.
uint16_t spu_voice_pitch(uint32_t v) {
    const uint16_t pitch = spu_voice_reg(v, V_PITCH);
    return pitch > 0x4000 ? 0x4000 : pitch;
}

bool spu_voice_idle(const SpuVoice& voice, uint32_t v) {
    if (voice.on) return false;
    return v >= kHwVoices || (spu_voice_pitch(v) == 0 && voice.position <= 27);
}

void spu_decode_block(SpuVoice& voice, const uint8_t* block) {
    uint32_t shift = block[0] & 0xF;
    if (shift > 12) shift = 12;
    const uint32_t filter = block[0] >> 4;
    const int32_t f0 = block[0] > 0x4F ? 0 : kFilterPos[filter];
    const int32_t f1 = block[0] > 0x4F ? 0 : kFilterNeg[filter];
    voice.prev[0] = voice.block[25];
    voice.prev[1] = voice.block[26];
    voice.prev[2] = voice.block[27];
    int32_t h1 = voice.hist1, h2 = voice.hist2;
    for (int i = 0; i < 28; i++) {
        const uint8_t byte = block[2 + i / 2];
        const int32_t nibble = int32_t(int8_t(uint8_t((i & 1 ? byte >> 4 : byte & 0xF) << 4)) >> 4);
        const int32_t s = clamp16(((nibble * 4096) >> shift) + ((f0 * h1 + f1 * h2 + 32) >> 6));
        voice.block[i] = int16_t(s);
        h2 = h1;
        h1 = s;
    }
    voice.hist1 = int16_t(h1);
    voice.hist2 = int16_t(h2);
}

void spu_voice_plan(SpuVoicePlan& plan) {
    plan.live = plan.noise = 0;
    plan.reverb = (uint32_t(g.regs[R_REV_ON_LO]) | uint32_t(g.regs[R_REV_ON_HI]) << 16) & 0xFFFFFFu;
    plan.sweep_count = 0;
    const uint32_t count = g.private_in_use ? kAllVoices : kHwVoices;
    for (uint32_t v = 0; v < count; v++) {
        plan.pitch[v] = spu_voice_pitch(v);
        if (!spu_voice_idle(g.voices[v], v)) plan.live |= uint64_t(1) << v;
        if (noise_voice(v)) plan.noise |= uint64_t(1) << v;
        if (v >= kHwVoices && (g.private_modes[v - kHwVoices] & 2)) plan.reverb |= uint64_t(1) << v;
        plan.adsr[v][0] = spu_voice_reg(v, V_ADSR_LO);
        plan.adsr[v][1] = spu_voice_reg(v, V_ADSR_HI);
        for (uint32_t side = 0; side < 2; side++) {
            const uint16_t reg = spu_voice_reg(v, side);
            plan.volume[v][side] = reg;
            if (reg & 0x8000) plan.sweeps[plan.sweep_count++] = {reg, &g.sweep_voice[v][side]};
        }
    }
}

void spu_voice_plan_check(const SpuVoicePlan& plan) {
#ifndef NDEBUG
    SpuVoicePlan now;
    spu_voice_plan(now);
    const char* wrong = nullptr;
    if (now.live & ~plan.live) wrong = "an idle voice woke";
    else if (now.noise != plan.noise || now.reverb != plan.reverb || now.sweep_count != plan.sweep_count)
        wrong = "the noise, reverb or sweep bits moved";
    const uint32_t count = g.private_in_use ? kAllVoices : kHwVoices;
    for (uint32_t v = 0; v < count && !wrong; v++)
        if (now.pitch[v] != plan.pitch[v] || std::memcmp(now.volume[v], plan.volume[v], sizeof now.volume[v]) ||
            std::memcmp(now.adsr[v], plan.adsr[v], sizeof now.adsr[v]))
            wrong = "a pitch, volume or envelope register moved";
    if (!wrong) return;
    std::fprintf(stderr, "vexlan: SPU voice plan out of step in a batch: %s\n", wrong);
    std::abort();
#else
    (void)plan;
#endif
}

int32_t spu_voice_sample(uint32_t v, const SpuVoicePlan& plan, SpuShadowVoiceTap* tap) {
    SpuVoice& voice = g.voices[v];
    const uint32_t pitch = plan.pitch[v];
    if (!voice.on) {
        if (v >= kHwVoices || (pitch == 0 && voice.position <= 27)) return 0;
        // An off voice keeps walking its sample: it can still set its end flag and fire the interrupt.
        if (voice.position > 27) fetch_block(voice, v);
        advance(voice, pitch);
        return 0;
    }
    if (voice.position > 27) fetch_block(voice, v);
    if (tap) fill_tap(voice, v, *tap);
    int32_t out;
    if ((plan.noise >> v) & 1) {
        out = clamp16((int32_t(int16_t(g.noise_level)) * voice.env_level) >> 15);
    } else {
        const int32_t p = voice.position, i = (voice.pitch_counter >> 4) & 0xFF;
        const int32_t sum = spu_gauss_table[255 - i] * block_at(voice, p - 3) +
                            spu_gauss_table[511 - i] * block_at(voice, p - 2) +
                            spu_gauss_table[256 + i] * block_at(voice, p - 1) + spu_gauss_table[i] * block_at(voice, p);
        const int32_t t = int16_t(uint16_t(uint32_t(sum >> 15)));
        out = clamp16((t * voice.env_level) >> 15);
    }
    envelope_tick(voice, plan.adsr[v][0], plan.adsr[v][1]);
    if (voice.env_phase == PH_RELEASE && voice.env_level == 0) voice.on = 0;
    advance(voice, pitch);
    return out;
}

void spu_sweep_step(uint16_t reg, SpuSweep& sweep) {
    const bool invert = reg & 0x1000;
    int32_t m;
    if (!invert) m = sweep.level < 0 ? 0 : sweep.level;
    else m = sweep.level == -32768 ? 0x7FFF : sweep.level > 0 ? 0 : -sweep.level;
    int32_t counter = int32_t(sweep.counter);
    m = rate_tick(reg & 0x7F, reg & 0x2000, reg & 0x4000, m, counter, 127, nullptr);
    sweep.counter = uint32_t(counter);
    sweep.level = int16_t(invert ? -m : m);
}

void spu_voice_step_sweeps(const SpuVoicePlan& plan) {
    for (uint32_t i = 0; i < plan.sweep_count; i++) spu_sweep_step(plan.sweeps[i].reg, *plan.sweeps[i].sweep);
}

void spu_noise_step(void) {
    const uint16_t ctrl = g.regs[R_CTRL];
    const int32_t step = ((ctrl >> 8) & 3) + 4, period = 0x20000 >> ((ctrl >> 10) & 0xF);
    g.noise_timer -= step;
    if (g.noise_timer >= 0) return;
    const uint32_t l = g.noise_level;
    const uint32_t feedback = ~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
    g.noise_level = uint16_t((l << 1) | feedback);
    g.noise_timer += period;
    if (g.noise_timer < 0) g.noise_timer += period;
}

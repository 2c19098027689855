// Enhanced SPU mix: a float re-mix of the tapped voices with Catmull-Rom interpolation and the verifier that decides
// when it may replace the exact output.
#include "hw/spu/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/spu/spu.h"
#include "runtime/large_table.h"

namespace {

constexpr uint32_t kHistory = 1024;
constexpr uint32_t kDecimate = 64;
constexpr uint32_t kWindowTail = 968;  // entries compared at each lag
constexpr uint32_t kMaxLag = 56;
constexpr float kFollow = 0.0075f;

struct Verifier {
    float followers[4];
    float exact[kHistory][2], enhanced[kHistory][2];
    uint32_t history_count, decimation;
    uint32_t strikes;
    float gain;
    bool calibrated;
    float ratios[3];
    uint32_t ratio_count;
    bool approved;
    uint32_t required_good, good;
    uint64_t degradations;
    char reason[160];
    float last_correlation, last_ratio;
};

struct Shadow {
    int setting;
    int decision = -1;  // cached; -1 until asked
    bool bypass;
    uint64_t last_consumed;
    Verifier v;
    SpuShadowInfo info;
    SpuShadowFrameTap tap[SPU_SHADOW_TAP_FRAMES];
    uint32_t tap_count;
    float out[SPU_SHADOW_TAP_FRAMES][2];
};

Shadow& s_sh = large_table<Shadow>();

void verifier_reset() {
    Verifier& v = s_sh.v;
    std::memset(&v, 0, sizeof v);
    v.gain = 1.0f;
    v.required_good = 1;
}

enum Outcome { GOOD, BAD, SAMPLE };

// Pearson correlation of exact[k0..k0+n) with enhanced[k1..k1+n) on one channel; false when either is flat.
bool pearson(uint32_t ch, uint32_t k0, uint32_t k1, uint32_t n, float& r) {
    const Verifier& v = s_sh.v;
    double ma = 0, mb = 0;
    for (uint32_t i = 0; i < n; i++) {
        ma += v.exact[k0 + i][ch];
        mb += v.enhanced[k1 + i][ch];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (uint32_t i = 0; i < n; i++) {
        const double a = v.exact[k0 + i][ch] - ma, b = v.enhanced[k1 + i][ch] - mb;
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    if (saa <= 1e-12 || sbb <= 1e-12) return false;
    r = float(sab / std::sqrt(saa * sbb));
    return true;
}

void judge_window() {
    Verifier& v = s_sh.v;
    double mean[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < kHistory; i++) {
        mean[0] += v.exact[i][0];
        mean[1] += v.exact[i][1];
        mean[2] += v.enhanced[i][0];
        mean[3] += v.enhanced[i][1];
    }
    for (double& m : mean) m /= kHistory;
    const double level = (mean[0] + mean[1]) / 2;
    if (level < 0.002) return;  // too quiet to judge
    const float ratio = float(((mean[2] + mean[3]) / 2) / level);

    double variance = 0;
    for (uint32_t i = 0; i < kHistory; i++)
        for (uint32_t ch = 0; ch < 2; ch++) variance += (v.exact[i][ch] - mean[ch]) * (v.exact[i][ch] - mean[ch]);
    variance /= kHistory;
    const bool flat = variance <= 1e-10;
    float correlation = 0.0f;
    if (flat) {
        correlation = 1.0f;
    } else {
        bool any = false;
        float best = 0.0f;
        for (int32_t k = int32_t(kMaxLag); k >= 0; k -= 2) {
            float sum = 0.0f;
            int valid = 0;
            for (uint32_t ch = 0; ch < 2; ch++) {
                float r;
                if (pearson(ch, kHistory - kWindowTail, uint32_t(k), kWindowTail, r)) {
                    sum += r;
                    valid++;
                }
            }
            if (!valid) continue;
            const float value = sum / float(valid);
            if (!any || value > best) best = value;
            any = true;
        }
        correlation = any ? best : 0.0f;
    }
    v.last_correlation = correlation;
    v.last_ratio = ratio;

    Outcome outcome;
    if (!v.calibrated && (flat || correlation >= 0.7f)) {
        if (ratio >= 0.85f && ratio <= 1.15f) outcome = GOOD;
        else if (ratio >= 0.2f && ratio <= 5.0f) {
            if (v.ratio_count < 6) outcome = SAMPLE;
            else outcome = (ratio >= 0.55f && ratio <= 1.6f) ? GOOD : BAD;
        } else outcome = BAD;
    } else if (ratio < 0.55f || ratio > 1.6f) {
        outcome = BAD;
    } else {
        outcome = correlation >= 0.5f ? GOOD : BAD;
    }

    switch (outcome) {
    case SAMPLE: {
        v.ratios[v.ratio_count % 3] = ratio;
        v.ratio_count++;
        if (v.ratio_count >= 3) {
            const float m = (v.ratios[0] + v.ratios[1] + v.ratios[2]) / 3.0f;
            bool close = true;
            for (float r : v.ratios) close = close && std::fabs(r - m) <= 0.1f * m;
            if (close) {
                float gain = v.gain / m;
                v.gain = gain < 0.25f ? 0.25f : gain > 4.0f ? 4.0f : gain;
                v.calibrated = true;
                v.strikes = 0;
            }
        }
        break;
    }
    case GOOD:
        if (v.approved) {
            if (v.strikes) v.strikes--;
        } else if (++v.good >= v.required_good) {
            v.approved = true;
            v.strikes = 0;
        }
        break;
    case BAD:
        if (!v.approved) {
            v.good = 0;
        } else if (++v.strikes >= 3) {
            std::snprintf(v.reason, sizeof v.reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                          double(correlation), double(ratio));
            v.required_good = v.required_good * 2 > 16 ? 16 : v.required_good * 2;
            v.approved = false;
            v.good = 0;
            v.strikes = 0;
            v.degradations++;
        }
        break;
    }
}

void verifier_frame(float a, float b, float c, float d) {
    Verifier& v = s_sh.v;
    const float x[4] = {a, b, c, d};
    for (int i = 0; i < 4; i++) v.followers[i] += (std::fabs(x[i]) - v.followers[i]) * kFollow;
    if (++v.decimation < kDecimate) return;
    v.decimation = 0;
    v.exact[v.history_count][0] = v.followers[0];
    v.exact[v.history_count][1] = v.followers[1];
    v.enhanced[v.history_count][0] = v.followers[2];
    v.enhanced[v.history_count][1] = v.followers[3];
    if (++v.history_count < kHistory) return;
    judge_window();
    v.history_count = 0;
}

void enter_bypass() {
    if (!s_sh.bypass) {
        verifier_reset();
        s_sh.info.approved = 0;
        s_sh.info.last_correlation = s_sh.info.last_level_ratio = 0.0f;
        s_sh.info.gain = 1.0f;
        std::snprintf(s_sh.info.reason, sizeof s_sh.info.reason, "CD/XA input uses the complete canonical mix");
        std::fprintf(stderr, "[spu_shadow] CD/XA input: canonical mix immediately\n");
    }
    s_sh.bypass = true;
}

}  // namespace

extern "C" {

void spu_shadow_set_enabled(int32_t on) {
    s_sh.setting = on ? 1 : 0;
    s_sh.decision = -1;
}

int32_t spu_shadow_enabled(void) {
    if (s_sh.decision < 0) {
        const char* e = std::getenv("PSX_AUDIO_SHADOW");
        if (e) s_sh.decision = (e[0] && std::strchr("1oOtTyY", e[0])) ? 1 : 0;
        else s_sh.decision = s_sh.setting;
    }
    return s_sh.decision;
}

void spu_shadow_reset(void) {
    s_sh.bypass = false;
    s_sh.last_consumed = 0;
    verifier_reset();
    s_sh.info = SpuShadowInfo{};
    s_sh.info.state = uint32_t(spu_shadow_enabled());
    s_sh.info.gain = 1.0f;
    s_sh.tap_count = 0;
}

void spu_shadow_process(int16_t* frames, uint32_t count) {
    if (!spu_shadow_enabled() || !frames || count == 0) return;
    const uint32_t queued = spu_cd_queued_frames();
    const uint64_t consumed = spu_cd_pushed_frames() - queued;
    if (queued != 0 || consumed != s_sh.last_consumed) {
        s_sh.last_consumed = consumed;
        if (spu_ctrl_read() & 0x0001) {  // CD audio enabled: the re-mix does not model it
            enter_bypass();
            return;
        }
    }
    s_sh.bypass = false;

    Verifier& v = s_sh.v;
    const bool was_approved = v.approved;
    const uint32_t n = s_sh.tap_count < count ? s_sh.tap_count : count;
    for (uint32_t i = 0; i < n; i++) {
        const SpuShadowFrameTap& f = s_sh.tap[i];
        float left = 0.0f, right = 0.0f;
        if (f.enabled) {
            for (const SpuShadowVoiceTap& t : f.voices) {
                if (!t.active) continue;
                const float p0 = t.samples[0], p1 = t.samples[1], p2 = t.samples[2], p3 = t.samples[3];
                const float a = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
                const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
                const float c = 0.5f * p2 - 0.5f * p0;
                const float fr = t.fraction;
                const float y = (((a * fr + b) * fr + c) * fr + p1) * float(t.level) / 32768.0f;
                left += y * float(t.vol_left) / 16384.0f;
                right += y * float(t.vol_right) / 16384.0f;
            }
            left = float(f.main_left) / 16384.0f * left * v.gain / 32768.0f;
            right = float(f.main_right) / 16384.0f * right * v.gain / 32768.0f;
        }
        s_sh.out[i][0] = left;
        s_sh.out[i][1] = right;
    }
    for (uint32_t i = 0; i < n; i++)
        verifier_frame(frames[2 * i] / 32768.0f, frames[2 * i + 1] / 32768.0f, s_sh.out[i][0], s_sh.out[i][1]);

    SpuShadowInfo& info = s_sh.info;
    info.state = 1;
    info.approved = v.approved;
    info.degradations = v.degradations;
    info.last_correlation = v.last_correlation;
    info.last_level_ratio = v.last_ratio;
    info.gain = v.gain;
    if (was_approved && !v.approved && v.reason[0]) {
        std::memcpy(info.reason, v.reason, sizeof info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", v.reason);
        v.reason[0] = 0;
    }
    if (!v.approved) return;
    for (uint32_t i = 0; i < n; i++)
        for (uint32_t ch = 0; ch < 2; ch++) {
            const float s = s_sh.out[i][ch] * 32768.0f;
            frames[2 * i + ch] = int16_t(s > 32767.0f ? 32767 : s < -32768.0f ? -32768 : int32_t(s));
        }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_sh.info;
}

SpuShadowFrameTap* spu_shadow_tap_buffer(void) { return s_sh.tap; }
uint32_t spu_shadow_tap_count(void) { return s_sh.tap_count; }
void spu_shadow_tap_set_count(uint32_t count) {
    s_sh.tap_count = count < SPU_SHADOW_TAP_FRAMES ? count : SPU_SHADOW_TAP_FRAMES;
}

}  // extern "C"

#include "host/audio_ring.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

void rab_config_defaults(RabConfig* c) {
    *c = RabConfig{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
}

int32_t rab_init(RabState* s, const RabConfig* c) {
    if (!s || !c) return 1;
    if (c->channels != 1 && c->channels != 2) return 2;
    if (c->taps < 4 || c->taps % 2) return 3;
    if (c->phases < 16) return 4;
    if (!(c->in_rate > 0) || !(c->out_rate > 0)) return 5;
    std::memset(s, 0, sizeof *s);
    s->cfg = *c;
    s->half = c->taps / 2;
    const double cutoff = c->out_rate < c->in_rate ? 0.92 * c->out_rate / c->in_rate : 0.92;
    s->bank = static_cast<float*>(std::malloc(sizeof(float) * size_t(c->phases) * size_t(c->taps)));
    if (!s->bank) return 6;
    for (int p = 0; p < c->phases; p++) {
        float* row = s->bank + size_t(p) * size_t(c->taps);
        double sum = 0;
        for (int k = 0; k < c->taps; k++) {
            const double x = double(k + 1 - s->half) - double(p) / c->phases;
            const double w = x / s->half;
            const double window = (w > -1 && w < 1)
                                      ? 0.42 - 0.5 * std::cos(M_PI * (w + 1)) + 0.08 * std::cos(2 * M_PI * (w + 1))
                                      : 0.0;
            const double kernel = std::fabs(x * cutoff) < 1e-9 ? cutoff : std::sin(M_PI * x * cutoff) / (M_PI * x);
            row[k] = float(kernel * window);
            sum += row[k];
        }
        if (sum > 1e-12)
            for (int k = 0; k < c->taps; k++) row[k] = float(row[k] / sum);
    }
    s->capacity = int64_t(std::max(40.0 + c->target_ms, c->max_ms) * c->in_rate / 1000.0) + c->taps + 2;
    s->ring = static_cast<float*>(std::calloc(size_t(s->capacity) * size_t(c->channels), sizeof(float)));
    if (!s->ring) {
        std::free(s->bank);
        s->bank = nullptr;
        return 7;
    }
    s->read = s->half - 1;
    s->step = c->in_rate / c->out_rate;
    return 0;
}

void rab_free(RabState* s) {
    if (!s) return;
    std::free(s->bank);
    std::free(s->ring);
    s->bank = nullptr;
    s->ring = nullptr;
}

double rab_fill_ms(const RabState* s) {
    const double fill = double(s->write) - s->read;
    return (fill > 0 ? fill : 0) * 1000.0 / s->cfg.in_rate;
}

void rab_push(RabState* s, const int16_t* frames, int32_t count) {
    const int ch = s->cfg.channels;
    for (int32_t i = 0; i < count; i++) {
        const uint64_t n = s->write + uint64_t(i);
        if (double(n) - s->read >= double(s->capacity - 1)) {
            s->read += 1.0;  // the oldest frame is overwritten
            s->overflow_frames++;
        }
        float* slot = s->ring + size_t(n % uint64_t(s->capacity)) * size_t(ch);
        for (int c = 0; c < ch; c++) {
            const float v = frames[size_t(i) * size_t(ch) + size_t(c)] / 32768.0f;
            slot[c] = v;
            if (s->fade_left > 0 && c < 2)
                slot[c] = s->fade_from[c] + (v - s->fade_from[c]) * (1.0f - float(s->fade_left) / float(s->fade_length));
        }
        if (s->fade_left > 0) s->fade_left--;
    }
    s->write += uint64_t(count);
    s->frames_pushed += uint64_t(count);
}

void rab_pull(RabState* s, int16_t* out, int32_t count) {
    const RabConfig& c = s->cfg;
    const int ch = c.channels;
    const double fill_ms = rab_fill_ms(s);
    s->last_fill_ms = fill_ms;
    if (!s->playing && fill_ms >= c.target_ms) s->playing = 1;

    double dt_ms = count * 1000.0 / c.out_rate;
    dt_ms = dt_ms < 0.1 ? 0.1 : (dt_ms > 100 ? 100 : dt_ms);
    const double dt = dt_ms / 1000.0;
    const double error = (fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms)
                             ? 0.0
                             : (fill_ms - c.target_ms) / c.target_ms;
    s->smoothed_error += dt_ms / (c.error_tau_ms + dt_ms) * (error - s->smoothed_error);
    const double u = c.kp * s->smoothed_error + s->integral;
    if (!((u > c.max_adjust && s->smoothed_error >= 0) || (u < -c.max_adjust && s->smoothed_error <= 0))) {
        s->integral += c.ki * s->smoothed_error * dt;
        s->integral = std::fmax(-c.max_adjust, std::fmin(c.max_adjust, s->integral));
    }
    const double demand = std::fmax(-c.max_adjust, std::fmin(c.max_adjust, u));
    const double slew = c.slew_pct_per_s / 100.0 * dt;
    double a = s->applied_adjust;
    a = demand > a ? std::fmin(demand, a + slew) : std::fmax(demand, a - slew);
    s->applied_adjust = a;
    s->last_adjust = a;
    s->step = c.in_rate / c.out_rate * (1.0 + a);

    const double ramp = 1.0 / (c.out_rate * 0.003);
    for (int32_t i = 0; i < count; i++) {
        double target = 0.0;
        if (s->playing) {
            const double base = std::floor(s->read);
            if (base + s->half < double(s->write)) {
                const int64_t b = int64_t(base) - s->half;
                if (b >= -1) {
                    int phase = int((s->read - base) * c.phases);
                    if (phase > c.phases - 1) phase = c.phases - 1;
                    const float* row = s->bank + size_t(phase) * size_t(c.taps);
                    for (int chn = 0; chn < ch; chn++) {
                        double acc = 0;
                        for (int k = 0; k < c.taps; k++) {
                            const int64_t frame = b + 1 + k;
                            const uint64_t slot = uint64_t(frame < 0 ? 0 : frame) % uint64_t(s->capacity);
                            acc += double(row[k]) * s->ring[size_t(slot) * size_t(ch) + size_t(chn)];
                        }
                        s->last[chn] = float(acc);
                    }
                    s->read += s->step;
                    target = 1.0;
                }
            } else {
                s->underruns++;
                s->playing = 0;
            }
        }
        s->gain = target > s->gain ? std::fmin(target, s->gain + ramp) : std::fmax(target, s->gain - ramp);
        for (int chn = 0; chn < ch; chn++) {
            const double v = std::round(double(s->last[chn]) * s->gain * 32768.0);
            out[size_t(i) * size_t(ch) + size_t(chn)] = int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
        }
    }
    s->frames_pulled += uint64_t(count);
}

void rab_resume_after_sink(RabState* s) {
    const int ch = s->cfg.channels;
    if (s->playing && std::floor(s->read) + s->half < double(s->write)) {
        s->fade_length = std::max(1, int(0.003 * s->cfg.in_rate));
        s->fade_left = s->write ? s->fade_length : 0;
        if (s->write) {
            const float* newest = s->ring + size_t((s->write - 1) % uint64_t(s->capacity)) * size_t(ch);
            for (int c = 0; c < ch && c < 2; c++) s->fade_from[c] = newest[c];
        }
    } else {
        s->playing = 0;
        s->fade_left = 0;
    }
    s->integral = 0;
    s->applied_adjust = 0;
    s->smoothed_error = 0;
    s->step = s->cfg.in_rate / s->cfg.out_rate;
}

void rab_get_stats(const RabState* s, RabStats* out) {
    *out = RabStats{s->frames_pushed, s->frames_pulled, s->underruns, s->overflow_frames, s->last_fill_ms,
                    s->last_adjust};
}

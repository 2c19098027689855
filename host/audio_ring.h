// The resampling ring between the sound chip (producer, main thread) and the audio device (consumer, device thread):
// float frames pushed at the chip's rate, pulled through a windowed-sinc filter bank whose step a small rate
// controller nudges (at most +-0.5 %) so the fill stays near a target latency. The caller holds the audio stream's
// lock around push, pull and resume.
#pragma once
#include <cstdint>

struct RabConfig {
    int32_t channels;
    double in_rate, out_rate;
    int32_t taps, phases;
    double target_ms, max_ms;
    double kp, ki, max_adjust;
    double error_tau_ms, slew_pct_per_s, deadband_ms;
};

struct RabState {
    RabConfig cfg;
    int32_t half;
    float* bank;  // phases x taps
    float* ring;  // capacity x channels
    int64_t capacity;
    uint64_t write;
    double read;
    double step;
    double smoothed_error, applied_adjust, integral;
    double gain;
    int32_t playing;
    float last[2];
    float fade_from[2];
    int32_t fade_left, fade_length;
    uint64_t frames_pushed, frames_pulled, underruns, overflow_frames;
    double last_fill_ms, last_adjust;
};

struct RabStats {
    uint64_t frames_pushed, frames_pulled, underruns, overflow_frames;
    double fill_ms, adjust;
};

void rab_config_defaults(RabConfig* config);
// 0, or 1 missing argument, 2 channels, 3 taps, 4 phases, 5 rate, 6 filter bank allocation, 7 ring allocation.
int32_t rab_init(RabState* state, const RabConfig* config);
void rab_free(RabState* state);
double rab_fill_ms(const RabState* state);
void rab_push(RabState* state, const int16_t* frames, int32_t count);
void rab_pull(RabState* state, int16_t* out, int32_t count);
void rab_resume_after_sink(RabState* state);
void rab_get_stats(const RabState* state, RabStats* out);

// Audio trace: tap counters and the event ring.
#include "hw/audio_trace.h"

#include <cstdlib>

#include "hw/ring_newest.h"
#include "runtime/large_table.h"

namespace {

struct Tap {
    uint64_t total, nonsilent, loud;
    int32_t peak;
};

struct AudioTrace {
    Tap taps[AUDIO_TRACE_TAPS];
    int32_t rates[AUDIO_TRACE_TAPS] = {44100, 44100, 44100, 44100};
    uint64_t pump_calls, pump_skips, underruns, mutes, unmutes;
    uint32_t queue_high, queue_low = 0xFFFFFFFFu;
    uint64_t head;
    uint32_t noted_frame;
    AudioTraceEvent ring[AUDIO_TRACE_EVENTS];
};

AudioTrace& s_at = large_table<AudioTrace>();

bool tap_ok(int32_t tap) { return tap >= 0 && tap < AUDIO_TRACE_TAPS; }

}  // namespace

extern "C" {

void audio_trace_init(void) {
    for (Tap& t : s_at.taps) t = Tap{};
    s_at.pump_calls = s_at.pump_skips = s_at.underruns = s_at.mutes = s_at.unmutes = 0;
    s_at.queue_high = 0;
    s_at.queue_low = 0xFFFFFFFFu;
    s_at.head = 0;
    s_at.noted_frame = 0;
}

void audio_trace_set_tap_rate(int32_t tap, int32_t rate) {
    if (tap_ok(tap) && rate != 0) s_at.rates[tap] = rate;
}

int32_t audio_trace_tap_rate(int32_t tap) { return tap_ok(tap) ? s_at.rates[tap] : 44100; }

void audio_trace_note_frame(uint32_t frame) { s_at.noted_frame = frame; }

void audio_trace_pcm(int32_t tap, const int16_t* frames, int32_t count) {
    if (!frames || count <= 0 || !tap_ok(tap)) return;
    Tap& t = s_at.taps[tap];
    for (int32_t i = 0; i < count; i++) {
        int32_t l = std::abs(int32_t(frames[2 * i])), r = std::abs(int32_t(frames[2 * i + 1]));
        int32_t m = l > r ? l : r;  // a sample of -32768 has magnitude 32768
        if (m > 0) t.nonsilent++;
        if (m > 256) t.loud++;
        if (m > t.peak) t.peak = m;
    }
    t.total += uint64_t(count);
}

void audio_trace_event(uint32_t type, uint32_t value, uint32_t level) {
    AudioTraceEvent& e = s_at.ring[s_at.head & (AUDIO_TRACE_EVENTS - 1)];
    e = AudioTraceEvent{s_at.head, s_at.taps[0].total, s_at.noted_frame, uint16_t(type), 0, int32_t(value), level};
    s_at.head++;
    switch (type) {
    case AUDIO_EV_PUMP:
        s_at.pump_calls++;
        if (level > s_at.queue_high) s_at.queue_high = level;
        if (level < s_at.queue_low) s_at.queue_low = level;
        break;
    case AUDIO_EV_PUMP_SKIP: s_at.pump_skips++; break;
    case AUDIO_EV_UNDERRUN: s_at.underruns++; break;
    case AUDIO_EV_MUTE: s_at.mutes++; break;
    case AUDIO_EV_UNMUTE: s_at.unmutes++; break;
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    *out = AudioTraceStats{};
    for (int i = 0; i < AUDIO_TRACE_TAPS; i++) {
        out->total[i] = s_at.taps[i].total;
        out->nonsilent[i] = s_at.taps[i].nonsilent;
        out->loud[i] = s_at.taps[i].loud;
        out->peak[i] = s_at.taps[i].peak;
    }
    out->pump_calls = s_at.pump_calls;
    out->pump_skips = s_at.pump_skips;
    out->underruns = s_at.underruns;
    out->queue_high = s_at.queue_high;
    out->queue_low = s_at.queue_low == 0xFFFFFFFFu ? 0 : s_at.queue_low;
    out->mutes = s_at.mutes;
    out->unmutes = s_at.unmutes;
    out->event_head = s_at.head;
}

uint64_t audio_trace_tap_total(int32_t tap) { return tap_ok(tap) ? s_at.taps[tap].total : 0; }

uint64_t audio_trace_events_total(void) { return s_at.head; }

uint32_t audio_trace_events_get(AudioTraceEvent* destination, uint32_t n) {
    return ring_copy_newest(destination, n, s_at.ring, s_at.head, AUDIO_TRACE_EVENTS);
}

int32_t audio_trace_dump_wav(int32_t) { return -1; }

}  // extern "C"

#include "hw/audio_trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class audio_trace : public ::testing::Test {
protected:
    void SetUp() override { audio_trace_init(); }
};

TEST_F(audio_trace, taps_count_silence_loudness_and_peak) {
    const int16_t frames[] = {-32768, 0, 0, 0, 100, -200, 0, 257};
    audio_trace_pcm(1, frames, 4);
    audio_trace_pcm(1, nullptr, 4);
    audio_trace_pcm(4, frames, 4);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.total[1], 4u);
    EXPECT_EQ(s.nonsilent[1], 3u);
    EXPECT_EQ(s.loud[1], 2u);       // 32768 and 257
    EXPECT_EQ(s.peak[1], 32768);  // a sample of -32768 has magnitude 32768
    EXPECT_EQ(audio_trace_tap_total(4), 0u);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    audio_trace_set_tap_rate(2, 48000);
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_dump_wav(0), -1);
}

TEST_F(audio_trace, pump_counters_and_water_marks) {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.queue_low, 0u);  // none seen
    audio_trace_event(AUDIO_EV_PUMP, 0, 700);
    audio_trace_event(AUDIO_EV_PUMP, 0, 300);
    audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
    audio_trace_event(AUDIO_EV_MUTE, 0, 0);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_high, 700u);
    EXPECT_EQ(s.queue_low, 300u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mutes, 1u);
    EXPECT_EQ(s.event_head, 4u);
}

TEST_F(audio_trace, event_ring_returns_the_newest_oldest_first) {
    std::vector<AudioTraceEvent> out(1000000);
    EXPECT_EQ(audio_trace_events_get(out.data(), 10), 0u);
    audio_trace_note_frame(77);
    for (uint32_t i = 0; i < 600000; i++) audio_trace_event(AUDIO_EV_CD_PUSH, i, 0);
    ASSERT_EQ(audio_trace_events_get(out.data(), 1000000), AUDIO_TRACE_EVENTS);
    EXPECT_EQ(out[0].seq, 600000u - AUDIO_TRACE_EVENTS);
    EXPECT_EQ(out[0].value, int32_t(600000 - AUDIO_TRACE_EVENTS));
    EXPECT_EQ(out[AUDIO_TRACE_EVENTS - 1].value, 599999);
    EXPECT_EQ(out[0].frame, 77u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 5), 0u);
}

}  // namespace

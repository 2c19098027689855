/* Audio trace: PCM counters on four taps of the audio path and a ring of timestamped audio events, read by the debug
 * server. Tap 0 SPU output, 1 CD audio queued into the SPU, 2 host output, 3 SPU voice sum. */
#ifndef VEXLAN_HW_AUDIO_TRACE_H
#define VEXLAN_HW_AUDIO_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_TRACE_TAPS 4
#define AUDIO_TRACE_EVENTS 524288u

/* Event types. */
enum {
    AUDIO_EV_SPU_WRITE = 1, AUDIO_EV_PUMP = 2, AUDIO_EV_PUMP_SKIP = 3, AUDIO_EV_UNDERRUN = 4, AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6, AUDIO_EV_CD_PUSH = 7,
};

typedef struct AudioTraceEvent {
    uint64_t seq;
    uint64_t tap0_frames;
    uint32_t frame;
    uint16_t type, reserved;
    int32_t value;
    uint32_t level;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    uint64_t total[AUDIO_TRACE_TAPS], nonsilent[AUDIO_TRACE_TAPS], loud[AUDIO_TRACE_TAPS];
    int32_t peak[AUDIO_TRACE_TAPS];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_high, queue_low; /* low: 0 while none was seen */
    uint64_t mutes, unmutes;
    uint64_t event_head;
} AudioTraceStats;

void audio_trace_init(void);
void audio_trace_set_tap_rate(int32_t tap, int32_t rate);
int32_t audio_trace_tap_rate(int32_t tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int32_t tap, const int16_t* frames, int32_t count);
void audio_trace_event(uint32_t type, uint32_t value, uint32_t level);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int32_t tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* destination, uint32_t n);
int32_t audio_trace_dump_wav(int32_t tap); /* WAV dumps are not kept: -1 */

#ifdef __cplusplus
}
#endif

#endif

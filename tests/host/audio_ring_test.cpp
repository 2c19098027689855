// The resampling ring on its own: the test is the producer and plays the device thread's part, pulling blocks as the
// device would, so the frames pulled are the clock.
#include "host/audio_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The session's ring: 44,100 Hz in and out, the given target.
RabConfig session_config(double target_ms) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = c.out_rate = 44100;
    c.target_ms = target_ms;
    return c;
}

struct Ring {
    RabState s{};
    explicit Ring(const RabConfig& c) { EXPECT_EQ(rab_init(&s, &c), 0); }
    ~Ring() { rab_free(&s); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    void push(int count, int16_t value) {
        const std::vector<int16_t> frames(size_t(count) * 2, value);
        rab_push(&s, frames.data(), count);
    }
    std::vector<int16_t> pull(int count) {
        std::vector<int16_t> out(size_t(count) * 2);
        rab_pull(&s, out.data(), count);
        return out;
    }
};

TEST(audio_ring, init_refuses_a_bad_config_with_its_code) {
    const struct {
        const char* what;
        void (*change)(RabConfig&);
        int32_t code;
    } cases[] = {
        {"session values", [](RabConfig&) {}, 0},
        {"3 channels", [](RabConfig& c) { c.channels = 3; }, 2},
        {"no channels", [](RabConfig& c) { c.channels = 0; }, 2},
        {"31 taps", [](RabConfig& c) { c.taps = 31; }, 3},
        {"2 taps", [](RabConfig& c) { c.taps = 2; }, 3},
        {"8 phases", [](RabConfig& c) { c.phases = 8; }, 4},
        {"input rate 0", [](RabConfig& c) { c.in_rate = 0; }, 5},
        {"output rate below 0", [](RabConfig& c) { c.out_rate = -1; }, 5},
    };
    for (const auto& c : cases) {
        RabConfig config = session_config(70);
        c.change(config);
        RabState s{};
        EXPECT_EQ(rab_init(&s, &config), c.code) << c.what;
        if (c.code) {
            EXPECT_EQ(s.bank, nullptr) << c.what << ": a refused config allocates nothing";
        }
        rab_free(&s);
    }
    EXPECT_EQ(rab_init(nullptr, nullptr), 1);
    RabState s{};
    EXPECT_EQ(rab_init(&s, nullptr), 1);
}

TEST(audio_ring, capacity_covers_the_larger_of_target_and_maximum) {
    const struct {
        double target_ms;
        int64_t capacity;
    } cases[] = {{70, 12382}, {180, 12382}, {300, 14994 + 34}};
    for (const auto& c : cases) {
        Ring ring(session_config(c.target_ms));
        EXPECT_EQ(ring.s.capacity, c.capacity) << c.target_ms;
        EXPECT_EQ(ring.s.read, 15.0) << "the filter's first window starts one frame before the ring";
        EXPECT_EQ(rab_fill_ms(&ring.s), 0.0);
    }
}

// Every phase row of the filter bank sums to one, so a steady input comes out at its own level.
TEST(audio_ring, a_steady_input_plays_at_its_own_level) {
    RabConfig config = session_config(70);
    config.out_rate = 48000;  // resampled up: every phase row is used
    Ring ring(config);
    ring.push(4000, 16384);
    const std::vector<int16_t> out = ring.pull(1000);
    for (size_t i = 400; i < out.size(); i++) ASSERT_NEAR(out[i], 16384, 2) << "sample " << i;
}

TEST(audio_ring, playback_waits_until_the_whole_target_is_buffered) {
    Ring ring(session_config(70));  // 70 ms at 44,100 Hz is 3,087 frames; the read position starts at 15
    ring.push(3101, 16384);
    for (int16_t v : ring.pull(64)) ASSERT_EQ(v, 0) << "one frame short of the target: silence";
    EXPECT_EQ(ring.s.playing, 0);
    EXPECT_EQ(ring.s.read, 15.0) << "nothing is consumed while waiting";
    ring.push(1, 16384);
    const std::vector<int16_t> out = ring.pull(200);
    EXPECT_EQ(ring.s.playing, 1);
    // The gain reaches full level in 3 ms (132.3 frames at 44,100 Hz), rising every frame.
    EXPECT_GT(out[0], 0);
    EXPECT_LT(out[0], 16384 / 100);
    for (int i = 1; i < 132; i++) ASSERT_GT(out[2 * i], out[2 * i - 2]) << "frame " << i;
    EXPECT_NEAR(out[2 * 133], 16384, 2);
    EXPECT_EQ(ring.s.underruns, 0u);
}

// The rate controller: the applied adjustment never leaves +-0.5 % and moves by at most 0.75 % per second of output.
TEST(audio_ring, the_rate_adjustment_is_clamped_and_slewed) {
    const struct {
        const char* what;
        int fill_frames;  // held about here while pulling: 3,087 is the target
        double settles_at;
    } cases[] = {
        {"far over target", 11000, 0.005},
        {"far under target", 1200, -0.005},
        {"inside the dead band", 3087 + 15, 0.0},
    };
    for (const auto& c : cases) {
        Ring ring(session_config(70));
        ring.push(3200, 1000);
        ring.pull(1);  // playing from here
        ASSERT_EQ(ring.s.playing, 1) << c.what;
        // Set the fill, then keep it there by pushing what each pull consumed.
        if (c.fill_frames > 3200) ring.push(c.fill_frames - 3200 + 15, 1000);
        else ring.s.read = double(ring.s.write) - c.fill_frames;
        double previous = ring.s.applied_adjust;
        for (int block = 0; block < 100; block++) {
            const double before = ring.s.read;
            ring.pull(1024);
            const double dt = 1024.0 / 44100;
            const double a = ring.s.applied_adjust;
            ASSERT_LE(std::fabs(a), 0.005 + 1e-12) << c.what << " block " << block;
            ASSERT_LE(std::fabs(a - previous), 0.0075 * dt + 1e-12) << c.what << " block " << block;
            ASSERT_DOUBLE_EQ(ring.s.step, 1.0 + a) << c.what;
            RabStats st;
            rab_get_stats(&ring.s, &st);
            ASSERT_EQ(st.adjust, a) << c.what;
            previous = a;
            ring.push(int(std::lround(ring.s.read - before)), 1000);
            ring.s.read = double(ring.s.write) - c.fill_frames;
        }
        EXPECT_NEAR(previous, c.settles_at, 1e-9) << c.what;
        EXPECT_EQ(ring.s.underruns, 0u) << c.what;
    }
}

TEST(audio_ring, overflow_overwrites_the_oldest_frames_and_counts_them) {
    Ring ring(session_config(70));
    const int64_t capacity = ring.s.capacity;
    ring.push(1000, 8000);                      // the oldest: overwritten below
    ring.push(int(capacity) + 500, -8000);       // more than the ring holds, without a pull
    RabStats st;
    rab_get_stats(&ring.s, &st);
    // The ring holds capacity - 1 frames ahead of the read position, which started 15 frames in.
    EXPECT_EQ(st.overflow_frames, uint64_t(1000 + capacity + 500 - (capacity - 1) - 15));
    EXPECT_EQ(st.frames_pushed, uint64_t(1000 + capacity + 500));
    EXPECT_DOUBLE_EQ(rab_fill_ms(&ring.s), double(capacity - 1) * 1000 / 44100);
    const std::vector<int16_t> out = ring.pull(400);
    for (size_t i = 300; i < out.size(); i++) ASSERT_NEAR(out[i], -8000, 2) << "the newest frames play, sample " << i;
}

TEST(audio_ring, an_underrun_fades_out_and_playback_waits_for_the_target_again) {
    Ring ring(session_config(70));
    ring.push(3200, 16384);
    ring.pull(3000);
    ASSERT_EQ(ring.s.underruns, 0u);
    // About 200 frames are left: this pull runs the ring dry part way.
    const std::vector<int16_t> out = ring.pull(1000);
    EXPECT_EQ(ring.s.underruns, 1u);
    EXPECT_EQ(ring.s.playing, 0);
    size_t loud_end = 0;
    while (loud_end < out.size() && out[loud_end] > 16000) loud_end += 2;
    ASSERT_LT(loud_end, out.size());
    size_t silent = loud_end;
    while (silent < out.size() && out[silent] != 0) {
        ASSERT_LE(out[silent + 2], out[silent]) << "falling, sample " << silent;
        silent += 2;
    }
    EXPECT_LE((silent - loud_end) / 2, 134u) << "silent within 3 ms of the underrun";
    for (size_t i = silent; i < out.size(); i++) ASSERT_EQ(out[i], 0);

    // Less than the target buffered: still silent, and no second underrun is counted.
    ring.push(2000, 16384);
    for (int16_t v : ring.pull(512)) ASSERT_EQ(v, 0);
    EXPECT_EQ(ring.s.underruns, 1u);
    ring.push(1200, 16384);
    const std::vector<int16_t> again = ring.pull(512);
    EXPECT_EQ(ring.s.playing, 1);
    EXPECT_NEAR(again.back(), 16384, 2);
    EXPECT_EQ(ring.s.underruns, 1u);
}

TEST(audio_ring, resuming_after_a_sink_crossfades_or_waits_for_the_target) {
    const struct {
        const char* what;
        int buffered;  // pushed before the sink episode
        bool playing_after;
        int crossfade;
    } cases[] = {
        {"playing with frames in hand: crossfade from the newest", 4000, true, 132},
        {"not yet playing: wait for the full target", 1000, false, 0},
    };
    for (const auto& c : cases) {
        Ring ring(session_config(70));
        ring.push(c.buffered, 10000);
        ring.pull(1);
        ring.s.applied_adjust = ring.s.integral = ring.s.smoothed_error = 0.004;
        ring.s.step = 1.004;
        rab_resume_after_sink(&ring.s);
        EXPECT_EQ(ring.s.playing != 0, c.playing_after) << c.what;
        EXPECT_EQ(ring.s.fade_left, c.crossfade) << c.what;
        EXPECT_EQ(ring.s.applied_adjust, 0.0) << c.what;
        EXPECT_EQ(ring.s.integral, 0.0) << c.what;
        EXPECT_EQ(ring.s.smoothed_error, 0.0) << c.what;
        EXPECT_EQ(ring.s.step, 1.0) << c.what;
        // The frames after the episode start at the newest frame's level and reach their own over the crossfade.
        const uint64_t first = ring.s.write;
        ring.push(200, -10000);
        const float* slot = ring.s.ring + size_t(first % uint64_t(ring.s.capacity)) * 2;
        if (c.crossfade) {
            EXPECT_NEAR(slot[0], 10000 / 32768.0, 1e-6) << c.what;
            EXPECT_NEAR(slot[2 * 66], 0.0, 1e-6) << c.what << ": half way";
            EXPECT_NEAR(slot[2 * 132], -10000 / 32768.0, 1e-6) << c.what;
        } else {
            EXPECT_NEAR(slot[0], -10000 / 32768.0, 1e-6) << c.what;
        }
    }
}

}  // namespace

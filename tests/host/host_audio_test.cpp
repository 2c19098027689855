// Audio output on SDL's dummy device: the buffer diagnostics line, on only with audio sync, once a counter second.
#include "host/host_audio.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_host_clock.h"
#include "host/host_osd.h"
#include "host/sdl/psx_sdl.h"
#include "hw/audio_trace.h"
#include "hw/spu/spu.h"
#include "runtime/psx_cycles.h"
#include "test_support.h"

namespace {

size_t count_lines(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("audio-buffer "); at != std::string::npos; at = text.find("audio-buffer ", at + 1)) n++;
    return n;
}

TEST(audio_output, buffer_diagnostics_come_once_a_second_while_audio_sync_asks_for_them) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("VEXLAN_AUDIO_LEGACY");
    vexlan_test::FakeHostClock clock;
    psx_audio_sync_set_enabled(1);
    ASSERT_EQ(psx_audio_sync_set_target(90), 1);
    host_audio_open(120);  // the ring takes the audio sync target
    const struct {
        const char* step;
        bool sync, diagnostics;
        uint64_t advance_us;
        size_t lines;
    } cases[] = {
        {"diagnostics off", true, false, 2000000, 0},
        {"first tick", true, true, 0, 1},
        {"within the second", true, true, 500000, 0},
        {"a second later", true, true, 600000, 1},
        {"audio sync off turns them off", false, true, 2000000, 0},
    };
    for (const auto& c : cases) {
        psx_audio_sync_set_enabled(c.sync ? 1 : 0);
        if (c.sync) psx_audio_sync_set_target(90);
        psx_audio_sync_set_diagnostics(c.diagnostics ? 1 : 0);
        clock.advance(c.advance_us);
        testing::internal::CaptureStderr();
        audio_buffer_diagnostics_tick();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_lines(err), c.lines) << c.step << "\n" << err;
        if (c.lines) {
            EXPECT_NE(err.find(" configured_target_ms=90 active_target_ms=90.0 fill_ms="), std::string::npos)
                << c.step << "\n" << err;
        }
    }
    host_audio_close();
    psx_audio_sync_set_enabled(1);
    psx_audio_sync_set_diagnostics(1);
    clock.advance(2000000);
    testing::internal::CaptureStderr();
    audio_buffer_diagnostics_tick();
    EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr()), 0u) << "no device, no line";
    psx_audio_sync_set_enabled(0);
}

}  // namespace

namespace {

// The Sound switch decides whether an output device opens at all; without one the session says so once.
TEST(audio_output, sound_switched_off_opens_no_device_and_says_so) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const struct {
        bool sound;
        int active;
        const char* said;
    } cases[] = {{false, 0, "vexlan: sound is off (Settings > Audio > Sound)\n"}, {true, 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound);
        testing::internal::CaptureStdout();
        host_audio_open_for_player(c.sound, 120);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
        PsxAudioOutStats stats;
        psx_audio_out_stats(&stats);
        EXPECT_EQ(stats.active, c.active);
        host_audio_close();
    }
}

}  // namespace

namespace {

// Without any audio driver the session plays on silent and says so in one line.
TEST(audio_output, no_audio_driver_is_named_in_one_line) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    host_audio_open_for_player(true, 120);
    const std::string err = testing::internal::GetCapturedStderr();
    PsxAudioOutStats stats;
    psx_audio_out_stats(&stats);
    host_audio_close();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(stats.active, 0);
    const std::string line = "vexlan: audio is off: no sound device could be opened (";
    EXPECT_EQ(err.rfind(line, 0), 0u) << err;
    EXPECT_EQ(err.find(line, 1), std::string::npos) << "said once: " << err;
}

}  // namespace

namespace {

// The per-frame pump on SDL's dummy device, held paused so that the ring is only filled: the sound chip's output is
// a steady level stamped on every frame it renders, a guest frame is 735 of them, and the test reads back what
// reached the ring or the device's queue.
class audio_pump : public ::testing::Test {
protected:
    static constexpr int kFrame = 735;
    static constexpr int16_t kLevel = 10000;
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        host_audio_reset();
        host_volume_set(100);
        spu_init();
        spu_output_flush();
        psx_cycle_count = 0;
        spu_set_pcm_overlay([](int16_t* frames, int32_t count) {
            for (int32_t i = 0; i < 2 * count; i++) frames[i] = kLevel;
        });
    }
    void TearDown() override {
        host_audio_reset();
        spu_set_pcm_overlay(nullptr);
        spu_output_flush();
        unsetenv("VEXLAN_AUDIO_LEGACY");
        host_volume_set(100);
    }
    void open(const char* legacy) {
        if (legacy) setenv("VEXLAN_AUDIO_LEGACY", legacy, 1);
        else unsetenv("VEXLAN_AUDIO_LEGACY");
        host_audio_open(70);
        host_audio_set_paused(1);
    }
    // One guest frame: the guest touches the chip while it runs (under this frame's gate), then the vblank's step.
    static void frame(int mute, int sink = 0) {
        psx_cycle_count += uint64_t(kFrame) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        sdl_audio_update(mute, sink);
    }
    // Left-channel level of ring frame n, in the chip's units.
    static double ring_level(uint64_t n) {
        const RabState* r = host_audio_ring();
        return double(r->ring[size_t(n % uint64_t(r->capacity)) * 2]) * 32768.0;
    }
};

TEST_F(audio_pump, after_a_mute_eight_frames_pump_nothing_then_sound_fades_in) {
    open(nullptr);
    ASSERT_NE(host_audio_ring(), nullptr);
    frame(0);
    frame(0);
    const uint64_t before_mute = host_audio_ring()->write;
    EXPECT_NEAR(ring_level(before_mute - 1), kLevel, 1) << "full level before the mute";

    // The first muted frame fades what the chip holds down to nothing; later muted frames deliver nothing.
    host_volume_set(50);
    frame(1);
    const uint64_t faded = host_audio_ring()->write - before_mute;
    EXPECT_EQ(faded, uint64_t(kFrame));
    EXPECT_NEAR(ring_level(before_mute), kLevel / 2, 2) << "the fade-out starts at the player's volume";
    EXPECT_NEAR(ring_level(before_mute + faded - 1), 0, 1);
    host_volume_set(100);
    EXPECT_EQ(spu_output_suppressed(), 1);
    for (int i = 0; i < 4; i++) frame(1);

    const uint64_t delivered = g_audio_frames_delivered;
    for (int i = 0; i < 8; i++) {
        frame(0);
        EXPECT_EQ(g_audio_frames_delivered, delivered) << "hangover frame " << i + 1;
        EXPECT_EQ(spu_output_suppressed(), 1) << "hangover frame " << i + 1;
    }
    // The ninth: the gate opens; what the chip renders from here rises from silence over 1,764 frames.
    frame(0);
    EXPECT_EQ(spu_output_suppressed(), 0);
    const uint64_t start = host_audio_ring()->write;
    for (int i = 0; i < 4; i++) frame(0);
    ASSERT_GE(host_audio_ring()->write - start, 1764u + 100);
    const struct {
        uint64_t at;
        double level;
    } points[] = {{0, 0}, {441, kLevel * 0.25}, {882, kLevel * 0.5}, {1323, kLevel * 0.75}, {1764, kLevel}, {1800, kLevel}};
    for (const auto& p : points) EXPECT_NEAR(ring_level(start + p.at), p.level, kLevel * 0.01) << "frame " << p.at;
    for (uint64_t n = start + 1; n < start + 1764; n++)
        ASSERT_GE(ring_level(n), ring_level(n - 1) - 1) << "rising, frame " << n - start;
}

TEST_F(audio_pump, a_frame_holds_at_most_2048_chip_frames_the_newest) {
    open(nullptr);
    frame(0);
    const uint64_t delivered = g_audio_frames_delivered;
    psx_cycle_count += 5000ull * SPU_CYCLES_PER_FRAME;  // a long frame
    sdl_audio_update(0, 0);
    EXPECT_EQ(g_audio_frames_delivered - delivered, 2048u);
    EXPECT_EQ(spu_output_available(), 0u) << "the excess is dropped, not left for the next frame";
}

TEST_F(audio_pump, sunk_frames_are_counted_and_the_sound_fades_back_in) {
    const struct {
        bool audio_sync;
        int fade_after;  // the fade-in the first normal frame starts with
    } cases[] = {{false, 1764}, {true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio_sync);
        host_audio_reset();
        psx_audio_sync_set_enabled(c.audio_sync ? 1 : 0);
        open(nullptr);
        frame(0);
        const uint64_t delivered = g_audio_frames_delivered, sunk = host_audio_turbo_sink_frames();
        for (int i = 0; i < 3; i++) frame(0, 1);
        EXPECT_EQ(g_audio_frames_delivered, delivered) << "a sunk frame reaches no one";
        EXPECT_EQ(host_audio_turbo_sink_frames() - sunk, uint64_t(3 * kFrame));
        EXPECT_EQ(host_audio_turbo_sink_active(), 1);
        EXPECT_EQ(spu_output_suppressed(), 0) << "the chip keeps producing while its sound is sunk";
        sdl_audio_pump_midframe();  // in a sink episode the mid-frame pump sinks too
        EXPECT_EQ(g_audio_frames_delivered, delivered);
        psx_cycle_count += uint64_t(kFrame) * SPU_CYCLES_PER_FRAME;
        spu_catch_up();
        sdl_audio_fadein_left = 0;
        sdl_audio_update(0, 0);
        EXPECT_EQ(host_audio_turbo_sink_active(), 0);
        EXPECT_EQ(sdl_audio_fadein_left, c.fade_after > 0 ? c.fade_after - kFrame : 0);
        EXPECT_EQ(g_audio_frames_delivered - delivered, uint64_t(kFrame));
    }
}

TEST_F(audio_pump, a_resync_drops_what_the_chip_buffered) {
    const struct {
        const char* legacy;
        bool queue_cleared, unmute_resync;
    } cases[] = {{nullptr, false, true}, {"1", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legacy ? "legacy" : "ring");
        host_audio_reset();
        open(c.legacy);
        frame(0);
        const uint32_t queued = psx_sdl_audio_queued_size();
        const uint64_t delivered = g_audio_frames_delivered;
        g_audio_cycle_resync = 1;
        frame(0);
        EXPECT_EQ(g_audio_cycle_resync, 0);
        EXPECT_EQ(g_audio_frames_delivered, delivered);
        EXPECT_EQ(spu_output_available(), 0u);
        EXPECT_EQ(psx_sdl_audio_queued_size(), c.queue_cleared ? 0u : queued);
        EXPECT_EQ(g_audio_unmute_resync, c.unmute_resync ? 1 : 0);
    }
}

// The legacy queue: 2,940 bytes a frame; over 35,280 bytes (200 ms) queued, a frame's sound is dropped.
TEST_F(audio_pump, the_legacy_queue_drops_a_frame_over_200_ms) {
    open("yes");
    PsxAudioOutStats stats;
    psx_audio_out_stats(&stats);
    ASSERT_EQ(stats.legacy_push, 1);
    EXPECT_EQ(host_audio_ring(), nullptr);
    for (int i = 0; i < 12; i++) frame(0);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 35280u);
    frame(0);  // exactly 200 ms is not over: queued
    EXPECT_EQ(psx_sdl_audio_queued_size(), 35280u + 2940u);
    const uint64_t delivered = g_audio_frames_delivered;
    frame(0);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 35280u + 2940u);
    EXPECT_EQ(g_audio_frames_delivered, delivered);
    EXPECT_EQ(spu_output_available(), 0u) << "the chip is drained all the same";
    psx_audio_out_stats(&stats);
    EXPECT_NEAR(stats.fill_ms, 38220.0 / 176400.0 * 1000.0, 1e-9);
    EXPECT_EQ(stats.host_rate, 44100);
}

TEST_F(audio_pump, the_legacy_switch_reads_its_value) {
    const struct {
        const char* value;
        int legacy;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}, {"false", 1}};
    for (const auto& c : cases) {
        host_audio_reset();
        open(c.value);
        PsxAudioOutStats stats;
        psx_audio_out_stats(&stats);
        EXPECT_EQ(stats.legacy_push, c.legacy) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(host_audio_ring() != nullptr, c.legacy == 0) << (c.value ? c.value : "(unset)");
    }
}

// The audio trace's events of the pump and the per-frame step, oldest first, as "KIND value" (the sound chip's own
// register writes left out).
std::vector<std::string> pump_events() {
    std::vector<AudioTraceEvent> events(4096);
    events.resize(audio_trace_events_get(events.data(), uint32_t(events.size())));
    std::vector<std::string> out;
    for (const AudioTraceEvent& e : events) {
        const char* kind = e.type == AUDIO_EV_PUMP        ? "PUMP"
                           : e.type == AUDIO_EV_PUMP_SKIP ? "SKIP"
                           : e.type == AUDIO_EV_UNDERRUN  ? "UNDERRUN"
                           : e.type == AUDIO_EV_MUTE      ? "MUTE"
                           : e.type == AUDIO_EV_UNMUTE    ? "UNMUTE"
                           : e.type == 10                 ? "SINK"
                                                          : nullptr;
        if (kind) out.push_back(std::string(kind) + " " + std::to_string(e.value));
    }
    return out;
}

// Every pump is an event with its frames, the ring running dry between two pumps is one with the underruns since,
// a mute and its end are two, a sink episode's start and end two more with each sinking pump's frames between.
TEST_F(audio_pump, the_trace_records_each_pump_underrun_mute_and_sink) {
    open(nullptr);
    for (int i = 0; i < 5; i++) frame(0);  // 3,675 frames: over the 70 ms the ring waits for
    std::vector<int16_t> out(2 * 8192);
    psx_sdl_audio_lock();
    rab_pull(host_audio_ring(), out.data(), 8192);  // the device runs the ring dry
    psx_sdl_audio_unlock();
    frame(0);
    for (int i = 0; i < 5; i++) frame(1);
    for (int i = 0; i < 9; i++) frame(0);  // eight frames of hangover, then the unmute
    frame(0);
    frame(0, 1);
    frame(0, 1);
    frame(0);
    const std::vector<std::string> want = {
        "PUMP 0",  // the pump of the opening
        "PUMP 735", "PUMP 735", "PUMP 735", "PUMP 735", "PUMP 735", "UNDERRUN 1", "PUMP 735",
        "MUTE 1",  // the first muted frame fades what the chip holds; no pump until the unmute
        "UNMUTE 1", "PUMP 0",  // the chip made nothing while muted
        "PUMP 735",
        "MUTE 2", "PUMP 735", "SINK 735", "PUMP 735", "SINK 735",
        "UNMUTE 2", "PUMP 735"};
    EXPECT_EQ(pump_events(), want);
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    EXPECT_EQ(stats.underruns, 1u);
    EXPECT_EQ(stats.mutes, 2u);
    EXPECT_EQ(stats.unmutes, 2u);
    EXPECT_EQ(stats.queue_high, 66u) << "the ring's fill in ms before the fifth frame";
}

// In the legacy queue a frame dropped over 200 ms queued is a skip, and a queue found empty after audio was queued
// an underrun.
TEST_F(audio_pump, the_trace_records_legacy_skips_and_underruns) {
    open("1");
    for (int i = 0; i < 14; i++) frame(0);
    psx_sdl_audio_clear();  // the device played it all
    frame(0);
    // The opening's pump, thirteen frames queued, the fourteenth over 35,280 bytes, the fifteenth on an empty queue.
    std::vector<std::string> want = {"PUMP 0"};
    for (int i = 0; i < 13; i++) want.push_back("PUMP 735");
    for (const char* e : {"SKIP 735", "PUMP 735", "UNDERRUN 1", "PUMP 735"}) want.push_back(e);
    EXPECT_EQ(pump_events(), want);
}

// The catch-up sink, with audio sync on and the ring over its 70 ms target: a frame sinks once the ring ran dry
// while the guest was at least a frame behind the pacer, and keeps sinking while the ring holds its target; each
// condition of the rule clears it.
TEST_F(audio_pump, the_catch_up_sink_holds_the_ring_at_its_target_after_an_underrun_behind_the_pacer) {
    psx_audio_sync_set_enabled(1);
    open(nullptr);
    for (int i = 0; i < 5; i++) frame(0);
    RabState* ring = host_audio_ring();
    ASSERT_NE(ring, nullptr);
    const HostAudioCatchup behind{false, true, false, true, 1000, 1200, 100};  // two periods past the deadline
    auto underrun = [&] { ring->underruns++; };
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0) << "no underrun yet";
    underrun();
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 1);
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 1) << "latched while the ring holds its target";
    std::vector<int16_t> out(2 * 1024);
    psx_sdl_audio_lock();
    rab_pull(ring, out.data(), 1024);  // below the target
    psx_sdl_audio_unlock();
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0) << "delivered again below the target";
    frame(0);
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 1) << "still latched: sinks again once over the target";

    const struct {
        const char* what;
        HostAudioCatchup frame;
    } clears[] = {
        {"audio sync off", {false, false, false, true, 1000, 1200, 100}},
        {"netplay", {false, true, true, true, 1000, 1200, 100}},
        {"vsync paces", {false, true, false, false, 1000, 1200, 100}},
        {"no deadline", {false, true, false, true, 0, 1200, 100}},
        {"a muted or sinking frame", {true, true, false, true, 1000, 1200, 100}},
        {"no frame period", {false, true, false, true, 1000, 1200, 0}},
        {"before the deadline", {false, true, false, true, 1000, 999, 100}},
    };
    for (const auto& c : clears) {
        underrun();
        ASSERT_EQ(sdl_audio_catchup_sink(behind), 1) << c.what;
        EXPECT_EQ(sdl_audio_catchup_sink(c.frame), 0) << c.what;
        EXPECT_EQ(sdl_audio_catchup_sink(behind), 0) << c.what << ": the latch is cleared";
    }
    underrun();
    ASSERT_EQ(sdl_audio_catchup_sink(behind), 1);
    ring->underruns -= 2;  // a fresh ring
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0) << "fewer underruns";
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0);
    underrun();
    EXPECT_EQ(sdl_audio_catchup_sink(HostAudioCatchup{false, true, false, true, 1000, 1099, 100}), 0)
        << "an underrun less than a period past the deadline";
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0);
    psx_audio_sync_set_enabled(0);
}

// The edges of those rules: an underrun is reported once, and not at all when it came while muted (the unmute
// starts the count afresh); a frame exactly at its deadline keeps the catch-up latch; a latch does not outlive its
// device (a new device's ring sinks nothing before its own underrun).
TEST_F(audio_pump, an_underrun_is_reported_once_and_a_latch_ends_with_its_device) {
    open(nullptr);
    for (int i = 0; i < 5; i++) frame(0);
    std::vector<int16_t> out(2 * 8192);
    const auto run_dry = [&] {
        psx_sdl_audio_lock();
        rab_pull(host_audio_ring(), out.data(), 8192);
        psx_sdl_audio_unlock();
    };
    run_dry();
    for (int i = 0; i < 5; i++) frame(0);  // playing again
    frame(1);
    run_dry();  // while muted
    for (int i = 0; i < 12; i++) frame(0);
    std::vector<std::string> underruns;
    for (const std::string& e : pump_events())
        if (e.rfind("UNDERRUN", 0) == 0) underruns.push_back(e);
    EXPECT_EQ(underruns, std::vector<std::string>({"UNDERRUN 1"}));

    psx_audio_sync_set_enabled(1);
    for (int i = 0; i < 5; i++) frame(0);
    host_audio_ring()->underruns++;
    const HostAudioCatchup behind{false, true, false, true, 1000, 1200, 100};
    EXPECT_EQ(sdl_audio_catchup_sink(HostAudioCatchup{false, true, false, true, 1000, 1100, 100}), 1)
        << "an underrun exactly a period past the deadline";
    EXPECT_EQ(sdl_audio_catchup_sink(HostAudioCatchup{false, true, false, true, 1000, 1000, 100}), 1)
        << "a frame at its deadline is not before it";
    host_audio_close();
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0) << "no device";
    open(nullptr);
    for (int i = 0; i < 5; i++) frame(0);
    EXPECT_EQ(sdl_audio_catchup_sink(behind), 0) << "the new device's ring has not run dry";
    psx_audio_sync_set_enabled(0);
}

// SDL's disk driver plays what its device thread pulls into a file at the device's pace: the ring's sound reaches
// the device whole through the resampler, at the chip's level scaled by the player's volume, and the host tap counts
// what was played.
TEST_F(audio_pump, the_device_thread_plays_the_ring_into_the_host_tap) {
    const std::string path = testing::TempDir() + "vexlan_disk_audio_" + std::to_string(getpid()) + ".raw";
    for (const int volume : {100, 50}) {
        SCOPED_TRACE(volume);
        const int level = kLevel * volume / 100;
        host_audio_reset();
        host_volume_set(volume);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        host_audio_open(70);
        for (int i = 0; i < 10; i++) frame(0);  // 7,350 frames, 167 ms
        // The device pulls them all and runs dry (it plays on in silence): two buffers past them, or 5 s.
        for (int waited = 0; waited < 5000; waited += 10) {
            psx_sdl_audio_lock();
            const uint64_t played = audio_trace_tap_total(2);
            psx_sdl_audio_unlock();
            if (played >= 7350 + 2048) break;
            SDL_Delay(10);
        }
        host_audio_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
        const std::vector<uint8_t> bytes = vexlan_test::read_file(path);
        std::remove(path.c_str());
        size_t at_level = 0, sounding = 0;
        for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
            const int16_t left = int16_t(bytes[i] | bytes[i + 1] << 8), right = int16_t(bytes[i + 2] | bytes[i + 3] << 8);
            at_level += std::abs(left - level) <= 16 && std::abs(right - level) <= 16;
            sounding += left != 0 || right != 0;
        }
        EXPECT_GE(at_level, 7000u) << "of " << bytes.size() / 4 << " frames played";
        EXPECT_LE(at_level, 7350u);
        AudioTraceStats stats;
        audio_trace_get_stats(&stats);
        // While the device is paused (between its opening and the first resume, and as it closes) SDL writes silence
        // of its own without asking the callback: on a busy machine a buffer of it lands in the file.
        EXPECT_LE(stats.total[2], bytes.size() / 4) << "the tap counts only frames pulled";
        EXPECT_EQ(stats.nonsilent[2], sounding) << "the tap counts every sounding frame played";
        EXPECT_GE(stats.loud[2], at_level);
        EXPECT_NEAR(stats.peak[2], level, 16);
    }
}

TEST(audio_sync, targets_are_20_to_180_ms_in_steps_of_5) {
    host_audio_reset();
    psx_audio_sync_set_enabled(1);
    const struct {
        int ms, stored, target_after;
    } cases[] = {{65, 1, 65}, {62, 0, 65}, {15, 0, 65}, {185, 0, 65}, {20, 1, 20}, {180, 1, 180}, {0, 0, 180}};
    for (const auto& c : cases) {
        EXPECT_EQ(psx_audio_sync_set_target(c.ms), c.stored) << c.ms;
        EXPECT_EQ(psx_audio_sync_target(999), c.target_after) << c.ms;
    }
    psx_audio_sync_set_target(65);
    psx_audio_sync_set_enabled(0);
    EXPECT_EQ(psx_audio_sync_target(180), 180) << "off: the caller's own value";
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_target(180), 70) << "turning it off put the target back to 70";
    psx_audio_sync_set_enabled(0);
}

TEST(audio_sync, a_frame_sinks_when_the_guest_runs_ahead_of_real_time) {
    const struct {
        bool sync, turbo_load, boot_turbo, fast_forward;
        int sink_enabled, sinks;
    } cases[] = {
        {false, false, false, false, 1, 0}, {false, true, false, false, 1, 1}, {false, true, false, false, 0, 0},
        {false, false, true, false, 1, 1},  {false, false, true, false, 0, 0}, {false, false, false, true, 1, 0},
        {true, false, true, false, 0, 1},   {true, false, false, true, 0, 1},  {true, true, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        psx_audio_sync_set_enabled(c.sync ? 1 : 0);
        EXPECT_EQ(host_audio_frame_sinks(HostAudioFrame{c.turbo_load, c.boot_turbo, c.fast_forward}, c.sink_enabled),
                  c.sinks)
            << c.sync << c.turbo_load << c.boot_turbo << c.fast_forward << c.sink_enabled;
    }
    psx_audio_sync_set_enabled(0);
}

}  // namespace

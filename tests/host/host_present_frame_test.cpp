// Presentation of one frame on the software path: a blank display is recorded every vblank but drawn once per blank
// period, and a movie that starts after a pause in decoding shows its first two frames black.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_globals.h"
#include "host/host_present.h"
#include "host/host_present_rings.h"
#include "host/host_startup.h"
#include "host/psx_sdl.h"
#include "hw/gpu.h"
#include "hw/gpu_render.h"

namespace {

TEST(present_frame, a_blank_display_is_recorded_every_vblank_and_drawn_once) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_headless = 0;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    HostStartupState st;
    ASSERT_EQ(host_video_open(st, GR_BACKEND_SOFTWARE), 0) << psx_sdl_error();
    host_present_session_reset();

    // Each step: display on or off, then one vblank; the mode recorded and whether a blank frame was drawn.
    const struct {
        bool display_on;
        int mode;
        bool blank_drawn;
    } steps[] = {
        {false, PRESENT_MODE_BLANK, true}, {false, PRESENT_MODE_BLANK, false}, {false, PRESENT_MODE_BLANK, false},
        {true, PRESENT_MODE_NATIVE43, false}, {false, PRESENT_MODE_BLANK, true}, {false, PRESENT_MODE_BLANK, false},
    };
    int i = 0;
    for (const auto& s : steps) {
        gpu_write_gp1(s.display_on ? 0x03000000u : 0x03000001u);
        const uint64_t records = present_ring_total(), blanks = g_present_blank_count;
        host_present_frame();
        ASSERT_EQ(present_ring_total(), records + 1) << "step " << i;
        PresentRingRecord r{};
        ASSERT_EQ(present_ring_get(records, &r), 1);
        EXPECT_EQ(r.mode, s.mode) << "step " << i;
        if (s.mode == PRESENT_MODE_BLANK) {
            EXPECT_EQ(r.presented_width, 0) << "step " << i;
        }
        EXPECT_EQ(g_present_blank_count - blanks, s.blank_drawn ? 1u : 0u) << "step " << i;
        i++;
    }
    host_video_close();
    psx_sdl_quit();
}

// One vblank each: (24-bit display, decoder ran within 3 frames, within 30 frames) -> black frames still to show.
TEST(present_frame, a_movie_after_a_pause_in_decoding_starts_with_two_black_frames) {
    const struct {
        const char* name;
        std::vector<std::vector<int>> frames;  // {depth24, in_3, in_30}
        int blank_after;
    } cases[] = {
        {"movie after 15-bit frames", {{0, 0, 0}, {1, 1, 1}}, 2},
        {"movie after 30 idle 24-bit frames", {{1, 0, 1}, {1, 0, 0}, {1, 1, 1}}, 2},
        {"movie restarting within 30 frames", {{1, 0, 1}, {1, 0, 1}, {1, 1, 1}}, 0},
        {"the display leaves 24-bit", {{0, 0, 0}, {1, 1, 1}, {0, 1, 1}}, 0},
    };
    for (const auto& c : cases) {
        host_present_session_reset();
        int left = -1;
        for (const auto& f : c.frames) left = host_d24_cutover_note(f[0], f[1], f[2]);
        EXPECT_EQ(left, c.blank_after) << c.name;
    }
    host_present_session_reset();
}

}  // namespace

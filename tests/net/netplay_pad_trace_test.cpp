// The pad-path traces: a switch is on only for exactly "1", the edge log names presses and releases, a second
// application of the same Start press in one tick is called a double, and the Start sample stream shows the pad's
// Start bit. The switches are latched per process (ctest runs each case in its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/psx_netplay_internal.h"

namespace {

TEST(netplay_pad_trace, edges_doubles_and_start_samples) {
    setenv("PSX_RB_PAD_TRACE", "1", 1);
    setenv("PSX_RB_PAD_LOG", "1", 1);
    setenv("PSX_START_BISECT", "1", 1);
    setenv("PSX_START_BISECT_SPIN", "11", 1);
    setenv("PSX_START_BISECT_NO_CATCHUP", "yes", 1);
    psx_netplay_cold_reset();
    testing::internal::CaptureStderr();
    const PsxNetPad up = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}, start = {0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    apply_pad_slot(0, &up, 10);
    apply_pad_slot(0, &start, 11);
    apply_pad_slot(0, &start, 11);
    apply_pad_slot(0, &up, 12);
    const std::string out = testing::internal::GetCapturedStderr();

    EXPECT_EQ(psx_start_bisect_spin_log(), 0);
    EXPECT_EQ(psx_start_bisect_no_catchup(), 0);
    for (const char* expected : {
             "vexlan: rb pad-trace ON (PSX_RB_PAD_TRACE=1",
             "vexlan: rb pad-log ON (PSX_RB_PAD_LOG=1",
             "vexlan: rb pad-edge sio slot=0 sim=11 buttons=ffff→fff7 press=0008 release=0000 START↓\n",
             "vexlan: rb pad-edge sio slot=0 sim=12 buttons=fff7→ffff press=0000 release=0008 START↑\n",
             "vexlan: rb pad-trace VERDICT dup_sio slot=0 sim=11 buttons=fff7 applies=2 ",
             "vexlan: rb pad-trace sio0 sim=11 ffff→fff7 START↓ tip_hold=0 resim=0 episode=0 D=",
             "path=sio wall_ms=",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_NE(out.find(" sim=11 sdl=na cap=na deb=na sio=1 "), std::string::npos) << out;
    EXPECT_NE(out.find(" sim=12 sdl=na cap=na deb=na sio=0 "), std::string::npos) << out;
    // Unchanged words write no edge; the double is reported once.
    EXPECT_EQ(out.find("pad-edge sio slot=0 sim=10"), std::string::npos) << out;
    EXPECT_EQ(out.find("VERDICT dup_sio slot=0 sim=12"), std::string::npos) << out;
}

// The local tip produced from the live pad: its changes are traced, and a Start press that the staging step never
// latched is called out.
TEST(netplay_pad_trace, tip_production_and_a_press_the_stage_never_saw) {
    setenv("PSX_RB_PAD_TRACE", "1", 1);
    setenv("PSX_START_BISECT", "1", 1);
    psx_netplay_cold_reset();
    testing::internal::CaptureStderr();
    np_pad_trace_stage(20, 0xFFFF);
    np_pad_trace_tip(20, 0xFFF7);  // pressed after the tick's sample was latched
    np_pad_trace_stage(21, 0xFFF7);
    np_pad_trace_tip(21, 0xFFF7);  // the stage has it too
    np_pad_trace_tip(22, 0xFFFF);
    const std::string out = testing::internal::GetCapturedStderr();
    for (const char* expected : {
             "vexlan: rb pad-trace tip-produce sim=20 ffff→fff7 START↓ tip_hold=0 resim=0 episode=0 D=",
             "vexlan: rb pad-trace VERDICT tip_without_stage sim=20 tip=fff7 stage=ffff ",
             "vexlan: rb pad-trace tip-produce sim=22 fff7→ffff START↑ ",
             "path=tip wall_ms=",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_EQ(out.find("tip_without_stage sim=21"), std::string::npos) << out;
    EXPECT_EQ(out.find("tip-produce sim=21"), std::string::npos) << "an unchanged tip word is not traced\n" << out;

    // Without a running session nothing is produced or traced.
    testing::internal::CaptureStderr();
    np_rb_produce_local_tip_for_sim(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Offline play numbers its frames for the Start timeline, each line with the pad's kind and stick bytes; a tick
// applied twice with the same pad writes one line, with another pad kind (or stick) a second one, and a cold reset
// starts the numbering again.
TEST(netplay_pad_trace, start_consumer_offline_timeline) {
    setenv("PSX_START_CONSUMER", "1", 1);
    psx_netplay_cold_reset();
    testing::internal::CaptureStderr();
    const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80}, tilted[4] = {0x12, 0x80, 0xff, 0x00};
    const uint16_t words[] = {0xFFFF, 0xFFF7, 0xFFF7, 0xFFFF};
    for (uint16_t w : words) {
        const uint32_t frame = psx_start_consumer_offline_frame();
        psx_start_consumer_note(0, frame, w, 1, frame == 3 ? tilted : centred);
        if (frame == 2) psx_start_consumer_note(0, frame, w, 1, centred);  // applied again in the same frame
        if (frame == 4) psx_start_consumer_note(0, frame, w, 0, nullptr);  // again as another pad kind
    }
    psx_netplay_cold_reset();
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    const std::string out = testing::internal::GetCapturedStderr();
    for (const char* expected : {"n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff kind=1 sticks=80808080 ",
                                 "n=2 mode=offline sim=2 slot=0 start=1 edge=↓ buttons=fff7 kind=1 sticks=80808080 ",
                                 "n=3 mode=offline sim=3 slot=0 start=1 edge=- buttons=fff7 kind=1 sticks=1280ff00 ",
                                 "n=4 mode=offline sim=4 slot=0 start=0 edge=↑ buttons=ffff kind=1 sticks=80808080 ",
                                 "n=5 mode=offline sim=4 slot=0 start=0 edge=- buttons=ffff kind=0 sticks=80808080 "})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    EXPECT_EQ(out.find("n=6 "), std::string::npos) << out;
}

}  // namespace

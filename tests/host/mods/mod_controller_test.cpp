// Mods in controller input: a pad transform and a controller source change the bytes the guest reads from the serial
// port; invalid mod data becomes a neutral pad with rate-limited reports; removal delivers one neutral pad; the
// digital-pad reader keeps a press that came and went between two reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_gpu_services.h"
#include "fake_netplay_start.h"
#include "host/host_globals.h"
#include "host/host_input.h"
#include "host/host_rumble.h"
#include "host/local_mouse_policy.h"
#include "host/sdl/psx_sdl_mouse.h"
#include "host/mods/mod_controller.h"
#include "host/mods/mod_interface.h"
#include "hw/sio/sio.h"
#include "sio_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCross = 1u << 14;

Bytes guest_poll(int bytes) {
    Bytes sent(size_t(bytes), 0);
    sent[0] = 0x01;
    sent[1] = 0x42;
    Bytes out;
    for (const auto& reply : vexlan_test::sio_transfer(0, sent)) out.push_back(reply.rx);
    return out;
}

// A keyboard player on pad 1, digital, nothing pressed; no mod controls anything.
class mod_controller_interfaces : public ::testing::Test {
protected:
    void SetUp() override {
        sio_set_multitap(0);
        sio_init();
        g_headless = 0;  // the pads are sampled from host input
        g_offline_pad_count = 1;
        g_players[0].kind = 1;
        g_players[0].mode = 2;
        sio_set_pad_connected(0, 1);
        sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
        mod_interface_reset_session();
        mod_controller_source_reset();
        mod_pad_transform_reset();
        frame();
        frame();  // the releases of an earlier test's registrations
        s_calls = 0;
    }
    void TearDown() override {
        psx_mod_set_pad_transform(0, nullptr);
        psx_mod_set_controller_source(0, nullptr);
        mod_controller_source_reset();
        mod_pad_transform_reset();
        g_players[0].kind = 0;
        vexlan_test::fake_netplay_active = 0;
    }
    static void frame() {
        s_frame_count++;
        mod_controller_begin_frame(-1);
        host_input_sample_frame(-1, -1);
    }

public:
    static int s_calls;
};
int mod_controller_interfaces::s_calls = 0;

int32_t press_cross_as_analog(const DOZUrePadFrame*, DOZUrePadOutput* out) {
    mod_controller_interfaces::s_calls++;
    out->buttons &= ~kCross;
    out->type = 1;
    out->sticks[0] = 0x20;
    out->sticks[3] = 0xE0;
    return 1;
}

int32_t wrong_type(const DOZUrePadFrame*, DOZUrePadOutput* out) {
    out->type = 2;
    out->buttons = 0;
    return 1;
}

int32_t pass_through(const DOZUrePadFrame*, DOZUrePadOutput* out) {
    out->buttons = 0;  // ignored: a zero answer keeps the pad as it was
    return 0;
}

DOZUrePadTransform descriptor(uint32_t allowed, uint32_t initial, DOZUrePadTransformFn fn) {
    DOZUrePadTransform d{};
    d.size = sizeof d;
    d.allowed_types = allowed;
    d.initial_type = initial;
    d.callback = fn;
    return d;
}

TEST_F(mod_controller_interfaces, transform_changes_the_pad_bytes_the_guest_reads) {
    EXPECT_EQ(guest_poll(5), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    const DOZUrePadTransform d = descriptor(0x3, 0, press_cross_as_analog);
    ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    frame();
    frame();  // the type change lands at the poll after it was asked for
    const Bytes analog = guest_poll(9);
    EXPECT_EQ(analog[1], 0x73);
    EXPECT_EQ(analog[3], 0xFF);
    EXPECT_EQ(analog[4], uint8_t(~(kCross >> 8)));
    EXPECT_EQ(analog[5], 0x80);  // right X
    EXPECT_EQ(analog[6], 0xE0);  // right Y
    EXPECT_EQ(analog[7], 0x20);  // left X
    EXPECT_EQ(analog[8], 0x80);  // left Y

    // Removed: one neutral delivery with the frame's type, then host input again (the transform is not called).
    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    const int calls = s_calls;
    frame();
    EXPECT_EQ(guest_poll(5)[4], 0xFF);
    frame();
    EXPECT_EQ(s_calls, calls);
    EXPECT_EQ(guest_poll(5)[4], 0xFF);
}

TEST_F(mod_controller_interfaces, transform_descriptor_checks) {
    struct Case {
        const char* name;
        DOZUrePadTransform d;
        int accepted;
        const char* err;
    };
    DOZUrePadTransform small = descriptor(0x3, 0, pass_through);
    small.size = 20;
    const std::vector<Case> cases = {
        {"type 0 not allowed", descriptor(0x2, 0, pass_through), 0,
         "vexlan: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, allowed_types 0x2, "
         "initial_type 0\n"},
        {"digital and analog", descriptor(0x3, 0, pass_through), 1, ""},
        {"size", small, 0,
         "vexlan: mod pad transform (player 0) rejected: struct_size 20 (expected 24), callback set, allowed_types 0x3, "
         "initial_type 0\n"},
        {"no callback", descriptor(0x3, 1, nullptr), 0,
         "vexlan: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback NULL, allowed_types "
         "0x3, initial_type 1\n"},
        {"no types", descriptor(0x0, 0, pass_through), 0,
         "vexlan: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, allowed_types 0x0, "
         "initial_type 0\n"},
        {"type 4", descriptor(0x1F, 4, pass_through), 0,
         "vexlan: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, allowed_types "
         "0x1f, initial_type 4\n"},
        {"neGcon", descriptor(0x8, 3, pass_through), 1, ""},
    };
    for (const Case& c : cases) {
        mod_pad_transform_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &c.d), c.accepted) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(mod_pad_transform_initial_type(0), c.accepted ? int(c.d.initial_type) : -1) << c.name;
    }
    EXPECT_EQ(psx_mod_set_pad_transform(5, nullptr), 0);
    // A rejected registration leaves the one before in place.
    const DOZUrePadTransform good = descriptor(0x3, 1, pass_through), bad = descriptor(0x2, 0, pass_through);
    psx_mod_set_pad_transform(0, &good);
    testing::internal::CaptureStderr();
    psx_mod_set_pad_transform(0, &bad);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);
}

TEST_F(mod_controller_interfaces, invalid_transform_output_is_neutral_and_reported_once_per_600) {
    const DOZUrePadTransform d = descriptor(0x3, 0, wrong_type);
    ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    DOZUrePadFrame f{sizeof f, 0, 0x1234, {1, 2, 3, 4}, 1, 0, 0, 0};
    DOZUrePadOutput out{};
    std::string err;
    for (int i = 0; i < 601; i++) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
        err += testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(err,
              "vexlan: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 2, buttons 0x0); "
              "delivering neutral (1 so far)\n"
              "vexlan: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 2, buttons 0x0); "
              "delivering neutral (601 so far)\n");
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u);  // the frame's type
    EXPECT_EQ(out.sticks[0], 128u);
    // A zero answer passes the pad through unchanged.
    const DOZUrePadTransform p = descriptor(0x3, 0, pass_through);
    psx_mod_set_pad_transform(0, &p);
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0x1234u);
    EXPECT_EQ(out.sticks[3], 4u);
}

int s_source_calls;
DOZUreControllerState s_source_state;
int32_t source_fill(DOZUreControllerState* s) {
    s_source_calls++;
    *s = s_source_state;
    return 1;
}

TEST_F(mod_controller_interfaces, source_states_checked_cached_and_released) {
    s_source_calls = 0;
    s_source_state = DOZUreControllerState{32, 0xFFFF, 0, 0, 0, 0, 1};
    ASSERT_EQ(psx_mod_set_controller_source(0, source_fill), 1);
    std::string err;
    DOZUreControllerState st{};
    int released = 0;
    for (int i = 0; i < 601; i++) {
        mod_controller_source_begin_frame();
        testing::internal::CaptureStderr();
        ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
        err += testing::internal::GetCapturedStderr();
    }
    const std::string line = "vexlan: mod controller source (player 0) returned an invalid state (struct_size 32, "
                             "expected 28; buttons 0xffff lx 0 ly 0 rx 0 ry 0 analog 1); delivering neutral (";
    EXPECT_EQ(err, line + "1 so far)\n" + line + "601 so far)\n");
    EXPECT_EQ(st.buttons, 0xFFFFu);
    EXPECT_EQ(st.left_x, 128u);

    // Analog off: the sticks are centred whatever the source says. Sampled twice, the source is called once.
    s_source_state = DOZUreControllerState{28, 0xBFFF, 0, 0, 0, 0, 0};
    mod_controller_source_begin_frame();
    s_source_calls = 0;
    mod_controller_source_sample(0, &st, &released);
    mod_controller_source_sample(0, &st, &released);
    EXPECT_EQ(s_source_calls, 1);
    EXPECT_EQ(st.buttons, 0xBFFFu);
    EXPECT_EQ(st.left_x, 128u);
    EXPECT_EQ(st.right_y, 128u);

    // The guest reads the source's buttons.
    frame();
    EXPECT_EQ(guest_poll(5)[4], 0xBF);

    // Removed: one neutral state marked released, then no source.
    psx_mod_set_controller_source(0, nullptr);
    mod_controller_source_begin_frame();
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(st.buttons, 0xFFFFu);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0);
    EXPECT_EQ(released, 0);
}

TEST_F(mod_controller_interfaces, disconnected_source_unplugs_the_pad) {
    s_source_state = DOZUreControllerState{28, 0xFFFF, 128, 128, 128, 128, 1};
    psx_mod_set_controller_source(0, source_fill);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(1, 0), 0);  // no source there
    ASSERT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
    frame();
    EXPECT_EQ(sio_get_pad_connected(0), 0);
    psx_mod_set_controller_source_connected(0, 1);
    frame();
    EXPECT_EQ(sio_get_pad_connected(0), 1);
}

TEST_F(mod_controller_interfaces, digital_pad_reader_keeps_a_press_between_reads) {
    DOZUreDigitalPadTrack track{};
    uint32_t result = 0;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 0);  // size not set
    track.size = sizeof track;
    ASSERT_EQ(psx_mod_read_digital_pad(0, &track, 0x0010, &result), 0);  // the first read starts the track
    EXPECT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 1);     // same frame: the fallback word
    EXPECT_EQ(result, 0x0010u);
    // Between two reads Cross goes down and up again; the pad shows it released at the next read.
    s_frame_count++;
    sio_set_pad_state_slot(0, uint16_t(~kCross));
    sio_set_pad_state_slot(0, 0xFFFF);
    ASSERT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 1);
    EXPECT_EQ(result, kCross);
    s_frame_count++;
    ASSERT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 1);
    EXPECT_EQ(result, 0u);
    // A skipped frame restarts the track.
    s_frame_count += 2;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &track, 0x0001, &result), 0);
    // Injected input, or a transform on player 1, is not tracked.
    s_frame_count++;
    EXPECT_EQ(psx_mod_read_digital_pad(1, &track, 0, &result), 0);
    EXPECT_EQ(track.valid, 0u);
    EXPECT_EQ(track.size, sizeof track);
    // Nor is a pad the mouse drives through a local mouse policy.
    ASSERT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 0);
    s_frame_count++;
    ASSERT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 1);
    DOZUreMousePolicy policy{};
    policy.struct_size = sizeof policy;
    policy.active = [](uint32_t) { return 1; };
    policy.event = [](const DOZUreMouseEvent*) {};
    policy.sample = [](uint64_t, DOZUreMouseSample*) {};
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&policy), 1);
    s_frame_count++;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 0);
    EXPECT_EQ(track.valid, 0u);
    psx_local_mouse_clear();
}

ControllerPolicyQuery s_query;
uint32_t s_policy_answer;
uint32_t recording_policy(const ControllerPolicyQuery* q) {
    s_query = *q;
    return s_policy_answer;
}

TEST_F(mod_controller_interfaces, presentation_policy_decides_the_injected_pad_type) {
    g_players[0].mode = 1;
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, recording_policy, 1, 1), 1);
    s_policy_answer = 2;
    apply_input_override_to_sio(0xFFEF);  // Up held
    EXPECT_EQ(s_query.size, 48u);
    EXPECT_EQ(s_query.player_number, 1u);
    EXPECT_EQ(s_query.player_index, 0u);
    EXPECT_EQ(s_query.mode, 1u);
    EXPECT_EQ(s_query.mode_again, 1u);
    EXPECT_EQ(s_query.dpad_activity, 1u);
    EXPECT_EQ(s_query.analog_activity, 0u);
    EXPECT_EQ(s_query.buttons, 0xFFEFu);
    EXPECT_EQ(s_query.left_x, 128u);
    guest_poll(5);
    EXPECT_EQ(guest_poll(5)[1], 0x41);  // digital, as the policy chose

    s_policy_answer = 7;  // invalid: the player's analog mode stays, with a line
    testing::internal::CaptureStderr();
    apply_input_override_to_sio(0xFFFF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexlan: mod controller policy returned invalid mode 7 (player 1)\n");
    EXPECT_EQ(s_query.dpad_activity, 0u);
    guest_poll(9);
    EXPECT_EQ(guest_poll(9)[1], 0x73);
}

TEST_F(mod_controller_interfaces, rumble_sinks_and_capture) {
    EXPECT_EQ(psx_mod_set_host_rumble(5, 1, 10), 0);
    ASSERT_EQ(psx_mod_set_host_rumble(1, 1, 300), 1);
    uint8_t small = 0, large = 0;
    rumble_merge_mod(1, &small, &large);
    EXPECT_EQ(small, 255);
    EXPECT_EQ(large, 255);
    // Under netplay a request for a port that is not the local one is accepted and does nothing.
    host_rumble_mod_clear();
    vexlan_test::fake_netplay_active = 1;
    vexlan_fake::netplay_start.local_port = 0;
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 99), 1);
    small = large = 0;
    rumble_merge_mod(2, &small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 0);
    vexlan_test::fake_netplay_active = 0;

    static int consumed;
    consumed = 0;
    const int event = 7;
    EXPECT_EQ(psx_host_input_sink_dispatch(&event), 0);
    psx_host_set_input_sink([](const void* e, void* ctx) -> int32_t { return *static_cast<const int*>(e) == *static_cast<int*>(ctx) ? ++consumed : 0; },
                            const_cast<int*>(&event));
    EXPECT_EQ(psx_host_input_sink_dispatch(&event), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    EXPECT_EQ(consumed, 1);
    psx_host_set_input_sink(nullptr, nullptr);

    // The UI capture takes live input away from the mods' readers.
    psx_host_set_ui_capture(1);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    DOZUreDigitalPadTrack track{};
    track.size = sizeof track;
    uint32_t result = 0;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &track, 0, &result), 0);  // no live input
    psx_host_set_ui_capture(0);
}

}  // namespace

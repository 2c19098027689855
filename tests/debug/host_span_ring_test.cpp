// The host span and frame-stamp rings, and the commands that list them.
#include "debug/host_span_ring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "debug_request.h"

namespace {

using nlohmann::json;

TEST(debug_server_host_spans, spans_keep_duration_frame_and_thread) {
    host_span_reset();  // the disc reads of earlier cases left theirs
    HostSpan span;
    host_span_record(HOST_SPAN_DISC_READ, 100, 49, 7);  // under 50 us: not kept
    EXPECT_EQ(host_span_total(), 0u);
    host_span_record(HOST_SPAN_DISC_READ, 100, 50, 7);
    ASSERT_EQ(host_span_get(0, &span), 1);
    EXPECT_EQ(span.dur_us, 50u);
    EXPECT_EQ(span.frame, 0u);  // before the first frame stamp
    EXPECT_EQ(span.on_emu_thread, 0);

    host_frame_stamp(7, 100, 0);  // this thread is now the emulation thread
    host_span_record(HOST_SPAN_LAZY_LOAD, 200, 0x100000005ull, 0x80100000u);
    std::thread([] { host_span_record(HOST_SPAN_CAPTURE_ON_DMA, 300, 60, 1); }).join();
    ASSERT_EQ(host_span_get(1, &span), 1);
    EXPECT_EQ(span.dur_us, 0xFFFFFFFFu);
    EXPECT_EQ(span.frame, 7u);
    EXPECT_EQ(span.on_emu_thread, 1);
    ASSERT_EQ(host_span_get(2, &span), 1);
    EXPECT_EQ(span.on_emu_thread, 0);
    host_span_end(HOST_SPAN_DISC_READ, host_clock_us() + 1000000, 0);  // starts in the future: dropped
    EXPECT_EQ(host_span_total(), 3u);
    EXPECT_STREQ(host_span_kind_name(16), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");

    const int port = vexlan_test::start_debug_server();
    const json listed = debug_request(port, R"({"cmd":"host_span_ring","n":0})");
    EXPECT_EQ(listed["total"], 3);
    ASSERT_EQ(listed["events"].size(), 1u);
    EXPECT_EQ(listed["events"][0], json::parse(R"([0,"disc_read",100,50,0,0,7])"));
    EXPECT_EQ(debug_request(port, R"({"cmd":"host_span_ring","from":2})")["events"][0][1], "capture_on_dma");
    EXPECT_TRUE(debug_request(port, R"({"cmd":"host_span_ring","from":9})")["events"].empty());
    const json frames = debug_request(port, R"({"cmd":"frame_wall_ring"})");
    EXPECT_EQ(frames["stride"], 6);
    ASSERT_EQ(frames["f"].size(), 6u);
    EXPECT_EQ(frames["f"][0], 7);
    EXPECT_EQ(frames["f"][2], 100);
    EXPECT_GT(frames["f"][4].get<uint32_t>(), 0u);  // the process has faulted pages in by now
    const json profile = debug_request(port, R"({"cmd":"host_profile"})");
    EXPECT_EQ(profile["supported"], 0);
    EXPECT_TRUE(profile["top"].empty());
    debug_server_shutdown();

    // After a lap and one more, the oldest span is gone and the rest can be read.
    const uint64_t first = host_span_total();
    for (uint32_t i = 0; i <= kHostSpanRing; i++) host_span_record(HOST_SPAN_DISC_READ, 0, 50, i);
    EXPECT_EQ(host_span_get(first, &span), 0);
    EXPECT_EQ(host_span_get(first + 1, &span), 1);
    EXPECT_EQ(host_span_get(first + kHostSpanRing, &span), 1);
    EXPECT_EQ(span.value, kHostSpanRing);
}

}  // namespace

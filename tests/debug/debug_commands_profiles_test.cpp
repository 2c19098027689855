// The profile commands: the phase sampler's seconds and hot addresses, the guest cycle profile by address, the empty
// starvation ring, the host stack profile and the frame generator's report.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug/phase_sampler.h"
#include "debug_request.h"
#include "host/host_present_rings.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/guest_cycle_profile.h"
#include "test_support.h"

namespace {

using nlohmann::json;

TEST(debug_server_profiles, the_cycle_profile_is_summed_by_the_chosen_address) {
    const auto dir = vexlan_test::temp_dir("profiles");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vexlan_test::boot_bus();
    CPUState cpu = {};
    debug_server_set_cpu(&cpu);
    // Frame 5: ra A weight 1; frames 10 and 11: ra B weight 3, ra A weight 2, ra B weight 3.
    const struct { uint32_t frame, ra, weight; } samples[] = {
        {5, 0x80010000u, 1}, {10, 0x80020000u, 3}, {10, 0x80010000u, 2}, {11, 0x80020000u, 3}};
    for (const auto& s : samples) {
        s_frame_count = s.frame;
        cpu.gpr[31] = s.ra;
        guest_cycle_profile_record(1000 * s.frame, s.weight);
    }
    const int port = vexlan_test::start_debug_server();
    const json header = debug_request(port, R"({"cmd":"gcp_ring"})");
    EXPECT_EQ(header["total"], 4);
    EXPECT_EQ(header["oldest_frame"], 5);
    EXPECT_EQ(header["newest_cycle"], 11000);
    EXPECT_FALSE(header.contains("top"));

    const json by_ra = debug_request(port, R"({"cmd":"gcp_ring","key":"ra","frame_lo":10,"frame_hi":-1})");
    EXPECT_EQ(by_ra["rows"], 3);
    EXPECT_EQ(by_ra["weight"], 8);
    ASSERT_EQ(by_ra["top"].size(), 2u);
    EXPECT_EQ(by_ra["top"][0], json::parse(R"({"addr":"0x80020000","weight":6,"share":0.75})"));
    EXPECT_EQ(by_ra["top"][1]["addr"], "0x80010000");
    EXPECT_EQ(debug_request(port, R"({"cmd":"gcp_ring","key":"ra","frame_hi":5,"top":1})")["top"],
              json::parse(R"([{"addr":"0x80010000","weight":1,"share":1.0}])"));

    const json csv = debug_request(port, R"({"cmd":"gcp_ring","path":"gcp.csv","frame_lo":10})");
    EXPECT_EQ(csv["rows"], 3);
    EXPECT_FALSE(vexlan_test::read_file(dir / "gcp.csv").empty());
    EXPECT_EQ(debug_request(port, R"({"cmd":"gcp_ring","path":"no/such/dir/gcp.csv"})")["error"], "cannot open path");

    EXPECT_EQ(debug_request(port, R"({"cmd":"starv_ring"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"returned":0,"entries":[]})"));
    // The sampler thread started with the server counts a sample every millisecond.
    json phase;
    for (int i = 0; i < 1000; i++) {
        phase = debug_request(port, R"({"cmd":"phase_profile"})");
        if (phase.value("samples_total", 0) > 0) break;
        usleep(10000);
    }
    EXPECT_GT(phase.value("samples_total", 0), 0) << phase.dump();
    EXPECT_EQ(phase["window_s"], 10);
    debug_server_shutdown();
}

TEST(debug_server_profiles, the_stack_profile_and_the_frame_generator_report_their_records) {
    vexlan_test::boot_bus();
    const uint32_t seq0 = g_stack_prof_seq;
    // Every 128th frame is sampled: 256 and 384 of these.
    for (uint64_t frame : {250u, 256u, 300u, 384u, 390u}) stack_profile_note(frame);
    s_frame_count = 391;
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(144.0, 60.0);
    const int port = vexlan_test::start_debug_server();
    const json sp = debug_request(port, R"({"cmd":"stack_profile","id":4})");
    EXPECT_EQ(sp["id"], 4);
    EXPECT_EQ(sp["sp"]["now"]["f"], 391);
    EXPECT_EQ(sp["sp"]["stride"], 128);
    EXPECT_EQ(sp["sp"]["count"], seq0 + 2);
    ASSERT_EQ(sp["sp"]["samples"].size(), seq0 + 2);
    EXPECT_EQ(sp["sp"]["samples"][seq0], json::parse(R"({"f":256,"kb":0})"));
    EXPECT_EQ(sp["sp"]["samples"][seq0 + 1]["f"], 384);

    const json fg = debug_request(port, R"({"cmd":"frame_gen"})");
    EXPECT_EQ(fg["ok"], true);
    EXPECT_EQ(fg["enabled"], 1);
    EXPECT_EQ(fg["active"], 0);  // no render thread runs here
    EXPECT_EQ(fg["refresh_hz"], 144.0);
    EXPECT_EQ(fg["generated"], 0);
    EXPECT_EQ(fg["reproject"], 0);
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(debug_request(port, R"({"cmd":"frame_gen"})")["enabled"], 0);
    debug_server_shutdown();
}

// Samples at chosen seconds: each second's bucket, the window sums and shares, bucket reuse 64 seconds later, and the
// hot tables with their probe limit.
TEST(debug_server_profiles, the_phase_sampler_counts_each_second_and_the_hottest_addresses) {
    phase_sampler_reset();
    for (int i = 0; i < 3; i++) phase_sampler_sample(100, 1, 0, 0, false);
    for (int i = 0; i < 2; i++) phase_sampler_sample(100, 2, 0x80040000u, 0, false);
    phase_sampler_sample(100, 3, 0, 0x80010000u, true);
    phase_sampler_sample(100, 4, 0, 0, false);
    phase_sampler_sample(100, 0, 0, 0, false);
    phase_sampler_sample(101, 1, 0, 0, false);
    char text[4096];
    auto profile = [&](int window, uint64_t now) {
        phase_profile_json(text, sizeof text, window, now);
        return json::parse(std::string("{") + text + "}");
    };
    json p = profile(1, 101);
    EXPECT_EQ(p["samples"], 8);
    EXPECT_EQ(p["interp_samples"], 3);
    EXPECT_EQ(p["native_samples"], 2);
    EXPECT_EQ(p["static_samples"], 1);
    EXPECT_EQ(p["gpu_samples"], 1);
    EXPECT_EQ(p["other_samples"], 1);
    EXPECT_EQ(p["exc_samples"], 1);
    EXPECT_DOUBLE_EQ(p["interp_share"].get<double>(), 0.375);
    EXPECT_EQ(profile(2, 102)["samples"], 9);
    EXPECT_EQ(profile(1, 102)["samples"], 1) << "only the last complete second";
    EXPECT_EQ(profile(0, 101)["window_s"], 1);
    EXPECT_EQ(profile(100, 101)["window_s"], 62);
    EXPECT_GE(p["samples_total"], 9) << "a sampler thread of an earlier server may add its own";
    phase_sampler_sample(164, 1, 0, 0, false);  // second 100's bucket is reused
    EXPECT_EQ(profile(1, 101)["samples"], 0);

    auto hot = [&](const char* set, int top) {
        phase_hot_json(text, sizeof text, set, top);
        return json::parse(std::string("{") + text + "}");
    };
    EXPECT_EQ(hot("native", 5)["top"], json::parse(R"([{"addr":"0x80040000","samples":2,"share":1.0}])"));
    EXPECT_EQ(hot("s", 5)["top"][0]["addr"], "0x80010000");
    EXPECT_EQ(hot("x", 5)["set"], "native");
    // Addresses 16 KiB apart start probing at one slot: the 17th finds none of the 16 free.
    for (uint32_t n = 0; n < 17; n++) phase_sampler_sample(200, 3, 0, 0x80100004u + n * 0x4000u, false);
    for (int i = 0; i < 3; i++) phase_sampler_sample(200, 3, 0, 0x80100004u + 0x4000u, false);
    const json h = hot("static", 2);
    EXPECT_EQ(h["hash_drops"], 1);
    EXPECT_GE(h["phase_samples_total"], 21);
    ASSERT_EQ(h["top"].size(), 2u);
    EXPECT_EQ(h["top"][0]["addr"], "0x80104004");
    EXPECT_EQ(h["top"][0]["samples"], 4);
    EXPECT_EQ(h["top"][1]["samples"], 1);
    phase_sampler_reset();
}

}  // namespace

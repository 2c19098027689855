// The profile commands: the guest cycle profile by address, the empty starvation ring, the host stack profile and the
// frame generator's report, and the profiles this build lacks, which say so instead of answering numbers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_server.h"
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
    const int port = vexlan_test::free_port();
    debug_server_init(port);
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
    for (const char* cmd : {"phase_profile", "phase_hot"}) {
        const json r = debug_request(port, std::string("{\"cmd\":\"") + cmd + "\"}");
        EXPECT_EQ(r["ok"], false) << cmd;
        EXPECT_NE(r.value("error", "").find("not available in this build"), std::string::npos) << cmd;
    }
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
    const int port = vexlan_test::free_port();
    debug_server_init(port);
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

}  // namespace

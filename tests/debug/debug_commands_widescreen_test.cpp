// The widescreen commands through the socket: required keys, the backdrop margin modes, the far-threshold statistics
// window, native-wide mode and the primitive census written from triangles the GPU drew.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/mods/mod_interface.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "runtime/cpu/gte/gte_nclip.h"
#include "runtime/cpu/gte/gte_projection.h"
#include "runtime/cpu/gte/pgxp.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

class DebugServerWidescreen : public DebugServerFixture {};

bool not_built(const json& r) {
    return r["ok"] == false && r.value("error", "").find("not available in this build") != std::string::npos;
}

TEST_F(DebugServerWidescreen, required_keys_are_checked_before_anything_changes) {
    struct Case {
        const char* request;
        const char* error;  // null: the engine lacks this part and says so
    };
    const Case cases[] = {
        {R"({"cmd":"ws_aspect_cone_site"})", "missing address"},
        {R"({"cmd":"ws_aspect_cone_site","address":"0x80012340"})", "aspect-cone site not configured"},
        {R"({"cmd":"ws_margin"})", "missing value (>=0 to force, -1 to clear)"},
        {R"({"cmd":"ws_margin","value":-2})", "missing value (>=0 to force, -1 to clear)"},
        {R"({"cmd":"ws_hud_mode","tag_rects":-1})", "missing tag_rects (0|1)"},
        {R"({"cmd":"ws_aspect","num":16})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"cmd":"ws_aspect","num":16,"den":0})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"cmd":"ws_aspect","num":-4,"den":3})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"cmd":"ws_census","start":5})", "missing start/end (or action on|off)"},
        {R"({"cmd":"ws_census","action":"dump","end":5})", "missing start/end (or action on|off)"},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        if (c.error)
            EXPECT_EQ(r["error"], c.error) << c.request;
        else
            EXPECT_TRUE(not_built(r)) << c.request << r.dump();
    }
    EXPECT_EQ(psx_ws_get_native_wide(), 0);  // the refused request switched nothing
    EXPECT_EQ(ask(R"({"cmd":"ws_aspect","num":16,"den":9})"), json::parse(R"({"id":0,"ok":true,"num":16,"den":9})"));
    EXPECT_EQ(ask(R"({"cmd":"ws_hud_mode","tag_rects":2})"), json::parse(R"({"id":0,"ok":true,"tag_rects":1})"));
    EXPECT_EQ(ask(R"({"cmd":"ws_hud_mode","tag_rects":0})"), json::parse(R"({"id":0,"ok":true,"tag_rects":0})"));
    gte_set_display_aspect(4, 3);
}

TEST_F(DebugServerWidescreen, aspect_cone_site_counters_are_found_by_any_form_of_the_address) {
    const uint32_t addr = 0x80012340u, word = 0x0109102Au, threshold = 900;  // slt $v0, $t0, $t1
    gpu_ws_set_aspect_cone(&addr, &word, reinterpret_cast<const int32_t*>(&threshold), nullptr, nullptr, nullptr,
                           nullptr, nullptr, 1, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    psx_ws_aspect_cone_result(addr, 1, 0, 0, 0, 0);  // 4:3: one call, answered as the game's own
    for (const char* a : {"0x80012340", "00012340", "0x00012340"}) {
        const json r = ask(std::string(R"({"cmd":"ws_aspect_cone_site","address":")") + a + "\"}");
        EXPECT_EQ(r, json::parse(R"({"id":0,"ok":true,"address":"0x80012340","calls":1,"identity_43":1,)"
                                 R"("vanilla_keep":0,"visible_keep":0,"guard_keep":0,"hysteresis_keep":0,)"
                                 R"("outside_reject":0,"queue_reject":0})"))
            << a;
    }
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                           0, 0, nullptr, nullptr, nullptr);
}

TEST_F(DebugServerWidescreen, margins_far_threshold_and_native_wide_report_what_is_in_force) {
    struct Case {
        const char* m;  // null: no key
        int margin;
        const char* mode;
    };
    const Case cases[] = {{"-2", -2, "adaptive"}, {"-5", -5, "whole-row"}, {"0", 0, "off"},
                          {"12", 12, "widen-cols"}, {nullptr, 12, "widen-cols"}, {"-1", -1, "whole-row"}};
    for (const Case& c : cases) {
        const std::string request =
            c.m ? std::string(R"({"cmd":"ws_backdrop_margin","m":)") + c.m + "}" : R"({"cmd":"ws_backdrop_margin"})";
        const json r = ask(request);
        EXPECT_EQ(r["margin"], c.margin) << request;
        EXPECT_EQ(r["mode"], c.mode) << request;
        EXPECT_EQ(g_ws_bd_margin, c.margin);
    }
    g_ws_bd_margin = 0;

    // The statistics window restarts at each read.
    gte_ws_set_far_threshold(0);
    EXPECT_EQ(ask(R"({"cmd":"ws_far_threshold","t":900})")["threshold"], 900);
    EXPECT_EQ(gte_ws_get_far_threshold(), 900);
    const json second = ask(R"({"cmd":"ws_far_threshold"})");
    EXPECT_EQ(second, json::parse(R"({"id":0,"ok":true,"threshold":900,"sz_min":0,"sz_max":0,"sz_n":0,"sz_far":0})"));

    for (int on : {1, 0}) {
        const json r = ask(std::string(R"({"cmd":"ws_nw","on":)") + std::to_string(on) + "}");
        EXPECT_EQ(r["native_wide"], on);
        EXPECT_EQ(psx_ws_get_native_wide(), on);
    }
    EXPECT_EQ(ask(R"({"cmd":"ws_nw"})")["native_wide"], 0);
    // The projection correction switch restarts its count and makes the precise-vertex shadows run.
    for (int on : {1, 0}) {
        const json r = ask(std::string(R"({"cmd":"ws_nw","projection_correction":)") + std::to_string(on) + "}");
        EXPECT_EQ(r["projection_correction"], on);
        EXPECT_EQ(r["projection_vertices"], 0);
        EXPECT_EQ(pgxp_enabled(), on);
        EXPECT_EQ(pgxp_projection_tracking(), on);
    }

    EXPECT_EQ(ask(R"({"cmd":"ws_margin","value":24})")["override"], 24);
    EXPECT_EQ(ask(R"({"cmd":"ws_margin","value":-1})")["override"], -1);
}

TEST_F(DebugServerWidescreen, the_census_dump_writes_the_frames_asked_for) {
    const auto dir = vexlan_test::temp_dir("ws_census");
    const auto before = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const uint64_t seq0 = gpu_ws_census_seq();
    const json on = ask(R"({"cmd":"ws_census","action":"on","start":1,"end":2})");
    EXPECT_EQ(on, json::parse(R"({"id":0,"ok":true,"on":1,"seq":)" + std::to_string(seq0) + "}"));
    for (uint32_t frame : {10u, 11u, 11u, 12u}) {
        s_frame_count = frame;
        for (uint32_t word : {0x20000000u, 0x00050010u, 0x0000FFF0u, 0x00000300u}) gpu_write_gp0(word);
    }
    EXPECT_EQ(ask(R"({"cmd":"ws_census","action":"off"})")["seq"], seq0 + 4);
    struct Case {
        const char* request;
        int rows;
        const char* path;
    };
    const Case cases[] = {
        {R"({"cmd":"ws_census","start":11,"end":11})", 2, "diagnostics/psx_census.csv"},
        {R"({"cmd":"ws_census","start":10,"end":12,"out":"all.csv"})", 4, "diagnostics/all.csv"},
        {R"({"cmd":"ws_census","start":13,"end":99,"out":"none.csv"})", 0, "diagnostics/none.csv"},
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        EXPECT_EQ(r["rows"], c.rows) << c.request;
        EXPECT_EQ(r["path"], c.path);
        const auto bytes = vexlan_test::read_file(dir / c.path);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), c.rows + 1) << c.path;  // a header and the rows
    }
    EXPECT_EQ(ask(R"({"cmd":"ws_census","start":0,"end":99,"out":"../escape.csv"})")["error"],
              "census dump: cannot open file");
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.csv"));
    s_frame_count = 0;
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(DebugServerWidescreen, statistics_commands_report_the_engine_and_reset_after_the_reply) {
    // Precise back-face statistics: the reply shows the tables before the reset and the exact switch take effect.
    s_frame_count = 0;  // each site records the frame it was last seen in
    gte_nclip_stats_reset();
    gte_nclip_exact_set_enabled(1);
    for (uint32_t site : {0x80012340u, 0x80012340u, 0x80015550u}) gte_nclip_exact_sign(5, site, 0);
    const json before = ask(R"({"cmd":"nclip_stats","reset":1,"exact":0})");
    EXPECT_EQ(before["exact"], 1);
    EXPECT_EQ(before["enabled"], 0);  // precise NCLIP is not configured
    EXPECT_EQ(before["sites"], json::parse(R"([["0x80012340",2,0,2,0],["0x80015550",1,0,1,0]])"));
    EXPECT_EQ(before["funcs"], json::array());
    const json after = ask(R"({"cmd":"nclip_stats"})");
    EXPECT_EQ(after["exact"], 0);
    EXPECT_EQ(after["sites"], json::array());
    EXPECT_EQ(after["hits"], before["hits"]);  // the totals survive a reset
    gte_nclip_exact_set_enabled(1);

    // Tag statistics: a HUD tag on a packet whose command cannot be read is counted as rejected.
    gpu_ws_configure(16, 9, 0, 0, 1);
    const json tags0 = ask(R"({"cmd":"ws_tag_stats"})");
    gpu_ws_tag_hud_prim(0x801FFFF0u, 1);
    const json tags1 = ask(R"({"cmd":"ws_tag_stats"})");
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(tags1["hud"]["tag_rejected"].get<uint64_t>(), tags0["hud"]["tag_rejected"].get<uint64_t>() + 1);
    EXPECT_EQ(tags1["background"], tags0["background"]);
    EXPECT_EQ(tags1["world_roles"]["tag_calls"], 0);
    EXPECT_EQ(tags1["frame"], s_frame_count);

    const json groups = ask(R"({"cmd":"ws_ui_groups"})");
    EXPECT_EQ(groups["ok"], true) << groups.dump();
    EXPECT_TRUE(groups["items"].is_array()) << groups.dump();
}

}  // namespace

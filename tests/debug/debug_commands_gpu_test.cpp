// The GPU, display and picture commands through the socket, against a display the test sets up with real GP0 and GP1
// words: what the GPU state and timeline report, the VRAM read back, the pictures written, the display ring with the
// capture mark that freezes it, and the present image ring.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug/gpu_timeline.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_sw_renderer.h"
#include "png_read.h"
#include "server_fixture.h"

extern "C" uint64_t s_frame_count;

namespace {

using nlohmann::json;

constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;

class DebugServerGpu : public DebugServerFixture {
protected:
    void SetUp() override {
        dir = vexlan_test::temp_dir("debug_gpu");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        gpu_timeline_reset();  // no frame presented or GPU event noted by an earlier case
        DebugServerFixture::SetUp();
        gpu_init();  // the command counts the state reply shows start from this case's fills
        gpu_write_gp1(0x05000000u | 8u << 10 | 16u);  // display start (16, 8)
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
        gpu_write_gp1(0x07000000u | 0x100u << 10 | 0x10u);
        gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit, NTSC
        gpu_write_gp1(0x03000000u);  // display on
        fill(0x0000FF, 16, 8, 320, 240);
        fill(0xFF0000, 32, 8, 16, 16);
    }
    static void fill(uint32_t bgr, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        gpu_write_gp0(0x02000000u | bgr);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(h << 16 | w);
    }
    vexlan_test::PngImage png(const std::string& name) {
        return vexlan_test::png_read_rgb24(vexlan_test::read_file(dir / name));
    }
    static std::vector<int> pixel(const vexlan_test::PngImage& img, int x, int y) {
        const uint8_t* p = &img.rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    std::filesystem::path dir;
};

TEST_F(DebugServerGpu, debug_server_gpu_state_timeline_and_vram) {
    const json state = ask(R"({"cmd":"gpu_state","id":4})");
    ASSERT_EQ(state["ok"], true) << state.dump();
    EXPECT_EQ(state["display_x"], 16);
    EXPECT_EQ(state["display_y"], 8);
    EXPECT_EQ(state["width"], 320);
    EXPECT_EQ(state["disabled"], 0);
    EXPECT_EQ(state["depth"], 15);
    EXPECT_EQ(state["h_display"], json::parse("[608,3168]"));
    EXPECT_EQ(state["v_display"], json::parse("[16,256]"));
    EXPECT_EQ(state["gp0_fill"], 2);
    EXPECT_EQ(state["gpustat"].get<std::string>().substr(0, 2), "0x");
    EXPECT_EQ(std::strtoul(state["gpustat"].get<std::string>().c_str(), nullptr, 16) >> 23 & 1, 0u);  // display on
    EXPECT_EQ(state["ws"]["squash"].size(), 2u);
    EXPECT_EQ(state["vertical_split"]["left_age"], 255);

    EXPECT_EQ(ask(R"({"cmd":"gpu_opcodes"})")["opcodes"], json::parse(R"({"0x02":2})"));

    const json peek = ask(R"({"cmd":"vram_peek","x":31,"y":8,"w":3})");
    EXPECT_EQ(peek["hex"], "001f7c007c00");
    const json column = ask(R"({"cmd":"vram_peek","x":16,"y":0,"w":0,"h":500})");
    EXPECT_EQ(column["w"], 1);
    EXPECT_EQ(column["h"], 128);
    EXPECT_EQ(column["hex"].get<std::string>().size(), 512u);
    EXPECT_EQ(column["hex"].get<std::string>().substr(28, 8), "0000001f");  // rows 7 and 8

    // The fills and the display start are on the timeline, oldest first, with their producers' values.
    const json tl = ask(R"({"cmd":"gpu_timeline"})");
    ASSERT_EQ(tl["ok"], true) << tl.dump();
    std::vector<json> fills, starts;
    for (const json& e : tl["events"]) {
        if (e[3] == "fill") fills.push_back(e);
        if (e[3] == "disp_start") starts.push_back(e);
    }
    ASSERT_EQ(fills.size(), 2u) << tl.dump();
    EXPECT_EQ(fills[0][4], 8 << 16 | 16);
    EXPECT_EQ(fills[0][5], 240 << 16 | 320);
    EXPECT_EQ(fills[1][5], 16 << 16 | 16);
    EXPECT_LT(fills[0][0], fills[1][0]);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back()[4], 16);
    EXPECT_EQ(starts.back()[5], 8);
    EXPECT_EQ(tl["truncated"], false);
    EXPECT_EQ(ask(R"({"cmd":"gpu_timeline","from":1000,"to":2000})")["events"].size(), 0u);

    EXPECT_EQ(ask(R"({"cmd":"gpu_frame_dump","frame":0})")["count"], 0);
    EXPECT_EQ(ask(R"({"cmd":"gp1_dump"})")["available"], 0);
    EXPECT_EQ(ask(R"({"cmd":"gpu_ring_stats"})")["max_words"], 12);
}

TEST_F(DebugServerGpu, debug_server_gpu_pictures) {
    const json shot = ask(R"({"cmd":"screenshot_file","path":"shot.png"})");
    ASSERT_EQ(shot["ok"], true) << shot.dump();
    const json state = ask(R"({"cmd":"gpu_state"})");
    EXPECT_EQ(shot["width"], 320);
    EXPECT_EQ(shot["height"], state["height"]);
    const vexlan_test::PngImage img = png("shot.png");
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(pixel(img, 0, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(img, 16, 15), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixel(img, 16, 16), (std::vector<int>{255, 0, 0}));

    const json buffer = ask(R"({"cmd":"dump_buffer","y":8,"path":"buffer.png"})");
    ASSERT_EQ(buffer["ok"], true) << buffer.dump();
    const vexlan_test::PngImage whole = png("buffer.png");
    EXPECT_EQ(whole.width, 512);
    EXPECT_EQ(whole.height, 240);
    EXPECT_EQ(pixel(whole, 0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixel(whole, 32, 0), (std::vector<int>{0, 0, 255}));

    // The software renderer draws at scale 1, so the internal-resolution picture is the native one.
    const json hires = ask(R"({"cmd":"screenshot_hires","path":"hires.png"})");
    ASSERT_EQ(hires["ok"], true) << hires.dump();
    EXPECT_EQ(hires["scale"], 1);
    const vexlan_test::PngImage native = png("hires.png");
    EXPECT_EQ(native.width, 320);
    EXPECT_EQ(native.height, img.height);
    EXPECT_EQ(pixel(native, 16, 15)[0], 0);
    EXPECT_EQ(pixel(native, 16, 15)[2], 255);

    const struct {
        const char* request;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"screenshot_file","path":"shot.png/x.png"})", "no such folder: shot.png"},
        {R"({"cmd":"screenshot","path":"no_folder/x.png"})", "no such folder: no_folder"},
        {R"({"cmd":"vram_peek","x":1020,"y":0,"w":8})", "area outside VRAM (1024 x 512)"},
        {R"({"cmd":"vram_peek","x":0,"y":511,"h":2})", "area outside VRAM (1024 x 512)"},
        {R"({"cmd":"vram_peek","x":-1,"y":0})", "area outside VRAM (1024 x 512)"},
        {R"({"cmd":"gpu_frame_dump"})", "missing frame"},
        {R"({"cmd":"gpu_timeline","from":10,"to":5})", "to < from"},
        {R"({"cmd":"video_set"})", "video_set needs internal_resolution and/or supersample"},
        {R"({"cmd":"video_set","internal_resolution":0})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","supersample":999})", "invalid supersample (1000..4000 thousandths)"},
        {R"({"cmd":"display_aspect","num":3,"den":4})", "invalid display aspect (4:3 or wider, terms 1..99)"},
        {R"({"cmd":"window_size","w":32,"h":600})", "need a window and 64<=w,h<=16384"},
        {R"({"cmd":"dynres_force"})", "need scale (0 releases)"},
        {R"({"cmd":"dynres_check"})", "need seq"},
        {R"({"cmd":"dynres_check","seq":"2,3"})", "runtime scale steps are not available"},
        {R"({"cmd":"wide_full","path":"w.png"})", "no wide surface (SW backend? native-wide engaged?)"},
        {R"({"cmd":"wide_shot","path":"w.png"})", "native-wide not engaged (extra=0; need a wide game frame)"},
        {R"({"cmd":"host_osd_shot"})", "need path"},
        {R"({"cmd":"overlay_image","panel":"rewind"})", "panel and path required"},
        {R"({"cmd":"overlay_image","panel":"map","path":"o.png"})", "panel must be save_states or rewind"},
        {R"({"cmd":"overlay_image","panel":"rewind","path":"o.png"})", "overlay is not open"},
        {R"({"cmd":"present_image_ring_get","frame":-1,"sequence":-1,"path":"p.png"})",
         "need frame or sequence and path"},
        {R"({"cmd":"display_ring_get","path":"d.png"})", "missing frame"},
        {R"({"cmd":"display_ring_get","frame":3})", "missing path"},
        {R"({"cmd":"display_ring_get","frame":3,"path":"d.png"})", "display ring not started"},
    };
    for (const auto& c : refusals) {
        const json r = ask(c.request);
        EXPECT_EQ(r["ok"], false) << c.request;
        EXPECT_EQ(r["error"], c.error) << c.request;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "w.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "o.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no_folder"));

    gpu_write_gp1(0x03000001u);
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file"})")["error"], "display disabled");
    EXPECT_EQ(ask(R"({"cmd":"screenshot"})")["error"], "display disabled");
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires"})")["error"], "display disabled");
}

TEST_F(DebugServerGpu, debug_server_display_ring_and_capture_mark) {
    s_frame_count = 100;
    debug_server_record_frame();  // frame 100: the blue square
    fill(0x00FF00, 32, 8, 16, 16);
    debug_server_record_frame();  // frame 101: green
    json stats = ask(R"({"cmd":"display_ring_stats"})");
    EXPECT_EQ(stats["capacity"], 64);
    EXPECT_EQ(stats["valid"], 2);
    EXPECT_EQ(stats["oldest_frame"], 100);
    EXPECT_EQ(stats["newest_frame"], 101);

    const json got = ask(R"({"cmd":"display_ring_get","frame":100,"path":"f100.png"})");
    ASSERT_EQ(got["ok"], true) << got.dump();
    EXPECT_EQ(got["width"], 320);
    EXPECT_EQ(got["depth24"], 0);
    EXPECT_EQ(pixel(png("f100.png"), 16, 0), (std::vector<int>{0, 0, 255}));
    ASSERT_EQ(ask(R"({"cmd":"display_ring_get","frame":101,"path":"f101.png"})")["ok"], true);
    EXPECT_EQ(pixel(png("f101.png"), 16, 0), (std::vector<int>{0, 255, 0}));

    const json aux = ask(R"({"cmd":"display_ring_aux","frame":100,"path":"f100.vram"})");
    EXPECT_EQ(aux["vram_words"], 524288);
    const std::vector<uint8_t> vram = vexlan_test::read_file(dir / "f100.vram");
    ASSERT_EQ(vram.size(), 1048576u);
    const size_t at = (8 * 1024 + 32) * 2;
    EXPECT_EQ(vram[at] | vram[at + 1] << 8, kBlue);
    EXPECT_EQ(vram[at - 2] | vram[at - 1] << 8, kRed);

    // A mark freezes the display ring and the timeline until it is released; a second mark keeps the first.
    json mark = ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(mark["frozen"], 1);
    EXPECT_EQ(mark["count"], 1);
    EXPECT_EQ(mark["mark_frame"], 102);
    EXPECT_EQ(mark["display_ring"], json::parse("[100,101]"));
    EXPECT_EQ(mark["wide_ok"], 0);
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"mark"})")["count"], 1);
    const uint64_t timeline = gpu_timeline_total();
    debug_server_record_frame();
    fill(0x0000FF, 0, 0, 16, 16);
    EXPECT_EQ(gpu_timeline_total(), timeline);
    EXPECT_EQ(ask(R"({"cmd":"display_ring_stats"})")["newest_frame"], 101);
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"flip"})")["error"], "op must be status|mark|release");
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"release"})")["frozen"], 0);
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"mark"})")["count"], 2);
    ask(R"({"cmd":"capture_mark","op":"release"})");

    // Sixty-four recordings later frame 100's slot holds another frame.
    for (int i = 0; i < 64; i++) debug_server_record_frame();
    EXPECT_EQ(ask(R"({"cmd":"display_ring_get","frame":100,"path":"gone.png"})")["error"], "frame not in display ring");
    stats = ask(R"({"cmd":"display_ring_stats"})");
    EXPECT_EQ(stats["valid"], 64);
    EXPECT_EQ(stats["newest_frame"], stats["oldest_frame"].get<int>() + 63);
    // Every recording of an enabled display is a "disp_capture" event with the display's origin.
    const json tl = ask(R"({"cmd":"gpu_timeline","from":0,"to":1000})");
    int captures = 0;
    for (const json& e : tl["events"])
        if (e[3] == "disp_capture") {
            captures++;
            EXPECT_EQ(e[5], 8 << 16 | 16);
        }
    EXPECT_EQ(captures, 2 + 64);
}

TEST_F(DebugServerGpu, debug_server_present_image_ring_commands) {
    uint32_t base = 0;
    present_image_ring_sequence_span(nullptr, &base);
    std::vector<uint8_t> px(8 * 4 * kPresentImageRows, 0);
    for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = 0xFC;  // green
    present_image_ring_push(40, px.data(), 8, 32, 0);
    present_image_ring_push(41, px.data(), 4, 32, 0);
    const json stats = ask(R"({"cmd":"present_image_ring_stats"})");
    EXPECT_EQ(stats["newest"], 41);
    EXPECT_EQ(stats["newest_sequence"], base + 2);
    EXPECT_EQ(stats["capacity"], 600);
    EXPECT_EQ(stats["height"], 120);
    EXPECT_EQ(stats["frozen"], 0);

    json got = ask(R"({"cmd":"present_image_ring_get","frame":40,"path":"p40.png"})");
    EXPECT_EQ(got["width"], 8);
    EXPECT_EQ(got["sequence"], -1);
    const vexlan_test::PngImage img = png("p40.png");
    EXPECT_EQ(img.height, 120);
    EXPECT_EQ(pixel(img, 7, 119), (std::vector<int>{0, 252, 0}));
    got = ask("{\"cmd\":\"present_image_ring_get\",\"sequence\":" + std::to_string(base + 2) + ",\"path\":\"s.png\"}");
    EXPECT_EQ(got["frame"], 41);
    EXPECT_EQ(got["width"], 4);
    EXPECT_EQ(ask(R"({"cmd":"present_image_ring_get","frame":39,"path":"x.png"})")["error"],
              "image not in presented-image ring");
}

// The wide pictures take a buffer the size of the surface the renderer has: none when it has none (a bare
// screenshot_wide_hires once cleared a 256 MiB buffer only to find nothing there), and the whole surface when it has one.
TEST_F(DebugServerGpu, debug_server_wide_pictures_sized_by_the_surface) {
    const int64_t largest = vexlan_test::largest_allocation_during([&] {
        EXPECT_EQ(ask(R"({"cmd":"screenshot_wide_hires"})")["error"], "no wide surface (native-wide not engaged?)");
        EXPECT_EQ(ask(R"({"cmd":"wide_full"})")["error"], "no wide surface (SW backend? native-wide engaged?)");
    });
    EXPECT_LT(largest, int64_t(1) << 20) << "a picture buffer without a surface";

    sw_wide_configure(384, 32);
    ASSERT_EQ(sw_wide_set_target(16), 1);  // the display starts at x 16
    const json wide = ask(R"({"cmd":"screenshot_wide_hires","path":"wide.png"})");
    ASSERT_EQ(wide["ok"], true) << wide.dump();
    EXPECT_EQ(wide["width"], 384);
    EXPECT_EQ(wide["height"], ask(R"({"cmd":"gpu_state"})")["height"]);
    EXPECT_EQ(png("wide.png").width, 384);
    const json full = ask(R"({"cmd":"wide_full","base_x":16,"path":"full.png"})");
    ASSERT_EQ(full["ok"], true) << full.dump();
    EXPECT_EQ(full["width"], 384);
    EXPECT_EQ(full["height"], 512);
    sw_wide_configure(0, 0);
}

}  // namespace

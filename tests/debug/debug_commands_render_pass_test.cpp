// The render-pass and stereo dump commands and the refusal switch against a live OpenGL renderer, drawn headless on
// an EGL surfaceless context: an armed stereo dump writes the next published pair, the switch refuses passes and
// accepts them again.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "debug/debug_server.h"
#include "debug_request.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "render/gl_pass.h"
#include "test_support.h"
#include "tests/render/gl_headless.h"

namespace {

using nlohmann::json;

constexpr uint16_t kPassRed = 0x001F, kPassGreen = 0x03E0;

class debug_server_render_pass : public vexlan_test::GlHeadlessTest {
protected:
    void SetUp() override {
        GlHeadlessTest::SetUp();
        if (IsSkipped()) return;
        init_at(2);
        port = vexlan_test::start_debug_server();
    }
    void TearDown() override {
        if (port) debug_server_shutdown();
        gl_renderer_pass_force_refuse(0);
        GlHeadlessTest::TearDown();
        // The software renderer drew into this fixture's VRAM: it draws into the machine's again.
        SW_BACKEND.init(gpu_get_vram());
    }
    json ask(const std::string& line) { return debug_request(port, line); }
    // One eye of a 32 x 16 stereo pass, filled with one colour, kept.
    int eye(int which, uint16_t colour) {
        if (!gl_renderer_stereo_begin(0, 0, 32, 16, 0)) return -1;
        GL_BACKEND.fill_rect(0, 0, 32, 16, colour);
        return gl_renderer_stereo_end(which, 1);
    }
    int port = 0;
};

TEST_F(debug_server_render_pass, an_armed_stereo_dump_writes_the_next_pair_and_the_switch_refuses_passes) {
    const auto dir = vexlan_test::temp_dir("debug_stereo_dump");
    const std::string at = "\"path\":\"" + dir.string() + "\"";
    const json armed = ask(R"({"cmd":"stereo_dump","count":1,)" + at + "}");
    EXPECT_EQ(armed, json::parse(R"({"id":0,"ok":true,"count":1,"availability":0})")) << armed.dump();
    ASSERT_EQ(eye(0, kPassRed), 1);
    ASSERT_EQ(eye(1, kPassGreen), 1);
    const uint8_t view[24] = {};
    ASSERT_EQ(gl_renderer_stereo_publish(42, 99, view), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "p000042_sbs.png"));
    EXPECT_EQ(ask(R"({"cmd":"render_pass_dump","count":3,)" + at + "}")["count"], 3);

    const json refused = ask(R"({"cmd":"render_pass_refuse","on":1})");
    EXPECT_EQ(refused.value("on", -1), 1) << refused.dump();
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 2) << "refused";
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 32, 16, 0), 0);
    EXPECT_EQ(ask(R"({"cmd":"stereo_dump",)" + at + "}")["availability"], 2);
    EXPECT_EQ(ask(R"({"cmd":"render_pass_refuse","on":0})").value("on", -1), 0);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);

    const struct {
        std::string request;
        std::string error;
    } refusals[] = {
        {R"({"cmd":"stereo_dump"})", "missing path"},
        {R"({"cmd":"stereo_dump","count":101,)" + at + "}", "count must be 1..100"},
        {R"({"cmd":"stereo_dump","path":")" + (dir / "none").string() + "\"}", "no such folder: " + (dir / "none").string()},
        {R"({"cmd":"render_pass_dump"})", "missing path"},
        {R"({"cmd":"render_pass_dump","path":")" + (dir / "none").string() + "\"}",
         "no such folder: " + (dir / "none").string()},
    };
    for (const auto& c : refusals) EXPECT_EQ(ask(c.request).value("error", std::string()), c.error) << c.request;
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

}  // namespace

// The replacement-texture and movie commands through the socket, against the texture module's stand-in: which pack
// changes a request makes (reconfigure, dump switch, reload) and in what order of precedence, the refusals, the
// diagnostics as JSON values (texts escaped), the upload list of one VRAM point and the movie members.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_hd_textures.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;
using vexlan_test::fake_hd_calls;

class debug_server_texture_commands : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        reset_fake();
    }
    void TearDown() override {
        reset_fake();
        DebugServerFixture::TearDown();
    }
    static void reset_fake() {
        fake_hd_calls.clear();
        vexlan_test::fake_hd_root.clear();
        vexlan_test::fake_hd_error.clear();
        vexlan_test::fake_hd_dump = 0;
        vexlan_test::fake_hd_uploads.clear();
        vexlan_test::fake_hd_upload_count = 0;
        vexlan_test::fake_fmv_hd_json = "\"init\":0,\"enabled\":0";
    }
};

TEST_F(debug_server_texture_commands, debug_server_hd_textures_changes_the_running_pack_as_asked) {
    const std::string root = "/packs/the \"best\" pack";
    const struct {
        const char* request;
        bool pack;
        std::vector<std::string> calls;  // what the texture module was told
        const char* error;               // nullptr: the reply is the diagnostics
    } cases[] = {
        {R"({"cmd":"hd_textures"})", false, {}, nullptr},
        {R"({"cmd":"hd_textures","dump":1})", false, {}, "no texture pack is configured; enable the mod and click Play"},
        {R"({"cmd":"hd_textures","reload":1})", false, {}, "no texture pack is configured; enable the mod and click Play"},
        {R"({"cmd":"hd_textures","replacements":2})", true, {}, "replacements and dump must be 0 or 1"},
        {R"({"cmd":"hd_textures","dump":-2})", true, {}, "replacements and dump must be 0 or 1"},
        // Replacements given: a reconfigure that keeps the dump setting unless given, and no reload.
        {R"({"cmd":"hd_textures","replacements":0})", true, {"configure " + root + " 0 1"}, nullptr},
        {R"({"cmd":"hd_textures","replacements":1,"dump":0,"reload":1})", true, {"configure " + root + " 1 0"},
         nullptr},
        {R"({"cmd":"hd_textures","dump":0,"reload":1})", true, {"dump 0", "reload"}, nullptr},
        {R"({"cmd":"hd_textures","dump":0})", true, {"dump 0"}, nullptr},
        {R"({"cmd":"hd_textures"})", true, {}, nullptr},
    };
    for (const auto& c : cases) {
        vexlan_test::fake_hd_root = c.pack ? root : "";
        vexlan_test::fake_hd_dump = 1;
        fake_hd_calls.clear();
        const json r = ask(c.request);
        EXPECT_EQ(fake_hd_calls, c.calls) << c.request;
        if (c.error) {
            EXPECT_EQ(r["ok"], false) << c.request;
            EXPECT_EQ(r.value("error", ""), c.error) << c.request;
            continue;
        }
        ASSERT_EQ(r["ok"], true) << c.request << " -> " << r.dump();
        EXPECT_EQ(r["root"], c.pack ? root : "") << c.request;
        EXPECT_EQ(r["dump"], vexlan_test::fake_hd_dump != 0) << c.request;
        EXPECT_EQ(r["backend"], "software");
        EXPECT_EQ(r["replacement_backend_supported"], false);
        for (const char* key : {"active", "replacements"}) EXPECT_TRUE(r[key].is_boolean()) << key;
        for (const char* key : {"format", "replacement_count", "draw_queries", "matched_draws", "ready_draws",
                                "applied_draws", "dumped_textures", "pending_dump_sources", "composition_hits",
                                "composition_builds", "composition_pixels", "gl_uploads", "gl_evictions",
                                "decoded_images", "decode_evictions", "decoded_bytes"})
            EXPECT_EQ(r[key], 0) << key;
        EXPECT_EQ(r["diagnostic"], "");
    }

    // A reload that fails answers the module's own text.
    vexlan_test::fake_hd_root = root;
    vexlan_test::fake_hd_error = "pack.yaml: \"aliases\" is not a map";
    const json failed = ask(R"({"cmd":"hd_textures","reload":1})");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], vexlan_test::fake_hd_error);
}

TEST_F(debug_server_texture_commands, debug_server_hd_uploads_and_fmv_hd_report_the_module_lists) {
    json r = ask(R"({"cmd":"hd_uploads"})");
    EXPECT_EQ(r["count"], 0);
    EXPECT_EQ(r["uploads"], json::array());
    vexlan_test::fake_hd_uploads = R"({"serial":7,"hash":"0badf00d","rect":[4,6,16,16]},{"serial":3})";
    vexlan_test::fake_hd_upload_count = 2;
    r = ask(R"({"cmd":"hd_uploads","x":12,"y":9})");
    EXPECT_EQ(r["count"], 2);
    ASSERT_EQ(r["uploads"].size(), 2u) << r.dump();
    EXPECT_EQ(r["uploads"][0]["hash"], "0badf00d");
    EXPECT_EQ(r["uploads"][1]["serial"], 3);
    EXPECT_EQ(fake_hd_calls, (std::vector<std::string>{"uploads_at 0 0", "uploads_at 12 9"}));

    vexlan_test::fake_fmv_hd_json = R"("init":1,"enabled":1,"movies":2,"cur_src":[1,40],"dy":-8)";
    r = ask(R"({"cmd":"fmv_hd"})");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["movies"], 2);
    EXPECT_EQ(r["cur_src"], json::parse("[1,40]"));
    EXPECT_EQ(r["dy"], -8);
    // Members that would not fit the reply's budget are refused rather than cut.
    vexlan_test::fake_fmv_hd_json = "\"note\":\"" + std::string(600, 'x') + "\"";
    r = ask(R"({"cmd":"fmv_hd"})");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "fmv_hd diagnostics exceed response capacity");
}

}  // namespace

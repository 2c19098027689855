// The "pfx 1" post-effect preset format: the parser's errors and defaults, the built-in presets, preset files with
// shader files beside them, live uniforms and the user preset's JSON report.
#include "render/gl_postfx_preset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "scoped_state.h"
#include "test_support.h"

namespace {

struct Parsed {
    int ok;
    std::string error;
    PfxChain chain;
};

Parsed parse(const std::string& text) {
    Parsed p{};
    char err[256] = {};
    p.ok = pfx_chain_parse(text.c_str(), "test", pfx_builtin_only, "", &p.chain, err, sizeof err);
    p.error = err;
    return p;
}

TEST(gl_renderer_post_presets, malformed_presets_are_refused_with_the_line_and_reason) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
        {"# version two\npfx 2\n", "line 2: expected 'pfx 1' first"},
        {"# only\n\n  # comments\n", "line 3: empty preset"},
        {"", "line 0: empty preset"},
        {"pfx 1\n", "line 1: no passes"},
        {"pfx 1\npass a\ninput u_tex previous\n", "line 3: the first pass has no previous"},
        {"pfx 1\npass a\nshader builtin:blur\ninput u_tex a\n",
         "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\npass a\ninput u_tex\n", "line 3: input <sampler> <source>"},
        {"pfx 1\npass a\nuniform u_k 1.5x\n", "line 3: bad number '1.5x'"},
        {"pfx 1\npass a\nuniform u_k\n", "line 3: uniform 'u_k' needs 1..4 values"},
        {"pfx 1\npass a\nscale 4.5\n", "line 3: scale must be in (0, 4]"},
        {"pfx 1\npass a\nformat rgb565\n", "line 3: format must be rgba8 or rgba16f"},
        {"pfx 1\npass a\nshader fancy.glsl\n", "line 3: built-in presets take built-in shaders only: 'fancy.glsl'"},
        {"pfx 1\npass a\nshader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
        {"pfx 1\npass a\npass a\n", "line 3: duplicate pass 'a'"},
        {"pfx 1\npass a\nwobble 3\n", "line 3: unknown directive 'wobble'"},
        {"pfx 1\npass a\n", "pass 'a' has no shader"},
        {"pfx 1\npass a\nshader builtin:blur\nblend screen\npass b\nshader builtin:blur\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.ok, 0) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
        EXPECT_EQ(p.chain.pass_count, 0);
    }
    std::string many = "pfx 1\n";
    for (int i = 0; i < 17; i++) many += "pass p" + std::to_string(i) + "\nshader builtin:blur\n";
    Parsed p = parse(many);
    EXPECT_EQ(p.error, "line 34: more than 16 passes");
}

TEST(gl_renderer_post_presets, passes_take_defaults_settings_and_the_last_pass_draws_the_picture) {
    Parsed p = parse(
        "pfx 1   # header\n"
        "pass first\n\tshader builtin:bloom_bright\n input u_tex source_down\ninput u_mask mask\n"
        "scale 0.5abc\nformat rgba16f\nfilter nearest\ngenerated reuse\nuniform u_thr 0.25\n"
        "uniform u_v 1 2 3 4 5\n"
        "pass last\nshader builtin:blur\ninput u_tex previous\ninput u_first first\ninput u_h history\n"
        "scale 0.5\ngenerated reuse\nblend screen\n");
    ASSERT_EQ(p.ok, 1) << p.error;
    const PfxChain& c = p.chain;
    ASSERT_EQ(c.pass_count, 2);
    EXPECT_EQ(c.reads_mask, 1);
    EXPECT_EQ(c.reads_depth, 0);
    const PfxPass& a = c.passes[0];
    EXPECT_STREQ(a.name, "first");
    EXPECT_STREQ(a.shader, pfx_builtin_shader("bloom_bright"));
    EXPECT_FLOAT_EQ(a.scale, 0.5f);  // the leading number of the token
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE_DOWN);
    EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
    ASSERT_EQ(a.uniform_count, 2);
    EXPECT_EQ(a.uniforms[1].count, 4);  // a fifth number is ignored
    EXPECT_FLOAT_EQ(a.uniforms[1].values[3], 4.0f);
    const PfxPass& b = c.passes[1];
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, PFX_SRC_HISTORY);
    EXPECT_FLOAT_EQ(b.scale, 1.0f);  // forced for the last pass
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
    EXPECT_EQ(pfx_chain_set_uniform(&p.chain, "u_thr", 1, 0.75f, 0, 0, 0), 1);
    EXPECT_FLOAT_EQ(a.uniforms[0].values[0], 0.75f);
    pfx_chain_free(&p.chain);
    EXPECT_EQ(p.chain.pass_count, 0);
}

TEST(gl_renderer_post_presets, built_in_presets_parse_and_unknown_ones_are_named) {
    const struct {
        const char* name;
        int passes;
        int reads_mask;
    } cases[] = {{"fsr_rcas", 1, 0}, {"fxaa", 1, 0}, {"fxaa_hq", 1, 0}, {"bloom", 8, 1}};
    for (const auto& c : cases) {
        PfxChain chain{};
        char err[256] = {};
        EXPECT_EQ(pfx_chain_builtin(c.name, &chain, err, sizeof err), 1) << c.name << ": " << err;
        EXPECT_EQ(chain.pass_count, c.passes);
        EXPECT_EQ(chain.reads_mask, c.reads_mask);
        pfx_chain_free(&chain);
    }
    PfxChain chain{};
    char err[256] = {};
    EXPECT_EQ(pfx_chain_builtin("sepia", &chain, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
    EXPECT_EQ(pfx_builtin_shader("nope"), nullptr);
}

TEST(gl_renderer_post_presets, preset_files_read_shaders_beside_them) {
    const auto dir = vexlan_test::temp_dir("pfx_files");
    std::ofstream(dir / "tint.glsl") << "void main() { o = vec4(texture(u_tex, v_uv).rgb * u_k, 1.0); }\n";
    std::ofstream(dir / "tint.pfx") << "pfx 1\npass tint\nshader tint.glsl\ninput u_tex source\nuniform u_k 0.5\n";
    std::ofstream(dir / "broken.pfx") << "pfx 1\npass tint\nshader missing.glsl\n";
    PfxChain chain{};
    char err[256] = {};
    ASSERT_EQ(pfx_chain_load_file((dir / "tint.pfx").c_str(), &chain, err, sizeof err), 1) << err;
    EXPECT_NE(std::string(chain.passes[0].shader).find("u_k"), std::string::npos);
    pfx_chain_free(&chain);
    EXPECT_EQ(pfx_chain_load_file((dir / "broken.pfx").c_str(), &chain, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir / "missing.glsl").string() + "'");
    EXPECT_EQ(pfx_chain_load_file((dir / "absent.pfx").c_str(), &chain, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "cannot open '" + (dir / "absent.pfx").string() + "'");
}

// Live uniforms are never removed and the environment's choice of preset holds for the rest of the run: this test
// runs in a fresh process of this program, so that the tests after it draw with neither.
TEST(gl_renderer_post_presets, live_uniforms_and_the_user_preset_report) {
    const vexlan_test::Restore<std::string> style(testing::GTEST_FLAG(death_test_style), "threadsafe");
    EXPECT_EXIT(
        {
            [&] {
                const auto dir = vexlan_test::temp_dir("pfx_user");
                std::ofstream(dir / "user.pfx")
                    << "pfx 1\npass a\nshader builtin:fxaa\ninput u_tex source\ninput u_m mask\n";
                unsetenv("PSX_POST_SHADER");
                ::testing::internal::CaptureStdout();
                gl_renderer_set_post_shader((dir / "user.pfx").c_str());
                EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                          "vexlan: post shader '" + (dir / "user.pfx").string() + "' (1 passes, mask)\n");
                EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);

                for (int i = 0; i < 17; i++)
                    psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
                psx_host_set_post_uniform("u_0", 1.5f, 2, 3, 4);
                psx_host_set_post_uniform("u_nan", NAN, 0, 0, 0);
                float v[4];
                EXPECT_EQ(pfx_live_uniform("u_16", v), 0);  // the seventeenth name is ignored
                ASSERT_EQ(pfx_live_uniform("u_0", v), 1);
                EXPECT_FLOAT_EQ(v[0], 1.5f);
                char json[2048];
                const int n = gl_renderer_post_shader_debug(json, sizeof json);
                ASSERT_GT(n, 0);
                const std::string text(json);
                EXPECT_EQ(text.rfind("\"path\":\"" + (dir / "user.pfx").string() + "\",\"status\":\"parsed: 1 passes\","
                                     "\"uniforms\":{\"u_0\":[1.5,2,3,4],\"u_1\":[1,0,0,0]", 0), 0u) << text;
                char small[16] = "x";
                EXPECT_EQ(gl_renderer_post_shader_debug(small, sizeof small), 0);
                EXPECT_STREQ(small, "");

                ::testing::internal::CaptureStdout();
                gl_renderer_set_post_shader((dir / "none.pfx").c_str());
                EXPECT_NE(::testing::internal::GetCapturedStdout().find("vexlan: post effect '"), std::string::npos);
                EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
                // The environment's choice, even an empty one, wins over every later setting for the rest of the run.
                setenv("PSX_POST_SHADER", "", 1);
                gl_renderer_set_post_shader((dir / "user.pfx").c_str());
                unsetenv("PSX_POST_SHADER");
                gl_renderer_set_post_shader((dir / "user.pfx").c_str());
                EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
                EXPECT_EQ(gl_renderer_post_shader_debug(json, sizeof json) > 0, true);
                EXPECT_EQ(std::string(json).rfind("\"path\":\"\",", 0), 0u) << json;
            }();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

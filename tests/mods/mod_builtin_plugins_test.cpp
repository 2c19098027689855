// The built-in feature plugins: what each asks of the front end when activated with given option texts.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_mod_plugin_services.h"
#include "hw/gpu/gpu.h"
#include "mods/host_enhancements.h"
#include "mods/mod_plugin_registry.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_session.h"
#include "runtime/psx_ram_geometry.h"

using namespace VexlanV4;
using vexlan_fake::plugin_services;

namespace {

// Activates one plugin with the given option values and returns the requests it made.
std::vector<std::string> activate(const std::string& id, const std::map<std::string, std::string>& values) {
    plugin_services.values = values;
    plugin_services.calls.clear();
    psx_host_enh_reset();
    mod_invoke_activation_plugin(id);
    return plugin_services.calls;
}

PsxHostEnhRequests record() {
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    return r;
}

using Calls = std::vector<std::string>;

// What the precision plugin left for the next session, as arming it reports: the mod's wish for PGXP (on, CPU mode,
// culling) and its explicit corrections (set, geometry, texturing). Arming is undone afterwards.
std::vector<int> pgxp_wishes() {
    PgxpSessionConfig settings{};
    PgxpSessionReport r{};
    psx_pgxp_session_arm(&settings, &r);
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_set_cpu_mode(0);
    pgxp_set_culling(0);
    return {r.mod_requested, r.mod_cpu_mode, r.mod_culling, r.corrections_set, r.mod_geometry, r.mod_texturing};
}

}  // namespace

TEST(mod_builtin_plugins, all_are_registered_before_main) {
    const std::vector<std::string> ids = mod_registered_plugin_ids();
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.debug-server", "psx.pgxp", "psx.bezel",
                           "psx.8mb-ram", "psx.hd-textures", "psx.crt-filter", "psx.image-filtering",
                           "psx.enhanced-audio", "psx.rewind", "psx.internal-resolution", "psx.post-processing"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

TEST(mod_builtin_plugins, live_option_changes_redo_the_request_and_apply_it) {
    const auto& live = vexlan_fake::option_changed_callbacks();
    for (const char* id : {"psx.crt-filter", "psx.image-filtering", "psx.internal-resolution", "psx.post-processing"})
        ASSERT_TRUE(live.count(id)) << id;
    EXPECT_FALSE(live.count("psx.rewind"));
    static int looks = 0, resolutions = 0;
    psx_host_enh_set_live_applier([] { looks += 1; });
    psx_host_enh_set_resolution_applier([] { return ++resolutions; });
    psx_host_enh_reset();
    plugin_services.values = {{"psx.enhancement.crt-filter/crt-filter/scanlines", "on"}};
    live.at("psx.crt-filter")("scanlines", "on");
    EXPECT_EQ(record().crt_scanlines, 1);
    live.at("psx.internal-resolution")("resolution", "2x");
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(resolutions, 1);
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
}

TEST(mod_builtin_plugins, speed_requests_and_their_fallbacks) {
    const std::string fast = "psx.enhancement.fast-loading/fast-loading/";
    EXPECT_EQ(activate("psx.fast-loading", {}), Calls{"load_acceleration 4 0"});
    for (const char* bad : {"0", "-3", "8x", ""})
        EXPECT_EQ(activate("psx.fast-loading", {{fast + "multiplier", bad}}), Calls{"load_acceleration 4 0"}) << bad;
    EXPECT_EQ(activate("psx.fast-loading", {{fast + "multiplier", "16"}}), Calls{"load_acceleration 16 0"});
    EXPECT_EQ(activate("psx.fast-loading", {{fast + "uncapped", "true"}, {fast + "multiplier", "16"}}),
              Calls{"load_acceleration 0 0"});
    const std::string cd = "psx.enhancement.cd-speed/cd-speed/";
    EXPECT_EQ(activate("psx.cd-speed", {{cd + "instant", "true"}}), Calls{"disc_speed 0 32"});
    EXPECT_EQ(activate("psx.cd-speed", {{cd + "instant", "true"}, {cd + "instant_budget", "8"}}), Calls{"disc_speed 0 8"});
    EXPECT_EQ(activate("psx.cd-speed", {{cd + "instant", "TRUE"}, {cd + "multiplier", "2"}}), Calls{"disc_speed 2 0"});
    EXPECT_EQ(activate("psx.debug-server", {}), Calls{"debug_server 1"});
}

TEST(mod_builtin_plugins, geometry_bezel_ram_and_textures) {
    EXPECT_EQ(activate("psx.pgxp", {}), Calls{});
    EXPECT_EQ(pgxp_wishes(), (std::vector<int>{1, 0, 0, 1, 1, 1}));
    const std::string pgxp = "psx.enhancement.pgxp/pgxp/";
    activate("psx.pgxp", {{pgxp + "culling", "true"}, {pgxp + "geometry", "false"}});
    EXPECT_EQ(pgxp_wishes(), (std::vector<int>{1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(pgxp_wishes(), (std::vector<int>{0, 0, 0, 0, 0, 0})) << "arming takes the requests";
    EXPECT_EQ(activate("psx.bezel", {{"@resource/artwork", "/a/bezel.png"}}), Calls{"bezel /a/bezel.png"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(activate("psx.bezel", {}), Calls{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vexlan: bezel artwork enabled with no image selected\n");
    psx_ram_reset_size_request();
    activate("psx.8mb-ram", {});
    psx_ram_apply_size_request();
    EXPECT_EQ(psx_ram_8mb_active(), 1);
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    EXPECT_EQ(activate("psx.hd-textures", {}), Calls{"hd_texture_pack pack 1 0"});
    EXPECT_EQ(activate("psx.hd-textures", {{"@/dump", "true"}, {"@/replacements", "no"}}),
              Calls{"hd_texture_pack pack 0 1"});
}

TEST(mod_builtin_plugins, look_requests_fill_the_record) {
    activate("psx.crt-filter", {{"psx.enhancement.crt-filter/crt-filter/screen_model", "composite"},
                                {"psx.enhancement.crt-filter/crt-filter/scanline_strength", "a very long text!"}});
    PsxHostEnhRequests r = record();
    EXPECT_EQ(r.crt_set, 1);
    EXPECT_EQ(r.crt_screen, 2);
    EXPECT_EQ(r.crt_scanlines, -1);
    EXPECT_EQ(r.crt_strength, 50);  // too long for its 16-byte buffer: read as empty

    activate("psx.image-filtering", {{"psx.enhancement.image-filtering/image-filtering/dithering", "fine"},
                                     {"psx.enhancement.image-filtering/image-filtering/fsr_sharpness", "30"}});
    r = record();
    EXPECT_EQ(r.image_set, 1);
    EXPECT_EQ(r.image_smoothing, -1);
    EXPECT_EQ(r.image_dithering, 2);
    EXPECT_EQ(r.image_fsr_sharpness, 30);

    activate("psx.internal-resolution", {});
    r = record();
    EXPECT_EQ(r.resolution, -104);
    EXPECT_EQ(r.resolution_dynamic, 0);
    activate("psx.internal-resolution", {{"psx.enhancement.internal-resolution/internal-resolution/resolution", "auto"},
                                         {"psx.enhancement.internal-resolution/internal-resolution/dynamic_resolution", "on"},
                                         {"psx.enhancement.internal-resolution/internal-resolution/supersample", "1.5"}});
    r = record();
    EXPECT_EQ(r.resolution, -2);
    EXPECT_EQ(r.resolution_dynamic, 2);
    EXPECT_EQ(r.resolution_supersample, 1500);

    activate("psx.rewind", {{"psx.feature.rewind/rewind/buffer", "75"}, {"psx.feature.rewind/rewind/interval", "12"}});
    r = record();
    EXPECT_EQ(r.rewind_depth, 50);
    EXPECT_EQ(r.rewind_interval, 12);
    activate("psx.enhanced-audio", {});
    EXPECT_EQ(record().audio_enhanced, 1);

    const std::string post = "psx.enhancement.post-processing/post-processing/";
    for (const auto& [strength, expected] : std::vector<std::pair<std::string, int>>{{"250", 25}, {"0", 25}, {"150ab", 150}}) {
        activate("psx.post-processing", {{post + "bloom_strength", strength}, {post + "shader", "on"}});
        r = record();
        EXPECT_EQ(r.post_bloom_strength, expected) << strength;
        EXPECT_EQ(r.post_shader, 1);
        EXPECT_STREQ(r.post_shader_path, "");  // no shader file chosen
    }
    activate("psx.post-processing", {{post + "shader", "on"}, {"@resource/shader", "/s/crt.glsl"}});
    EXPECT_STREQ(record().post_shader_path, "/s/crt.glsl");
}

// Session arming: settings, environment overrides and a mod's requests combined into the precision switches.
#include "runtime/cpu/gte/pgxp_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "hw/gpu/gpu.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"

namespace {

const char* const kEnv[] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                            "PSX_PGXP_CULLING"};

class pgxp_session_arming : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : kEnv) unsetenv(e);
        psx_pgxp_session_reset();
    }
    void TearDown() override {
        for (const char* e : kEnv) unsetenv(e);
        psx_pgxp_session_reset();
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_culling(0);
        pgxp_set_tolerance(0.5f);
    }
};

struct Case {
    const char* what;
    PgxpSessionConfig settings;
    const char* geometry_env;  // nullptr: unset
    int mod_request, mod_cpu, mod_cull;
    int corrections_set, corrections_geometry, corrections_texture;
    PgxpSessionResult want;
};

TEST_F(pgxp_session_arming, decisions_follow_settings_overrides_and_mods) {
    PgxpSessionConfig geometry_only{};
    geometry_only.geometry_correction = 1;
    geometry_only.cpu_mode = 1;
    PgxpSessionConfig mod_only{};
    mod_only.mod_only = 1;
    mod_only.geometry_correction = 1;
    PgxpSessionConfig mod_only_blocked = mod_only;
    mod_only_blocked.culling_blocked = 1;
    const Case cases[] = {
        {"settings alone", geometry_only, nullptr, 0, 0, 0, 0, 0, 0, {1, 0, 1, 0}},
        {"override 0 beats settings and the mod", geometry_only, "0", 1, 1, 1, 0, 0, 0, {0, 1, 1, 0}},
        {"override value 'no' counts as on", PgxpSessionConfig{}, "no", 0, 0, 0, 0, 0, 0, {1, 0, 0, 0}},
        {"empty override is 0", geometry_only, "", 0, 0, 0, 0, 0, 0, {0, 0, 1, 0}},
        {"mod-only with a culling mod", mod_only, nullptr, 1, 0, 1, 0, 0, 0, {1, 1, 0, 1}},
        {"mod-only, culling blocked", mod_only_blocked, nullptr, 1, 0, 1, 0, 0, 0, {1, 1, 0, 0}},
        {"mod-only without a mod", mod_only, nullptr, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"explicit corrections win", geometry_only, nullptr, 1, 0, 1, 1, 0, 1, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        if (c.geometry_env)
            setenv("PSX_GEOMETRY_CORRECTION", c.geometry_env, 1);
        else
            unsetenv("PSX_GEOMETRY_CORRECTION");
        pgxp_mod_request(c.mod_request, c.mod_cpu, c.mod_cull);
        if (c.corrections_set) psx_pgxp_session_request_corrections(c.corrections_geometry, c.corrections_texture);
        const PgxpSessionResult r = psx_pgxp_session_arm(&c.settings, nullptr);
        EXPECT_EQ(r.geometry_correction, c.want.geometry_correction) << c.what;
        EXPECT_EQ(r.texture_correction, c.want.texture_correction) << c.what;
        EXPECT_EQ(r.cpu_mode, c.want.cpu_mode) << c.what;
        EXPECT_EQ(r.culling, c.want.culling) << c.what;
        // Applied, and PGXP runs exactly while one of its consumers is on.
        EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry_correction) << c.what;
        EXPECT_EQ(gpu_texture_correction_enabled(), c.want.texture_correction) << c.what;
        EXPECT_EQ(pgxp_culling(), c.want.culling) << c.what;
        EXPECT_EQ(pgxp_enabled(), c.want.geometry_correction || c.want.texture_correction) << c.what;
    }
}

TEST_F(pgxp_session_arming, a_second_arming_sees_no_mod_request_and_reports_the_inputs) {
    setenv("PSX_PGXP_CULLING", "1", 1);
    pgxp_mod_request(1, 1, 0);
    PgxpSessionConfig settings{};
    settings.tolerance_given = 1;
    settings.tolerance = 1.25f;
    PgxpSessionReport rep{};
    PgxpSessionResult r = psx_pgxp_session_arm(&settings, &rep);
    EXPECT_EQ(rep.mod_requested, 1);
    EXPECT_EQ(rep.mod_cpu_mode, 1);
    EXPECT_EQ(rep.override_culling, 1);
    EXPECT_EQ(rep.override_geometry, -1);
    EXPECT_EQ(r.geometry_correction, 1);
    EXPECT_EQ(r.culling, 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.25f);
    r = psx_pgxp_session_arm(&settings, &rep);
    EXPECT_EQ(rep.mod_requested, 0);
    EXPECT_EQ(r.geometry_correction, 0);
    EXPECT_EQ(r.culling, 0) << "culling needs geometry correction";
    settings.tolerance_given = 0;
    psx_pgxp_session_arm(&settings, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
}

// The shadows of one session's memory are no shadows of the next one's: a session starts the engine off and empty.
TEST_F(pgxp_session_arming, a_new_session_starts_the_engine_off_and_empty) {
    pgxp_set_enabled(1);
    pgxp_set_tolerance(0.9f);
    uint32_t size = 0;
    pgxp_store_ring(nullptr, &size);
    ASSERT_GT(size, 0u) << "the armed engine holds its store ring";
    psx_pgxp_session_reset();
    const PgxpStoreRecord* ring = nullptr;
    EXPECT_EQ(pgxp_store_ring(&ring, &size), 0u);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_active(), 0);
    EXPECT_EQ(pgxp_tolerance(), 0.5f);
}

}  // namespace

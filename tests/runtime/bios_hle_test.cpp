// BIOS high-level emulation: the plan's table of cases, configuration against the image's anchors, the shell skip.
#include "runtime/bios_hle.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/bios_registry.h"
#include "runtime/dispatch.h"

extern "C" {
int fntrace_is_game_started(void);
void fntrace_restore_game_started(int flag);
}

namespace {

TEST(bios_hle_plan, table_of_cases) {
    struct Case {
        PsxBiosHlePlanInput in;  // requested, keep intro, fast boot, call supported, skip supported, entry known
        PsxBiosHlePlan out;      // call enabled, skip enabled, call refused, skip refused
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},  // nothing asked
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // everything available
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // open-BIOS-style image: no DeliverEvent anchor
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep intro, no fast boot: the skip is not considered
        {{1, 1, 1, 1, 0, 1}, {1, 0, 0, 1}},  // fast boot without a shell anchor
        {{0, 1, 1, 0, 1, 1}, {0, 1, 0, 0}},  // fast boot alone
        {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},  // entry unknown: the skip is neither enabled nor refused
        {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},  // no anchors at all
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PsxBiosHlePlan got = psx_bios_hle_plan(cases[i].in);
        const PsxBiosHlePlan& want = cases[i].out;
        EXPECT_EQ(got.call_enabled, want.call_enabled) << i;
        EXPECT_EQ(got.skip_enabled, want.skip_enabled) << i;
        EXPECT_EQ(got.call_refused, want.call_refused) << i;
        EXPECT_EQ(got.skip_refused, want.skip_refused) << i;
    }
}

// A synthetic shell at 0x30000 that counts its runs and returns to ra with v0 = 7.
int g_shell_runs;
void shell_fn(CPUState* cpu) {
    g_shell_runs++;
    cpu->gpr[2] = 7;
    cpu->pc = cpu->gpr[31];
}
const PsxDispatchEntry kTable[] = {{0x30000u, shell_fn}};
const PsxBiosImage kOpenImage = {0x800, 0x2000, 0x10000, 0x30000u, 0, 0x80000, 0, 0, "", "OPEN-STYLE", 1};
const PsxBiosImage kFullImage = {0x800, 0x2000, 0x10000, 0x30000u, 0x80001234u, 0x80000, 0, 0, "", "FULL", 0};
const PsxBiosBackend kOpenBackend = {&kOpenImage, nullptr, nullptr, nullptr, 0, nullptr, 0, kTable, 1, 0, 0, 0};
const PsxBiosBackend kFullBackend = {&kFullImage, nullptr, nullptr, nullptr, 0, nullptr, 0, kTable, 1, 0, 0, 0};

struct bios_hle_plan_shell : ::testing::Test {
    CPUState cpu{};
    void SetUp() override {
        g_shell_runs = 0;
        fntrace_restore_game_started(0);
        cpu.gpr[29] = 0x801FFF00u;
        cpu.load_delay_reg = 32;
    }
    void TearDown() override {
        psx_bios_hle_configure(0, 0);
        fntrace_restore_game_started(0);
    }
    uint32_t run_shell(const PsxBiosBackend* backend) {
        cpu.gpr[2] = 0xDEADu;
        cpu.gpr[31] = 0;
        psx_table_dispatch(backend, &cpu, 0x80030000u, 0);
        return cpu.gpr[2];
    }
};

TEST_F(bios_hle_plan_shell, open_style_image_refuses_the_call_tier_and_skips_the_shell_once) {
    ASSERT_EQ(psx_bios_activate(&kOpenBackend), 1);
    const PsxBiosHlePlan plan = psx_bios_hle_plan({1, 0, 0, kOpenImage.deliver_event_ret != 0,
                                                   kOpenImage.shell_entry_phys != 0, 1});
    EXPECT_EQ(plan.call_refused, 1u);
    EXPECT_EQ(plan.skip_enabled, 1u);
    EXPECT_EQ(psx_bios_hle_configure(int(plan.call_enabled), int(plan.skip_enabled)), &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(std::string(psx_bios_hle_backend_name()), "LLE (rovivoiled BIOS)");
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xB0u), 0) << "kernel calls stay in the BIOS";

    EXPECT_EQ(run_shell(&kOpenBackend), 0u);
    EXPECT_EQ(g_shell_runs, 0) << "the shell returned at once";
    EXPECT_EQ(run_shell(&kOpenBackend), 7u);
    EXPECT_EQ(g_shell_runs, 1) << "skipped at most once per configuration";

    psx_bios_hle_configure(0, 1);  // a new configuration re-arms the skip, unless the game already started
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(run_shell(&kOpenBackend), 7u);
}

TEST_F(bios_hle_plan_shell, configure_follows_the_image_anchors) {
    struct Case {
        const PsxBiosBackend* backend;
        int call, skip;
        int hooked, call_on, skip_on;
        const char* name;
    };
    const Case cases[] = {
        {&kFullBackend, 1, 1, 1, 1, 1, "HLE (LLE fallback)"},
        {&kFullBackend, 1, 0, 1, 1, 0, "HLE (LLE fallback)"},
        {&kFullBackend, 0, 0, 0, 0, 0, "LLE (rovivoiled BIOS)"},
        {&kOpenBackend, 1, 0, 0, 0, 0, "LLE (rovivoiled BIOS)"},  // no DeliverEvent anchor
        {&kOpenBackend, 1, 1, 1, 0, 1, "LLE (rovivoiled BIOS)"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(psx_bios_activate(c.backend), 1);
        EXPECT_EQ(g_psx_bios_hle_hook, nullptr) << "activation switches the emulation off";
        const PsxDispatchHook hook = psx_bios_hle_configure(c.call, c.skip);
        EXPECT_EQ(hook != nullptr, c.hooked != 0) << c.backend->image->image_id << c.call << c.skip;
        EXPECT_EQ(g_psx_bios_hle_hook, hook);
        EXPECT_EQ(psx_bios_hle_enabled(), c.call_on);
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), c.skip_on);
        EXPECT_EQ(std::string(psx_bios_hle_backend_name()), c.name);
    }
}

}  // namespace

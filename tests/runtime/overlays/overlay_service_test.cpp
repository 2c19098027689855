// The interrupt-check policy of natively compiled overlay code, as the service table's check points apply it: the
// settings read at loader start and the gates in their order. The table of cases follows the policy's settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "runtime/bus/memory.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"
#include "scoped_state.h"
#include "shard_fixture.h"

extern "C" int32_t g_call_unit_depth;

namespace {

struct Skips {
    uint64_t unit, suppressed, none, sr, no_delivery, entered;
};

Skips skips() {
    Skips s{};
    overlay_loader_get_ci_skip_diag(&s.unit, &s.suppressed, &s.none, &s.sr, &s.no_delivery, &s.entered);
    return s;
}

class overlay_service_policy : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        vexlan_test::cpu_fixture_init(&cpu);
        char tmpl[] = "/tmp/overlay_policy_XXXXXX";
        root = mkdtemp(tmpl);
        // Each case starts with none of the settings and leaves none behind.
        for (const char* v : {"PSX_OVERLAY_IRQ_SUPPRESS", "PSX_OVERLAY_IRQ_RATELIMIT", "PSX_OVERLAY_IRQ_BUDGET",
                              "PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_POST_PUMP",
                              "PSX_OVERLAY_UNIT_IRQ_DEFER"})
            env.push_back(std::make_unique<vexlan_test::ScopedEnv>(v, nullptr));
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
    void start(const char* name, const char* value) {
        setenv(name, value, 1);
        overlay_loader_init(root.c_str(), "game", 1);
    }
    void check() { overlay_loader_callbacks()->check_interrupts(&cpu); }
    std::string root;
    CPUState cpu{};
    std::vector<std::unique_ptr<vexlan_test::ScopedEnv>> env;
};

TEST_F(overlay_service_policy, a_rate_limit_lets_every_nth_check_through) {
    start("PSX_OVERLAY_IRQ_RATELIMIT", "3");
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)");
    i_stat = i_mask = 0;
    for (int i = 1; i <= 9; i++) check();
    const Skips s = skips();
    EXPECT_EQ(s.suppressed, 6u);
    EXPECT_EQ(s.none, 3u) << "checks 3, 6 and 9 passed the suppression gate";
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 6u);
}

TEST_F(overlay_service_policy, a_rate_limit_of_zero_is_one) {
    start("PSX_OVERLAY_IRQ_RATELIMIT", "0");
    int32_t flag = 0, rate = 0;
    overlay_loader_get_irq_suppress(&flag, &rate, nullptr);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(rate, 1);
    i_stat = i_mask = 0;
    for (int i = 0; i < 4; i++) check();
    EXPECT_EQ(skips().suppressed, 0u);
    EXPECT_EQ(skips().none, 4u);
}

TEST_F(overlay_service_policy, cdrom_only_suppression_needs_the_cdrom_line_alone) {
    start("PSX_OVERLAY_IRQ_NO_CDROM", "1");
    cpu.cop0[12] = 0;
    struct Case {
        uint32_t pending;
        bool suppressed;
    } cases[] = {{0x04, true}, {0x0C, false}, {0x01, false}};
    for (const Case& c : cases) {
        i_stat = i_mask = c.pending;
        const Skips before = skips();
        check();
        EXPECT_EQ(skips().suppressed - before.suppressed, c.suppressed ? 1u : 0u) << c.pending;
        EXPECT_EQ(skips().sr - before.sr, c.suppressed ? 0u : 1u) << c.pending;
    }
}

TEST_F(overlay_service_policy, cdrom_deferral_hides_the_line_during_the_check_only) {
    start("PSX_OVERLAY_IRQ_DEFER_CDROM", "1");
    cpu.cop0[12] = 0x401u;
    i_stat = i_mask = 0x04;
    check();
    EXPECT_EQ(skips().entered, 1u);
    EXPECT_EQ(i_stat, 0x04u) << "raised again after the check";
}

TEST_F(overlay_service_policy, unit_deferral_skips_checks_inside_a_call_unit) {
    start("PSX_OVERLAY_UNIT_IRQ_DEFER", "yes");
    i_stat = i_mask = 0;
    g_call_unit_depth = 1;
    check();
    g_call_unit_depth = 0;
    check();
    EXPECT_EQ(skips().unit, 1u);
    EXPECT_EQ(skips().none, 1u);
}

TEST_F(overlay_service_policy, unit_deferral_off_checks_normally) {
    start("PSX_OVERLAY_UNIT_IRQ_DEFER", "no");
    i_stat = i_mask = 0;
    g_call_unit_depth = 1;
    check();
    g_call_unit_depth = 0;
    EXPECT_EQ(skips().unit, 0u);
    EXPECT_EQ(skips().none, 1u);
}

TEST_F(overlay_service_policy, a_budget_spaces_checks_by_guest_cycles) {
    start("PSX_OVERLAY_IRQ_BUDGET", "100");
    i_stat = i_mask = 0;
    check();  // the first check passes and starts the budget
    check();
    psx_advance_cycles(100);
    check();
    EXPECT_EQ(skips().suppressed, 1u);
    EXPECT_EQ(skips().none, 2u);
}

// The dispatch-return pump checks after every native call, spaced by the budget like the check points: the first
// call's check starts the budget, the second call right after it finds the budget not yet spent.
TEST_F(overlay_service_policy, the_dispatch_return_pump_checks_after_native_calls_within_the_budget) {
    const std::string gcc = vexlan_test::shard_tag_dir(root, "gcc", 1u);
    vexlan_test::add_shard(gcc, 0x80100000u, {}, vexlan_test::shard_code_crc());
    for (int i = 0; i < 3; i++) psx_host_write_word(0x100000u + 4u * i, vexlan_test::kShardAddOne[i]);
    setenv("PSX_OVERLAY_IRQ_BUDGET", "1000000", 1);
    start("PSX_OVERLAY_IRQ_POST_PUMP", "1");
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    i_stat = i_mask = 0;
    uint64_t suppressed = 0;
    for (uint64_t call = 0; call < 3; call++) {
        cpu.gpr[31] = 0x80010000u;
        ASSERT_EQ(overlay_loader_dispatch(&cpu, 0x80100000u), 1) << overlay_loader_last_msg();
        overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
        EXPECT_EQ(suppressed, call) << "after call " << call;
    }
    EXPECT_EQ(skips().entered + skips().none + skips().suppressed, 0u) << "no check point was passed";
}

TEST_F(overlay_service_policy, charges_add_exactly_what_is_charged) {
    start("PSX_OVERLAY_IRQ_BUDGET", "");
    const uint64_t before = psx_get_cycle_count();
    overlay_loader_callbacks()->cpu_charge(0);
    EXPECT_EQ(psx_get_cycle_count(), before);
    overlay_loader_callbacks()->cpu_charge(7);
    EXPECT_EQ(psx_get_cycle_count() - before, 7u);
}

}  // namespace

// The vblank-counter query replacement: its fallbacks, its results and timing, and the clock jump during a load.
#include <gtest/gtest.h>

#include <string>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "fake_gpu_services.h"
#include "quiet_devices.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/exec_services.h"
#include "runtime/load_accel.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kFunc = 0x80030000u;
constexpr uint32_t kCounter = 0x80090100u;
constexpr uint32_t kGpuStatPtr = 0x80090104u;
constexpr uint32_t kTimer1Ptr = 0x80090108u;
constexpr uint32_t kTimer1Cache = 0x8009010Cu;
constexpr uint32_t kListedCaller = 0x80040010u;
constexpr uint32_t kOtherCaller = 0x80040020u;

struct Machine {
    int loading = 0;
    uint32_t next_event = 0xFFFFFFFFu;
    uint32_t cdrom_irq = 0xFFFFFFFFu;
} g_machine;

const VsyncQueryDevices k_devices = {
    [] { return g_machine.loading; },
    [] { return g_machine.next_event; },
    [](uint32_t) { return g_machine.cdrom_irq; },
};

std::string stats() {
    char buffer[1024];
    psx_vsync_query_hle_stats_json(buffer, sizeof buffer);
    return buffer;
}

class vsync_query : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        vexlan_test::quiet_devices_install();
        vexlan_test::cpu_fixture_init_bus(&cpu_);
        g_machine = Machine{};
        psx_vsync_query_hle_reset();
        psx_vsync_query_hle_set_devices(&k_devices);
        psx_vsync_query_hle_configure(kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
        psx_vsync_query_hle_add_event_horizon_site(kListedCaller);
        psx_host_write_word(kCounter, 1234);
        psx_host_write_word(kGpuStatPtr, 0x1F801814u);
        psx_host_write_word(kTimer1Ptr, 0x1F801110u);
        psx_host_write_word(kTimer1Cache, 0x5678);
    }
    void TearDown() override {
        vexlan_test::fake_netplay_active = 0;
        g_precise_mode = 0;
        psx_vsync_query_hle_set_devices(nullptr);
        vexlan_test::quiet_devices_remove();
    }
    // Calls the function from caller; returns the guest cycles it took (ASSERTs that it was performed).
    uint64_t poll(uint32_t caller) {
        cpu_.gpr[4] = 0xFFFFFFFFu;
        cpu_.gpr[16] = 0x16161616u;
        cpu_.gpr[17] = 0x17171717u;
        cpu_.gpr[29] = 0x801FFF00u;
        cpu_.gpr[31] = caller;
        uint64_t before = psx_get_cycle_count();
        EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 1);
        EXPECT_EQ(cpu_.pc, caller);
        EXPECT_EQ(cpu_.gpr[2], 1234u);
        EXPECT_EQ(cpu_.gpr[3], 0x5678u);
        EXPECT_EQ(cpu_.gpr[16], 0x16161616u);
        EXPECT_EQ(cpu_.gpr[17], 0x17171717u);
        EXPECT_EQ(cpu_.gpr[29], 0x801FFF00u);
        EXPECT_EQ(psx_read_word(0x801FFF00u - 32 + 24), caller);  // the saved return address
        return psx_get_cycle_count() - before;
    }
    CPUState cpu_{};
};

TEST_F(vsync_query, falls_back_by_kind_and_leaves_the_machine_alone) {
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc + 4), 0);  // not the configured function: not even counted
    cpu_.gpr[4] = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 0);
    cpu_.gpr[4] = 0xFFFFFFFFu;
    g_precise_mode = 1;
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 0);
    g_precise_mode = 0;
    psx_host_write_word(kTimer1Ptr, 0x1F801100u);  // root counter 0 instead of 1
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu_, kFunc), 0);
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    std::string s = stats();
    for (const char* member : {"\"calls\":3,", "\"handled\":0,", "\"fallback_mode\":1,", "\"fallback_diagnostic\":1,",
                               "\"fallback_layout\":1,"})
        EXPECT_NE(s.find(member), std::string::npos) << member << " in " << s;
}

TEST_F(vsync_query, listed_caller_during_a_load_jumps_to_the_cd_interrupt) {
    poll(kOtherCaller);  // warms the instruction cache and settles the load timing model
    poll(kOtherCaller);
    const uint64_t own = poll(kOtherCaller);
    EXPECT_GT(own, 0u);

    g_machine.next_event = 40;  // too near to be worth a jump: the CD-ROM interrupt decides
    g_machine.cdrom_irq = 200000;
    EXPECT_EQ(poll(kListedCaller), own);  // no load in progress
    g_machine.loading = 1;
    EXPECT_EQ(poll(kOtherCaller), own);  // unlisted caller, horizon-any off
    EXPECT_EQ(poll(kListedCaller), own + 200000);
    vexlan_test::fake_netplay_active = 1;  // the jump depends on guest state only
    EXPECT_EQ(poll(kListedCaller), own + 200000);
    g_machine.cdrom_irq = 64;
    EXPECT_EQ(poll(kListedCaller), own);
    g_machine.next_event = 1200001;
    EXPECT_EQ(poll(kListedCaller), own);

    uint64_t hits = 0, cycles = 0;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(cycles, 400000u);
}

TEST_F(vsync_query, horizon_site_lists_ignore_zero_duplicates_and_a_49th_entry) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    for (uint32_t i = 0; i < 60; i++) psx_vsync_query_hle_add_event_horizon_site(0x80050000u + 4 * (i % 50));
    psx_vsync_query_hle_add_extra_event_horizon_site(kOtherCaller);
    psx_vsync_query_hle_add_extra_event_horizon_site(kOtherCaller);
    std::string s = stats();
    EXPECT_NE(s.find("\"horizon_sites\":48,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"extra_horizon_sites\":1,"), std::string::npos) << s;
}

}  // namespace

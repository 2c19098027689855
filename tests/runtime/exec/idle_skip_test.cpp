// The idle-loop skip: which loops qualify, how far the clock jumps, and the counting the skipped iterations would
// have done, driven by check points on a quiet machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "fake_gpu_services.h"
#include "quiet_devices.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/idle_skip.h"

namespace {

constexpr uint32_t kHead = 0x80010000u;
constexpr uint32_t kInner = 0x80010010u;
constexpr uint32_t kCounter = 0x80001000u;

std::map<uint32_t, uint32_t> g_host_writes;
int32_t g_track_flag;
uint32_t g_track_addr, g_track_val;

class idle_skip : public ::testing::Test {
protected:
    void SetUp() override {
        devices_ = &vexlan_test::quiet_devices_install();
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        g_idle_skip_count = g_idle_skip_cycles = 0;
        g_host_writes.clear();
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_set_audited_only(0);
    }
    void TearDown() override {
        vexlan_test::fake_netplay_active = 0;
        g_idle_skip_enabled = -1;
        g_idle_skip_ext = -1;
        psx_idle_skip_reset_detector();
        vexlan_test::quiet_devices_remove();
    }
    // One iteration of a spin loop: its cycles, then its one check point.
    void spin(uint32_t cycles, uint32_t pc = kHead) {
        psx_advance_cycles(cycles);
        psx_devices_service_to_now();
        psx_idle_note_check(&cpu_, pc);
    }
    void install_store_counter_site() {
        g_idle_skip_ext = 1;
        psx_idle_skip_set_host_writer([](uint32_t a, uint32_t v) { g_host_writes[a] = v; });
        psx_idle_skip_set_store_tracker(&g_track_flag, &g_track_addr, &g_track_val);
        const uint32_t sites[] = {kHead};
        psx_idle_skip_set_store_counter_sites(sites, 1);
    }
    vexlan_test::QuietDevices* devices_ = nullptr;
    CPUState cpu_{};
};

TEST_F(idle_skip, spin_loop_jumps_to_the_vblank_on_its_fourth_identical_iteration) {
    for (int i = 0; i < 5; i++) spin(12);  // candidate, snapshot, then iterations 1..3
    EXPECT_EQ(g_idle_skip_count, 0u);
    uint64_t before = psx_get_cycle_count() + 12;
    devices_->vblank_at = before + 1000;
    spin(12);  // iteration 4
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 84u * 12u);  // reaches the vblank
    EXPECT_EQ(psx_get_cycle_count(), before + 1008);
    EXPECT_EQ(g_idle_skip_last_pc, kHead);
    EXPECT_EQ(g_idle_skip_last_quantum, 12u);
}

TEST_F(idle_skip, counting_register_stops_the_skip_at_one) {
    devices_->vblank_at = 100000;
    cpu_.gpr[8] = 60;
    for (int i = 0; i < 6; i++) {
        if (i > 0) cpu_.gpr[8]--;
        spin(12);
    }
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 54u * 12u);  // the register was 55 at the skip
    EXPECT_EQ(cpu_.gpr[8], 1u);
}

TEST_F(idle_skip, loops_that_change_something_else_are_never_skipped) {
    const struct {
        const char* what;
        void (*each_iteration)(CPUState& cpu);
        uint32_t quantum;
    } cases[] = {
        {"device register access", [](CPUState&) { g_mmio_access_count++; }, 12},
        {"plain store", [](CPUState&) { g_guest_store_count++; }, 12},
        {"register counting up", [](CPUState& cpu) { cpu.gpr[9]++; }, 12},
        {"two registers changing", [](CPUState& cpu) { cpu.gpr[9]--, cpu.gpr[10]--; }, 12},
        {"HI changing", [](CPUState& cpu) { cpu.hi--; }, 12},
        {"iteration longer than 32,768 cycles", [](CPUState&) {}, 32769},
    };
    for (const auto& c : cases) {
        SetUp();
        devices_->vblank_at = 10000000;
        cpu_.gpr[9] = cpu_.gpr[10] = 1000;
        for (int i = 0; i < 20; i++) {
            c.each_iteration(cpu_);
            spin(c.quantum);
        }
        EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
    }
}

TEST_F(idle_skip, skip_beyond_the_cap_does_not_happen_and_netplay_turns_it_off) {
    devices_->vblank_at = 2000000;  // 1,200,000 cycles is the most one skip may jump
    for (int i = 0; i < 10; i++) spin(12);
    EXPECT_EQ(g_idle_skip_count, 0u);

    SetUp();
    vexlan_test::fake_netplay_active = 1;
    devices_->vblank_at = 1000;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    for (int i = 0; i < 10; i++) spin(12);
    EXPECT_EQ(g_idle_skip_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 120u);
}

TEST_F(idle_skip, two_check_points_per_iteration_need_an_audited_store_counter) {
    // Plain path: the inner check point keeps replacing the candidate.
    devices_->vblank_at = 5000;
    for (int i = 0; i < 10; i++) {
        spin(6, kInner);
        spin(6, kHead);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);

    // Store-counter path at an audited site: a RAM word counts down by 1 per iteration.
    SetUp();
    install_store_counter_site();
    uint32_t counter = 500;
    devices_->vblank_at = 5000;
    for (int i = 0; i < 7 && g_idle_skip_count == 0; i++) {
        spin(6, kInner);
        EXPECT_EQ(g_track_flag, 1);
        psx_advance_cycles(6);
        psx_devices_service_to_now();
        g_guest_store_count++;
        g_track_addr = kCounter;
        g_track_val = --counter;
        psx_idle_note_check(&cpu_, kHead);
    }
    ASSERT_EQ(g_idle_skip_count, 1u);
    uint64_t now = psx_get_cycle_count();
    EXPECT_LT(now, 5000u);  // stops short of the event
    uint32_t skipped = (uint32_t)(g_idle_skip_cycles / 12);
    EXPECT_GE(now, 5000u - 12u);
    ASSERT_EQ(g_host_writes.count(kCounter), 1u);
    EXPECT_EQ(g_host_writes[kCounter], counter - skipped);

    // A store to a device register is no counter.
    SetUp();
    install_store_counter_site();
    for (int i = 0; i < 10; i++) {
        spin(6, kInner);
        psx_advance_cycles(6);
        g_guest_store_count++;
        g_track_addr = 0x1F801070u;
        g_track_val = 400u - (uint32_t)i;
        psx_idle_note_check(&cpu_, kHead);
    }
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(idle_skip, site_list_is_capped_and_audited_only_ignores_other_check_points) {
    uint32_t many[20];
    for (uint32_t i = 0; i < 20; i++) many[i] = 0x80020000u + 4 * i;
    psx_idle_skip_set_store_counter_sites(many, 20);
    psx_idle_skip_set_audited_only(1);
    devices_->vblank_at = 1000;
    for (int i = 0; i < 10; i++) spin(12, many[16]);  // the 17th site was dropped
    EXPECT_EQ(g_idle_skip_count, 0u);
    for (int i = 0; i < 10 && !g_idle_skip_count; i++) spin(12, many[15]);
    EXPECT_EQ(g_idle_skip_count, 1u);
}

}  // namespace

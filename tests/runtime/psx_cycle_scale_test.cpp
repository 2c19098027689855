// The guest cycle scale: factor and carried fraction, the mod and RAM gates, and its snapshot section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/psx_cycles.h"

extern "C" int psx_mod_host_output_scope(void);

namespace {

uint8_t g_ram[0x100];
uint32_t read_ram(uint32_t address, uint32_t size) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; i++) value |= (uint32_t)g_ram[(address + i) % sizeof g_ram] << (8 * i);
    return value;
}

class cycle_scale : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set_ram_reader(nullptr);
        psx_guest_cycle_scale_set_gated(0);
        psx_guest_cycle_scale_gate_open(0);
        psx_guest_cycle_scale_set(1);
        g_psx_gcs_frac = 0;
        std::memset(g_ram, 0, sizeof g_ram);
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = ~0ull;  // no device walks
    }
};

TEST_F(cycle_scale, configured_scale_is_clamped_and_gives_the_rounded_reciprocal) {
    struct Case {
        uint32_t set, scale, factor;
    } cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000}, {3, 3, 0x5555}, {64, 64, 0x400}, {100, 64, 0x400}};
    for (const Case& c : cases) {
        psx_guest_cycle_scale_set(c.set);
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.scale) << c.set;
        EXPECT_EQ(psx_guest_cycle_scale(), c.scale) << c.set;
        EXPECT_EQ(g_psx_gcs_recip_q16, c.factor) << c.set;
    }
}

TEST_F(cycle_scale, one_cycle_charges_under_scale_3_commit_every_third_with_the_fraction_carried) {
    psx_guest_cycle_scale_set(3);
    struct Step {
        uint64_t counter;
        uint32_t frac;
    } steps[] = {{0, 0x5555}, {0, 0xAAAA}, {0, 0xFFFF}, {1, 0x5554}};
    for (const Step& s : steps) {
        psx_cyc_charge(1);
        EXPECT_EQ(psx_get_cycle_count(), s.counter);
        EXPECT_EQ(g_psx_gcs_frac, s.frac);
    }
    psx_guest_cycle_scale_set(3);  // the same scale keeps the fraction
    EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
    psx_guest_cycle_scale_set(4);  // a new one drops it
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(cycle_scale, scaled_charges_bypass_accumulator_and_deferral_unless_batching) {
    psx_guest_cycle_scale_set(2);
    uint32_t cell = 0;
    g_psx_cyc_local_acc = &cell;
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(10);
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 5u);
    g_psx_gcs_batch = 1;  // batch profile: scaled charges collect in the batch
    psx_cyc_charge(10);
    EXPECT_EQ(g_psx_cyc_batch, 5u);
    EXPECT_EQ(psx_cycle_count, 5u);
    g_psx_gcs_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
}

TEST_F(cycle_scale, mod_gate_limits_a_gated_scale) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_gated(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    psx_guest_cycle_scale_gate_open(1);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(psx_mod_guest_cycle_scale(), 4u);
    psx_mod_set_guest_cycle_scale_gate(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 4u);
}

TEST_F(cycle_scale, ram_predicates_are_checked_when_added) {
    struct Case {
        uint32_t address, size;
        int accepted;
    } cases[] = {
        {0x80000010, 4, 1}, {0x80000012, 4, 0},  // misaligned word
        {0x80000011, 2, 0}, {0x80000011, 1, 1}, {0x1F800000, 4, 0},  // scratchpad is not main RAM
        {0x80000010, 3, 0}, {0xBFC00000, 4, 0},
    };
    for (const Case& c : cases) {
        psx_guest_cycle_scale_ram_gate_clear();
        EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.address, c.size, 0xFFFFFFFF, 0), c.accepted)
            << std::hex << c.address << " size " << c.size;
    }
    psx_guest_cycle_scale_ram_gate_clear();
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000 + 4 * i, 4, 1, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000040, 4, 1, 0), 0);  // a ninth
}

TEST_F(cycle_scale, ram_gate_opens_at_a_vblank_that_finds_every_predicate_true) {
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_set_ram_reader(read_ram);
    // Size 1 keeps the low byte of mask and value: this one tests g_ram[0x21] == 0x34.
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000021, 1, 0xFFFF, 0x1234), 1);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000040, 4, 0xFFFF0000, 0xABCD0000), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    g_ram[0x21] = 0x34;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // the second predicate still fails
    g_ram[0x42] = 0xCD;
    g_ram[0x43] = 0xAB;
    g_ram[0x40] = 0x99;  // outside the mask
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    g_ram[0x21] = 0x35;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
}

TEST_F(cycle_scale, adding_a_predicate_shuts_an_open_ram_gate) {
    psx_guest_cycle_scale_set(2);
    psx_guest_cycle_scale_set_ram_reader(read_ram);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000000, 4, 0xFF, 0), 1);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000004, 4, 0xFF, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(cycle_scale, snapshot_section_written_only_for_a_configured_scale) {
    EXPECT_EQ(psx_guest_cycle_scale_snapshot_bytes(), 0u);
    psx_guest_cycle_scale_set(3);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    psx_cyc_charge(1);
    ASSERT_EQ(psx_guest_cycle_scale_snapshot_bytes(), 12u);
    uint8_t bytes[12];
    psx_guest_cycle_scale_snapshot_write(bytes);
    const uint8_t want[12] = {0x55, 0x55, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, want, 12), 0);

    // Restore: any non-zero word opens its gate; the fraction applies under the restored live scale.
    psx_guest_cycle_scale_gate_open(0);
    const uint8_t saved[12] = {0x34, 0x12, 0xFF, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(psx_guest_cycle_scale_snapshot_validate(saved, 11), 0);
    EXPECT_EQ(psx_guest_cycle_scale_snapshot_read(saved, 13), 0);
    ASSERT_EQ(psx_guest_cycle_scale_snapshot_read(saved, 12), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0x1234u);
    PsxGuestCycleScaleSnapshot snap;
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.mod_gate_open, 1u);

    const uint8_t shut[12] = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(psx_guest_cycle_scale_snapshot_read(shut, 12), 1);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);  // unscaled: no fraction
}

TEST_F(cycle_scale, freeze_restores_gates_and_fraction) {
    psx_guest_cycle_scale_set(2);
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_gate_open(1);
    psx_cyc_charge(1);  // fraction 0x8000
    PsxCycleFreezeState state;
    ASSERT_EQ(psx_cycle_freeze_begin(&state, 0, nullptr), 1);
    psx_guest_cycle_scale_gate_open(0);
    psx_cyc_charge(5);
    psx_cycle_freeze_end(&state);
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
}

}  // namespace

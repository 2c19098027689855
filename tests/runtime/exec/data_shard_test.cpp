// Data shards: a call's inputs and outputs recorded through the bus, replayed on a later entry with the same
// arguments and unchanged inputs, spoiled by device accesses, and written as "PDS1" files. The "function" here is the
// test itself making the guest accesses the function would make between entry and return.
#include "runtime/exec/data_shards.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"

namespace {

constexpr uint32_t kKey = 0x80040000u;
constexpr uint32_t kRet = 0x80010008u;

class data_shard : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        vexlan_test::cpu_fixture_init(&cpu);
        char tmpl[] = "/tmp/data_shard_XXXXXX";
        root = mkdtemp(tmpl);
        std::system(("mkdir -p '" + root + "/game/datashards'").c_str());
        ds_init(root.c_str(), "game");
        ds_set_enabled(1);
        cpu.gpr[29] = 0x801FFF00u;
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    // Enters the function with a0; 1 when a shard answered.
    int enter(uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.gpr[31] = kRet;
        cpu.pc = kKey;
        return psx_datashard_enter(&cpu, kKey);
    }
    // The body of the function: sums 8 input bytes as two words, writes the sum to an output word.
    void sum_words() {
        const uint32_t sum = psx_read_word(0x80050000u) + psx_read_word(0x80050004u);
        psx_write_word(0x80060000u, sum);
        cpu.gpr[2] = sum;
        psx_advance_cycles(5000);
        psx_datashard_ret(&cpu);
    }

    // Records the sum of 3 and 4 as the shard of a0 = 1.
    void record_sum() {
        psx_write_word(0x80050000u, 3);
        psx_write_word(0x80050004u, 4);
        ASSERT_EQ(enter(1), 0);
        sum_words();
        ASSERT_EQ(ds_shard_count(), 1u);
    }

    std::string root;
    CPUState cpu{};
};

TEST_F(data_shard, a_second_matching_call_is_replayed) {
    psx_write_word(0x80050000u, 3);
    psx_write_word(0x80050004u, 4);
    ASSERT_EQ(enter(1), 0);
    sum_words();
    EXPECT_EQ(ds_shard_count(), 1u);

    psx_write_word(0x80060000u, 0);
    cpu.gpr[2] = 0;
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(enter(1), 1);
    EXPECT_EQ(cpu.pc, kRet);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(psx_read_word(0x80060000u), 7u);
    EXPECT_EQ(psx_get_cycle_count() - before, 5000u);
    // Other arguments are another call.
    EXPECT_EQ(enter(2), 0);
}

// A second game's session in the same process: the first one's shards are not replayed and the recording it left
// open does not run on into it.
TEST_F(data_shard, a_new_session_starts_without_the_last_ones_shards) {
    psx_write_word(0x80050000u, 3);
    psx_write_word(0x80050004u, 4);
    ASSERT_EQ(enter(1), 0);
    sum_words();
    ASSERT_EQ(enter(2), 0);  // left recording
    ds_init(root.c_str(), "other");
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(ds_shard_count(), 0u);
    EXPECT_EQ(enter(1), 0);
    char json[1024];
    ds_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"enters\":1,\"replays\":0,\"captures_armed\":1,"), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"poison_stale\":0"), std::string::npos) << json;
}

TEST_F(data_shard, a_changed_input_fails_verification_and_records_again) {
    psx_write_word(0x80050000u, 3);
    psx_write_word(0x80050004u, 4);
    ASSERT_EQ(enter(1), 0);
    sum_words();
    psx_write_byte(0x80050005u, 1);  // one input byte
    ASSERT_EQ(enter(1), 0);
    sum_words();
    EXPECT_EQ(ds_shard_count(), 2u);
    EXPECT_EQ(psx_read_word(0x80060000u), 3u + 0x104u);
    char json[1024];
    ds_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"verify_fail\":1,"), std::string::npos) << json;
}

// A function reading its input one byte at a time: every byte is an input, so a change of any byte is seen.
TEST_F(data_shard, a_byte_wise_reader_sees_its_input_change) {
    auto strlen_fn = [&] {
        uint32_t n = 0;
        while (psx_read_byte(0x80050000u + n) != 0) n++;
        cpu.gpr[2] = n;
        psx_datashard_ret(&cpu);
    };
    const char* words[] = {"abc", "abcdef"};
    for (const char* w : words) {
        for (uint32_t i = 0; i <= std::strlen(w); i++) psx_write_byte(0x80050000u + i, (uint8_t)w[i]);
        cpu.gpr[2] = 0;
        if (!enter(0x80050000u)) strlen_fn();
        EXPECT_EQ(cpu.gpr[2], std::strlen(w)) << w;
    }
    // The same text again is answered from its shard.
    for (uint32_t i = 0; i <= 3; i++) psx_write_byte(0x80050000u + i, (uint8_t)"abc"[i]);
    ASSERT_EQ(enter(0x80050000u), 1);
    EXPECT_EQ(cpu.gpr[2], 3u);
}

TEST_F(data_shard, writes_before_reads_are_outputs_and_devices_spoil_the_recording) {
    ASSERT_EQ(enter(1), 0);
    psx_write_word(0x80050000u, 9);
    EXPECT_EQ(psx_read_word(0x80050000u), 9u);  // its own output, not an input
    (void)psx_read_word(0xBFC00000u);           // ROM: neither input nor poison
    psx_datashard_ret(&cpu);
    psx_write_word(0x80050000u, 1);
    ASSERT_EQ(enter(1), 1);  // no inputs: always matches
    EXPECT_EQ(psx_read_word(0x80050000u), 9u);

    ASSERT_EQ(enter(5), 0);
    (void)psx_read_word(0x1F801070u);  // I_STAT
    psx_datashard_ret(&cpu);
    EXPECT_EQ(enter(5), 0);
    char json[1024];
    ds_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"poison_mmio\":1,"), std::string::npos) << json;

    // A return with another stack pointer is a nested return: the recording goes on.
    cpu.gpr[29] -= 16;
    psx_datashard_ret(&cpu);
    cpu.gpr[29] += 16;
    EXPECT_EQ(g_ds_recording, 1);
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0);
}

TEST_F(data_shard, a_shard_without_inputs_is_written_as_a_136_byte_file) {
    ASSERT_EQ(enter(1), 0);
    psx_write_word(0x80050000u, 0x11223344u);
    psx_datashard_ret(&cpu);
    char name[64];
    std::snprintf(name, sizeof name, "/game/datashards/%08X_00000000.dss", kKey);
    std::ifstream in(root + name, std::ios::binary);
    ASSERT_TRUE(in) << root + name;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 136u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PDS1");
    EXPECT_EQ(bytes[124], 0x00);  // output range: offset 0x50000
    EXPECT_EQ(bytes[126], 0x05);
    EXPECT_EQ(bytes[128], 4);     // length 4
    EXPECT_EQ(bytes[132], 0x44);  // the output bytes
}

// The skipped call's 5,000 cycles go to the clock as 2,048, 2,048 and 904, each followed by an interrupt check at the
// return address: an interrupt that falls due inside the skipped time is taken, once, at the check after its step.
uint64_t g_irq_at;
uint32_t g_irq_epc;
int g_irqs;
void note_irq(CPUState* cpu, uint32_t) {
    g_irq_at = psx_get_cycle_count();
    g_irq_epc = cpu->cop0[14];
    g_irqs++;
    psx_write_word(0x1F801070u, ~(1u << PSX_IRQ_TIMER2));  // acknowledged
}

TEST_F(data_shard, a_replay_takes_an_interrupt_due_inside_the_skipped_time_at_its_step) {
    record_sum();

    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    cpu.cop0[12] = PSX_SR_IEC | PSX_SR_IM_HW;
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    psx_irq_set_handler_dispatch(note_irq);
    psx_write_word(0x1F801074u, 1u << PSX_IRQ_TIMER2);
    psx_write_word(0x80000080u, 0x3C1A0000u);  // the exception vector: lui k0, 0 / addiu k0, k0, 0x0C80
    psx_write_word(0x80000084u, 0x275A0C80u);
    struct Case {
        uint32_t due;    // cycles into the skipped call
        uint32_t taken;  // the check that takes it
    } cases[] = {{1500, 2048}, {3000, 4096}, {4500, 5000}};
    for (const Case& c : cases) {
        // Timer 2 on the system clock, its interrupt at the target; the walk asks the devices for their next event
        // again at the next device access, as after any guest register write.
        psx_write_word(TIMERS_BASE + 0x28u, c.due);
        psx_write_word(TIMERS_BASE + 0x24u, TIMER_MODE_IRQ_ON_TARGET);
        psx_devices_mmio_sync();
        const uint64_t t0 = psx_get_cycle_count();
        g_irqs = 0;
        ASSERT_EQ(enter(1), 1);
        EXPECT_EQ(psx_get_cycle_count() - t0, 5000u);
        EXPECT_EQ(g_irqs, 1) << c.due;
        EXPECT_EQ(g_irq_at - t0, c.taken) << c.due;
        EXPECT_EQ(g_irq_epc, kRet) << c.due;
        EXPECT_EQ(cpu.pc, kRet);
    }
    psx_irq_set_handler_dispatch(nullptr);
    psx_irq_set_cause_ptr(nullptr);
}

// A memoised function that leaves by a tail jump: the function it jumped to returns for it, and the recording ends
// when the dispatcher reaches the caller's return address with the caller's stack, holding both functions' effects.
constexpr uint32_t kTail = 0x80044000u;
void memoised_fn(CPUState* cpu) {
    if (psx_datashard_enter(cpu, kKey)) return;
    psx_write_word(0x80060000u, psx_read_word(0x80050000u) + 1);
    cpu->pc = kTail;  // j kTail
}
void tail_fn(CPUState* cpu) {
    psx_write_word(0x80060004u, 0xC0FFEEu);
    cpu->gpr[2] = 5;
    cpu->pc = cpu->gpr[31];
}
const PsxDispatchEntry kShardTable[] = {{kKey & 0x1FFFFFFFu, memoised_fn}, {kTail & 0x1FFFFFFFu, tail_fn}};
const PsxBiosImage kImage{};
const PsxBiosBackend kBackend = {&kImage, nullptr, nullptr, nullptr, 0, nullptr, 0, kShardTable, 2, 0, 0, 0};

TEST_F(data_shard, a_call_left_by_a_tail_jump_ends_at_the_callers_return_address) {
    psx_write_word(0x80050000u, 41);
    for (int round = 0; round < 2; round++) {
        psx_write_word(0x80060000u, 0);
        psx_write_word(0x80060004u, 0);
        cpu.gpr[2] = 0;
        cpu.gpr[4] = 1;
        cpu.gpr[31] = kRet;
        g_psx_dispatch_depth = 0;
        psx_table_dispatch(&kBackend, &cpu, kKey, kRet);
        EXPECT_EQ(g_ds_recording, 0) << "round " << round;
        EXPECT_EQ(ds_shard_count(), 1u) << "round " << round;
        EXPECT_EQ(psx_read_word(0x80060000u), 42u) << "round " << round;
        EXPECT_EQ(psx_read_word(0x80060004u), 0xC0FFEEu) << "round " << round;
        EXPECT_EQ(cpu.gpr[2], 5u) << "round " << round;
    }
    char json[1024];
    ds_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"replays\":1,"), std::string::npos) << json;
}

// A recording that cannot give a shard ends at once, and the fast paths open again: spoiled by a device, left with
// a stack above the entry's, or never back within its dispatch budget.
TEST_F(data_shard, a_recording_that_cannot_end_well_ends_at_once) {
    struct Case {
        const char* what;
        int action;        // 0 device read, 1 a pass with a stack above the entry's, 2 passes past the budget
        const char* poison;
    } cases[] = {
        {"device access", 0, "\"poison_mmio\":1,"},
        {"caller's frame left", 1, "\"poison_stale\":1"},
        {"never returns", 2, "\"poison_budget\":1,"},
    };
    for (const Case& c : cases) {
        ds_init(root.c_str(), "game");
        cpu.gpr[29] = 0x801FFF00u;
        ASSERT_EQ(enter(1), 0) << c.what;
        ASSERT_NE(g_psx_gen_gate & PSX_GEN_GATE_LOAD, 0u) << c.what;
        if (c.action == 0) {
            (void)psx_read_word(0x1F801070u);
        } else if (c.action == 1) {
            ds_note_dispatch(&cpu, 0x80040100u);  // deeper in the call: nothing ends
            EXPECT_EQ(g_ds_recording, 1) << c.what;
            cpu.gpr[29] += 8;
            ds_note_dispatch(&cpu, 0x80070000u);
            cpu.gpr[29] -= 8;
        } else {
            for (uint32_t i = 0; i < (1u << 20); i++) ds_note_dispatch(&cpu, 0x80040100u);
            EXPECT_EQ(g_ds_recording, 1) << c.what << ": within the budget";
            ds_note_dispatch(&cpu, 0x80040100u);
        }
        EXPECT_EQ(g_ds_recording, 0) << c.what;
        EXPECT_EQ(g_psx_gen_gate & PSX_GEN_GATE_LOAD, 0u) << c.what;
        psx_datashard_ret(&cpu);  // a late return records nothing
        EXPECT_EQ(ds_shard_count(), 0u) << c.what;
        char json[1024];
        ds_stats_json(json, sizeof json);
        EXPECT_NE(std::string(json).find(c.poison), std::string::npos) << c.what << ": " << json;
    }
}

}  // namespace

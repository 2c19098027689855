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
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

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

}  // namespace

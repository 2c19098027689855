// The overlay loader against shards built here with the host C compiler into a cache laid out like the runtime's
// own: service table, manifest rules, loading, refusal of foreign or broken shards, validation and dispatch.
#include "runtime/overlays/overlay_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "cpu_fixture.h"
#include "base/crc32.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"
#include "shard_fixture.h"

namespace {

using vexlan_test::add_shard;
using vexlan_test::kShardAddOne;
using vexlan_test::shard_code_crc;
using vexlan_test::shard_manifest;
using vexlan_test::ShardSpec;
using vexlan_test::write_text;

const uint32_t* const kAddOne = kShardAddOne;
uint32_t code_crc() { return shard_code_crc(); }

class OverlayLoader : public ::testing::Test {
protected:
    static inline std::string root, gcc, tcc;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/overlay_loader_XXXXXX";
        root = mkdtemp(tmpl);
        gcc = vexlan_test::shard_tag_dir(root, "gcc", 0x1234u);
        tcc = vexlan_test::shard_tag_dir(root, "tcc", 0x1234u);
        const std::string foreign = root + "/game/gcc/linux-x64/cg18_00000000_gc00001234_f0";
        std::system(("mkdir -p '" + foreign + "'").c_str());

        const uint32_t crc = code_crc();
        add_shard(gcc, 0x80100000u, {}, crc);
        add_shard(gcc, 0x80101000u, {.abi = 34}, crc);
        add_shard(gcc, 0x80102000u, {.add = 1}, crc);
        add_shard(tcc, 0x80102000u, {.add = 2}, crc);
        add_shard(gcc, 0x80103000u, {.pair = "99"}, crc);
        std::string m = shard_manifest(0x80103000u, crc, "1234");
        char name[64];
        std::snprintf(name, sizeof name, "/%08X_%08X.ranges", 0x00103000u, crc);
        write_text(gcc + name, m);
        add_shard(gcc, 0x80104000u, {.export_func = false}, crc);
        add_shard(gcc, 0x80105000u, {.bad_entry = true}, crc);
        add_shard(gcc, 0x80106000u, {}, crc ^ 1u);  // compiled from other bytes than RAM holds
        add_shard(foreign, 0x80107000u, {}, crc);
        // A truncated library: the first kilobyte of a good one.
        const std::string good = add_shard(gcc, 0x80108000u, {}, crc);
        std::string bytes;
        {
            std::ifstream in(good, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        write_text(good, bytes.substr(0, 1024));
        // Stores into its own last word (the same value, so its bytes stay as compiled).
        add_shard(gcc, 0x80109000u, {.body = "c->write_word(0x80109008u, 0u);"}, crc);
    }

    static void TearDownTestSuite() { std::system(("rm -rf '" + root + "'").c_str()); }

    // Each case starts a session of its own: nothing loaded, blacklisted or counted by an earlier one.
    void SetUp() override {
        vexlan_test::boot_bus();
        for (uint32_t base = 0x100000u; base <= 0x109000u; base += 0x1000u)
            for (int i = 0; i < 3; i++) psx_host_write_word(base + 4u * i, kAddOne[i]);
        overlay_loader_init(root.c_str(), "game", 0x1234);
        vexlan_test::cpu_fixture_init(&cpu);
    }

    int32_t run(uint32_t entry, uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.gpr[2] = 0;
        cpu.gpr[31] = 0x80010000u;
        return overlay_loader_dispatch(&cpu, entry);
    }

    CPUState cpu{};
};

TEST_F(OverlayLoader, ServiceTableHasEverySlotButTheReservedOne) {
    const PSXOverlayCallbacks* t = overlay_loader_callbacks();
    ASSERT_EQ(t, overlay_loader_callbacks());
    static_assert(sizeof(PSXOverlayCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*));
    void* slots[OVERLAY_CALLBACK_SLOTS];
    std::memcpy(slots, t, sizeof slots);
    for (int i = 0; i < OVERLAY_CALLBACK_SLOTS; i++) EXPECT_EQ(slots[i] == nullptr, i == 7) << "slot " << i;
}

TEST_F(OverlayLoader, OwnShardRunsNativelyAndChargesItsCycles) {
    char dir[512];
    overlay_loader_tag_dir("gcc", dir, sizeof dir);
    EXPECT_EQ(std::string(dir), gcc);
    // Known from the index before it is loaded; loaded on the first dispatch.
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 1);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(run(0x80100000u, 41), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.pc, 0x80010000u);
    EXPECT_EQ(psx_get_cycle_count() - before, 3u);
    EXPECT_EQ(overlay_loader_is_candidate(0x80100000u), 1);
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u);
}

TEST_F(OverlayLoader, ChangedBytesMakeTheShardStaleUntilTheyReturn) {
    ASSERT_EQ(run(0x80100000u, 1), 1);
    psx_host_write_word(0x100000u, 0x24820002u);
    EXPECT_EQ(run(0x80100000u, 1), 0);
    psx_host_write_word(0x100000u, kAddOne[0]);
    EXPECT_EQ(run(0x80100000u, 1), 1);
    int32_t invalidations = 0, revalidations = 0;
    overlay_loader_get_counters(nullptr, &invalidations, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(revalidations, 1);
}

TEST_F(OverlayLoader, GccTierWinsOverTcc) {
    ASSERT_EQ(run(0x80102000u, 10), 1);
    EXPECT_EQ(cpu.gpr[2], 11u);
}

TEST_F(OverlayLoader, RefusedShardsLeaveTheCodeToTheInterpreter) {
    struct Case {
        uint32_t entry;
        const char* message;  // what the last message says about the file
    } cases[] = {
        {0x80101000u, nullptr},  // wrong interface tag: dropped from the index at start
        {0x80103000u, "DLL/manifest pair mismatch in "},
        {0x80104000u, "missing func_80104000"},
        {0x80106000u, nullptr},  // compiled from other guest bytes
        {0x80107000u, nullptr},  // another build's tag directory
        {0x80108000u, nullptr},  // truncated: dropped from the index at start
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.entry, 1), 0) << std::hex << c.entry;
        EXPECT_EQ(cpu.gpr[2], 0u);
        if (c.message) {
            EXPECT_NE(std::strstr(overlay_loader_last_msg(), c.message), nullptr) << overlay_loader_last_msg();
            EXPECT_NE(std::strstr(overlay_loader_last_msg(), gcc.c_str()), nullptr) << overlay_loader_last_msg();
        }
    }
    // Nothing is deleted from disk.
    char name[64];
    std::snprintf(name, sizeof name, "/%08X_%08X.so", 0x00103000u, code_crc());
    EXPECT_EQ(access((gcc + name).c_str(), F_OK), 0);
}

TEST_F(OverlayLoader, BadEntryReportFallsBackToTheInterpreter) {
    uint64_t native0 = 0, interp0 = 0, native1 = 0, interp1 = 0, reports = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native0, &interp0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(run(0x80105000u, 1), 0);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native1, &interp1, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    overlay_loader_bad_entry_stats(nullptr, nullptr, &reports);
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(native1, native0);
    EXPECT_EQ(interp1, interp0 + 1);
}

TEST_F(OverlayLoader, NativeOffAndBlockListInterpret) {
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(run(0x80100000u, 1), 0);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_native_block_add(0x80100000u), 1);
    EXPECT_EQ(overlay_loader_native_block_add(0xA0100000u), 1);  // the same physical address
    EXPECT_EQ(run(0x80100000u, 1), 0);
    overlay_loader_native_block_clear();
    for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(overlay_loader_native_block_add(0x1000u + 4u * i), int32_t(i + 1));
    EXPECT_EQ(overlay_loader_native_block_add(0x2000u), -1);
    overlay_loader_native_block_clear();
    EXPECT_EQ(run(0xC0001000u, 1), 0);  // KSEG2 is never served
}

TEST_F(OverlayLoader, AStoreIntoTheRunningShardBlacklistsIt) {
    vexlan_test::cpu_fixture_init_bus(&cpu);
    ASSERT_EQ(run(0x80109000u, 5), 1) << overlay_loader_last_msg();
    EXPECT_EQ(cpu.gpr[2], 6u);  // the running call finishes
    EXPECT_NE(std::strstr(overlay_loader_last_msg(), "blacklist self-mod entry 0x80109000 (write 0x00109008)"),
              nullptr)
        << overlay_loader_last_msg();
    int32_t self_modifications = 0;
    overlay_loader_get_reload_debug(nullptr, &self_modifications, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(self_modifications, 1);
    EXPECT_EQ(run(0x80109000u, 5), 0);  // never again, though its bytes are those it was compiled from
    // A store from outside a native call only makes a shard check its bytes again.
    ASSERT_EQ(run(0x80100000u, 1), 1);
    psx_host_write_word(0x100008u, 0u);
    EXPECT_EQ(run(0x80100000u, 1), 1);
}

TEST_F(OverlayLoader, AfterARestoreEveryCandidateChecksItsBytesAgain) {
    int32_t rehashes[3] = {};
    ASSERT_EQ(run(0x80100000u, 1), 1);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes[0], nullptr, nullptr);
    ASSERT_EQ(run(0x80100000u, 1), 1);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes[1], nullptr, nullptr);
    EXPECT_EQ(rehashes[1], rehashes[0]);  // no write: the page generations answer
    overlay_loader_resync_validation_after_restore();
    ASSERT_EQ(run(0x80100000u, 1), 1);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &rehashes[2], nullptr, nullptr);
    EXPECT_EQ(rehashes[2], rehashes[1] + 1);
}

TEST_F(OverlayLoader, DumpsAtAnAddressAndTheContinuationProbe) {
    using nlohmann::json;
    char buf[4096];
    ASSERT_GT(overlay_loader_dump_lazy_at(0x80100000u, buf, sizeof buf), 0);
    json lazy = json::parse(buf);
    // The region an on-demand load would recover: the entry's page or a dirty run of pages below it.
    const unsigned long region = std::stoul(lazy["recovered_region"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(region % 4096u, 0u);
    EXPECT_LE(region, 0x100000u);
    ASSERT_EQ(lazy["entries"].size(), 1u) << buf;
    EXPECT_EQ(lazy["entries"][0]["entry"], "0x80100000");
    EXPECT_EQ(lazy["entries"][0]["match"], 1);
    EXPECT_EQ(lazy["entries"][0]["contains"], 1);
    ASSERT_EQ(run(0x80100000u, 1), 1);
    lazy = json::parse((overlay_loader_dump_lazy_at(0x80100000u, buf, sizeof buf), buf));
    EXPECT_EQ(lazy["entries"][0]["loaded"], 1);
    overlay_loader_dump_candidates_at(0xA0100000u, buf, sizeof buf);  // the same physical entry
    const json at = json::parse(buf);
    ASSERT_EQ(at.size(), 1u) << buf;
    EXPECT_EQ(at[0]["addr"], "0x80100000");
    EXPECT_EQ(at[0]["seg"], "0x80000000");
    EXPECT_EQ(at[0]["state"], 0);
    EXPECT_EQ(at[0]["match"], 1);
    EXPECT_EQ(at[0]["device_touch"], 0);
    overlay_loader_dump_candidates_at(0x80100004u, buf, sizeof buf);
    EXPECT_STREQ(buf, "[]");

    // A range dispatch of an address inside the function, watched by the probe.
    g_psx_cps_mode = 1;
    overlay_loader_cps_probe_set(0x80100004u);
    uint32_t candidate = 0, outcome = 0, entry = 0, ranges = 0, matched = 0, in_range = 0;
    uint64_t hits = 1;
    overlay_loader_cps_probe_get(nullptr, &hits, nullptr, &candidate, nullptr, nullptr, &outcome, nullptr);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ((int32_t)candidate, -2);
    EXPECT_EQ((int32_t)outcome, -1);
    struct Case {
        int32_t native_exec;
        int32_t ran;
        int32_t outcome;
    } cases[] = {{1, 1, 2}, {0, 0, 4}};
    for (const Case& c : cases) {
        overlay_loader_set_native_exec(c.native_exec);
        cpu.pc = 0;
        EXPECT_EQ(run(0x80100004u, 1), c.ran);
        overlay_loader_cps_probe_get(nullptr, nullptr, &entry, nullptr, &ranges, &matched, &outcome, &in_range);
        EXPECT_EQ(entry, 0x80100000u);
        EXPECT_EQ(ranges, 1u);
        EXPECT_EQ(matched, 1u);
        EXPECT_EQ((int32_t)outcome, c.outcome);
        EXPECT_EQ(in_range, 1u);
    }
    overlay_loader_cps_probe_get(nullptr, &hits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hits, 2u);
    overlay_loader_set_native_exec(1);
    g_psx_cps_mode = 0;
}

TEST(OverlayManifest, ParsesRecordsAndRejectsMalformedOnes) {
    struct Case {
        const char* text;
        bool ok;
        int32_t line;  // where a refusal is reported: the bad line, the function's F line, or 0 for the whole file
    } cases[] = {
        {"F 80100000 DEADBEEF\nR 80100000 C\n", true, 0},
        {"  f 80100000 1\nF 80100000 1\r\nR 80100000 c\r\n", true, 0},  // lower-case kind is a comment
        {"S 0\nF 00100000 1\nR 80100000 8\n", true, 0},
        {"F 80100000 1\n", false, 1},                                // function without range
        {"R 80100000 8\n", false, 0},                                // no function
        {"F 80100000 1\nR 80100000 0\n", false, 2},                  // empty range
        {"F 80100000 1\nR 80100000 8 junk\n", false, 2},             // trailing text
        {"F 80100000 123456789\nR 80100000 8\n", false, 1},          // nine digits
        {"F 80100008 1\nR 80100000 8\n", false, 1},                  // entry outside its ranges
        {"F 80100000 1\nR 80100000 8\nF A0100000 1\nR 80100000 8\n", false, 3},  // second segment
        {"F 80100000 1\nR 80100000 8\nF 80100000 2\nR 80100000 8\n", false, 3},  // same entry twice
        {"F 80100000 1\nR 80100000 8\nS 0\n", false, 3},             // segment after a function
        {"F 80100000 1\nR 80100000 8\nP 1\nP 2\n", false, 4},        // two pair records
        {"F 80100000 1\nR 807FFFFC 8\n", false, 1},                  // past 8 MB
        {"F 80100000 1\nR 80100000 8\n# caf\xc3\xa9\n", false, 3},   // byte above 0x7F
    };
    for (const Case& c : cases) {
        OverlayManifest m{};
        OverlayManifestError error{-1, ""};
        EXPECT_EQ(overlay_manifest_parse_diag(c.text, std::strlen(c.text), &m, &error), c.ok ? 1 : 0) << c.text;
        if (!c.ok) {
            EXPECT_EQ(error.line, c.line) << c.text << error.reason;
            EXPECT_NE(error.reason[0], '\0') << c.text;
        }
        overlay_manifest_free(&m);
        EXPECT_EQ(overlay_manifest_parse(c.text, std::strlen(c.text), &m), c.ok ? 1 : 0) << c.text;
        overlay_manifest_free(&m);
    }
    const char* text = "P 00000000DEADBEEF\n# vexlan overlay provenance hosted-v1\nF 80100000 1\nR 80100000 8\n";
    OverlayManifest m{};
    ASSERT_EQ(overlay_manifest_parse(text, std::strlen(text), &m), 1);
    EXPECT_EQ(m.pair_id, 0xDEADBEEFull);
    EXPECT_EQ(m.provenance, 1);
    EXPECT_EQ(m.segment, 0x80000000u);
    overlay_manifest_free(&m);
    const std::string long_line = "# " + std::string(140, 'x') + "\nF 80100000 1\nR 80100000 8\n";
    EXPECT_EQ(overlay_manifest_parse(long_line.data(), long_line.size(), &m), 0);
}

TEST(OverlayDelaySlot, BranchNeedsAPlainDelaySlotInsideTheRanges) {
    vexlan_test::boot_bus();
    const uint32_t start = 0x120000u;
    struct Case {
        uint32_t words[2];
        uint32_t length;
        int32_t ok;
    } cases[] = {
        {{0x03E00008u, 0x00000000u}, 8, 1},  // jr ra ; nop
        {{0x03E00008u, 0x00000000u}, 4, 0},  // delay slot outside
        {{0x03E00008u, 0x10000002u}, 8, 0},  // branch in the delay slot
        {{0x50000000u, 0x00000000u}, 8, 0},  // opcode 20 (beql)
    };
    for (const Case& c : cases) {
        psx_host_write_word(start, c.words[0]);
        psx_host_write_word(start + 4, c.words[1]);
        EXPECT_EQ(overlay_delay_slot_rule(&start, &c.length, 1), c.ok) << std::hex << c.words[0] << " " << c.words[1];
    }
}

}  // namespace

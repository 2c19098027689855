// Freeze dumps: the fatal dump's file and members, and the wedge classification and dump policy.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "bus_fixture.h"
#include "debug/debug_server.h"
#include "debug/fn_rings.h"
#include "debug/freeze_dump.h"
#include "debug/write_traces.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<fs::path> dumps_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) found.push_back(e.path());
    return found;
}

// A fatal dump with a few trace records: written once, named after the backend, complete JSON whose sections hold
// exactly the records still in their rings.
TEST(debug_server_freeze_dump, the_fatal_dump_is_written_once_with_every_section) {
    const fs::path dir = vexlan_test::temp_dir("freeze_dump");
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    vexlan_test::boot_bus();
    debug_cpu_ptr = nullptr;
    debug_wtrace_reset_at_start();
    debug_fn_rings_reset_at_start();
    g_dirty_ram_block_log_seq = 0;  // no interpreted block logged, whatever an earlier case dispatched
    for (uint32_t i = 0; i < 3; i++) {
        g_wtrace.all[i] = WriteAllRecord{i, 0x100u + 4 * i, i * 7, 0x80010000u + i, 0x80020000u, 5, 4};
        g_fn_rings.entries[i] = FnEntryRecord{i, 0, 0x80030000u + i, 0x80040000u, 1, 2, 3, 4, 5, 0, 0, 0, 0, 1, 9};
    }
    g_wtrace.all_count = 3;
    g_wtrace.all_head = 3;
    g_fn_rings.entry_total = 3;
    g_fn_rings.entries[1].seq = 77;  // a slot overwritten by a later call is left out

    freeze_heartbeat_start("");  // keeps "psx-runtime"
    freeze_heartbeat_start(std::string(40, 'b').c_str());
    freeze_heartbeat_fatal_dump("first");
    freeze_heartbeat_fatal_dump("second");
    fs::current_path(here);

    const auto found = dumps_in(dir);
    ASSERT_EQ(found.size(), 1u);
    const std::string name = found[0].filename().string();
    EXPECT_EQ(name.rfind("psx_freeze_dump_" + std::string(31, 'b') + "_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), "_0.json");
    const auto bytes = vexlan_test::read_file(found[0]);
    const std::string text(bytes.begin(), bytes.end());
    const json dump = json::parse(text, nullptr, false);
    ASSERT_FALSE(dump.is_discarded()) << text;
    EXPECT_EQ(dump["backend"], std::string(31, 'b'));
    EXPECT_EQ(dump["wedge_kind"], 4);
    EXPECT_EQ(dump["wedge_kind_name"], "fatal");
    EXPECT_EQ(dump["caps"]["dirty_block"], 262144);
    EXPECT_EQ(dump["heartbeat_ring"], json::array());
    for (const char* empty : {"frame_history", "sio_pc_trace", "thread_trace", "restore_trace", "dirty_block"})
        EXPECT_EQ(dump[empty], json::array()) << empty;
    ASSERT_EQ(dump["wtrace_all"].size(), 3u);
    EXPECT_EQ(dump["wtrace_all"][2]["addr"], "0x00000108");
    EXPECT_EQ(dump["wtrace_all"][2]["new"], "0x0000000E");
    EXPECT_EQ(dump["wtrace"], json::array());
    ASSERT_EQ(dump["fn_entry"].size(), 2u);
    EXPECT_EQ(dump["fn_entry"][1]["func"], "0x80030002");
    // No CPU record: zeros everywhere, still 32 registers; the scratchpad in full.
    EXPECT_EQ(dump["cpu"]["pc"], "0x00000000");
    ASSERT_EQ(dump["cpu"]["gpr"].size(), 32u);
    EXPECT_EQ(dump["cpu"]["gpr"][31], "0x00000000");
    EXPECT_EQ(dump["scratchpad"].get<std::string>().size(), 2048u);
    EXPECT_EQ(dump["ram_peeks"]["jal_target"]["len"], 0);
    EXPECT_EQ(dump["ram_peeks"]["overlay_80165000"]["len"], 64);
}

TEST(debug_server_freeze_dump, path_names_and_distinct_values) {
    char buf[64];
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 2), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_2.json");
    EXPECT_EQ(freeze_dump_format_path(buf, 20, "psx-runtime", 1700000000, 2), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 0), 0);

    FreezeDistinctSet set{};
    for (uint32_t v = 1; v <= 8; v++) EXPECT_EQ(freeze_distinct_add(&set, v), 0) << v;
    EXPECT_EQ(freeze_distinct_add(&set, 3), 0);
    EXPECT_EQ(freeze_distinct_add(&set, 9), 1);
    EXPECT_EQ(set.values[8], 9u);
    EXPECT_EQ(freeze_distinct_add(&set, 1), 1);

    // Index i holds function i % n; odd indices are skipped.
    static uint32_t s_n;
    const auto get = [](uint64_t index, uint32_t* fn, uint32_t* skip) {
        *fn = uint32_t(index % s_n);
        *skip = index % 2;
        return 1;
    };
    s_n = 100;
    EXPECT_EQ(freeze_window_fn_diversity(0, 8, 0, get), 4u);
    EXPECT_EQ(freeze_window_fn_diversity(0, 100, 0, get), 9u);
    EXPECT_EQ(freeze_window_fn_diversity(0, 100, 96, get), 2u);
    EXPECT_EQ(freeze_window_fn_diversity(5, 6, 0, get), 0xFFFFFFFFu);  // only a skipped index
    EXPECT_EQ(freeze_window_fn_diversity(10, 10, 0, get), 0xFFFFFFFFu);
}

TEST(debug_server_freeze_dump, wedge_classification) {
    struct Case {
        const char* what;
        FreezeWedgeSample a, b;
        uint32_t diversity;
        int (*spin_ok)(uint32_t);
        uint32_t kind;
    };
    const auto never = [](uint32_t) { return 0; };
    const auto always = [](uint32_t) { return 1; };
    const Case cases[] = {
        {"no progress", {10, 0, 1, 1}, {10, 50, 1, 1}, 1, nullptr, kWedgeHardFreeze},
        {"progress going back", {10, 0, 1, 1}, {9, 0, 1, 1}, 1, nullptr, kWedgeHardFreeze},
        {"slow", {10, 0, 1, 1}, {15, 0, 1, 1}, 1, nullptr, kWedgeSlowFrames},
        {"re-entry storm", {0, 0, 1, 1}, {100, 2000100, 1, 1}, 1, nullptr, kWedgeReentryStorm},
        {"work per progress at the limit (integer division)", {0, 0, 1, 1}, {100, 2000099, 1, 1}, 1, nullptr,
         kWedgeSpinFreeze},
        {"sites move", {0, 0, 1, 1}, {100, 0, 2, 1}, 1, nullptr, kWedgeNone},
        {"many functions", {0, 0, 1, 1}, {100, 0, 1, 1}, 9, nullptr, kWedgeNone},
        {"no window", {0, 0, 1, 1}, {100, 0, 1, 1}, 0xFFFFFFFFu, nullptr, kWedgeSpinFreeze},
        {"spin judged fine", {0, 0, 1, 1}, {100, 0, 1, 1}, 1, always, kWedgeNone},
        {"spin judged stuck", {0, 0, 1, 1}, {100, 0, 1, 1}, 1, never, kWedgeSpinFreeze},
    };
    for (const Case& c : cases) {
        const FreezeWedgeSample samples[] = {c.a, c.b};
        EXPECT_EQ(freeze_wedge_classify(samples, 2, c.diversity, c.spin_ok), c.kind) << c.what;
    }
    EXPECT_EQ(freeze_wedge_classify(&cases[0].a, 1, 1, nullptr), kWedgeNone);  // one sample says nothing
    EXPECT_STREQ(freeze_wedge_kind_name(kWedgeSpinFreeze), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(6), "unknown");
}

TEST(debug_server_freeze_dump, one_dump_per_class_and_escalation) {
    FreezeDumpPolicy p{};
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeReentryStorm, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeReentryStorm, 0), 0);  // same episode
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeHardFreeze, 0), 1);     // escalation
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(p.dumps_written, 2u);
    for (int i = 0; i < 20; i++) freeze_dump_policy_observe(&p, kWedgeNone, 0);
    EXPECT_EQ(p.in_episode, 0u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeSlowFrames, 0), 0);  // its class is done
    EXPECT_EQ(p.dumps_skipped, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeFatal, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeSpinFreeze, 1), 0);

    // Three failed dumps of a class give it up; each failure closes the episode.
    FreezeDumpPolicy q{};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(freeze_dump_policy_observe(&q, kWedgeHardFreeze, 0), 1) << i;
        freeze_dump_policy_record_result(&q, 0);
        EXPECT_EQ(q.in_episode, 0u);
    }
    EXPECT_EQ(freeze_dump_policy_observe(&q, kWedgeHardFreeze, 0), 0);
    EXPECT_EQ(q.fail_hard, 3u);
    EXPECT_EQ(freeze_dump_policy_observe(&q, kWedgeSpinFreeze, 0), 0);  // within the hard freeze's episode
    for (int i = 0; i < 20; i++) freeze_dump_policy_observe(&q, kWedgeNone, 0);
    EXPECT_EQ(freeze_dump_policy_observe(&q, kWedgeSpinFreeze, 0), 1);  // the other class is still open
}

}  // namespace

// The dirty-RAM interpreter's logs over the debug server: empty logs, the filters of the one-record logs, and the
// per-entry table's skip.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/exec/dirty_ram_interp.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

std::string text_of(const std::filesystem::path& path) {
    const auto bytes = vexlan_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class debug_server_dirty_logs : public DebugServerFixture {
protected:
    void SetUp() override {
        dir = vexlan_test::temp_dir("dirty_logs");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        DebugServerFixture::SetUp();
        g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = g_dirty_ram_insn_log_seq = 0;
        g_insn_log_frozen = 0;
    }

    std::filesystem::path dir;
};

TEST_F(debug_server_dirty_logs, empty_logs_list_nothing_and_write_empty_files) {
    for (const char* cmd : {"dirty_block_log", "dirty_flow_log", "dirty_insn_log"}) {
        const json r = ask(std::string("{\"cmd\":\"") + cmd + "\"}");
        EXPECT_EQ(r["total"], 0) << cmd;
        EXPECT_EQ(r["available"], 0) << cmd;
        EXPECT_EQ(r["entries"], json::array()) << cmd;
        EXPECT_EQ(r["emitted"], 0) << cmd;
    }
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file"})")["entries"], 0);
    EXPECT_EQ(text_of(dir / "dirty_insn_log.json"), "[]\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","path":"b.json"})")["entries"], 0);
    EXPECT_EQ(text_of(dir / "b.json"), "[]\n");
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","path":"no/such/dir/b.json"})")["error"],
              "no such folder: no/such/dir");
}

TEST_F(debug_server_dirty_logs, a_record_is_listed_only_inside_the_filter) {
    dirty_ram_block_log_note(&cpu, 0x80010000u);
    dirty_ram_log_marker(0x80020000u, 0x80020100u, 0x38);
    g_dirty_ram_insn_log.before_s0 = g_dirty_ram_insn_log.after_s0 = 5;
    const struct {
        const char* request;
        int emitted;
    } cases[] = {
        {R"({"cmd":"dirty_block_log","target_lo":"80010000","target_hi":"80010004"})", 1},
        {R"({"cmd":"dirty_block_log","target_lo":"80010000","target_hi":"80010000"})", 0},
        {R"({"cmd":"dirty_block_log","target_lo":"80010001"})", 0},
        {R"({"cmd":"dirty_insn_log","pc_hi":"80020000"})", 0},
        {R"({"cmd":"dirty_insn_log"})", 1},
        {R"({"cmd":"dirty_insn_log","changed_only":1})", 0},  // $s0 unchanged
    };
    for (const auto& c : cases) {
        const json r = ask(c.request);
        EXPECT_EQ(r["emitted"], c.emitted) << c.request;
        EXPECT_EQ(r["entries"].size(), size_t(c.emitted)) << c.request;
        EXPECT_EQ(r["available"], 1) << c.request;
    }
    g_dirty_ram_insn_log.after_s0 = 6;
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_log","changed_only":1})")["entries"][0]["after_s0"], "0x00000006");
}

TEST_F(debug_server_dirty_logs, skipped_table_entries_are_counted_not_listed) {
    const DirtyRamPcEntry saved[2] = {g_dirty_ram_pc_table[1], g_dirty_ram_pc_table[2]};
    g_dirty_ram_pc_table[1] = DirtyRamPcEntry{0x80030000u, 1, 1, 1, 0, 0, 0};
    g_dirty_ram_pc_table[2] = DirtyRamPcEntry{0xA0030010u, 2, 1, 1, 0, 0, 0};  // the same RAM through KSEG1
    const struct {
        int skip;
        int skipped, emitted;
    } cases[] = {{0, 0, 2}, {1, 1, 1}, {5, 2, 0}};
    for (const auto& c : cases) {
        const json r = ask(R"({"cmd":"dirty_ram_stats","lo":"30000","hi":"30020","skip":)" + std::to_string(c.skip) + "}");
        EXPECT_EQ(r["per_pc_matching"], 2) << c.skip;
        EXPECT_EQ(r["per_pc_skipped"], c.skipped) << c.skip;
        EXPECT_EQ(r["per_pc_emitted"], c.emitted) << c.skip;
        EXPECT_EQ(r["per_pc"].size(), size_t(c.emitted)) << c.skip;
    }
    g_dirty_ram_pc_table[1] = saved[0];
    g_dirty_ram_pc_table[2] = saved[1];
}

}  // namespace

namespace {

// A file a tool asks for lands whole or the reply says why not: never "ok" for a dump that was not written.
class debug_server_file_dumps : public DebugServerFixture {};

TEST_F(debug_server_file_dumps, a_path_whose_folder_is_missing_is_refused) {
    const auto dir = vexlan_test::temp_dir("file_dumps");
    const std::string path = (dir / "no" / "such" / "out").string();
    for (const char* cmd : {"dirty_insn_dump_file", "dirty_block_dump_file", "event_ring_dump", "overlay_fp_dump",
                            "gcp_ring"}) {
        const nlohmann::json r = ask(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + path + "\"}");
        EXPECT_EQ(r["ok"], false) << cmd << " " << r.dump();
        EXPECT_FALSE(r.value("error", std::string()).empty()) << cmd << " " << r.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace

// The overlay commands through the socket: switch requests and their bounds, the native block list, the dump of RAM
// pages written since boot, and the function override listing.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/func_override.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

class DebugServerOverlays : public DebugServerFixture {};

TEST_F(DebugServerOverlays, switch_requests_set_the_loader_and_bound_their_arguments) {
    struct Case {
        const char* request;
        const char* key;
        json want;
    };
    const Case cases[] = {
        {R"({"cmd":"overlay_irq_ratelimit","n":-3})", "ratelimit", 1},
        {R"({"cmd":"overlay_irq_ratelimit"})", "ratelimit", 1},
        {R"({"cmd":"overlay_irq_ratelimit","n":7})", "ratelimit", 7},
        {R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})", "event_granularity", "conservative"},
        {R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})", "event_granularity", "normal"},
        {R"({"cmd":"overlay_native_event_granularity","mode":"normal"})", "event_granularity", "normal"},
        {R"({"cmd":"overlay_native_event_granularity"})", "error", "missing mode (conservative|normal)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request)[c.key], c.want) << c.request;
    int32_t flag = 0, rate = 0;
    uint64_t suppressed = 0;
    overlay_loader_get_irq_suppress(&flag, &rate, &suppressed);
    EXPECT_EQ(rate, 7);
    ASSERT_EQ(ask(R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})")["ok"], true);
    EXPECT_EQ(g_event_step_conservative, 1);
    ask(R"({"cmd":"overlay_native_event_granularity","mode":"x"})");
    EXPECT_EQ(g_event_step_conservative, 0);

    // The list keeps physical addresses, once each; clear empties it before the new address goes in.
    ask(R"({"cmd":"overlay_native_block","clear":1})");
    ask(R"({"cmd":"overlay_native_block","addr":"0x80031000"})");
    json r = ask(R"({"cmd":"overlay_native_block","addr":"A0031000"})");
    EXPECT_EQ(r["count"], 1);
    r = ask(R"({"cmd":"overlay_native_block","addr":"0x80032000"})");
    EXPECT_EQ(r["blocked"], json::parse(R"(["0x00031000","0x00032000"])"));
    r = ask(R"({"cmd":"overlay_native_block","clear":1,"addr":"0x80040000"})");
    EXPECT_EQ(r["blocked"], json::parse(R"(["0x00040000"])"));

    // By address: the candidates entered there (none), and the on-demand entries with the region a load would
    // recover.
    EXPECT_EQ(ask(R"({"cmd":"overlay_candidates","pc":"0x80031000"})")["candidates"], json::array());
    r = ask(R"({"cmd":"overlay_candidates","pc":"0x80031000","lazy":1})");
    EXPECT_TRUE(r["candidates"]["entries"].empty()) << r.dump();
    EXPECT_TRUE(r["candidates"].contains("recovered_region")) << r.dump();
}

TEST_F(DebugServerOverlays, the_dump_writes_each_run_of_written_pages_under_its_crc) {
    const auto dir = vexlan_test::temp_dir("overlay_dump");
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);
    for (uint32_t i = 0; i < 3 * 4096; i++) ram[0x98000 + i] = uint8_t(i * 7);
    for (uint32_t i = 0; i < 4096; i++) ram[0xA0000 + i] = uint8_t(i ^ 0x5A);
    std::vector<uint32_t> words(dirty_ram_get_bitmap_word_count(), 0);
    ASSERT_GE(words.size(), 6u);
    words[4] = 0x7u << 24;  // pages 152..154
    words[5] = 1u << 0;     // page 160
    dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));

    struct Case {
        std::string lo;  // empty: the default start page 152
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    };
    const Case cases[] = {
        {"", {{0x98000, 3 * 4096}, {0xA0000, 4096}}},
        {"0x99800", {{0x99000, 2 * 4096}, {0xA0000, 4096}}},  // an address inside a page starts at that page
        {"0", {{0x98000, 3 * 4096}, {0xA0000, 4096}}},
        {"0xA1000", {}},
    };
    for (const Case& c : cases) {
        const std::string out = (dir / ("d" + c.lo)).string();
        std::string request = R"({"cmd":"overlay_dump","dir":")" + out + "\"";
        if (!c.lo.empty()) request += R"(,"lo":")" + c.lo + "\"";
        const json r = ask(request + "}");
        ASSERT_EQ(r["regions"].size(), c.runs.size()) << request << r.dump();
        EXPECT_TRUE(std::filesystem::is_directory(out));
        for (size_t i = 0; i < c.runs.size(); i++) {
            const auto [offset, size] = c.runs[i];
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", offset);
            EXPECT_EQ(r["regions"][i]["addr"], hex);
            EXPECT_EQ(r["regions"][i]["size"], size);
            const uint32_t crc = crc32_compute(ram + offset, size);
            std::snprintf(hex, sizeof hex, "0x%08X", crc);
            EXPECT_EQ(r["regions"][i]["crc32"], hex);
            char name[16];
            std::snprintf(name, sizeof name, "%08X.bin", crc);
            EXPECT_EQ(r["regions"][i]["file"], name);
            EXPECT_EQ(vexlan_test::read_file(std::filesystem::path(out) / name),
                      std::vector<uint8_t>(ram + offset, ram + offset + size));
        }
    }
    // A dump folder that is a file: the regions cannot be written, and the reply says so instead of listing them.
    const std::filesystem::path file = dir / "taken";
    vexlan_test::write_file(file, std::vector<uint8_t>{1});
    const json r = ask(R"({"cmd":"overlay_dump","dir":")" + file.string() + "\"}");
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_FALSE(r.contains("regions")) << r.dump();
    dirty_ram_set_bitmap_words(std::vector<uint32_t>(words.size(), 0).data(), uint32_t(words.size()));
}

int handled(CPUState*) { return 1; }

TEST_F(DebugServerOverlays, overrides_are_listed_with_their_credit) {
    const uint32_t before = func_override_count();
    ASSERT_EQ(func_override_add("draw \"hud\"", 0x80041000u, handled, 12), FUNC_OVERRIDE_ADDED);
    ASSERT_EQ(func_override_add("self_timed", 0x80042000u, handled, -1), FUNC_OVERRIDE_ADDED);
    const json r = ask(R"({"cmd":"func_override"})");
    ASSERT_EQ(r["count"], before + 2);
    const json& list = r["overrides"];
    ASSERT_EQ(list.size(), before + 2);
    EXPECT_EQ(list[before], json::parse(
                                R"({"id":"draw \"hud\"","addr":"0x00041000","calls":0,"guard_misses":0,"guarded":0,"credit":12})"));
    EXPECT_EQ(list[before + 1]["credit"], "self");
}

}  // namespace

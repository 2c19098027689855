#include "config/game_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "config/config_loader.h"
#include "runtime/bus/memory.h"
#include "bus_fixture.h"
#include "test_support.h"

using namespace VexlanV4;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    const auto bytes = vexlan_test::read_file(file);
    return {bytes.begin(), bytes.end()};
}

struct Options : testing::Test {
    fs::path dir = vexlan_test::temp_dir("game_options");
    fs::path file = dir / "SLUS-00001.options";
    void SetUp() override {
        vexlan_test::boot_bus();
    }
    void arm(const std::vector<uint32_t>& addrs, const std::vector<uint8_t>& sizes, const std::vector<const char*>& names,
             const int32_t* mins = nullptr, const int32_t* maxs = nullptr) {
        game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins, maxs,
                               static_cast<int>(addrs.size()));
    }
    std::string json() {
        char buf[3072];
        game_options_debug_json(buf, sizeof buf);
        return buf;
    }
};

}  // namespace

TEST(game_options_toml, records_and_errors) {
    const fs::path dir = vexlan_test::temp_dir("game_options_toml");
    const fs::path file = dir / "game_options.toml";
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(file).empty());
    std::ofstream(file) << R"([[option]]
name = "volume"
addr = "0x800A0000"
size = 2
init_store_pc = "80012340"
min = 5
[[option]]
name = "speed"
addr = "A0"
size = 1
max = 3
)";
    const auto options = load_game_options(file);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_FALSE(options[0].has_range);  // a min without a max is ignored
    EXPECT_EQ(options[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(options[1].has_range);
    EXPECT_EQ(options[1].min, 0);
    EXPECT_EQ(options[1].max, 3);

    const std::pair<const char*, const char*> bad[] = {
        {"[[option]]\nname='a'\naddr='1'\nsize=3\n", "game_options [[option]] 'a' size must be 1 or 2: 3"},
        {"[[option]]\nname='a'\naddr='1'\nsize=1\nmax=2\nmin=5\n", "game_options 'a' max (2) < min (5)"},
        {"[[option]]\nname='a'\naddr='q'\nsize=1\n",
         "config field 'game_options [[option]] 'a' addr': expected hex string, got 'q' (stoul)"},
    };
    for (const auto& [text, message] : bad) {
        std::ofstream(file) << text;
        try {
            load_game_options(file);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST_F(Options, load_redirect_and_save) {
    std::ofstream(file) << "# comment\nformat_version=1\nvol=0x10\n vol =5\nspeed=300\nlevel=\nunknown=4\n";
    const int32_t mins[] = {0, 0, 0}, maxs[] = {255, 255, 255};
    arm({0x800A0000, 0x800A0004, 0x800A0008}, {2, 1, 1}, {"vol", "speed", "level"}, mins, maxs);
    const std::string state = json();
    EXPECT_NE(state.find("\"matched\":2,\"rejected\":1"), std::string::npos) << state;
    EXPECT_EQ(psx_game_option_store(0x000A0000, 7), 0x10u);  // any segment of the same RAM word
    EXPECT_EQ(psx_game_option_store(0xA00A0008, 7), 0u);     // "level=" loads 0
    EXPECT_EQ(psx_game_option_store(0x800A0004, 7), 7u);     // 300 was out of range
    EXPECT_EQ(psx_game_option_store(0x800B0000, 9), 9u);

    psx_write_byte(0x800A0000, 0x34);
    psx_write_byte(0x800A0001, 0x12);
    game_options_save_now();
    EXPECT_EQ(slurp(file), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                           "format_version=1\nvol=4660\nspeed=0\nlevel=0\n");
}

TEST_F(Options, nothing_written_without_values_and_newer_format_ignored) {
    arm({0x800A0000}, {1}, {"vol"});
    game_options_save_now();
    EXPECT_FALSE(fs::exists(file));

    std::ofstream(file) << "format_version=2\nvol=3\n";
    arm({0x800A0000}, {1}, {nullptr});
    EXPECT_EQ(psx_game_option_store(0x800A0000, 9), 9u);
    EXPECT_NE(json().find("\"version_rejected\":1"), std::string::npos);
    EXPECT_NE(json().find("\"name\":\"f\""), std::string::npos);

    // 40 records arm the first 32 fields.
    std::vector<uint32_t> addrs(40);
    std::vector<uint8_t> sizes(40, 1);
    std::vector<const char*> names(40, "x");
    for (int i = 0; i < 40; ++i) addrs[i] = 0x800A0000 + i;
    arm(addrs, sizes, names);
    EXPECT_NE(json().find("\"count\":32"), std::string::npos);

    // A cut buffer still ends in a terminator; the result says how long the whole text is.
    char small[64];
    const int length = game_options_debug_json(small, sizeof small);
    EXPECT_GT(length, 64);
    EXPECT_EQ(std::strlen(small), 63u);
}

// Paths and names may hold any character: the state text stays valid JSON and gives them back unchanged.
using game_options_state_json = Options;
TEST_F(game_options_state_json, escapes_quotes_backslashes_and_control_characters) {
    file = dir / "say \"hi\" \\ tab\there.options";
    std::ofstream(file) << "a\"b=3\n";
    arm({0x800A0000, 0x800A0001}, {1, 1}, {"a\"b", "c\\d\x01"});
    const std::string text = json();
    EXPECT_NE(text.find("\"name\":\"c\\\\d\\u0001\""), std::string::npos) << text;
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
    const nlohmann::json state = nlohmann::json::parse(text);
    EXPECT_EQ(state["path"], file.string());
    EXPECT_EQ(state["matched"], 1);
    EXPECT_EQ(state["fields"][0]["name"], "a\"b");
    EXPECT_EQ(state["fields"][1]["name"], "c\\d\x01");
}

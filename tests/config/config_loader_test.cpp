#include "config/config_loader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <toml.hpp>

#include "base/ps1_exe_parser.h"
#include "game_toml_fixture.h"
#include "test_support.h"

using namespace VexlanV4;
using vexlan_test::GameToml;
namespace fs = std::filesystem;

namespace {

uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | imm; }
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t fn) {
    return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | fn;
}
std::string hex(uint32_t v) { return fmt::format("\"0x{:08X}\"", v); }

struct BadCase {
    const char* name;
    std::string toml;
    std::string message;
};

void expect_errors(const std::vector<BadCase>& cases, const char* base = vexlan_test::kGameTomlBase) {
    for (const auto& c : cases) {
        GameToml g;
        EXPECT_EQ(g.error(c.toml, base), c.message) << c.name;
    }
}

}  // namespace

TEST(parse_hex, forms_and_refusals) {
    const std::pair<const char*, uint32_t> good[] = {
        {"0x8001ABCD", 0x8001ABCD}, {"8001ABCD", 0x8001ABCD}, {"  8001abcd", 0x8001ABCD}, {"+0x8001ABCD", 0x8001ABCD},
        {"0x8001zz", 0x8001},       {"0x", 0},                {"-4", 0xFFFFFFFC},         {"100000000", 0},
        {"8001ABCD word", 0x8001ABCD},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(static_cast<uint32_t>(parse_hex(text, "f")), value) << text;
    for (const char* bad : {"", "zz", "10000000000000000"}) {
        try {
            parse_hex(bad, "a.b");
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), fmt::format("config field 'a.b': expected hex string, got '{}' (stoul)", bad));
        }
    }
}

TEST(ir_presets, parse_words_and_line_counts) {
    const std::pair<const char*, int> good[] = {{"4X", -104}, {"4x", -104}, {"1x", -101}, {"32x", -132},
                                                {"NATIVE", 1}, {"display", -1}, {"auto", -2}, {"1080p", 1080},
                                                {"1080P", 1080}, {"1080", 1080}, {"2", -102}, {"1", -101},
                                                {"32", -132}, {"240", 240}, {"8640", 8640}, {"08640", 8640},
                                                {"4k", 2160}, {"8K", 4320}};
    for (const auto& [text, code] : good) {
        int out = 0;
        EXPECT_EQ(psx_ir_parse(text, &out), 1) << text;
        EXPECT_EQ(out, code) << text;
    }
    for (const char* bad : {"", "Match display", "33", "239", "0", "8641", "1080 ", "+2", "-2", "0x10", "33x", "99999999999"}) {
        int out = 77;
        EXPECT_EQ(psx_ir_parse(bad, &out), 0) << bad;
        EXPECT_EQ(out, 77) << bad;
    }
    EXPECT_EQ(psx_ir_parse(nullptr, nullptr), 0);
    EXPECT_STREQ(k_psx_ir_presets[0].label, "1x (Native)");
    EXPECT_STREQ(k_psx_ir_presets[40].key, "auto");
}

TEST(project_root, markers_depth_and_stem) {
    const fs::path top = vexlan_test::temp_dir("project_root");
    fs::path deep = top;
    for (int i = 0; i < 8; ++i) deep /= fmt::format("d{}", i);
    fs::create_directories(deep);
    fs::create_directory(top / ".git");
    // Eight directories are examined: the file's own and seven ancestors; top is the ninth.
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
    EXPECT_EQ(find_project_root(top / "d0" / "d1" / "d2" / "d3" / "d4" / "d5" / "d6" / "game.toml"), top);
    // A package directory wins over a checkout marker further up.
    fs::create_directories(top / "d0" / "licenses");
    std::ofstream(top / "d0" / "licenses" / "vexlan-LICENSE") << "x";
    EXPECT_EQ(find_project_root(top / "d0" / "game.toml"), top / "d0");
    // A directory named CMakeLists.txt counts; a relative path is made absolute first.
    fs::create_directory(top / "d0" / "d1" / "CMakeLists.txt");
    const fs::path cwd = fs::current_path();
    fs::current_path(top / "d0" / "d1" / "d2");
    EXPECT_EQ(find_project_root("game.toml"), top / "d0" / "d1");
    fs::current_path(cwd);

    EXPECT_EQ(derive_out_stem("SCUS_941.63"), "SCUS_941.63");
    EXPECT_EQ(derive_out_stem("MAIN.BIN"), "MAIN");
    EXPECT_EQ(derive_out_stem("a.exe.bin"), "a.exe");
    EXPECT_EQ(derive_out_stem(".exe"), "");
}

TEST(game_config_frame, defaults_paths_and_frame_errors) {
    GameToml g;
    const GameConfig c = g.load("");
    EXPECT_EQ(c.config_path, g.file);
    EXPECT_EQ(c.exe_path, c.project_root / "bin/game.exe");
    EXPECT_EQ(c.out_stem, "game");
    EXPECT_EQ(c.out_dir, c.project_root / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_EQ(c.entry_pc, 0x80010010u);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.offer);
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.screen_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    EXPECT_EQ(c.runtime.language, "en");

    // [program] is read when [game] is missing; unknown tables are ignored.
    std::string program = vexlan_test::kGameTomlBase;
    program.replace(program.find("[game]"), 6, "[program]");
    EXPECT_EQ(g.load("[whatever]\nx = 1\n", program.c_str()).name, "T");

    EXPECT_EQ(g.error("[video]\noffer_vulkan = true\n", "[game]\nname='x'\n"), "{P}: [game] missing 'exe' or 'rom' field");
    expect_errors({
        {"no identity", "", "{P}: missing [game] (or [program]) block"},
        {"no rovivoiler", "[game]\nname='x'\nexe='a'\nload_address='0'\ntext_size='0'\n",
         "{P}: missing [rovivoiler] block"},
        {"no seeds", "[game]\nname='x'\nexe='a'\nload_address='0'\ntext_size='0'\n[rovivoiler]\n",
         "{P}: [rovivoiler] missing 'seeds' field"},
    }, "");
    // [quality] is refused only after every other table was valid.
    EXPECT_EQ(g.error("[quality]\n"), std::string("{P}: [quality.*] graphics presets are no longer supported; delete the "
                                                  "[quality] tables (the title's [video] keys are its only look, and "
                                                  "players adjust it through the built-in CRT Filter and Image "
                                                  "Filtering mods, docs/config_schema.md)"));
    EXPECT_EQ(g.error("quality = 1\n[widescreen]\nauto_ui_size = 'x'\n"),
              "{P}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"x\"");

    fs::remove(g.file);
    try {
        load_game_config(g.file);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + g.file.string());
    }
    std::ofstream(g.file) << "[game\n";
    try {
        load_game_config(g.file);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + g.file.string() + ": ", 0), 0u);
        // One line: the library's source excerpt and hints stay out of the player's message.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    // Deep nesting is refused before the TOML library recurses into it; brackets in strings and comments do not count.
    EXPECT_EQ(g.error("x = " + std::string(65, '[') + std::string(65, ']') + "\n"),
              "TOML syntax error in {P}: values nested deeper than 64 levels");
    EXPECT_EQ(g.error("x = " + std::string(64, '[') + std::string(64, ']') + "\n").find("nested deeper"),
              std::string::npos);
    EXPECT_EQ(g.load("x = \"" + std::string(100, '[') + "\" # " + std::string(100, '{') + "\ny = '''\n" +
                     std::string(100, '[') + "'''\n")
                  .name,
              "T");

    // A binary integer too long for the TOML library's arithmetic (its place value overflowed) is refused with its
    // line; one of 62 digits, and a long one in a string, pass.
    const std::string long_binary = "-9=0b" + std::string(63, '0') + "\n";
    const std::string first = g.error(long_binary), second = g.error("a = 1\n" + long_binary);
    const std::regex refused("TOML syntax error in \\{P\\}: line ([0-9]+): a binary integer of more than 62 digits");
    std::smatch at_first, at_second;
    ASSERT_TRUE(std::regex_match(first, at_first, refused)) << first;
    ASSERT_TRUE(std::regex_match(second, at_second, refused)) << second;
    EXPECT_EQ(std::stoi(at_second[1]), std::stoi(at_first[1]) + 1) << "the line of the literal";
    EXPECT_EQ(g.error("x = 0b" + std::string(62, '1') + "\n").find("binary integer"), std::string::npos);
    EXPECT_EQ(g.error("x = \"0b" + std::string(70, '1') + "\"\n").find("binary integer"), std::string::npos);

    // Malformed UTF-8 (the TOML library overran its buffer on a bad byte in a quoted key) is refused with its offset;
    // well-formed multi-byte text passes.
    EXPECT_EQ(g.error("'\"\xA2'", ""), "TOML syntax error in {P}: byte offset 2 is not valid UTF-8");
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_NE(g.error(std::string("# ") + bad + "\n", "").find("byte offset 2 is not valid UTF-8"), std::string::npos)
            << bad;
    EXPECT_EQ(g.load("# caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE\n").name, "T");

    // Wrong TOML types are the library's own errors, not our messages.
    EXPECT_THROW(g.load("[video]\noffer_vulkan = 'yes'\n"), toml::type_error);
}

TEST(game_config_identity, layout_from_header_discs_and_digests) {
    GameToml g;
    // Executable header fills what the file leaves out; text size is raised to a 4 KiB multiple.
    Vexlan::PS1ExeHeader h{};
    std::memcpy(h.magic, "PS-X EXE", 8);
    h.entry_pc = 0x80010100;
    h.load_address = 0x80010000;
    h.text_size = 0x1800;
    h.stack_base = 0x801FFF80;
    std::vector<uint8_t> exe(sizeof h + 0x1800, 0);
    std::memcpy(exe.data(), &h, sizeof h);
    fs::create_directories(g.dir / "bin");
    vexlan_test::write_file(g.dir / "bin/game.exe", exe);
    const char* from_header = "[game]\nname='x'\nexe='bin/game.exe'\ntext_size='0x1801'\n[rovivoiler]\nseeds='s'\n";
    GameConfig c = g.load("", from_header);
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010100u);
    EXPECT_EQ(c.text_size, 0x1801u);  // a key wins over the header and is used as written
    EXPECT_EQ(c.stack_base, 0x801FFF80u);
    c = g.load("", "[game]\nname='x'\nexe='bin/game.exe'\n[rovivoiler]\nseeds='s'\n");
    EXPECT_EQ(c.text_size, 0x2000u);
    fs::remove(g.dir / "bin/game.exe");
    c = g.load("", "[game]\nname='x'\nexe='bin/game.exe'\nload_address='80020000'\ntext_size='10'\n[rovivoiler]\nseeds='s'\n");
    EXPECT_EQ(c.entry_pc, 0x80020000u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);

    const std::string sha(64, 'A');
    c = g.load(R"(discs = []
disc = "one.cue"
disc_crc = "0"
disc_sha1 = "ABC"
required_disc_sha256 = [")" + sha + "\"]\n",
               "[rovivoiler]\nseeds='s'\n[game]\nname='x'\nexe='e'\nload_address='0'\ntext_size='0'\n");
    EXPECT_TRUE(c.disc_paths.empty());
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_sha1, "abc");
    EXPECT_EQ(c.required_disc_sha256, std::vector<std::string>{std::string(64, 'a')});

    const char* base = "[rovivoiler]\nseeds='s'\n[game]\nname='x'\nexe='e'\n";
    expect_errors({
        {"no load address", "text_size='0'\n",
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no text size", "load_address='0'\n",
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"bad hex", "load_address='q'\ntext_size='0'\n",
         "config field 'game.load_address': expected hex string, got 'q' (stoul)"},
        {"empty digests", "load_address='0'\ntext_size='0'\nrequired_disc_fps=[]\n",
         "game.required_disc_fps must not be empty"},
        {"short digest", "load_address='0'\ntext_size='0'\nrequired_disc_sha256=['" + std::string(63, 'a') + "']\n",
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
        {"non-hex digest", "load_address='0'\ntext_size='0'\nrequired_disc_sha256=['" + std::string(63, 'a') + "g']\n",
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
    }, base);
    EXPECT_THROW(g.load("load_address=0\ntext_size='0'\n", base), toml::type_error);
}

TEST(game_config_netplay, viewport_rules) {
    GameToml g;
    GameConfig c = g.load(R"([netplay]
local_viewport = "Vertical_Split"
local_viewport_aspect = "16:9"
local_viewport_renderer = "PROJECTION"
local_viewport_width_sites = ["0x80010000", "0x00010004"]
local_viewport_state_addr = "0x80100000"
local_viewport_state_values = ["1", "2"]
required_disc_fps = ["ABC"]
required_leadout_lba = 4294967297
)");
    EXPECT_EQ(c.netplay_local_viewport, "vertical_split");
    EXPECT_EQ(c.netplay_local_viewport_renderer, "projection");
    EXPECT_EQ(c.netplay_local_viewport_width_sites[0], 0x80010000u);
    EXPECT_EQ(c.netplay_required_disc_fps, std::vector<std::string>{"abc"});
    EXPECT_TRUE(c.netplay_has_required_leadout_lba);
    EXPECT_EQ(c.netplay_required_leadout_lba, 1);

    std::string sixteen, seventeen;
    for (int i = 0; i < 16; ++i) sixteen += fmt::format("\"0x{:08X}\",", 0x80010000 + 4 * i);
    seventeen = sixteen + "\"1\"";
    const std::string vp = "[netplay]\nlocal_viewport='vertical_split'\nlocal_viewport_renderer='projection'\n";
    EXPECT_EQ(g.load(vp + "local_viewport_width_sites=[" + sixteen + "]\n").netplay_local_viewport_width_sites.size(), 16u);
    expect_errors({
        {"viewport word", "[netplay]\nlocal_viewport='horizontal'\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"aspect word", "[netplay]\nlocal_viewport_aspect='4:3'\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"aspect alone", "[netplay]\nlocal_viewport_aspect='fixed'\n", "[netplay] local_viewport_aspect requires local_viewport"},
        {"empty renderer", "[netplay]\nlocal_viewport='vertical_split'\nlocal_viewport_renderer=''\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"renderer alone", "[netplay]\nlocal_viewport_renderer='projection'\n",
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"sites without projection", "[netplay]\nlocal_viewport='vertical_split'\nlocal_viewport_width_sites=['0']\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"17 sites", vp + "local_viewport_width_sites=[" + seventeen + "]\n",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"misaligned", vp + "local_viewport_width_sites=['0x80010002']\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"beyond RAM", vp + "local_viewport_width_sites=['0x80800000']\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"alias duplicate", vp + "local_viewport_width_sites=['0x80010000','0x00010000']\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"state alone", "[netplay]\nlocal_viewport_state_values=[]\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state without viewport", "[netplay]\nlocal_viewport_state_addr='0'\nlocal_viewport_state_values=['1']\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"empty state", vp + "local_viewport_state_addr='0'\nlocal_viewport_state_values=[]\n",
         "[netplay] local_viewport_state_values must not be empty"},
    });
}

TEST(game_config_rovivoiler, patches_sites_and_load_accel) {
    GameToml g;
    GameConfig c = g.load(R"(strict = false
discovery = "reachable"
out_stem = "main"
hot_funcs = ["0x80010000", "0x80020000"]
load_charge_batch = true
mod_instruction_sites = ["0xA0010000", "0xA0010000"]
[[rovivoiler.patch]]
id = "a"
address = "0x80010000"
expected = "0"
replacement = "1"
[data_shards]
funcs = ["0x80030000"]
[load_accel.vsync_query]
event_horizon_sites = ["zz"]
)");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.out_stem, "main");
    ASSERT_EQ(c.patches.size(), 1u);
    EXPECT_EQ(c.patches[0].replacement, 1u);
    EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
    EXPECT_EQ(c.mod_instruction_sites.size(), 2u);
    EXPECT_EQ(c.data_shard_funcs, std::vector<uint32_t>{0x80030000});
    EXPECT_TRUE(c.vsync_query_event_horizon_sites.empty());  // not read without the five words

    const std::string patch = "[[rovivoiler.patch]]\nexpected='0'\nreplacement='0'\n";
    expect_errors({
        {"discovery case", "discovery='Reachable'\n", "{P}: [rovivoiler].discovery must be 'whole-image' or 'reachable'"},
        {"empty id first", patch + "id=''\naddress='2'\n", "rovivoiler.patch.id must not be empty"},
        {"misaligned", patch + "id='p'\naddress='0x80010002'\n",
         "{P}: rovivoiler patch 'p' address 0x80010002 is not instruction-aligned"},
        {"dup id", patch + "id='p'\naddress='0'\n" + patch + "id='p'\naddress='4'\n",
         "{P}: duplicate [[rovivoiler.patch]] id 'p'"},
        {"dup alias", patch + "id='p'\naddress='0x80010000'\n" + patch + "id='q'\naddress='0x00010000'\n",
         "{P}: duplicate [[rovivoiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"site above KSEG1", "mod_instruction_sites=['0xC0000000']\n", "mod instruction site must be aligned main RAM"},
        {"site beyond RAM", "mod_instruction_sites=['0x00800000']\n", "mod instruction site must be aligned main RAM"},
        {"four of five", "[load_accel.vsync_query]\nfunc='1'\ncounter_addr='1'\ngpustat_ptr_addr='1'\ntimer1_ptr_addr='1'\n",
         "{P}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
         "must be set together"},
    });
}

TEST(game_config_widescreen, main_bg2d_and_signed_bounds) {
    GameToml g;
    GameConfig c = g.load(fmt::format(R"([widescreen]
native_wide = false
auto_ui_anchor = "in_place"
nw_textured_edge_scale = 400
[[widescreen.signed_x_bound]]
address = "0x80010000"
expected = {}
[widescreen.bg2d]
layer_base = "0"
ring_cols = 128
)", hex(itype(15, 0, 0, 0))));
    EXPECT_TRUE(c.offer);
    EXPECT_FALSE(c.native_wide);
    EXPECT_TRUE(c.auto_ui_in_place);
    EXPECT_EQ(c.bg2d_layer_base, 0u);
    EXPECT_EQ(c.bg2d_ring_cols, 128u);
    EXPECT_EQ(c.signed_x_bound_sites.size(), 1u);

    const std::string bound = "[[widescreen.signed_x_bound]]\naddress='0x80010000'\nexpected=";
    expect_errors({
        {"anchor zero", "[widescreen]\nsprite_tag_funcs=['1']\nsprite_anchor_addr='0'\n",
         "{P}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"anchor case", "[widescreen]\nauto_ui_anchor='EDGES'\n",
         "{P}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"EDGES\""},
        {"gameplay alone", "[widescreen]\ngameplay_state_addr='1'\n",
         "{P}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"gameplay empty", "[widescreen]\ngameplay_state_addr='1'\ngameplay_state_values=[]\n",
         "{P}: [widescreen] gameplay_state_values must not be empty"},
        {"hud alone", "[widescreen]\nnw_left_hud_packet_hi='1'\n",
         "{P}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"hud empty", "[widescreen]\nnw_left_hud_packet_lo='5'\nnw_left_hud_packet_hi='5'\n",
         "{P}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge scale", "[widescreen]\nnw_textured_edge_scale=99\n",
         "{P}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale negative", "[widescreen]\nnw_textured_edge_scale=-1\n",
         "{P}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"addiu rs first", "[widescreen]\n" + bound + hex(itype(9, 3, 2, 0)),
         "{P}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"addiu zero rt", "[widescreen]\n" + bound + hex(itype(13, 0, 0, 5)),
         "{P}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"addiu zero imm", "[widescreen]\n" + bound + hex(itype(9, 0, 2, 0)),
         "{P}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"other op", "[widescreen]\n" + bound + hex(itype(8, 0, 2, 1)),
         "{P}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"dup bound", "[widescreen]\n" + bound + hex(itype(15, 0, 1, 0)) + "\n" +
                          "[[widescreen.signed_x_bound]]\naddress='0xA0010000'\nexpected=" + hex(itype(15, 0, 1, 0)),
         "{P}: duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},
        {"ring power", "[widescreen.bg2d]\nring_cols=48\npacket_cap=0\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"ring not power", "[widescreen.bg2d]\nring_cols=48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring zero", "[widescreen.bg2d]\nring_cols=0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
    });
}

TEST(game_config_cull, site_tables) {
    GameToml g;
    const uint32_t bne = itype(5, 4, 0, 8), sltu = rtype(4, 5, 6, 0, 0x2B), slt_shamt = rtype(4, 5, 6, 1, 0x2A);
    GameConfig c = g.load(fmt::format(R"([widescreen.cull]
bias_sites = ["1", "2"]
screen_w_imms = []
guard_pixels = 4294967297
[[widescreen.cull.masked_reject]]
address = "0x80010000"
expected = {}
reject_mask = "1"
[[widescreen.cull.packed_x]]
address = "0x80010000"
expected = {}
[[widescreen.cull.keep]]
address = "0x80010000"
expected = {}
result = 1
[[widescreen.cull.angle]]
address = "0x80010000"
expected = {}
)", hex(bne), hex(sltu), hex(slt_shamt), hex(itype(9, 0, 2, 0x3FF))));
    EXPECT_EQ(c.bias_sites.size(), 2u);
    EXPECT_TRUE(c.screen_w_imms.empty());
    EXPECT_EQ(c.cull_guard_pixels, 1u);
    EXPECT_EQ(c.masked_reject_sites.size(), 1u);
    EXPECT_EQ(c.packed_x_sites.size(), 1u);
    EXPECT_EQ(c.cull_keep_sites.size(), 1u);
    EXPECT_EQ(c.angle_sites.size(), 1u);

    auto entry = [](const char* table, uint32_t address, uint32_t word, const char* more = "") {
        return fmt::format("[[widescreen.cull.{}]]\naddress={}\nexpected={}\n{}", table, hex(address), hex(word), more);
    };
    std::string many;
    for (int i = 0; i <= 256; ++i) many += entry("packed_x", 0x80010000 + 4 * i, sltu);
    expect_errors({
        {"clip width 64-bit", "[widescreen.cull]\nclip_edge_width=4294967297\n",
         "{P}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"guard negative", "[widescreen.cull]\nguard_pixels=-1\n", "{P}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"reject mask zero", entry("masked_reject", 0x80010000, bne, "reject_mask='0'\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"bltz rs 0", entry("masked_reject", 0x80010000, itype(1, 0, 0, 1), "reject_mask='1'\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"bgez", entry("masked_reject", 0x80010000, itype(1, 4, 1, 1), "reject_mask='1'\n"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"reject alias", entry("masked_reject", 0x80010000, bne, "reject_mask='1'\n") +
                             entry("masked_reject", 0xA0010000, bne, "reject_mask='1'\n"),
         "duplicate masked_reject address"},
        {"sltu shamt", entry("packed_x", 0x80010000, rtype(4, 5, 6, 1, 0x2B)),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"257 packed", many, "packed_x supports at most 256 sites"},
        {"keep word", entry("keep", 0, itype(8, 0, 0, 0), "result=0\n"),
         "{P}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep result", entry("keep", 0, sltu, "result=-1\n"), "{P}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"scale operand", entry("scale", 0, sltu, "operand='RS'\nhalf_extent=1\n"),
         "{P}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale extent", entry("scale", 0, sltu, "operand='rs'\nhalf_extent=1025\n"),
         "{P}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale slti", entry("scale", 0, itype(10, 1, 2, 3), "operand='rt'\nhalf_extent=1\n"),
         "{P}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"angle 1024", entry("angle", 0, itype(9, 0, 2, 0x400)),
         "{P}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle rs", entry("angle", 0, itype(8, 4, 2, 1)),
         "{P}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle aligned", entry("angle", 0x80010002, itype(9, 0, 2, 1)),
         "{P}: cull-angle address 0x80010002 is not instruction-aligned"},
    });
    // The same address in two tables is fine.
    EXPECT_NO_THROW(g.load(entry("masked_reject", 0x80010000, bne, "reject_mask='1'\n") + entry("packed_x", 0x80010000, sltu)));
}

TEST(game_config_sxy, and_fold_checks) {
    GameToml g;
    auto site = [](uint32_t first_and, uint32_t consumer = itype(5, 8, 0, 0), const char* kind = "tri",
                   uint32_t base = 0x80010000, uint32_t consumer_gap = 4, uint32_t step = 4) {
        return fmt::format(R"([[widescreen.cull.sxy]]
kind = "{}"
vertex_regs = [4, 5, 6]
fold_addresses = [{}, {}, {}]
fold_expected = [{}, {}, {}]
consumer_address = {}
consumer_expected = {}
)",
                           kind, hex(base), hex(base + step), hex(base + 2 * step), hex(first_and),
                           hex(rtype(5, 8, 8, 0, 0x24)), hex(rtype(8, 6, 8, 0, 0x24)),
                           hex(base + 2 * step + consumer_gap), hex(consumer));
    };
    const uint32_t good_and = rtype(4, 9, 8, 0, 0x24);
    EXPECT_EQ(g.load(site(good_and)).sxy_cull_sites.size(), 1u);
    EXPECT_EQ(g.load(site(good_and, itype(4, 0, 8, 0))).sxy_cull_sites[0].vertex_count, 3u);
    EXPECT_NO_THROW(g.load(site(good_and, itype(5, 8, 0, 0), "tri", 0x80010000, 16, 28)));
    std::string sixty_five;
    for (int i = 0; i < 65; ++i) sixty_five += site(good_and, itype(5, 8, 0, 0), "tri", 0x80010000 + 0x40 * i);
    const std::string w = "{P}: [[widescreen.cull.sxy]] ";
    expect_errors({
        {"mask is M", site(rtype(4, 8, 8, 0, 0x24)),
         w + fmt::format("first AND 0x{:08X} must combine vertex register 4 with a separate mask register", rtype(4, 8, 8, 0, 0x24))},
        {"mask is vertex", site(rtype(4, 5, 8, 0, 0x24)),
         w + fmt::format("first AND 0x{:08X} must combine vertex register 4 with a separate mask register", rtype(4, 5, 8, 0, 0x24))},
        {"kind case", site(good_and, itype(5, 8, 0, 0), "Tri"), w + "kind must be \"tri\" or \"quad\""},
        {"quad count", site(good_and, itype(5, 8, 0, 0), "quad"),
         w + "quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
        {"span", site(good_and, itype(5, 8, 0, 0), "tri", 0x80010000, 4, 32), w + "the AND fold spans more than 16 instructions"},
        {"consumer far", site(good_and, itype(5, 8, 0, 0), "tri", 0x80010000, 20),
         w + "consumer_address must be within 4 instructions of the last AND"},
        {"consumer word", site(good_and, itype(5, 8, 1, 0)),
         w + fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register 8 against $zero", itype(5, 8, 1, 0))},
        {"shared", site(good_and) + site(good_and), w + "address 0x80010000 is already used by another sxy site"},
        {"65 sites", sixty_five, "{P}: [[widescreen.cull.sxy]] supports at most 64 sites"},
    });
    std::string segment = site(good_and);
    segment.replace(segment.find("\"0x80010004\""), 12, "\"0xA0010004\"");
    EXPECT_EQ(g.error(segment), w + "0xA0010004 must be word-aligned and in the segment of the first AND");
    std::string equal = site(good_and);
    equal.replace(equal.find("\"0x80010004\""), 12, "\"0x80010000\"");
    EXPECT_EQ(g.error(equal), w + "0x80010000 must follow 0x80010000");
}

TEST(game_config_aspect_cone, cone_and_sites) {
    GameToml g;
    auto cone = [](const std::string& extra, const std::string& sites) {
        return "[widescreen.cull.aspect_cone]\nforward_addr='0x80100000'\nobject_type_offset=2\nobject_reg=4\n"
               "x_reg=5\nz_reg=6\ny_reg=7\nqueue_count_addrs=['0x80100010','0x80100012','0x80100014']\n"
               "queue_capacities=[1, 32767, 8]\nqueue_type_masks=['3','4','8']\n" +
               extra + sites;
    };
    auto site = [](uint32_t word, const std::string& more = "", uint32_t address = 0x80010000) {
        return fmt::format("[[widescreen.cull.aspect_cone.sites]]\naddress={}\nexpected={}\n{}", hex(address), hex(word), more);
    };
    const uint32_t slti = itype(10, 2, 3, 0x200), slt = rtype(2, 3, 4, 0, 0x2A);
    GameConfig c = g.load(cone("forward_offsets=[4, 0, 2]\nhysteresis_pixels='x'\n",
                               site(slti, "x_reg=9\n") + site(slt, "cosine_threshold=1023\n", 0x80010004)));
    ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
    EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 512);
    EXPECT_EQ(c.aspect_cone_sites[0].x_reg, 9u);
    EXPECT_EQ(c.aspect_cone_sites[1].x_reg, 5u);
    EXPECT_TRUE(c.aspect_cone_sites[1].queue_guard);
    EXPECT_EQ(c.aspect_cone_forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
    EXPECT_EQ(c.aspect_cone_hysteresis_pixels, 0u);

    const std::string h = "{P}: [widescreen.cull.aspect_cone] ", s = "{P}: [[widescreen.cull.aspect_cone.sites]] ";
    expect_errors({
        {"no sites", cone("", ""), h + "requires at least one [[...sites]] entry"},
        {"empty sites", cone("sites=[]\n", ""), h + "requires at least one [[...sites]] entry"},
        {"offsets", cone("forward_offsets=[0, 2, 2]\n", site(slti)),
         h + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
        {"offsets negative", cone("forward_offsets=[-2, 0, 2]\n", site(slti)), h + "forward_offsets values must be non-negative"},
        {"offsets count", cone("forward_offsets=[0, 2]\n", site(slti)), h + "forward_offsets must contain exactly three values"},
        {"reserve", cone("queue_reserve=1\n", site(slti)), h + "queue_reserve must be smaller than every queue capacity"},
        {"slti zero", cone("", site(itype(10, 2, 3, 0))), s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"slti big", cone("", site(itype(10, 2, 3, 0xFC00))), s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"slt bare", cone("", site(slt)), s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"not compare", cone("", site(itype(9, 2, 3, 1))), s + "expected must be signed SLTI or SLT"},
        {"x_reg 32", cone("", site(slti, "x_reg=32\n")), s + "x_reg must be in [0, 31]"},
        {"aligned", cone("", site(slti, "", 0x80010002)), "{P}: aspect-cone address 0x80010002 is not instruction-aligned"},
        {"dup", cone("", site(slti) + site(slti, "", 0x00010000)), "{P}: duplicate aspect-cone address 0x00010000"},
    });
    std::string overlap = cone("", site(slti));
    overlap.replace(overlap.find("'3','4','8'"), 11, "'3','4','2'");
    EXPECT_EQ(g.error(overlap), h + "queue_type_masks must not overlap");
    std::string capacity = cone("", site(slti));
    capacity.replace(capacity.find("32767"), 5, "32768");
    EXPECT_EQ(g.error(capacity), h + "queue_capacities values must be in [1, 32767]");
}

TEST(game_config_clamps, draw_distance_and_immediates) {
    EXPECT_TRUE(draw_distance_clamp_reads(itype(9, 5, 2, 1), 5));
    EXPECT_FALSE(draw_distance_clamp_reads(itype(9, 5, 2, 1), 0));
    EXPECT_TRUE(draw_distance_clamp_reads(rtype(5, 5, 2, 3, 0), 5));   // SLL reads rt
    EXPECT_FALSE(draw_distance_clamp_reads(rtype(5, 6, 2, 3, 0), 5));  // ... not rs
    EXPECT_FALSE(draw_distance_clamp_reads(itype(15, 0, 5, 1), 5));
    EXPECT_FALSE(draw_distance_clamp_reads(itype(0x23, 5, 2, 0), 5));
    EXPECT_FALSE(draw_distance_clamp_reads(rtype(5, 6, 0, 0, 0x18), 5));
    EXPECT_TRUE(draw_distance_clamp_reads(rtype(6, 5, 2, 0, 0x2B), 5));

    GameToml g;
    const uint32_t addiu = itype(9, 5, 2, 1), lui = itype(15, 0, 2, 1);
    auto clamp = [&](uint32_t address, const char* more) {
        return fmt::format("[[draw_distance.clamp]]\naddress={}\nexpected={}\n{}\n", hex(address), hex(addiu), more);
    };
    auto imm = [&](uint32_t address, uint32_t word, const char* more) {
        return fmt::format("[[mod_immediate.sites]]\naddress={}\nexpected={}\n{}\n", hex(address), hex(word), more);
    };
    GameConfig c = g.load(clamp(0x80010000, "reg=5\nmax=-2147483648") +
                          imm(0x80200000, lui, "group=4294967296\nvalues=[-32768, 65535]") +
                          imm(0x80200000, addiu, "group=1\nvalues=[1]"));
    ASSERT_EQ(c.draw_distance_clamps.size(), 1u);
    EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN);
    ASSERT_EQ(c.mod_immediate_sites.size(), 2u);
    EXPECT_EQ(c.mod_immediate_sites[0].group, 0);
    EXPECT_EQ(c.mod_immediate_sites[0].values, (std::vector<uint16_t>{0x8000, 0xFFFF}));
    const auto runtime = runtime_immediate_sites(c.mod_immediate_sites);
    EXPECT_EQ(runtime[0].value_count, 2u);
    EXPECT_EQ(runtime[0].values[1], 0xFFFF);
    EXPECT_EQ(runtime_clamp_sites(c.draw_distance_clamps)[0].reg, 5u);

    expect_errors({
        {"other reg", clamp(0x80010000, "reg=6\nmax=1"),
         fmt::format("{{P}}: draw-distance clamp at 0x80010000: expected 0x{:08X} must be an ALU instruction that reads reg 6", addiu)},
        {"reg 0", clamp(0x80010000, "reg=0\nmax=1"), "{P}: draw-distance clamp at 0x80010000: reg must be 1..31"},
        {"max", clamp(0x80010000, "reg=5\nmax=2147483648"), "{P}: draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {"clamp alias", clamp(0x80010000, "reg=5\nmax=1") + clamp(0x00010000, "reg=5\nmax=1"),
         "{P}: duplicate draw-distance clamp address 0x00010000"},
        {"clamp aligned", clamp(0x80010001, "reg=5\nmax=1"), "{P}: draw-distance clamp address 0x80010001 is not instruction-aligned"},
        {"value 65536", imm(0x80200000, lui, "group=0\nvalues=[65536]"),
         "{P}: mod_immediate site 0x80200000: value 65536 does not fit 16 bits"},
        {"no values", imm(0x80200000, lui, "group=0\nvalues=[]"), "{P}: mod_immediate site 0x80200000: values must list at least one immediate"},
        {"16 values", imm(0x80200000, lui, "group=0\nvalues=[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"),
         "{P}: mod_immediate site 0x80200000: at most 15 values"},
        {"not RAM", imm(0x80800000, lui, "group=0\nvalues=[1]"), "{P}: mod_immediate site 0x80800000: address is not main RAM"},
        {"KSEG2", imm(0xC0000000, lui, "group=0\nvalues=[1]"), "{P}: mod_immediate site 0xC0000000: address is not main RAM"},
        {"unaligned first", imm(0x80800002, lui, "group=0\nvalues=[1]"),
         "{P}: mod_immediate site 0x80800002: address is not instruction-aligned"},
        {"opcode 0x27", imm(0x80200000, itype(0x27, 0, 0, 0), "group=0\nvalues=[1]"),
         "{P}: mod_immediate site 0x80200000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {"group -1", imm(0x80200000, lui, "group=-1\nvalues=[1]"), "{P}: mod_immediate site 0x80200000: group must be 0..63"},
        {"dup pair", imm(0x80200000, lui, "group=0\nvalues=[1]") + imm(0x00200000, lui, "group=0\nvalues=[1]"),
         "{P}: duplicate mod_immediate site 0x00200000"},
        // Clamps are read after every other table: an earlier table's fault is the one reported.
        {"order", clamp(0x80010001, "reg=5\nmax=1") + "[widescreen]\nnw_textured_edge_scale=1\n",
         "{P}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    });
}

// Every key of game.toml that no reader takes is named once with its file and line, at any depth; keys the readers
// take, including the one the projection-scale reader takes later, are not.
TEST(game_config_keys, unknown_and_unused_keys_are_named_with_file_and_line) {
    const struct {
        const char* name;
        std::string toml;  // after the base, whose last line is 11
        std::vector<std::string> lines;  // after "{P}:"
    } cases[] = {
        {"all known", "[video]\noffer_vulkan = true\nfov_scale = 1.5\n[widescreen.bg2d]\ncount_site = \"0x80010000\"\n", {}},
        {"typo in a table", "[video]\nofer_vulkan = true\n", {"13: [video] ofer_vulkan is unknown or unused here; ignored"}},
        {"unknown table", "[vidoe]\noffer_vulkan = true\n", {"12: [vidoe] is not a table of this file; ignored"}},
        {"sub-table", "[widescreen.bg2d]\ncount_sites = \"0x80010000\"\n",
         {"13: [widescreen.bg2d] count_sites is unknown or unused here; ignored"}},
        {"array of tables",
         "[[rovivoiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0x0\"\nreplacement = \"0x0\"\n"
         "notes = \"x\"\n",
         {"17: [rovivoiler.patch] notes is unknown or unused here; ignored"}},
        {"overridden", "[controller]\ndirect_shortcut_button = \"a\"\n",
         {"13: [controller] direct_shortcut_button is unknown or unused here; ignored"}},
        {"two at once", "[audio]\nvolumee = 3\n[launcher]\nskipp = true\n",
         {"13: [audio] volumee is unknown or unused here; ignored", "15: [launcher] skipp is unknown or unused here; ignored"}},
    };
    for (const auto& c : cases) {
        GameToml g;
        const GameConfig config = g.load(c.toml);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back(g.file.string() + ":" + line);
        EXPECT_EQ(config.ignored_keys, expected) << c.name;
    }
    GameToml g;
    const GameConfig stray = g.load("", (std::string("stray = 1\n") + vexlan_test::kGameTomlBase).c_str());
    EXPECT_EQ(stray.ignored_keys, (std::vector<std::string>{g.file.string() + ":1: stray is unknown or unused here; ignored"}));
}

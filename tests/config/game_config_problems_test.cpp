// What the build host's check says of a game.toml: every missing key in one problem, the files it names that are not
// there, then the reader's own refusal; nothing for a configuration that loads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "test_support.h"

namespace fs = std::filesystem;

TEST(game_config_problems, every_problem_at_once_then_the_readers_refusal) {
    const fs::path dir = vexlan_test::temp_dir("game_config_problems");
    std::ofstream(dir / ".gitignore") << "";  // the project root
    const std::string config = (dir / "game.toml").string();
    std::vector<uint8_t> exe(2048 + 2048, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    const uint32_t header[] = {0x80010000u, 0, 0x80010000u, 2048};  // pc0, gp0, t_addr, t_size
    std::memcpy(&exe[0x10], header, sizeof header);
    vexlan_test::write_file(dir / "main.exe", exe);
    std::ofstream(dir / "seeds.txt") << "";
    struct Case {
        const char* what;
        const char* toml;
        const char* pending;  // under dir, or empty
        std::vector<std::string> problems;  // with {P} for the file's path and {D} for its folder
    };
    const Case cases[] = {
        {"empty", "", "", {"{P}: missing [game] name, [game] exe, [rovivoiler] seeds (each a text value)"}},
        {"[program], name not a text", "[program]\nname = 3\nrom = \"main.exe\"\n", "",
         {"{P}: missing [program] name, [rovivoiler] seeds (each a text value)"}},
        {"files missing", "[game]\nname = \"T\"\nexe = \"gone.exe\"\n[rovivoiler]\nseeds = \"s.txt\"\n", "",
         {"{P}: [game] exe = \"gone.exe\": {D}/gone.exe does not exist",
          "{P}: [rovivoiler] seeds = \"s.txt\": {D}/s.txt does not exist"}},
        {"EXE still to be written", "[game]\nname = \"T\"\nexe = \"generated/boot.exe\"\n[rovivoiler]\nseeds = \"seeds.txt\"\n",
         "generated/boot.exe", {}},
        {"loads", "[game]\nname = \"T\"\nexe = \"main.exe\"\n[rovivoiler]\nseeds = \"seeds.txt\"\n", "", {}},
        {"a key no reader takes", "[game]\nname = \"T\"\nexe = \"main.exe\"\nexe_path = \"x\"\n[rovivoiler]\nseeds = \"seeds.txt\"\n",
         "", {"{P}:4: [game] exe_path is unknown or unused here; ignored"}},
        {"the reader refuses", "[game]\nname = \"T\"\nexe = \"main.exe\"\n[rovivoiler]\nseeds = \"seeds.txt\"\n"
                               "discovery = \"some\"\n", "",
         {"{P}: [rovivoiler].discovery must be 'whole-image' or 'reachable'"}},
        {"syntax", "[game\n", "", {"?"}},
    };
    for (const Case& c : cases) {
        std::ofstream(config, std::ios::trunc) << c.toml;
        const auto problems = VexlanV4::game_config_problems(config, *c.pending ? dir / c.pending : fs::path());
        if (std::string(c.what) == "syntax") {
            ASSERT_EQ(problems.size(), 1u) << c.what;
            EXPECT_NE(problems[0].find("game.toml"), std::string::npos) << problems[0];
            continue;
        }
        std::vector<std::string> expected;
        for (std::string p : c.problems) {
            for (size_t at; (at = p.find("{P}")) != std::string::npos;) p.replace(at, 3, config);
            for (size_t at; (at = p.find("{D}")) != std::string::npos;) p.replace(at, 3, dir.string());
            expected.push_back(p);
        }
        EXPECT_EQ(problems, expected) << c.what;
    }
}

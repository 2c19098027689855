#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher_ui.h"

namespace {

struct PatternCase {
    std::vector<std::string> patterns;
    const char* name;
    bool listed;
};

TEST(file_picker_patterns, only_a_leading_star_is_special) {
    const PatternCase cases[] = {
        {{"*.*"}, "README", true},  // "*.*" takes names without a dot too
        {{"*"}, "anything", true},
        {{""}, "x.bin", true},
        {{}, "x.bin", true},
        {{"*.cue"}, "Game (Disc 1).CUE", true},
        {{"*.cue", "*.bin"}, "/games/DISC.BIN", true},
        {{"*.cue", "*.bin"}, "disc.iso", false},
        {{"*.cue"}, "cue", false},
        {{"*.cue"}, "disc.cue.txt", false},
        {{"disc?.bin"}, "disc1.bin", false},  // '?' is no wildcard
        {{"disc?.bin"}, "DISC?.BIN", true},
        {{"scph*.bin"}, "scph1001.bin", false},  // nor is a '*' inside
        {{"scph*.bin"}, "scph*.bin", true},
        {{"bios.rom"}, "BIOS.ROM", true},
        {{"*x*"}, "*x*", true},  // a leading-'*' pattern whose ending does not fit still matches itself
        {{"*x*"}, "abx", false},
    };
    for (const PatternCase& c : cases) {
        PickRequest request;
        request.patterns = c.patterns;
        open_builtin_picker(nullptr, std::move(request));
        EXPECT_EQ(builtin_picker_matches(c.name), c.listed)
            << c.name << " with " << (c.patterns.empty() ? "(none)" : c.patterns[0]);
        builtin_picker_finish(nullptr);
    }
}

}  // namespace

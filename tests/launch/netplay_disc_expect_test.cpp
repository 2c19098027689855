// The netplay expectation for a disc: the game's values from [netplay], and for a multi-disc game the fingerprint
// listed at the disc's position, found by the file stem in any letter case and folder.
#include <gtest/gtest.h>

#include <string>

#include "game_toml_fixture.h"
#include "launch/netplay_disc_expect.h"

namespace {

const std::string kFp1(64, 'a'), kFp2(64, 'b'), kGameFp(64, 'c');

TEST(netplay_disc_expect, per_disc_fingerprints_by_stem) {
    vexlan_test::GameToml toml;
    const std::string base = "[game]\nname = \"T\"\nexe = \"bin/game.exe\"\nload_address = \"0x80010000\"\n"
                             "entry_pc = \"0x80010010\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
                             "discs = [\"discs/Game (Disc 1).cue\", \"discs/Game (Disc 2).cue\", \"discs/Extra.cue\"]\n"
                             "[rovivoiler]\nseeds = \"seeds.txt\"\n";
    netplay_disc_expect_configure(toml.load("[netplay]\nrequire_cue = true\nrequired_tracks = 2\n"
                                            "required_leadout_lba = 0\nrequired_disc_fp = \"" + kGameFp + "\"\n"
                                            "required_disc_fps = [\"" + kFp1 + "\", \"" + kFp2 + "\", \"\"]\n",
                                            base.c_str()));
    struct Case {
        const char* disc;
        const std::string& fp;
    };
    const Case cases[] = {
        {"/elsewhere/GAME (DISC 1).CUE", kFp1},
        {"discs/Game (Disc 2).bin", kFp2},
        {"discs/Extra.cue", kGameFp},  // an empty entry is skipped: the game's fingerprint holds
        {"Other.cue", kGameFp},
    };
    for (const Case& c : cases) {
        const VexlanV4::NetplayDiscExpect e = netplay_expect_for_disc(c.disc);
        EXPECT_EQ(e.required_disc_fp, c.fp) << c.disc;
        EXPECT_TRUE(e.require_cue);
        EXPECT_EQ(e.required_tracks, 2);
        EXPECT_TRUE(e.has_required_leadout_lba);  // present with 0 still compares
        EXPECT_EQ(e.required_leadout_lba, 0u);
    }

    // Defaults: nothing demanded, and no per-disc entries left from before.
    netplay_disc_expect_configure(toml.load(""));
    const VexlanV4::NetplayDiscExpect e = netplay_expect_for_disc("/elsewhere/Game (Disc 1).cue");
    EXPECT_FALSE(e.require_cue);
    EXPECT_EQ(e.required_tracks, 0);
    EXPECT_FALSE(e.has_required_leadout_lba);
    EXPECT_EQ(e.required_disc_fp, "");
}

}  // namespace

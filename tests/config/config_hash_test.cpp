#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "game_toml_fixture.h"

using namespace VexlanV4;
using vexlan_test::GameToml;

namespace {

uint32_t hash_of(const std::string& toml) {
    GameToml g;
    return overlay_codegen_config_hash(g.load(toml));
}

const char* const kPatchA = "[[rovivoiler.patch]]\nid='a'\naddress='0x80010000'\nexpected='1'\nreplacement='2'\n";
const char* const kPatchB = "[[rovivoiler.patch]]\nid='b'\naddress='0x80010004'\nexpected='3'\nreplacement='4'\n";
const char* const kKeepA = "[[widescreen.cull.keep]]\naddress='0x80010000'\nexpected='0x28000000'\nresult=0\n";
const char* const kKeepB = "[[widescreen.cull.keep]]\naddress='0x80010008'\nexpected='0x28000000'\nresult=1\n";

}  // namespace

// The value names overlay cache directories: it must not drift between builds. The pinned value was computed
// independently of this code from the feeding order of the defaults.
TEST(overlay_config_hash, defaults_are_pinned) {
    EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), 0xBF841B51u);
    EXPECT_EQ(hash_of(""), 0xBF841B51u);
}

TEST(overlay_config_hash, order_duplicates_and_aliases) {
    EXPECT_EQ(hash_of(std::string(kPatchA) + kPatchB), hash_of(std::string(kPatchB) + kPatchA));
    EXPECT_EQ(hash_of(std::string("[widescreen]\n") + kKeepA + kKeepB), hash_of(std::string("[widescreen]\n") + kKeepB + kKeepA));
    EXPECT_EQ(hash_of("[widescreen.cull]\nbias_sites=['1','2']\n"), hash_of("[widescreen.cull]\nbias_sites=['2','1','2']\n"));
    // Batch functions keep their duplicates.
    const std::string batch = "load_charge_batch = true\nload_charge_batch_funcs = ";
    GameToml g;
    const uint32_t once = overlay_codegen_config_hash(g.load("", (std::string(vexlan_test::kGameTomlBase) + batch + "['1']\n").c_str()));
    const uint32_t twice = overlay_codegen_config_hash(g.load("", (std::string(vexlan_test::kGameTomlBase) + batch + "['1','1']\n").c_str()));
    EXPECT_NE(once, twice);

    // Masked steps hash KSEG0 and KUSEG forms alike; unmasked ones do not.
    std::string kuseg = kPatchA;
    kuseg.replace(kuseg.find("0x80010000"), 10, "0x00010000");
    EXPECT_EQ(hash_of(kPatchA), hash_of(kuseg));
    std::string keep_kuseg = kKeepA;
    keep_kuseg.replace(keep_kuseg.find("0x80010000"), 10, "0x00010000");
    EXPECT_NE(hash_of(std::string("[widescreen]\n") + kKeepA), hash_of("[widescreen]\n" + keep_kuseg));

    // An empty non-empty-only list feeds nothing; an always list feeds its label and count.
    EXPECT_EQ(hash_of("[widescreen.cull]\nbias_lower_sites=[]\n"), hash_of(""));
    EXPECT_EQ(hash_of("[widescreen.cull]\nbias_sites=[]\n"), hash_of(""));
    EXPECT_NE(hash_of("[widescreen.cull]\nbias_lower_sites=['1']\n"), hash_of("[widescreen.cull]\nbias_sites=['1']\n"));
}

TEST(overlay_config_hash, clip_width_and_cone_offsets) {
    GameConfig a, b;
    a.clip_edge_x_load_sites = b.clip_edge_x_load_sites = {0x80010000};
    a.screen_w_imms = {0x170, 0x140};
    b.screen_w_imms = {0x140, 0x170};  // same word set, different first entry: the clip width differs
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    b.clip_edge_width = 0x170;
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));

    GameConfig c;
    c.aspect_cone_forward_offsets = {2, 0, 4};
    EXPECT_NE(overlay_codegen_config_hash(c), overlay_codegen_config_hash(GameConfig{}));
    // Fields the hash does not cover leave it alone.
    c = GameConfig{};
    c.name = "other";
    c.runtime.guest_cycle_scale = 4;
    c.hot_funcs = {1, 2};
    EXPECT_EQ(overlay_codegen_config_hash(c), overlay_codegen_config_hash(GameConfig{}));
}

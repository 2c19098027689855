// game.toml's instruction-checked cull sites, angles and aspect cone reach the widescreen engine's tables.
#include "config/widescreen_push.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game_toml_fixture.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_insn_sites.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "runtime/ws_interp_hooks.h"

namespace {

TEST(widescreen_push, instruction_checked_sites_reach_the_engine_with_their_words) {
    const uint32_t bne = 0x15000010u, sltu = 0x0109102Bu, slti = 0x29020140u, slt = 0x0109102Au,
                   lui = 0x3C020140u, angle = 0x24080200u;
    const std::string toml = fmt::format(R"(
[widescreen]
[[widescreen.signed_x_bound]]
address = "0x80011000"
expected = "0x{:08X}"
[widescreen.cull]
[[widescreen.cull.masked_reject]]
address = "0x80011004"
expected = "0x{:08X}"
reject_mask = "0x1"
[[widescreen.cull.packed_x]]
address = "0x80011008"
expected = "0x{:08X}"
[[widescreen.cull.keep]]
address = "0x8001100C"
expected = "0x{:08X}"
result = 0
[[widescreen.cull.scale]]
address = "0x80011010"
expected = "0x{:08X}"
operand = "rt"
half_extent = 120
[[widescreen.cull.angle]]
address = "0x80011014"
expected = "0x{:08X}"
[widescreen.cull.aspect_cone]
forward_addr = "0x80100000"
object_type_offset = 2
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
queue_count_addrs = ["0x80100010", "0x80100012", "0x80100014"]
queue_capacities = [10, 20, 30]
queue_type_masks = ["1", "2", "4"]
[[widescreen.cull.aspect_cone.sites]]
address = "0x80011018"
expected = "0x{:08X}"
cosine_threshold = 900
)",
                                         lui, bne, sltu, slti, slt, angle, slt);
    vexlan_test::GameToml g;
    push_widescreen_config(g.load(toml));
    EXPECT_EQ(g_ws_interp_hooks_active, 1);
    EXPECT_EQ(gpu_ws_insn_site_total(), 5);
    EXPECT_EQ(psx_ws_is_cull_w_imm(0x141), 1);  // the default screen-width immediates
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x00011000u, lui), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x00011000u, lui + 1), 0);
    uint32_t out = 0;
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80011008u, sltu, 0, 1, &out), 1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x8001100Cu, slti, 1, nullptr), 1);
    EXPECT_EQ(psx_ws_cull_scale_site(0x80011010u, slt, 1, 2, &out), 1);
    EXPECT_EQ(psx_ws_angle_site(0x80011014u, angle, nullptr), 1);
    EXPECT_EQ(psx_ws_aspect_cone_site(nullptr, 0x80011018u, slt, 1, nullptr), 1);
    EXPECT_EQ(psx_ws_aspect_cone_site(nullptr, 0x80011018u, slti, 1, nullptr), 0);
    GpuWsAspectConeSiteStats stats;
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80011018u, &stats), 1);

    // A game.toml without the tables empties them again.
    push_widescreen_config(g.load(""));
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x00011000u, lui), 0);
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80011008u, sltu, 0, 1, &out), 0);
    EXPECT_EQ(psx_ws_angle_site(0x80011014u, angle, nullptr), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80011018u, &stats), 0);
    EXPECT_EQ(gpu_ws_insn_site_total(), 0);
}

}  // namespace

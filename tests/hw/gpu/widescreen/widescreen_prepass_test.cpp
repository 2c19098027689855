// The UI prepass over an ordering table in guest RAM and the auto-UI squeeze it drives: HUD sprites of the top layer
// are grouped and squeezed about their screen edges under 16:9, the 3D layer below is left alone, and a node the game
// rewrites before it is drawn drops the prepass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"

extern "C" uint64_t s_frame_count;

using gpu_test::xy;

namespace {

constexpr uint32_t kTable = 0x00010000;  // physical address of the first node

// Writes nodes one after another from kTable, each linked to the next; returns the address of every node.
std::vector<uint32_t> write_list(const std::vector<std::vector<uint32_t>>& nodes) {
    std::vector<uint32_t> at;
    uint32_t a = kTable;
    for (const auto& words : nodes) {
        at.push_back(a);
        a += 4 * uint32_t(1 + words.size());
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        const uint32_t next = i + 1 < nodes.size() ? at[i + 1] : 0xFFFFFF;
        psx_write_word_raw(0x80000000u | at[i], uint32_t(nodes[i].size()) << 24 | next);
        for (size_t k = 0; k < nodes[i].size(); k++)
            psx_write_word_raw(0x80000000u | (at[i] + 4 + 4 * uint32_t(k)), nodes[i][k]);
    }
    return at;
}

// What the DMA engine does with a list: the prepass, then every node checked and its words sent with their address.
std::vector<std::string> run_list() {
    gpu_test::calls().clear();
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(kTable);
    for (uint32_t a = kTable; a != 0xFFFFFF;) {
        const uint32_t header = psx_peek_word_untraced(a);
        const uint32_t n = header >> 24;
        gpu_ws_validate_linked_list_header(a, header);
        gpu_ws_validate_linked_list_node(a, n);
        gpu_set_gp0_linked_list_node(a, n);
        for (uint32_t i = 0; i < n; i++) {
            gpu_set_gp0_source(a + 4 + 4 * i);
            gpu_write_gp0(psx_peek_word_untraced(a + 4 + 4 * i));
        }
        a = header & 0xFFFFFF;
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_ws_end_linked_list();
    return gpu_test::calls_named({"tex_rect", "scaled_rect", "flat_tri"});
}

// A tilted flat quad of the 3D layer (rank 0), then the HUD layer (rank 1): two 32 x 16 panels side by side at the
// top left and a 16 x 16 sprite at the bottom right.
std::vector<std::vector<uint32_t>> frame() {
    return {{},
            {0x28808080, xy(100, 100), xy(200, 90), xy(110, 180), xy(210, 170)},
            {},
            {0x64808080, xy(8, 8), 0, xy(32, 16), 0x64808080, xy(40, 8), 0, xy(32, 16), 0x7C808080, xy(280, 200), 0}};
}

struct widescreen_prepass : ::testing::Test {
    void SetUp() override {
        s_frame_count = 900;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);
        gpu_test::gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u});
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_auto_ui_in_place(0);
    }
    static void wide() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
    }
};

const std::vector<std::string> kPlain = {
    "flat_tri 100 100 200 90 110 180 16912", "flat_tri 110 180 200 90 210 170 16912",
    "tex_rect 8 8 32 16 0 0 0 0 0", "tex_rect 40 8 32 16 0 0 0 0 0", "tex_rect 280 200 16 16 0 0 0 0 0"};

TEST_F(widescreen_prepass, hud_sprites_of_the_top_layer_keep_their_anchors) {
    write_list(frame());
    EXPECT_EQ(run_list(), kPlain) << "widescreen off";
    wide();
    EXPECT_EQ(run_list(), (std::vector<std::string>{"flat_tri 100 100 200 90 110 180 16912",
                                                    "flat_tri 110 180 200 90 210 170 16912",
                                                    "scaled_rect 6 8 24 16 0 0 32 16 0 0 0",
                                                    "scaled_rect 30 8 24 16 0 0 32 16 0 0 0",
                                                    "scaled_rect 290 200 12 16 0 0 16 16 0 0 0"}));
    GpuWsPrepassStats st;
    gpu_ws_get_prepass_stats(&st);
    EXPECT_EQ(st.items, 3);
    EXPECT_EQ(st.rank, 1);
    EXPECT_EQ(st.reject[1], 1u) << "the tilted quad is not axis-aligned";
    EXPECT_EQ(st.reject[5], 1u) << "and was dropped with its lower rank";
    EXPECT_EQ(st.transforms, 3u);

    // In place: each group about its own centre (the panels' 8..72 about 40, the sprite about 288).
    gpu_ws_set_auto_ui_in_place(1);
    EXPECT_EQ(run_list(), (std::vector<std::string>{"flat_tri 100 100 200 90 110 180 16912",
                                                    "flat_tri 110 180 200 90 210 170 16912",
                                                    "scaled_rect 16 8 24 16 0 0 32 16 0 0 0",
                                                    "scaled_rect 40 8 24 16 0 0 32 16 0 0 0",
                                                    "scaled_rect 282 200 12 16 0 0 16 16 0 0 0"}));
    gpu_ws_set_auto_ui_in_place(0);

    // A menu frame (not gameplay) and a list with every primitive before its first empty node: nothing squeezed.
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(run_list(), kPlain);
    gpu_ws_set_full_2d(1);
    auto unranked = frame();
    unranked.erase(unranked.begin());
    unranked.erase(unranked.begin() + 1);
    write_list(unranked);
    gpu_test::calls().clear();
    const auto drawn = run_list();
    EXPECT_EQ(drawn, std::vector<std::string>(kPlain.begin(), kPlain.end()));
}

TEST_F(widescreen_prepass, ui_groups_json_reports_the_prepass_and_stops_at_the_buffer_end) {
    write_list(frame());
    wide();
    run_list();
    char buf[4096];
    const int n = psx_ws_ui_groups_json(buf, int(sizeof buf));
    const std::string j(buf, size_t(n));
    EXPECT_EQ(size_t(n), std::strlen(buf));
    EXPECT_EQ(j.find(' '), std::string::npos);
    EXPECT_EQ(j.rfind("\"active\":1,\"squash\":1,\"dense\":0,\"rank\":1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
                      "\"rejected\":{\"opcode\":0,\"not_axis\":1,",
                      0),
              0u)
        << j;
    EXPECT_NE(j.find("\"n\":3,\"rank_dropped\":[{\"op\":\"28\",\"rank\":0,"), std::string::npos) << j;
    EXPECT_NE(j.find("{\"i\":2,\"op\":\"7c\","), std::string::npos) << j;
    EXPECT_NE(j.find("\"x\":280,\"w\":16,\"y\":200,\"h\":16,\"band\":8,\"family\":2,"), std::string::npos) << j;
    EXPECT_EQ(j.back(), ']');

    char small[100];
    const int m = psx_ws_ui_groups_json(small, int(sizeof small));
    EXPECT_EQ(m, 99);
    EXPECT_EQ(std::string(small, size_t(m)), j.substr(0, size_t(m)));
    EXPECT_EQ(psx_ws_ui_groups_json(nullptr, 10), 0);
}

// The engine's debug record reads the auto-UI block from the prepass that ran over the list.
TEST_F(widescreen_prepass, the_debug_record_carries_the_prepass_rank_and_auto_ui_counters) {
    const auto without = [](std::vector<size_t> gone) {
        auto nodes = frame();
        for (auto at = gone.rbegin(); at != gone.rend(); ++at) nodes.erase(nodes.begin() + long(*at));
        return nodes;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> nodes;
        int32_t rank;
        uint64_t transforms;
    } cases[] = {
        {"two layers", frame(), 1, 3},
        {"the HUD on the first layer", without({0}), 0, 3},
        {"no empty node", without({0, 2}), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_list(c.nodes);
        wide();  // also zeroes the auto-UI counters
        run_list();
        GpuWsDebug d;
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.auto_ui_configured, 1);
        EXPECT_EQ(d.auto_ui_in_place, 0);
        EXPECT_EQ(d.auto_ui_dense, 0);
        EXPECT_EQ(d.ot_rank, c.rank);
        EXPECT_EQ(d.auto_ui_candidates, c.transforms) << "each HUD primitive found its item once";
        EXPECT_EQ(d.auto_ui_transforms, c.transforms);
    }
    gpu_ws_set_auto_ui_in_place(1);
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui_in_place, 1);

    // Widescreen off: nothing configured, nothing active, nothing widened, no view; the switches still read back.
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_get_debug(&d);
    const int32_t off[] = {d.configured,     d.active,    d.present_native_43, d.nw_extra,          d.view_left,
                           d.view_right,     d.view_shift, d.view_padding_left, d.view_padding_right, d.mode};
    for (int32_t v : off) EXPECT_EQ(v, 0);
    EXPECT_EQ(d.auto_ui_configured, 1);
    EXPECT_EQ(d.squash_num, d.squash_den);
}

TEST_F(widescreen_prepass, a_node_rewritten_after_the_prepass_drops_it) {
    wide();
    const std::vector<uint32_t> at = write_list(frame());
    gpu_test::calls().clear();
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(kTable);
    // The game moves its first panel before the list executes.
    psx_write_word_raw(0x80000000u | (at[3] + 8), xy(12, 8));
    for (uint32_t a = kTable; a != 0xFFFFFF;) {
        const uint32_t header = psx_peek_word_untraced(a);
        gpu_ws_validate_linked_list_header(a, header);
        gpu_ws_validate_linked_list_node(a, header >> 24);
        for (uint32_t i = 0; i < header >> 24; i++) {
            gpu_set_gp0_source(a + 4 + 4 * i);
            gpu_write_gp0(psx_peek_word_untraced(a + 4 + 4 * i));
        }
        a = header & 0xFFFFFF;
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
    GpuWsPrepassStats st;
    gpu_ws_get_prepass_stats(&st);
    EXPECT_EQ(st.items, 0);
    EXPECT_EQ(st.stale_why[4], 1u) << "payload fingerprint differs";
    EXPECT_EQ(st.stale_addr, at[3]);
    EXPECT_EQ(gpu_test::calls_named({"tex_rect", "scaled_rect"}),
              (std::vector<std::string>{"tex_rect 12 8 32 16 0 0 0 0 0", "tex_rect 40 8 32 16 0 0 0 0 0",
                                        "tex_rect 280 200 16 16 0 0 0 0 0"}));

    // A command whose words differ from its item when it is drawn (sent outside the list walk) also drops it.
    write_list(frame());
    gpu_ws_prepass_linked_list(kTable);
    gpu_ws_get_prepass_stats(&st);
    ASSERT_EQ(st.items, 3);
    gpu_set_gp0_source(at[3] + 4);
    for (uint32_t w : {0x64808080u, xy(9, 8), 0u, xy(32, 16)}) gpu_write_gp0(w);
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_ws_get_prepass_stats(&st);
    EXPECT_EQ(st.items, 0);
    EXPECT_EQ(st.stale_why[0], 1u);
}

TEST_F(widescreen_prepass, a_centred_hud_block_of_a_projection_split_screen_is_drawn_in_both_halves) {
    // The HUD layer also holds a 16 x 16 sprite straddling the centre column.
    auto nodes = frame();
    for (uint32_t w : {0x7C808080u, xy(152, 100), 0u}) nodes.back().push_back(w);
    write_list(nodes);
    wide();
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    const std::vector<std::string> corners = {"scaled_rect 6 8 24 16 0 0 32 16 0 0 0",
                                              "scaled_rect 30 8 24 16 0 0 32 16 0 0 0",
                                              "scaled_rect 290 200 12 16 0 0 16 16 0 0 0"};
    auto with = [&](std::vector<std::string> centre) {
        std::vector<std::string> all = {"flat_tri 100 100 200 90 110 180 16912",
                                        "flat_tri 110 180 200 90 210 170 16912"};
        all.insert(all.end(), corners.begin(), corners.end());
        all.insert(all.end(), centre.begin(), centre.end());
        return all;
    };
    // Squeezed about the centre (152 -> 154, width 12), then a quarter of the display to each side.
    const auto twice = with({"scaled_rect 74 100 12 16 0 0 16 16 0 0 0", "scaled_rect 234 100 12 16 0 0 16 16 0 0 0"});
    const auto once = with({"scaled_rect 154 100 12 16 0 0 16 16 0 0 0"});
    EXPECT_EQ(run_list(), twice);
    EXPECT_EQ(ws_shared_ui_copy, -1);

    struct Case {
        const char* what;
        uint8_t left_age;
        uint32_t gate_value, draw_right;
        const std::vector<std::string>* drawn;
    } cases[] = {
        {"split gated", 0, 5, 319, &twice},
        {"left half not drawn for 9 frames", 9, 5, 319, &once},
        {"guest gate fails", 0, 6, 319, &once},
        {"drawn into a half-width area", 0, 5, 159, nullptr},
    };
    const uint32_t gate_addr = 0x00020000, gate_values[] = {5};
    gpu_ws_set_local_viewport_state_gate(gate_addr, gate_values, 1);
    for (const Case& c : cases) {
        split_recent_left_age = c.left_age;
        psx_write_word_raw(0x80000000u | gate_addr, c.gate_value);
        gpu_test::gp0({0xE4000000 | (239u << 10) | c.draw_right});
        const auto drawn = run_list();
        if (c.drawn) {
            EXPECT_EQ(drawn, *c.drawn) << c.what;
        } else {
            EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "scaled_rect 154 100 12 16 0 0 16 16 0 0 0"), 1)
                << c.what;
        }
    }
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    split_recent_left_age = split_recent_right_age = 255;
}

TEST_F(widescreen_prepass, group_assignment_joins_neighbours_and_families) {
    struct Case {
        const char* what;
        WsUiGroupBox a, b;
        bool consecutive, joined;
    } cases[] = {
        {"same family 24 apart", {1, 0, 10, 0, 10, 0, 0}, {1, 34, 10, 50, 10, 0, 0}, false, true},
        {"same family 25 apart", {1, 0, 10, 0, 10, 0, 0}, {1, 35, 10, 0, 10, 0, 0}, true, false},
        {"next box 20 apart, 4 lines below", {1, 0, 10, 0, 10, 0, 0}, {2, 30, 10, 14, 10, 0, 0}, true, true},
        {"next box 20 apart, 5 lines below", {1, 0, 10, 0, 10, 0, 0}, {2, 30, 10, 15, 10, 0, 0}, true, false},
        {"later box 20 apart", {1, 0, 10, 0, 10, 0, 0}, {2, 30, 10, 0, 10, 0, 0}, false, false},
        {"overlapping columns, 4 lines apart", {1, 0, 10, 0, 10, 0, 0}, {2, 5, 10, 14, 10, 0, 0}, true, true},
    };
    for (const Case& c : cases) {
        // A far-away box between them makes b not the next one.
        WsUiGroupBox boxes[3] = {c.a, c.b, {9, 300, 5, 200, 5, 0, 0}};
        if (!c.consecutive) std::swap(boxes[1], boxes[2]);
        const int b = c.consecutive ? 1 : 2;
        ws_ui_group_assign(boxes, 3, 320, 0, 0);
        EXPECT_EQ(boxes[0].root == boxes[b].root, c.joined) << c.what;
    }
    WsUiGroupBox dense[2] = {{1, 0, 10, 0, 10, 0, 0}, {1, 300, 10, 0, 10, 0, 0}};
    ws_ui_group_assign(dense, 2, 320, 1, 0);
    EXPECT_EQ(dense[0].anchor_x, 160);
    EXPECT_EQ(dense[1].root, 1u);
}

}  // namespace

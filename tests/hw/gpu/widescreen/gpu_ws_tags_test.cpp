// The widescreen engine's packet tables beside the HUD anchors: which packets each tagger accepts, how long a tag
// lives, a rewritten packet, the roles mods give packets, the backdrop gate and the tag statistics.
#include "hw/gpu/widescreen/gpu_ws_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/hw/gpu/gpu_test_backend.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t kPacket = 0x80004000u;

struct widescreen_tag_tables : ::testing::Test {
    void SetUp() override {
        s_frame_count = 900;
        gpu_test::fresh_draw_gpu();
        gpu_write_gp1(0x08000001);  // 320 x 240
        gpu_ws_tags_reset();
        native_wide();
    }
    void TearDown() override {
        g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_tags_reset();
    }
    static void native_wide() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);  // gameplay: not presented as 4:3
    }
    // Stores the packet (header and command words) at kPacket.
    static void store(const std::vector<uint32_t>& words) {
        psx_write_word_raw(kPacket, uint32_t(words.size()) << 24 | 0xFFFFFF);
        for (size_t i = 0; i < words.size(); i++) psx_write_word_raw(kPacket + 4 + 4 * uint32_t(i), words[i]);
    }
    // Makes these words the executing GP0 command, delivered from the packet.
    static void executing(const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++) g_gpu.gp0_cmd_buf[i] = words[i];
        g_gpu.gp0_cmd_source_addr = (kPacket + 4) & 0x1FFFFFFFu;
    }
    static int32_t found(WsTagKind kind, float* value = nullptr) { return ws_executing_packet_tag(kind, value); }
};

const std::vector<uint32_t> kFlatQuad = {0x28FFFFFF, 0, 0x00000140, 0x00F00000, 0x00F00140};
const std::vector<uint32_t> kSemiQuad = {0x2AFFFFFF, 0, 0x00000140, 0x00F00000, 0x00F00140};
const std::vector<uint32_t> kShadedQuad = {0x38FFFFFF, 0, 0xFF, 0x140, 0xFF, 0x00F00000, 0xFF, 0x00F00140};
std::vector<uint32_t> textured_rect(uint32_t op, uint32_t u, uint32_t w, uint32_t h) {
    return {op << 24 | 0x808080, 0x00100010, u, h << 16 | w};
}

TEST_F(widescreen_tag_tables, each_tagger_accepts_only_its_primitives) {
    using Tag = void (*)(uint32_t);
    const auto repeat4 = [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 4); };
    const auto radial2 = [](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, 2.0f); };
    struct Case {
        const char* what;
        Tag tag;
        WsTagKind kind;
        std::vector<uint32_t> words;
        bool stored;
        float value;
    };
    const Case cases[] = {
        {"background opaque quad", gpu_ws_tag_background_prim, WsTagKind::background, kFlatQuad, true, 0},
        {"background semi-transparent quad", gpu_ws_tag_background_prim, WsTagKind::background, kSemiQuad, false, 0},
        {"background textured rectangle", gpu_ws_tag_background_prim, WsTagKind::background,
         textured_rect(0x64, 0, 64, 64), true, 0},
        {"background flat rectangle", gpu_ws_tag_background_prim, WsTagKind::background,
         {0x60FFFFFF, 0, 0x00100010}, false, 0},
        {"reveal clear rectangle", gpu_ws_tag_black_reveal_rect, WsTagKind::reveal_clear,
         textured_rect(0x65, 0, 8, 8), true, 0},
        {"reveal clear quad", gpu_ws_tag_black_reveal_rect, WsTagKind::reveal_clear, kFlatQuad, false, 0},
        {"repeat 4", repeat4, WsTagKind::repeat_rect, textured_rect(0x64, 0, 256, 511), true, 4},
        {"repeat 300 wide", repeat4, WsTagKind::repeat_rect, textured_rect(0x64, 0, 300, 8), false, 0},
        {"repeat past U 255", repeat4, WsTagKind::repeat_rect, textured_rect(0x64, 250, 16, 8), false, 0},
        {"repeat 512 high", repeat4, WsTagKind::repeat_rect, textured_rect(0x64, 0, 16, 512), false, 0},
        {"feedback 0x66", gpu_ws_tag_feedback_rect, WsTagKind::feedback_rect, textured_rect(0x66, 0, 8, 8), true, 1},
        {"feedback quad", gpu_ws_tag_feedback_rect, WsTagKind::feedback_rect, kFlatQuad, false, 0},
        {"screen mask 0x2A", gpu_ws_tag_screen_mask_quad, WsTagKind::screen_mask, kSemiQuad, true, 0},
        {"screen mask shaded", gpu_ws_tag_screen_mask_quad, WsTagKind::screen_mask, kShadedQuad, false, 0},
        {"radial shaded quad", radial2, WsTagKind::radial_screen_mask, kShadedQuad, true, 2},
        {"radial rectangle", radial2, WsTagKind::radial_screen_mask, textured_rect(0x64, 0, 8, 8), false, 0},
    };
    for (const Case& c : cases) {
        gpu_ws_tags_reset();
        store(c.words);
        c.tag(kPacket);
        executing(c.words);
        float value = 0;
        EXPECT_EQ(found(c.kind, &value), int32_t(c.stored)) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }

    // Counts and factors out of range, and widescreen that is not native-wide wider than 4:3, store nothing.
    const std::vector<uint32_t> rect = textured_rect(0x64, 0, 16, 16);
    store(rect);
    executing(rect);
    for (int32_t count : {0, 4097}) {
        gpu_ws_tag_repeat_rect(kPacket, count);
        EXPECT_EQ(found(WsTagKind::repeat_rect), 0) << count;
    }
    store(kFlatQuad);
    executing(kFlatQuad);
    for (float factor : {0.5f, 65.0f, std::nanf("")}) {
        gpu_ws_tag_radial_screen_mask_quad(kPacket, factor);
        EXPECT_EQ(found(WsTagKind::radial_screen_mask), 0) << factor;
    }
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_tag_screen_mask_quad(kPacket);
    native_wide();
    EXPECT_EQ(found(WsTagKind::screen_mask), 0) << "projection mode";
}

TEST_F(widescreen_tag_tables, a_reset_forgets_the_tags_and_statistics_every_time) {
    store(kFlatQuad);
    executing(kFlatQuad);
    for (int round = 0; round < 2; round++) {
        gpu_ws_tag_background_prim(kPacket);
        EXPECT_EQ(found(WsTagKind::background), 1) << round;
        gpu_ws_tags_reset();
        EXPECT_EQ(found(WsTagKind::background), 0) << round;
        GpuWsTagStats hud{}, background{};
        gpu_ws_get_tag_stats(&hud, &background);
        EXPECT_EQ(background.tag_calls, 0u) << round;
        gpu_ws_tags_reset();  // nothing written since: the tables stay empty
        EXPECT_EQ(found(WsTagKind::background), 0) << round;
    }
}

TEST_F(widescreen_tag_tables, background_tags_gate_the_backdrop_for_two_frames_while_the_words_match) {
    store(kFlatQuad);
    executing(kFlatQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "untagged";
    EXPECT_EQ(gpu_ws_background_stretch_active(), 0);
    gpu_ws_tag_background_prim(kPacket);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
    for (int age = 0; age < 3; age++) {
        EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "frame +" << age;
        EXPECT_EQ(gpu_ws_background_stretch_active(), 1) << "frame +" << age;
        s_frame_count++;
    }
    EXPECT_EQ(gpu_ws_background_stretch_active(), 0) << "frame +3";
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "frame +3";

    // Retagged, then the command that executes is not the one tagged.
    gpu_ws_tag_background_prim(kPacket);
    executing(kSemiQuad);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    psx_write_word_raw(kPacket + 0x104, 0x02000000);  // a fill: not a drawing command
    gpu_ws_tag_background_prim(kPacket + 0x100);

    GpuWsTagStats hud, bg;
    gpu_ws_get_tag_stats(&hud, &bg);
    EXPECT_EQ(bg.tag_calls, 2u);
    EXPECT_EQ(bg.rejected, 1u);
    EXPECT_EQ(bg.hits, 3u);
    EXPECT_EQ(bg.mismatches, 1u);
    EXPECT_EQ(bg.last_tag_frame, 903u);
    EXPECT_EQ(bg.last_hit_frame, 902u);
    EXPECT_EQ(hud.tag_calls, 0u);

    // Off native-wide mode the background tags do not gate anything.
    executing(kFlatQuad);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
}

TEST_F(widescreen_tag_tables, textured_edges_and_the_phase_before_the_first_3d_primitive_make_backdrop) {
    const std::vector<uint32_t> textured_tri = {0x24808080, 0, 0, 0x00000140, 0, 0x00F00000, 0};
    const std::vector<uint32_t> rect = textured_rect(0x64, 0, 32, 32);
    struct Case {
        const char* what;
        int32_t edges, phase;
        bool shaded_this_frame, shaded_last_frame, world;
        const std::vector<uint32_t>* command;
        int32_t expected;
    } cases[] = {
        {"textured polygon with extended edges", 1, 0, true, false, false, &textured_tri, 2},
        {"a textured rectangle is no polygon", 1, 1, false, false, false, &rect, 1},
        {"before the frame's first 3D primitive", 0, 1, false, false, false, &kFlatQuad, 1},
        {"after it", 0, 1, true, false, false, &kFlatQuad, 0},
        {"3D only in the frame before", 0, 1, false, true, false, &kFlatQuad, 1},
        {"phase backdrop off: untagged", 0, 0, false, false, false, &kFlatQuad, 0},
        {"a world packet first", 1, 1, false, false, true, &textured_tri, 0},
    };
    for (const Case& c : cases) {
        s_frame_count += 10;
        gpu_ws_set_nw_textured_edges(c.edges, 150);
        gpu_ws_set_nw_phase_backdrop(c.phase);
        store(*c.command);
        if (c.world) gpu_ws_tag_world_primitive(kPacket, 1);
        if (c.shaded_last_frame) {
            s_frame_count--;
            ws_bg_phase_note(0x38);
            s_frame_count++;
        }
        if (c.shaded_this_frame) ws_bg_phase_note(0x30);
        ws_bg_phase_note(0x28);  // not 3D: the phase goes on
        executing(*c.command);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.expected) << c.what;
    }
    EXPECT_EQ(g_ws_tex_edge_pct, 150);

    // Phase and flat backdrops need the whole background composed, but only when configured wide.
    for (int flat = 0; flat < 2; flat++) {
        gpu_ws_set_nw_phase_backdrop(!flat);
        gpu_ws_set_nw_flat_backdrop(flat);
        EXPECT_EQ(gpu_ws_nw_flat_backdrop_enabled(), flat);
        EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1) << flat;
        gpu_ws_configure(4, 3, 0, 0, 2);
        EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0) << flat;
        native_wide();
    }
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
}

TEST_F(widescreen_tag_tables, roles_last_their_frame_and_a_world_packet_is_not_a_tagged_backdrop) {
    store(kFlatQuad);
    executing(kFlatQuad);
    int32_t side = 9, world = 9;
    EXPECT_EQ(ws_executing_role(&side, &world), 0);
    gpu_ws_tag_hud_primitive(kPacket, -5);
    gpu_ws_tag_world_primitive(kPacket, 1);
    ASSERT_EQ(ws_executing_role(&side, &world), 1);
    EXPECT_EQ(side, -1);
    EXPECT_EQ(world, 1) << "same frame: both kept";
    s_frame_count++;
    gpu_ws_tag_hud_primitive(kPacket, 3);
    ASSERT_EQ(ws_executing_role(&side, &world), 1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(world, 0) << "a new frame starts the role afresh";

    // A screen-tagged packet is backdrop until a mod marks it as world.
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_tag_screen_prim(kPacket, 0);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_ws_tag_world_primitive(kPacket, 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    s_frame_count += 3;
    EXPECT_EQ(ws_executing_role(nullptr, nullptr), 0) << "three frames later";
}

TEST_F(widescreen_tag_tables, hud_anchor_statistics_count_tags_hits_stale_and_rewritten_packets) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    const std::vector<uint32_t> box = {0x60FFFFFF, 0x001E00FA, 0x000A0028};
    store(box);
    gpu_ws_tag_hud_prim(kPacket, 1);
    psx_write_word_raw(kPacket + 0x104, 0x02000000);  // a fill: not a drawing command
    gpu_ws_tag_hud_prim(kPacket + 0x100, 1);
    executing(box);
    int32_t side = 0, projected = 0;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 1);
    executing({0x6000FF00, box[1], box[2]});
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 0);
    executing(box);
    s_frame_count += 3;
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), 0);
    GpuWsTagStats hud;
    gpu_ws_get_tag_stats(&hud, nullptr);
    EXPECT_EQ(hud.tag_calls, 1u);
    EXPECT_EQ(hud.rejected, 1u);
    EXPECT_EQ(hud.hits, 1u);
    EXPECT_EQ(hud.mismatches, 1u);
    EXPECT_EQ(hud.stale, 1u);
    EXPECT_EQ(hud.last_tag_frame, 900u);
    EXPECT_EQ(hud.last_hit_frame, 900u);
    GpuWsTagStats a{1, 1, 1, 1, 1, 1, 1}, b = a;
    gpu_ws_get_role_stats(&a, &b);
    EXPECT_EQ(a.tag_calls + b.hits + a.last_hit_frame, 0u);
}

}  // namespace

namespace {

// The debug server's selection replaces the backdrop test; matches are published per frame.
TEST_F(widescreen_tag_tables, the_debug_selection_alone_decides_the_backdrop_and_counts_its_matches) {
    const std::vector<uint32_t> tex_quad = {0x2C808080, 0, 0x12340000, 0x00F00000, 0x00150000, 0x00F00140, 0, 0x00F00140, 0};
    const std::vector<uint32_t> rect = textured_rect(0x64, 0x7F000000, 16, 16);
    struct Case {
        int32_t mode;
        uint32_t lo, hi, clut;
        int32_t quad, flat, textured_rectangle;  // expected answers
    } cases[] = {
        {1, kPacket & 0x1FFFFFFFu, (kPacket + 64) & 0x1FFFFFFFu, 0, 1, 1, 1},
        {1, (kPacket + 64) & 0x1FFFFFFFu, kPacket & 0x1FFFFFFFu, 0, 0, 0, 0},  // lo must be below hi
        {2, 0, 0, 0x1234, 1, 0, 0},
        {2, 0, 0, 0x7F00, 0, 0, 1},
        {3, 0, 0, 0x0015, 1, 0, 0},
        {4, 0, 0, 0, 0, 0, 0},
        {5, 0, 0, 0, 1, 0, 1},
        {6, 0, 0, 0, 1, 0, 1},
        {7, 0, 0, 0, 1, 1, 1},
        {8, 0, 0, 0, 0, 1, 0},
        {9, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_dbg_mode = c.mode, g_dbg_lo = c.lo, g_dbg_hi = c.hi, g_dbg_clut = c.clut;
        psx_ws_dbg_gate_frame_snapshot();
        executing(tex_quad);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.quad) << "mode " << c.mode;
        executing(kFlatQuad);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.flat) << "mode " << c.mode;
        executing(rect);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.textured_rectangle) << "mode " << c.mode;
        EXPECT_EQ(g_dbg_match_n, 0);  // published only at the frame's end
        psx_ws_dbg_gate_frame_snapshot();
        EXPECT_EQ(g_dbg_match_n, c.quad + c.flat + c.textured_rectangle) << "mode " << c.mode;
        EXPECT_EQ(g_dbg_match_tagged, 0);
    }
    // A tagged packet counts as a tagged match; the sources asked about this frame form the debug range.
    g_dbg_mode = 4;
    gpu_ws_configure(16, 9, 0, 0, 1);
    store(rect);
    executing(rect);
    gpu_ws_tag_screen_prim(kPacket, 0);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_tagged, 1);
    EXPECT_EQ(g_bdg_src_lo, (kPacket + 4) & 0x1FFFFFFFu);
    s_frame_count++;
    g_gpu.gp0_cmd_source_addr = (kPacket + 0x104) & 0x1FFFFFFFu;
    psx_ws_prim_in_backdrop();
    g_gpu.gp0_cmd_source_addr = (kPacket + 0x84) & 0x1FFFFFFFu;
    psx_ws_prim_in_backdrop();
    EXPECT_EQ(g_bdg_src_lo, (kPacket + 0x84) & 0x1FFFFFFFu);  // a new frame forgets the old range
    EXPECT_EQ(g_bdg_src_hi, (kPacket + 0x104) & 0x1FFFFFFFu);
    g_dbg_mode = 0;
    psx_ws_dbg_gate_frame_snapshot();
}

// The census marks the primitives that carry a current screen tag when they are drawn.
TEST_F(widescreen_tag_tables, the_census_marks_tagged_primitives) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    const std::vector<uint32_t> box = {0x60FFFFFF, 0x001E00FA, 0x000A0028};
    store(box);
    gpu_ws_tag_screen_prim(kPacket, 320);
    struct Case {
        const char* name;
        uint32_t source;
        uint64_t frames_later;
        uint8_t tagged;
    } cases[] = {
        {"the tagged packet", kPacket + 4, 0, 1},
        {"another packet", kPacket + 0x104, 0, 0},
        {"the tagged packet two frames on", kPacket + 4, 2, 1},
        {"the tag three frames old", kPacket + 4, 3, 0},
    };
    const uint64_t tagged_at = s_frame_count;
    gpu_ws_census_set(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_frame_count = tagged_at + c.frames_later;
        const uint64_t seq = gpu_ws_census_seq();
        gpu_set_gp0_source(c.source);
        for (uint32_t w : box) gpu_write_gp0(w);
        ASSERT_EQ(gpu_ws_census_seq(), seq + 1);
        EXPECT_EQ(ws_census[seq % kWsCensusRecords].tagged, c.tagged);
    }
    gpu_ws_census_set(0);
    gpu_set_gp0_source(0xFFFFFFFFu);
}

}  // namespace

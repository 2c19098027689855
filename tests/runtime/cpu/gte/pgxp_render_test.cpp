// A textured triangle read from a packet in RAM whose first vertex jitters below a pixel between frames, drawn by
// the software rasterizer at 2x: with geometry correction the internal-resolution picture follows the jitter, with
// texture correction the texels follow the depths, and with both off every pixel is what it was without shadows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/gpu_sw_renderer.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "render/gpu_gl_renderer.h"
#include "runtime/cpu/gte/gte_fg_source.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "runtime/cpu/mips_decode.h"

namespace {

constexpr uint32_t kPacket = 0x80002000u;
constexpr uint32_t kPage = 8u | 2u << 7;  // x 512, 15-bit texels
constexpr int kTexX = 512;

constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }

struct Picture {
    std::vector<uint16_t> vram, hires;
    bool operator==(const Picture& o) const { return vram == o.vram && hires == o.hires; }
};

class pgxp_render : public ::testing::Test {
protected:
    void SetUp() override {
        vexlan_test::boot_bus();
        gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        ASSERT_EQ(gr_set_scale(2), 2);
        write({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
        // A 64x64 texture whose texels all differ along u and v.
        std::vector<uint32_t> upload = {0xA0000000, xy(kTexX, 0), xy(64, 64)};
        for (int i = 0; i < 64 * 64; i += 2) {
            auto texel = [](int n) { return uint32_t(((n % 64) * 0x21 + (n / 64) * 0x401) & 0x7FFF); };
            upload.push_back(texel(i) | texel(i + 1) << 16);
        }
        for (uint32_t w : upload) gpu_write_gp0(w);
    }
    void TearDown() override {
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_enabled(0);
        gr_set_scale(1);
    }
    static void write(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    // The packet's vertex words get shadows from SWC2: vertex 0 at x0 (pixels), the others on whole pixels.
    static void shadow_packet(const uint32_t* packet, double x0) {
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        const int index[3] = {1, 3, 5};
        const uint16_t depth[3] = {100, 200, 400};
        for (int n = 0; n < 3; ++n) {
            const uint32_t w = packet[index[n]];
            const int32_t x = n == 0 ? int32_t(x0 * 65536) : int16_t(w) * 65536;
            pgxp_test_seed_gte_sxy(2, w, x, int16_t(w >> 16) * 65536, depth[n], 1);
            psx_pgxp_cop2(&cpu, uint32_t(MIPS_OP_SWC2) << 26 | 14u << 16, w, kPacket + 4u * index[n]);
        }
    }
    // Clears the area and draws the packet as DMA would hand it over: each word with its guest address.
    static Picture draw(const uint32_t* packet, int words = 7) {
        write({0x02000000, xy(0, 0), xy(256, 256)});
        for (int i = 0; i < words; ++i) {
            gpu_set_gp0_source(kPacket + 4u * i);
            gpu_write_gp0(packet[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
        Picture p;
        const uint16_t* vram = gpu_get_vram();
        for (int y = 0; y < 256; ++y) p.vram.insert(p.vram.end(), vram + y * 1024, vram + y * 1024 + 256);
        int32_t w = 0, h = 0;
        const uint16_t* hr = sw_hires_surface(&w, &h);
        for (int y = 0; y < 512; ++y) p.hires.insert(p.hires.end(), hr + y * w, hr + y * w + 512);
        return p;
    }
    const uint32_t packet[7] = {0x25000000, xy(20, 20), 0, xy(200, 30), kPage << 16 | 63u, xy(40, 180), 63u << 8};
};

TEST_F(pgxp_render, a_jittering_vertex_moves_the_picture_only_with_geometry_correction) {
    const Picture plain = draw(packet);  // no shadows at all: today's picture

    gte_geometry_correction_set(1);
    ASSERT_TRUE(pgxp_active());
    shadow_packet(packet, 20.1);
    const Picture a = draw(packet);
    shadow_packet(packet, 20.45);
    const Picture b = draw(packet);
    EXPECT_NE(a.hires, b.hires) << "the sub-pixel move shows at 2x";
    EXPECT_EQ(a.vram, plain.vram) << "VRAM stays the console's";
    EXPECT_EQ(b.vram, plain.vram);

    gte_geometry_correction_set(0);
    shadow_packet(packet, 20.45);  // PGXP is off now: nothing is recorded, nothing is looked up
    EXPECT_TRUE(draw(packet) == plain);
}

TEST_F(pgxp_render, texture_correction_follows_the_vertex_depths) {
    const Picture plain = draw(packet);
    gpu_texture_correction_set(1);
    ASSERT_TRUE(pgxp_active());
    shadow_packet(packet, 20.0);
    const uint32_t before = sw_perspective_triangle_count();
    const Picture corrected = draw(packet);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    EXPECT_NE(corrected.vram, plain.vram);

    gpu_texture_correction_set(0);
    EXPECT_FALSE(pgxp_enabled());
    EXPECT_TRUE(draw(packet) == plain) << "switched off, every pixel is as without shadows";
}

TEST_F(pgxp_render, perspective_weights_are_relative_to_the_nearest_vertex) {
    static float q[3];
    static gpu_backend_ops spy = [] {
        gpu_backend_ops t = SW_BACKEND;
        t.set_perspective_triangle = [](int valid, float q0, float q1, float q2) {
            if (valid) q[0] = q0, q[1] = q1, q[2] = q2;
            SW_BACKEND.set_perspective_triangle(valid, q0, q1, q2);
        };
        return t;
    }();
    gr_set_backend_ops(&spy, GR_BACKEND_SOFTWARE);
    gpu_texture_correction_set(1);
    shadow_packet(packet, 20.0);  // depths 100, 200, 400
    draw(packet);
    EXPECT_FLOAT_EQ(q[0], 1.0f);
    EXPECT_FLOAT_EQ(q[1], 0.5f);
    EXPECT_FLOAT_EQ(q[2], 0.25f);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
}

// A textured quad shaped like a sprite is one rectangle, unless the geometry engine projected all four corners: then
// it is two triangles, so its corners keep their sub-pixel positions.
TEST_F(pgxp_render, a_sprite_shaped_quad_from_projected_corners_is_drawn_as_triangles) {
    static int rects, triangles;
    static gpu_backend_ops spy = [] {
        gpu_backend_ops t = SW_BACKEND;
        t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, int cx, int cy, int page) {
            rects++;
            SW_BACKEND.draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
        };
        t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, int cx, int cy, int page) {
            triangles++;
            SW_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
        };
        return t;
    }();
    gr_set_backend_ops(&spy, GR_BACKEND_SOFTWARE);
    const uint32_t quad[9] = {0x2C808080, xy(20, 20), 0,           xy(84, 20), kPage << 16 | 64u,
                              xy(20, 84), 64u << 8,    xy(84, 84), 64u << 8 | 64u};
    struct Case {
        const char* what;
        bool geometry, texture;
        int shadowed;  // corners given a shadow, from the first
        int rects, triangles, bypass, partial;
    } cases[] = {
        {"all four corners projected", true, false, 4, 0, 2, 1, 0},
        {"three corners projected", true, false, 3, 1, 0, 0, 1},
        {"texture correction alone asks too", false, true, 4, 0, 2, 1, 0},
        {"no correction on", false, false, 4, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        gte_geometry_correction_set(c.geometry);
        gpu_texture_correction_set(c.texture);
        pgxp_invalidate_all();
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        for (int n = 0; n < c.shadowed; ++n) {
            const uint32_t w = quad[1 + 2 * n];
            pgxp_test_seed_gte_sxy(2, w, int16_t(w) * 65536, int16_t(w >> 16) * 65536, 100, 1);
            psx_pgxp_cop2(&cpu, uint32_t(MIPS_OP_SWC2) << 26 | 14u << 16, w, kPacket + 4u * (1 + 2 * n));
        }
        PgxpStats before, after;
        pgxp_get_stats(&before);
        rects = triangles = 0;
        draw(quad, 9);
        pgxp_get_stats(&after);
        EXPECT_EQ(rects, c.rects) << c.what;
        EXPECT_EQ(triangles, c.triangles) << c.what;
        EXPECT_EQ(after.rect_bypass - before.rect_bypass, uint64_t(c.bypass)) << c.what;
        EXPECT_EQ(after.rect_partial - before.rect_partial, uint64_t(c.partial)) << c.what;
    }
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
}

// Under the OpenGL renderer the geometry engine's source map runs exactly while frame generation does; the
// software renderer leaves it alone.
TEST_F(pgxp_render, the_source_map_follows_the_opengl_frame_generation) {
    gpu_backend_ops gl_kind = SW_BACKEND;
    struct Step {
        int backend, generation, mapped;
    } steps[] = {
        {GR_BACKEND_SOFTWARE, 1, 0},
        {GR_BACKEND_OPENGL, 1, 1},
        {GR_BACKEND_OPENGL, 0, 0},
    };
    for (const Step& st : steps) {
        gr_set_backend_ops(&gl_kind, st.backend);
        gl_renderer_set_frame_generation(st.generation);
        draw(packet);
        EXPECT_EQ(gte_fg_source_enabled() != 0, st.mapped != 0) << "backend " << st.backend << ", generation " << st.generation;
    }
    gl_renderer_set_frame_generation(0);
    gte_fg_source_set(0);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
}

// The vertices' depths go to the OpenGL renderer with the precise triangle, and only while it asks for them.
TEST_F(pgxp_render, depths_reach_the_opengl_renderer_while_it_wants_them) {
    static int calls, valid;
    static float z[3];
    gpu_backend_ops spy = SW_BACKEND;
    spy.set_depth_triangle = [](int v, float z0, float z1, float z2) {
        calls++;
        if (v) valid++, z[0] = z0, z[1] = z1, z[2] = z2;
    };
    struct Step {
        int backend, wanted, valid;
    } steps[] = {
        {GR_BACKEND_OPENGL, 1, 1},
        {GR_BACKEND_OPENGL, 0, 0},
        {GR_BACKEND_SOFTWARE, 1, 0},
    };
    gte_geometry_correction_set(1);
    for (const Step& st : steps) {
        gr_set_backend_ops(&spy, st.backend);
        gl_renderer_set_pgxp_depth(st.wanted);
        calls = valid = 0;
        shadow_packet(packet, 20.0);  // depths 100, 200, 400
        draw(packet);
        EXPECT_EQ(valid, st.valid) << "backend " << st.backend << ", wanted " << st.wanted;
        if (!st.valid) { EXPECT_EQ(calls, 0) << "nothing is sent while depths are not wanted"; }
    }
    EXPECT_FLOAT_EQ(z[0], 100.0f);
    EXPECT_FLOAT_EQ(z[1], 200.0f);
    EXPECT_FLOAT_EQ(z[2], 400.0f);
    gl_renderer_set_pgxp_depth(0);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
}

// Which of two candidate sources a vertex sends: the anchor (a vertex with one candidate) from the same code
// decides, in the order 1, 2 / 0, 2 / 0, 1; without a match the depth nearer the first anchor does.
TEST(pgxp_fg_sources, one_source_per_vertex_is_picked_by_the_anchors) {
    auto src = [](uint32_t hash, uint32_t site, int32_t z) {
        GteFgSource c{};
        c.hash = hash;
        c.site = site;
        c.z = z;
        c.h = 300;
        return c;
    };
    const uint32_t A = 0xA0, B = 0xB0, C = 0xC0, D = 0xD0;
    struct Case {
        const char* what;
        int count[3];
        GteFgSource candidates[3][2];
        uint32_t want[3];  // hash sent per vertex, 0 for the all-zero record
    } cases[] = {
        {"single candidates", {1, 1, 0}, {{src(1, A, 10)}, {src(2, B, 20)}, {src(3, C, 30)}}, {1, 2, 0}},
        {"the first anchor's code", {2, 1, 1}, {{src(1, A, 10), src(2, B, 50)}, {src(3, B, 9)}, {src(4, A, 9)}}, {2, 3, 4}},
        {"the second anchor's code", {2, 1, 1}, {{src(1, A, 10), src(2, B, 50)}, {src(3, C, 50)}, {src(4, A, 50)}}, {1, 3, 4}},
        {"vertex 1 asks vertex 0 first", {1, 2, 1}, {{src(1, B, 0)}, {src(2, A, 10), src(3, B, 50)}, {src(4, A, 0)}}, {1, 3, 4}},
        {"nearest depth to the first anchor", {2, 1, 1}, {{src(1, A, 10), src(2, B, 50)}, {src(3, C, 45)}, {src(4, D, 12)}}, {2, 3, 4}},
        {"a tie keeps candidate 0", {2, 1, 0}, {{src(1, A, 40), src(2, B, 60)}, {src(3, C, 50)}, {}}, {1, 3, 0}},
        {"no anchor", {2, 2, 0}, {{src(1, A, 10), src(2, B, 50)}, {src(3, A, 10), src(4, B, 50)}, {}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        GteFgSource out[3];
        for (GteFgSource& o : out) o = src(0xFFFF, 0xFFFF, 0xFFFF);
        fg_select_sources(c.candidates, c.count, out);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(out[n].hash, c.want[n]) << c.what << ", vertex " << n;
            if (!c.want[n]) {
                EXPECT_EQ(out[n].h, 0u) << c.what << ": an all-zero record";
            }
        }
    }
}

}  // namespace

namespace {

// Native-wide projection correction: a vertex the GPU clamped to x = -1024 or 1023 takes the geometry engine's
// unclamped X when its shadow lies beyond the clamp, with or without geometry correction.
TEST_F(pgxp_render, a_native_wide_vertex_clamped_at_the_edge_takes_its_unclamped_x) {
    static int valid;
    static int32_t precise_x0, drawn_x0;
    gpu_backend_ops spy = SW_BACKEND;
    spy.set_precise_triangle = [](int v, int32_t x0, int32_t, int32_t, int32_t, int32_t, int32_t) {
        valid = v, precise_x0 = x0;
    };
    spy.draw_flat_triangle = [](int x0, int, int, int, int, int, uint16_t) { drawn_x0 = x0; };
    gr_set_backend_ops(&spy, GR_BACKEND_SOFTWARE);
    gpu_write_gp1(0x08000001);  // 320 wide
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_mod_set_native_wide_projection_correction(1);
    ASSERT_GT(gpu_ws_configured_x_reveal(), 0);
    struct Case {
        const char* what;
        int x;
        double shadow_x;
        int full_2d;
        bool rescued;
    } cases[] = {
        {"right clamp", 1023, 1300.5, 1, true},
        {"left clamp", -1024, -1200.25, 1, true},
        {"shadow inside the clamp", 1023, 1000.5, 1, false},
        {"not at the clamp", 900, 1300.5, 1, false},
        {"presented as 4:3", 1023, 1300.5, 0, false},
    };
    for (const Case& c : cases) {
        gpu_ws_set_full_2d(c.full_2d);
        write({0xE5000000u | (c.x < 0 ? 1000u : 0u)});  // a drawing offset brings the left edge on screen
        const uint32_t tri[4] = {0x20FFFFFF, xy(c.x, 40), xy(c.x > 0 ? 1000 : -1000, 60), xy(c.x > 0 ? 1010 : -990, 90)};
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        pgxp_test_seed_gte_sxy(2, tri[1], int32_t(c.shadow_x * 65536), 40 * 65536, 300, 1);
        psx_pgxp_cop2(&cpu, uint32_t(MIPS_OP_SWC2) << 26 | 14u << 16, tri[1], kPacket + 4u);
        uint64_t before = 0, after = 0;
        gpu_ws_native_wide_projection_correction(&before);
        valid = 0;
        draw(tri, 4);
        gpu_ws_native_wide_projection_correction(&after);
        EXPECT_EQ(valid, c.rescued ? 1 : 0) << c.what;
        EXPECT_EQ(after - before, c.rescued ? 1u : 0u) << c.what;
        if (c.rescued) {
            EXPECT_EQ(precise_x0, (drawn_x0 - c.x) * 65536 + int32_t(c.shadow_x * 65536)) << c.what;
        }
    }
    write({0xE5000000u});
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
}

}  // namespace

namespace {

// Gives the vertex word stored at address a shadow at screen (x, y) and, when w > 0, the projection (x·w, y·w, w,
// limit), as SWC2 leaves them.
void shadow_projected(uint32_t address, uint32_t word, double x, double y, float w, float limit) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    pgxp_test_seed_gte_sxy(2, word, int32_t(x * 65536), int32_t(y * 65536), 300, 1);
    if (w > 0) {
        const float record[4] = {float(x) * w, float(y) * w, w, limit};
        pgxp_gte_set_projection(record);
    }
    psx_pgxp_cop2(&cpu, uint32_t(MIPS_OP_SWC2) << 26 | 14u << 16, word, address);
}

// Native-wide projection correction keeps a triangle over the size limit for the OpenGL renderer when the shadow of
// every vertex explains the GPU's coordinates, X clamped at -1024 and 1023 included.
TEST_F(pgxp_render, oversized_native_wide_triangles_are_kept_when_the_shadows_explain_the_clamp) {
    static int drawn;
    gpu_backend_ops spy = SW_BACKEND;
    spy.draw_flat_triangle = [](int, int, int, int, int, int, uint16_t) { drawn++; };
    gpu_write_gp1(0x08000001);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const uint32_t tri[4] = {0x20FFFFFF, xy(-1024, 40), xy(1023, 60), xy(0, 90)};
    struct Case {
        const char* what;
        int backend, correction;
        double right_x, middle_y;
        bool kept;
    } cases[] = {
        {"both clamps explained", GR_BACKEND_OPENGL, 1, 1300.5, 90, true},
        {"software renderer", GR_BACKEND_SOFTWARE, 1, 1300.5, 90, false},
        {"shadow inside the clamp", GR_BACKEND_OPENGL, 1, 1000.5, 90, false},
        {"a Y that disagrees", GR_BACKEND_OPENGL, 1, 1300.5, 91, false},
        {"correction off", GR_BACKEND_OPENGL, 0, 1300.5, 90, false},
    };
    for (const Case& c : cases) {
        psx_mod_set_native_wide_projection_correction(c.correction);
        gr_set_backend_ops(&spy, c.backend);
        shadow_projected(kPacket + 4, tri[1], -1200.25, 40, 0, 0);
        shadow_projected(kPacket + 8, tri[2], c.right_x, 60, 0, 0);
        shadow_projected(kPacket + 12, tri[3], 0, c.middle_y, 0, 0);
        drawn = 0;
        draw(tri, 4);
        EXPECT_EQ(drawn, c.kept ? 1 : 0) << c.what;
    }
    gr_set_backend_ops(&SW_BACKEND, GR_BACKEND_SOFTWARE);
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
}

// A textured polygon redrawn from its vertices' projections: the native-wide correction only when a vertex lies
// nearer than its limit or at the GPU's clamp, a render pass's projective mode always; a missing projection never.
TEST_F(pgxp_render, projective_polygons_come_from_the_vertex_projections) {
    gpu_write_gp1(0x08000001);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    psx_mod_set_native_wide_projection_correction(1);
    ASSERT_EQ(pgxp_projection_tracking(), 1);
    write({0xE5000000u | 7u << 11 | 5u});  // drawing offset (5, 7)
    // Semi-transparent, raw textured quad: CLUT (32, 3), page x 512 blend 1.
    const uint32_t page = 8u | 1u << 5;
    const uint32_t quad[9] = {0x2F102030, xy(20, 20), (3u << 6 | 2u) << 16 | 1u << 8 | 2u, xy(84, 20),
                              page << 16 | 64u, xy(20, 84), 64u << 8, xy(1023, 84), 64u << 8 | 64u};
    for (int i = 0; i < 9; ++i) g_gpu.gp0_cmd_buf[i] = quad[i];
    g_gpu.gp0_cmd_source_addr = kPacket;
    struct Case {
        const char* what;
        int near_vertex;     // vertex whose limit exceeds its w (-1 none)
        int missing;         // vertex without a projection (-1 none)
        bool clamp_counts;   // the 1023 of vertex 3 is a clamp (else the quad is read as a triangle)
        int native_wide, render_pass;
    } cases[] = {
        {"nothing to correct", -1, -1, false, 0, 1},
        {"a vertex nearer than its limit", 1, -1, false, 1, 1},
        {"a vertex at the clamp", -1, -1, true, 1, 1},
        {"a projection missing", 1, 2, true, 0, 0},
    };
    const double xs[4] = {20.25, 84.5, 20.75, 1100.5}, ys[4] = {20, 20.5, 84, 84};
    const float ws[4] = {2, 4, 8, 16};
    for (const Case& c : cases) {
        g_gpu.gp0_cmd_buf[0] = c.clamp_counts ? quad[0] : quad[0] & ~0x08000000u;  // 0x27: a triangle
        for (int n = 0; n < 4; ++n)
            shadow_projected(kPacket + 4u + 8u * n, quad[1 + 2 * n], xs[n], ys[n], n == c.missing ? 0 : ws[n],
                             n == c.near_vertex ? ws[n] * 2 : ws[n] / 2);
        for (int render_pass : {0, 1}) {
            WsProjectedPolygon p;
            std::memset(&p, 0, sizeof p);
            const int got = ws_projective_polygon(render_pass, &p);
            EXPECT_EQ(got, render_pass ? c.render_pass : c.native_wide) << c.what << " render pass " << render_pass;
            if (!got) continue;
            EXPECT_EQ(p.triangles, c.clamp_counts ? 2 : 1) << c.what;
            EXPECT_EQ(p.page, int(page));
            EXPECT_EQ(p.clut_x * 1000 + p.clut_y, 32003);
            EXPECT_EQ(p.raw, 1);
            EXPECT_EQ(p.semi, 1);
            EXPECT_EQ(p.perspective, render_pass);
            // Vertex 1: x·w and y·w with the drawing offset, w, texel (64, 0), colour of the command word.
            const double* v1 = p.vertices[0] + 8;
            const double want[8] = {(84.5 + 5) * 4, (20.5 + 7) * 4, 4, 64, 0, 0x30 / 255.0, 0x20 / 255.0,
                                    0x10 / 255.0};
            for (int k = 0; k < 8; ++k) EXPECT_NEAR(v1[k], want[k], 1e-4) << c.what << " value " << k;
            if (p.triangles == 2) {
                EXPECT_NEAR(p.vertices[1][0], (20.75 + 5) * 8, 1e-4) << "the second triangle starts at vertex 2";
                EXPECT_NEAR(p.vertices[1][16], (1100.5 + 5) * 16, 1e-3) << "and ends at vertex 3";
            }
        }
    }
    g_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
    write({0xE5000000u});
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
}

}  // namespace

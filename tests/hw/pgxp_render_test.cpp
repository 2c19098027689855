// A textured triangle read from a packet in RAM whose first vertex jitters below a pixel between frames, drawn by
// the software rasterizer at 2x: with geometry correction the internal-resolution picture follows the jitter, with
// texture correction the texels follow the depths, and with both off every pixel is what it was without shadows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "hw/gpu.h"
#include "hw/gpu_render.h"
#include "hw/gpu_sw_renderer.h"
#include "hw/gte_precision.h"
#include "hw/pgxp.h"
#include "hw/pgxp_gte.h"
#include "runtime/mips_decode.h"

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
    static Picture draw(const uint32_t* packet) {
        write({0x02000000, xy(0, 0), xy(256, 256)});
        for (int i = 0; i < 7; ++i) {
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

}  // namespace

#include "hw/gpu/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "fake_gpu_services.h"
#include "gpu_no_draw_backend.h"
#include "gpu_test_backend.h"
#include "translation_fixture.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/gpu_vram_dirty.h"
#include "runtime/cpu/cpu_state.h"

using gpu_test::calls;
using gpu_test::gp0;
using gpu_test::vram_at;
using Calls = std::vector<std::string>;

extern "C" uint32_t i_stat;
extern "C" int32_t g_exec_phase;
extern "C" CPUState* debug_cpu_ptr;
extern "C" uint32_t psx_read_word(uint32_t address);

namespace {

struct gpu_ports : ::testing::Test {
    void SetUp() override {
        gpu_test::fresh_gpu();
        gpu_test::beam_at_line(0);  // GPUSTAT bits 13 and 31 follow the beam
        vexlan_test::load_translations({});
    }
    void TearDown() override { interrupts_set_cycles_since_vblank(beam_before); }
    const uint32_t beam_before = interrupts_get_cycles_since_vblank();
};
struct gpu_transfers : gpu_ports {};
struct gpu_snapshot : gpu_ports {};
struct gpu_bad_input : gpu_ports {};
struct gpu_draw : gpu_ports {};

// ---------------------------------------------------------------------------------------------------------------
// Ports

TEST_F(gpu_ports, status_after_init_and_reset) {
    EXPECT_EQ(gpu_read_gpustat(), 0x14802000u);  // bit 13 reads 1 while interlace is off, as on the console
    gpu_write_gp1(0x08000000 | 0x7F);  // every display-mode bit
    gp0({0xE10007FF, 0xE6000003});
    gpu_write_gp1(0x04000002);
    gpu_write_gp1(0x03000000);
    gpu_test::beam_at_line(0);                    // in the PAL frame
    EXPECT_EQ(gpu_read_gpustat(), 0x567F3FFFu);  // interlaced, bit 13 is set through the long field's first lines
    gpu_write_gp1(0x00000000);
    EXPECT_EQ(gpu_read_gpustat(), 0x14802000u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 20), 0u);  // GP1(00) puts the standard back to NTSC
}

TEST_F(gpu_ports, status_bits_follow_registers) {
    struct Case {
        uint32_t port;  // 0 GP0, 1 GP1
        uint32_t word;
        uint32_t bits;
    } cases[] = {
        {0, 0xE100000F, 0xF},          {0, 0xE1000010, 1u << 4},        {0, 0xE1000060, 3u << 5},
        {0, 0xE1000180, 3u << 7},      {0, 0xE1000200, 1u << 9},        {0, 0xE1000400, 1u << 10},
        {0, 0xE1000800, 0},           {0, 0xE6000001, 1u << 11},       {0, 0xE6000002, 1u << 12},
        {1, 0x08000040, 1u << 16},     {1, 0x08000003, 3u << 17},       {1, 0x08000004, 1u << 19},
        {1, 0x08000008, 1u << 20},     {1, 0x08000010, 1u << 21},       {1, 0x08000020, 1u << 22},  // bit 13 then shows the field: set in the long field's first lines
        {1, 0x08000080, 1u << 14},     {1, 0x04000001, 1u << 25 | 1u << 29},
        {1, 0x04000002, 1u << 25 | 2u << 29}, {1, 0x04000003, 3u << 29},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x03000000);
        const uint32_t base = gpu_read_gpustat();
        c.port ? gpu_write_gp1(c.word) : gpu_write_gp0(c.word);
        EXPECT_EQ(gpu_read_gpustat() ^ base, c.bits) << std::hex << c.word;
    }
}

// Texture disable (GPUSTAT bit 15) is written by GP0(E1h) and textured polygons only while GP1(09h) allows it; taking
// the allowance away keeps the bit until the next write.
TEST_F(gpu_ports, texture_disable_needs_the_gp1_09_allowance) {
    struct Case {
        uint32_t allow_before, e1, allow_after, e1_after;
        uint32_t bit;
    } cases[] = {
        {0, 0x800, 0, 0x800, 0},      {1, 0x800, 1, 0x800, 1u << 15}, {1, 0x800, 0, 0xFFFFFFFF, 1u << 15},
        {1, 0x800, 0, 0x000, 0},      {1, 0xFFF, 1, 0x000, 0},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x09000000 | c.allow_before);
        gpu_write_gp0(0xE1000000 | c.e1);
        gpu_write_gp1(0x09000000 | c.allow_after);
        if (c.e1_after != 0xFFFFFFFF) gpu_write_gp0(0xE1000000 | c.e1_after);
        EXPECT_EQ(gpu_read_gpustat() & 0x8000, c.bit) << c.allow_before << " " << std::hex << c.e1;
    }
    gpu_write_gp1(0x09000001);
    gpu_write_gp1(0x00000000);  // a reset takes the allowance away
    gpu_write_gp0(0xE1000800);
    EXPECT_EQ(gpu_read_gpustat() & 0x8000, 0u);
}

TEST_F(gpu_ports, gp1_info_requests_latch_into_gpuread) {
    gp0({0xE20ABCDE, 0xE3000000 | (20 << 10) | 10, 0xE4000000 | (200 << 10) | 300, 0xE5000000 | 0x3FFFFF});
    struct Case {
        uint32_t index, want;
    } cases[] = {
        {2, 0xABCDE},
        {3, (20 << 10) | 10},
        {4, (200 << 10) | 300},
        {5, 0x3FFFFF},  // offset (-1, -1)
        {7, 2},
        {8, 0},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x10000000 | c.index);
        EXPECT_EQ(gpu_read_gpuread(), c.want) << c.index;
        EXPECT_EQ(gpu_read_gpuread(), c.want) << "the latch repeats";
    }
    gpu_write_gp1(0x10000007);
    for (uint32_t keep : {0u, 1u, 6u, 9u, 15u}) {
        gpu_write_gp1(0x10000000 | keep);
        EXPECT_EQ(gpu_read_gpuread(), 2u) << keep;
    }
    gpu_write_gp1(0x1F000004);  // 0x10-0x1F all request information
    EXPECT_EQ(gpu_read_gpuread(), uint32_t((200 << 10) | 300));
}

TEST_F(gpu_ports, gp1_display_area_learns_four_framebuffer_bases) {
    for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_write_gp1(0x05000000 | (5 << 10) | x);
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ(ws_fb_base[0], 320u);
    EXPECT_EQ(ws_fb_base[1], 640u);
    EXPECT_EQ(ws_fb_base[2], 100u);
    EXPECT_EQ(ws_fb_base[3], 200u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_x, 200u);
    EXPECT_EQ(info.display_y, 5u);
}

TEST_F(gpu_ports, gp1_01_mid_transfer_drops_the_upload_uncommitted) {
    vexlan_test::load_translations({{"p.toml", "[[vram_patch]]\nx = 4\ny = 7\nw = 2\nh = 1\n"
                                                "src_hex = \"11112222\"\nen_hex = \"aaaabbbb\"\n"}});
    gp0({0xA0000000, (7 << 16) | 4, (1 << 16) | 4, 0x22221111});
    ASSERT_EQ(calls(), (Calls{"upload_open 1"}));
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(calls(), (Calls{"upload_open 1", "upload_open 0"}));
    EXPECT_EQ(vram_at(4, 7), 0x1111);  // written pixels stay in CPU VRAM
    EXPECT_EQ(vram_at(5, 7), 0x2222);
    EXPECT_EQ(vram_at(4, 7), 0x1111);  // an uncommitted upload is not offered to text translation
    gp0({0xE1000005});  // the port is idle again: this is a command
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);
    EXPECT_EQ(vram_at(6, 7), 0);
}

TEST_F(gpu_ports, gp1_01_keeps_a_running_download_and_ends_polylines) {
    gp0({0xC0000000, 0, (1 << 16) | 4});
    gp0({0x48000010, 0x00000000, 0x00100010});
    gpu_write_gp1(0x01000000);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    gp0({0xE1000003});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 3u);
}

TEST_F(gpu_ports, monochrome_polyline_needs_two_vertices_before_a_terminator) {
    const uint32_t lines_before = gpu_get_opcode_count(0x48);  // the diagnostic counts live across gpu_init
    gp0({0x480000F8, 0x00000000, 0x50005000, 0x00100010, 0x55555555});
    // The terminator-shaped second word is taken as the vertex (0, 0).
    EXPECT_EQ(calls(), (Calls{"semi 0 0", "line 0 0 0 0 31", "line 0 0 16 16 31"}));
    gp0({0xE1000001});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 1u);
    EXPECT_EQ(gpu_get_opcode_count(0x48) - lines_before, 1u);
}

TEST_F(gpu_ports, shaded_polyline_takes_a_terminator_after_the_first_vertex_as_colour) {
    gp0({0x5A0000F8, 0x00050005, 0x50005000, 0x00060006, 0x50005000});
    EXPECT_EQ(calls(), (Calls{"semi 1 0", "shaded_line 5 5 31 6 6 320"}));
    gp0({0xE1000002});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 2u);
}

TEST_F(gpu_ports, polyline_skips_long_segments_but_continues_from_their_end) {
    gp0({0xE5000000 | (2 << 11) | 1});  // offset (1, 2)
    calls().clear();
    gp0({0x48000000, 0x00000000 | (uint32_t(-1000) & 0x7FF), 0x000003E8, 0x000003F0, 0x55555555});
    EXPECT_EQ(calls(), (Calls{"semi 0 0", "line 1001 2 1009 2 0"}));
}

TEST_F(gpu_ports, unknown_words_are_logged_once_counted_and_ignored) {
    g_gpu.unknown_gp0_count = g_gpu.unknown_gp1_count = 0;  // the counts run for the session, earlier tests' too
    ::testing::internal::CaptureStderr();
    gp0({0xF5123456, 0xF5000000});
    gpu_write_gp1(0x0A000001);
    gpu_write_gp1(0x20000000);
    gpu_write_gp1(0xFF000000);  // command 0x3F
    gp0({0x1F000000});          // executor's unimplemented opcode
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "vexlan: GPU GP0 unknown command 0xF5 (word 0xF5123456)\n"
              "vexlan: GPU GP1 unknown command 0x0A (word 0x0A000001)\n");
    EXPECT_EQ(gpu_get_unknown_gp0_count(), 3u);
    EXPECT_EQ(gpu_get_unknown_gp1_count(), 3u);
    EXPECT_EQ(gpu_read_gpustat() & ~(1u << 31), 0x14802000u & ~(1u << 31));
    gp0({0xFF000000, 0xE1000009});  // 0xFF is a one-word no-op
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 9u);
}

TEST_F(gpu_ports, poll_event_fires_on_the_thousandth_read_only_when_switched_on) {
    for (const char* value : {"1", "0"}) {
        EXPECT_EXIT(
            {
                setenv("PSX_POLLHACK_VBLANK", value, 1);
                gpu_test::fresh_gpu();
                gpu_write_gp1(0x08000024);  // 480 interlaced lines: bit 31 names the field past the vblank
                gpu_test::beam_at_line(40);
                i_stat = 0;
                for (int i = 0; i < 999; ++i) gpu_read_gpustat();
                const bool quiet = i_stat == 0 && g_pollhack_vblank_count == 0;
                const uint32_t status = gpu_read_gpustat();  // the 1000th
                const bool fired = (i_stat & 1) && g_pollhack_vblank_count == 1 && !(status >> 31);
                const bool still = i_stat == 0 && (status >> 31);
                std::exit(!quiet ? 3 : fired ? 1 : still ? 0 : 4);
            },
            ::testing::ExitedWithCode(value[0] == '1' ? 1 : 0), "")
            << value;
    }
}

// Bits 31 and 13 by the beam (NTSC, the vblank's 23 lines first, display range bottom 256): bit 31 is 0 in the
// vblank, then changes every line unless 480 lines are interlaced, where it is 1 through the long field and 0 through
// the short one; interlaced, bit 13 changes on the last line before the line counter wraps, the 7th of a 263-line
// field and the 6th of a 262-line one, and keeps its value when interlace goes off.
TEST_F(gpu_ports, field_bits_follow_the_beam) {
    struct Case {
        uint32_t mode;  // GP1(08)
        int short_field;
        uint32_t line;
        uint32_t bit31, bit13;
    } cases[] = {
        {0x00, 0, 0, 0, 1},  {0x00, 0, 22, 0, 1},  {0x00, 0, 23, 0, 1},  {0x00, 0, 24, 1, 1},  {0x00, 0, 100, 1, 1},
        {0x00, 1, 101, 0, 1}, {0x24, 0, 5, 0, 1},   {0x24, 0, 6, 0, 0},   {0x24, 0, 22, 0, 0},  {0x24, 0, 23, 1, 0},
        {0x24, 0, 262, 1, 0}, {0x24, 1, 4, 0, 0},   {0x24, 1, 5, 0, 1},   {0x24, 1, 200, 0, 1}, {0x20, 0, 30, 1, 0},
        {0x20, 0, 31, 0, 0},  {0x20, 1, 31, 0, 1},
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x08000000 | c.mode);
        if (c.short_field) gpu_vblank_tick();
        gpu_test::beam_at_line(c.line);
        const uint32_t s = gpu_read_gpustat();
        EXPECT_EQ(s >> 31, c.bit31) << std::hex << c.mode << std::dec << " line " << c.line << " short " << c.short_field;
        EXPECT_EQ((s >> 13) & 1, c.bit13) << std::hex << c.mode << std::dec << " line " << c.line << " short "
                                          << c.short_field;
    }
    for (uint32_t line : {3u, 100u}) {  // interlace off keeps what bit 13 read; a reset reads 1
        gpu_write_gp1(0x00000000);
        gpu_write_gp1(0x08000024);
        gpu_test::beam_at_line(line);
        const uint32_t field = (gpu_read_gpustat() >> 13) & 1;
        gpu_write_gp1(0x08000000);
        gpu_test::beam_at_line(50);
        EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, field) << line;
        gpu_write_gp1(0x00000000);
        EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, 1u) << line;
    }
}

TEST_F(gpu_ports, gp0_writes_are_counted_and_run_in_the_gpu_phase) {
    const uint64_t before = gpu_get_gp0_count();
    gp0({0x00000000, 0x02000000, 0, 0, 0xE1000000, 0xA0000000, 0, 0x00010001, 0, 0x80000000, 0, 0, 0x00010001});
    EXPECT_EQ(gpu_get_gp0_count() - before, 13u);
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_GE(nop, 1u);
    EXPECT_GE(fill, 1u);
    EXPECT_GE(env, 1u);
    EXPECT_GE(copy, 2u);
    EXPECT_EQ(gpu_gp0_command_word_count(0x3C), 12);
    EXPECT_EQ(gpu_gp0_command_word_count(0x58), -1);
    EXPECT_EQ(gpu_gp0_command_word_count(0xF0), 0);
    EXPECT_EQ(g_exec_phase, 0);
}

TEST_F(gpu_ports, word_count_table) {
    struct Range {
        uint32_t first, last;
        int words;
    } ranges[] = {{0x00, 0x01, 1}, {0x02, 0x02, 3},  {0x03, 0x1F, 1},  {0x20, 0x23, 4},  {0x24, 0x27, 7},
                  {0x28, 0x2B, 5}, {0x2C, 0x2F, 9},  {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8},
                  {0x3C, 0x3F, 12}, {0x40, 0x47, 3}, {0x48, 0x4F, -1}, {0x50, 0x57, 4},  {0x58, 0x5F, -1},
                  {0x60, 0x63, 3}, {0x64, 0x67, 4},  {0x68, 0x6B, 2},  {0x6C, 0x6F, 3},  {0x70, 0x73, 2},
                  {0x74, 0x77, 3}, {0x78, 0x7B, 2},  {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},  {0xA0, 0xDF, 3},
                  {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1}};
    for (const Range& r : ranges)
        for (uint32_t op = r.first; op <= r.last; ++op) EXPECT_EQ(gpu_gp0_command_word_count(op), r.words) << op;
}

// ---------------------------------------------------------------------------------------------------------------
// Transfers

TEST_F(gpu_transfers, odd_pixel_count_commits_after_the_low_half) {
    // Text translation replaces the first two pixels once the committed upload covers them.
    vexlan_test::load_translations({{"p.toml", "[[vram_patch]]\nx = 20\ny = 10\nw = 2\nh = 1\n"
                                                "src_hex = \"01000200\"\nen_hex = \"07000800\"\n"}});
    gp0({0xA0000000, (10 << 16) | 20, (1 << 16) | 3, 0x00020001, 0xFFFF0003});
    EXPECT_EQ(calls(), (Calls{"upload_open 1", "transfer_in 20 10 3 1", "upload_open 0"}));
    EXPECT_EQ(vram_at(20, 10), 7);
    EXPECT_EQ(vram_at(21, 10), 8);
    EXPECT_EQ(vram_at(22, 10), 3);
    EXPECT_EQ(vram_at(23, 10), 0);  // the high half was discarded
    gp0({0xE1000007});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 7u);
}

TEST_F(gpu_transfers, rectangles_wrap_at_the_vram_edges) {
    const uint32_t w = 100, h = 2;
    gp0({0xA0000000, (511u << 16) | 1000u, (h << 16) | w});
    for (uint32_t i = 0; i < w * h / 2; ++i) {
        const uint32_t p0 = 2 * i + 1, p1 = 2 * i + 2;
        gpu_write_gp0(p1 << 16 | p0);
    }
    EXPECT_EQ(vram_at(1000, 511), 1);
    EXPECT_EQ(vram_at(1023, 511), 24);
    EXPECT_EQ(vram_at(0, 511), 25);
    EXPECT_EQ(vram_at(75, 511), 100);
    EXPECT_EQ(vram_at(76, 511), 0);
    EXPECT_EQ(vram_at(0, 0), 125);  // row 2 wrapped to line 0
    EXPECT_EQ(vram_at(1000, 0), 101);
    EXPECT_EQ(calls().back(), "upload_open 0");
}

TEST_F(gpu_transfers, mask_check_keeps_set_pixels_and_mask_set_marks_written_ones) {
    gpu_get_vram()[0] = 0x8123;
    gpu_get_vram()[1] = 0x0123;
    gp0({0xE6000002, 0xA0000000, 0, 0x00010002, 0x22221111});
    EXPECT_EQ(vram_at(0, 0), 0x8123);
    EXPECT_EQ(vram_at(1, 0), 0x2222);
    gp0({0xE6000001, 0xA0000000, 0, 0x00010002, 0x22221111});
    EXPECT_EQ(vram_at(0, 0), 0x9111);
    EXPECT_EQ(vram_at(1, 0), 0xA222);
}

TEST_F(gpu_transfers, vram_to_cpu_reads_end_and_clear_status_bit_27) {
    for (int i = 0; i < 3; ++i) gpu_get_vram()[5 * 1024 + 1022 + i] = 0;
    gpu_get_vram()[5 * 1024 + 1022] = 0x1111;
    gpu_get_vram()[5 * 1024 + 1023] = 0x2222;
    gpu_get_vram()[5 * 1024 + 0] = 0x3333;
    gp0({0xC0000000, (5 << 16) | 1022, (1 << 16) | 3});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // x wrapped; the high half stays 0 after the end
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // the latch
    uint32_t x, y, w, h, function, r29, r17, word0, word1, count;
    ASSERT_EQ(gpu_get_c0_history(gpu_get_c0_count() - 1, &x, &y, &w, &h, &function, &r29, &r17, &word0, &word1, &count),
              1);
    EXPECT_EQ(x, 1022u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(word0, 0x22221111u);
    EXPECT_EQ(word1, 0x3333u);
    EXPECT_EQ(count, 2u);
}

TEST_F(gpu_transfers, fills_copies_and_size_fields) {
    gp0({0x02FFFFFF, (3 << 16) | 0x3F5, (2 << 16) | 1});
    gp0({0x02000000, 0, 0x000003F1});
    gp0({0x02000000, 0, (7 << 16) | 0});
    gp0({0x80000000, (1 << 16) | 2, (3 << 16) | 4, 0});
    gp0({0x80000000, 0, 0, (5 << 16) | 6});
    EXPECT_EQ(calls(), (Calls{"fill 1008 3 16 2 32767", "fill 0 0 1024 0 0", "fill 0 0 0 7 0",
                              "copy 2 1 4 3 1024 512", "copy 0 0 0 0 6 5"}));
    EXPECT_EQ(vram_at(1008, 4), 0x7FFF);
    EXPECT_EQ(vram_at(1007, 4), 0);
}

TEST_F(gpu_transfers, uploads_mark_dirty_rows_while_tracking) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gp0({0xA0000000, (300 << 16), (2 << 16) | 1, 0x00020001});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(gpu_transfers, histories_keep_the_first_128_uploads_and_the_last_256_reads) {
    // The histories run for the session: this one starts empty, whatever earlier tests transferred.
    g_gpu.a0_history_count = g_gpu.a0_capture_slot = 0;
    g_gpu.c0_history_count_fwd = 0;
    const int uploads_before = gpu_get_a0_count();
    for (int i = uploads_before; i < 130; ++i) gp0({0xA0000000, uint32_t(i), 0x00010002, 0xBEEF0000u | uint32_t(i)});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    uint32_t x, y, w, h, word0, word1, count;
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &word0, &word1, &count), 1);
    if (uploads_before <= 127) {
        EXPECT_EQ(x, 127u);
    }
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(word0, 0xBEEF007Fu);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &word0, &word1, &count), 0);

    const uint64_t reads_before = gpu_get_c0_total();
    for (uint64_t i = reads_before; i < 300; ++i) {
        gp0({0xC0000000, uint32_t(i), 0x00010002});
        gpu_read_gpuread();
    }
    EXPECT_EQ(gpu_get_c0_total(), 300u);
    EXPECT_EQ(gpu_get_c0_count(), 256);
    ASSERT_EQ(gpu_get_c0_history(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    if (reads_before <= 44) {
        EXPECT_EQ(x, 44u);  // the 45th read
    }
    EXPECT_EQ(gpu_get_c0_history(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
    EXPECT_EQ(gpu_get_c0_frame(-1), 0u);
}

TEST_F(gpu_transfers, upload_history_copies_the_debugged_cpu_context) {
    if (gpu_get_a0_count() >= 128) GTEST_SKIP() << "history full in this process";
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80012345;
    cpu.gpr[4] = 4;
    cpu.gpr[5] = 5;
    debug_cpu_ptr = &cpu;
    gp0({0xA0000000, 0, 0x00010002, 0});
    debug_cpu_ptr = nullptr;
    const int i = gpu_get_a0_count() - 1;
    uint32_t function, r29, r31, r17, stack[10], r18, r4, r5, frame;
    ASSERT_EQ(gpu_get_a0_extra(i, &function, &r29, &r31, &r17, stack), 1);
    ASSERT_EQ(gpu_get_a0_src(i, &r18, &r4, &r5, &frame), 1);
    EXPECT_EQ(r29, 0x801FFF00u);
    EXPECT_EQ(r31, 0x80012345u);
    EXPECT_EQ(r4, 4u);
    EXPECT_EQ(r5, 5u);
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(stack[k], psx_read_word(0x801FFF00 + 4 * k)) << k;
}

// ---------------------------------------------------------------------------------------------------------------
// Plain primitive routing into the software rasterizer

TEST_F(gpu_draw, primitives_reach_vram_with_the_drawing_offset) {
    gr_set_backend(0);  // the real rasterizer, not the recorder
    gpu_init();
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000 | (3u << 11) | 2u});  // offset (2, 3)
    gp0({0x600000F8, (10u << 16) | 10u, (4u << 16) | 4u});                                // red 4 x 4 rectangle
    EXPECT_EQ(vram_at(12, 13), 0x001F);
    EXPECT_EQ(vram_at(15, 16), 0x001F);
    EXPECT_EQ(vram_at(16, 16), 0);
    gp0({0x2000F800, (100u << 16) | 100u, (100u << 16) | 140u, (140u << 16) | 100u});  // green flat triangle
    EXPECT_EQ(vram_at(105, 106), 0x1F << 5);
    EXPECT_EQ(vram_at(141, 141), 0);
    gp0({0x40F80000, (200u << 16) | 200u, (200u << 16) | 210u});  // blue horizontal line
    EXPECT_EQ(vram_at(207, 203), 0x1F << 10);
    EXPECT_EQ(gpu_vram_peek(207, 203), uint32_t(0x1F << 10));
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0u);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0u);
}

TEST_F(gpu_draw, diagnostics_getters) {
    gpu_arm_shaded_quad_capture();
    const GpuShadedQuadCapture* buffer = nullptr;
    EXPECT_EQ(gpu_get_shaded_quad_capture(&buffer), 0);  // disarms even when empty
    EXPECT_NE(buffer, nullptr);
    // The texture-correction counters run for the whole session: earlier draws in this process counted too.
    std::memset(g_gpu.s_texcorr, 0, sizeof g_gpu.s_texcorr);
    uint64_t counts[5] = {1, 1, 1, 1, 1};
    gpu_texture_correction_stats(&counts[0], &counts[1], &counts[2], &counts[3], nullptr);
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0u);
    EXPECT_EQ(counts[4], 1u);
    uint32_t first = 7, last = 7;
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first + last, 0u);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
    EXPECT_EQ(gpu_gp0_ring_total(), 0u);
    gpu_write_gp1(0x06000000 | (3000u << 12) | 500u);
    uint32_t x1 = 0, x2 = 0;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x1, 500u);
    EXPECT_EQ(x2, 3000u);
}

// ---------------------------------------------------------------------------------------------------------------
// Register snapshot

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> image(gpu_snapshot_bytes());
    gpu_snapshot_write(image.data());
    return image;
}

TEST_F(gpu_snapshot, round_trip_in_the_middle_of_an_upload_resumes_it) {
    EXPECT_EQ(gpu_snapshot_bytes(), 480u);
    gp0({0xE5000000 | (uint32_t(-3) & 0x7FF), 0xA0000000, (4 << 16) | 8, (2 << 16) | 3, 0x00020001});
    const std::vector<uint8_t> image = snapshot();
    gp0({0x00040003, 0x00060005});  // finish it
    gp0({0xE6000003, 0xE3000000 | 77});
    calls().clear();
    ASSERT_EQ(gpu_snapshot_read(image.data(), uint32_t(image.size())), 1);
    EXPECT_EQ(snapshot(), image);
    EXPECT_EQ(calls(), (Calls{"draw_area 0 0 0 0", "upload_open 1"}));
    calls().clear();
    gpu_get_vram()[4 * 1024 + 10] = 0;
    gp0({0x00040009, 0x00060005});
    EXPECT_EQ(vram_at(10, 4), 9);  // column 2 of row 0 continues the rectangle
    EXPECT_EQ(vram_at(10, 5), 6);
    EXPECT_EQ(calls(), (Calls{"transfer_in 8 4 3 2", "upload_open 0"}));
    GpuDrawArea area;
    gpu_get_draw_area(&area);
    EXPECT_EQ(area.offset_x, -3);
    EXPECT_EQ(area.left, 0u);
}

TEST_F(gpu_snapshot, wrong_lengths_and_bad_counts_are_refused_without_change) {
    gp0({0xE1000005});
    std::vector<uint8_t> image = snapshot();
    gp0({0xE1000006});
    const std::vector<uint8_t> before = snapshot();
    std::vector<uint8_t> longer = image;
    longer.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(image.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    image[212] = 17;  // words needed beyond the command buffer
    EXPECT_EQ(gpu_snapshot_read(image.data(), 288), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(gpu_snapshot, layout_offsets) {
    gp0({0xE5000000 | (uint32_t(-2) & 0x7FF)});
    gpu_set_gp0_source(0x80012340);
    gp0({0x22000000});  // collecting a triangle
    const std::vector<uint8_t> image = snapshot();
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, image.data() + off, 4);
        return v;
    };
    EXPECT_EQ(u32(64), 0xFFFFFFFEu);  // draw_offset_x
    EXPECT_EQ(u32(96), 1u);           // display_disabled
    EXPECT_EQ(u32(120), 512u);        // h_display_x1
    EXPECT_EQ(u32(140), 1u);          // gp0_state collecting
    EXPECT_EQ(u32(144), 0x22000000u); // gp0_cmd_buf[0]
    EXPECT_EQ(u32(208), 1u);          // collected
    EXPECT_EQ(u32(212), 4u);          // needed
    EXPECT_EQ(u32(216), 0x80012340u);
    EXPECT_EQ(u32(220), 0x80012340u);
    EXPECT_EQ(u32(472), 0x200u);  // hold word: skip stored, clear
}

// The texture-disable word at offset 24 carries GP0(E1h) bits 11 (bit 0) and 12-13, the rectangle flips (bits 1-2).
// The texture-disable word: the bit itself, GP1(09h)'s allowance in bit 1, the rectangle flips in bits 2-3.
TEST_F(gpu_snapshot, texture_word_keeps_the_rectangle_flips) {
    gpu_write_gp1(0x09000001);
    gp0({0xE1003800});
    std::vector<uint8_t> image = snapshot();
    uint32_t word;
    std::memcpy(&word, image.data() + 24, 4);
    EXPECT_EQ(word, 15u);
    EXPECT_EQ(gpu_peek_gpustat() & 0x8000u, 0x8000u);
    word = 4;  // X flip only, texture disable neither set nor allowed
    std::memcpy(image.data() + 24, &word, 4);
    gp0({0xE1000000});
    ASSERT_EQ(gpu_snapshot_read(image.data(), 288), 1);
    std::memcpy(&word, snapshot().data() + 24, 4);
    EXPECT_EQ(word, 4u);
    EXPECT_EQ(gpu_peek_gpustat() & 0x8000u, 0u);
    gp0({0xE1000800});  // the allowance came back off with the load
    EXPECT_EQ(gpu_peek_gpustat() & 0x8000u, 0u);
}

TEST_F(gpu_snapshot, hold_word_forms) {
    struct Case {
        uint32_t word;
        int hold, skip;
    } cases[] = {{0x002, 2, 1}, {0x202, 2, 0}, {0x300, 0, 1}, {0x000, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> image = snapshot();
        std::memcpy(image.data() + 472, &c.word, 4);
        ASSERT_EQ(gpu_snapshot_read(image.data(), uint32_t(image.size())), 1);
        EXPECT_EQ(gpu_depth24_present_hold_tick(), c.skip) << std::hex << c.word;
        uint32_t back;
        std::memcpy(&back, snapshot().data() + 472, 4);
        EXPECT_EQ(back, uint32_t(c.hold) | (c.skip ? 0x300u : 0x200u));
    }
}

TEST_F(gpu_snapshot, pass_checkpoint_restores_once) {
    gpu_pass_checkpoint_restore();  // none held: nothing changes
    const std::vector<uint8_t> start = snapshot();
    EXPECT_EQ(snapshot(), start);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE1000009, 0xE20000FF});
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(snapshot(), start);
    gp0({0xE100000A});
    const std::vector<uint8_t> changed = snapshot();
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(snapshot(), changed);
}

TEST_F(gpu_snapshot, state_hash_covers_the_poll_count) {
    const uint64_t h0 = gpu_pass_state_hash();
    EXPECT_NE(h0, 0u);
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h0);
}

TEST_F(gpu_snapshot, cosim_dump_text) {
    char big[4096];
    gpu_cosim_dump(big, sizeof big);
    const std::string text = big;
    EXPECT_EQ(text.rfind(" texpage_x 0 texpage_y 0", 0), 0u) << text;
    EXPECT_NE(text.find(" h_display_x1 200 "), std::string::npos);
    EXPECT_NE(text.find(" gp0_state 0 gp0_cmd_buf0 00000000 "), std::string::npos);
    EXPECT_NE(text.find(" gp0_next_source_addr ffffffff "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 17), " vram_read_row 0\n");
    EXPECT_EQ(text.find("s_d24"), std::string::npos);

    char one[1] = {'x'};
    gpu_cosim_dump(one, 1);
    EXPECT_EQ(one[0], 'x');
    char small[16];
    std::memset(small, '#', sizeof small);
    gpu_cosim_dump(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(" texpage_x 0 te"));
}

// ---------------------------------------------------------------------------------------------------------------
// Bad input

// The port machinery under test, without rasterizing: random primitives and fills would only measure the
// rasterizer's speed.
TEST_F(gpu_bad_input, random_word_streams_leave_the_gpu_working) {
    gr_set_backend_ops(vexlan_test::gpu_no_draw_backend(), GR_BACKEND_SOFTWARE);
    gpu_init();
    std::mt19937 rng(0x5EED1234u);
    std::vector<uint8_t> image(gpu_snapshot_bytes());
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 1000000; ++i) {
        const uint32_t r = rng();
        const uint32_t word = rng();
        switch (r & 0xFF) {
            case 0: gpu_write_gp1(word); break;
            case 1: gpu_read_gpuread(); break;
            case 2: gpu_read_gpustat(); break;
            case 3: gpu_write_gp1(0x01000000); break;  // long uploads would swallow the stream
            case 4:
                // A snapshot of random bytes must be refused or taken without harm.
                for (uint8_t& b : image) b = uint8_t(rng());
                gpu_snapshot_read(image.data(), uint32_t(image.size()));
                break;
            default: gpu_write_gp0(word); break;
        }
    }
    ::testing::internal::GetCapturedStderr();
    // A clean reset and command still work.
    gpu_write_gp1(0x00000000);
    gpu_write_gp1(0x01000000);
    gp0({0xA0000000, (9 << 16) | 9, 0x00010002, 0xBEEFCAFE});
    EXPECT_EQ(vram_at(9, 9), 0xCAFE);
    EXPECT_EQ(vram_at(10, 9), 0xBEEF);
    gp0({0xE1000004});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 4u);
}

}  // namespace

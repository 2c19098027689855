// The precision commands through the socket, against records the precision engine itself made: the triangle ring's
// filters, the store ring before and after the engine is armed, shadow walks, word misses and the option setters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hw/gpu/gpu.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"
#include "server_fixture.h"

namespace {

using nlohmann::json;

class DebugServerPgxp : public DebugServerFixture {
protected:
    void SetUp() override {
        DebugServerFixture::SetUp();
        geometry = gte_geometry_correction_enabled();
        texture = gpu_texture_correction_enabled();
        cpu_mode = pgxp_cpu_mode();
        position_fallback = pgxp_position_fallback();
        preserve_projection = pgxp_preserve_projection();
        tolerance = pgxp_tolerance();
    }
    // The options the commands set are put back: the corrections switched on would keep the engine running.
    void TearDown() override {
        gte_geometry_correction_set(geometry);
        gpu_texture_correction_set(texture);
        pgxp_set_cpu_mode(cpu_mode);
        pgxp_set_position_fallback(position_fallback);
        pgxp_set_preserve_projection(preserve_projection);
        pgxp_set_tolerance(tolerance);
        pgxp_set_enabled(0);
        pgxp_set_trace_sources(nullptr, nullptr);
        DebugServerFixture::TearDown();
    }
    int geometry = 0, texture = 0, cpu_mode = 0, position_fallback = 0, preserve_projection = 0;
    float tolerance = 0;
};

PgxpTriangleRecord triangle(uint32_t frame, int16_t x) {
    PgxpTriangleRecord t = {};
    t.frame = frame;
    t.source = 0x80050000u + frame;
    t.opcode = 0x20;
    for (int v = 0; v < 3; v++) {
        t.word_index[v] = uint8_t(1 + v);
        t.decoded_x[v] = int16_t(x + 10 * v);
        t.decoded_y[v] = int16_t(-5 * v);
        t.word[v] = uint32_t(uint16_t(t.decoded_y[v])) << 16 | uint16_t(t.decoded_x[v]);
        t.precise_x[v] = t.decoded_x[v] * 65536 + 0x8000;
        t.precise_y[v] = t.decoded_y[v] * 65536;
        t.found[v] = uint8_t(v);
        t.depth[v] = v == 2 ? 0xFFFF : uint16_t(100 + v);
    }
    return t;
}

TEST_F(DebugServerPgxp, the_triangle_ring_selects_the_newest_matching_triangles_oldest_first) {
    const uint64_t base = pgxp_tri_ring(nullptr, nullptr);
    // Frame 1 at x 0..20, frame 2 at x 300..320 and at x -100..-80.
    for (const PgxpTriangleRecord& t : {triangle(1, 0), triangle(2, 300), triangle(2, -100)})
        pgxp_note_triangle_detail(&t);
    struct Case {
        const char* keys;
        std::vector<uint64_t> seqs;
    };
    const Case cases[] = {
        {"", {0, 1, 2}},
        {R"(,"frame":2)", {1, 2}},
        {R"(,"count":1)", {2}},
        {R"(,"frame":2,"count":1)", {2}},
        {R"(,"x0":-10,"y0":-20,"x1":5,"y1":0)", {0}},    // only the first triangle has a vertex inside
        {R"(,"x0":-90,"x1":-85)", {2}},                  // vertex -90 of the third one
        {R"(,"x1":5)", {0, 1, 2}},                        // no x0: no rectangle
        {R"(,"pass":1)", {}},
        {R"(,"pass":0,"frame":1)", {0}},
        {R"(,"frame":7)", {}},
    };
    for (const Case& c : cases) {
        const json r = ask(std::string(R"({"cmd":"pgxp_tri_ring")") + c.keys + "}");
        EXPECT_EQ(r["total"], base + 3);
        std::vector<uint64_t> got;
        for (const json& t : r["tris"]) got.push_back(t["seq"].get<uint64_t>() - base);
        EXPECT_EQ(got, c.seqs) << c.keys;
        EXPECT_EQ(r["count"], c.seqs.size());
    }
    const json first = ask(R"({"cmd":"pgxp_tri_ring","frame":1})")["tris"][0];
    EXPECT_EQ(first["a"], "0x80050001");
    EXPECT_EQ(first["op"], "0x20");
    EXPECT_EQ(first["pass"], 0);
    EXPECT_EQ(first["v"][1], json::parse(R"([2,"0xFFFB000A",10,-5,688128,-327680,1,101])"));
    EXPECT_EQ(first["v"][2][7], 0xFFFF);
}

TEST_F(DebugServerPgxp, stores_are_listed_once_the_engine_is_armed) {
    // The ring is allocated when the engine is first armed and kept for the process: only a process that never
    // armed it shows it missing, so that reply is asked for in a child started afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ask(R"({"cmd":"pgxp_store_ring"})")["error"] ==
                                   "pgxp store ring not allocated (engine never armed)"
                               ? 0
                               : 1),
                ::testing::ExitedWithCode(0), "");
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_enabled(), 1);
    static uint32_t pc;
    static uint64_t frame;
    pgxp_set_trace_sources(&pc, &frame);
    CPUState cpu = {};
    const uint32_t sw_t0 = 0xAC080000u;  // sw t0, 0(zero)
    const struct { uint32_t pc, addr, value; uint64_t frame; } stores[] = {
        {0x80010000u, 0x80005000u, 11, 4}, {0x80010004u, 0x80005004u, 22, 4}, {0x80010000u, 0x80006000u, 33, 5}};
    for (const auto& s : stores) {
        pc = s.pc;
        frame = s.frame;
        psx_pgxp_store(&cpu, sw_t0, s.addr, int32_t(s.value));
    }
    struct Case {
        const char* keys;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {"", {11, 22, 33}},
        {R"(,"addr_lo":"0x80005004")", {22, 33}},
        {R"(,"addr_hi":"80005004")", {11}},  // the upper bound is excluded
        {R"(,"pc":"0x80010000")", {11, 33}},
        {R"(,"frame":4,"count":1)", {22}},
        {R"(,"pc":"0x80010008")", {}},
    };
    for (const Case& c : cases) {
        const json r = ask(std::string(R"({"cmd":"pgxp_store_ring")") + c.keys + "}");
        std::vector<uint32_t> got;
        for (const json& s : r["stores"]) got.push_back(std::stoul(s["v"].get<std::string>(), nullptr, 16));
        EXPECT_EQ(got, c.values) << c.keys;
        EXPECT_EQ(r["total"], 3);
    }
    const json last = ask(R"({"cmd":"pgxp_store_ring","count":1})")["stores"][0];
    EXPECT_EQ(last["seq"], 2);
    EXPECT_EQ(last["f"], 5);
    EXPECT_EQ(last["a"], "0x80006000");
    EXPECT_EQ(last["op"], "0x2B");
    EXPECT_EQ(last["reg"], 8);
    EXPECT_EQ(last["src_live"], 0);
}

TEST_F(DebugServerPgxp, shadow_walks_stop_at_the_end_of_their_space) {
    pgxp_set_enabled(1);
    struct Case {
        const char* request;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {R"({"cmd":"pgxp_shadow","space":"gpr","index":30,"count":10})", {"0x0000001E", "0x0000001F", "0x00000020", "0x00000021"}},
        {R"({"cmd":"pgxp_shadow","space":"gte","index":31,"count":3})", {"0x0000001F"}},
        {R"({"cmd":"pgxp_shadow","space":"gte","index":32})", {}},
        {R"({"cmd":"pgxp_shadow","addr":"0x80005000","count":3})", {"0x80005000", "0x80005004", "0x80005008"}},
        {R"({"cmd":"pgxp_shadow","space":"ram","addr":"1F8003FC","count":5})", {"0x1F8003FC"}},  // scratchpad's last word
        {R"({"cmd":"pgxp_shadow","addr":"0x1F801070"})", {}},
        {R"({"cmd":"pgxp_shadow","space":"gpr","count":0})", {"0x00000000"}},  // count is at least 1
    };
    for (const Case& c : cases) {
        const json r = ask(c.request);
        std::vector<std::string> got;
        for (const json& s : r["slots"]) got.push_back(s["key"]);
        EXPECT_EQ(got, c.keys) << c.request;
    }
    CPUState cpu = {};
    psx_pgxp_store(&cpu, 0xAC080000u, 0x80005000u, 0x1234);
    const json slot = ask(R"({"cmd":"pgxp_shadow","addr":"80005000"})")["slots"][0];
    EXPECT_EQ(slot["value"], "0x00001234");
    EXPECT_EQ(slot["live"], 1);
}

TEST_F(DebugServerPgxp, word_misses_carry_their_reason) {
    pgxp_set_enabled(1);
    const uint64_t base = pgxp_word_miss_ring(nullptr, nullptr);
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_load_precise_word(0x80007000u, 0x00100010u, &x, &y, &z), 0);  // never written
    const json all = ask(R"({"cmd":"pgxp_miss_ring"})");
    EXPECT_EQ(all["total"], base + 1);
    ASSERT_GE(all["entries"].size(), 1u);
    const json& miss = all["entries"].back();
    EXPECT_EQ(miss["addr"], "0x80007000");
    EXPECT_EQ(miss["packet"], "0x00100010");
    EXPECT_EQ(miss["reason"], "untracked");
    for (const char* count : {"-1", "0"}) {
        const json r = ask(std::string(R"({"cmd":"pgxp_miss_ring","count":)") + count + "}");
        EXPECT_EQ(r["entries"], json::array()) << count;
        EXPECT_EQ(r["total"], base + 1);
    }
    EXPECT_EQ(ask(R"({"cmd":"pgxp_miss_ring","count":1})")["entries"], json::array({miss}));
    const json g = ask(R"({"cmd":"geom_correction"})");
    EXPECT_EQ(g["pgxp"]["enabled"], 1);
    EXPECT_GE(g["pgxp"]["word"]["untracked"], 1);
    EXPECT_EQ(g["pgxp"]["word"]["lookups"], g["pgxp"]["word"]["hit"].get<uint64_t>() +
                                                g["pgxp"]["word"]["untracked"].get<uint64_t>() +
                                                g["pgxp"]["word"]["mismatch"].get<uint64_t>() +
                                                g["pgxp"]["word"]["partial"].get<uint64_t>() +
                                                g["pgxp"]["word"]["no_z"].get<uint64_t>());
}

TEST_F(DebugServerPgxp, options_are_set_only_by_the_keys_given) {
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(0);
    pgxp_set_tolerance(1.0f);
    struct Case {
        const char* keys;
        int geometry, texture;
        double tolerance;
    };
    const Case cases[] = {
        {R"("texture":1)", 1, 1, 1.0},        // geometry unchanged
        {R"("geometry":0)", 0, 1, 1.0},       // texture re-applied unchanged
        {R"("geometry":1,"texture":0)", 1, 0, 1.0},
        {R"("tolerance":"0.25")", 1, 0, 0.25},
        {R"("tolerance":0.75)", 1, 0, 0.75},
        {R"("tolerance":"abc")", 1, 0, 0.75},
        {R"("tolerance": -2)", 1, 0, -2.0},
        {R"("texture":-1,"geometry":-1)", 1, 0, -2.0},
    };
    for (const Case& c : cases) {
        const json r = ask(std::string(R"({"cmd":"pgxp",)") + c.keys + "}");
        EXPECT_EQ(gte_geometry_correction_enabled(), c.geometry) << c.keys;
        EXPECT_EQ(gpu_texture_correction_enabled(), c.texture) << c.keys;
        EXPECT_DOUBLE_EQ(r["tolerance"].get<double>(), c.tolerance) << c.keys;
        const json g = ask(R"({"cmd":"geom_correction"})");
        EXPECT_EQ(g["geometry_correction"], c.geometry);
        EXPECT_EQ(g["texture_correction"], c.texture);
    }
    const json r = ask(R"({"cmd":"pgxp","cpu_mode":1,"position_fallback":0,"preserve_projection":1})");
    EXPECT_EQ(r["cpu_mode"], pgxp_cpu_mode());
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
    EXPECT_EQ(r["preserve_projection"], 1);
}

}  // namespace

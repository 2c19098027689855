// The precision commands: geometry and texture correction, the PGXP options and statistics, its triangle, store and
// word-miss rings, its shadow values, and the geometry engine's registers. The engine keeps no RTP, interpolation,
// per-frame or latch history, so those dumps are always empty; the OpenGL renderer draws no PGXP depth, so its depth
// figures are 0.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "hw/gpu/gpu.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/gte/gte_precision.h"
#include "runtime/cpu/gte/pgxp.h"
#include "runtime/cpu/gte/pgxp_gte.h"

namespace {

void cmd_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PgxpStats s = {};
    pgxp_get_stats(&s);
    DebugText t(4096);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
          "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
          "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
          "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
          "\"preserve_projection\":%d,\"culling\":%d",
          id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
          uint32_t(gpu_texture_correction_hits()), (unsigned long long)tc[0], (unsigned long long)tc[1],
          (unsigned long long)tc[2], (unsigned long long)tc[3], (unsigned long long)tc[4], lookups, unrecorded,
          ambiguous, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
          pgxp_preserve_projection(), pgxp_culling());
    // The counters in record order; the six word counters form their own object under their short names.
    static const char* const kNames[] = {
#define PGXP_STAT_NAME(n) #n,
        PGXP_STAT_NAMES(PGXP_STAT_NAME)
#undef PGXP_STAT_NAME
    };
    const uint64_t* values = &s.lookups;
    constexpr size_t kCount = sizeof kNames / sizeof kNames[0], kWordFirst = kCount - 6;
    for (size_t i = 0; i < kCount; i++) {
        const char* name = i >= kWordFirst ? kNames[i] + 5 : kNames[i];  // "word_hit" -> "hit"
        t.add("%s\"%s\":%llu", i == kWordFirst ? ",\"word\":{" : ",", name, (unsigned long long)values[i]);
    }
    t.add("}}}");
    debug_server_send_fmt("%s", t.buf.get());
}

// The tolerance as the request gives it, quoted or bare; false when it is not a number.
bool tolerance_arg(const char* request, float* out) {
    const char* at = std::strstr(request, "\"tolerance\"");
    if (!at) return false;
    at += std::strlen("\"tolerance\"");
    while (*at == ' ' || *at == '"' || *at == ':') at++;
    if (!(std::isdigit(static_cast<unsigned char>(*at)) || *at == '-' || *at == '.')) return false;
    *out = std::strtof(at, nullptr);
    return true;
}

void cmd_pgxp(int id, const char* request) {
    const int geometry = json_get_int(request, "geometry", -1), texture = json_get_int(request, "texture", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    static const struct {
        const char* key;
        void (*set)(int);
    } kSwitches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                     {"position_fallback", pgxp_set_position_fallback},
                     {"preserve_projection", pgxp_set_preserve_projection},
                     {"culling", pgxp_set_culling}};
    for (const auto& sw : kSwitches) {
        const int v = json_get_int(request, sw.key, -1);
        if (v >= 0) sw.set(v != 0);
    }
    float tolerance = 0;
    if (tolerance_arg(request, &tolerance)) pgxp_set_tolerance(tolerance);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":0,\"depth_tris\":0,"
        "\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":{\"config\":0,\"area\":0,\"fill\":0,\"threshold\":0,"
        "\"present\":0}}",
        id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling(), unsigned(pgxp_test_suppress_depth()), pgxp_test_active());
}

// The newest records of a ring that pass a filter, walked newest first, up to want of them; returned oldest first.
template <typename Record, typename Pass>
std::vector<const Record*> select_newest(const Record* ring, uint32_t size, uint64_t total, int want, Pass pass) {
    std::vector<const Record*> out;
    if (!ring || !size) return out;
    const uint64_t held = total < size ? total : size;
    for (uint64_t k = 0; k < held && int(out.size()) < want; k++) {
        const Record& r = ring[(total - 1 - k) % size];
        if (pass(r)) out.push_back(&r);
    }
    return std::vector<const Record*>(out.rbegin(), out.rend());
}

void cmd_pgxp_tri_ring(int id, const char* request) {
    const int frame = json_get_int(request, "frame", -1), pass = json_get_int(request, "pass", -1);
    const int x0 = json_get_int(request, "x0", -2048), y0 = json_get_int(request, "y0", -2048);
    const int x1 = json_get_int(request, "x1", 2047), y1 = json_get_int(request, "y1", 2047);
    const int count = json_get_int_clamped(request, "count", 4096, 1, 16384);
    const bool rect = std::strstr(request, "\"x0\"") != nullptr;
    const PgxpTriangleRecord* ring = nullptr;
    uint32_t size = 0;
    const uint64_t total = pgxp_tri_ring(&ring, &size);
    const auto picked = select_newest(ring, size, total, count, [&](const PgxpTriangleRecord& r) {
        if (frame >= 0 && r.frame != uint32_t(frame)) return false;
        if (pass >= 0 && r.checkpoint != uint8_t(pass)) return false;
        if (!rect) return true;
        for (int v = 0; v < 3; v++)
            if (r.decoded_x[v] >= x0 && r.decoded_x[v] <= x1 && r.decoded_y[v] >= y0 && r.decoded_y[v] <= y1) return true;
        return false;
    });
    DebugText t(picked.size() * 400 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, (unsigned long long)total,
          int(picked.size()));
    for (size_t i = 0; i < picked.size(); i++) {
        const PgxpTriangleRecord& r = *picked[i];
        t.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", i ? "," : "",
              (unsigned long long)r.sequence, r.frame, r.source, r.opcode, unsigned(r.checkpoint));
        for (int v = 0; v < 3; v++)
            t.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", unsigned(r.word_index[v]), r.word[v],
                  r.decoded_x[v], r.decoded_y[v], r.precise_x[v], r.precise_y[v], unsigned(r.found[v]),
                  unsigned(r.depth[v]));
        t.add("]}");
    }
    t.add("]}");
    debug_server_send_fmt("%s", t.buf.get());
}

void cmd_pgxp_store_ring(int id, const char* request) {
    const PgxpStoreRecord* ring = nullptr;
    uint32_t size = 0;
    const uint64_t total = pgxp_store_ring(&ring, &size);
    if (!ring) return debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    debug_hex_arg(request, "addr_lo", &lo);
    debug_hex_arg(request, "addr_hi", &hi);
    const bool by_pc = debug_hex_arg(request, "pc", &pc);
    const int frame = json_get_int(request, "frame", -1);
    const int count = json_get_int_clamped(request, "count", 1024, 1, 65536);
    const auto picked = select_newest(ring, size, total, count, [&](const PgxpStoreRecord& r) {
        return r.address >= lo && r.address < hi && (!by_pc || r.pc == pc) && (frame < 0 || r.frame == uint32_t(frame));
    });
    DebugText t(picked.size() * 200 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, (unsigned long long)total,
          int(picked.size()));
    for (size_t i = 0; i < picked.size(); i++) {
        const PgxpStoreRecord& r = *picked[i];
        t.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
              "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
              i ? "," : "", (unsigned long long)r.sequence, r.frame, r.pc, r.address, r.value, unsigned(r.opcode),
              unsigned(r.source_reg), unsigned(r.source_live), unsigned(r.source_flags), unsigned(r.dest_flags),
              r.dest_x, r.dest_y);
    }
    t.add("]}");
    debug_server_send_fmt("%s", t.buf.get());
}

void cmd_pgxp_shadow(int id, const char* request) {
    char space[16] = "";
    json_get_str(request, "space", space, sizeof space);
    const int kind = !std::strcmp(space, "gpr") ? 1 : !std::strcmp(space, "gte") ? 2 : 0;
    uint32_t key = 0;
    if (kind == 0)
        debug_hex_arg(request, "addr", &key);
    else
        key = uint32_t(json_get_int(request, "index", 0));
    const int count = json_get_int_clamped(request, "count", 1, 1, 256);
    static char text[28800];
    size_t pos = size_t(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"slots\":[", id));
    for (int i = 0; i < count && pos <= 28671; i++, key += kind == 0 ? 4 : 1) {
        int live = 0;
        uint32_t value = 0, flags = 0, z = 0;
        int32_t x = 0, y = 0;
        if (!pgxp_debug_shadow(kind, key, &live, &value, &flags, &x, &y, &z)) break;
        const int n = std::snprintf(text + pos, sizeof text - pos,
                                    "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,"
                                    "\"y16\":%d,\"z\":%u}",
                                    i ? "," : "", key, live, value, flags, x, y, z);
        if (n < 0 || pos + size_t(n) >= sizeof text - 3) break;
        pos += size_t(n);
    }
    std::snprintf(text + pos, sizeof text - pos, "]}");
    debug_server_send_fmt("%s", text);
}

const char* miss_reason(uint8_t reason) {
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    return reason <= 4 ? kReasons[reason] : "?";
}

void cmd_pgxp_miss_ring(int id, const char* request) {
    const int count = json_get_int(request, "count", 256);
    const PgxpWordMiss* ring = nullptr;
    uint32_t size = 0;
    const uint64_t total = pgxp_word_miss_ring(&ring, &size);
    const auto picked = select_newest(ring, size, total, count < 0 ? 0 : count, [](const PgxpWordMiss&) { return true; });
    DebugText t(picked.size() * 160 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (size_t i = 0; i < picked.size(); i++) {
        const PgxpWordMiss& m = *picked[i];
        t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
              "\"reason\":\"%s\"}",
              i ? "," : "", (unsigned long long)m.sequence, m.address, m.word, m.shadow_word, unsigned(m.flags),
              unsigned(m.live), miss_reason(m.reason));
    }
    t.add("]}");
    debug_server_send_fmt("%s", t.buf.get());
}

// The geometry engine keeps none of these histories: every dump is empty.
void cmd_gte_ring_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}", id);
}

void cmd_gte_intpl_dump(int id, const char* request) {
    const int offset = json_get_int(request, "offset", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":%d,\"entries\":[]}", id,
                          offset < 0 ? 0 : offset);
}

void cmd_gte_frame_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":0,\"frames\":[]}", id);
}

void cmd_gte_latch_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}", id);
}

}  // namespace

const DebugCommand g_debug_pgxp_commands[] = {
    {"geom_correction", cmd_geom_correction},
    {"pgxp", cmd_pgxp},
    {"pgxp_tri_ring", cmd_pgxp_tri_ring},
    {"pgxp_store_ring", cmd_pgxp_store_ring},
    {"pgxp_shadow", cmd_pgxp_shadow},
    {"pgxp_miss_ring", cmd_pgxp_miss_ring},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {nullptr, nullptr},
};

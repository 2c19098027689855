// Thin commands that switch runtime mechanisms and report their statistics: idle skipping, the kernel-bless cache and
// text translation.
#include <cstdint>
#include <string>
#include <vector>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "config/game_options.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/dirty_ram.h"
#include "runtime/idle_skip.h"
#include "runtime/not_available.h"

namespace {

void cmd_idle_skip(int id, const char* request) {
    const int enable = json_get_int(request, "enable", -1);
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
                          "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, int(g_idle_skip_enabled), (unsigned long long)g_idle_skip_count,
                          (unsigned long long)g_idle_skip_cycles, g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void cmd_kernel_bless(int id, const char*) {
    PsxKernelBlessStats s = {};
    psx_kernel_bless_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,"
                          "\"native_hits\":%llu,\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,"
                          "\"patch_skips\":%llu}",
                          id, (unsigned long long)s.bodies, (unsigned long long)s.verified,
                          (unsigned long long)s.mismatched, (unsigned long long)s.native_hits,
                          (unsigned long long)s.verifies, (unsigned long long)s.invalidations,
                          (unsigned long long)s.patch_ranges, (unsigned long long)s.patch_skips);
}

// The features that were asked for but are not in this build, in the order first asked for.
void cmd_not_available(int id, const char*) {
    std::string list;
    for (size_t i = 0; const char* name = psx_not_available_name(i); i++) {
        char escaped[256];
        json_escape_string(escaped, sizeof escaped, name);
        list += i ? ",\"" : "\"";
        list += escaped;
        list += '"';
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"features\":[%s]}", id, list.c_str());
}

// The translation module's figures, captured strings, glyph labels and VRAM patches, or a reload of its tables.
void cmd_xlate(int id, const char* request) {
    char sub[32] = "stats";
    json_get_str(request, "sub", sub, sizeof sub);
    static std::vector<char> buffer(1048576);
    const int n = text_xlate_debug_json(sub, buffer.data(), int(buffer.size()));
    const std::string value(buffer.data(), n > 0 ? size_t(n) : 0);
    debug_server_send_line(("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"xlate\":" + value + "}").c_str());
}

void cmd_game_options(int id, const char*) {
    char text[3072];
    const int n = game_options_debug_json(text, int(sizeof text));
    // A state longer than the buffer would arrive cut: the figures are not given rather than given broken.
    if (n < 0 || size_t(n) >= sizeof text) return debug_reply_error(id, "game options state too large");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text);
}

// Names are copied without control characters, quotation marks and backslashes, at most 94 characters.
void cmd_mod_counters(int id, const char*) {
    constexpr int kMax = 128;
    const char* names[kMax];
    uint64_t counts[kMax], last_frames[kMax], overflow = 0;
    const int n = psx_mod_counters_snapshot(names, counts, last_frames, kMax, &overflow);
    DebugText text(size_t(n > 0 ? n : 0) * 160 + 256);
    if (!text.ok()) return debug_reply_error(id, "alloc failed");
    text.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < n && i < kMax; i++) {
        char name[95];
        size_t len = 0;
        for (const char* c = names[i] ? names[i] : ""; *c && len < sizeof name - 1; c++)
            if (static_cast<unsigned char>(*c) >= 0x20 && *c != '"' && *c != '\\') name[len++] = *c;
        name[len] = '\0';
        text.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                 (unsigned long long)counts[i], (unsigned long long)last_frames[i]);
    }
    text.add("],\"overflow\":%llu}", (unsigned long long)overflow);
    debug_server_send_line(text.buf.get());
}

}  // namespace

const DebugCommand g_debug_runtime_commands[] = {
    {"game_options", cmd_game_options},
    {"mod_counters", cmd_mod_counters},
    {"idle_skip", cmd_idle_skip},
    {"kernel_bless", cmd_kernel_bless},
    {"not_available", cmd_not_available},
    {"xlate", cmd_xlate},
    {nullptr, nullptr},
};

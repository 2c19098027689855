// Thin commands that switch runtime mechanisms and report their statistics: idle skipping, the kernel-bless cache and
// text translation.
#include <cstdint>
#include <string>
#include <vector>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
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

}  // namespace

const DebugCommand g_debug_runtime_commands[] = {
    {"idle_skip", cmd_idle_skip},
    {"kernel_bless", cmd_kernel_bless},
    {"not_available", cmd_not_available},
    {"xlate", cmd_xlate},
    {nullptr, nullptr},
};

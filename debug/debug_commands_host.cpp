// The host's side of input and discs, driven from a tool: synthetic keyboard, gamepad and mouse events queued for the
// frontend's event drain, the menu host's state, the game menu, and the disc tray with its log.
#include <cstdint>
#include <cstring>
#include <string>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "host/host_events.h"
#include "host/host_menu_host.h"
#include "host/psx_disc_tray.h"
#include "host/psx_runtime_menu.h"
#include "hw/cdrom/cdrom.h"

namespace {

const char* yes(int value) { return value ? "true" : "false"; }

// A negative "down" presses and then releases; the release only follows a queued press.
template <typename Push>
int push_press(int down, Push push) {
    if (down >= 0) return push(down ? 1 : 0);
    return push(1) && push(0);
}

void cmd_host_key(int id, const char* request) {
    char name[64] = "";
    json_get_str(request, "name", name, sizeof name);
    const int mod = json_get_int(request, "mod", 0);
    const int ok = push_press(json_get_int(request, "down", -1),
                              [&](int down) { return psx_debug_push_host_key(name, down, mod); });
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, yes(ok));
}

void cmd_host_button(int id, const char* request) {
    char name[64] = "";
    json_get_str(request, "name", name, sizeof name);
    const int ok = push_press(json_get_int(request, "down", -1),
                              [&](int down) { return psx_debug_push_host_button(name, down); });
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, yes(ok));
}

void cmd_host_mouse(int id, const char* request) {
    const int ok = psx_debug_push_host_mouse(json_get_int(request, "wheel", 0), json_get_int(request, "x", 0),
                                             json_get_int(request, "y", 0));
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, yes(ok));
}

// The menu host's own object, its members spliced into the reply.
void cmd_menu_host(int id, const char*) {
    char text[768];
    const int n = psx_debug_menu_host_json(text, sizeof text);
    std::string members = n > 2 && text[0] == '{' ? std::string(text + 1, std::strlen(text) - 2) : std::string();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members.empty() ? "" : ",", members.c_str());
}

void cmd_runtime_menu(int id, const char* request) {
    char op[32] = "";
    json_get_str(request, "op", op, sizeof op);
    int ok = 1;
    if (std::strcmp(op, "open") == 0) ok = psx_runtime_menu_open();
    else if (std::strcmp(op, "close") == 0) psx_runtime_menu_close();
    else if (std::strcmp(op, "select") == 0) ok = psx_runtime_menu_select_disc(json_get_int(request, "n", 0));
    else if (std::strcmp(op, "insert") == 0) ok = psx_runtime_menu_insert();
    else if (std::strcmp(op, "input") == 0) psx_runtime_menu_input(json_get_int(request, "button", -1), 0);
    else if (op[0] && std::strcmp(op, "status") != 0) ok = 0;
    const DiscTrayLogEntry* entries = nullptr;
    const uint64_t total = psx_disc_tray_log(&entries);
    const int last = total && entries ? int(entries[(total - 1) % DISC_TRAY_LOG_SIZE].result) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,"
                          "\"last_result\":%d}",
                          id, yes(ok), yes(psx_runtime_menu_is_open()), psx_runtime_menu_selected_disc(),
                          psx_disc_tray_mounted_disc(), (unsigned long long)total, last);
}

void cmd_disc_select(int id, const char* request) {
    const int count = cdrom_disc_roster_count();
    if (count == 0) return debug_reply_error(id, "no multi-disc roster registered");
    const int n = json_get_int(request, "n", 0);
    const bool ok = n == 0 || psx_disc_tray_cycle(n, DISC_TRAY_DEBUG_SELECT) == DISC_TRAY_OK;
    DebugText text(32768);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, yes(ok), count, cdrom_disc_selected());
    char path[2048];
    for (int i = 1; i <= count; i++) {
        const char* p = cdrom_disc_roster_path(i);
        json_escape_string(path, sizeof path, p ? p : "");
        // A path that would not fit whole is left out, so the list stays valid JSON.
        if (text.pos + std::strlen(path) + 160 >= text.size) break;
        text.add("%s\"%s\"", i > 1 ? "," : "", path);
    }
    text.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", yes(cdrom_has_disc()), cdrom_mounted_sector_count(),
             cdrom_mounted_track_count());
    debug_server_send_line(text.buf.get());
}

void cmd_cd_reinsert(int id, const char*) {
    const bool ok = psx_disc_tray_cycle(0, DISC_TRAY_DEBUG_REINSERT) == DISC_TRAY_OK;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, yes(ok), yes(cdrom_has_disc()));
}

void cmd_disc_tray_log(int id, const char*) {
    const DiscTrayLogEntry* entries = nullptr;
    const uint64_t total = psx_disc_tray_log(&entries);
    DebugText text(12288);
    if (!text.ok()) return debug_reply_error(id, "oom");
    text.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    const uint64_t first = total > DISC_TRAY_LOG_SIZE ? total - DISC_TRAY_LOG_SIZE : 0;
    for (uint64_t seq = first; entries && seq < total; seq++) {
        const DiscTrayLogEntry& e = entries[seq % DISC_TRAY_LOG_SIZE];
        text.add("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
                 "\"result\":\"%s\",\"rewind_dropped\":%d}",
                 seq > first ? "," : "", (unsigned long long)e.sequence, (unsigned long long)e.guest_cycle,
                 psx_disc_tray_origin_name(int(e.origin)), e.requested, int(e.before), int(e.after),
                 psx_disc_tray_result_name(int(e.result)), int(e.rewind_dropped));
    }
    text.add("]}");
    debug_server_send_line(text.buf.get());
}

}  // namespace

const DebugCommand g_debug_host_commands[] = {
    {"host_key", cmd_host_key},
    {"host_button", cmd_host_button},
    {"host_mouse", cmd_host_mouse},
    {"menu_host", cmd_menu_host},
    {"runtime_menu", cmd_runtime_menu},
    {"disc_select", cmd_disc_select},
    {"cd_reinsert", cmd_cd_reinsert},
    {"disc_tray_log", cmd_disc_tray_log},
    {nullptr, nullptr},
};

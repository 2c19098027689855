// The LAN lobby record, its role flags and its state file (10-line layout with seats and ids, and the earlier
// two-seat 9-line layout that is still read).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/file_write.h"
#include "net/lan/lan_lobby.h"

namespace fs = std::filesystem;

bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
bool g_lnch_remote_lan = false;
AeLanLobbyState g_lnch_remote_lan_state;
std::string g_lnch_lan_endpoint;
int32_t g_lnch_lan_my_slot = -1;

namespace {

fs::path s_state_dir;

bool next_line(std::istream& in, std::string* line) { return bool(std::getline(in, *line)); }

long to_long(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

void ae_np_lan_set_state_dir(const fs::path& dir) { s_state_dir = dir; }

fs::path ae_np_lan_file() {
    return s_state_dir.empty() ? fs::path("netplay_lan_lobby.txt") : s_state_dir / "netplay_lan_lobby.txt";
}

void ae_np_lan_sync_legacy_names(AeLanLobbyState* s) {
    if (s->seat_count < 2) s->seat_count = 2;
    if (s->seat_count > AE_LAN_MAX_SEATS) s->seat_count = AE_LAN_MAX_SEATS;
    if (s->host_seat < 0 || s->host_seat >= s->seat_count) s->host_seat = 0;
    std::string& host = s->seat_names[s->host_seat];
    if (!host.empty()) s->host_name = host;
    else if (!s->host_name.empty()) host = s->host_name;
    s->guest_name.clear();
    for (int i = 0; i < s->seat_count; ++i) {
        if (i != s->host_seat && !s->seat_names[i].empty()) {
            s->guest_name = s->seat_names[i];
            break;
        }
    }
}

void ae_np_lan_state_from_text(const std::string& text, AeLanLobbyState* s) {
    std::istringstream in(text);
    std::string line[9];
    for (std::string& l : line) next_line(in, &l);
    s->name = line[0];
    s->game = line[1];
    s->endpoint = line[2];
    s->host_name = line[3];
    s->guest_name = line[4];
    s->started = line[5] == "1";
    const long host_seat = to_long(line[6]);
    s->host_seat = host_seat < 0 || host_seat > AE_LAN_MAX_SEATS ? 0 : int32_t(host_seat);
    s->password = line[7];
    const unsigned long session = std::strtoul(line[8].c_str(), nullptr, 10);
    s->session = session == 0 || session > 0xFFFFFFFFul ? 1 : uint32_t(session);
    s->seat_count = 2;
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
        s->seat_names[i].clear();
        s->seat_ids[i].clear();
    }
    std::string count_line;
    if (!next_line(in, &count_line)) {
        // The earlier two-seat layout: the host sits in seat 1 when line 7 says so.
        s->host_seat = line[6] == "1" ? 1 : 0;
        s->seat_names[s->host_seat] = s->host_name;
        s->seat_names[1 - s->host_seat] = s->guest_name;
        ae_np_lan_sync_legacy_names(s);
        return;
    }
    const long count = to_long(count_line);
    if (count >= 2 && count <= AE_LAN_MAX_SEATS) s->seat_count = int32_t(count);
    for (int i = 0; i < s->seat_count; ++i) next_line(in, &s->seat_names[i]);
    for (int i = 0; i < s->seat_count; ++i)
        if (!next_line(in, &s->seat_ids[i])) s->seat_ids[i].clear();
    ae_np_lan_sync_legacy_names(s);
    std::string caps;
    if (next_line(in, &caps)) s->match_caps = caps;
}

std::string ae_np_lan_state_to_text(const AeLanLobbyState& state) {
    AeLanLobbyState s = state;
    ae_np_lan_sync_legacy_names(&s);
    std::string out;
    auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };
    line(s.name);
    line(s.game);
    line(s.endpoint);
    line(s.host_name);
    line(s.guest_name);
    line(s.started ? "1" : "0");
    line(std::to_string(s.host_seat));
    line(s.password);
    line(std::to_string(s.session == 0 ? 1u : s.session));
    line(std::to_string(s.seat_count));
    for (int i = 0; i < s.seat_count; ++i) line(s.seat_names[i]);
    for (int i = 0; i < s.seat_count; ++i) line(s.seat_ids[i]);
    if (!s.match_caps.empty()) line(s.match_caps);
    return out;
}

bool ae_np_read_lan_state(AeLanLobbyState* state) {
    if (g_lnch_remote_lan) {
        *state = g_lnch_remote_lan_state;
        ae_np_lan_sync_legacy_names(state);
        return !state->endpoint.empty();
    }
    std::ifstream in(ae_np_lan_file(), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    ae_np_lan_state_from_text(text.str(), state);
    return !state->endpoint.empty();
}

bool ae_np_write_lan_state(const AeLanLobbyState& state) {
    if (g_lnch_remote_lan) {
        g_lnch_remote_lan_state = state;
        ae_np_lan_sync_legacy_names(&g_lnch_remote_lan_state);
        return true;
    }
    // A second launcher may read the file at any moment: it sees the old lobby or the new one, never half of one.
    return psx_atomic_write_file(ae_np_lan_file().string(), ae_np_lan_state_to_text(state));
}

void ae_np_lan_atexit_cleanup() {
    if (!g_lnch_hosting_lan) return;
    std::error_code ignored;
    fs::remove(ae_np_lan_file(), ignored);
    g_lnch_hosting_lan = false;
}

int32_t ae_np_lan_find_slot_by_id(const AeLanLobbyState& state, const char* id) {
    if (!id || !*id) return -1;
    for (int i = 0; i < state.seat_count && i < AE_LAN_MAX_SEATS; ++i)
        if (state.seat_ids[i] == id) return i;
    return -1;
}

int32_t ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& state, const char* name) {
    if (!name || !*name) return -1;
    for (int i = 0; i < state.seat_count && i < AE_LAN_MAX_SEATS; ++i)
        if (i != state.host_seat && state.seat_names[i] == name) return i;
    return -1;
}

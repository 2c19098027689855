// The LAN lobby's wire format: endpoint texts, the message builders with their fixed buffers and cut-offs, and the
// parsers of everything a peer may send. Nothing here touches a socket or the lobby's globals except the per-seat
// records the UPDATE formatter reads.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lan/lan_lobby.h"
#include "net/lan/lan_lobby_lines.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/np_match_settings.h"

char* lan_take_line(char** cursor, bool* newline) {
    *newline = false;
    if (!*cursor) return nullptr;
    char* start = *cursor;
    char* end = std::strchr(start, '\n');
    if (end) {
        *end = 0;
        *newline = true;
        *cursor = end + 1;
    } else {
        *cursor = nullptr;
    }
    return start;
}

char* lan_take_full_line(char** cursor) {
    bool newline = false;
    char* line = lan_take_line(cursor, &newline);
    return newline ? line : nullptr;
}

int lan_append(char* buf, size_t size, int len, const char* format, ...) {
    if (len < 0 || size_t(len) >= size) return len;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + len, size - size_t(len), format, args);
    va_end(args);
    if (n < 0) return len;
    const size_t room = size - size_t(len) - 1;
    return len + int(size_t(n) < room ? size_t(n) : room);
}

int32_t ae_np_lan_endpoint_port(const char* endpoint) {
    if (!endpoint) return AE_LAN_DEFAULT_PORT;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon) return AE_LAN_DEFAULT_PORT;
    const long port = std::strtol(colon + 1, nullptr, 10);
    return port >= 1 && port <= 65535 ? int32_t(port) : AE_LAN_DEFAULT_PORT;
}

bool ae_np_lan_endpoint_host(const char* endpoint, char* out, size_t size) {
    if (!endpoint || !out || size == 0) return false;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon) return false;
    const size_t n = size_t(colon - endpoint);
    if (n < 1 || n > 63 || n >= size) return false;
    std::memcpy(out, endpoint, n);
    out[n] = 0;
    return true;
}

bool ae_np_lan_endpoint_sockaddr(const char* endpoint, sockaddr_in* out) {
    char host[64];
    if (!ae_np_lan_endpoint_host(endpoint, host, sizeof host)) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(ae_np_lan_endpoint_port(endpoint)));
    return inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

int netplay_hostport_addr(const char* text, sockaddr_in* out) {
    if (!text || !out) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const size_t host_len = size_t(colon - text);
    if (host_len > 127) return -1;
    const char* digits = colon + 1;
    if (!*digits) return -1;
    unsigned long port = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + unsigned(*p - '0');
        if (port > 65535) return -1;
    }
    char host[128];
    std::memcpy(host, text, host_len);
    host[host_len] = 0;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    if (!host[0] || std::strcmp(host, "0.0.0.0") == 0) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return -1;
    int result = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            out->sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            result = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}

int ae_np_lan_format_beacon(char* buf, size_t size, const AeLanLobbyState& s) {
    int occupied = 0;
    for (int i = 0; i < s.seat_count && i < AE_LAN_MAX_SEATS; ++i) occupied += s.seat_names[i].empty() ? 0 : 1;
    return lan_append(buf, size, 0, "VASK1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                      s.name.empty() ? "LAN Lobby" : s.name.c_str(), s.game.empty() ? "PSX" : s.game.c_str(),
                      s.endpoint.c_str(), occupied, s.seat_count < 2 ? 2 : s.seat_count, s.password.empty() ? 0 : 1,
                      s.session == 0 ? 1u : s.session, ae_np_clamp(g_lnch_lobby_input_delay, 2, 20),
                      ae_np_clamp(g_lnch_lobby_input_prediction, 2, 16), g_lnch_rollback ? 1 : 0);
}

void ae_np_append_lan_bios_join(char* buf, size_t size, int32_t* len) {
    if (*len < 0 || size_t(*len) >= size) return;
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    const char* prefer = "openbios";
    int can_open = 1, can_retail = 0;
    char crc[16] = "";
    if (offer && offer->set) {
        prefer = offer->prefer_openbios ? "openbios" : "scph1001";
        can_open = offer->can_openbios ? 1 : 0;
        can_retail = offer->can_scph1001 ? 1 : 0;
        if (can_retail) netplay_bios_format_crc(offer->retail_crc, crc, sizeof crc);
    }
    *len = lan_append(buf, size, *len, "%s\n%d\n%d\n%d\n%d\n%s\n", prefer, can_open, can_retail,
                      g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0, crc);
}

namespace {

bool parse_flag_line(char* line, int32_t* out) {
    if (!line || !*line) return false;
    *out = std::strtol(line, nullptr, 10) != 0 ? 1 : 0;
    return true;
}

}  // namespace

void ae_np_lan_parse_join_extension(const char* ext, AeLanJoinExtension* out) {
    *out = AeLanJoinExtension{};
    if (!ext) return;
    char copy[AE_LAN_RECV_BYTES];
    std::snprintf(copy, sizeof copy, "%s", ext);
    char* cursor = copy;
    bool nl4 = false, nl5 = false, nl6 = false, nl7 = false, nl8 = false, nl9 = false;
    char* prefer = lan_take_line(&cursor, &nl4);
    char* open = lan_take_line(&cursor, &nl5);
    char* retail = lan_take_line(&cursor, &nl6);
    char* has_card = lan_take_line(&cursor, &nl7);
    char* share = lan_take_line(&cursor, &nl8);
    char* crc = lan_take_line(&cursor, &nl9);
    if (prefer && (std::strcmp(prefer, "openbios") == 0 || std::strcmp(prefer, "scph1001") == 0) &&
        parse_flag_line(open, &out->can_openbios) && parse_flag_line(retail, &out->can_scph1001)) {
        out->bios_valid = true;
        out->prefer_openbios = std::strcmp(prefer, "openbios") == 0 ? 1 : 0;
        if (crc) {
            char head[16];
            std::snprintf(head, sizeof head, "%s", crc);
            out->crc = netplay_bios_parse_crc(head);
        }
    }
    // Line 7's number must be followed directly by its newline, and line 8's by a newline or the end.
    auto number_only = [](const char* line) {
        if (!line || !*line) return false;
        char* stop = nullptr;
        std::strtol(line, &stop, 10);
        return stop != line && *stop == 0;
    };
    if (nl7 && number_only(has_card) && share && *share && number_only(share)) {
        out->card_valid = true;
        out->has_card = std::strtol(has_card, nullptr, 10) != 0 ? 1 : 0;
        out->share = std::strtol(share, nullptr, 10) != 0 ? 1 : 0;
    }
}

int ae_np_lan_format_update(char* buf, size_t size, int generation, const AeLanLobbyState& s) {
    static const int kLimit[] = {0, 0, 0, 1407, 1887, 2127};
    if (generation < 3 || generation > 5) return 0;
    const unsigned session = s.session == 0 ? 1u : s.session;
    int len = lan_append(buf, size, 0, "VASK%d UPDATE\n%d\n%d\n%d\n%u\n", generation, s.seat_count, s.host_seat,
                         s.started ? 1 : 0, session);
    if (generation == 5) len = lan_append(buf, size, len, "%d\n", g_lnch_guest_memcard ? 1 : 0);
    for (int i = 0; i < s.seat_count && i < AE_LAN_MAX_SEATS; ++i) {
        if (len > kLimit[generation]) break;
        const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
        const AeLanSlotMemcard& c = g_lnch_lan_slot_memcard[i];
        len = lan_append(buf, size, len, "%s\n%s\n", s.seat_ids[i].c_str(), s.seat_names[i].c_str());
        if (generation >= 4)
            len = lan_append(buf, size, len, "%d\n%d\n%d\n%d\n", b.known ? 1 : 0, b.prefer_openbios ? 1 : 0,
                             b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0);
        if (generation == 5)
            len = lan_append(buf, size, len, "%d\n%d\n%d\n", c.offered ? 1 : 0, c.has_card ? 1 : 0,
                             c.share ? 1 : 0);
    }
    return len;
}

namespace {

// The four header lines every seat-table UPDATE opens with.
bool parse_update_header(char** cursor, AeLanLobbyState* s) {
    char* count = lan_take_full_line(cursor);
    char* host = lan_take_full_line(cursor);
    char* started = lan_take_full_line(cursor);
    char* session = lan_take_full_line(cursor);
    if (!count || !host || !started || !session) return false;
    s->seat_count = ae_np_clamp(int32_t(std::strtol(count, nullptr, 10)), 2, AE_LAN_MAX_SEATS);
    const long host_seat = std::strtol(host, nullptr, 10);
    s->host_seat = host_seat >= 0 && host_seat < s->seat_count ? int32_t(host_seat) : 0;
    s->started = std::strtol(started, nullptr, 10) != 0;
    const unsigned long number = std::strtoul(session, nullptr, 10);
    s->session = number == 0 ? 1 : uint32_t(number);
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
        s->seat_names[i].clear();
        s->seat_ids[i].clear();
    }
    return true;
}

}  // namespace

int ae_np_lan_parse_vask3_update(char* body, AeLanLobbyState* s) {
    char* cursor = body;
    if (!parse_update_header(&cursor, s)) return -1;
    for (int i = 0; i < s->seat_count; ++i) {
        char* id = lan_take_full_line(&cursor);
        if (!id) return -1;
        bool newline = false;
        char* name = lan_take_line(&cursor, &newline);
        if (!name || (!newline && i + 1 < s->seat_count)) return -1;
        s->seat_ids[i] = id;
        s->seat_names[i] = name;
    }
    return 0;
}

int ae_np_lan_parse_vask2_update(char* body, AeLanLobbyState* s) {
    char* cursor = body;
    if (!parse_update_header(&cursor, s)) return -1;
    for (int i = 0; i < s->seat_count; ++i) {
        bool newline = false;
        char* name = lan_take_line(&cursor, &newline);
        if (!name || (!newline && i + 1 < s->seat_count)) return -1;
        s->seat_names[i] = name;
    }
    return 0;
}

int ae_np_lan_parse_vask1_update(char* body, AeLanLobbyState* s) {
    char* cursor = body;
    const char* host_name = lan_take_full_line(&cursor);
    const char* guest_name = lan_take_full_line(&cursor);
    const char* host_flag = lan_take_full_line(&cursor);
    if (!host_name || !guest_name || !host_flag) return -1;
    bool newline = false;
    const char* started = lan_take_line(&cursor, &newline);
    s->host_name = host_name;
    s->guest_name = guest_name;
    s->host_seat = std::strcmp(host_flag, "1") == 0 ? 1 : 0;
    s->seat_count = 2;
    s->started = started && std::strtol(started, nullptr, 10) != 0;
    for (auto& name : s->seat_names) name.clear();
    s->seat_names[s->host_seat] = s->host_name;
    s->seat_names[1 - s->host_seat] = s->guest_name;
    return 0;
}

int ae_np_lan_parse_seat_update(char* body, int generation, AeLanLobbyState* s, AeLanSlotBios* bios,
                                AeLanSlotMemcard* cards, int32_t* allow_out) {
    char* cursor = body;
    if (!parse_update_header(&cursor, s)) return -1;
    char* allow = nullptr;
    if (generation == 5 && !(allow = lan_take_full_line(&cursor))) return -1;
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
        bios[i] = AeLanSlotBios{0, 1, 1, 0, 0};
        if (generation == 5) cards[i] = AeLanSlotMemcard{0, 0, 0};
    }
    const int numbers = generation == 5 ? 7 : 4;
    for (int i = 0; i < s->seat_count; ++i) {
        char* id = lan_take_full_line(&cursor);
        char* name = lan_take_full_line(&cursor);
        if (!id || !name) return -1;
        long value[7] = {};
        for (int k = 0; k < numbers; ++k) {
            char* line = lan_take_full_line(&cursor);
            if (!line) return -1;
            value[k] = std::strtol(line, nullptr, 10);
        }
        s->seat_ids[i] = id;
        s->seat_names[i] = name;
        if (value[0] != 0) {
            const int32_t can_open = value[2] != 0, can_retail = value[3] != 0;
            bios[i] = AeLanSlotBios{1, value[1] != 0, can_retail ? can_open : 1, can_retail, 0};
        }
        if (generation == 5 && value[4] != 0) cards[i] = AeLanSlotMemcard{1, value[5] != 0, value[6] != 0};
    }
    if (allow_out && allow) *allow_out = std::strtol(allow, nullptr, 10) != 0 ? 1 : 0;
    return 0;
}

void ae_np_lan_parse_start(const char* body, AeLanStart* out) {
    *out = AeLanStart{};
    out->input_delay = out->input_prediction = out->rollback = out->guest_memcard_active = -1;
    char copy[AE_LAN_RECV_BYTES];
    std::snprintf(copy, sizeof copy, "%s", body ? body : "");
    char* cursor = copy;
    bool newline = false;
    char* session = lan_take_line(&cursor, &newline);
    if (session && *session) {
        const unsigned long number = std::strtoul(session, nullptr, 10);
        if (number != 0) {
            out->has_session = true;
            out->session = uint32_t(number);
        }
    }
    if (!newline) return;
    out->has_fields = true;
    char* field[6] = {};
    for (int k = 0; k < 6; ++k) {
        char* line = lan_take_line(&cursor, &newline);
        if (!line || !*line) break;
        field[k] = line;
        if (!newline) break;
    }
    if (field[0]) out->input_delay = ae_np_clamp(int32_t(std::strtol(field[0], nullptr, 10)), 2, 20);
    if (field[1]) out->input_prediction = ae_np_clamp(int32_t(std::strtol(field[1], nullptr, 10)), 2, 16);
    if (field[2]) out->rollback = std::strtol(field[2], nullptr, 10) != 0;
    if (field[4]) out->guest_memcard_active = std::strtol(field[4], nullptr, 10) != 0;
    if (field[3]) {
        out->bios_present = true;
        std::snprintf(out->bios, sizeof out->bios, "%s", field[3]);
        out->bios_crc = field[5] ? netplay_bios_parse_crc(field[5]) : 0;
    }
}

bool ae_np_lan_parse_beacon(char* text, const sockaddr_in& from, AeLanDiscovered* e) {
    static const char kTag[] = "VASK1 BEACON\n";
    if (std::strncmp(text, kTag, sizeof kTag - 1) != 0) return false;
    char* cursor = text + sizeof kTag - 1;
    char* line[10] = {};
    for (int k = 0; k < 6; ++k)
        if (!(line[k] = lan_take_full_line(&cursor))) return false;
    bool newline = false;
    for (int k = 6; k < 10; ++k) {
        char* l = lan_take_line(&cursor, &newline);
        if (!l || (!*l && !newline)) break;
        line[k] = l;
        if (!newline) break;
    }
    *e = AeLanDiscovered{};
    e->slots = 2;
    e->latency_ms = -1;
    e->input_delay = 6;
    e->input_prediction = 10;
    e->rollback = 1;
    e->session = 1;
    char address[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &from.sin_addr, address, sizeof address))
        std::snprintf(e->endpoint, sizeof e->endpoint, "%s:%d", address, ae_np_lan_endpoint_port(line[2]));
    else
        std::snprintf(e->endpoint, sizeof e->endpoint, "%.63s", line[2]);
    std::snprintf(e->name, sizeof e->name, "%.63s", line[0]);
    std::snprintf(e->game, sizeof e->game, "%.63s", line[1]);
    e->members = int32_t(std::strtol(line[3], nullptr, 10));
    e->slots = ae_np_clamp(int32_t(std::strtol(line[4], nullptr, 10)), 2, AE_LAN_MAX_SEATS);
    e->locked = std::strtol(line[5], nullptr, 10) != 0;
    if (line[6]) {
        const unsigned long session = std::strtoul(line[6], nullptr, 10);
        e->session = session == 0 ? 1 : uint32_t(session);
    }
    if (line[7]) e->input_delay = ae_np_clamp(int32_t(std::strtol(line[7], nullptr, 10)), 2, 20);
    if (line[8]) e->input_prediction = ae_np_clamp(int32_t(std::strtol(line[8], nullptr, 10)), 2, 16);
    if (line[9]) e->rollback = std::strtol(line[9], nullptr, 10) != 0;
    return e->endpoint[0] != 0;
}

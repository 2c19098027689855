// Automatch: the lobby server's queues. The client asks for the queue types (rulesets) of its game, queues with its
// disc fingerprint and a measured round trip to the server's probe endpoint, answers the two-player offer the server
// proposes, and keeps a small state machine with a text for the player when something fails. It shares the lobby
// client's connection and send queue; the room the server then opens is an ordinary room.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/psx_lobby_internal.h"
#include "net/transport/qarn_platform.h"

namespace {

constexpr int kRulesets = 8;
constexpr int kProbeTimeoutMs = 2000;

struct Automatch {
    int rulesets_received;
    int rulesets_requested;
    int ruleset_count;
    PsxLobbyAutomatchRuleset rulesets[kRulesets];
    int state;
    char ticket_id[40];
    char match_id[40];
    int queued_secs;
    int pool;
    char error[160];
    PsxLobbyAutomatchOffer offer;
    int accept_secs;
    uint64_t answer_deadline_ms;
    char probe_host[128];
    int probe_port;
    uint32_t probe_magic;
    int probe_type;
    int rtt_ms;
    uint32_t probe_nonce;
    uint64_t probe_sent_ms;
    int probe_socket;
    int rtt_reported;
    int request_pending;
    int automatch_room;
};

Automatch fresh_record() {
    Automatch a{};
    a.rtt_ms = -1;
    a.probe_socket = -1;
    a.probe_type = 200;
    a.accept_secs = 15;
    return a;
}

Automatch g_am = fresh_record();

void close_probe() {
    if (g_am.probe_socket >= 0) ::close(g_am.probe_socket);
    g_am.probe_socket = -1;
    g_am.probe_sent_ms = 0;
}

// Back to idle: no ticket, no offer, nothing pending.
void to_idle() {
    Automatch& a = g_am;
    a.state = PSX_AUTOMATCH_IDLE;
    a.ticket_id[0] = a.match_id[0] = 0;
    a.offer = PsxLobbyAutomatchOffer{};
    a.answer_deadline_ms = 0;
    a.queued_secs = 0;
    a.pool = 0;
    a.accept_secs = 0;
    a.rtt_reported = 0;
    a.request_pending = 0;
}

void fail(const char* text) {
    g_am.state = PSX_AUTOMATCH_FAILED;
    std::snprintf(g_am.error, sizeof g_am.error, "%s", text && *text ? text : "automatch failed");
    g_am.request_pending = 0;
    std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", g_am.error);
}

// Copies the next object of the array at key, counting braces only (at most max_chars characters).
bool automatch_next_object(const char* text, const char* key, const char** cursor, char* out, int max_chars) {
    const char* p = *cursor;
    if (!p) {
        const char* v = psx_lobby_json_value(text, key);
        if (!v || *v != '[') return false;
        p = v + 1;
    }
    while (*p == ' ' || *p == ',' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
    if (*p != '{') return false;
    int depth = 0;
    int n = 0;
    const char* q = p;
    for (; *q; ++q) {
        if (*q == '{') ++depth;
        if (*q == '}' && --depth == 0) break;
    }
    if (!*q) return false;
    const int length = int(q - p) + 1;
    n = length < max_chars ? length : max_chars;
    std::memcpy(out, p, size_t(n));
    out[n] = 0;
    *cursor = q + 1;
    return true;
}

// The pool of the first queue in "titles"; unchanged without the array.
void automatch_first_pool(const char* text) {
    const char* cursor = nullptr;
    char object[1024];
    if (!psx_lobby_json_value(text, "titles")) return;
    g_am.pool = automatch_next_object(text, "titles", &cursor, object, sizeof object - 1)
                    ? psx_lobby_json_int(object, "pool", 0)
                    : 0;
}

void automatch_ingest_probe(const char* text) {
    const char* v = psx_lobby_json_value(text, "probe");
    char object[256];
    if (!v || psx_lobby_json_balanced(v, '{', '}', object, sizeof object - 1) <= 0) return;
    char endpoint[192];
    psx_lobby_json_text(object, "endpoint", endpoint, sizeof endpoint - 1);
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return;
    std::snprintf(g_am.probe_host, sizeof g_am.probe_host, "%.*s", int(colon - endpoint), endpoint);
    g_am.probe_port = int(std::strtol(colon + 1, nullptr, 10));
    g_am.probe_magic = uint32_t(psx_lobby_json_int(object, "magic", 0));
    g_am.probe_type = psx_lobby_json_int(object, "type", 200);
}

void put_le(unsigned char* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void automatch_probe_send() {
    Automatch& a = g_am;
    if (!a.probe_host[0] || a.probe_port <= 0 || a.probe_sent_ms) return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    char service[16];
    std::snprintf(service, sizeof service, "%d", a.probe_port);
    addrinfo* found = nullptr;
    if (getaddrinfo(a.probe_host, service, &hints, &found) != 0 || !found) return;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    const uint64_t now = qarn_os_monotonic_ms();
    // Any odd multiplier and any mask do: the server only echoes the bytes back.
    const uint32_t nonce = (uint32_t(now) * 0x9E3779B1u) ^ 0x5BD1E995u;
    unsigned char datagram[14] = {};
    put_le(datagram, a.probe_magic, 4);
    put_le(datagram + 4, uint32_t(a.probe_type ? a.probe_type : 200), 2);
    put_le(datagram + 6, nonce, 4);
    bool sent = false;
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        sent = ::sendto(fd, datagram, sizeof datagram, 0, found->ai_addr, found->ai_addrlen) == ssize_t(sizeof datagram);
    }
    freeaddrinfo(found);
    if (!sent) {
        if (fd >= 0) ::close(fd);
        return;
    }
    close_probe();
    a.probe_socket = fd;
    a.probe_nonce = nonce;
    a.probe_sent_ms = now ? now : 1;
}

void report_rtt() {
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_am.rtt_ms);
    psx_lobby_queue_text(text, false);
    g_am.rtt_reported = 1;
}

}  // namespace

// ---- Driven by the lobby client ----

bool psx_lobby_automatch_handle_op(const char* op, const char* text) {
    Automatch& a = g_am;
    if (std::strcmp(op, "automatch_rulesets_ok") == 0) {
        a.rulesets_received = 1;
        a.rulesets_requested = 0;
        a.ruleset_count = 0;
        automatch_ingest_probe(text);
        const char* cursor = nullptr;
        static char object[1024];
        while (automatch_next_object(text, "rulesets", &cursor, object, sizeof object - 1)) {
            if (a.ruleset_count == kRulesets) break;
            PsxLobbyAutomatchRuleset& r = a.rulesets[a.ruleset_count];
            r = PsxLobbyAutomatchRuleset{};
            psx_lobby_json_text(object, "id", r.id, sizeof r.id - 1);
            psx_lobby_json_text(object, "label", r.label, sizeof r.label - 1);
            psx_lobby_json_text(object, "caps_summary", r.caps_summary, sizeof r.caps_summary - 1);
            psx_lobby_json_text(object, "game_version", r.game_version, sizeof r.game_version - 1);
            r.max_slots = psx_lobby_json_int(object, "max_slots", 2);
            if (r.id[0]) a.ruleset_count++;
        }
        std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", a.ruleset_count,
                     psx_lobby_game_name_text());
        if (a.ruleset_count && a.rtt_ms < 0) automatch_probe_send();
        return true;
    }
    if (std::strcmp(op, "automatch_queued") == 0) {
        a.state = PSX_AUTOMATCH_QUEUED;
        a.error[0] = 0;
        a.request_pending = 0;
        psx_lobby_json_text(text, "ticket_id", a.ticket_id, sizeof a.ticket_id - 1);
        a.queued_secs = 0;
        automatch_first_pool(text);
        automatch_ingest_probe(text);
        if (a.rtt_ms < 0) automatch_probe_send();
        else if (!a.rtt_reported) report_rtt();
        std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", a.pool);
        return true;
    }
    if (std::strcmp(op, "automatch_status") == 0) {
        if (a.state == PSX_AUTOMATCH_QUEUED) {
            a.queued_secs = psx_lobby_json_int(text, "queued_secs", a.queued_secs);
            automatch_first_pool(text);
        }
        return true;
    }
    if (std::strcmp(op, "automatch_found") == 0) {
        a.offer = PsxLobbyAutomatchOffer{};
        a.accept_secs = 0;
        psx_lobby_json_text(text, "match_id", a.match_id, sizeof a.match_id - 1);
        char opponent[512];
        const char* v = psx_lobby_json_value(text, "opponent");
        if (v && psx_lobby_json_balanced(v, '{', '}', opponent, sizeof opponent - 1) > 0) {
            psx_lobby_json_text(opponent, "handle", a.offer.handle, sizeof a.offer.handle - 1);
            psx_lobby_json_text(opponent, "discord_username", a.offer.account, sizeof a.offer.account - 1);
            psx_lobby_json_text(opponent, "country", a.offer.country, sizeof a.offer.country - 1);
        }
        psx_lobby_json_text(text, "ruleset_id", a.offer.ruleset_id, sizeof a.offer.ruleset_id - 1);
        psx_lobby_json_text(text, "ruleset_label", a.offer.ruleset_label, sizeof a.offer.ruleset_label - 1);
        a.offer.est_rtt_ms = psx_lobby_json_int(text, "est_rtt_ms", -1);
        a.accept_secs = psx_lobby_json_int(text, "accept_secs", 15);
        a.state = PSX_AUTOMATCH_FOUND;
        a.answer_deadline_ms = qarn_os_monotonic_ms() + uint64_t(a.accept_secs > 0 ? a.accept_secs : 0) * 1000;
        std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n",
                     a.offer.handle, a.offer.est_rtt_ms, a.accept_secs);
        return true;
    }
    if (std::strcmp(op, "automatch_accept_ok") == 0) {
        if (!psx_lobby_json_bool(text, "accept", 1)) to_idle();
        else if (a.state == PSX_AUTOMATCH_FOUND || a.state == PSX_AUTOMATCH_ACCEPTED) a.state = PSX_AUTOMATCH_ACCEPTED;
        return true;
    }
    if (std::strcmp(op, "automatch_requeue") == 0) {
        if (psx_lobby_json_bool(text, "queued", 1)) {
            a.state = PSX_AUTOMATCH_QUEUED;
            a.offer = PsxLobbyAutomatchOffer{};
            a.accept_secs = 0;
            a.answer_deadline_ms = 0;
            automatch_first_pool(text);
            std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
        } else {
            fail("The server is out of rooms -- try again shortly");
        }
        return true;
    }
    if (std::strcmp(op, "automatch_cancelled") == 0) {
        char reason[32];
        psx_lobby_json_text(text, "reason", reason, sizeof reason - 1);
        const int cooldown = psx_lobby_json_int(text, "cooldown_secs", 0);
        to_idle();
        const bool timeout = std::strcmp(reason, "timeout") == 0;
        if ((timeout || std::strcmp(reason, "declined") == 0) && cooldown >= 1) {
            char message[64];
            std::snprintf(message, sizeof message, "%d Second Cooldown For Declining", cooldown);
            fail(message);
        } else if (timeout) {
            fail("The offer lapsed before you answered");
        }
        return true;
    }
    return std::strcmp(op, "automatch_rtt_ok") == 0;
}

bool psx_lobby_automatch_handle_error(const char* code, const char* text) {
    Automatch& a = g_am;
    if (!a.request_pending && a.state != PSX_AUTOMATCH_QUEUED && a.state != PSX_AUTOMATCH_FOUND &&
        a.state != PSX_AUTOMATCH_ACCEPTED)
        return false;
    static const struct {
        const char* code;
        const char* text;
    } kTexts[] = {
        {"need_account", "Sign in to use automatch"},
        {"automatch_off", "This server has no automatch queues"},
        {"already_queued", "This account is already in a queue"},
        {"already_in_lobby", "Leave the room first"},
        {"unknown_ruleset", "That queue type is gone -- refresh"},
        {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
        {"version_not_pooled", "This release is not the one this queue pools"},
        {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
        {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
        {"slots_not_pooled", "Automatch is two-player only"},
        {"queue_full", "The queue is full -- try again shortly"},
    };
    if (std::strcmp(code, "cooldown") == 0) {
        const int retry = psx_lobby_json_int(text, "retry_secs", 0);
        char message[64];
        if (retry >= 1) std::snprintf(message, sizeof message, "%d Second Cooldown For Declining", retry);
        else std::snprintf(message, sizeof message, "Cooldown For Declining");
        fail(message);
        return true;
    }
    for (const auto& row : kTexts)
        if (std::strcmp(code, row.code) == 0) {
            fail(row.text);
            return true;
        }
    return false;
}

void psx_lobby_automatch_room_entered(bool joined) {
    if (!joined) return;
    g_am.automatch_room = g_am.state == PSX_AUTOMATCH_FOUND || g_am.state == PSX_AUTOMATCH_ACCEPTED;
    to_idle();
}

void psx_lobby_automatch_room_left(void) {
    to_idle();
    g_am.automatch_room = 0;
}

void psx_lobby_automatch_reset(bool keep_error) {
    char error[sizeof g_am.error];
    std::snprintf(error, sizeof error, "%s", g_am.error);
    close_probe();
    g_am = fresh_record();
    if (keep_error) std::snprintf(g_am.error, sizeof g_am.error, "%s", error);
}

void psx_lobby_automatch_pump(void) {
    Automatch& a = g_am;
    if (a.probe_socket < 0 || !a.probe_sent_ms) return;
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::recv(a.probe_socket, buf, sizeof buf, 0);
        if (n < 0) break;
        if (n < 10) continue;
        const uint32_t nonce = uint32_t(buf[6]) | uint32_t(buf[7]) << 8 | uint32_t(buf[8]) << 16 | uint32_t(buf[9]) << 24;
        if (nonce != a.probe_nonce) continue;
        const uint64_t now = qarn_os_monotonic_ms();
        const int64_t elapsed = int64_t(now) - int64_t(a.probe_sent_ms);
        a.rtt_ms = elapsed < 0 ? 0 : elapsed > kProbeTimeoutMs ? kProbeTimeoutMs : int(elapsed);
        std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", a.probe_host, a.probe_port, a.rtt_ms);
        close_probe();
        if (a.state == PSX_AUTOMATCH_QUEUED && !a.rtt_reported) {
            report_rtt();
            psx_lobby_queue_text(nullptr, true);
        }
        return;
    }
    if (qarn_os_monotonic_ms() - a.probe_sent_ms > uint64_t(kProbeTimeoutMs)) {
        std::fprintf(stderr,
                     "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                     a.probe_host, a.probe_port);
        close_probe();
    }
}

// ---- Requests and state ----

int psx_lobby_automatch_request_rulesets(void) {
    const char* game = psx_lobby_game_name_text();
    if (!psx_lobby_connected() || !game[0]) return -1;
    if (g_am.rulesets_requested) return 0;
    char name[136], text[192];
    psx_lobby_json_escape(game, name, sizeof name);
    std::snprintf(text, sizeof text, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", name);
    psx_lobby_queue_text(text, false);
    g_am.rulesets_requested = 1;
    return 0;
}

int psx_lobby_automatch_available(void) { return g_am.rulesets_received && g_am.ruleset_count > 0; }
int psx_lobby_automatch_ruleset_count(void) { return g_am.ruleset_count; }

int psx_lobby_automatch_ruleset_get(int index, PsxLobbyAutomatchRuleset* out) {
    if (!out || index < 0 || index >= g_am.ruleset_count) return 0;
    *out = g_am.rulesets[index];
    return 1;
}

int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
    Automatch& a = g_am;
    if (!psx_lobby_connected()) return -1;
    const char* ruleset = ruleset_id && *ruleset_id ? ruleset_id : a.ruleset_count ? a.rulesets[0].id : "";
    if (!*ruleset) return -1;
    if (a.state == PSX_AUTOMATCH_QUEUED || a.state == PSX_AUTOMATCH_FOUND || a.state == PSX_AUTOMATCH_ACCEPTED ||
        a.request_pending)
        return -1;
    const char* fp = psx_lobby_disc_fp();
    if (std::strlen(fp) != 64) {
        fail("this build cannot fingerprint its disc, so it cannot queue");
        return -1;
    }
    char exempt[768] = "";
    int used = 0;
    for (const char* p = exemptions ? exemptions : ""; *p;) {
        const size_t length = std::strcspn(p, ";\n");
        if (length >= 1 && length <= 159) {
            char entry[160], escaped[336];
            std::snprintf(entry, sizeof entry, "%.*s", int(length), p);
            psx_lobby_json_escape(entry, escaped, sizeof escaped);
            const int n = std::snprintf(exempt + used, sizeof exempt - size_t(used), "%s\"%s\"", used ? "," : "",
                                        escaped);
            if (n < 0 || used + n > 767) {
                fail("too many mod exemptions to declare");
                return -1;
            }
            used += n;
        }
        p += length;
        if (*p) ++p;
    }
    if (a.rtt_ms < 0) automatch_probe_send();
    char rtt[32] = "";
    if (a.rtt_ms >= 0) std::snprintf(rtt, sizeof rtt, ",\"rtt_ms\":%d", a.rtt_ms);
    char game[136], version[136], id[96];
    psx_lobby_json_escape(psx_lobby_game_name_text(), game, sizeof game);
    psx_lobby_json_escape(psx_lobby_game_version(), version, sizeof version);
    psx_lobby_json_escape(ruleset, id, sizeof id);
    static char text[2048];
    std::snprintf(text, sizeof text,
                  "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"%s\",\"game_version\":\"%s\","
                  "\"disc_fp\":\"%s\",\"ruleset_id\":\"%s\",\"max_slots\":2}],\"mods_enabled\":%s,"
                  "\"mod_exempt\":[%s]%s}",
                  game, version, fp, id, mods_enabled ? "true" : "false", exempt, rtt);
    psx_lobby_queue_text(text, true);
    a.error[0] = 0;
    a.request_pending = 1;
    if (a.rtt_ms >= 0) a.rtt_reported = 1;
    return 0;
}

int psx_lobby_automatch_cancel(void) {
    if (!psx_lobby_connected()) return -1;
    psx_lobby_queue_text("{\"op\":\"automatch_cancel\"}", true);
    return 0;
}

int psx_lobby_automatch_state(void) { return g_am.state; }
int psx_lobby_automatch_queued_secs(void) { return g_am.queued_secs; }
int psx_lobby_automatch_pool(void) { return g_am.pool; }
const char* psx_lobby_automatch_error(void) { return g_am.error; }
int psx_lobby_automatch_room(void) { return g_am.automatch_room; }

int psx_lobby_automatch_found_get(PsxLobbyAutomatchOffer* out) {
    if (!out || g_am.state != PSX_AUTOMATCH_FOUND) return 0;
    *out = g_am.offer;
    const uint64_t now = qarn_os_monotonic_ms();
    out->seconds_left = g_am.answer_deadline_ms > now ? int((g_am.answer_deadline_ms - now + 999) / 1000) : 0;
    return 1;
}

int psx_lobby_automatch_accept(int accept) {
    Automatch& a = g_am;
    if (!psx_lobby_connected() || a.state != PSX_AUTOMATCH_FOUND) return -1;
    char id[88], text[160];
    psx_lobby_json_escape(a.match_id, id, sizeof id);
    std::snprintf(text, sizeof text, "{\"op\":\"automatch_accept\",\"match_id\":\"%s\",\"accept\":%s}", id,
                  accept ? "true" : "false");
    psx_lobby_queue_text(text, true);
    if (accept) a.state = PSX_AUTOMATCH_ACCEPTED;
    else to_idle();
    return 0;
}

void psx_lobby_automatch_refuse_local(const char* text) { fail(text); }

#include "net/transport/qarn_ice.h"

#include <agent.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "net/transport/qarn_platform.h"

namespace {

constexpr int kRecvSlots = 256;
constexpr size_t kDatagramMax = 2048;
constexpr int kCandidateSlots = 32;
constexpr size_t kCandidateMax = 280;

// One main loop thread serves every agent of the process; it runs while at least one agent exists.
struct Loop {
    std::mutex mu;
    int users = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

Loop& loop() {
    static Loop* l = new Loop;
    return *l;
}

GMainContext* loop_acquire() {
    Loop& l = loop();
    std::lock_guard<std::mutex> lock(l.mu);
    if (l.users++ == 0) {
        l.context = g_main_context_new();
        l.loop = g_main_loop_new(l.context, FALSE);
        GMainLoop* ml = l.loop;
        GMainContext* ctx = l.context;
        l.thread = std::thread([ml, ctx] {
            g_main_context_push_thread_default(ctx);
            g_main_loop_run(ml);
            g_main_context_pop_thread_default(ctx);
        });
    }
    return l.context;
}

void loop_release() {
    Loop& l = loop();
    std::lock_guard<std::mutex> lock(l.mu);
    if (--l.users > 0) return;
    // Let the loop finish what the destroyed agents left queued, then stop it. The stop goes through the loop's own
    // context: a quit made before the thread has entered the loop would be forgotten and the join would never end.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        l.loop, nullptr);
    g_source_attach(stop, l.context);
    g_source_unref(stop);
    l.thread.join();
    while (g_main_context_iteration(l.context, FALSE)) {
    }
    g_main_loop_unref(l.loop);
    g_main_context_unref(l.context);
    l.loop = nullptr;
    l.context = nullptr;
}

void put(char* dst, size_t cap, const char* src) {
    if (cap) std::snprintf(dst, cap, "%.*s", int(cap - 1), src ? src : "");
}

const char* candidate_type(const char* line) {
    for (const char* t : {" typ relay", " typ srflx", " typ prflx", " typ host"})
        if (line && std::strstr(line, t)) return t + 5;
    return nullptr;
}

bool is_relay_line(const char* line) { return line && std::strstr(line, " typ relay"); }

}  // namespace

struct QarnIceAgent {
    NiceAgent* agent;
    guint stream;
    std::mutex mu;
    std::atomic<int32_t> state{0};
    QarnIceEmitFn emit;
    void* user;
    int32_t gathering_done_pending;  // guarded
    int32_t frozen;
    int32_t recv_drops;  // guarded
    int32_t remote_applied;
    struct Datagram {
        uint8_t data[kDatagramMax];
        uint64_t length;
        uint64_t arrival;
    } recv[kRecvSlots];  // guarded
    uint32_t recv_read, recv_write, recv_count;
    char candidates[kCandidateSlots][kCandidateMax];  // guarded
    uint32_t cand_read, cand_write, cand_count;
    char stun_host[128], turn_host[128], turn_user[192], turn_password[128], bind_address[64];
    int32_t has_turn;
    uint16_t stun_port, turn_port, local_port;
    int32_t gather_now, gathered, gather_pending, pair_logged;
    int32_t force_relay, relay_fallback_done;
    int32_t remote_candidates, remote_public;
    GMainContext* context;
};

namespace {

void log_selected(QarnIceAgent* a);

void on_state(NiceAgent*, guint, guint, guint state, gpointer user) {
    auto* a = static_cast<QarnIceAgent*>(user);
    const int32_t value = state >= 1 && state <= 5 ? int32_t(state) : 0;
    {
        std::lock_guard<std::mutex> lock(a->mu);
        a->state = value;
    }
    if (value == QARN_ICE_CONNECTED || value == QARN_ICE_COMPLETED) log_selected(a);
    if (value == QARN_ICE_FAILED) std::fprintf(stderr, "qarn_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_candidate(NiceAgent* agent, NiceCandidate* candidate, gpointer user) {
    auto* a = static_cast<QarnIceAgent*>(user);
    gchar* line = nice_agent_generate_local_candidate_sdp(agent, candidate);
    if (!line) return;
    if ((!a->force_relay || is_relay_line(line)) && *line) {
        std::lock_guard<std::mutex> lock(a->mu);
        if (a->cand_count == kCandidateSlots) {
            a->cand_read = (a->cand_read + 1) % kCandidateSlots;
            a->cand_count--;
        }
        put(a->candidates[a->cand_write], kCandidateMax, line);
        a->cand_write = (a->cand_write + 1) % kCandidateSlots;
        a->cand_count++;
    }
    g_free(line);
}

void on_gathering_done(NiceAgent*, guint, gpointer user) {
    auto* a = static_cast<QarnIceAgent*>(user);
    std::lock_guard<std::mutex> lock(a->mu);
    a->gathering_done_pending = 1;
}

void on_datagram(NiceAgent*, guint, guint, guint length, gchar* data, gpointer user) {
    if (length == 0 || length > kDatagramMax) return;
    auto* a = static_cast<QarnIceAgent*>(user);
    const uint64_t now = qarn_os_monotonic_ms();
    std::lock_guard<std::mutex> lock(a->mu);
    if (a->recv_count == kRecvSlots) {  // keep the newest
        a->recv_read = (a->recv_read + 1) % kRecvSlots;
        a->recv_count--;
        a->recv_drops++;
    }
    auto& d = a->recv[a->recv_write];
    std::memcpy(d.data, data, length);
    d.length = length;
    d.arrival = now;
    a->recv_write = (a->recv_write + 1) % kRecvSlots;
    a->recv_count++;
}

bool make_agent(QarnIceAgent* a) {
    NiceAgent* agent = nice_agent_new(a->context, NICE_COMPATIBILITY_RFC5245);
    if (!agent) return false;
    g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, "controlling-mode", a->gather_now ? TRUE : FALSE,
                 "force-relay", a->force_relay ? TRUE : FALSE, nullptr);
    if (a->stun_host[0] && !a->force_relay)
        g_object_set(agent, "stun-server", a->stun_host, "stun-server-port", guint(a->stun_port), nullptr);
    const guint stream = nice_agent_add_stream(agent, 1);
    if (!stream) {
        g_object_unref(agent);
        return false;
    }
    nice_agent_set_stream_name(agent, stream, "application");
    if (a->local_port) nice_agent_set_port_range(agent, stream, 1, a->local_port, a->local_port);
    if (a->bind_address[0]) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, a->bind_address)) nice_agent_add_local_address(agent, &address);
    }
    if (a->has_turn)
        nice_agent_set_relay_info(agent, stream, 1, a->turn_host, a->turn_port, a->turn_user, a->turn_password,
                                  NICE_RELAY_TYPE_TURN_UDP);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), a);
    g_signal_connect(agent, "new-candidate-full", G_CALLBACK(on_candidate), a);
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
    nice_agent_attach_recv(agent, stream, 1, a->context, on_datagram, a);
    a->agent = agent;
    a->stream = stream;
    return true;
}

void drop_agent(QarnIceAgent* a) {
    if (!a->agent) return;
    nice_agent_attach_recv(a->agent, a->stream, 1, a->context, nullptr, nullptr);
    g_signal_handlers_disconnect_by_data(a->agent, a);
    nice_agent_remove_stream(a->agent, a->stream);
    g_object_unref(a->agent);
    a->agent = nullptr;
    a->stream = 0;
}

void emit_text(QarnIceAgent* a, uint32_t kind, const char* text) {
    if (!a->emit) return;
    auto* s = new QarnIceSignal{};
    s->kind = kind;
    s->flag = 0;
    s->peer_slot = 255;
    put(s->text, sizeof s->text, text);
    a->emit(s, a->user);
    delete s;
}

int gather(QarnIceAgent* a) {
    if (!a->gather_now && !a->remote_applied) {
        a->gather_pending = 1;
        return 0;
    }
    if (a->gathered) return 0;
    if (!a->agent || !nice_agent_gather_candidates(a->agent, a->stream)) return -1;
    a->gathered = 1;
    a->gather_pending = 0;
    gchar* description = nice_agent_generate_local_sdp(a->agent);
    if (!description) return 0;
    std::string text = description;
    g_free(description);
    if (a->force_relay) {
        std::string stripped(4096, '\0');
        if (qarn_ice_strip_non_relay(text.c_str(), stripped.data(), stripped.size()) == 0) text = stripped.c_str();
    }
    emit_text(a, QARN_ICE_LOCAL_DESCRIPTION, text.c_str());
    return 0;
}

bool reset(QarnIceAgent* a) {
    drop_agent(a);
    {
        std::lock_guard<std::mutex> lock(a->mu);
        a->gathering_done_pending = 0;
        a->recv_read = a->recv_write = a->recv_count = 0;
        a->cand_read = a->cand_write = a->cand_count = 0;
    }
    a->remote_applied = a->gathered = a->gather_pending = a->pair_logged = 0;
    a->remote_candidates = a->remote_public = 0;
    a->state = QARN_ICE_IDLE;
    a->frozen = 0;
    return make_agent(a);
}

// The selected pair's two candidate lines, or false.
bool selected_lines(QarnIceAgent* a, std::string* local, std::string* remote, std::string* local_address,
                    std::string* remote_address) {
    NiceCandidate *l = nullptr, *r = nullptr;
    if (!a->agent || !nice_agent_get_selected_pair(a->agent, a->stream, 1, &l, &r) || !l || !r) return false;
    gchar* ls = nice_agent_generate_local_candidate_sdp(a->agent, l);
    gchar* rs = nice_agent_generate_local_candidate_sdp(a->agent, r);
    *local = ls ? ls : "";
    *remote = rs ? rs : "";
    g_free(ls);
    g_free(rs);
    char text[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&l->addr, text);
    *local_address = std::string(text) + ":" + std::to_string(nice_address_get_port(&l->addr));
    nice_address_to_string(&r->addr, text);
    *remote_address = std::string(text) + ":" + std::to_string(nice_address_get_port(&r->addr));
    return true;
}

void log_selected(QarnIceAgent* a) {
    if (a->pair_logged) return;
    std::string local, remote, la, ra;
    if (!selected_lines(a, &local, &remote, &la, &ra)) return;
    a->pair_logged = 1;
    std::fprintf(stderr, "qarn_ice: selected candidates\n  local:  %s\n  remote: %s\n",
                 local.empty() ? "(none)" : local.c_str(), remote.empty() ? "(none)" : remote.c_str());
    if (a->force_relay && !(is_relay_line(local.c_str()) && is_relay_line(remote.c_str()))) {
        const char* lt = candidate_type(local.c_str());
        const char* rt = candidate_type(remote.c_str());
        std::fprintf(stderr,
                     "qarn_ice: force_relay but pair is local=%s remote=%s (the library still gathers local host; "
                     "non-relay was stripped from signaled SDP/trickle)\n",
                     lt ? lt : "unknown", rt ? rt : "unknown");
    }
    std::fprintf(stderr, "qarn_ice: selected addresses local=%s remote=%s\n", la.empty() ? "(none)" : la.c_str(),
                 ra.empty() ? "(none)" : ra.c_str());
}

}  // namespace

QarnIceAgent* qarn_ice_agent_create(const QarnIceConfig* config, QarnIceEmitFn emit, void* user) {
    if (!config) return nullptr;
    auto* a = new (std::nothrow) QarnIceAgent{};
    if (!a) return nullptr;
    a->emit = emit;
    a->user = user;
    if (config->stun_host && *config->stun_host) {
        put(a->stun_host, sizeof a->stun_host, config->stun_host);
        a->stun_port = config->stun_port ? config->stun_port : 3478;
    }
    if (config->turn_host && *config->turn_host && config->turn_user && config->turn_password) {
        put(a->turn_host, sizeof a->turn_host, config->turn_host);
        put(a->turn_user, sizeof a->turn_user, config->turn_user);
        put(a->turn_password, sizeof a->turn_password, config->turn_password);
        a->turn_port = config->turn_port ? config->turn_port : 3478;
        a->has_turn = 1;
    }
    if (config->bind_address && *config->bind_address) put(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    a->gather_now = config->gather_now ? 1 : 0;
    a->force_relay = config->force_relay ? 1 : 0;
    a->context = loop_acquire();
    if (!make_agent(a)) {
        loop_release();
        delete a;
        return nullptr;
    }
    if (a->force_relay)
        std::fprintf(stderr, a->has_turn ? "qarn_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx)\n"
                                         : "qarn_ice: force_relay set but no TURN server in QarnIceConfig — agent "
                                           "created without relay\n");
    return a;
}

void qarn_ice_agent_destroy(QarnIceAgent* a) {
    if (!a) return;
    drop_agent(a);
    loop_release();
    delete a;
}

int qarn_ice_agent_start_gathering(QarnIceAgent* a) {
    if (!a || !a->agent) return -1;
    return gather(a);
}

void qarn_ice_agent_poll(QarnIceAgent* a) {
    if (!a) return;
    char lines[kCandidateSlots][kCandidateMax];
    int count = 0;
    int done = 0;
    {
        std::lock_guard<std::mutex> lock(a->mu);
        while (a->cand_count) {
            std::memcpy(lines[count++], a->candidates[a->cand_read], kCandidateMax);
            a->cand_read = (a->cand_read + 1) % kCandidateSlots;
            a->cand_count--;
        }
        done = a->gathering_done_pending;
        a->gathering_done_pending = 0;
    }
    for (int i = 0; i < count && a->emit; i++) emit_text(a, QARN_ICE_LOCAL_CANDIDATE, lines[i]);
    if (done) emit_text(a, QARN_ICE_GATHERING_DONE, "");
}

int qarn_ice_agent_push_signal(QarnIceAgent* a, const QarnIceSignal* s) {
    if (!a || !s) return 0;
    switch (s->kind) {
        case QARN_ICE_REMOTE_DESCRIPTION: {
            if (a->frozen || !s->text[0]) return 0;
            if (a->remote_applied) {
                // The peer restarted ICE: follow it, into relay mode when a relay is at hand.
                if (a->has_turn && !a->force_relay) {
                    a->force_relay = a->relay_fallback_done = 1;
                    std::fprintf(stderr, "qarn_ice: peer ICE restart — adopting force_relay\n");
                }
                if (!reset(a)) return 0;
            }
            if (!a->agent) return 0;
            std::string text = s->text;
            if (a->force_relay) {
                std::string stripped(4096, '\0');
                if (qarn_ice_strip_non_relay(text.c_str(), stripped.data(), stripped.size()) == 0)
                    text = stripped.c_str();
            }
            if (nice_agent_parse_remote_sdp(a->agent, text.c_str()) < 0) return 0;
            a->remote_applied = 1;
            if (a->gather_pending || !a->gather_now) gather(a);
            return 0;
        }
        case QARN_ICE_REMOTE_CANDIDATE: {
            if (a->frozen || !a->agent || !s->text[0]) return 0;
            if (a->force_relay && !is_relay_line(s->text)) return 0;
            a->remote_candidates++;
            if (qarn_ice_candidate_public(s->text) == 1) a->remote_public++;
            std::string line = s->text;
            if (line.rfind("a=", 0) != 0) line = "a=" + line;
            NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(a->agent, a->stream, line.c_str());
            if (!c) return -1;
            GSList* list = g_slist_append(nullptr, c);
            const int added = nice_agent_set_remote_candidates(a->agent, a->stream, 1, list);
            g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
            return added >= 0 ? 0 : -1;
        }
        case QARN_ICE_GATHERING_DONE:
            // The library starts its checks as candidates arrive and needs no end-of-candidates mark.
            return 0;
        case QARN_ICE_SET_GATHER_NOW:
            a->gather_now = s->flag ? 1 : 0;
            if (a->agent) g_object_set(a->agent, "controlling-mode", a->gather_now ? TRUE : FALSE, nullptr);
            if (a->gather_now && a->gather_pending && a->agent) return gather(a);
            return 0;
        default: return 0;
    }
}

void qarn_ice_agent_set_emit(QarnIceAgent* a, QarnIceEmitFn emit, void* user) {
    if (!a) return;
    a->emit = emit;
    a->user = user;
}

void qarn_ice_agent_freeze(QarnIceAgent* a) {
    if (a) a->frozen = 1;
}
int qarn_ice_agent_is_frozen(const QarnIceAgent* a) { return a ? a->frozen : 0; }
int qarn_ice_agent_state(const QarnIceAgent* a) { return a ? a->state.load() : 0; }

const char* qarn_ice_state_name(int state) {
    static const char* const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? names[state] : "unknown";
}

int qarn_ice_agent_send(QarnIceAgent* a, const uint8_t* data, size_t length) {
    if (!a || !a->agent || !data || !length) return -1;
    if (a->state != QARN_ICE_CONNECTED && a->state != QARN_ICE_COMPLETED) return -1;
    const int sent = nice_agent_send(a->agent, a->stream, 1, guint(length), reinterpret_cast<const gchar*>(data));
    return sent == int(length) ? sent : -1;
}

int qarn_ice_agent_recv_at(QarnIceAgent* a, uint8_t* buf, size_t cap, size_t* length, uint64_t* arrival_ms) {
    if (!a || !buf || !length) return -1;
    std::lock_guard<std::mutex> lock(a->mu);
    if (!a->recv_count) return -1;
    const auto& d = a->recv[a->recv_read];
    const size_t n = d.length < cap ? size_t(d.length) : cap;
    std::memcpy(buf, d.data, n);
    *length = n;
    if (arrival_ms) *arrival_ms = d.arrival;
    a->recv_read = (a->recv_read + 1) % kRecvSlots;
    a->recv_count--;
    return 0;
}

int qarn_ice_agent_recv(QarnIceAgent* a, uint8_t* buf, size_t cap, size_t* length) {
    return qarn_ice_agent_recv_at(a, buf, cap, length, nullptr);
}

int qarn_ice_agent_recv_drops(const QarnIceAgent* a) {
    if (!a) return 0;
    std::lock_guard<std::mutex> lock(const_cast<QarnIceAgent*>(a)->mu);
    return a->recv_drops;
}

void qarn_ice_agent_selected_info(QarnIceAgent* a, char* kind, size_t kind_cap, char* local, size_t local_cap,
                                  char* remote, size_t remote_cap) {
    if (kind) put(kind, kind_cap, "");
    if (local) put(local, local_cap, "");
    if (remote) put(remote, remote_cap, "");
    if (!a) return;
    std::string l, r, la, ra;
    if (!selected_lines(a, &l, &r, &la, &ra)) {
        if (kind) put(kind, kind_cap, "unknown");
        return;
    }
    const char* lt = candidate_type(l.c_str());
    const char* rt = candidate_type(r.c_str());
    const char* k = lt && std::strcmp(lt, "relay") == 0 ? "relay" : rt ? rt : lt ? lt : "unknown";
    if (kind) put(kind, kind_cap, k);
    if (local) put(local, local_cap, la.c_str());
    if (remote) put(remote, remote_cap, ra.c_str());
}

int qarn_ice_agent_has_turn(const QarnIceAgent* a) { return a ? a->has_turn : 0; }
int qarn_ice_agent_is_force_relay(const QarnIceAgent* a) { return a ? a->force_relay : 0; }
int qarn_ice_agent_relay_fallback_done(const QarnIceAgent* a) { return a ? a->relay_fallback_done : 0; }
int qarn_ice_agent_remote_only_private(const QarnIceAgent* a) {
    return a && a->remote_candidates > 0 && a->remote_public == 0 ? 1 : 0;
}
void qarn_ice_agent_mark_relay_fallback_done(QarnIceAgent* a) {
    if (a) a->relay_fallback_done = 1;
}

int qarn_ice_agent_restart_force_relay(QarnIceAgent* a) {
    if (!a || !a->has_turn || a->relay_fallback_done) return -1;
    a->force_relay = a->relay_fallback_done = 1;
    std::fprintf(stderr,
                 "qarn_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
    if (!reset(a)) return -1;
    return gather(a);
}

int qarn_ice_strip_non_relay(const char* description, char* out, size_t capacity) {
    if (!description || !out || !capacity) return -1;
    std::string result;
    const char* p = description;
    while (*p) {
        const size_t n = std::strcspn(p, "\r\n");
        const std::string line(p, n);
        p += n;
        if (*p == '\r') p++;
        if (*p == '\n') p++;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) start = line.size();
        const bool candidate =
            line.compare(start, 12, "a=candidate:") == 0 || line.compare(start, 10, "candidate:") == 0;
        if (candidate && line.find(" typ relay") == std::string::npos) continue;
        result += line + "\n";
    }
    if (result.size() > 4094 || result.size() + 1 > capacity) return -1;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

int qarn_ice_candidate_public(const char* line) {
    if (!line) return -1;
    char text[128];
    put(text, sizeof text, line);
    char* p = text;
    if (std::strncmp(p, "a=", 2) == 0) p += 2;
    if (std::strncmp(p, "candidate:", 10) == 0) p += 10;
    char* field = nullptr;
    char* save = nullptr;
    int index = 0;
    for (char* t = strtok_r(p, " ", &save); t; t = strtok_r(nullptr, " ", &save))
        if (++index == 5) {
            field = t;
            break;
        }
    if (!field) return -1;
    unsigned b[4];
    char tail = 0;
    if (std::sscanf(field, "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return -1;
    for (unsigned v : b)
        if (v > 255) return -1;
    const bool is_private = b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
                            (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
    return is_private ? 0 : 1;
}

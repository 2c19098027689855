#include "net/transport/qarn_host_ice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "net/transport/qarn_platform.h"
#include "net/qarn_text.h"
#include "net/transport/qarn_stun.h"

namespace {

constexpr int kHeldPerSender = 24;
constexpr uint64_t kHoldMaxAgeMs = 30000;
constexpr uint64_t kConnectStallMs = 25000;
constexpr uint64_t kRetryMs = 20000;
constexpr uint64_t kReportAgainMs = 45000;
constexpr uint64_t kPingMs = 1000;
constexpr uint64_t kRttPingMs = 250;
constexpr uint64_t kRttFallbackMs = 3500;

QarnSigHold::Bucket* find_bucket(const QarnSigHold* hold, const char* sender) {
    if (!hold || !sender || !*sender) return nullptr;
    for (const auto& b : hold->buckets)
        if (b.held && std::strcmp(b.sender, sender) == 0) return const_cast<QarnSigHold::Bucket*>(&b);
    return nullptr;
}

void free_bucket(QarnSigHold::Bucket& b) {
    delete[] b.held;
    b = QarnSigHold::Bucket{};
}

// A ping or pong of the round-trip measurement: "<tag><P|Q><stamp> <hold>".
bool parse_timing(const uint8_t* d, size_t n, const char* tag, char* letter, uint64_t* stamp, uint64_t* hold) {
    const size_t tag_len = std::strlen(tag);
    if (n <= tag_len || n > 63 || std::memcmp(d, tag, tag_len) != 0) return false;
    char text[64];
    std::memcpy(text, d, n);
    text[n] = 0;
    unsigned long long s = 0;
    unsigned h = 0;
    if (std::sscanf(text + tag_len, "%c%llu %u", letter, &s, &h) != 3) return false;
    *stamp = s;
    *hold = h;
    return *letter == 'P' || *letter == 'Q';
}

void send_timing(QarnIceAgent* agent, const char* tag, char letter, uint64_t stamp, uint64_t hold) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s%c%llu %u", tag, letter, static_cast<unsigned long long>(stamp),
                                unsigned(hold));
    qarn_ice_agent_send(agent, reinterpret_cast<const uint8_t*>(text), size_t(n));
}

// Reads the agent's waiting datagrams: answers pings, and hands each valid pong's sample to `sample`.
template <typename F>
void serve_timing(QarnIceAgent* agent, const char* tag, F&& sample) {
    uint8_t d[64];
    size_t n = 0;
    uint64_t arrival = 0;
    while (qarn_ice_agent_recv_at(agent, d, 63, &n, &arrival) == 0) {
        if (n <= 7) continue;
        char letter = 0;
        uint64_t stamp = 0, hold = 0;
        if (!parse_timing(d, n, tag, &letter, &stamp, &hold)) continue;
        const uint64_t now = qarn_os_monotonic_ms();
        if (letter == 'P') {
            send_timing(agent, tag, 'Q', stamp, now > arrival ? now - arrival : 0);
        } else if (arrival >= stamp && arrival - stamp <= 59999) {
            const uint64_t flight = arrival - stamp;
            sample(int(flight > hold ? flight - hold : 0));
        }
    }
}

}  // namespace

// ---- held signals ----

int qarn_sig_hold_push(QarnSigHold* hold, const char* sender, int seat, const QarnIceSignal* signal, uint64_t now) {
    if (!hold || !signal || !sender || !*sender) return -1;
    QarnSigHold::Bucket* b = find_bucket(hold, sender);
    if (!b) {
        for (auto& candidate : hold->buckets) {
            if (candidate.held) continue;
            candidate.held = new (std::nothrow) QarnSigHeld[kHeldPerSender]();
            if (!candidate.held) break;
            qarn_put(candidate.sender, sender);
            candidate.count = 0;
            candidate.first_held = now;
            b = &candidate;
            break;
        }
    }
    if (!b || b->count >= kHeldPerSender) {
        hold->rejected++;
        return -1;
    }
    b->held[b->count].signal = *signal;
    b->held[b->count].seat = seat;
    b->count++;
    return 0;
}

int qarn_sig_hold_count(const QarnSigHold* hold, const char* sender) {
    const QarnSigHold::Bucket* b = find_bucket(hold, sender);
    return b ? b->count : 0;
}

const QarnSigHeld* qarn_sig_hold_get(const QarnSigHold* hold, const char* sender, int index) {
    const QarnSigHold::Bucket* b = find_bucket(hold, sender);
    return b && index >= 0 && index < b->count ? &b->held[index] : nullptr;
}

void qarn_sig_hold_drop(QarnSigHold* hold, const char* sender) {
    if (QarnSigHold::Bucket* b = find_bucket(hold, sender)) free_bucket(*b);
}

void qarn_sig_hold_clear(QarnSigHold* hold) {
    if (!hold) return;
    for (auto& b : hold->buckets)
        if (b.held) free_bucket(b);
}

void qarn_sig_hold_expire(QarnSigHold* hold, uint64_t now, uint64_t max_age) {
    if (!hold) return;
    for (auto& b : hold->buckets)
        if (b.held && now >= b.first_held && now - b.first_held > max_age) free_bucket(b);
}

// ---- host-side ICE ----

struct QarnHostIce {
    int32_t mode;
    struct Entry {
        int32_t in_use;
        QarnHostIce* owner;
        char id[64];
        int32_t seat, local_seat;
        QarnIceAgent* agent;
        int32_t generation;
        uint64_t created;
        char path[8];
        uint64_t next_report, retry;
        int32_t rtt;
        uint64_t next_ping;
    } entries[8];
    QarnSigHold hold;
    int (*send_signal)(const char*, int, int, const char*, void*);
    int (*send_json)(const char*, void*);
    void* user;
    char stun_host[128];
    int32_t custom_stun;
    uint16_t stun_port;
    char bind_address[64];
    char expected_host[64];
    int32_t rejected, path_reports;
    char last_path[8];
};

namespace {

void entry_emit(const QarnIceSignal* s, void* user) {
    auto* e = static_cast<QarnHostIce::Entry*>(user);
    QarnHostIce* h = e->owner;
    if (!s || e->generation <= 0 || !h->send_signal) return;
    if (s->kind != QARN_ICE_LOCAL_DESCRIPTION && s->kind != QARN_ICE_LOCAL_CANDIDATE &&
        s->kind != QARN_ICE_GATHERING_DONE)
        return;
    h->send_signal(e->id, int(s->kind) + 130, e->generation, s->text, h->user);
}

void clear_entry(QarnHostIce::Entry& e) {
    qarn_ice_agent_destroy(e.agent);
    e = QarnHostIce::Entry{};
}

int build_agent(QarnHostIce* h, QarnHostIce::Entry& e, bool gather_now) {
    qarn_ice_agent_destroy(e.agent);
    e.agent = nullptr;
    QarnIceConfig c{};
    std::string default_stun;
    if (h->custom_stun) {
        c.stun_host = h->stun_host;
        c.stun_port = h->stun_host[0] && !h->stun_port ? 3478 : h->stun_port;
    } else {
        c.stun_host = QARN_STUN_DEFAULT_HOST;
        c.stun_port = 19302;
    }
    c.bind_address = h->bind_address;
    c.gather_now = gather_now ? 1 : 0;
    e.owner = h;
    e.agent = qarn_ice_agent_create(&c, entry_emit, &e);
    if (!e.agent) return -1;
    e.created = qarn_os_monotonic_ms();
    e.path[0] = 0;
    e.next_report = e.retry = 0;
    e.rtt = -1;
    e.next_ping = 0;
    if (qarn_ice_agent_start_gathering(e.agent) != 0) {
        qarn_ice_agent_destroy(e.agent);
        e.agent = nullptr;
        return -1;
    }
    return 0;
}

void apply(QarnHostIce* h, QarnHostIce::Entry& e, const QarnIceSignal& s) {
    if (!e.agent || qarn_ice_agent_is_frozen(e.agent)) return;
    const int generation = s.flag;
    if (h->mode == 1 && s.kind == QARN_ICE_REMOTE_DESCRIPTION) {
        if (generation == 0) return;
        if (e.generation != 0 && generation != e.generation) {
            // The guest restarted: follow it with a fresh agent.
            if (build_agent(h, e, false) != 0) return;
            e.generation = generation;
        } else if (e.generation == 0) {
            e.generation = generation;
        }
    } else if (generation != e.generation) {
        return;
    }
    qarn_ice_agent_push_signal(e.agent, &s);
}

void replay_held(QarnHostIce* h, QarnHostIce::Entry& e) {
    const int count = qarn_sig_hold_count(&h->hold, e.id);
    for (int i = 0; i < count; i++) {
        const QarnSigHeld* held = qarn_sig_hold_get(&h->hold, e.id, i);
        if (held && held->seat == e.seat) apply(h, e, held->signal);
    }
    qarn_sig_hold_drop(&h->hold, e.id);
}

void clear_entries(QarnHostIce* h) {
    for (auto& e : h->entries)
        if (e.in_use || e.agent) clear_entry(e);
}

void clear_all(QarnHostIce* h) {
    clear_entries(h);
    qarn_sig_hold_clear(&h->hold);
}

bool report_path(QarnHostIce* h, const char* path, const char* kind) {
    if (!h->send_json) return false;
    char json[128];
    if (kind) {
        std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, kind);
    } else {
        std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    }
    if (h->send_json(json, h->user) != 0) return false;
    h->path_reports++;
    qarn_put(h->last_path, path);
    return true;
}

void serve_entry(QarnHostIce* h, QarnHostIce::Entry& e, uint64_t now) {
    qarn_ice_agent_poll(e.agent);
    const int state = qarn_ice_agent_state(e.agent);
    if (state == QARN_ICE_COMPLETED) {
        qarn_ice_agent_freeze(e.agent);
        serve_timing(e.agent, "QARNHP1", [&](int sample) { e.rtt = e.rtt < 0 ? sample : (3 * e.rtt + sample + 2) / 4; });
        if (now >= e.next_ping) {
            send_timing(e.agent, "QARNHP1", 'P', qarn_os_monotonic_ms(), 0);
            e.next_ping = now + kPingMs;
        }
    }
    if (h->mode != 2) return;
    if (state == QARN_ICE_COMPLETED) {
        if (std::strcmp(e.path, "direct") == 0 && now < e.next_report) return;
        char kind[16];
        qarn_ice_agent_selected_info(e.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
        const bool named = !std::strcmp(kind, "host") || !std::strcmp(kind, "srflx") || !std::strcmp(kind, "prflx");
        if (report_path(h, "direct", named ? kind : nullptr)) {
            qarn_put(e.path, "direct");
            e.next_report = now + kReportAgainMs;
        }
        return;
    }
    if (state != QARN_ICE_FAILED && now - e.created <= kConnectStallMs) return;
    if (e.retry) {
        if (now < e.retry) return;
        if (build_agent(h, e, true) == 0) e.generation = e.generation >= 255 ? 1 : e.generation + 1;
        return;
    }
    if (std::strcmp(e.path, "fail") != 0 && report_path(h, "fail", nullptr)) qarn_put(e.path, "fail");
    e.retry = now + kRetryMs;
}

}  // namespace

int qarn_host_ice_available() { return 1; }

QarnHostIce* qarn_host_ice_create() { return new (std::nothrow) QarnHostIce{}; }

void qarn_host_ice_destroy(QarnHostIce** state) {
    if (!state || !*state) return;
    clear_all(*state);
    delete *state;
    *state = nullptr;
}

int qarn_host_ice_sig_is_ours(int lobby_kind) { return lobby_kind >= 131 && lobby_kind <= 136 ? 1 : 0; }

int qarn_host_ice_push_signal(QarnHostIce* h, const char* sender, int seat, int lobby_kind, int flag,
                              const char* text) {
    if (!h) return -1;
    const bool usable = lobby_kind == 131 || lobby_kind == 133 || lobby_kind == 135;
    if (!sender || !*sender || seat < 0 || !usable || flag < 0 || flag > 255 ||
        (h->mode == 2 && std::strcmp(sender, h->expected_host) != 0)) {
        h->rejected++;
        return -1;
    }
    QarnIceSignal s{};
    s.kind = lobby_kind == 131 ? QARN_ICE_REMOTE_DESCRIPTION
             : lobby_kind == 133 ? QARN_ICE_REMOTE_CANDIDATE
                                 : QARN_ICE_GATHERING_DONE;
    s.flag = uint8_t(flag);
    s.peer_slot = 255;
    qarn_put(s.text, text);
    for (auto& e : h->entries) {
        if (e.in_use && e.agent && e.seat == seat && std::strcmp(e.id, sender) == 0) {
            apply(h, e, s);
            return 0;
        }
    }
    return qarn_sig_hold_push(&h->hold, sender, seat, &s, qarn_os_monotonic_ms());
}

void qarn_host_ice_update(QarnHostIce* h, const QarnHostIceConfig* c) {
    if (!h) return;
    // A peer whose side started first may already have sent its offer while this side was still off (the room's
    // settings not yet read, say): what arrives then is held like a signal from a peer not yet listed, and expires
    // the same way, instead of being lost until the peer gives up and tries again.
    if (!c || !c->enabled || !c->peers) {
        clear_entries(h);
        h->mode = 0;
        qarn_sig_hold_expire(&h->hold, qarn_os_monotonic_ms(), kHoldMaxAgeMs);
        return;
    }
    const int mode = c->is_host ? 1 : 2;
    if (mode != h->mode) {
        if (h->mode == 0) {
            clear_entries(h);
        } else {
            clear_all(h);
        }
        h->last_path[0] = 0;
        h->mode = mode;
    }
    h->send_signal = c->send_signal;
    h->send_json = c->send_json;
    h->user = c->user;
    h->custom_stun = c->stun_host != nullptr;
    qarn_put(h->stun_host, c->stun_host);
    h->stun_port = c->stun_port;
    qarn_put(h->bind_address, c->bind_address);
    const char* bind_env = std::getenv("QARN_HOST_ICE_BIND");
    if (!h->bind_address[0] && bind_env && *bind_env) qarn_put(h->bind_address, bind_env);
    const char* no_stun = std::getenv("QARN_HOST_ICE_NO_STUN");
    if (no_stun && no_stun[0] == '1') {
        h->custom_stun = 1;
        h->stun_host[0] = 0;
    }
    if (mode == 2) qarn_put(h->expected_host, c->peer_count > 0 ? c->peers[0].id : "");

    auto configured = [&](const char* id) -> const QarnHostIcePeer* {
        for (int i = 0; i < c->peer_count; i++)
            if (c->peers[i].id && c->peers[i].seat >= 0 && std::strcmp(c->peers[i].id, id) == 0) return &c->peers[i];
        return nullptr;
    };
    for (auto& e : h->entries) {
        if (!e.in_use) continue;
        const QarnHostIcePeer* p = configured(e.id);
        if (!p) {
            clear_entry(e);
            continue;
        }
        if (p->seat != e.seat || c->local_seat != e.local_seat) {
            e.seat = p->seat;
            e.local_seat = c->local_seat;
            replay_held(h, e);
            e.next_report = 0;
        }
    }
    for (int i = 0; i < c->peer_count && i < 8; i++) {
        const QarnHostIcePeer& p = c->peers[i];
        if (!p.id || !*p.id || p.seat < 0) continue;
        bool known = false;
        for (const auto& e : h->entries) known |= e.in_use && std::strcmp(e.id, p.id) == 0;
        if (known) continue;
        QarnHostIce::Entry* slot = nullptr;
        for (auto& e : h->entries)
            if (!e.in_use && !slot) slot = &e;
        if (!slot) break;
        slot->in_use = 1;
        qarn_put(slot->id, p.id);
        slot->seat = p.seat;
        slot->local_seat = c->local_seat;
        slot->generation = mode == 2 ? 1 : 0;
        if (build_agent(h, *slot, mode == 2) != 0) {
            clear_entry(*slot);
            continue;
        }
        replay_held(h, *slot);
    }
    const uint64_t now = qarn_os_monotonic_ms();
    for (auto& e : h->entries)
        if (e.in_use && e.agent) serve_entry(h, e, now);
    qarn_sig_hold_expire(&h->hold, now, kHoldMaxAgeMs);
}

void qarn_host_ice_status(const QarnHostIce* h, QarnHostIceStatus* out) {
    if (!out) return;
    *out = QarnHostIceStatus{};
    if (!h) return;
    out->mode = h->mode;
    out->held_rejected = h->hold.rejected;
    out->rejected = h->rejected;
    out->path_reports = h->path_reports;
    qarn_put(out->last_path, h->last_path);
    for (const auto& e : h->entries) {
        if (!e.in_use) continue;
        auto& row = out->row[out->rows++];
        qarn_put(row.id, e.id);
        row.seat = e.seat;
        row.generation = e.generation;
        if (!e.agent) continue;
        row.state = qarn_ice_agent_state(e.agent);
        if (row.state == QARN_ICE_COMPLETED) {
            out->completed++;
            char kind[16];
            qarn_ice_agent_selected_info(e.agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
            std::snprintf(row.path, sizeof row.path, "%.7s", kind);
        }
    }
}

QarnIceAgent* qarn_host_ice_take_completed(QarnHostIce* h, const char* peer_id) {
    if (!h || !peer_id) return nullptr;
    for (auto& e : h->entries) {
        if (!e.in_use || !e.agent || std::strcmp(e.id, peer_id) != 0) continue;
        if (qarn_ice_agent_state(e.agent) != QARN_ICE_COMPLETED) return nullptr;
        QarnIceAgent* agent = e.agent;
        qarn_ice_agent_set_emit(agent, nullptr, nullptr);
        qarn_ice_agent_freeze(agent);
        e = QarnHostIce::Entry{};
        return agent;
    }
    return nullptr;
}

void qarn_host_ice_destroy_agent(QarnIceAgent* agent) { qarn_ice_agent_destroy(agent); }

int qarn_host_ice_peer_rtt_ms(const QarnHostIce* h, int seat) {
    if (!h) return -1;
    for (const auto& e : h->entries)
        if (e.in_use && e.agent && e.seat == seat) return e.rtt;
    return -1;
}

int qarn_host_ice_held_count(const QarnHostIce* h, const char* sender) {
    return h ? qarn_sig_hold_count(&h->hold, sender) : 0;
}

int qarn_host_ice_peer_completed(const QarnHostIce* h, const char* peer_id) {
    if (!h || !peer_id) return 0;
    for (const auto& e : h->entries)
        if (e.in_use && e.agent && std::strcmp(e.id, peer_id) == 0)
            return qarn_ice_agent_state(e.agent) == QARN_ICE_COMPLETED ? 1 : 0;
    return 0;
}

// ---- ICE RTT ----

struct QarnIceRtt {
    QarnIceAgent* agent;
    QarnIceEmitFn emit;
    void* user;
    int32_t pinger;
    int32_t rtt;
    int32_t samples;
    uint64_t next_ping;
    uint64_t start;
    int32_t fallback_done;
    char path[16];
};

namespace {

void rtt_emit_bridge(const QarnIceSignal* s, void* user) {
    auto* r = static_cast<QarnIceRtt*>(user);
    if (r->emit) r->emit(s, r->user);
}

}  // namespace

int qarn_ice_rtt_open(QarnIceRtt** out, const QarnIceConfig* config, QarnIceEmitFn emit, void* user) {
    if (!out || !config) return -1;
    auto* r = new (std::nothrow) QarnIceRtt{};
    if (!r) return -1;
    r->emit = emit;
    r->user = user;
    r->pinger = config->gather_now ? 1 : 0;
    r->rtt = -1;
    r->start = qarn_os_monotonic_ms();
    qarn_put(r->path, "pending");
    r->agent = qarn_ice_agent_create(config, rtt_emit_bridge, r);
    if (!r->agent || qarn_ice_agent_start_gathering(r->agent) != 0) {
        qarn_ice_agent_destroy(r->agent);
        delete r;
        return -1;
    }
    *out = r;
    return 0;
}

void qarn_ice_rtt_push_signal(QarnIceRtt* r, const QarnIceSignal* signal) {
    if (r && r->agent) qarn_ice_agent_push_signal(r->agent, signal);
}

void qarn_ice_rtt_pump(QarnIceRtt* r) {
    if (!r || !r->agent) return;
    qarn_ice_agent_poll(r->agent);
    int state = qarn_ice_agent_state(r->agent);
    const uint64_t now = qarn_os_monotonic_ms();
    const bool measuring = state == QARN_ICE_CONNECTED || state == QARN_ICE_COMPLETED;
    if (!r->fallback_done && !qarn_ice_agent_is_force_relay(r->agent) && qarn_ice_agent_has_turn(r->agent) &&
        !measuring) {
        if (state == QARN_ICE_FAILED) {
            qarn_put(r->path, "failed");
            return;
        }
        if (now - r->start < kRttFallbackMs) return;
        r->fallback_done = 1;
        if (qarn_ice_agent_restart_force_relay(r->agent) == 0) {
            r->start = now;
            r->rtt = -1;
            r->samples = 0;
            qarn_put(r->path, "pending");
        }
        qarn_ice_agent_poll(r->agent);
        state = qarn_ice_agent_state(r->agent);
    }
    if (state == QARN_ICE_CONNECTED || state == QARN_ICE_COMPLETED) {
        char kind[16];
        qarn_ice_agent_selected_info(r->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
        qarn_put(r->path, kind);
        serve_timing(r->agent, "QARNIR2", [&](int sample) {
            if (r->rtt < 0 || sample < r->rtt) r->rtt = sample;
            r->samples++;
        });
        if (r->pinger && now >= r->next_ping) {
            send_timing(r->agent, "QARNIR2", 'P', qarn_os_monotonic_ms(), 0);
            r->next_ping = now + kRttPingMs;
        }
    } else if (state == QARN_ICE_FAILED) {
        qarn_put(r->path, "failed");
    }
}

void qarn_ice_rtt_close(QarnIceRtt** r) {
    if (!r || !*r) return;
    qarn_ice_agent_destroy((*r)->agent);
    delete *r;
    *r = nullptr;
}

int qarn_ice_rtt_state(const QarnIceRtt* r) { return r && r->agent ? qarn_ice_agent_state(r->agent) : 0; }
int qarn_ice_rtt_ms(const QarnIceRtt* r) { return r ? r->rtt : -1; }
int qarn_ice_rtt_samples(const QarnIceRtt* r) { return r ? r->samples : 0; }

void qarn_ice_rtt_selected_path(const QarnIceRtt* r, char* out, size_t capacity) {
    if (!out || !capacity) return;
    std::snprintf(out, capacity, "%s", !r ? "none" : r->path[0] ? r->path : "pending");
}

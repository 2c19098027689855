// The session over ICE: its agents (one, or one per peer for a hub), the bridges to the transport, and the fall back
// to a relay.
#include "net/qarn_session_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace qarn_sess;

// ---- ICE ----

namespace qarn_sess {

static void ice_emit_bridge(const QarnIceSignal* signal, void* user) {
    auto* s = static_cast<QarnSession*>(user);
    if (s->cb.on_signal && signal) s->cb.on_signal(signal, s->cb.user);
}

static void ice_hub_emit_bridge(const QarnIceSignal* signal, void* user) {
    auto* ctx = static_cast<QarnSession::HubContext*>(user);
    QarnSession* s = ctx->session;
    if (!s->cb.on_signal || !signal) return;
    QarnIceSignal copy = *signal;
    copy.peer_slot = uint8_t(ctx->slot);
    s->cb.on_signal(&copy, s->cb.user);
}

static int ice_send_bridge(QarnIceAgent* agent, const uint8_t* data, size_t length) {
    return qarn_ice_agent_send(agent, data, length);
}

static int ice_recv_bridge(QarnIceAgent* agent, uint8_t* buf, size_t cap, size_t* length) {
    return qarn_ice_agent_recv(agent, buf, cap, length);
}

static void destroy_agents(QarnSession* s) {
    qarn_transport_shutdown(&s->transport);
    qarn_ice_agent_destroy(s->ice);
    s->ice = nullptr;
    for (QarnIceAgent*& a : s->hub_agents) {
        qarn_ice_agent_destroy(a);
        a = nullptr;
    }
    s->hub_mask = 0;
}

static void use_single_agent(QarnSession* s, QarnIceAgent* agent) {
    qarn_transport_shutdown(&s->transport);
    qarn_transport_init(&s->transport);
    s->transport.mode = QARN_TRANSPORT_ICE;
    s->transport.agent = agent;
    s->transport.send_op = ice_send_bridge;
    s->transport.recv_op = ice_recv_bridge;
    s->ice = agent;
}

static uint64_t env_ms(const char* name, uint64_t lo, uint64_t hi, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end != v && n >= lo && n <= hi ? n : fallback;
}

// Before the match runs: an agent with a relay at hand that failed (at once), stalls, sees only private addresses, or
// connects over a path that carries nothing is restarted once in relay-only mode.
static void relay_fallback(QarnSession* s, uint64_t now) {
    QarnIceAgent* a = s->ice;
    if (!qarn_ice_agent_has_turn(a) || qarn_ice_agent_relay_fallback_done(a) || qarn_ice_agent_is_force_relay(a))
        return;
    const char* off = std::getenv("QARN_ICE_NO_RELAY_FALLBACK");
    if (off && *off && off[0] != '0') return;
    const uint64_t stall = env_ms("QARN_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
    const uint64_t early = env_ms("QARN_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
    const uint64_t dead = env_ms("QARN_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
    const uint64_t elapsed = s->ice_reference && now > s->ice_reference ? now - s->ice_reference : 0;
    const int state = qarn_ice_agent_state(a);
    const bool only_private = qarn_ice_agent_remote_only_private(a) != 0;
    bool fall = false;
    if (state == QARN_ICE_FAILED) {
        fall = true;
    } else if (state == QARN_ICE_CONNECTED || state == QARN_ICE_COMPLETED) {
        char kind[16];
        qarn_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
        fall = s->datagrams_received == 0 && s->ice_connected && now >= s->ice_connected + dead && kind[0] &&
               std::strcmp(kind, "relay") != 0;
    } else {
        fall = elapsed >= (only_private ? std::min(early, stall) : stall);
    }
    if (!fall) return;
    if (state == QARN_ICE_FAILED) {
        std::fprintf(stderr, "qarn_ice: TURN fallback — the agent failed after %llums — restarting force_relay\n",
                     static_cast<unsigned long long>(elapsed));
    } else if (only_private) {
        std::fprintf(stderr,
                     "qarn_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                     "can gather typ relay (early=%llums stall=%llums)\n",
                     static_cast<unsigned long long>(std::min(early, stall)), static_cast<unsigned long long>(stall));
    } else {
        std::fprintf(stderr, "qarn_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                     static_cast<unsigned long long>(stall));
    }
    if (qarn_ice_agent_restart_force_relay(a) != 0) return;
    s->transport.agent = a;
    s->ice_reference = stamp(now);
    s->ice_connected = 0;
    s->hs_state = HS_IDLE;
}

void ice_pump(QarnSession* s) {
    const uint64_t now = now_of(s);
    if (s->hub_mask) {
        bool all = true;
        for (int i = 1; i < QARN_MAX_SLOTS; i++) {
            QarnIceAgent* a = s->hub_agents[i];
            if (!a) continue;
            qarn_ice_agent_poll(a);
            if (qarn_ice_agent_state(a) == QARN_ICE_COMPLETED) {
                qarn_ice_agent_freeze(a);
            } else {
                all = false;
            }
        }
        if (all && s->hs_state == HS_IDLE) {
            s->hs_state = HS_STARTED;
            s->last_hello = 0;
            if (!s->ice_connected) s->ice_connected = stamp(now);
        }
        return;
    }
    if (!s->ice) return;
    if (!running(s)) relay_fallback(s, now);
    QarnIceAgent* a = s->ice;
    qarn_ice_agent_poll(a);
    const int state = qarn_ice_agent_state(a);
    if ((state == QARN_ICE_CONNECTED || state == QARN_ICE_COMPLETED) && !s->ice_connected)
        s->ice_connected = stamp(now);
    if (state == QARN_ICE_COMPLETED) {
        if (!(qarn_ice_agent_has_turn(a) && s->datagrams_received == 0)) qarn_ice_agent_freeze(a);
        if (s->hs_state == HS_IDLE) {
            s->hs_state = HS_STARTED;
            s->last_hello = 0;
        }
    }
}

void ice_stats(QarnSession* s, QarnSessionStats* st) {
    st->ice_state = uint32_t(qarn_session_ice_state(s));
    st->ice_recv_drops = 0;
    if (s->hub_mask) {
        for (QarnIceAgent* a : s->hub_agents) st->ice_recv_drops += uint32_t(qarn_ice_agent_recv_drops(a));
        std::snprintf(st->path, sizeof st->path, "%s",
                      st->ice_state == QARN_ICE_COMPLETED ? "hub"
                      : st->ice_state == QARN_ICE_FAILED  ? "failed"
                                                          : "pending");
        return;
    }
    if (!s->ice) {
        std::snprintf(st->path, sizeof st->path, "lan");
        return;
    }
    st->ice_recv_drops = uint32_t(qarn_ice_agent_recv_drops(s->ice));
    char kind[16];
    qarn_ice_agent_selected_info(s->ice, kind, sizeof kind, st->local_candidate, sizeof st->local_candidate,
                                 st->remote_candidate, sizeof st->remote_candidate);
    const int state = qarn_ice_agent_state(s->ice);
    if (state == QARN_ICE_FAILED) {
        std::snprintf(st->path, sizeof st->path, "failed");
    } else if (state != QARN_ICE_CONNECTED && state != QARN_ICE_COMPLETED && (!kind[0] || !std::strcmp(kind, "unknown"))) {
        std::snprintf(st->path, sizeof st->path, "pending");
    } else {
        std::snprintf(st->path, sizeof st->path, "%s", kind);
    }
}

}  // namespace qarn_sess

int qarn_session_ice_state(QarnSession* s) {
    if (!s) return 0;
    if (!s->hub_mask) return s->ice ? qarn_ice_agent_state(s->ice) : 0;
    int lowest = QARN_ICE_COMPLETED;
    for (QarnIceAgent* a : s->hub_agents) {
        if (!a) continue;
        const int state = qarn_ice_agent_state(a);
        if (state == QARN_ICE_FAILED) return QARN_ICE_FAILED;
        lowest = std::min(lowest, state);
    }
    return lowest;
}

int qarn_session_start_ice(QarnSession* s, const QarnIceConfig* config) {
    if (!s || !config) return -1;
    destroy_agents(s);
    QarnIceAgent* a = qarn_ice_agent_create(config, ice_emit_bridge, s);
    if (!a) return -1;
    use_single_agent(s, a);
    s->ice_reference = stamp(now_of(s));
    s->ice_connected = 0;
    s->hs_state = HS_IDLE;
    return qarn_ice_agent_start_gathering(a) == 0 ? 0 : -1;
}

int qarn_session_start_ice_hub(QarnSession* s, const QarnIceConfig* config, uint32_t peer_mask) {
    if (!s || !config || peer_mask == 0 || peer_mask >= 256 || (peer_mask & 1)) return -1;
    destroy_agents(s);
    QarnIceConfig c = *config;
    c.local_port = 0;
    c.gather_now = 0;
    bool ok = true;
    for (int i = 1; i < QARN_MAX_SLOTS && ok; i++) {
        if (!((peer_mask >> i) & 1)) continue;
        s->hub_ctx[i] = {s, i};
        s->hub_agents[i] = qarn_ice_agent_create(&c, ice_hub_emit_bridge, &s->hub_ctx[i]);
        ok = s->hub_agents[i] != nullptr;
    }
    ok = ok && qarn_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, s->hub_agents) == 0;
    for (int i = 1; i < QARN_MAX_SLOTS && ok; i++)
        if (s->hub_agents[i]) ok = qarn_ice_agent_start_gathering(s->hub_agents[i]) == 0;
    if (!ok) {
        destroy_agents(s);
        return -1;
    }
    s->hub_mask = peer_mask;
    s->ice_reference = stamp(now_of(s));
    s->ice_connected = 0;
    s->hs_state = HS_IDLE;
    return 0;
}

int qarn_session_start_ice_hub_adopt(QarnSession* s, const QarnIceHubMember* peers, int count) {
    if (!s || !peers || count < 1 || count > 7) return -1;
    uint32_t mask = 0;
    for (int i = 0; i < count; i++) {
        const int slot = peers[i].slot;
        if (!peers[i].agent || qarn_ice_agent_state(peers[i].agent) != QARN_ICE_COMPLETED || slot < 1 || slot > 7 ||
            ((mask >> slot) & 1))
            return -1;
        mask |= 1u << slot;
    }
    destroy_agents(s);
    for (int i = 0; i < count; i++) {
        const int slot = peers[i].slot;
        s->hub_agents[slot] = peers[i].agent;
        s->hub_ctx[slot] = {s, slot};
        qarn_ice_agent_set_emit(peers[i].agent, ice_hub_emit_bridge, &s->hub_ctx[slot]);
        qarn_ice_agent_freeze(peers[i].agent);
    }
    if (qarn_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, s->hub_agents) != 0) {
        for (QarnIceAgent*& a : s->hub_agents) a = nullptr;  // still the caller's
        return -1;
    }
    s->hub_mask = mask;
    s->ice_reference = stamp(now_of(s));
    s->ice_connected = 0;
    s->last_recv = 0;
    s->hs_state = HS_IDLE;
    return 0;
}

int qarn_session_adopt_ice_agent(QarnSession* s, QarnIceAgent* agent) {
    if (!s || !agent || qarn_ice_agent_state(agent) != QARN_ICE_COMPLETED) return -1;
    destroy_agents(s);
    use_single_agent(s, agent);
    qarn_ice_agent_set_emit(agent, ice_emit_bridge, s);
    qarn_ice_agent_freeze(agent);
    s->ice_connected = 0;
    s->last_recv = 0;
    s->ice_reference = stamp(now_of(s));
    s->hs_state = HS_IDLE;
    return 0;
}

void qarn_session_push_signal(QarnSession* s, const QarnIceSignal* signal) {
    if (s && s->ice) qarn_ice_agent_push_signal(s->ice, signal);
}

int qarn_session_push_signal_from(QarnSession* s, int slot, const QarnIceSignal* signal) {
    if (!s || slot < 1 || slot > 7 || !s->hub_agents[slot]) return -1;
    qarn_ice_agent_push_signal(s->hub_agents[slot], signal);
    return 0;
}

// In-process netplay peers on loopback UDP with a shared test clock: each peer runs a toy game whose input for a
// tick is a function of slot and tick, and records every row set the session publishes.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/qarn_session.h"
#include "net/transport/qarn_platform.h"
#include "net/transport/qarn_protocol.h"

namespace nettest {

inline uint64_t g_clock = 5000;
inline uint64_t clock_now() { return g_clock; }
inline uint64_t clock_now_user(void*) { return g_clock; }

// Datagrams between this process's own sockets go through memory while a test runs on the test clock. Loopback UDP
// on a loaded machine now and then loses or holds back a datagram, and a run that should repeat exactly (the held
// frames of a rollback match, the aborts of an episode) then comes out otherwise. A datagram to or from a socket the
// net does not know (bound before it was installed, a peer in another process) takes the system's path.
struct MemoryLoopback {
    struct Datagram {
        std::vector<uint8_t> bytes;
        sockaddr_in from;
    };
    static constexpr size_t kQueueMax = 4096;  // past this a socket drops what comes, as a full buffer does
    std::map<int, sockaddr_in> bound_at;                 // bound socket -> 127.0.0.1 and its port, as peers see it
    std::map<uint16_t, std::deque<Datagram>> queue_of;   // port -> datagrams waiting for it

    static MemoryLoopback& get() {
        static MemoryLoopback net;
        return net;
    }
    static void bound(int fd) {
        MemoryLoopback& n = get();
        const uint16_t port = qarn_os_local_port(fd);
        if (!port) return;
        qarn_os_resolve_sockaddr("127.0.0.1", port, &n.bound_at[fd]);
        n.queue_of[port].clear();
    }
    static void closing(int fd) {
        MemoryLoopback& n = get();
        const auto it = n.bound_at.find(fd);
        if (it == n.bound_at.end()) return;
        n.queue_of.erase(ntohs(it->second.sin_port));
        n.bound_at.erase(it);
    }
    static int sendto(int fd, const void* data, size_t length, const sockaddr_in* to) {
        MemoryLoopback& n = get();
        const auto from = n.bound_at.find(fd);
        const uint32_t host = ntohl(to->sin_addr.s_addr);
        const bool local = (host >> 24) == 127 || host == 0;
        const auto q = n.queue_of.find(ntohs(to->sin_port));
        if (from == n.bound_at.end() || !local || q == n.queue_of.end()) return QARN_OS_NOT_HOOKED;
        if (q->second.size() < kQueueMax)
            q->second.push_back(
                {std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length),
                 from->second});
        return int(length);
    }
    static int recvfrom(int fd, void* buf, size_t cap, sockaddr_in* from, int* would_block) {
        MemoryLoopback& n = get();
        const auto at = n.bound_at.find(fd);
        if (at == n.bound_at.end()) return QARN_OS_NOT_HOOKED;
        std::deque<Datagram>& q = n.queue_of[ntohs(at->second.sin_port)];
        if (q.empty()) return QARN_OS_NOT_HOOKED;  // whatever the system holds for it, or nothing
        const Datagram d = std::move(q.front());
        q.pop_front();
        const size_t length = std::min(cap, d.bytes.size());
        std::memcpy(buf, d.bytes.data(), length);
        if (from) *from = d.from;
        if (would_block) *would_block = 0;
        return int(length);
    }
    static int poll_recv(int fd) {
        MemoryLoopback& n = get();
        const auto at = n.bound_at.find(fd);
        return at != n.bound_at.end() && !n.queue_of[ntohs(at->second.sin_port)].empty() ? 1 : 0;
    }
    bool active = false;
    static void install() {
        static const QarnOsDatagramHooks hooks{bound, closing, sendto, recvfrom, poll_recv};
        MemoryLoopback& n = get();
        if (n.active) return;
        n.bound_at.clear();
        n.queue_of.clear();
        n.active = true;
        qarn_os_set_datagram_hooks(&hooks);
    }
    static void uninstall() {
        qarn_os_set_datagram_hooks(nullptr);
        get().active = false;
    }
};

// Runs the library's timers on the test clock and its datagrams through memory.
inline void use_test_clock(uint64_t (*source)(void)) {
    qarn_os_set_monotonic_source(source);
    MemoryLoopback::install();
}

// The test clock replaces the library's own for one test only: a later test in the same process (the lobby's waits,
// say) would otherwise see time stand still. The memory loopback goes with it.
struct ClockHandBack : testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        qarn_os_set_monotonic_source(nullptr);
        MemoryLoopback::uninstall();
    }
};
inline const bool g_clock_hand_back = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ClockHandBack);
    return true;
}();

struct Peer {
    QarnSession* session = nullptr;
    int slot = 0;
    std::map<uint32_t, std::vector<uint8_t>> published;  // tick -> concatenated rows
    uint32_t samples = 0;
    uint8_t salt = 0;  // changes this peer's own input, to make peers disagree

    static void sample(uint32_t tick, QarnWireInput* out, void* user) {
        auto* p = static_cast<Peer*>(user);
        p->samples++;
        out->length = 2;
        out->payload[0] = uint8_t(tick * 7 + p->slot);
        out->payload[1] = uint8_t(p->slot ^ p->salt);
    }
    static void publish(uint32_t tick, const QarnWireInput* rows, uint32_t count, void* user) {
        auto* p = static_cast<Peer*>(user);
        std::vector<uint8_t> flat;
        for (uint32_t i = 0; i < count; i++) {
            flat.push_back(uint8_t(rows[i].length));
            flat.insert(flat.end(), rows[i].payload, rows[i].payload + rows[i].length);
        }
        p->published[tick] = flat;
    }
    ~Peer() { qarn_session_destroy(session); }
};

// The match's session id: unique to this test process, so a packet that a peer of another test process sends to a
// port the system has since handed to this process is dropped as another match's.
inline uint32_t session_id() {
    static const uint32_t id = 0xC0000000u | ((uint32_t(getpid()) & 0xFFFFFu) << 8) | 0xEEu;
    return id;
}

inline QarnSessionConfig config(uint8_t slots, uint8_t local, uint8_t delay = 2, uint32_t occupied = 0) {
    QarnSessionConfig c{};
    c.slot_count = slots;
    c.local_slot = local;
    c.input_delay = delay;
    c.confirm_window_extra = 3;
    c.session_id = session_id();
    c.magic = QARN_MAGIC;
    c.occupied_mask = occupied;
    return c;
}

inline std::unique_ptr<Peer> make_peer(const QarnSessionConfig& c) {
    use_test_clock(clock_now);  // the library's own timers run on the test clock too
    auto p = std::make_unique<Peer>();
    p->slot = c.local_slot;
    QarnSessionCallbacks cb{};
    cb.sample_local = Peer::sample;
    cb.publish = Peer::publish;
    cb.now_ms = clock_now_user;
    cb.user = p.get();
    p->session = qarn_session_create(&c, &cb);
    return p;
}

inline std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// A group of peers: slot 0 hosts (a learning LAN socket for two slots, a LAN hub for more), the rest point at it.
struct Match {
    std::vector<std::unique_ptr<Peer>> peers;
    explicit Match(uint8_t slots, uint8_t delay = 2) {
        for (uint8_t s = 0; s < slots; s++) peers.push_back(make_peer(config(slots, s, delay)));
    }
    bool start() {
        int rc = slots() == 2 ? qarn_session_start_lan(host(), "127.0.0.1:0", "")
                              : qarn_session_start_lan_hub(host(), "127.0.0.1:0");
        const std::string hub = loopback(qarn_session_local_port(host()));
        for (size_t i = 1; i < peers.size(); i++) rc |= qarn_session_start_lan(peers[i]->session, "127.0.0.1:0", hub.c_str());
        return rc == 0;
    }
    QarnSession* host() { return peers[0]->session; }
    int slots() const { return int(peers.size()); }
    // One round: every peer pumps, stages its local input through the tip and admits what it can, as the game's
    // frame loop does; the clock moves on by `ms`.
    void round(uint64_t ms = 4) {
        for (auto& p : peers) {
            qarn_session_pump(p->session);
            const uint32_t t = qarn_session_sim_tick(p->session);
            qarn_session_prepare_local_tip(p->session, t);
            if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
        }
        g_clock += ms;
    }
    bool all_running() {
        for (auto& p : peers)
            if (!qarn_session_is_running(p->session)) return false;
        return true;
    }
    // Runs until every peer has admitted `ticks` ticks or the round budget is spent.
    bool run_until(uint32_t ticks, int budget = 20000) {
        for (int i = 0; i < budget; i++) {
            bool done = true;
            for (auto& p : peers) done &= qarn_session_sim_tick(p->session) >= ticks;
            if (done) return true;
            round();
        }
        return false;
    }
};

// Two peers whose links carry datagrams in real time (ICE agents): rounds 200 us apart until both admitted `ticks`
// ticks or 30 s passed; true when every tick below `ticks` was published the same on both.
inline bool play_in_step(Peer& a, Peer& b, uint32_t ticks) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((qarn_session_sim_tick(a.session) < ticks || qarn_session_sim_tick(b.session) < ticks) &&
           std::chrono::steady_clock::now() < until) {
        for (Peer* p : {&a, &b}) {
            qarn_session_pump(p->session);
            const uint32_t t = qarn_session_sim_tick(p->session);
            qarn_session_prepare_local_tip(p->session, t);
            if (qarn_session_try_admit(p->session, t)) qarn_session_advance(p->session);
        }
        g_clock += 2;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (qarn_session_sim_tick(a.session) < ticks || qarn_session_sim_tick(b.session) < ticks) return false;
    for (uint32_t t = 0; t < ticks; t++)
        if (!a.published.count(t) || a.published[t] != b.published[t]) return false;
    return true;
}

// Sets the link simulator's variables for the lifetime of the object.
struct SimEnv {
    SimEnv(const char* latency, const char* jitter, const char* loss, const char* seed) {
        set("QARN_SIM_LATENCY_MS", latency);
        set("QARN_SIM_JITTER_MS", jitter);
        set("QARN_SIM_LOSS_PCT", loss);
        set("QARN_SIM_SEED", seed);
        use_test_clock(clock_now);
    }
    ~SimEnv() {
        for (const char* v : {"QARN_SIM_LATENCY_MS", "QARN_SIM_JITTER_MS", "QARN_SIM_LOSS_PCT", "QARN_SIM_SEED"}) unsetenv(v);
    }
    static void set(const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); }
};

}  // namespace nettest

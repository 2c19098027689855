#include "net/transport/qarn_netsim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/transport/qarn_platform.h"

namespace {

// An unsigned decimal: counts when at least one digit was read and it fits 32 bits; text after the digits is ignored.
bool env_u32(const char* name, uint32_t* out) {
    const char* text = std::getenv(name);
    if (!text) return false;
    uint64_t value = 0;
    int digits = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++, digits++) {
        value = value * 10 + uint64_t(*p - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    if (!digits) return false;
    *out = uint32_t(value);
    return true;
}

uint32_t draw(QarnNetsim* sim) {
    uint32_t x = sim->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sim->rng = x;
    return x;
}

void print_engaged(const QarnNetsim* sim) {
    std::fprintf(stderr,
                 "qarn: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
                 "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
                 sim->latency_ms, sim->jitter_ms, sim->loss_pct, (unsigned long long)sim->held,
                 (unsigned long long)sim->dropped, (unsigned long long)sim->overflow, sim->peak_queue_depth,
                 unsigned(QARN_NETSIM_SLOTS));
    std::fflush(stderr);
}

}  // namespace

QarnNetsim* qarn_netsim_create(void) {
    uint32_t latency = 0, loss = 0, jitter = 0, seed = 0;
    const bool have_latency = env_u32("QARN_SIM_LATENCY_MS", &latency) && latency;
    const bool have_loss = env_u32("QARN_SIM_LOSS_PCT", &loss) && loss;
    if (!have_latency && !have_loss) return nullptr;
    if (!have_latency) latency = 0;
    if (!have_loss) loss = 0;
    if (loss > QARN_NETSIM_LOSS_MAX_PCT) {
        std::fprintf(stderr,
                     "qarn: QARN_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the run "
                     "measures nothing\n",
                     loss);
        std::fflush(stderr);
        loss = QARN_NETSIM_LOSS_MAX_PCT;
    }
    if (latency > QARN_NETSIM_LATENCY_CEILING_MS) {
        std::fprintf(stderr,
                     "qarn: QARN_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long is "
                     "indistinguishable from a hung link)\n",
                     latency, QARN_NETSIM_LATENCY_CEILING_MS);
        std::fflush(stderr);
        return nullptr;
    }
    if (!env_u32("QARN_SIM_JITTER_MS", &jitter)) jitter = 0;
    if (jitter > latency) {
        std::fprintf(stderr,
                     "qarn: QARN_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                     "delay)\n",
                     jitter, latency);
        std::fflush(stderr);
        jitter = latency;
    }
    if (!env_u32("QARN_SIM_SEED", &seed) || seed == 0) seed = QARN_NETSIM_DEFAULT_SEED;
    auto* sim = new (std::nothrow) QarnNetsim();
    if (!sim) return nullptr;
    sim->latency_ms = latency;
    sim->jitter_ms = jitter;
    sim->loss_pct = loss;
    sim->rng = seed;
    print_engaged(sim);
    sim->next_heartbeat_ms = qarn_os_monotonic_ms() + 10000;
    return sim;
}

void qarn_netsim_destroy(QarnNetsim* sim) {
    if (!sim) return;
    std::fprintf(stderr, "qarn: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
                 (unsigned long long)sim->held, (unsigned long long)sim->dropped, (unsigned long long)sim->overflow,
                 sim->peak_queue_depth);
    std::fflush(stderr);
    delete sim;
}

int qarn_netsim_hold(QarnNetsim* sim, const uint8_t* datagram, size_t length, const sockaddr_in* sender) {
    if (!sim || !datagram || length == 0 || length > QARN_DATAGRAM_MAX) return 0;
    if (sim->loss_pct > 0 && draw(sim) % 100 < sim->loss_pct) {
        sim->dropped++;
        return 1;
    }
    for (QarnNetsimHold& slot : sim->slots) {
        if (slot.in_use) continue;
        uint64_t delay = sim->latency_ms;
        if (sim->jitter_ms > 0) {
            const uint32_t j = sim->jitter_ms;
            delay = uint64_t(sim->latency_ms) - j + draw(sim) % (2 * j + 1);
        }
        std::memcpy(slot.data, datagram, length);
        slot.length = uint32_t(length);
        slot.due_ms = qarn_os_monotonic_ms() + delay;
        if (sender) {
            slot.sender = *sender;
        } else {
            std::memset(&slot.sender, 0, sizeof slot.sender);
        }
        slot.in_use = 1;
        sim->held++;
        sim->queue_depth++;
        if (sim->queue_depth > sim->peak_queue_depth) sim->peak_queue_depth = sim->queue_depth;
        return 1;
    }
    sim->overflow++;
    std::fprintf(stderr,
                 "qarn: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). Timings in "
                 "this run are NOT the configured ones.\n",
                 unsigned(QARN_NETSIM_SLOTS), (unsigned long long)sim->overflow);
    std::fflush(stderr);
    return 0;
}

int qarn_netsim_due(QarnNetsim* sim, uint8_t* buf, size_t cap, sockaddr_in* sender) {
    if (!sim) return 0;
    const uint64_t now = qarn_os_monotonic_ms();
    QarnNetsimHold* best = nullptr;
    for (QarnNetsimHold& slot : sim->slots)
        if (slot.in_use && slot.due_ms <= now && (!best || slot.due_ms < best->due_ms)) best = &slot;
    if (!best) return 0;
    best->in_use = 0;
    sim->queue_depth--;
    if (!buf || cap < best->length) {
        std::fprintf(stderr,
                     "qarn: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, "
                     "not simulated loss\n",
                     best->length, unsigned(cap));
        std::fflush(stderr);
        return 0;
    }
    std::memcpy(buf, best->data, best->length);
    if (sender) *sender = best->sender;
    return int(best->length);
}

void qarn_netsim_heartbeat(QarnNetsim* sim) {
    if (!sim) return;
    const uint64_t now = qarn_os_monotonic_ms();
    if (now < sim->next_heartbeat_ms) return;
    print_engaged(sim);
    sim->next_heartbeat_ms = now + 10000;
}

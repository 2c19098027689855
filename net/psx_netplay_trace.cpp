// Developer traces of the netplay pad path and of the disc timing: switches read once, lines on standard error that
// two peers' logs can be compared by. They change no game state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cdrom/cdrom.h"
#include "net/netplay_state_digest.h"
#include "net/psx_netplay_internal.h"
#include "net/transport/qarn_platform.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

namespace {

struct CdBisect {
    bool initialised, enabled;
    uint32_t lo = 150, hi = 250, arm_span = 48, arm_until;
    int64_t last_traced = -1;
};
CdBisect s_cd;

void cd_bisect_init() {
    if (s_cd.initialised) return;
    s_cd.initialised = true;
    const char* v = std::getenv("PSX_RB_CD_BISECT");
    if (!v || !v[0] || v[0] == '0') return;
    s_cd.enabled = true;
    const char* dash = v[0] ? std::strchr(v + 1, '-') : nullptr;
    if (dash) {
        char* end = nullptr;
        const unsigned long lo = std::strtoul(v, &end, 10);
        const bool lo_ok = end == dash;
        const unsigned long hi = std::strtoul(dash + 1, &end, 10);
        if (lo_ok && !*end && dash[1] && hi >= lo && hi <= 0xFFFFFFFFul) {
            s_cd.lo = uint32_t(lo);
            s_cd.hi = uint32_t(hi);
        }
    }
    if (const char* arm = std::getenv("PSX_RB_CD_BISECT_ARM")) {
        char* end = nullptr;
        const unsigned long span = std::strtoul(arm, &end, 10);
        if (arm[0] && !*end && span >= 1 && span <= 4095) s_cd.arm_span = uint32_t(span);
    }
    std::fprintf(stderr, "vexlan: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + "
                         "cd-cmd ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd.lo, s_cd.hi, s_cd.arm_span);
}

struct StartConsumer {
    int on = -1;
    uint32_t lines;
    uint32_t offline_frames;
    struct {
        bool have;
        uint32_t tick;
        int start;
        uint16_t buttons;
        uint8_t kind;
        uint8_t sticks[4];
    } slot[6];
};
StartConsumer s_consumer;

}  // namespace

extern "C" {

int psx_netplay_cd_bisect_active(void) {
    cd_bisect_init();
    if (!s_cd.enabled) return 0;
    if (g_np.active) {
        const uint32_t sim = psx_netplay_sim_tick();
        return (sim >= s_cd.lo && sim <= s_cd.hi) || sim < s_cd.arm_until;
    }
    return s_cd.lo == 0 || s_cd.arm_until != 0;
}

void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t span) {
    cd_bisect_init();
    if (!s_cd.enabled) return;
    const uint32_t add = span ? span : (s_cd.arm_span ? s_cd.arm_span : 48);
    s_cd.arm_until = sim + add < sim ? 0xFFFFFFFFu : sim + add;
    std::fprintf(stderr, "vexlan: rb CD bisect arm sim=%u..%u (media flush_resume)\n", sim, s_cd.arm_until - 1);
}

int32_t psx_start_consumer_enabled(void) {
    if (s_consumer.on < 0) {
        const char* v = std::getenv("PSX_START_CONSUMER");
        s_consumer.on = v && !std::strcmp(v, "1");
        if (s_consumer.on)
            std::fprintf(stderr, "vexlan: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; "
                                 "hold Start offline + online; compare game-visible timelines)\n");
    }
    return s_consumer.on;
}

uint32_t psx_start_consumer_offline_frame(void) {
    if (!psx_start_consumer_enabled()) return 0;
    return ++s_consumer.offline_frames;
}

void psx_start_consumer_note(int32_t slot, uint32_t sim, uint16_t buttons, uint8_t kind, const uint8_t* sticks) {
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 5) return;
    const int start = !(buttons & 0x0008);
    auto& s = s_consumer.slot[slot];
    static const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
    const uint8_t* st = sticks ? sticks : centred;
    // A tick applied again with the same pad is left out; with another pad (a replay's correction, be it only the
    // kind or a stick) it is not.
    if (s.have && s.tick == sim && s.buttons == buttons && s.kind == kind && !std::memcmp(s.sticks, st, 4)) return;
    const char* edge = !s.have || s.start == start ? "-" : start ? "↓" : "↑";
    s.have = true;
    s.tick = sim;
    s.start = start;
    s.buttons = buttons;
    s.kind = kind;
    std::memcpy(s.sticks, st, 4);
    std::fprintf(stderr,
                 "vexlan: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x kind=%u "
                 "sticks=%02x%02x%02x%02x wall_ms=%u resim=%d\n",
                 ++s_consumer.lines, g_np.active ? "online" : "offline", sim, slot, start, edge, buttons, unsigned(kind),
                 st[0], st[1], st[2], st[3], unsigned(qarn_os_monotonic_ms()), 0);
}
}

void psx_netplay_cd_bisect_rewound(void) { s_cd.last_traced = -1; }

void np_trace_cold_reset(void) {
    s_consumer = {};  // its switch is read again, as the pad traces' are
    s_cd.arm_until = 0;
    s_cd.last_traced = -1;
}

void psx_netplay_cd_bisect_tick(uint32_t sim) {
    cd_bisect_init();
    if (!s_cd.enabled || !g_np.cpu) return;
    if (!((sim >= s_cd.lo && sim <= s_cd.hi) || sim < s_cd.arm_until) || int64_t(sim) == s_cd.last_traced) return;
    s_cd.last_traced = sim;
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    std::fprintf(stderr, "vexlan: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x istat=%08x clk=%08x cdrom=%08x "
                         "rd=%u pend=%u/%u cmd=%02x div=%d pos=%02u:%02u:%02u cdistat=%02x\n",
                 sim, (unsigned long long)psx_cycle_count, interrupts_cycles_since_vblank_now(), g_np.cpu->pc, i_stat,
                 netplay_clk_digest(), netplay_cdrom_digest(), cd.reading, cd.pending_active, cd.pending_remaining,
                 cd.pending_command, cd.speed_divisor, cd.read_min, cd.read_sec, cd.read_sect, cd.i_stat);
}

namespace {

// The CD-ROM controller's command log asks the session through this table, registered as the program starts.
const CdromNetplayTrace k_cd_trace = {psx_netplay_cd_bisect_active, psx_netplay_sim_tick, psx_netplay_is_resimulating};
[[maybe_unused]] const bool k_cd_trace_registered = (cdrom_set_netplay_trace(&k_cd_trace), true);

}  // namespace

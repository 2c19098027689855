// Developer traces of the pad path, for finding why a button press (above all Start) reaches the game twice or at
// different ticks on two peers: the pad trace (device, staging and application with verdicts on Start doubles), the
// pad-edge log, the Start sample stream of the start bisection and its switches that turn a mechanism off. Switches
// are read once per session (a cold reset forgets them) and are on only when exactly "1". Lines go to standard error,
// flushed; no game state changes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net/psx_netplay_internal.h"
#include "net/rollback/psx_netplay_rb.h"
#include "net/transport/qarn_platform.h"

namespace {

constexpr uint16_t kStart = 0x0008;  // active low

struct Switch {
    const char* name;
    const char* announcement;  // may be null
    int on = -1;
};

Switch s_pad_trace{"PSX_RB_PAD_TRACE", "vexlan: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags "
                                       "for Start doubles)"};
Switch s_pad_log{"PSX_RB_PAD_LOG", "vexlan: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → "
                                   "buttons=fff7)"};
Switch s_bisect{"PSX_START_BISECT", "vexlan: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start "
                                    "sample; hold Start 1s offline + online; compare streams)"};
Switch s_bisect_spin{"PSX_START_BISECT_SPIN", nullptr};
Switch s_no_gc{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "vexlan: start-bisect NO GameControllerUpdate in admit spin"};
Switch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "vexlan: start-bisect NO TipHold capture refresh"};
Switch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "vexlan: start-bisect NO catch-up budget"};
Switch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "vexlan: start-bisect NO Replay tip produce"};

int latched(Switch& s) {
    if (s.on < 0) {
        const char* v = std::getenv(s.name);
        s.on = v && !std::strcmp(v, "1");
        if (s.on && s.announcement) {
            std::fprintf(stderr, "%s\n", s.announcement);
            std::fflush(stderr);
        }
    }
    return s.on;
}

struct Previous {
    uint16_t word;
    bool have;
};

struct TraceState {
    Previous dev, stage, live, tip;
    Previous sio[6], invent[6];
    Previous edge_local[6], edge_sio[6], edge_invent[6];
    struct {
        bool applied;
        uint32_t tick;
        uint16_t word;
        uint8_t count;
    } dup[6];
    int64_t staged_press_tick = -1;
    uint32_t release_tick;
    bool release_valid;
    uint32_t bisect_lines;
};
TraceState s_trace;

void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

const char* start_edge(uint16_t old_word, uint16_t new_word) {
    const bool was = !(old_word & kStart), is = !(new_word & kStart);
    return is && !was ? " START↓" : was && !is ? " START↑" : "";
}

int delay() { return g_np.input_delay > 0 ? g_np.input_delay : 0; }
// Where the rollback engine stands, for the suffix of every pad-trace line.
int tip_hold() { return g_np.rollback_mode && psx_netplay_rb_tip_holding() ? 1 : 0; }
int resim() { return g_np.rollback_mode && psx_netplay_rb_is_resimulating() ? 1 : 0; }
int episode() { return g_np.rollback_mode && psx_netplay_rb_active() ? 1 : 0; }

void trace_change(const char* kind, uint32_t sim, Previous& prev, uint16_t word) {
    const uint16_t old_word = prev.have ? prev.word : 0xFFFF;
    prev = {word, true};
    if (old_word == word) return;
    line("vexlan: rb pad-trace %s sim=%u %04x→%04x%s tip_hold=%d resim=%d episode=%d D=%d", kind, sim, old_word, word,
         start_edge(old_word, word), tip_hold(), resim(), episode(), delay());
}

// A Start press shortly after a release: a pulse (under 3 ticks) or a second press (3..60 ticks) of the same hold.
void press_verdict(const char* source, uint32_t sim, uint16_t old_word, uint16_t word) {
    const bool press = (old_word & kStart) && !(word & kStart), release = !(old_word & kStart) && (word & kStart);
    if (release) {
        s_trace.release_tick = sim;
        s_trace.release_valid = true;
        return;
    }
    if (!press || !s_trace.release_valid || sim < s_trace.release_tick) return;
    const uint32_t gap = sim - s_trace.release_tick;
    if (gap > 60) return;
    line("vexlan: rb pad-trace VERDICT %s %s sim=%u release_sim=%u gap=%u tip_hold=%d resim=%d episode=%d D=%d",
         gap < 3 ? "pulse" : "multipress", source, sim, s_trace.release_tick, gap, tip_hold(), resim(), episode(), delay());
    s_trace.release_valid = false;
}

void log_edge(const char* source, Previous* table, int slot, uint32_t sim, uint16_t word) {
    if (slot < 0 || slot > 5) return;
    Previous& prev = table[slot];
    const uint16_t old_word = prev.have ? prev.word : 0xFFFF;
    prev = {word, true};
    if (old_word == word) return;
    const uint16_t press = old_word & uint16_t(~word), release = word & uint16_t(~old_word);
    line("vexlan: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s", source, slot, sim,
         old_word, word, press, release, (press & kStart) ? " START↓" : "", (release & kStart) ? " START↑" : "");
}

}  // namespace

int np_pad_trace_enabled(void) { return latched(s_pad_trace); }
int np_pad_log_enabled(void) { return latched(s_pad_log); }

void np_pad_trace_reset(void) {
    s_trace = TraceState{};
    for (Switch* s : {&s_pad_trace, &s_pad_log, &s_bisect, &s_bisect_spin, &s_no_gc, &s_no_tiphold, &s_no_catchup,
                      &s_no_replay})
        s->on = -1;
}

// The staging step latched a new local sample for the tick.
void np_pad_trace_stage(uint32_t sim, uint16_t word) {
    if (np_pad_log_enabled()) log_edge("local", s_trace.edge_local, g_np.local_slot, sim, word);
    if (!np_pad_trace_enabled()) return;
    const uint16_t old_word = s_trace.stage.have ? s_trace.stage.word : 0xFFFF;
    trace_change("stage", sim, s_trace.stage, word);
    s_trace.live = {word, true};
    if ((old_word & kStart) && !(word & kStart)) s_trace.staged_press_tick = sim;
    press_verdict("stage", sim, old_word, word);
    psx_start_bisect_log("stage", sim, -1, -1, -1, !(word & kStart), 1, 0, 0);
}

// The live pad changed inside a tick whose sample is already latched.
void np_pad_trace_live(uint32_t sim, uint16_t word) {
    if (!np_pad_trace_enabled()) return;
    const uint16_t old_word = s_trace.live.have ? s_trace.live.word : 0xFFFF;
    trace_change("live-only", sim, s_trace.live, word);
    press_verdict("live-only", sim, old_word, word);
}

// The local tip input was produced for a tick from the live pad.
void np_pad_trace_tip(uint32_t sim, uint16_t word) {
    psx_start_bisect_log("tip", sim, -1, -1, -1, !(word & kStart), 1, 0, 0);
    if (!np_pad_trace_enabled()) return;
    trace_change("tip-produce", sim, s_trace.tip, word);
    const uint16_t staged = s_trace.stage.have ? s_trace.stage.word : 0xFFFF;
    // The press reaches the wire through the tip alone: the staging step never saw it.
    if (!(word & kStart) && (staged & kStart))
        line("vexlan: rb pad-trace VERDICT tip_without_stage sim=%u tip=%04x stage=%04x tip_hold=%d resim=%d episode=%d "
             "D=%d",
             sim, word, staged, tip_hold(), resim(), episode(), delay());
}

// A pad was applied to a slot's serial-port pad for a tick.
void np_pad_trace_sio(int slot, uint32_t sim, uint16_t word) {
    if (slot < 0 || slot > 5) return;
    if (np_pad_log_enabled()) log_edge("sio", s_trace.edge_sio, slot, sim, word);
    if (slot == g_np.local_slot) psx_start_bisect_log("sio", sim, -1, -1, -1, !(word & kStart), -1, 0, 0);
    if (!np_pad_trace_enabled()) return;
    auto& dup = s_trace.dup[slot];
    if (dup.applied && dup.tick == sim && dup.word == word) {
        if (dup.count < 255) dup.count++;
        if (slot == g_np.local_slot && !(word & kStart))
            line("vexlan: rb pad-trace VERDICT dup_sio slot=%d sim=%u buttons=%04x applies=%u tip_hold=%d resim=%d "
                 "episode=%d D=%d",
                 slot, sim, word, dup.count, tip_hold(), resim(), episode(), delay());
    } else {
        dup = {true, sim, word, 1};
    }
    const uint16_t old_word = s_trace.sio[slot].have ? s_trace.sio[slot].word : 0xFFFF;
    char kind[16];
    std::snprintf(kind, sizeof kind, "sio%d", slot);
    trace_change(kind, sim, s_trace.sio[slot], word);
    if (slot == g_np.local_slot && (old_word & kStart) && !(word & kStart) && s_trace.staged_press_tick >= 0) {
        const uint32_t staged = uint32_t(s_trace.staged_press_tick);
        line("vexlan: rb pad-trace VERDICT sample_vs_apply stage_sim=%u apply_sim=%u distance=%d D=%d (real-delay pair, "
             "not a double press) tip_hold=%d resim=%d episode=%d D=%d",
             staged, sim, int(sim - staged), delay(), tip_hold(), resim(), episode(), delay());
        s_trace.staged_press_tick = -1;
    }
}

// A seat's pad invented at admission by holding its last one.
void np_pad_log_invent(int slot, uint32_t sim, uint16_t word) {
    if (slot < 0 || slot > 4 || !np_pad_log_enabled()) return;
    log_edge("invent", s_trace.edge_invent, slot, sim, word);
}

void np_pad_trace_snap_loaded(const uint16_t restored[5], uint16_t sample) {
    for (int port = 0; port < 5; port++) {
        s_trace.sio[port] = {restored[port], true};
        s_trace.edge_sio[port] = {restored[port], true};
    }
    for (auto& dup : s_trace.dup) dup = {};
    if (sample & kStart) s_trace.staged_press_tick = -1;
}

void np_pad_trace_snap_continuity(int port, uint16_t live, uint16_t sample, uint16_t restored, uint16_t merged) {
    if (port < 0 || port > 4) return;
    s_trace.sio[port] = {merged, true};
    s_trace.edge_sio[port] = {merged, true};
    s_trace.stage = s_trace.live = {sample, true};
    if (!np_pad_trace_enabled() && !np_pad_log_enabled()) return;
    line("vexlan: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x merged=%04x",
         g_np.local_slot, live, sample, sample, restored, merged);
}

extern "C" {

int32_t psx_start_bisect_enabled(void) { return latched(s_bisect); }
int32_t psx_start_bisect_spin_log(void) { return latched(s_bisect_spin); }
int32_t psx_start_bisect_no_gc_update_in_admit(void) { return latched(s_no_gc); }
int32_t psx_start_bisect_no_tiphold_capture(void) { return latched(s_no_tiphold); }
int32_t psx_start_bisect_no_catchup(void) { return latched(s_no_catchup); }
int32_t psx_start_bisect_no_replay_produce(void) { return latched(s_no_replay); }

void psx_start_bisect_log(const char* stage, uint32_t sim, int32_t sdl, int32_t cap, int32_t deb, int32_t sio,
                          int32_t latch, int32_t tip_hold, int32_t resim) {
    if (!psx_start_bisect_enabled()) return;
    auto sample = [](int32_t v) { return v < 0 ? "na" : v ? "1" : "0"; };
    line("vexlan: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d tip_hold=%d "
         "resim=%d",
         ++s_trace.bisect_lines, g_np.active ? "online" : "offline", stage ? stage : "", unsigned(qarn_os_monotonic_ms()),
         sim, sample(sdl), sample(cap), sample(deb), sample(sio), latch, tip_hold, resim);
}

void psx_netplay_pad_trace_dev(int32_t card, int32_t fallback, int32_t sdl_start, uint16_t buttons) {
    if (!g_np.active || !np_pad_trace_enabled()) return;
    const uint16_t old_word = s_trace.dev.have ? s_trace.dev.word : 0xFFFF;
    if (s_trace.dev.have && old_word == buttons) return;
    s_trace.dev = {buttons, true};
    const uint32_t sim = psx_netplay_sim_tick();
    line("vexlan: rb pad-trace dev sim=%u card=%d fallback=%d sdl_start=%d %04x→%04x%s tip_hold=%d resim=%d episode=%d "
         "D=%d",
         sim, card, fallback, sdl_start, old_word, buttons, start_edge(old_word, buttons), tip_hold(), resim(), episode(), delay());
    press_verdict("dev", sim, old_word, buttons);
}
}

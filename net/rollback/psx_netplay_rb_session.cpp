// The session driver's side of rollback play: the input history and hash tables of the match, the binding that
// hands the engine the session's cells and the pad hooks, and the per-frame admission and frame end of a rollback
// match. After a snapshot load the guest resumes at the snapshot's PC through the scheduler, once the next tick has
// its inputs on the pads.
#include "net/rollback/psx_netplay_rb_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/self_path.h"
#include "net/psx_netplay_internal.h"
#include "net/rollback/psx_netplay_rb.h"
#include "runtime/bus/interrupts.h"
#include "runtime/scheduler.h"

namespace {

QarnInputHistory s_history;
QarnHashConfirm s_hash_confirm;
uint32_t s_local_slot;

void apply_frame(uint32_t slot, uint32_t sim, uint16_t buttons, int8_t stick0, int8_t stick1, uint8_t kind,
                 uint8_t raw0, uint8_t raw1) {
    np_rb_apply_frame_slot(int32_t(slot), sim, buttons, stick0, stick1, kind, raw0, raw1);
}

// Peers must run the same build: the log names the executable so two peers' logs can be compared.
void log_binary() {
    const std::string path = running_executable_path();
    struct stat st {};
    const bool known = !path.empty() && stat(path.c_str(), &st) == 0;
    std::fprintf(stderr, "vexlan: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
                 known ? path.c_str() : "(unknown)", known ? static_cast<long long>(st.st_size) : -1LL);
}

}  // namespace

QarnInputHistory* np_rollback_history(void) { return g_np.rollback_mode ? &s_history : nullptr; }

void np_rollback_start(void) {
    qarn_ih_reset(&s_history, g_np.seat_count);
    qarn_hc_reset(&s_hash_confirm);
    s_local_slot = uint32_t(g_np.local_slot);
    PsxNetplayRbBinding b{};
    b.session = &g_np.session;
    b.cpu = &g_np.cpu;
    b.history = &s_history;
    b.hash_confirm = &s_hash_confirm;
    b.integrity_a = reinterpret_cast<int32_t*>(&g_np.integrity_bios);
    b.integrity_b = reinterpret_cast<int32_t*>(&g_np.integrity_entry);
    b.slot_count = &g_np.seat_count;
    b.local_slot = &s_local_slot;
    b.input_delay = &g_np.input_delay;
    b.prediction = &g_np.prediction;
    b.publish_history = np_publish_hist_sio;
    b.apply_frame = apply_frame;
    psx_netplay_rb_engine_use(nullptr);
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    std::printf("vexlan: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.input_delay, g_np.prediction);
    std::fflush(stdout);
    log_binary();
}

uint32_t psx_netplay_resolved_through(void) {
    return g_np.session && g_np.rollback_mode ? qarn_hc_resolved_through(&s_hash_confirm) : 0;
}

int32_t psx_netplay_hash_confirm_through(uint32_t tick) {
    return g_np.session && g_np.rollback_mode && qarn_hc_confirm_through(&s_hash_confirm, tick);
}

uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu) {
    const uint32_t compiled = psx_compiled_irq_resume_pc();
    if (psx_is_dispatchable(compiled)) return compiled;
    const uint32_t checked = psx_last_irq_check_pc();
    if (psx_is_dispatchable(checked)) return checked;
    return cpu ? cpu->pc : 0;
}

int32_t psx_netplay_live_realign_admit(void) {
    if (!g_np.session || !g_np.rollback_mode || g_np.admitted || g_np.barrier.stage != 0) return 1;
    g_np.admitted = psx_netplay_rb_try_admit();
    return g_np.admitted;
}

void np_rollback_shutdown(void) {
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
}

int32_t np_rollback_admit(void) {
    psx_netplay_rb_pump();
    if (psx_netplay_rb_poll()) psx_netplay_on_rb_snap_loaded();
    const int32_t admitted = psx_netplay_rb_try_admit();
    g_np.admitted = admitted;
    if (!admitted) return 0;
    np_rb_produce_local_tip_for_sim(qarn_session_sim_tick(g_np.session));
    // A snapshot was loaded while the guest stood in a later frame: it continues from the snapshot's PC now that the
    // tick after the snapshot has its inputs.
    psx_netplay_rb_flush_resume();
    return admitted;
}

void psx_netplay_rb_flush_resume(void) {
    if (!g_np.session || !g_np.rollback_mode || !g_in_scheduler_run || !psx_netplay_rb_resume_pending()) return;
    if (!psx_netplay_live_realign_admit() || !g_np.admitted) return;
    uint32_t pc = 0;
    if (!psx_netplay_rb_take_resume(&pc)) return;
    psx_netplay_cd_bisect_rewound();
    psx_scheduler_resume_at(pc);
}

void np_rollback_finish_frame(void) {
    if (psx_netplay_rb_is_resimulating()) np_rb_produce_local_tip_for_sim(qarn_session_sim_tick(g_np.session));
    psx_netplay_cd_bisect_tick(qarn_session_sim_tick(g_np.session));
    psx_netplay_rb_finish_frame();
    g_np.input_delay = qarn_session_committed_delay(g_np.session);
    g_np.frames_finished++;
    g_np.admitted = 0;
}
